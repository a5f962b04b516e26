'use strict';

// Start-up file of every process of the chat application: the pomelo master and, spawned by
// it with "serverType=... id=..." arguments, the "connector" frontend and the "chat" backend.
//
// It is not run by hand: start.js picks the ports, passes the cluster layout in the
// environment variable TAVRIN_CHAT_CONFIG (inherited by the servers the master spawns) and
// supervises the process tree. See start.js for the options.

const net = require('node:net');
const pomelo = require('pomelo');
const Application = require('pomelo/lib/application');
const TcpSocket = require('pomelo/lib/connectors/hybrid/tcpsocket');

const READY_MARKER = 'tavrin-chat: cluster ready';
const FAILED_MARKER = 'tavrin-chat: start failed: ';

function readLayout() {
    const text = process.env.TAVRIN_CHAT_CONFIG;
    if (!text) {
        console.error('app.js: TAVRIN_CHAT_CONFIG is not set; start the application with "node start.js"');
        process.exit(2);
    }
    return JSON.parse(text);
}

const layout = readLayout();

// pomelo 2.2.7 writes raw TCP packets with socket.write(data, {binary: true}, cb). Node 20
// rejects an object in the encoding position (ERR_UNKNOWN_ENCODING), which breaks the
// handshake reply of every TCP client. Pass the encoding only when it is a real one.
TcpSocket.prototype.send = function send(msg, encoding, cb) {
    if (typeof encoding === 'function') {
        this._socket.write(msg, encoding);
    } else if (typeof encoding === 'string') {
        this._socket.write(msg, encoding, cb);
    } else {
        this._socket.write(msg, cb);
    }
};

// pomelo's master console and its remote-call servers listen on a port alone, which binds
// every interface. Each socket of the application listens on the layout's host instead.
const HOST = layout.master.host;
const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
    const first = args[0];
    if (typeof first === 'number' || (typeof first === 'string' && /^\d+$/.test(first))) {
        if (typeof args[1] !== 'string') {
            args.splice(1, 0, HOST);
        }
    } else if (first && typeof first === 'object' && first.port !== undefined && !first.host && !first.path) {
        args[0] = Object.assign({}, first, { host: HOST });
    }
    // A port that cannot be bound ends the start, whichever part of pomelo asked for it (the
    // master, for one, would end without a word).
    this.once('error', (err) => {
        if (err && err.syscall === 'listen') {
            reportFailure(`cannot listen on ${err.port}: ${err.message}`);
        }
    });
    return listen.apply(this, args);
};

// The master and server addresses come from start.js rather than from config/master.json and
// config/servers.json, so that every run gets its own free ports. Other configuration files
// (log4js.json, dictionary.json) are still read from config/.
const loadConfigBaseApp = Application.loadConfigBaseApp;
Application.loadConfigBaseApp = function (key, file, reload) {
    if (key === 'master') {
        this.set(key, Object.assign({}, layout.master));
        return;
    }
    if (key === 'servers') {
        const servers = {};
        for (const type of Object.keys(layout.servers)) {
            servers[type] = layout.servers[type].map((server) => Object.assign({}, server));
        }
        this.set(key, servers);
        return;
    }
    loadConfigBaseApp.call(this, key, file, reload);
};

// Every process of the tree ends when its parent is gone (start.js for the master, the master
// for the servers), so a supervisor killed without warning leaves nothing behind.
const parentPid = process.ppid;
setInterval(() => {
    if (process.ppid !== parentPid) {
        process.exit(0);
    }
}, 500).unref();

// Every socket of the cluster sends at once: a request, its forward between the servers and
// the push are each one small write, which Nagle's algorithm would otherwise hold back until
// the peer's delayed acknowledgement.
const connectSocket = net.Socket.prototype.connect;
net.Socket.prototype.connect = function connectWithoutDelay(...args) {
    this.setNoDelay(true);
    return connectSocket.apply(this, args);
};
const emitServerEvent = net.Server.prototype.emit;
net.Server.prototype.emit = function emitWithoutDelay(event, socket, ...rest) {
    if (event === 'connection' && socket && typeof socket.setNoDelay === 'function') {
        socket.setNoDelay(true);
    }
    return emitServerEvent.call(this, event, socket, ...rest);
};

const app = pomelo.createApp();
app.set('name', 'tavrin-chat');

app.configure('production|development', 'connector', () => {
    app.set('connectorConfig', {
        connector: pomelo.connectors.hybridconnector,
        heartbeat: layout.heartbeat > 0 ? layout.heartbeat : undefined,
        useDict: !!layout.useDict,
        useProtobuf: false,
        // listen on the server's host (127.0.0.1) only, not on every interface
        distinctHost: true,
    });
});

// The connector reports on its standard output (forwarded by the master to start.js) when the
// cluster can serve clients: its own listening socket is bound and the master has reported
// every server started, so the chat backend is known to it. A server that cannot start
// reports that instead, so start.js fails at once rather than waiting for its time-out.
// Written at once (standard output is a pipe), so the line is out even when pomelo ends the
// process right after; reported once.
let failureReported = false;
function reportFailure(reason) {
    if (failureReported) {
        return;
    }
    failureReported = true;
    process.stdout.write(`${FAILED_MARKER}${app.getServerId()}: ${reason}\n`, () => process.exit(1));
}

function announceWhenReady() {
    let listening = false;
    let allStarted = false;
    const check = () => {
        if (listening && allStarted) {
            // the port bound, also when the layout left it to the system (clientPort 0)
            const port = app.components.__connector__.connector.listeningServer.address().port;
            process.stdout.write(`${READY_MARKER} ${port}\n`);
        }
    };
    app.event.on('start_all', () => {
        allStarted = true;
        check();
    });
    // called once the connector has asked its socket to listen
    return () => {
        const server = app.components.__connector__.connector.listeningServer;
        const onListening = () => {
            listening = true;
            check();
        };
        if (server.listening) {
            onListening();
        } else {
            server.once('listening', onListening);
            server.once('error', (err) => {
                reportFailure(`cannot listen on ${err.port}: ${err.message}`);
            });
        }
    };
}

const onStarted = app.getServerType() === 'connector' ? announceWhenReady() : () => {};

app.start((err) => {
    if (err) {
        reportFailure(`failed to start: ${err.stack || err}`);
        return;
    }
    onStarted();
});

// A port that cannot be bound (connector, remote-call server or master) ends the start; any
// other stray exception is logged and the server goes on, as pomelo servers usually do.
process.on('uncaughtException', (err) => {
    if (err && err.syscall === 'listen') {
        reportFailure(`cannot listen on ${err.port}: ${err.message}`);
        return;
    }
    console.error(`app.js: ${app.getServerId()} uncaught exception: ${err.stack || err}`);
});
