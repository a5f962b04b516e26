/*
 * Sends desktop notices to the freedesktop notification service over D-Bus without waiting, and
 * keeps two per-title tables: notices sent but not answered (m_sent) and the notification shown
 * last (m_shown). notify builds a Notify call from lookOf's icon and hints, records the notice in
 * m_sent, and its reply handler moves it into m_shown with the id the service returned, or closes
 * it at once when withdraw marked it meanwhile. withdraw marks an unanswered notice or closes a
 * shown one by its id. Connection() picks the session bus or a named connection of the notifier's
 * own.
 */
#include "DBusDesktopNotifier.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "Overridable.h"

namespace platform {

namespace {

    const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
    const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
    const QString INTERFACE = QStringLiteral("org.freedesktop.Notifications");
    const QString METHOD = QStringLiteral("Notify");
    // Used by withdraw, and by a reply handler whose notice was withdrawn before its id came back.
    const QString CLOSE_METHOD = QStringLiteral("CloseNotification");
    const QString APP_NAME = QStringLiteral("Tavrin");
    // The urgency hint's levels.
    constexpr uchar URGENCY_NORMAL = 1;
    constexpr uchar URGENCY_CRITICAL = 2;

    // How a kind of notice is shown: the icon theme's name, the urgency and the category.
    struct Look
    {
        QString icon;
        uchar urgency;
        QString category;
    };

    // Waiting and Failure return from the switch; Done breaks out to the return after it, as does
    // any value outside the enum.
    Look lookOf(DesktopNotifier::Kind kind)
    {
        switch (kind) {
        case DesktopNotifier::Kind::Waiting:
            return { QStringLiteral("appointment-soon"), URGENCY_NORMAL, QStringLiteral("transfer") };
        case DesktopNotifier::Kind::Failure:
            return { QStringLiteral("dialog-error"), URGENCY_CRITICAL, QStringLiteral("transfer.error") };
        case DesktopNotifier::Kind::Done:
            break;
        }
        return { QStringLiteral("dialog-information"), URGENCY_NORMAL, QStringLiteral("transfer.complete") };
    }
    // expire_timeout: the service's own time for a notice, or never (the user closes it).
    constexpr int EXPIRE_AS_SERVICE_DECIDES = -1;
    // Sent for waits and failures; a done notice sends EXPIRE_AS_SERVICE_DECIDES instead.
    constexpr int EXPIRE_NEVER = 0;

    // Gives each notifier with a bus of its own a distinct connection name: fetchAndAddRelaxed
    // returns the old value, so the first gets suffix 0 and the next 1. A shared name would make
    // connectToBus hand back the other notifier's connection.
    QAtomicInt g_connectionCounter;

    // The service may read the body as simple markup; the program's messages are plain text.
    QString plainBody(QString text)
    {
        // '&' goes first so the '&' of the entities added after it is not escaped again: "a<b"
        // becomes "a&lt;b", not "a&amp;lt;b".
        text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
        text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
        text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
        return text;
    }

    // CloseNotification (id), not waiting for the answer; nothing without a bus.
    void closeNotification(QDBusConnection bus, uint id)
    {
        if (!bus.isConnected()) {
            return;
        }
        QDBusMessage close = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, CLOSE_METHOD);
        close << id;
        bus.asyncCall(close, DBusDesktopNotifier::CALL_TIMEOUT_MS);
    }

    // done may be empty; this keeps the one call to it in one place.
    void finish(const DesktopNotifier::Done& done, bool shown, const QString& reason)
    {
        if (done) {
            done(shown, reason);
        }
    }

} // namespace

// Empty bus address: Connection() uses the session bus and the connection name stays unused.
DBusDesktopNotifier::DBusDesktopNotifier() = default;

