'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');

const SERVER = path.join(__dirname, '..', 'server.js');

// Starts the server as the tests and the run script do; resolves with the child and its port.
function launch(args) {
    const child = spawn(process.execPath, [SERVER, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
    return new Promise((resolve, reject) => {
        let out = '';
        child.stdout.on('data', (chunk) => {
            out += chunk;
            const match = /^listening (\d+)\n/.exec(out);
            if (match) {
                resolve({ child, port: Number(match[1]), out });
            }
        });
        child.once('exit', (code) => reject(new Error(`exited with ${code} before listening`)));
    });
}

const exited = (child) => new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

test('prints "listening <port>" once ready, serves on 127.0.0.1 and stops on SIGTERM', async () => {
    const { child, port } = await launch(['--port', '0']);
    const reply = await fetch(`http://127.0.0.1:${port}/pub/published`, { method: 'POST' });
    assert.equal((await reply.json()).status, 200);
    const done = exited(child);
    child.kill('SIGTERM');
    assert.deepEqual(await done, { code: 0, signal: null });
});

test('with --watch-stdin it stops when its standard input closes', async () => {
    const { child } = await launch(['--port', '0', '--watch-stdin']);
    const done = exited(child);
    child.stdin.end();
    assert.deepEqual(await done, { code: 0, signal: null });
});

test('a bad command line exits with code 2 and a reason', async () => {
    const bad = [[], ['--port', 'x'], ['--port', '70000'], ['--port', '0', '--bogus'],
        ['--port', '0', '--max-upload-bytes', '0'], ['--port', '0', '--max-upload-bytes', '2M']];
    for (const args of bad) {
        const child = spawn(process.execPath, [SERVER, ...args]);
        let err = '';
        child.stderr.on('data', (chunk) => { err += chunk; });
        const { code } = await exited(child);
        assert.equal(code, 2, args.join(' '));
        assert.match(err, /^print-service: /);
    }
});

test('--max-upload-bytes takes an upload of that size and refuses one byte more with HTTP 400', async () => {
    const { child, port } = await launch(['--port', '0', '--max-upload-bytes', '1000']);
    const sizes = [[1000, 200], [1001, 400]];
    for (const [size, http] of sizes) {
        const form = new FormData();
        form.append('file_name', new Blob([Buffer.alloc(size, 7)]), 'job.zip');
        const reply = await fetch(`http://127.0.0.1:${port}/index/upload`, { method: 'POST', body: form });
        const json = await reply.json();
        assert.equal(reply.status, http, String(size));
        if (http === 400) {
            assert.deepEqual(json, { status: 400, info: 'File too large' });
        }
    }
    child.kill('SIGTERM');
    await exited(child);
});

test('a port in use exits with code 1', async () => {
    const first = await launch(['--port', '0']);
    const second = spawn(process.execPath, [SERVER, '--port', String(first.port)]);
    assert.equal((await exited(second)).code, 1);
    first.child.kill('SIGTERM');
    await exited(first.child);
});
