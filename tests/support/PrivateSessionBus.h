#pragma once

#include <QString>
#include <QTemporaryDir>

class QProcess;

// A D-Bus session bus of the test's own: a dbus-daemon listening on a socket in a temporary
// folder, started by start() and stopped by its process id when the object goes (its shell
// also stops it if the test binary dies). Nothing is pointed at it: clients connect to
// address() themselves, so the user's own session bus is never reached.
//
// The daemon reads a configuration of its own instead of the system's session configuration:
// the only services it can start on demand are those a test puts into servicesFolder(), never
// a daemon the machine has installed (a desktop's notification service, say), and a service
// that does not come up is given up after a few seconds.
class PrivateSessionBus
{
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    Q_DISABLE_COPY_MOVE(PrivateSessionBus)

    static bool toolMissing();

    // Starts the daemon and waits until it listens; false with a reason in *error.
    bool start(QString* error);
    void stop();

    QString address() const { return m_address; }
    // The one folder of .service files the bus activates from (exists once start() returned
    // true; files put there later are found on the next activation).
    QString servicesFolder() const;
    // Process id of the shell that runs the daemon; 0 when not running.
    qint64 pid() const;

private:
    QTemporaryDir m_folder;
    QProcess* m_process = nullptr;
    QString m_address;
};
