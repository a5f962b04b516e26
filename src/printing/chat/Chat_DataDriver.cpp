#include "Chat_DataDriver.h"

#include <mutex>
#include <string>
#include <utility>

#include <json/json.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include "ChatEnvelope.h"
#include "ChatsClient.h"
#include "JsonReader.h"
#include "LogData.h"
#include "MonotonicClock.h"
#include "Login_DataDriver.h"

namespace {

void warn(const QString& text)
{
    LogData::instance()->WriteLog(text, 2);
}

} // namespace

Chat_DataDriver::Chat_DataDriver()
    : m_offlineTimer(new QTimer(this))
{
    // The login flags belong to the main thread, whichever thread asked for the object first.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        moveToThread(app->thread());
    }
    m_offlineTimer->setSingleShot(true);
    connect(m_offlineTimer, &QTimer::timeout, this, &Chat_DataDriver::RetryOfflineTargets);
    connect(this, &Chat_DataDriver::signal_EntryAccepted, this, &Chat_DataDriver::FlushOutbox, Qt::QueuedConnection);
}

bool Chat_DataDriver::LoginChat()
{
    if (m_loggedIn || m_loginInProgress) {
        return false;
    }
    m_loginInProgress = true;

    Login_DataDriver* login = Login_DataDriver::instance();
    std::string account = login->GetAccount().toStdString();
    std::string chatId = login->GetChatId().toStdString();

    ChatsClient* client = m_client.load();
    if (client == nullptr) {
        client = new ChatsClient(account, chatId, CHAT_ROOM_ID);
        m_client.store(client);
    } else {
        if (client->ChatId() != chatId || client->Account() != account) {
            // Messages of the earlier login never leave under this one. Every user of a machine
            // has the machine's chat id, so the account tells the logins apart as well.
            ForgetLoginMessages();
        }
        client->SetIdentity(account, chatId);
    }
    ResumeKeptResults(account, chatId);

    m_entryFailed = false;
    if (client->Connect(this) == 0) {
        m_loggedIn = true;
    } else {
        warn(QStringLiteral("@Chat_DataDriver::LoginChat#the chat client could not be set up"));
        emit signal_ConnectStateChanged(1);
    }
    m_loginInProgress = false;
    return false;
}

void Chat_DataDriver::DisconnectChat()
{
    if (ChatsClient* client = m_client.load()) {
        client->Disconnect();
    }
    m_loggedIn = false;
}

void Chat_DataDriver::LogoutChat()
{
    DisconnectChat();
    ForgetLoginMessages();
}

void Chat_DataDriver::ForgetLoginMessages()
{
    ++m_login;
    QList<QPair<QString, QString>> waiting;
    {
        std::lock_guard<std::mutex> locker(m_outboxLock);
        waiting.swap(m_outbox);
    }
    const QList<HeldMessage> held = std::exchange(m_offlineHeld, {});
    ChatsClient* client = m_client.load();
    if (client == nullptr) {
        return;
    }
    // What a peer awaits of a job (its start, its result, the sender's answer to the start)
    // must reach it: it waits for this login's next sign-in.
    const std::string account = client->Account();
    const std::string chatId = client->ChatId();
    for (const HeldMessage& message : held) {
        KeepForNextSignIn(message.msg, message.target, message.deadlineMs, account, chatId);
    }
    for (const auto& message : waiting) {
        KeepForNextSignIn(message.first, message.second, KeepDeadlineFor(message.first), account, chatId);
    }
}

bool Chat_DataDriver::IsAwaitedForTheJobsDay(const QString& msg)
{
    // What a host tells a sender of its job (command 1: its start, its result) and a sender's
    // answer to the start (command 103): each side keeps the job for its day waiting for them.
    Json::Value command;
    const int cmd = JsonReader::ParseObject(msg.toStdString(), &command) ? CommandNumber(command, "cmd") : 0;
    return cmd == 1 || cmd == 103;
}

void Chat_DataDriver::KeepForNextSignIn(const QString& msg,
    const QString& toMid,
    qint64 deadlineMs,
    const std::string& account,
    const std::string& chatId)
{
    if (!IsAwaitedForTheJobsDay(msg)) {
        return;
    }
    AwayLoginResults::Item item;
    item.account = QString::fromStdString(account);
    item.chatId = QString::fromStdString(chatId);
    item.peer = toMid;
    item.text = msg;
    m_keptResults.Keep(item, deadlineMs - monotonicMs());
}

