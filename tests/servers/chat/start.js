#!/usr/bin/env node
'use strict';

// Runs the local pomelo chat application for the chat tests and the demo run.
//
//   node start.js [--port N] [--use-dict] [--heartbeat SECONDS] [--watch-stdin]
//
//   --port N        TCP port of the "connector" frontend on 127.0.0.1 (clientPort); 0 or
//                   absent: the connector binds a free port itself and reports it. The
//                   master's and the servers' internal ports are free ports chosen here; when
//                   another program takes one of them before its server binds it, the start
//                   is tried again with new ones (at most 5 attempts in all).
//   --use-dict      route dictionary on: the handshake carries routeToCode/codeToRoute and
//                   pushes use compressed routes ("onChat" is code 3).
//   --heartbeat S   heartbeat interval the connector announces, in seconds (default 3);
//                   0 announces none and disables the server's heartbeat time-out.
//   --watch-stdin   also stop when standard input closes, so a test process that dies
//                   without stopping the server leaves nothing behind.
//
// Process tree: this supervisor, the pomelo master (app.js) in a process group of its own,
// and the "connector" and "chat" servers that the master spawns into that group. Once the
// connector accepts TCP connections and the backend is known to it, the one line
// "ready <port>" goes to standard output; everything the servers print goes to standard
// error. Every process of the tree listens on 127.0.0.1 only. SIGTERM, SIGINT or SIGHUP
// stop the whole group and then this process (exit code 0); when the master dies on its
// own, the rest of the group is stopped and the exit code is 1.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const HOST = '127.0.0.1';
const READY_MARKER = 'tavrin-chat: cluster ready';
const FAILED_MARKER = 'tavrin-chat: start failed: ';
const START_TIMEOUT_MS = 60000;
const MAX_START_ATTEMPTS = 5;
const STOP_GRACE_MS = 3000;

function fail(text) {
    process.stderr.write(`start.js: ${text}\n`);
    process.exit(2);
}

function parseArgs(argv) {
    const args = { port: 0, useDict: false, heartbeat: 3, watchStdin: false };
    const number = (name, text, max) => {
        if (!/^\d+$/.test(text || '') || Number(text) > max) {
            fail(`${name} needs a number from 0 to ${max}, got "${text === undefined ? '' : text}"`);
        }
        return Number(text);
    };
    for (let i = 0; i < argv.length; ++i) {
        switch (argv[i]) {
        case '--port':
            args.port = number('--port', argv[++i], 65535);
            break;
        case '--use-dict':
            args.useDict = true;
            break;
        case '--heartbeat':
            args.heartbeat = number('--heartbeat', argv[++i], 3600);
            break;
        case '--watch-stdin':
            args.watchStdin = true;
            break;
        default:
            fail(`unknown argument "${argv[i]}"`);
        }
    }
    return args;
}

// Free ports on 127.0.0.1, all held open together so that they differ, then released for
// the servers to bind. Another program may take one of them before its server binds it; the
// start is then tried again with new ports (see main).
function freePorts(count) {
    const servers = [];
    for (let i = 0; i < count; ++i) {
        servers.push(new Promise((resolve, reject) => {
            const server = net.createServer();
            server.once('error', reject);
            server.listen(0, HOST, () => resolve(server));
        }));
    }
    return Promise.all(servers).then((listening) => {
        const ports = listening.map((server) => server.address().port);
        return Promise.all(listening.map((server) => new Promise((done) => server.close(done))))
            .then(() => ports);
    });
}

// True while a process of the group still runs. Servers whose parent (the master) ended
// before them are reaped by init, possibly seconds later; as zombies they have already ended.
function processGroupAlive(pgid) {
    let entries;
    try {
        entries = fs.readdirSync('/proc');
    } catch (err) {
        return false;
    }
    for (const entry of entries) {
        if (!/^\d+$/.test(entry)) {
            continue;
        }
        let stat;
        try {
            stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        } catch (err) {
            continue; // ended while we looked
        }
        // "pid (comm) state ppid pgrp ...": comm may contain spaces and parentheses
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (Number(fields[2]) === pgid && fields[0] !== 'Z' && fields[0] !== 'X') {
            return true;
        }
    }
    return false;
}

function signalGroup(pgid, signal) {
    try {
        process.kill(-pgid, signal);
    } catch (err) {
        // ESRCH: the group is already empty
    }
}

// Ends every process of the group: SIGTERM, then SIGKILL after the grace time. Resolves once
// none of them runs any more.
function endGroup(pgid) {
    signalGroup(pgid, 'SIGTERM');
    const started = Date.now();
    return new Promise((resolve) => {
        const poll = setInterval(() => {
            if (!processGroupAlive(pgid)) {
                clearInterval(poll);
                resolve();
            } else if (Date.now() - started > STOP_GRACE_MS) {
                signalGroup(pgid, 'SIGKILL');
            }
        }, 50);
    });
}

