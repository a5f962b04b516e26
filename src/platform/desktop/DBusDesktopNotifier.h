#pragma once

#include <memory>

#include <QHash>
#include <QString>

#include "DesktopNotifier.h"

class QDBusConnection;

namespace platform {

// The freedesktop.org notification service (org.freedesktop.Notifications on the session
// bus), called asynchronously through Qt D-Bus. The message is sent as plain text: the
// characters the service would read as markup are escaped. Each kind of notice has its icon, its
// urgency hint and its category hint:
//   done     "dialog-information"  normal (1)    "transfer.complete"
//   waiting  "appointment-soon"    normal (1)    "transfer"
//   failure  "dialog-error"        critical (2)  "transfer.error"
// A failure has no expiry: it stays until the user closes it. Nor has a wait: it stays until the
// next notice of its title (its job's end) takes its place. A notice of something done stays as
// long as the service keeps notices by default (msecs is not sent). The
// id the service gives a notification is kept per title and sent as replaces_id with the next
// notice of that title, unless that notification was a failure. A missing bus, a missing service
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

    void notify(const Notice& notice, Done done) override;
    // CloseNotification for the notification shown last under title, when it tells message;
    // one whose id has not come back yet is closed when it comes.
    void withdraw(const QString& title, const QString& message) override;

private:
    QDBusConnection Connection() const;

    // The notification shown last under a title, as far as it may be replaced.
    struct Shown
    {
        uint id = 0;
        bool failure = false;
        QString message;
    };
    // A notice sent and not answered yet, per title; withdrawn: taken back meanwhile.
    struct Sent
    {
        QString message;
        bool withdrawn = false;
    };

    QString m_busAddress;
    QString m_connectionName;
    std::shared_ptr<QHash<QString, Shown>> m_shown = std::make_shared<QHash<QString, Shown>>();
    std::shared_ptr<QHash<QString, Sent>> m_sent = std::make_shared<QHash<QString, Sent>>();
};

} // namespace platform
