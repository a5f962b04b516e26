/*
 * Runs a Secret Service for tests on a private session bus. start() brings up a PrivateSessionBus,
 * then runs gnome-keyring-daemon under a watchdog shell with that bus, a private runtime folder
 * and the unlock password in its environment. It then polls the bus until the Secret Service name
 * is owned, and only then points this process's DBUS_SESSION_BUS_ADDRESS at it. shared() keeps a
 * single instance in a function-local static and destroys it at exit. Each shutdown path closes
 * the shell's input first and falls back to signals.
 */
#include "PrivateKeyring.h"

#include <cstdlib>
#include <memory>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

constexpr int START_TIMEOUT_MS = 15000;
constexpr int STOP_TIMEOUT_MS = 5000;
const QString KEYRING_PASSWORD = QStringLiteral("private-keyring-pass");
const QString SECRETS_NAME = QStringLiteral("org.freedesktop.secrets");

// The daemon runs under a small shell that holds its process id and stops it by that id when
// the shell's standard input closes: when stop() closes it, and also when the test binary dies
// without stopping anything, so no daemon outlives the test.
// gnome-keyring-daemon --unlock reads the keyring password from its standard input.
const char* const KEYRING_SCRIPT = "printf '%s' \"$KEYRING_PASSWORD\" |"
                                   " gnome-keyring-daemon --foreground --unlock --components=secrets &"
                                   " pid=$!; cat >/dev/null; kill \"$pid\"; wait \"$pid\"";

void setError(QString* error, const QString& text)
{
    if (error != nullptr) {
        *error = text;
    }
}

// Takes the pointer by reference so the caller's member ends up null. Each of the three waits
// lasts at most 5 s, so a stuck shell costs at most 15 s before it is killed.
void stopProcess(QProcess*& process)
{
    if (process == nullptr) {
        return;
    }
    if (process->state() != QProcess::NotRunning) {
        // The shell stops its daemon by its process id once its input closes.
        process->closeWriteChannel();
        if (!process->waitForFinished(STOP_TIMEOUT_MS)) {
            process->terminate();
        }
        if (!process->waitForFinished(STOP_TIMEOUT_MS)) {
            process->kill();
            process->waitForFinished(STOP_TIMEOUT_MS);
        }
    }
    delete process;
    process = nullptr;
}

// The instance is created on first use rather than at static initialisation, and is empty until a
// start succeeds.
std::unique_ptr<PrivateKeyring>& sharedSlot()
{
    static std::unique_ptr<PrivateKeyring> keyring;
    return keyring;
}

void stopShared()
{
    sharedSlot().reset();
}

} // namespace

PrivateKeyring* PrivateKeyring::shared(QString* error)
{
    std::unique_ptr<PrivateKeyring>& slot = sharedSlot();
    if (!slot) {
        // A plain new is used here because the constructor is private, so only a member function
        // can build the object.
        std::unique_ptr<PrivateKeyring> keyring(new PrivateKeyring);
        if (!keyring->start(error)) {
            return nullptr;
        }
        slot = std::move(keyring);
        // This is reached only when the slot was empty and start() succeeded, so stopShared is
        // registered at most once. A failed start leaves the slot empty, and the next call tries
        // again.
        std::atexit(stopShared);
    }
    return slot.get();
}

bool PrivateKeyring::toolsMissing()
{
    return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty();
}

PrivateKeyring::~PrivateKeyring()
{
    stop();
}

bool PrivateKeyring::start(QString* error)
{
    if (toolsMissing()) {
        setError(error, QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed"));
        return false;
    }
    if (!m_folder.isValid()) {
        setError(error, QStringLiteral("no temporary folder for the keyring"));
        return false;
    }
    const QString runtimeDir = m_folder.path() + QStringLiteral("/run");
    QDir().mkpath(runtimeDir);
    // The runtime folder is made owner-only, as XDG runtime folders are expected to be.
    QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QString busError;
    if (!m_bus.start(&busError)) {
        setError(error, busError);
        // stop() also ends a bus that started partway, so no failure leaves a daemon behind.
        stop();
        return false;
    }
    m_busAddress = m_bus.address();

    // The shell script reads KEYRING_PASSWORD and pipes it into the daemon's standard input.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    environment.insert(QStringLiteral("KEYRING_PASSWORD"), KEYRING_PASSWORD);
    m_keyring = new QProcess;
    m_keyring->setProgram(QStringLiteral("sh"));
    m_keyring->setArguments({ QStringLiteral("-c"), QString::fromLatin1(KEYRING_SCRIPT) });
    m_keyring->setProcessEnvironment(environment);
    m_keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_keyring->start();
    if (!m_keyring->waitForStarted(START_TIMEOUT_MS)) {
        setError(error, QStringLiteral("cannot start gnome-keyring-daemon: ") + m_keyring->errorString());
        stop();
        return false;
    }

    // Ready once the daemon owns the Secret Service name on the private bus.
    const QString connectionName = QStringLiteral("private-keyring-probe");
    bool ready = false;
    QElapsedTimer waited;
    waited.start();
    // The loop ends when the name is owned, when 15 s have passed, or as soon as the shell ends,
    // so a daemon that dies early fails fast.
    while (!ready && waited.elapsed() < START_TIMEOUT_MS && m_keyring->state() == QProcess::Running) {
        {
            // A fresh named connection is made each round because Qt caches connections by name.
            // The inner scope drops this handle before disconnectFromBus.
            QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, connectionName);
            ready = bus.isConnected() && bus.interface()->isServiceRegistered(SECRETS_NAME);
        }
        QDBusConnection::disconnectFromBus(connectionName);
        if (!ready) {
            m_keyring->waitForFinished(50); // also lets the closed input reach the daemon
        }
    }
    if (!ready) {
        setError(error,
            QStringLiteral("the private keyring did not come up on %1 (daemon %2, exit code %3)")
                .arg(m_busAddress,
                    m_keyring->state() == QProcess::Running ? QStringLiteral("running") : QStringLiteral("ended"))
                .arg(m_keyring->exitCode()));
        stop();
        return false;
    }
    // This is set only after success, so a failed start never redirects the process's libraries.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toUtf8());
    return true;
}

void PrivateKeyring::stop()
{
    stopProcess(m_keyring);
    m_bus.stop();
}

QString PrivateKeyring::busAddress() const
{
    return m_busAddress;
}

qint64 PrivateKeyring::busPid() const
{
    return m_bus.pid();
}

qint64 PrivateKeyring::keyringPid() const
{
    // This is the shell's process id, not the daemon's.
    return m_keyring != nullptr ? m_keyring->processId() : 0;
}
