/*
 * Runs the node fault proxy as a child process. start() launches it against a target port and
 * reads the port it reports. faultBody() and controlUrl() build what a test posts to set faults.
 * stop() ends the child and clears the port, so port() is 0 whenever no proxy runs. The QProcess
 * is owned through a raw pointer created in start() and deleted only in stop().
 */
#include "FaultProxyProcess.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include "TestServerSupport.h"

namespace {

// Node takes its time on a loaded machine.
constexpr int START_TIMEOUT_MS = 30000;
constexpr int STOP_TIMEOUT_MS = 5000;

} // namespace

FaultProxyProcess::FaultProxyProcess() = default;

FaultProxyProcess::~FaultProxyProcess()
{
    stop();
}

QString FaultProxyProcess::proxyScript()
{
    return sourceTreePath(QStringLiteral("tests/servers/fault-proxy/proxy.js"));
}

bool FaultProxyProcess::start(quint16 targetPort, QString* error)
{
    // Stopping first lets a second start() replace a running proxy instead of leaking it.
    stop();
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        *error = nodeMissingText();
        return false;
    }
    if (!QFileInfo(proxyScript()).isFile()) {
        *error = QStringLiteral("proxy script not found: ") + proxyScript();
        return false;
    }
    m_process = new QProcess;
    m_process->setProgram(node);
    // Port 0 lets the proxy pick a free port, which it then reports on its ready line.
    m_process->setArguments({ proxyScript(),
        QStringLiteral("--target"),
        QString::number(targetPort),
        QStringLiteral("--port"),
        QStringLiteral("0"),
        QStringLiteral("--watch-stdin") });
    m_process->start();
    if (m_process->waitForStarted(START_TIMEOUT_MS)) {
        // The port stays 0 from stop() when the process did not start, so the check below treats
        // that as failure.
        m_port = waitForReadyLine(m_process, "listening ", START_TIMEOUT_MS);
    }
    if (m_port != 0) {
        return true;
    }
    *error = QStringLiteral("the fault proxy did not come up: ")
        + QString::fromUtf8(m_process->readAllStandardError()).trimmed();
    stop();
    return false;
}

void FaultProxyProcess::stop()
{
    if (m_process == nullptr) {
        return;
    }
    stopServerProcess(m_process, STOP_TIMEOUT_MS);
    delete m_process;
    m_process = nullptr;
    m_port = 0;
}

QByteArray FaultProxyProcess::faultBody(const QString& prefix, Action action, int times, int delaySeconds)
{
    // Indexed by the enumerator's value, so this order must match Action: Stall is 2 and gives
    // "stall".
    static const char* const names[] = { "fail", "cut", "stall", "html500", "flip", "garble" };
    QJsonObject fault { { QStringLiteral("prefix"), prefix },
        { QStringLiteral("action"), QString::fromLatin1(names[static_cast<int>(action)]) },
        { QStringLiteral("times"), times } };
    // With the default of -1 no delay key is sent, which the header describes as stalling for
    // ever.
    if (delaySeconds >= 0) {
        fault.insert(QStringLiteral("delay"), delaySeconds);
    }
    return QJsonDocument(fault).toJson(QJsonDocument::Compact);
}

QString FaultProxyProcess::controlUrl() const
{
    // Built from the current port, so it is only useful after a successful start().
    return QStringLiteral("http://127.0.0.1:%1/__proxy/faults").arg(m_port);
}
