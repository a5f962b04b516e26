'use strict';

const { test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const path = require('node:path');
const { spawn } = require('node:child_process');

const { startProxy } = require('../proxy');

const PROXY = path.join(__dirname, '..', 'proxy.js');
const FILE = Buffer.alloc(10000, 'x');

// The target: "file" answers 10000 bytes with their length, everything else echoes what it
// got; it counts the requests that reached it.
let target;
let targetPort;
let reached = 0;
let proxy;

before(async () => {
    target = http.createServer((req, res) => {
        reached += 1;
        const chunks = [];
        req.on('data', (chunk) => chunks.push(chunk));
        req.on('end', () => {
            if (req.url === '/file') {
                res.writeHead(200, { 'Content-Length': FILE.length, 'X-Kind': 'file' });
                res.end(FILE);
                return;
            }
            res.writeHead(201, { 'Content-Type': 'application/json', 'X-Kind': 'echo' });
            res.end(JSON.stringify({ method: req.method, url: req.url, body: Buffer.concat(chunks).toString(),
                token: req.headers.authorization || '' }));
        });
    });
    await new Promise((resolve) => target.listen(0, '127.0.0.1', resolve));
    targetPort = target.address().port;
    proxy = await startProxy({ target: targetPort });
});

after(async () => {
    await proxy.close();
    await new Promise((resolve) => target.close(resolve));
});

beforeEach(async () => {
    await call('DELETE', '/__proxy/faults');
    reached = 0;
});

// One request through the proxy, on a connection of its own: { status, headers, body } or
// { error } when the connection broke (with what had arrived of the body).
function call(method, url, { body, headers = {}, timeoutMs = 5000 } = {}) {
    return new Promise((resolve) => {
        const req = http.request({ host: '127.0.0.1', port: proxy.port, method, path: url, headers, agent: false });
        const timer = setTimeout(() => {
            req.destroy();
            resolve({ timedOut: true });
        }, timeoutMs);
        req.on('response', (res) => {
            const chunks = [];
            res.on('data', (chunk) => chunks.push(chunk));
            res.on('end', () => {
                clearTimeout(timer);
                resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) });
            });
            res.on('error', (error) => {
                clearTimeout(timer);
                resolve({ error, status: res.statusCode, body: Buffer.concat(chunks) });
            });
        });
        req.on('error', (error) => {
            clearTimeout(timer);
            resolve({ error });
        });
        req.end(body);
    });
}

const addFault = async (fault) => {
    const reply = await call('POST', '/__proxy/faults', { body: JSON.stringify(fault) });
    assert.equal(reply.status, 200, reply.body.toString());
    return JSON.parse(reply.body).id;
};

test('without a fault for its path a request passes both ways unchanged', async () => {
    await addFault({ prefix: 'user/print_verify/', action: 'fail', times: 0 });
    const reply = await call('POST', '//user/print?x=1', { body: 'a=%20b', headers: { Authorization: 'Token  t1' } });
    assert.equal(reply.status, 201);
    assert.equal(reply.headers['x-kind'], 'echo');
    assert.deepEqual(JSON.parse(reply.body), { method: 'POST', url: '//user/print?x=1', body: 'a=%20b', token: 'Token  t1' });
    const file = await call('GET', '/file');
    assert.equal(file.status, 200);
    assert.deepEqual(file.body, FILE);
    assert.equal(reached, 2);
    assert.deepEqual((await JSON.parse((await call('GET', '/__proxy/faults')).body)).hits, []);
});

test('each action spoils the matching requests as many times as asked, then they pass', async () => {
    const cases = [
        {
            action: 'fail', url: '/user//print_verify/', reaches: 0,
            check: (r) => assert.deepEqual([r.status, JSON.parse(r.body).status], [500, 500]),
        },
        {
            action: 'cut', url: '/file', reaches: 1,
            check: (r) => {
                assert.ok(r.error, 'the connection must break');
                assert.equal(r.status, 200);
                assert.ok(r.body.length > 0 && r.body.length < FILE.length, `${r.body.length} bytes`);
            },
        },
        { action: 'stall', url: '/file?part=1', reaches: 0, timeoutMs: 700, check: (r) => assert.ok(r.timedOut) },
        {
            action: 'html500', url: '/index/upload', reaches: 0,
            check: (r) => {
                assert.equal(r.status, 500);
                assert.match(r.headers['content-type'], /^text\/html/);
                assert.throws(() => JSON.parse(r.body));
            },
        },
        {
            action: 'flip', url: '/file', reaches: 1,
            check: (r) => {
                assert.equal(r.status, 200);
                assert.equal(r.body.length, FILE.length);
                const changed = [...r.body].filter((byte, i) => byte !== FILE[i]).length;
                assert.equal(changed, 1);
            },
        },
        {
            action: 'garble', url: '/file', reaches: 1,
            check: (r) => {
                assert.equal(r.status, 200);
                assert.equal(Number(r.headers['content-length']), FILE.length);
                assert.equal(r.body.length, FILE.length);
                const kept = [...r.body].filter((byte, i) => byte === FILE[i]).length;
                assert.ok(kept < FILE.length / 50, `${kept} bytes kept`);
            },
        },
    ];
    for (const { action, url, reaches, timeoutMs, check } of cases) {
        await call('DELETE', '/__proxy/faults');
        reached = 0;
        const prefix = url.replace(/^\/+/, '').replace('//', '/').split('?')[0];
        const id = await addFault({ prefix, action, times: 2 });
        for (let round = 0; round < 2; ++round) {
            check(await call('GET', url, { timeoutMs }));
        }
        const passed = await call('GET', url);
        assert.ok(passed.status === 200 || passed.status === 201, `${action}: ${passed.status}`);
        assert.equal(reached, reaches * 2 + 1, action);
        const { faults, hits } = JSON.parse((await call('GET', '/__proxy/faults')).body);
        assert.equal(faults[0].left, 0, action);
        assert.deepEqual(hits.map((h) => [h.id, h.action, h.path]), [[id, action, prefix], [id, action, prefix]]);
    }
});

