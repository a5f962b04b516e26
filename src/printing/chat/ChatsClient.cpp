#include "ChatsClient.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <json/json.h>
#include <pomelo/pomelo.h>

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QSaveFile>

#include "AppSetting.h"
#include "BaseChatsHandler.h"
#include "JsonReader.h"
#include "LogData.h"
#include "ProcessGlobals.h"

namespace {

const char* const ENTRY_ROUTE = "connector.entryHandler.entry";
const char* const SEND_PRIVATE_ROUTE = "chat.chatHandler.sendprivate";
constexpr int ENTRY_TIMEOUT_SECONDS = 10;
constexpr int SEND_PRIVATE_TIMEOUT_SECONDS = 30;

// Library settings: 30 s to connect, reconnect without limit after 2 s, doubling up to 30 s.
constexpr int CONNECT_TIMEOUT_SECONDS = 30;
constexpr int RECONNECT_DELAY_SECONDS = 2;
constexpr int RECONNECT_DELAY_MAX_SECONDS = 30;

// Every event with its arguments goes to standard output only when this variable is set (and
// not "0"): push bodies are job data (e-mails, file URLs), and stdout may end in the journal.
const char* const TRACE_VARIABLE = "TAVRIN_CHAT_TRACE";

bool traceEvents()
{
    static const bool enabled
        = !qEnvironmentVariableIsEmpty(TRACE_VARIABLE) && qEnvironmentVariable(TRACE_VARIABLE) != QLatin1String("0");
    return enabled;
}

// The library's warnings go to the debug console with the program's other chat traces.
void libraryLog(int level, const char* msg)
{
    if (level >= PC_LOG_WARN) {
        qDebug().noquote() << QStringLiteral("[pomelo]") << QString::fromUtf8(msg);
    }
}

void initialiseLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { pc_lib_init(&libraryLog, nullptr); });
}

void warn(const QString& text)
{
    LogData::instance()->WriteLog(text, 2);
}

QString nullableText(const char* text)
{
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

std::string styled(const Json::Value& value)
{
    return Json::StyledWriter().write(value);
}

// An entry answer refuses only with a "code" other than 200: services of the usual chat shape
// answer a successful entry with other members (a user list) and no code at all.
bool entryAccepted(const char* resp)
{
    Json::Value answer;
    if (resp == nullptr || !JsonReader::Parse(resp, &answer) || !JsonReader::IsObject(answer)) {
        return true;
    }
    const Json::Value& code = JsonReader::Member(answer, "code");
    return code.isNull() || JsonReader::ToInt(code, -1) == 200;
}

// The service's answer to a private send: {"code":200} once pushed; code 500 with the
// message "target offline" when the target has no session.
ChatsClient::SendResult sendResult(const char* resp)
{
    Json::Value answer;
    if (resp == nullptr || !JsonReader::ParseObject(resp, &answer)) {
        return ChatsClient::SendResult::NotDelivered;
    }
    if (JsonReader::Int(answer, "code", -1) == 200) {
        return ChatsClient::SendResult::Delivered;
    }
    return JsonReader::Text(answer, "message") == QLatin1String("target offline")
        ? ChatsClient::SendResult::TargetOffline
        : ChatsClient::SendResult::NotDelivered;
}

} // namespace

// Handed to the library with each entry request, so that its answer finds the client and can
// be matched with the connection it was sent on, and with each private send whose answer is
// listened to.
struct ChatsClient::RequestTag
{
    ChatsClient* owner;
    unsigned generation;
    SendAnswer answer; // a private send's; empty for the entry
};

const char* const ChatsClient::CACHE_FILE_NAME = "pomelo.dat";

ChatsClient::ChatsClient(std::string account, std::string chatId, int rid)
    : uAccount(std::move(account))
    , username(std::move(chatId))
    , rid(rid)
{
}

