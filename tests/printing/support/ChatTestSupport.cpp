/*
 * Helpers for the chat tests. They point the program's global data folder and chat-server settings
 * at test values, and log in against a ScriptedHttpServer by swapping the service roots for that
 * one call. They also wait on the Qt event loop and build or parse the encrypted envelopes that
 * chat pushes carry. RecordingChatsHandler records transport callbacks under its mutex and decodes
 * them on demand. DriverRecorder records Chat_DataDriver signals and installs itself as the
 * handler of three command routes for as long as it lives.
 */
#include "ChatTestSupport.h"

#include <mutex>

#include <json/json.h>

#include <QDir>
#include <QTest>

#include "AppSetting.h"
#include "ChatCommandRoutes.h"
#include "Chat_DataDriver.h"
#include "JsonReader.h"
#include "LocalStoreDataDriver.h"
#include "Login_DataDriver.h"
#include "ProcessGlobals.h"
#include "ScriptedHttpServer.h"
#include "ServiceRoots.h"

namespace ChatTest {

void PrepareDataFolder()
{
    // Sets the process-wide g_dataDir with a trailing slash; mkpath leaves an existing folder as
    // it is.
    g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
    QDir().mkpath(g_dataDir);
}

void SetChatServer(const QString& host, const QString& port)
{
    AppSetting::instance()->SetCacheValue(QStringLiteral("TV"), QStringLiteral("CT_Server_IP"), host);
    AppSetting::instance()->SetCacheValue(QStringLiteral("TV"), QStringLiteral("CT_Server_Port"), port);
}

void SetChatServer(quint16 port)
{
    // The loopback address, for a server the test runs itself.
    SetChatServer(QStringLiteral("127.0.0.1"), QString::number(port));
}

bool LoginAs(const QString& account, const QString& chatId)
{
    // The data folder must be set before the local store writes the chat id.
    PrepareDataFolder();
    // Stores chatId under user setting 1000 first; the result then also requires GetChatId to
    // equal it.
    if (!LocalStoreDataDriver::instance()->SaveUserSetting(1000, chatId)) {
        return false;
    }
    ScriptedHttpServer service;
    if (!service.start()) {
        return false;
    }
    // One scripted reply, a successful login with a token and a nick, serves the single DoLogin
    // request.
    service.enqueue(ScriptedHttpServer::Reply::json(R"({"status":1,"token":"t","nick":"n"})"));
    // The current roots are saved so they can be put back once the login returns, whatever its
    // result.
    const ServiceRoots::Roots saved = {
        ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(), ServiceRoots::RegisterApiUrl()
    };
    const std::string base = service.baseUrl().toStdString();
    ServiceRoots::SetRoots({ base, base, base, base });
    Login_DataDriver* login = Login_DataDriver::instance();
    // Clears any earlier user, so a previous test's login cannot satisfy the checks below.
    login->ResetUser();
    const bool ok = login->DoLogin(account, QStringLiteral("pw"));
    ServiceRoots::SetRoots(saved);
    return ok && login->GetAccount() == account && login->GetChatId() == chatId;
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs)
{
    return QTest::qWaitFor(pred, timeoutMs);
}

bool WaitWhileProgressing(const std::function<bool()>& pred, const std::function<qint64()>& progress, int stallMs)
{
    // Waits in windows of stallMs and compares progress only between windows. Progress from 3 to 7
    // starts another window, while 7 to 7 gives up. pred is checked first, so a wait that finishes
    // returns true even without progress.
    qint64 done = progress();
    for (;;) {
        if (QTest::qWaitFor(pred, stallMs)) {
            return true;
        }
        const qint64 now = progress();
        if (now == done) {
            return false;
        }
        done = now;
    }
}

QByteArray Envelope(const Json::Value& command, const QString& from, const QString& target)
{
    Json::Value envelope(Json::objectValue);
    // msg holds the command as styled JSON, encrypted as the program encrypts chat messages; from
    // and target stay plain.
    envelope["msg"] = Chat_DataDriver::EncryptChatMsg(Styled(command)).toStdString();
    envelope["from"] = from.toStdString();
    envelope["target"] = target.toStdString();
    // FastWriter ends its output with a newline, which trimmed() removes.
    return QByteArray::fromStdString(Json::FastWriter().write(envelope)).trimmed();
}

QString Styled(const Json::Value& value)
{
    return QString::fromStdString(Json::StyledWriter().write(value));
}

Json::Value ParseObject(const QString& text)
{
    Json::Value value;
    if (!JsonReader::Parse(text.toStdString(), &value)) {
        // A parse failure gives a null value, so callers can test isObject() alone.
        return Json::Value();
    }
    return value;
}

} // namespace ChatTest

