#pragma once

#include <QString>
#include <QTemporaryDir>

#include "PrivateSessionBus.h"

class QProcess;

// A Secret Service of the test's own: a private session bus (PrivateSessionBus) and a
// gnome-keyring-daemon on that bus, its login keyring (under the test's private XDG data
// folder) created and unlocked with a password given on standard input. The user's own session
// bus and keyring are never reached.
//
// The credential store finds its bus through DBUS_SESSION_BUS_ADDRESS, and the libraries keep
// the first session bus they connected to, so one keyring serves a whole test binary: shared()
// starts it on first use, points DBUS_SESSION_BUS_ADDRESS at it and stops both daemons by their
// process ids when the binary exits.
class PrivateKeyring
{
public:
    // The process-wide keyring, started on the first call; nullptr with a reason in *error
    // when it could not be started (toolsMissing() tells whether the programs are absent).
    static PrivateKeyring* shared(QString* error);
    static bool toolsMissing();

    ~PrivateKeyring();
    Q_DISABLE_COPY_MOVE(PrivateKeyring)

    QString busAddress() const;
    // Process ids of the shells that run the bus and the keyring daemon; 0 when not running.
    qint64 busPid() const;
    qint64 keyringPid() const;

private:
    PrivateKeyring() = default;
    bool start(QString* error);
    void stop();

    QTemporaryDir m_folder;
    PrivateSessionBus m_bus;
    QProcess* m_keyring = nullptr;
    QString m_busAddress;
};