ChatsClient::~ChatsClient()
{
    if (m_client == nullptr) {
        return;
    }
    // Cleaning up ends the network thread after the last callback; only then may the block go.
    const int rc = pc_client_cleanup(m_client);
    if (rc != PC_RC_OK) {
        warn(
            QStringLiteral("@ChatsClient::~ChatsClient#cleanup error:%1").arg(QString::fromUtf8(pc_client_rc_str(rc))));
        return;
    }
    std::free(m_client);
}

bool ChatsClient::SetUpLibraryClient()
{
    initialiseLibraryOnce();

    m_client = static_cast<pc_client_s*>(std::malloc(pc_client_size()));
    if (m_client == nullptr) {
        warn(QStringLiteral("@ChatsClient::Connect#no memory for the chat client"));
        return false;
    }

    pc_client_config_t config;
    pc_client_config_init(&config);
    config.conn_timeout = CONNECT_TIMEOUT_SECONDS;
    config.enable_reconn = 1;
    config.reconn_max_retry = -1;
    config.reconn_delay = RECONNECT_DELAY_SECONDS;
    config.reconn_delay_max = RECONNECT_DELAY_MAX_SECONDS;
    config.reconn_exp_backoff = 1;
    config.enable_polling = 0;
    config.local_storage_cb = &ChatsClient::LocalStorage;
    config.ls_ex_data = nullptr;
    config.transport_name = PC_TR_NAME_UV_TCP;

    int rc = pc_client_init(m_client, this, &config);
    if (rc != PC_RC_OK) {
        warn(QStringLiteral("@ChatsClient::Connect#client init error:%1").arg(QString::fromUtf8(pc_client_rc_str(rc))));
        std::free(m_client);
        m_client = nullptr;
        return false;
    }
    QString failure;
    if (pc_client_ex_data(m_client) != this || pc_client_state(m_client) != PC_ST_INITED) {
        failure = QStringLiteral("client init check failed");
    } else {
        m_handlerId = pc_client_add_ev_handler(m_client, &ChatsClient::event_cb, this, nullptr);
        if (m_handlerId == PC_EV_INVALID_HANDLER_ID) {
            failure = QStringLiteral("event handler not added");
        }
    }
    if (!failure.isEmpty()) {
        warn(QStringLiteral("@ChatsClient::Connect#") + failure);
        pc_client_cleanup(m_client);
        std::free(m_client);
        m_client = nullptr;
        m_handlerId = -1;
        return false;
    }
    m_initialised = true;
    return true;
}

int ChatsClient::Connect(BaseChatsHandler* sink)
{
    m_sink.store(sink);
    if (!m_initialised && !SetUpLibraryClient()) {
        return -1;
    }

    AppSetting* settings = AppSetting::instance();
    bool isNumber = false;
    const uint configuredPort
        = settings->GetCacheValue(QStringLiteral("TV"), QStringLiteral("CT_Server_Port")).toUInt(&isNumber, 10);
    const int port = isNumber && configuredPort <= 65535 ? static_cast<int>(configuredPort) : 0;
    const QByteArray host = settings->GetCacheValue(QStringLiteral("TV"), QStringLiteral("CT_Server_IP")).toLatin1();

    const int rc = pc_client_connect(m_client, host.constData(), port, nullptr);
    // INVALID_STATE: a connection is already coming up or up, which is what the caller wants.
    if (rc != PC_RC_OK && rc != PC_RC_INVALID_STATE) {
        warn(QStringLiteral("@ChatsClient::Connect#connect error:%1").arg(QString::fromUtf8(pc_client_rc_str(rc))));
        return -1;
    }
    return 0;
}

