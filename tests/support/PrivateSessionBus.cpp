/*
 * Starts a dbus-daemon of the test's own. start() writes a session-bus configuration into a
 * temporary folder, with a socket and services folder there and a policy that allows everything.
 * It launches the daemon under a watchdog shell that takes the configuration path as $1, and
 * counts the bus as up once the daemon prints its address line. stop() closes the shell's input
 * and kills it after a time-out.
 */
#include "PrivateSessionBus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

constexpr int START_TIMEOUT_MS = 15000;
constexpr int STOP_TIMEOUT_MS = 5000;
// How long the bus waits for a service it started to take its name.
constexpr int SERVICE_START_TIMEOUT_MS = 5000;

// The shell holds the daemon's process id and stops it by that id once its standard input
// closes: when stop() closes it, and also when the test binary dies.
const char* const BUS_SCRIPT = "dbus-daemon --config-file=\"$1\" --nofork --nopidfile --print-address=1 &"
                               " pid=$!; cat >/dev/null; kill \"$pid\"; wait \"$pid\"";

// A session bus as the system's configuration makes one, without its service folders (the
// standard session service folders, session.d and local additions).
QByteArray busConfiguration(const QString& address, const QString& servicesFolder)
{
    // The paths are XML-escaped, so a folder name holding & or < cannot break the file. For
    // example, "a&b" is written as "a&amp;b".
    return QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig>\n"
                          "  <type>session</type>\n"
                          "  <listen>%1</listen>\n"
                          "  <auth>EXTERNAL</auth>\n"
                          "  <servicedir>%2</servicedir>\n"
                          "  <policy context=\"default\">\n"
                          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                          "    <allow eavesdrop=\"true\"/>\n"
                          "    <allow own=\"*\"/>\n"
                          "  </policy>\n"
                          "  <limit name=\"service_start_timeout\">%3</limit>\n"
                          "</busconfig>\n")
        .arg(address.toHtmlEscaped(), servicesFolder.toHtmlEscaped())
        .arg(SERVICE_START_TIMEOUT_MS)
        .toUtf8();
}

} // namespace

PrivateSessionBus::~PrivateSessionBus()
{
    stop();
}

bool PrivateSessionBus::toolMissing()
{
    return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
}

QString PrivateSessionBus::servicesFolder() const
{
    return m_folder.path() + QStringLiteral("/services");
}

bool PrivateSessionBus::start(QString* error)
{
    // Every failure goes through this helper, which sets the message and stops any half-started
    // process before returning false.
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
    if (!m_folder.isValid() || !QDir().mkpath(servicesFolder())) {
        return fail(QStringLiteral("no temporary folder for the bus"));
    }
    // For a folder /tmp/x, the address is "unix:path=/tmp/x/bus", and this same text goes into the
    // listen element.
    m_address = QStringLiteral("unix:path=") + m_folder.path() + QStringLiteral("/bus");
    const QString configPath = m_folder.path() + QStringLiteral("/bus.conf");
    QFile config(configPath);
    const QByteArray configText = busConfiguration(m_address, servicesFolder());
    // A short write counts as a failure, like a failed open.
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) || config.write(configText) != configText.size()) {
        return fail(QStringLiteral("cannot write the bus configuration %1").arg(configPath));
    }
    config.close();

    m_process = new QProcess;
    m_process->setProgram(QStringLiteral("sh"));
    m_process->setArguments(
        { QStringLiteral("-c"), QString::fromLatin1(BUS_SCRIPT), QStringLiteral("sh"), configPath });
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start();
    // The daemon prints its address once it listens.
    QElapsedTimer waited;
    waited.start();
    // The loop ends when a whole line is readable, when the shell ends, or after 15 s. The 100 ms
    // waits make it re-check the state often.
    while (m_process->state() != QProcess::NotRunning && !m_process->canReadLine()
        && waited.elapsed() < START_TIMEOUT_MS) {
        m_process->waitForReadyRead(100);
    }
    // Only the printed line decides success; it stays unread, and m_address is what callers get.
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
        // Unlike the keyring's shutdown there is no terminate step here: SIGKILL follows a 5 s
        // wait.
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
    // This is the shell's process id, not the daemon's.
    return m_process != nullptr ? m_process->processId() : 0;
}
