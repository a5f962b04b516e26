#!/usr/bin/env node
'use strict';

// A fault proxy for end-to-end tests: forwards every HTTP request to a target server on
// 127.0.0.1 and, when told to, spoils the requests whose path begins with a given prefix.
//
//   node proxy.js --target PORT [--port N] [--watch-stdin]
//
// Listens on 127.0.0.1 only; port 0 (the default) takes any free port. When ready it prints
// the single line "listening <port>" on stdout. SIGTERM or SIGINT stops it; with
// --watch-stdin it also stops when its standard input closes, so a test process that dies
// without stopping it leaves no proxy behind.
//
// Control routes (answered by the proxy itself, never forwarded), JSON in and out:
//   POST   /__proxy/faults  {"prefix", "action", "times", "delay"} adds a fault, answers {"id"}
//   GET    /__proxy/faults  {"faults": [... with "left"], "hits": [{"id", "path", "action", "at"}]}
//   DELETE /__proxy/faults  drops every fault and hit and closes the requests held by "stall"
// A fault applies to requests whose path (repeated slashes merged, without the leading "/"
// and the query) begins with "prefix", for the next "times" such requests (default 1; 0 means
// every one). The oldest fault that still applies wins. Actions:
//   fail   answer HTTP 500 {"status": 500, "info": "Server error."} without forwarding
//   cut    forward, then send the reply's status, headers and half its body, and close the
//          connection (a reply without a body: close without answering)
//   stall  hold the request unanswered; with "delay" (seconds) forward it after that long
//   html500  answer HTTP 500 with an HTML page (as a web server in front of the service
//          would) without forwarding
//   flip   forward, and invert one byte in the middle of the reply's body (length unchanged)
//   garble forward, and replace the reply's whole body by noise of the same length

const http = require('node:http');
const { serveUntilStopped } = require('../serve-until-stopped');

const ACTIONS = ['fail', 'cut', 'stall', 'html500', 'flip', 'garble'];
const CONTROL_PATH = '/__proxy/faults';
const MAX_CONTROL_BYTES = 64 * 1024;