bool ChatsClient::Entry()
{
    // Only on a connection whose handshake is done: an entry queued while connecting could
    // reach the next connection after that connection's own entry.
    if (m_client == nullptr || pc_client_state(m_client) != PC_ST_CONNECTED) {
        return false;
    }
    std::string body;
    unsigned generation = 0;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        if (m_entry != EntryState::None) {
            return false;
        }
        m_entry = EntryState::Pending;
        generation = m_generation;
        Json::Value request(Json::objectValue);
        request["rid"] = rid;
        request["uAccount"] = uAccount;
        request["username"] = username;
        body = styled(request);
    }
    RequestTag* tag = new RequestTag { this, generation, SendAnswer() };
    const int rc = pc_request_with_timeout(
        m_client, ENTRY_ROUTE, body.c_str(), tag, ENTRY_TIMEOUT_SECONDS, &ChatsClient::request_cb);
    if (rc != PC_RC_OK) {
        delete tag;
        std::lock_guard<std::mutex> locker(m_lock);
        if (m_generation == generation && m_entry == EntryState::Pending) {
            m_entry = EntryState::None;
        }
        return false;
    }
    return true;
}

bool ChatsClient::SendPrivate(std::string content, std::string target, SendAnswer answer)
{
    if (m_client == nullptr) {
        return false;
    }
    Json::Value request(Json::objectValue);
    request["content"] = content;
    request["target"] = target;
    const std::string body = styled(request);
    // Without a listener the answer is not examined.
    RequestTag* tag = answer ? new RequestTag { this, 0, std::move(answer) } : nullptr;
    const bool taken
        = pc_request_with_timeout(
              m_client, SEND_PRIVATE_ROUTE, body.c_str(), tag, SEND_PRIVATE_TIMEOUT_SECONDS, &ChatsClient::request_cb)
        == PC_RC_OK;
    if (!taken) {
        delete tag;
    }
    return taken;
}

void ChatsClient::Disconnect()
{
    if (m_client != nullptr) {
        pc_client_disconnect(m_client);
    }
}

void ChatsClient::SetIdentity(std::string account, std::string chatId)
{
    std::lock_guard<std::mutex> locker(m_lock);
    uAccount = std::move(account);
    username = std::move(chatId);
}

std::string ChatsClient::Account() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return uAccount;
}

std::string ChatsClient::ChatId() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return username;
}

bool ChatsClient::IsEntered() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_entry == EntryState::Accepted;
}

unsigned ChatsClient::ConnectionRound() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_generation;
}

void ChatsClient::event_cb(pc_client_s* client, int evType, void* exData, const char* arg1, const char* arg2)
{
    Q_UNUSED(client)
    if (exData != nullptr) {
        static_cast<ChatsClient*>(exData)->OnEvent(evType, arg1, arg2);
    }
}

void ChatsClient::OnEvent(int evType, const char* arg1, const char* arg2)
{
    if (traceEvents()) {
        std::printf("test: get event %s, arg1: %s, arg2: %s\n",
            pc_client_ev_str(evType),
            arg1 != nullptr ? arg1 : "",
            arg2 != nullptr ? arg2 : "");
        std::fflush(stdout);
    }

    // Every change of the connection starts a new entry round; answers of the old one are stale.
    if (evType >= PC_EV_CONNECTED && evType <= PC_EV_UNEXPECTED_DISCONNECT) {
        std::lock_guard<std::mutex> locker(m_lock);
        ++m_generation;
        m_entry = EntryState::None;
    }

    BaseChatsHandler* sink = m_sink.load();
    if (sink == nullptr) {
        return;
    }
    try {
        switch (evType) {
        case PC_EV_CONNECTED:
            qDebug("PC_EV_CONNECTED");
            sink->OnChatConnected();
            break;
        case PC_EV_CONNECT_ERROR:
        case PC_EV_CONNECT_FAILED:
            qDebug("PC_EV_CONNECT_ERROR || PC_EV_CONNECT_FAILED");
            sink->OnChatConnectError();
            break;
        case PC_EV_DISCONNECT:
        case PC_EV_KICKED_BY_SERVER:
        case PC_EV_UNEXPECTED_DISCONNECT:
            qDebug("PC_EV_DISCONNECT || PC_EV_KICKED_BY_SERVER || PC_EV_UNEXPECTED_DISCONNECT");
            sink->OnChatDisconnected();
            break;
        default:
            sink->OnChatMsg(nullableText(arg1), nullableText(arg2));
            break;
        }
    } catch (...) {
        warn(QStringLiteral("@ChatsClient::event_cb#the event sink threw on event %1").arg(evType));
    }
}

