#pragma once

#include <QString>
#include <QtGlobal>

class QProcess;

// Runs the local fake print service (tests/servers/print-service/server.js) as a child
// process for end-to-end tests. start() launches `node server.js --port 0` and waits until
// the server reports the port it listens on (127.0.0.1 only). The destructor stops the
// server by its process id and waits for it to be gone.
//
// The script is found through the environment variable TAVRIN_SOURCE_DIR (set by ctest)
// and otherwise through the source folder compiled into the test-support library.
// Tests start it with startOrSkip(): they skip when node is missing, unless
// TAVRIN_TESTS_REQUIRE_SERVERS is 1 (see nodeMissing()), and fail for any other reason.
class PrintServiceProcess
{
public:
    PrintServiceProcess();
    ~PrintServiceProcess();
    PrintServiceProcess(const PrintServiceProcess&) = delete;
    PrintServiceProcess& operator=(const PrintServiceProcess&) = delete;

    // Starts the server and waits (at most 15 s) for its "listening <port>" line.
    // False with a reason in error when node or the script is missing, the server exits
    // or does not report in time; a half-started server is stopped again.
    bool start(QString* error = nullptr);
    // start() for a test: false after recording a skip (node missing, see nodeMissing()) or a
    // fatal failure with the reason; the caller then returns.
    bool startOrSkip();
    // The most one upload may carry (the server's --max-upload-bytes) from the next start();
    // 0, as at first, keeps the server's own limit.
    void setMaxUploadBytes(qint64 bytes) { m_maxUploadBytes = bytes; }

    // The port reported by the server; 0 before a successful start.
    quint16 port() const;
    // "http://127.0.0.1:<port>/"; empty before a successful start.
    QString baseUrl() const;
    // Process id of the running server; 0 when none runs.
    qint64 pid() const;

    // True when the last start() failed because no node executable was found, and the test
    // may skip for it (TAVRIN_TESTS_REQUIRE_SERVERS is not 1).
    bool nodeMissing() const;

    // Path of the server script that start() runs.
    static QString serverScript();

private:
    void stop();

    QProcess* m_process = nullptr;
    quint16 m_port = 0;
    bool m_nodeMissing = false;
    qint64 m_maxUploadBytes = 0;
};