function normalisedPath(url) {
    const query = url.indexOf('?');
    const pathPart = query < 0 ? url : url.slice(0, query);
    return pathPart.replace(/\/{2,}/g, '/').replace(/^\//, '');
}

// A fault from a control request's JSON; throws with a reason for a bad one.
function parseFault(body, id) {
    let request;
    try {
        request = JSON.parse(body);
    } catch {
        throw new Error('the body is not JSON');
    }
    if (request === null || typeof request !== 'object' || Array.isArray(request)) {
        throw new Error('the body is not a JSON object');
    }
    const { prefix, action, times = 1, delay = null } = request;
    if (typeof prefix !== 'string') {
        throw new Error('"prefix" must be a text');
    }
    if (!ACTIONS.includes(action)) {
        throw new Error(`"action" must be one of ${ACTIONS.join(', ')}`);
    }
    if (!Number.isInteger(times) || times < 0) {
        throw new Error('"times" must be a whole number from 0');
    }
    if (delay !== null && (action !== 'stall' || typeof delay !== 'number' || !(delay >= 0) || delay > 3600)) {
        throw new Error('"delay" is a number of seconds from 0 to 3600, for "stall" only');
    }
    return { id, prefix: prefix.replace(/^\/+/, ''), action, times, delay, left: times };
}

function createProxy({ target }) {
    const faults = [];
    const hits = [];
    const held = new Set();
    let nextId = 1;

    function takeFault(path) {
        const fault = faults.find((f) => (f.times === 0 || f.left > 0) && path.startsWith(f.prefix));
        if (fault && fault.times !== 0) {
            fault.left -= 1;
        }
        return fault;
    }

    function reply(res, status, object) {
        const text = JSON.stringify(object);
        res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
        res.end(text);
    }

    function control(req, res) {
        if (req.method === 'GET') {
            reply(res, 200, { faults, hits });
            return;
        }
        if (req.method === 'DELETE') {
            faults.length = 0;
            hits.length = 0;
            for (const socket of held) {
                socket.destroy();
            }
            held.clear();
            reply(res, 200, { ok: true });
            return;
        }
        if (req.method !== 'POST') {
            reply(res, 405, { error: 'GET, POST or DELETE' });
            return;
        }
        let body = '';
        let tooLong = false;
        req.setEncoding('utf8');
        req.on('data', (chunk) => {
            body += chunk;
            tooLong = tooLong || body.length > MAX_CONTROL_BYTES;
        });
        req.on('end', () => {
            if (tooLong) {
                reply(res, 413, { error: 'the body is too long' });
                return;
            }
            try {
                const fault = parseFault(body, nextId);
                nextId += 1;
                faults.push(fault);
                reply(res, 200, { id: fault.id });
            } catch (err) {
                reply(res, 400, { error: err.message });
            }
        });
    }

    // Sends the request to the target; onReply gets the target's response, onError the
    // failure to reach it.
    function forward(req, onReply, onError) {
        const upstream = http.request({
            host: '127.0.0.1',
            port: target,
            method: req.method,
            path: req.url,
            headers: req.headers,
        }, onReply);
        upstream.on('error', onError);
        req.pipe(upstream);
    }

    function pass(req, res) {
        forward(req, (answer) => {
            res.writeHead(answer.statusCode, answer.rawHeaders);
            answer.pipe(res);
        }, () => {
            if (res.headersSent) {
                res.destroy();
            } else {
                reply(res, 502, { status: 502, info: 'The target does not answer.' });
            }
        });
    }

    function cut(req, res) {
        forward(req, (answer) => {
            const chunks = [];
            answer.on('data', (chunk) => chunks.push(chunk));
            answer.on('end', () => {
                const body = Buffer.concat(chunks);
                if (body.length === 0) {
                    res.destroy();
                    return;
                }
                // The full length stays announced, so the client sees a short body, not a
                // short file.
                res.writeHead(answer.statusCode, answer.rawHeaders);
                res.write(body.subarray(0, Math.floor(body.length / 2)), () => res.destroy());
            });
        }, () => res.destroy());
    }

    // Forwards, then answers with the target's status and headers and the body as spoil
    // returns it (of the same length).
    function spoil(req, res, spoilBody) {
        forward(req, (answer) => {
            const chunks = [];
            answer.on('data', (chunk) => chunks.push(chunk));
            answer.on('end', () => {
                res.writeHead(answer.statusCode, answer.rawHeaders);
                res.end(spoilBody(Buffer.concat(chunks)));
            });
        }, () => res.destroy());
    }

    function flipped(body) {
        if (body.length > 0) {
            body[Math.floor(body.length / 2)] ^= 0xff;
        }
        return body;
    }

    // Noise from a fixed seed, so a failing run can be repeated byte for byte.
    function garbled(body) {
        let state = 0x2545f491;
        for (let i = 0; i < body.length; ++i) {
            state ^= state << 13;
            state ^= state >>> 17;
            state ^= state << 5;
            body[i] = state & 0xff;
        }
        return body;
    }

    function html500(req, res) {
        req.resume();
        req.on('end', () => {
            const page = '<html><head><title>500 Internal Server Error</title></head><body><center>'
                + '<h1>500 Internal Server Error</h1></center><hr><center>nginx</center></body></html>\n';
            res.writeHead(500, { 'Content-Type': 'text/html', 'Content-Length': Buffer.byteLength(page) });
            res.end(page);
        });
    }

    function stall(req, res, delay) {
        held.add(req.socket);
        req.socket.once('close', () => held.delete(req.socket));
        if (delay !== null) {
            setTimeout(() => {
                if (!req.socket.destroyed) {
                    held.delete(req.socket);
                    pass(req, res);
                }
            }, delay * 1000);
        }
    }

    const server = http.createServer((req, res) => {
        const path = normalisedPath(req.url);
        if (`/${path}` === CONTROL_PATH) {
            control(req, res);
            return;
        }
        const fault = takeFault(path);
        if (!fault) {
            pass(req, res);
            return;
        }
        hits.push({ id: fault.id, path, action: fault.action, at: new Date().toISOString() });
        if (fault.action === 'fail') {
            req.resume();
            req.on('end', () => reply(res, 500, { status: 500, info: 'Server error.' }));
        } else if (fault.action === 'cut') {
            cut(req, res);
        } else if (fault.action === 'html500') {
            html500(req, res);
        } else if (fault.action === 'flip') {
            spoil(req, res, flipped);
        } else if (fault.action === 'garble') {
            spoil(req, res, garbled);
        } else {
            stall(req, res, fault.delay);
        }
    });
    server.closeHeld = () => {
        for (const socket of held) {
            socket.destroy();
        }
        held.clear();
    };
    return server;
}

// Starts a proxy on 127.0.0.1; resolves to { server, port, close() }.
function startProxy({ target, port = 0 }) {
    const server = createProxy({ target });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
            const close = () => new Promise((done) => {
                server.close(() => done());
                server.closeHeld();
                server.closeAllConnections();
            });
            resolve({ server, port: server.address().port, close });
        });
    });
}

function parsePort(text, name, low) {
    if (text === undefined || !/^\d+$/.test(text) || Number(text) < low || Number(text) > 65535) {
        throw new Error(`${name} N is required (${low} to 65535)`);
    }
    return Number(text);
}

function parseArgs(argv) {
    const args = { port: '0', target: undefined, watchStdin: false };
    for (let i = 0; i < argv.length; ++i) {
        const arg = argv[i];
        if ((arg === '--port' || arg === '--target') && i + 1 < argv.length) {
            args[arg.slice(2)] = argv[++i];
        } else if (arg === '--watch-stdin') {
            args.watchStdin = true;
        } else {
            throw new Error(`unknown argument: ${arg}`);
        }
    }
    return { port: parsePort(args.port, '--port', 0), target: parsePort(args.target, '--target', 1), watchStdin: args.watchStdin };
}

async function main() {
    let args;
    try {
        args = parseArgs(process.argv.slice(2));
    } catch (err) {
        process.stderr.write(`fault-proxy: ${err.message}\n`);
        process.exit(2);
    }
    let running;
    try {
        running = await startProxy(args);
    } catch (err) {
        process.stderr.write(`fault-proxy: cannot start: ${err.message}\n`);
        process.exit(1);
    }
    serveUntilStopped(running, args.watchStdin);
}

if (require.main === module) {
    main();
}

module.exports = { startProxy };
