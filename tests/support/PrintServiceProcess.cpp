/*
 * Runs the print-service script under node as a child process and learns its port from the
 * "listening <port>" line that waitForReadyLine reads from standard output. start() calls stop()
 * first, so one object holds at most one server, and a start that fails stops the half-started
 * process again and leaves port() at 0. startOrSkip() turns a failure into a skip or a test
 * failure according to m_nodeMissing, which start() sets only when node is not found. stop() ends
 * the process through stopServerProcess and resets the port.
 */
#include "PrintServiceProcess.h"

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "TestServerSupport.h"

namespace
{
// Node takes its time on a loaded machine.
constexpr int START_TIMEOUT_MS = 30000;
constexpr int STOP_TIMEOUT_MS = 5000;

void setError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}
} // namespace

PrintServiceProcess::PrintServiceProcess() = default;

PrintServiceProcess::~PrintServiceProcess()
{
    stop();
}

QString PrintServiceProcess::serverScript()
{
    return sourceTreePath(QStringLiteral("tests/servers/print-service/server.js"));
}

bool PrintServiceProcess::start(QString* error)
{
    // Stopping first means a second start() replaces the running server instead of leaking its
    // QProcess, and clears the old port.
    stop();
    m_nodeMissing = false;

    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        // A missing node counts as skippable only while serversRequired() is false; otherwise
        // m_nodeMissing stays false and startOrSkip() fails the test.
        m_nodeMissing = !serversRequired();
        setError(error, nodeMissingText());
        return false;
    }
    const QString script = serverScript();
    if (!QFileInfo(script).isFile()) {
        setError(error, QStringLiteral("server script not found: ") + script);
        return false;
    }

    // Standard input stays an open pipe: the server stops when it closes, so a test binary
    // that dies before its destructor runs leaves no server behind.
    m_process = new QProcess;
    m_process->setProgram(node);
    // Port 0 lets the server choose a free port, which it then reports; the upload limit is passed
    // only when positive, so 0 or a negative value keeps the server's own limit.
    QStringList arguments { script, QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--watch-stdin") };
    if (m_maxUploadBytes > 0) {
        arguments << QStringLiteral("--max-upload-bytes") << QString::number(m_maxUploadBytes);
    }
    m_process->setArguments(arguments);
    // Standard error stays apart from standard output, so the ready line is read alone and the
    // error text below can quote what the server printed.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start();
    if (!m_process->waitForStarted(START_TIMEOUT_MS)) {
        setError(error, QStringLiteral("cannot start node: ") + m_process->errorString());
        stop();
        return false;
    }

    m_port = waitForReadyLine(m_process, "listening ", START_TIMEOUT_MS);
    if (m_port != 0) {
        return true;
    }

    const bool exited = m_process->state() == QProcess::NotRunning;
    // Standard error is read before stop() deletes the process; an empty text adds no ": detail"
    // part to the reason.
    const QString detail = QString::fromUtf8(m_process->readAllStandardError()).trimmed();
    setError(error,
        (exited ? QStringLiteral("the print service exited before it listened")
                : QStringLiteral("the print service did not report its port in time"))
            + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
    stop();
    return false;
}

bool PrintServiceProcess::startOrSkip()
{
    QString error;
    if (start(&error)) {
        return true;
    }
    skipOrFail(m_nodeMissing, error);
    return false;
}

quint16 PrintServiceProcess::port() const
{
    return m_port;
}

QString PrintServiceProcess::baseUrl() const
{
    if (m_port == 0) {
        return QString();
    }
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_port);
}

qint64 PrintServiceProcess::pid() const
{
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        return 0;
    }
    return m_process->processId();
}

bool PrintServiceProcess::nodeMissing() const
{
    return m_nodeMissing;
}

void PrintServiceProcess::stop()
{
    if (!m_process) {
        return;
    }
    stopServerProcess(m_process, STOP_TIMEOUT_MS);
    delete m_process;
    m_process = nullptr;
    // With the port back at 0, port() and baseUrl() report nothing after a stop.
    m_port = 0;
}
