'use strict';

// The chat application as a raw TCP client sees it. Each case spells out the bytes a client
// sends and receives, so it doubles as the reference for writing a client:
//
//   package  = type:1 | length:3 (big-endian) | body
//              1 handshake (JSON both ways), 2 handshake ack, 3 heartbeat, 4 data, 5 kick
//   message  = flag:1 | [id: base-128, low group first] | [route] | JSON body
//              flag = type << 1 | routeCompressed; types 0 request, 1 notify, 2 response, 3 push
//              route = length:1 + UTF-8, or a 2-byte big-endian code from the handshake dictionary

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const START_SCRIPT = path.join(__dirname, '..', 'start.js');
const WAIT_MS = 5000;

const TYPE_HANDSHAKE = 1;
const TYPE_HANDSHAKE_ACK = 2;
const TYPE_HEARTBEAT = 3;
const TYPE_DATA = 4;

const MSG_REQUEST = 0;
const MSG_RESPONSE = 2;
const MSG_PUSH = 3;

// ---- the application under test --------------------------------------------------------------

// Starts start.js with the given options; resolves to { child, port, pgid, stderr() } once it
// reports "ready <port>". env: variables added to start.js's environment.
function startServer(options = [], env = {}) {
    const child = spawn(process.execPath, [START_SCRIPT, '--port', '0', '--watch-stdin', ...options], {
        stdio: ['pipe', 'pipe', 'pipe'],
        env: Object.assign({}, process.env, env),
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    return new Promise((resolve, reject) => {
        let stdout = '';
        const timer = setTimeout(() => reject(new Error(`no ready line; stderr: ${stderr}`)), 60000);
        child.stdout.on('data', (chunk) => {
            stdout += chunk;
            const match = /^ready (\d+)\n/.exec(stdout);
            if (match) {
                clearTimeout(timer);
                resolve({ child, port: Number(match[1]), pgid: masterGroupOf(child.pid), stderr: () => stderr });
            }
        });
        child.once('exit', (code) => {
            clearTimeout(timer);
            reject(new Error(`start.js exited with ${code}; stderr: ${stderr}`));
        });
    });
}

function stopServer(server) {
    if (server.child.exitCode !== null) {
        return Promise.resolve(server.child.exitCode);
    }
    return new Promise((resolve) => {
        server.child.once('exit', (code) => resolve(code));
        server.child.kill('SIGTERM');
    });
}

function procStat(pid) {
    try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        return { state: fields[0], ppid: Number(fields[1]), pgrp: Number(fields[2]) };
    } catch (err) {
        return null;
    }
}

function allPids() {
    return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);
}

// The master is the one child of start.js; it leads the group of the application's servers.
function masterGroupOf(supervisorPid) {
    const master = allPids().find((pid) => {
        const stat = procStat(pid);
        return stat && stat.ppid === supervisorPid && stat.state !== 'Z';
    });
    return master ? procStat(master).pgrp : 0;
}

// Processes of the group that still run (zombies waiting for init have ended).
function liveMembers(pgid) {
    return allPids().filter((pid) => {
        const stat = procStat(pid);
        return stat && stat.pgrp === pgid && stat.state !== 'Z' && stat.state !== 'X';
    });
}

// Running processes of the application started by the start.js with process id supervisor:
// start.js hands the layout, its own pid among it, to all of them in the environment
// variable TAVRIN_CHAT_CONFIG.
function liveApplicationProcesses(supervisor) {
    return allPids().filter((pid) => {
        let environment;
        try {
            environment = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
        } catch (err) {
            return false;
        }
        const config = environment.find((entry) => entry.startsWith('TAVRIN_CHAT_CONFIG='));
        const stat = procStat(pid);
        return config && config.includes(`"supervisor":${supervisor}}`) && stat && stat.state !== 'Z';
    });
}

// Local addresses ("127.0.0.1:port", "[::]:port", ...) of the TCP sockets that the given
// processes listen on, read from /proc.
function listeningAddresses(pids) {
    const inodes = new Set();
    for (const pid of pids) {
        let fds = [];
        try {
            fds = fs.readdirSync(`/proc/${pid}/fd`);
        } catch (err) {
            continue;
        }
        for (const fd of fds) {
            try {
                const match = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
                if (match) {
                    inodes.add(match[1]);
                }
            } catch (err) {
                // closed while we looked
            }
        }
    }
    const addresses = [];
    for (const table of ['tcp', 'tcp6']) {
        const lines = fs.readFileSync(`/proc/net/${table}`, 'utf8').trim().split('\n').slice(1);
        for (const line of lines) {
            // sl local_address rem_address st ... uid timeout inode
            const fields = line.trim().split(/\s+/);
            if (fields[3] !== '0A' || !inodes.has(fields[9])) {
                continue; // not listening, or not one of ours
            }
            const [hex, port] = fields[1].split(':');
            let host;
            if (hex.length === 8) {
                host = [3, 2, 1, 0].map((i) => parseInt(hex.substr(i * 2, 2), 16)).join('.');
            } else {
                host = hex === '0'.repeat(32) ? '[::]' : `[${hex}]`;
            }
            addresses.push(`${host}:${parseInt(port, 16)}`);
        }
    }
    return addresses;
}