void Chat_DataDriver::ResumeKeptResults(const std::string& account, const std::string& chatId)
{
    const QList<AwayLoginResults::Item> due
        = m_keptResults.TakeFor(QString::fromStdString(account), QString::fromStdString(chatId));
    for (const AwayLoginResults::Item& item : due) {
        HoldForOfflineTarget(item.text, item.peer, item.deadlineMs, m_login.load(), account, chatId);
    }
}

AwayLoginResults& Chat_DataDriver::KeptResults()
{
    return m_keptResults;
}

bool Chat_DataDriver::SendChatMsg(QString msg, QString toMid)
{
    if (!m_loggedIn) {
        const Login_DataDriver* login = Login_DataDriver::instance();
        if (login->GetAccount().isEmpty() || login->GetChatId().isEmpty()) {
            warn(QStringLiteral("@Chat_DataDriver::SendChatMsg#nobody signed in, message for %1 dropped").arg(toMid));
            return false;
        }
        LoginChat();
        if (!m_loggedIn) {
            return false;
        }
    }
    ChatsClient* client = m_client.load();
    if (!client->IsEntered()) {
        // An entry accepted meanwhile posts its flush to this thread, so it runs after this.
        std::lock_guard<std::mutex> locker(m_outboxLock);
        if (m_outbox.size() >= OUTBOX_LIMIT) {
            m_outbox.removeFirst();
            warn(QStringLiteral("@Chat_DataDriver::SendChatMsg#outbox full, oldest message dropped"));
        }
        m_outbox.append({ msg, toMid });
        return false;
    }
    SendTracked(msg, toMid, KeepDeadlineFor(msg));
    return false;
}

void Chat_DataDriver::SendTracked(const QString& msg, const QString& toMid, qint64 deadlineMs)
{
    ChatsClient* client = m_client.load();
    if (client == nullptr) {
        return;
    }
    // Whatever kept the service from delivering it, the message is tried again within its
    // time: a job's result must reach its sender, and peers take a repeated command as one.
    const quint64 login = m_login.load();
    const std::string account = client->Account();
    const std::string chatId = client->ChatId();
    const auto hold = [this, msg, toMid, deadlineMs, login, account, chatId] {
        QMetaObject::invokeMethod(
            this, [=] { HoldForOfflineTarget(msg, toMid, deadlineMs, login, account, chatId); }, Qt::QueuedConnection);
    };
    const bool taken = client->SendPrivate(
        EncryptChatMsg(msg).toStdString(), toMid.toStdString(), [toMid, hold](ChatsClient::SendResult result) {
            if (result == ChatsClient::SendResult::NotDelivered) {
                LogData::instance()->WriteLog(
                    QStringLiteral("@Chat_DataDriver::SendChatMsg#not delivered to %1, sent again later").arg(toMid),
                    1);
            }
            if (result != ChatsClient::SendResult::Delivered) {
                hold();
            }
        });
    if (!taken) {
        hold();
    }
}

void Chat_DataDriver::HoldForOfflineTarget(const QString& msg,
    const QString& toMid,
    qint64 deadlineMs,
    quint64 login,
    const std::string& account,
    const std::string& chatId)
{
    if (login != m_login.load()) {
        // Its login has ended; a result waits for that login's next sign-in, unless that has
        // come already.
        ChatsClient* client = m_client.load();
        const bool signedInAgain = m_loggedIn && client != nullptr && client->Account() == account
            && client->ChatId() == chatId && IsAwaitedForTheJobsDay(msg);
        if (!signedInAgain) {
            KeepForNextSignIn(msg, toMid, deadlineMs, account, chatId);
            return;
        }
    }
    if (monotonicMs() >= deadlineMs) {
        warn(QStringLiteral("@Chat_DataDriver::SendChatMsg#nothing reached %1 in time, message dropped").arg(toMid));
        return;
    }
    if (m_offlineHeld.size() >= OFFLINE_LIMIT) {
        m_offlineHeld.removeFirst();
        warn(QStringLiteral("@Chat_DataDriver::SendChatMsg#too many messages for offline targets, oldest dropped"));
    }
    m_offlineHeld.append({ msg, toMid, deadlineMs });
    if (!m_offlineTimer->isActive()) {
        m_offlineTimer->start(m_offlineRetryMs.load());
    }
}

