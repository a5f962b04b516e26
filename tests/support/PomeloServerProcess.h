#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

class QProcess;

// Runs the local pomelo chat application (tests/servers/chat) for tests: `node start.js`,
// which starts the pomelo master and, through it, the "connector" frontend and the "chat"
// backend, all on 127.0.0.1. start() returns once the connector accepts clients on port().
//
// The whole process tree is stopped by process id, never by name: stop() (also run by the
// destructor) sends SIGTERM to start.js, which ends its servers' process group and then
// itself; whatever of the tree it recorded beforehand is still running after the time-outs is
// killed by its id. Standard input of start.js stays an open pipe, so a test binary that dies
// before stop() runs leaves no server behind either.
//
// The application is found through the environment variable TAVRIN_SOURCE_DIR and otherwise
// through the source folder compiled into the test-support library. Its npm packages come
// from tests/servers/chat/install.sh. Tests start it with startOrSkip(): they skip only when
// node is missing and TAVRIN_TESTS_REQUIRE_SERVERS is not 1 (see nodeMissing()), and fail for
// any other reason.
class PomeloServerProcess
{
public:
    PomeloServerProcess();
    ~PomeloServerProcess();
    PomeloServerProcess(const PomeloServerProcess&) = delete;
    PomeloServerProcess& operator=(const PomeloServerProcess&) = delete;

    // Heartbeat interval the connector announces in its handshake answer, in seconds; the
    // server drops a client that stays silent for twice as long. 0 announces none. Applies to
    // the next start(); 3 by default.
    void setHeartbeatSeconds(int seconds);

    // Starts the application and waits (at most about 60 s) until it reports that it is ready.
    // useDict switches the route dictionary on (compressed push routes). A server started
    // before keeps its port across stop() and start(), so clients can reconnect to the same
    // address (a start that finds it taken is tried again for a few seconds); the first start
    // takes a free port. False with a reason in error when node, the application or its npm
    // packages are missing, or the application does not get ready; a half-started tree is
    // stopped again.
    bool start(bool useDict, QString* error = nullptr);
    // start() for a test: false after recording a skip (node missing, see nodeMissing()) or a
    // fatal failure with the reason; the caller then returns.
    bool startOrSkip(bool useDict);

    // Stops the whole process tree and waits (at most about 15 s) until it is gone.
    void stop();

    // The connector's TCP port on 127.0.0.1 (the chat service's "CT_Server_PORT"); 0 before
    // the first successful start.
    quint16 port() const;
    // Process id of start.js; 0 when it does not run.
    qint64 pid() const;
    // Process ids of start.js and every running descendant (master and servers), as read
    // from /proc now; empty when nothing runs.
    QList<qint64> processTree() const;

    // True when the last start() failed because no node executable was found, and the test
    // may skip for it (TAVRIN_TESTS_REQUIRE_SERVERS is not 1).
    bool nodeMissing() const;

    // Folder of the chat application (holds start.js).
    static QString appFolder();

    // True while the process runs; a zombie waiting to be reaped counts as ended.
    static bool isRunning(qint64 pid);

private:
    QProcess* m_process = nullptr;
    quint16 m_port = 0;
    int m_heartbeatSeconds = 3;
    bool m_nodeMissing = false;
};