// ---- a minimal wire client -------------------------------------------------------------------

function encodePackage(type, body = Buffer.alloc(0)) {
    const header = Buffer.from([type, (body.length >> 16) & 0xff, (body.length >> 8) & 0xff, body.length & 0xff]);
    return Buffer.concat([header, body]);
}

function encodeId(id) {
    const bytes = [];
    do {
        let group = id % 128;
        id = Math.floor(id / 128);
        if (id > 0) {
            group |= 0x80;
        }
        bytes.push(group);
    } while (id > 0);
    return Buffer.from(bytes);
}

// route: a text, or a number to send the route compressed through the dictionary
function encodeMessage(type, id, route, body) {
    const compressed = typeof route === 'number';
    const parts = [Buffer.from([(type << 1) | (compressed ? 1 : 0)])];
    if (type === MSG_REQUEST) {
        parts.push(encodeId(id));
    }
    if (compressed) {
        parts.push(Buffer.from([(route >> 8) & 0xff, route & 0xff]));
    } else {
        const text = Buffer.from(route, 'utf8');
        parts.push(Buffer.from([text.length]), text);
    }
    parts.push(Buffer.from(JSON.stringify(body), 'utf8'));
    return Buffer.concat(parts);
}

function decodeMessage(bytes) {
    let offset = 0;
    const flag = bytes[offset++];
    const message = { flag, type: (flag >> 1) & 0x7, compressed: (flag & 1) === 1, id: 0, route: null };
    if (message.type === MSG_REQUEST || message.type === MSG_RESPONSE) {
        let shift = 1;
        let byte;
        do {
            byte = bytes[offset++];
            message.id += (byte & 0x7f) * shift;
            shift *= 128;
        } while (byte & 0x80);
    }
    if (message.type !== MSG_RESPONSE) {
        if (message.compressed) {
            message.route = bytes.readUInt16BE(offset);
            offset += 2;
        } else {
            const length = bytes[offset++];
            message.route = bytes.toString('utf8', offset, offset + length);
            offset += length;
        }
    }
    message.body = JSON.parse(bytes.toString('utf8', offset));
    return message;
}

// One TCP connection that splits the stream into packages and lets a test wait for the
// next package matching a condition.
class WireClient
{
    constructor(socket) {
        this.socket = socket;
        this.buffer = Buffer.alloc(0);
        this.packages = [];
        this.waiters = [];
        this.closed = false;
        this.nextId = 1;
        this.heartbeatTimer = null;
        socket.on('data', (chunk) => this.onData(chunk));
        socket.on('close', () => {
            clearInterval(this.heartbeatTimer);
            this.closed = true;
            this.wake();
        });
        socket.on('error', () => {});
    }

    static connect(port) {
        return new Promise((resolve, reject) => {
            const socket = net.connect(port, '127.0.0.1', () => resolve(new WireClient(socket)));
            socket.once('error', reject);
        });
    }

    onData(chunk) {
        this.buffer = Buffer.concat([this.buffer, chunk]);
        while (this.buffer.length >= 4) {
            const length = (this.buffer[1] << 16) | (this.buffer[2] << 8) | this.buffer[3];
            if (this.buffer.length < 4 + length) {
                break;
            }
            this.packages.push({ type: this.buffer[0], body: this.buffer.subarray(4, 4 + length) });
            this.buffer = this.buffer.subarray(4 + length);
        }
        this.wake();
    }

    wake() {
        for (const waiter of this.waiters.slice()) {
            waiter();
        }
    }

    // Resolves to (and removes) the first received package that matches; rejects after
    // timeoutMs, or when the connection closes first.
    next(match, timeoutMs = WAIT_MS) {
        return new Promise((resolve, reject) => {
            const check = () => {
                const index = this.packages.findIndex(match);
                if (index >= 0) {
                    done();
                    resolve(this.packages.splice(index, 1)[0]);
                } else if (this.closed) {
                    done();
                    reject(new Error('connection closed'));
                }
            };
            const timer = setTimeout(() => {
                done();
                reject(new Error('timed out'));
            }, timeoutMs);
            const done = () => {
                clearTimeout(timer);
                this.waiters.splice(this.waiters.indexOf(check), 1);
            };
            this.waiters.push(check);
            check();
        });
    }