test('times 0 spoils every matching request; the oldest fault that applies wins', async () => {
    await addFault({ prefix: 'user/', action: 'fail', times: 1 });
    await addFault({ prefix: 'user/print', action: 'cut', times: 0 });
    const first = await call('GET', '/user/print');
    assert.equal(first.status, 500);
    for (let round = 0; round < 3; ++round) {
        assert.ok((await call('GET', '/user/printer')).error, `round ${round}`);
    }
    assert.equal((await call('GET', '/user/other')).status, 201);
});

test('a stall with a delay answers after it; a held request is closed by DELETE', async () => {
    await addFault({ prefix: 'slow', action: 'stall', delay: 0.3 });
    const started = Date.now();
    const slow = await call('GET', '/slow');
    assert.equal(slow.status, 201);
    assert.ok(Date.now() - started >= 280, `${Date.now() - started} ms`);

    await addFault({ prefix: 'held', action: 'stall' });
    const held = call('GET', '/held', { timeoutMs: 5000 });
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal((await call('DELETE', '/__proxy/faults')).status, 200);
    const released = await held;
    assert.ok(released.error && !released.timedOut);
    assert.equal(reached, 1);
});

test('a bad fault is refused with a reason and changes nothing', async () => {
    const bad = [
        'not json',
        '[]',
        JSON.stringify({ action: 'fail' }),
        JSON.stringify({ prefix: 'a', action: 'drop' }),
        JSON.stringify({ prefix: 'a', action: 'fail', times: -1 }),
        JSON.stringify({ prefix: 'a', action: 'fail', times: 1.5 }),
        JSON.stringify({ prefix: 'a', action: 'fail', delay: 1 }),
        JSON.stringify({ prefix: 'a', action: 'stall', delay: -1 }),
        'x'.repeat(70 * 1024),
    ];
    for (const body of bad) {
        const reply = await call('POST', '/__proxy/faults', { body });
        assert.equal(reply.status, 400 + (body.length > 65536 ? 13 : 0), body.slice(0, 40));
        assert.ok(JSON.parse(reply.body).error);
    }
    assert.deepEqual(JSON.parse((await call('GET', '/__proxy/faults')).body).faults, []);
    assert.equal((await call('PUT', '/__proxy/faults')).status, 405);
});

const exited = (child) => new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

test('the program prints "listening <port>", forwards, stops on SIGTERM, and refuses a bad command line', async () => {
    const child = spawn(process.execPath, [PROXY, '--target', String(targetPort), '--port', '0']);
    const port = await new Promise((resolve, reject) => {
        let out = '';
        child.stdout.on('data', (chunk) => {
            out += chunk;
            const match = /^listening (\d+)\n/.exec(out);
            if (match) {
                resolve(Number(match[1]));
            }
        });
        child.once('exit', (code) => reject(new Error(`exited with ${code}`)));
    });
    const reply = await fetch(`http://127.0.0.1:${port}/file`);
    assert.equal((await reply.arrayBuffer()).byteLength, FILE.length);
    const done = exited(child);
    child.kill('SIGTERM');
    assert.deepEqual(await done, { code: 0, signal: null });

    for (const args of [[], ['--target', 'x'], ['--target', '0'], ['--target', '1', '--port', '70000'], ['--bogus']]) {
        const bad = spawn(process.execPath, [PROXY, ...args]);
        let err = '';
        bad.stderr.on('data', (chunk) => { err += chunk; });
        assert.equal((await exited(bad)).code, 2, args.join(' '));
        assert.match(err, /^fault-proxy: /);
    }
});
