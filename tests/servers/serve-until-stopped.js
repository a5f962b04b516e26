'use strict';

// What the local test servers do once they listen: say so with the one line
// "listening <port>" on standard output, and close on SIGTERM or SIGINT (and, with
// watchStdin, when standard input ends, so a test process that dies without stopping the
// server leaves nothing behind), then exit with code 0.
function serveUntilStopped(running, watchStdin) {
    let stopping = false;
    const stop = () => {
        if (!stopping) {
            stopping = true;
            running.close().then(() => process.exit(0));
        }
    };
    process.on('SIGTERM', stop);
    process.on('SIGINT', stop);
    if (watchStdin) {
        process.stdin.on('end', stop);
        process.stdin.on('error', stop);
        process.stdin.resume();
    }
    process.stdout.write(`listening ${running.port}\n`);
}

module.exports = { serveUntilStopped };