    send(type, body) {
        this.socket.write(encodePackage(type, body));
    }

    async handshake(sys = { type: 'test-client', version: '0.1.0' }) {
        this.send(TYPE_HANDSHAKE, Buffer.from(JSON.stringify({ sys }), 'utf8'));
        const answer = await this.next((p) => p.type === TYPE_HANDSHAKE);
        return JSON.parse(answer.body.toString('utf8'));
    }

    // Handshake and ack; resolves to the handshake answer. Unless told otherwise the client
    // then sends a heartbeat every interval the server announced, as a client must: the
    // server closes connections that stay silent for twice the interval.
    async open({ heartbeats = true } = {}) {
        const answer = await this.handshake();
        assert.equal(answer.code, 200);
        this.send(TYPE_HANDSHAKE_ACK);
        if (heartbeats && answer.sys.heartbeat > 0) {
            this.heartbeatTimer = setInterval(() => this.send(TYPE_HEARTBEAT), answer.sys.heartbeat * 1000);
        }
        return answer;
    }

    request(route, body) {
        const id = this.nextId++;
        this.send(TYPE_DATA, encodeMessage(MSG_REQUEST, id, route, body));
        return id;
    }

    async response(id, timeoutMs = WAIT_MS) {
        const pkg = await this.next((p) => p.type === TYPE_DATA && decodeMessage(p.body).id === id
            && decodeMessage(p.body).type === MSG_RESPONSE, timeoutMs);
        return decodeMessage(pkg.body);
    }

    async call(route, body) {
        return (await this.response(this.request(route, body))).body;
    }

    async push() {
        const pkg = await this.next((p) => p.type === TYPE_DATA && decodeMessage(p.body).type === MSG_PUSH);
        return decodeMessage(pkg.body);
    }

    enter(username, rid = 3) {
        return this.call('connector.entryHandler.entry', { rid, uAccount: `${username}@example.com`, username });
    }

    close() {
        clearInterval(this.heartbeatTimer);
        this.socket.destroy();
    }
}

async function enteredClient(port, username) {
    const client = await WireClient.connect(port);
    await client.open();
    assert.deepEqual(await client.enter(username), { code: 200 });
    return client;
}

const base64 = (text) => Buffer.from(text, 'utf8').toString('base64');

// ---- cases -----------------------------------------------------------------------------------