void RecordingChatsHandler::OnChatMsg(QString route, QString msg)
{
    // Transport callbacks arrive on the library's thread, so each append takes the lock.
    std::lock_guard<std::mutex> locker(m_lock);
    m_pushes.append({ route, msg });
}

void RecordingChatsHandler::OnChatConnected()
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_events << QStringLiteral("connected");
}

void RecordingChatsHandler::OnChatDisconnected()
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_events << QStringLiteral("disconnected");
}

void RecordingChatsHandler::OnChatConnectError()
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_events << QStringLiteral("connect-error");
}

void RecordingChatsHandler::OnChatEntryResult(EntryResult result)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_events << (result == EntryResult::Accepted ? QStringLiteral("entry-accepted")
            : result == EntryResult::Refused     ? QStringLiteral("entry-refused")
                                                 : QStringLiteral("entry-no-answer"));
}

QList<RecordingChatsHandler::Push> RecordingChatsHandler::pushes() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    // Returns a copy, so callers read it without holding the lock.
    return m_pushes;
}

QList<Json::Value> RecordingChatsHandler::commands() const
{
    QList<Json::Value> decoded;
    // Works on the copy from pushes(), so decryption runs without the lock.
    for (const Push& push : pushes()) {
        const Json::Value envelope = ChatTest::ParseObject(push.msg);
        Json::Value command = ChatTest::ParseObject(Chat_DataDriver::DecryptChatMsg(JsonReader::Text(envelope, "msg")));
        // Pushes that do not decode to an object are left out silently; the rest get the
        // envelope's from and target.
        if (command.isObject()) {
            command["from"] = JsonReader::Text(envelope, "from").toStdString();
            command["target"] = JsonReader::Text(envelope, "target").toStdString();
            decoded << command;
        }
    }
    return decoded;
}

QStringList RecordingChatsHandler::events() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_events;
}

int RecordingChatsHandler::count(const QString& event) const
{
    return events().count(event);
}

DriverRecorder::DriverRecorder()
{
    Chat_DataDriver* driver = Chat_DataDriver::instance();
    // Using this as the context makes Qt drop the connections when the recorder is destroyed. The
    // lambdas append without the lock because the queued signals run on the main thread.
    connect(driver, &Chat_DataDriver::signal_ConnectStateChanged, this, [this](int state) { m_states << state; });
    connect(driver, &Chat_DataDriver::signal_ChatCmdPrintReqNetFileReady_Recv, this, [this](QString msg) {
        m_fileReady << msg;
    });
    connect(driver, &Chat_DataDriver::signal_ChatCmdHeartBeatTest, this, [this](QString msg) { m_heartbeats << msg; });
    // Makes one handler per command number; handlers run on the chat thread, hence the lock around
    // m_handled.
    const auto recordAs = [this](int cmd) {
        return [this, cmd](Json::Value command) {
            std::lock_guard<std::mutex> locker(m_lock);
            m_handled.append(qMakePair(cmd, command));
        };
    };
    ChatCommandRoutes& routes = driver->CommandRoutes();
    // Replaces whatever handlers the routes had for commands 1, 100 and 101.
    routes.SetUiActionHandler(recordAs(1));
    routes.SetPrintRequestHandler(recordAs(100));
    routes.SetPermissionAnswerHandler(recordAs(101));
}

DriverRecorder::~DriverRecorder()
{
    ChatCommandRoutes& routes = Chat_DataDriver::instance()->CommandRoutes();
    // The handlers capture this, so they are cleared before the recorder's members go away.
    routes.SetUiActionHandler(nullptr);
    routes.SetPrintRequestHandler(nullptr);
    routes.SetPermissionAnswerHandler(nullptr);
}

QList<QPair<int, Json::Value>> DriverRecorder::handled() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_handled;
}