async function main() {
    const args = parseArgs(process.argv.slice(2));
    let stopping = false;
    let current = null; // the running attempt: { group, ready, restarting }

    const stop = (exitCode) => {
        if (stopping) {
            return;
        }
        stopping = true;
        (current ? endGroup(current.group) : Promise.resolve()).then(() => process.exit(exitCode));
    };

    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
        process.on(signal, () => stop(0));
    }
    if (args.watchStdin) {
        process.stdin.on('end', () => stop(0));
        process.stdin.on('error', () => stop(0));
        process.stdin.resume();
    }
    // A failure of this supervisor must not leave the application running without it.
    process.on('uncaughtException', (err) => {
        process.stderr.write(`start.js: ${err.stack || err}\n`);
        stop(1);
    });

    const launch = async (attempt) => {
        const [masterPort, connectorPort, chatPort] = await freePorts(3);
        if (stopping) {
            return;
        }
        // clientPort 0: the connector binds a free port itself and reports it when ready, so
        // the port the tests connect to cannot be taken in between.
        const layout = {
            master: { id: 'master-server-1', host: HOST, port: masterPort },
            servers: {
                connector: [{
                    id: 'connector-server-1', host: HOST, port: connectorPort,
                    clientHost: HOST, clientPort: args.port, frontend: true,
                }],
                chat: [{ id: 'chat-server-1', host: HOST, port: chatPort }],
            },
            useDict: args.useDict,
            heartbeat: args.heartbeat,
            supervisor: process.pid,
        };

        // The master leads a new process group (detached); the servers it spawns inherit it,
        // so one signal to the group reaches every process of the application.
        const master = spawn(process.execPath, [path.join(__dirname, 'app.js'), 'env=development'], {
            cwd: __dirname,
            env: Object.assign({}, process.env, { TAVRIN_CHAT_CONFIG: JSON.stringify(layout) }),
            stdio: ['ignore', 'pipe', 'inherit'],
            detached: true,
        });
        const run = { group: master.pid, ready: false, restarting: false };
        current = run;

        // A port chosen here and taken by another program before its server bound it: this
        // attempt is ended and the start tried again with new ports. A client port given with
        // --port is not chosen here; losing it fails the start.
        const retryOnTakenPort = (reason) => {
            const taken = /^cannot listen on (\d+): .*EADDRINUSE/.exec(reason);
            if (!taken || Number(taken[1]) === args.port || run.ready || stopping
                || attempt >= MAX_START_ATTEMPTS) {
                return false;
            }
            process.stderr.write(`start.js: port ${taken[1]} was taken meanwhile; starting again `
                + `with other ports (attempt ${attempt + 1} of ${MAX_START_ATTEMPTS})\n`);
            run.restarting = true;
            endGroup(run.group).then(() => launch(attempt + 1)).catch((err) => {
                process.stderr.write(`start.js: ${err.stack || err}\n`);
                stop(1);
            });
            return true;
        };

        // 'close' comes after the master's last output, so a failure it reported before it
        // ended is seen first.
        master.on('close', (code, signal) => {
            if (!stopping && !run.restarting) {
                process.stderr.write(`start.js: the pomelo master ended (${signal || code}) `
                    + `${run.ready ? 'while running' : 'before the application was ready'}\n`);
                stop(1);
            }
        });

        // Standard output of the master carries the servers' output, the connector's ready
        // marker among it; all of it is passed on to standard error.
        let pending = '';
        master.stdout.setEncoding('utf8');
        master.stdout.on('data', (chunk) => {
            pending += chunk;
            let newline;
            while ((newline = pending.indexOf('\n')) >= 0) {
                const line = pending.slice(0, newline);
                pending = pending.slice(newline + 1);
                const ready = /^(\d+)$/.exec(line.trim().startsWith(READY_MARKER)
                    ? line.trim().slice(READY_MARKER.length).trim() : '');
                if (ready) {
                    if (!run.ready && !run.restarting && !stopping) {
                        run.ready = true;
                        process.stdout.write(`ready ${ready[1]}\n`);
                    }
                } else if (line.startsWith(FAILED_MARKER)) {
                    // "<server id>: <reason>"
                    const text = line.slice(FAILED_MARKER.length);
                    process.stderr.write(`start.js: ${text}\n`);
                    if (!run.restarting && !retryOnTakenPort(text.slice(text.indexOf(': ') + 2))) {
                        stop(1);
                    }
                } else {
                    process.stderr.write(line + '\n');
                }
            }
        });
    };

    setTimeout(() => {
        if (!(current && current.ready) && !stopping) {
            process.stderr.write(`start.js: the application was not ready within ${START_TIMEOUT_MS} ms\n`);
            stop(1);
        }
    }, START_TIMEOUT_MS).unref();

    await launch(1);
}

main().catch((err) => {
    process.stderr.write(`start.js: ${err.stack || err}\n`);
    process.exit(1);
});