void Chat_DataDriver::RetryOfflineTargets()
{
    ChatsClient* client = m_client.load();
    if (client == nullptr || !client->IsEntered()) {
        // Not entered: nothing can leave now; the entry's own retries bring the session back.
        if (!m_offlineHeld.isEmpty()) {
            m_offlineTimer->start(m_offlineRetryMs.load());
        }
        return;
    }
    const QList<HeldMessage> held = std::exchange(m_offlineHeld, {});
    for (const HeldMessage& message : held) {
        SendTracked(message.msg, message.target, message.deadlineMs);
    }
}

Chat_DataDriver::Presence Chat_DataDriver::ProbeTarget(const QString& chatId)
{
    Presence known = Presence::Unknown;
    {
        std::lock_guard<std::mutex> locker(m_presenceLock);
        known = m_presence.value(chatId, Presence::Unknown);
    }
    if (chatId.isEmpty()) {
        return known;
    }
    if (!m_loggedIn) {
        const Login_DataDriver* login = Login_DataDriver::instance();
        if (login->GetAccount().isEmpty() || login->GetChatId().isEmpty()) {
            return known;
        }
        LoginChat();
    }
    ChatsClient* client = m_client.load();
    if (client == nullptr || !client->IsEntered()) {
        return known;
    }
    Json::Value heartbeat(Json::objectValue);
    heartbeat["cmd"] = 10000;
    heartbeat["info"] = "ok";
    client->SendPrivate(EncryptChatMsg(ChatEnvelope::CommandText(heartbeat)).toStdString(),
        chatId.toStdString(),
        [this, chatId](ChatsClient::SendResult result) {
            // Anything but the service's own word leaves what was known.
            if (result == ChatsClient::SendResult::NotDelivered) {
                return;
            }
            const Presence now = result == ChatsClient::SendResult::Delivered ? Presence::Online : Presence::Offline;
            Presence before = Presence::Unknown;
            {
                std::lock_guard<std::mutex> locker(m_presenceLock);
                if (m_presence.size() >= MAX_PROBED_TARGETS && !m_presence.contains(chatId)) {
                    m_presence.clear();
                    m_presenceAtMs.clear();
                }
                before = m_presence.value(chatId, Presence::Unknown);
                m_presence.insert(chatId, now);
                m_presenceAtMs.insert(chatId, monotonicMs());
            }
            if (now == Presence::Online && before != Presence::Online) {
                emit signal_TargetOnline(chatId);
            }
        });
    return known;
}

Chat_DataDriver::Presence Chat_DataDriver::KnownPresence(const QString& chatId, qint64* answeredAtMs) const
{
    std::lock_guard<std::mutex> locker(m_presenceLock);
    if (answeredAtMs != nullptr) {
        *answeredAtMs = m_presenceAtMs.value(chatId, 0);
    }
    return m_presence.value(chatId, Presence::Unknown);
}

void Chat_DataDriver::ForgetKeptResultsForTests()
{
    m_keptResults.Clear();
}

void Chat_DataDriver::SetOfflineRetry(int retryMs, qint64 keepMs, qint64 resultKeepMs)
{
    m_offlineRetryMs = retryMs;
    m_offlineKeepMs = keepMs;
    m_resultKeepMs = resultKeepMs;
}

qint64 Chat_DataDriver::KeepDeadlineFor(const QString& msg) const
{
    // What a host tells a sender of its job (command 1: the download started, the result) is
    // awaited by the sender for as long as it keeps the job, and a sender's answer to the
    // download's start (command 103) by the host for as long as it keeps the downloaded job.
    return monotonicMs() + (IsAwaitedForTheJobsDay(msg) ? m_resultKeepMs.load() : m_offlineKeepMs.load());
}

void Chat_DataDriver::FlushOutbox()
{
    ChatsClient* client = m_client.load();
    if (client == nullptr || !client->IsEntered()) {
        return;
    }
    QList<QPair<QString, QString>> waiting;
    {
        std::lock_guard<std::mutex> locker(m_outboxLock);
        waiting.swap(m_outbox);
    }
    for (const auto& message : waiting) {
        SendTracked(message.first, message.second, KeepDeadlineFor(message.first));
    }
}

void Chat_DataDriver::SendResultOfLogin(const QString& msg,
    const QString& toMid,
    const QString& account,
    const QString& chatId)
{
    QMetaObject::invokeMethod(
        this,
        [this, msg, toMid, account, chatId] {
            const Login_DataDriver* login = Login_DataDriver::instance();
            if (login->GetAccount() == account && login->GetChatId() == chatId) {
                SendChatMsg(msg, toMid);
                return;
            }
            KeepForNextSignIn(msg, toMid, KeepDeadlineFor(msg), account.toStdString(), chatId.toStdString());
        },
        Qt::QueuedConnection);
}