describe('chat application, route dictionary off', () => {
    let server;
    const clients = [];
    const track = (client) => {
        clients.push(client);
        return client;
    };

    before(async () => {
        server = await startServer(['--heartbeat', '2']);
    });
    after(async () => {
        clients.forEach((client) => client.close());
        await stopServer(server);
    });

    test('handshake, ack, entry, and a private message to oneself comes back as a push', async () => {
        const client = track(await WireClient.connect(server.port));
        const answer = await client.handshake();
        assert.deepEqual(answer, { code: 200, sys: { heartbeat: 2 } });
        client.send(TYPE_HANDSHAKE_ACK);
        // one heartbeat right after the ack
        await client.next((p) => p.type === TYPE_HEARTBEAT);

        const entryId = client.request('connector.entryHandler.entry',
            { rid: 3, uAccount: 'one@example.com', username: 'mid1' });
        const entry = await client.response(entryId);
        assert.equal(entry.flag, 0x04);
        assert.equal(entry.id, entryId);
        assert.deepEqual(entry.body, { code: 200 });

        const content = base64('{"cmd":10000,"info":"ok"}');
        const sendId = client.request('chat.chatHandler.sendprivate', { content, target: 'mid1' });
        const [reply, push] = await Promise.all([client.response(sendId), client.push()]);
        assert.deepEqual(reply.body, { code: 200 });
        assert.equal(push.flag, 0x06);
        assert.equal(push.route, 'onChat');
        assert.deepEqual(push.body, { msg: content, from: 'mid1', target: 'mid1' });
    });

    test('a private message reaches the other user with the sender as "from"', async () => {
        const alice = track(await enteredClient(server.port, 'alice'));
        const bob = track(await enteredClient(server.port, 'bob'));
        const content = base64('{"cmd":102,"file_url":"http://example.com/打印.pdf"}');
        assert.deepEqual(await alice.call('chat.chatHandler.sendprivate', { content, target: 'bob' }), { code: 200 });
        const push = await bob.push();
        assert.deepEqual(push.body, { msg: content, from: 'alice', target: 'bob' });
    });

    test('requests that cannot be delivered are answered with code 500', async () => {
        const client = track(await enteredClient(server.port, 'carol'));
        const cases = [
            { content: 'x', target: 'nobody-online' },
            { content: 42, target: 'carol' },
            { content: 'x' },
        ];
        for (const body of cases) {
            const reply = await client.call('chat.chatHandler.sendprivate', body);
            assert.equal(reply.code, 500, JSON.stringify(body));
            assert.equal(reply.error, true);
        }

        const stranger = track(await WireClient.connect(server.port));
        await stranger.open();
        const notEntered = await stranger.call('chat.chatHandler.sendprivate', { content: 'x', target: 'carol' });
        assert.equal(notEntered.code, 500);
        assert.equal((await stranger.call('connector.entryHandler.entry', { name: 'test' })).code, 500);
    });

    test('a second entry of a chat id still connected is refused; after it leaves, entry works', async () => {
        const first = track(await enteredClient(server.port, 'dave'));
        const second = track(await WireClient.connect(server.port));
        await second.open();
        assert.deepEqual(await second.enter('dave'), { code: 500, error: true });
        // the same chat id in another room is another uid
        assert.deepEqual(await second.enter('dave', 4), { code: 200 });

        first.close();
        const third = track(await WireClient.connect(server.port));
        await third.open();
        let reply;
        for (let attempt = 0; attempt < 20; ++attempt) {
            reply = await third.enter('dave');
            if (reply.code === 200) {
                break;
            }
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
        assert.deepEqual(reply, { code: 200 });
    });

    test('data sent before the ack is ignored', async () => {
        const client = track(await WireClient.connect(server.port));
        const answer = await client.handshake();
        assert.equal(answer.code, 200);
        const early = client.request('connector.entryHandler.entry',
            { rid: 3, uAccount: 'e@example.com', username: 'erin' });
        client.send(TYPE_HANDSHAKE_ACK);
        assert.deepEqual(await client.enter('erin'), { code: 200 });
        await assert.rejects(client.response(early, 1000), /timed out/);
    });

    test('the server answers each heartbeat, sends none of its own, and drops a silent client', async () => {
        // announced interval 2 s, so the server's time-out is 4 s
        const client = track(await WireClient.connect(server.port));
        await client.open({ heartbeats: false });
        await client.next((p) => p.type === TYPE_HEARTBEAT);
        await assert.rejects(client.next((p) => p.type === TYPE_HEARTBEAT, 2500), /timed out/);
        client.send(TYPE_HEARTBEAT);
        await client.next((p) => p.type === TYPE_HEARTBEAT, 1000);
        const silentSince = Date.now();
        await assert.rejects(client.next(() => false, 8000), /connection closed/);
        assert.ok(Date.now() - silentSince >= 3500, 'closed before the time-out');
    });

    test('a handshake without "sys" is refused with code 500 and the connection closed', async () => {
        const client = track(await WireClient.connect(server.port));
        client.send(TYPE_HANDSHAKE, Buffer.from('{"user":{}}', 'utf8'));
        const answer = await client.next((p) => p.type === TYPE_HANDSHAKE);
        assert.deepEqual(JSON.parse(answer.body.toString('utf8')), { code: 500 });
        await assert.rejects(client.next(() => false), /connection closed/);
    });
});

describe('chat application, route dictionary on', () => {
    let server;
    let client;

    before(async () => {
        server = await startServer(['--use-dict', '--heartbeat', '0']);
        client = await WireClient.connect(server.port);
    });
    after(async () => {
        client.close();
        await stopServer(server);
    });

    test('the handshake carries the dictionary; pushes use compressed routes', async () => {
        const answer = await client.open();
        assert.equal(answer.code, 200);
        assert.equal(answer.sys.heartbeat, undefined);
        assert.equal(answer.sys.useDict, true);
        assert.equal(typeof answer.sys.dictVersion, 'string');
        assert.deepEqual(answer.sys.routeToCode, {
            'chat.chatHandler.sendprivate': 1,
            'connector.entryHandler.entry': 2,
            onChat: 3,
        });
        assert.deepEqual(answer.sys.codeToRoute, {
            1: 'chat.chatHandler.sendprivate',
            2: 'connector.entryHandler.entry',
            3: 'onChat',
        });

        // routes may be sent plain or compressed
        assert.deepEqual(await client.enter('mid9'), { code: 200 });
        const content = base64('{"cmd":10000,"info":"ok"}');
        assert.deepEqual(await client.call(1, { content, target: 'mid9' }), { code: 200 });
        const push = await client.push();
        assert.equal(push.flag, 0x07);
        assert.equal(push.route, 3);
        assert.deepEqual(push.body, { msg: content, from: 'mid9', target: 'mid9' });
    });

    test('a client holding the current dictionary version gets no dictionary again', async () => {
        const first = await WireClient.connect(server.port);
        const { sys } = await first.handshake();
        first.close();
        const second = await WireClient.connect(server.port);
        const answer = await second.handshake({ type: 'test-client', version: '0.1.0', dictVersion: sys.dictVersion });
        second.close();
        assert.deepEqual(answer, { code: 200, sys: { useDict: true } });
    });
});

describe('chat application process tree', () => {
    test('SIGTERM to start.js ends every process of the application', async () => {
        const server = await startServer();
        assert.ok(server.pgid > 0);
        assert.equal(liveMembers(server.pgid).length, 3); // master, connector, chat
        assert.equal(liveApplicationProcesses(server.child.pid).length, 3);
        assert.equal(await stopServer(server), 0);
        assert.deepEqual(liveMembers(server.pgid), []);
        assert.deepEqual(liveApplicationProcesses(server.child.pid), []);
    });

    test('closing standard input with --watch-stdin ends every process of the application', async () => {
        const server = await startServer();
        const exited = new Promise((resolve) => server.child.once('exit', resolve));
        server.child.stdin.end();
        assert.equal(await exited, 0);
        assert.deepEqual(liveMembers(server.pgid), []);
    });

    test('a client port already in use fails the start at once and leaves nothing running', async () => {
        const blocker = net.createServer();
        await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
        const port = blocker.address().port;
        try {
            const child = spawn(process.execPath, [START_SCRIPT, '--port', String(port)],
                { stdio: ['ignore', 'pipe', 'pipe'] });
            let stdout = '';
            let stderr = '';
            child.stdout.on('data', (chunk) => { stdout += chunk; });
            child.stderr.on('data', (chunk) => { stderr += chunk; });
            const code = await new Promise((resolve) => child.once('exit', resolve));
            assert.equal(code, 1);
            assert.equal(stdout, '');
            assert.match(stderr, /EADDRINUSE/);
            assert.deepEqual(liveApplicationProcesses(child.pid), []);
        } finally {
            blocker.close();
        }
    });

    test('every process of the application listens on 127.0.0.1 only', async () => {
        const server = await startServer();
        try {
            const addresses = listeningAddresses(liveApplicationProcesses(server.child.pid));
            // the master's console, the remote-call servers of connector and chat, the clients' port
            assert.equal(addresses.length, 4, addresses.join(', '));
            for (const address of addresses) {
                assert.match(address, /^127\.0\.0\.1:\d+$/);
            }
            assert.ok(addresses.includes(`127.0.0.1:${server.port}`));
        } finally {
            await stopServer(server);
        }
    });

    test('a port taken after start.js chose it is retried with new ports', async () => {
        // The first master to bind its console port finds it taken, as when another program
        // got the port in between; the marker file records which port that was.
        const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-chat-test-'));
        const marker = path.join(folder, 'taken');
        const preload = path.join(__dirname, '..', 'testlib', 'take-master-port-once.js');
        try {
            const server = await startServer([], {
                NODE_OPTIONS: `--require ${preload}`,
                TAVRIN_TEST_TAKEN_PORT_MARKER: marker,
            });
            try {
                const taken = Number(fs.readFileSync(marker, 'utf8'));
                assert.ok(taken > 0);
                assert.match(server.stderr(), new RegExp(`port ${taken} was taken meanwhile; starting again`));
                // only the second attempt's processes run, and they serve clients
                assert.equal(liveApplicationProcesses(server.child.pid).length, 3);
                const client = await enteredClient(server.port, 'retried');
                client.close();
            } finally {
                assert.equal(await stopServer(server), 0);
                assert.deepEqual(liveApplicationProcesses(server.child.pid), []);
            }
        } finally {
            fs.rmSync(folder, { recursive: true, force: true });
        }
    });

    test('the servers end on their own when start.js is killed without warning', async () => {
        const server = await startServer();
        const exited = new Promise((resolve) => server.child.once('exit', resolve));
        server.child.kill('SIGKILL');
        await exited;
        const deadline = Date.now() + 5000;
        while (liveMembers(server.pgid).length > 0 && Date.now() < deadline) {
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
        assert.deepEqual(liveMembers(server.pgid), []);
    });
});
