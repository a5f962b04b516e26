#include "PrivateSessionBus.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

namespace {

constexpr int START_TIMEOUT_MS = 15000;
constexpr int STOP_TIMEOUT_MS = 5000;

// The shell holds the daemon's process id and stops it by that id once its standard input
// closes: when stop() closes it, and also when the test binary dies.
const char* const BUS_SCRIPT = "dbus-daemon --session --nofork --nopidfile --print-address=1 --address=\"$1\" &"
                               " pid=$!; cat >/dev/null; kill \"$pid\"; wait \"$pid\"";

} // namespace

PrivateSessionBus::~PrivateSessionBus()
{
    stop();
}

bool PrivateSessionBus::toolMissing()
{
    return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
}

bool PrivateSessionBus::start(QString* error)
{
    const auto fail = [&](const QString& text) {
        if (error != nullptr) {
            *error = text;
        }
        stop();
        return false;
    };
    if (toolMissing()) {
        return fail(QStringLiteral("dbus-daemon is not installed"));
    }
    if (!m_folder.isValid()) {
        return fail(QStringLiteral("no temporary folder for the bus"));
    }
    m_address = QStringLiteral("unix:path=") + m_folder.path() + QStringLiteral("/bus");
    m_process = new QProcess;
    m_process->setProgram(QStringLiteral("sh"));
    m_process->setArguments({ QStringLiteral("-c"), QString::fromLatin1(BUS_SCRIPT), QStringLiteral("sh"), m_address });
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start();
    // The daemon prints its address once it listens.
    QElapsedTimer waited;
    waited.start();
    while (m_process->state() != QProcess::NotRunning && !m_process->canReadLine()
        && waited.elapsed() < START_TIMEOUT_MS) {
        m_process->waitForReadyRead(100);
    }
    if (!m_process->canReadLine()) {
        return fail(QStringLiteral("dbus-daemon did not come up: ") + m_process->errorString());
    }
    return true;
}

void PrivateSessionBus::stop()
{
    if (m_process == nullptr) {
        return;
    }
    if (m_process->state() != QProcess::NotRunning) {
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(STOP_TIMEOUT_MS)) {
            m_process->kill();
            m_process->waitForFinished(STOP_TIMEOUT_MS);
        }
    }
    delete m_process;
    m_process = nullptr;
}

qint64 PrivateSessionBus::pid() const
{
    return m_process != nullptr ? m_process->processId() : 0;
}