void Chat_DataDriver::SlotSendChatMsg(QString msg, QString targetUserMid)
{
    SendChatMsg(msg, targetUserMid);
}

QString Chat_DataDriver::EncryptChatMsg(const QString& msg)
{
    return ChatEnvelope::Encode(msg);
}

QString Chat_DataDriver::DecryptChatMsg(const QString& msg)
{
    return ChatEnvelope::Decode(msg);
}

int Chat_DataDriver::CommandNumber(const Json::Value& command, const char* key, int fallback)
{
    const Json::Value& value = JsonReader::Member(command, key);
    // isInt() on its own also accepts a real without a fraction.
    const bool integer = value.type() == Json::intValue || value.type() == Json::uintValue;
    return integer && value.isInt() ? value.asInt() : fallback;
}

void Chat_DataDriver::OnChatMsg(QString route, QString msg)
{
    Q_UNUSED(route)
    // On the library's thread: nothing may escape into it.
    try {
        Json::Value command;
        if (!ChatEnvelope::UnwrapCommand(msg, &command)) {
            // The text itself stays out of the log: it is job data.
            warn(QStringLiteral("@Chat_DataDriver::OnChatMsg#fail-001:null error."));
            return;
        }
        Dispatch(std::move(command));
    } catch (...) {
        warn(QStringLiteral("@Chat_DataDriver::OnChatMsg#fail-002:message dropped."));
    }
}

void Chat_DataDriver::Dispatch(Json::Value command)
{
    const int cmd = CommandNumber(command, "cmd");
    switch (cmd) {
    case 1:
    case 100:
    case 101:
        if (!m_routes.Dispatch(cmd, command)) {
            warn(QStringLiteral("@Chat_DataDriver::OnChatMsg#no handler for cmd %1").arg(cmd));
        }
        break;
    case 102:
    case 103: // the sender's answer to a download's start: in order with its 102
        emit signal_ChatCmdPrintReqNetFileReady_Recv(ChatEnvelope::CommandText(command));
        break;
    case 10000:
        emit signal_ChatCmdHeartBeatTest(ChatEnvelope::CommandText(command));
        break;
    default:
        break;
    }
}

void Chat_DataDriver::OnChatConnected()
{
    // Every new connection enters again, with the identity of the current login.
    if (ChatsClient* client = m_client.load()) {
        client->Entry();
    }
    emit signal_ConnectStateChanged(0);
}

void Chat_DataDriver::OnChatDisconnected()
{
    emit signal_ConnectStateChanged(1);
}

void Chat_DataDriver::OnChatConnectError()
{
    emit signal_ConnectStateChanged(1);
}

void Chat_DataDriver::OnChatEntryResult(EntryResult result)
{
    if (result == EntryResult::Accepted) {
        if (m_entryFailed.exchange(false)) {
            emit signal_ConnectStateChanged(0);
        }
        emit signal_EntryAccepted();
        return;
    }
    ChatsClient* client = m_client.load();
    if (client == nullptr) {
        return;
    }
    // Without an entry the service delivers nothing to this user: say so, and try again later
    // on the main thread, where the login flags live.
    m_entryFailed = true;
    emit signal_ConnectStateChanged(1);
    const unsigned round = client->ConnectionRound();
    QMetaObject::invokeMethod(
        this,
        [this, result, round] {
            QTimer::singleShot(m_entryRetryDelayMs.load(), this, [this, result, round] { RetryEntry(result, round); });
        },
        Qt::QueuedConnection);
}

void Chat_DataDriver::RetryEntry(EntryResult result, unsigned round)
{
    ChatsClient* client = m_client.load();
    // A newer connection has sent an entry of its own; a logout ends the retries.
    if (!m_loggedIn || client == nullptr || client->ConnectionRound() != round || client->IsEntered()) {
        return;
    }
    if (result == EntryResult::Refused) {
        client->Entry();
        return;
    }
    // An entry without an answer may still be under way on the server: a new connection
    // starts a clean session instead of risking two entries on one.
    client->Disconnect();
    if (client->Connect(this) != 0) {
        m_loggedIn = false;
    }
}

ChatCommandRoutes& Chat_DataDriver::CommandRoutes()
{
    return m_routes;
}

bool Chat_DataDriver::IsChatLoggedIn() const
{
    return m_loggedIn;
}

void Chat_DataDriver::SetEntryRetryDelay(int milliseconds)
{
    m_entryRetryDelayMs = milliseconds;
}
