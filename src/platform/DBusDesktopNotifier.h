#pragma once

#include <QString>

#include "DesktopNotifier.h"

class QDBusConnection;

namespace platform {

// The freedesktop.org notification service (org.freedesktop.Notifications on the session
// bus), called asynchronously through Qt D-Bus. The message is sent as plain text: the
// characters the service would read as markup are escaped. A missing bus, a missing service
// or an error reply reports the notice as not shown. GUI thread only.
class DBusDesktopNotifier final : public DesktopNotifier
{
public:
    static constexpr int CALL_TIMEOUT_MS = 5000;

    // The session bus; busAddress (a D-Bus address such as "unix:path=...") for a bus of its
    // own, which it connects to on first use and leaves when it is destroyed.
    DBusDesktopNotifier();
    explicit DBusDesktopNotifier(const QString& busAddress);
    ~DBusDesktopNotifier() override;
    Q_DISABLE_COPY_MOVE(DBusDesktopNotifier)

    void notify(const QString& title, const QString& message, int msecs, Done done) override;

private:
    QDBusConnection Connection() const;

    QString m_busAddress;
    QString m_connectionName;
};

} // namespace platform