DBusDesktopNotifier::DBusDesktopNotifier(const QString& busAddress)
    : m_busAddress(busAddress)
    , m_connectionName(QStringLiteral("tavrin-notifier-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1)))
{
}

DBusDesktopNotifier::~DBusDesktopNotifier()
{
    // Only a connection of its own is left; the session bus is shared by the whole process.
    if (!m_busAddress.isEmpty()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
}

QDBusConnection DBusDesktopNotifier::Connection() const
{
    if (m_busAddress.isEmpty()) {
        return QDBusConnection::sessionBus();
    }
    // connectToBus hands back the open connection of that name after the first call.
    return QDBusConnection::connectToBus(m_busAddress, m_connectionName);
}

void DBusDesktopNotifier::notify(const Notice& notice, Done done)
{
    QDBusConnection bus = Connection();
    if (!bus.isConnected()) {
        // Reported before any table is touched, so done runs before notify returns.
        finish(done, false, QStringLiteral("no session bus: ") + bus.lastError().message());
        return;
    }
    // value() gives a default Shown (id 0) for an unknown title, so replaces_id 0 asks for a new
    // notification; a failure's id is never reused, so the failure stays on screen.
    const Shown before = m_shown->value(notice.title);
    const uint replacesId = before.failure ? 0U : before.id;
    const bool failure = notice.kind == Kind::Failure;
    const Look look = lookOf(notice.kind);
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(look.urgency));
    hints.insert(QStringLiteral("category"), look.category);
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, METHOD);
    call << APP_NAME << replacesId << look.icon << notice.title << plainBody(notice.message) << QStringList() << hints
         << (notice.kind == Kind::Done ? EXPIRE_AS_SERVICE_DECIDES : EXPIRE_NEVER);
    // The watcher deletes itself through deleteLater in its own handler.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, CALL_TIMEOUT_MS));
    // The handler holds copies of the shared tables, so it can still use them after the notifier
    // is gone.
    const std::shared_ptr<QHash<QString, Shown>> shown = m_shown;
    const std::shared_ptr<QHash<QString, Sent>> sent = m_sent;
    const QString title = notice.title;
    const QString message = notice.message;
    // Recorded before the reply so a withdraw in between finds it. A later notice of the same
    // title overwrites this entry, and the earlier reply's message check then leaves the newer
    // entry alone.
    sent->insert(title, Sent { message, false });
    QObject::connect(watcher,
        &QDBusPendingCallWatcher::finished,
        watcher,
        [bus, done, shown, sent, title, message, failure](QDBusPendingCallWatcher* call) {
            const QDBusPendingReply<uint> reply = *call;
            call->deleteLater();
            bool withdrawn = false;
            const auto waiting = sent->find(title);
            // A different message means the entry belongs to a later notice of this title; it
            // stays for that notice's own reply.
            if (waiting != sent->end() && waiting->message == message) {
                withdrawn = waiting->withdrawn;
                sent->erase(waiting);
            }
            // m_shown keeps the earlier notification, so the next notice of this title still
            // replaces that one.
            if (reply.isError()) {
                const QDBusError error = reply.error();
                finish(done, false, error.name() + QStringLiteral(": ") + error.message());
                return;
            }
            if (withdrawn) {
                // Taken back while it was on its way: closed now that its id is known.
                closeNotification(bus, reply.value());
            } else {
                // The failure flag decides whether the next notice of this title may take this
                // one's place.
                shown->insert(title, Shown { reply.value(), failure, message });
            }
            finish(done, true, QString());
        });
}

void DBusDesktopNotifier::withdraw(const QString& title, const QString& message)
{
    // An unanswered notice has no id yet, so it is only marked; its reply handler closes it.
    const auto waiting = m_sent->find(title);
    if (waiting != m_sent->end() && waiting->message == message) {
        waiting->withdrawn = true;
        return;
    }
    const auto it = m_shown->find(title);
    // Another message took its place under this title, or nothing was shown.
    if (it == m_shown->end() || it->message != message) {
        return;
    }
    const uint id = it->id;
    // Erased first so the next notice of this title does not send the id of a closed notification
    // as replaces_id.
    m_shown->erase(it);
    closeNotification(Connection(), id);
}

DesktopNotifier& desktopNotifier()
{
    return Overridable<DesktopNotifier, DBusDesktopNotifier>::get();
}

void setDesktopNotifier(DesktopNotifier* notifier)
{
    Overridable<DesktopNotifier, DBusDesktopNotifier>::set(notifier);
}

} // namespace platform
