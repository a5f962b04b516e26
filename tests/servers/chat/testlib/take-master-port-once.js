'use strict';

// Loaded with "node --require" into every process of a chat application under test (through
// NODE_OPTIONS). In the pomelo master, the first bind of a port fails with EADDRINUSE, as
// when another program takes the port between start.js choosing it and the master binding
// it. Only the first master of a start does so: the file named by
// TAVRIN_TEST_TAKEN_PORT_MARKER is created then and holds the port.

const fs = require('node:fs');
const net = require('node:net');

const marker = process.env.TAVRIN_TEST_TAKEN_PORT_MARKER;
const script = process.argv[1] || '';
// the servers are started with "id=<server id>" among their arguments; the master is not
const isMaster = script.endsWith('app.js') && !process.argv.some((arg) => arg.startsWith('id='));

if (marker && isMaster) {
    const listen = net.Server.prototype.listen;
    net.Server.prototype.listen = function (...args) {
        const port = Number(args[0]);
        if (port > 0) {
            try {
                fs.writeFileSync(marker, String(port), { flag: 'wx' });
            } catch (err) {
                return listen.apply(this, args); // not the first master
            }
            const error = Object.assign(new Error(`listen EADDRINUSE: address already in use 127.0.0.1:${port}`), {
                code: 'EADDRINUSE', errno: -98, syscall: 'listen', address: '127.0.0.1', port,
            });
            process.nextTick(() => this.emit('error', error));
            return this;
        }
        return listen.apply(this, args);
    };
}