void ChatsClient::request_cb(const pc_request_s* request, int rc, const char* resp)
{
    RequestTag* tag = static_cast<RequestTag*>(pc_request_ex_data(request));
    if (tag == nullptr) {
        return;
    }
    ChatsClient* owner = tag->owner;
    const unsigned generation = tag->generation;
    const SendAnswer answer = std::move(tag->answer);
    delete tag;
    if (!answer) {
        owner->OnEntryAnswer(generation, rc, resp);
        return;
    }
    try {
        answer(rc == PC_RC_OK ? sendResult(resp) : SendResult::NotDelivered);
    } catch (...) {
        warn(QStringLiteral("@ChatsClient::SendPrivate#the answer's listener threw"));
    }
}

void ChatsClient::OnEntryAnswer(unsigned generation, int rc, const char* resp)
{
    BaseChatsHandler::EntryResult result = BaseChatsHandler::EntryResult::Accepted;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        if (generation != m_generation || m_entry != EntryState::Pending) {
            return;
        }
        if (rc == PC_RC_OK) {
            result = entryAccepted(resp) ? BaseChatsHandler::EntryResult::Accepted
                                         : BaseChatsHandler::EntryResult::Refused;
        } else if (rc == PC_RC_TIMEOUT) {
            result = BaseChatsHandler::EntryResult::NoAnswer;
        } else {
            // Reset or failed together with its connection: the connection events tell.
            m_entry = EntryState::None;
            return;
        }
        m_entry = result == BaseChatsHandler::EntryResult::Accepted ? EntryState::Accepted : EntryState::None;
    }
    if (result != BaseChatsHandler::EntryResult::Accepted) {
        warn(QStringLiteral("@ChatsClient::Entry#%1")
                 .arg(result == BaseChatsHandler::EntryResult::Refused ? QStringLiteral("refused")
                                                                       : QStringLiteral("no answer")));
    }
    BaseChatsHandler* sink = m_sink.load();
    if (sink == nullptr) {
        return;
    }
    try {
        sink->OnChatEntryResult(result);
    } catch (...) {
        warn(QStringLiteral("@ChatsClient::Entry#the event sink threw"));
    }
}

QString ChatsClient::LocalStoragePath()
{
    return g_dataDir + QLatin1String(CACHE_FILE_NAME);
}

int ChatsClient::LocalStorage(int op, char* data, size_t* len, void* exData)
{
    Q_UNUSED(exData)
    if (len == nullptr) {
        return -1;
    }
    const QString path = LocalStoragePath();

    if (op == PC_LOCAL_STORAGE_OP_WRITE) {
        if (data == nullptr && *len > 0) {
            return -1;
        }
        // Written beside and renamed into place: a second client of the process (or a crash)
        // never leaves half a cache behind.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return -1;
        }
        const qint64 length = static_cast<qint64>(*len);
        if (file.write(data, length) != length) {
            file.cancelWriting();
            return -1;
        }
        return file.commit() ? 0 : -1;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    if (data == nullptr) {
        const qint64 size = file.size();
        if (size <= 0) {
            return -1;
        }
        *len = static_cast<size_t>(size);
        return 0;
    }
    // The incoming length is the buffer's capacity: the file may have grown since the length
    // was asked for, and nothing beyond the buffer may be written.
    const qint64 capacity = static_cast<qint64>(*len);
    qint64 total = 0;
    while (total < capacity) {
        const qint64 got = file.read(data + total, capacity - total);
        if (got <= 0) {
            break;
        }
        total += got;
    }
    *len = static_cast<size_t>(total);
    return total > 0 ? 0 : -1;
}
