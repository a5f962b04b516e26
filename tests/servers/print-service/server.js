#!/usr/bin/env node
'use strict';

// Local fake of the print service for end-to-end tests and the demo run.
//
//   node server.js --port N [--seed FILE] [--max-upload-bytes N] [--watch-stdin] [--verbose]
//
// Listens on 127.0.0.1 only; port 0 takes any free port. When ready it prints the single
// line "listening <port>" on stdout. SIGTERM or SIGINT stops it and removes the uploaded
// files. With --watch-stdin it also stops when its standard input closes, so a test
// process that dies without stopping it leaves no server behind. With --verbose each
// request's method and path (never a body) goes to stderr. --max-upload-bytes sets the most one
// upload may carry (256 MiB unless given), so a test can reach the limit with a small job.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { serveUntilStopped } = require('../serve-until-stopped');
const { createApp } = require('./lib/app');
const { ServiceState } = require('./lib/state');

const DEFAULT_SEED = path.join(__dirname, 'seed.json');

function loadSeed(file) {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// Starts a server on 127.0.0.1; resolves to { server, state, port, close() }.
function startServer({ port = 0, seed = loadSeed(DEFAULT_SEED), log, maxUploadBytes } = {}) {
    const uploadDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-print-service-'));
    const state = new ServiceState(seed, uploadDir);
    const app = createApp(state, { log, maxUploadBytes });
    return new Promise((resolve, reject) => {
        const server = app.listen(port, '127.0.0.1');
        server.once('error', (err) => {
            fs.rmSync(uploadDir, { recursive: true, force: true });
            reject(err);
        });
        server.once('listening', () => {
            const close = () => new Promise((done) => {
                server.close(() => done());
                server.closeAllConnections();
                fs.rmSync(uploadDir, { recursive: true, force: true });
            });
            resolve({ server, state, port: server.address().port, close });
        });
    });
}

function parseArgs(argv) {
    const args = { port: null, seed: DEFAULT_SEED, verbose: false, watchStdin: false, maxUploadBytes: undefined };
    for (let i = 0; i < argv.length; ++i) {
        const arg = argv[i];
        if (arg === '--port' && i + 1 < argv.length) {
            args.port = argv[++i];
        } else if (arg === '--seed' && i + 1 < argv.length) {
            args.seed = argv[++i];
        } else if (arg === '--max-upload-bytes' && i + 1 < argv.length) {
            const value = argv[++i];
            if (!/^[1-9]\d{0,15}$/.test(value) || !Number.isSafeInteger(Number(value))) {
                throw new Error('--max-upload-bytes N needs a positive number of bytes');
            }
            args.maxUploadBytes = Number(value);
        } else if (arg === '--watch-stdin') {
            args.watchStdin = true;
        } else if (arg === '--verbose') {
            args.verbose = true;
        } else {
            throw new Error(`unknown argument: ${arg}`);
        }
    }
    if (args.port === null || !/^\d+$/.test(args.port) || Number(args.port) > 65535) {
        throw new Error('--port N is required (0 to 65535; 0 takes a free port)');
    }
    args.port = Number(args.port);
    return args;
}

async function main() {
    let args;
    try {
        args = parseArgs(process.argv.slice(2));
    } catch (err) {
        process.stderr.write(`print-service: ${err.message}\n`);
        process.exit(2);
    }
    const log = args.verbose ? (line) => process.stderr.write(`print-service: ${line}\n`) : undefined;
    let running;
    try {
        running = await startServer({ port: args.port, seed: loadSeed(args.seed), log, maxUploadBytes: args.maxUploadBytes });
    } catch (err) {
        process.stderr.write(`print-service: cannot start: ${err.message}\n`);
        process.exit(1);
    }
    serveUntilStopped(running, args.watchStdin);
}

if (require.main === module) {
    main();
}

module.exports = { startServer, loadSeed, DEFAULT_SEED };
