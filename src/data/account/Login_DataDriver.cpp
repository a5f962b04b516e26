#include "Login_DataDriver.h"

#include <mutex>
#include <utility>

#include <json/json.h>

#include <QCoreApplication>
#include <QDebug>
#include <QStringList>
#include <QThread>
#include <QTimerEvent>

#include "CommonHelpers.h"
#include "JsonReader.h"
#include "KZ_IPANDMAC.h"
#include "LocalStoreDataDriver.h"
#include "LogData.h"
#include "MD5.h"
#include "ScrambledStamp.h"
#include "ServiceUrlTable.h"

namespace {

constexpr int RELOGIN_INTERVAL_MS = 120000;
constexpr int CLIENT_ID_ROW = 1000;
constexpr int REGISTRATION_TOKEN_MAX_BYTES = 1024;

QString path(const char* urlTableEntry)
{
    return QString::fromLatin1(urlTableEntry);
}

// The installed client-id source, shared by every driver object of the process.
struct ClientIdSourceSlot
{
    std::mutex lock;
    Login_DataDriver::ClientIdSource source;
};

ClientIdSourceSlot& clientIdSourceSlot()
{
    static ClientIdSourceSlot slot;
    return slot;
}

} // namespace

const char* const Login_DataDriver::CLIENT_VERSION = "1.2.6.4";

void Login_DataDriver::SetClientIdSource(ClientIdSource source)
{
    ClientIdSourceSlot& slot = clientIdSourceSlot();
    std::lock_guard<std::mutex> locker(slot.lock);
    slot.source = std::move(source);
}

Login_DataDriver::Login_DataDriver()
{
    // Drivers are first used on whatever thread needs them (the login worker, a print worker);
    // the relogin timer and the queued relogin signal need a thread that keeps running.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (thread() != app->thread()) {
            moveToThread(app->thread());
        }
    }
    connect(this, &Login_DataDriver::signal_relogin_start, this, &Login_DataDriver::slot_relogin_execute,
        Qt::QueuedConnection);
}

bool Login_DataDriver::DoLogin(const QString& email, const QString& password, bool flag)
{
    Q_UNUSED(flag)

    Identity previous;
    const quint64 signIn = BeginSignIn(email, password, &previous);
    const QString loginCode = TakeLoginCode();
    qDebug().noquote() << QStringLiteral("login code:") << loginCode;

    const QStringList fields = {
        FormField("email", email),
        FormField("password", password),
        FormField("login_code", loginCode),
    };
    const QString reply = PostForm(path(KV_CLOGIN_PATH), fields.join(QLatin1Char('&')));

    Json::Value object;
    if (!JsonReader::ParseObject(reply.toStdString(), &object)) {
        // No answer (network, time-out) says nothing about the new account: the identity
        // stays that of the previous login, token and account alike.
        RestoreIdentity(signIn, previous);
        LogData::instance()->WriteLog(QStringLiteral("@Login_DataDriver::DoLogin error:") + reply, 2);
        return false;
    }
    QString refusal;
    if (TakeSignInReply(signIn, object, &refusal)) {
        return true;
    }
    // A refused sign-in (a wrong password) is the user's to mend, told in the login window: the
    // log keeps it as information, off the console.
    LogData::instance()->WriteLog(QStringLiteral("@Login_DataDriver::DoLogin refused:") + refusal, 1);
    return false;
}

quint64 Login_DataDriver::BeginSignIn(const QString& email, const QString& password, Identity* previous)
{
    // The account and its token change together: from here until the service's reply, a new
    // account has no token, and the previous one's never goes with it.
    std::lock_guard<std::mutex> locker(m_lock);
    *previous = Identity { m_account, m_password, m_token };
    if (email != m_account) {
        m_token.clear();
    }
    m_account = email;
    m_password = password;
    return ++m_signIns;
}

QString Login_DataDriver::TakeLoginCode()
{
    const QString clientId = ClientId();
    const QString loginCode = clientId.isEmpty() ? MachineLoginCode() : clientId;
    std::lock_guard<std::mutex> locker(m_lock);
    m_chatId = loginCode;
    return loginCode;
}

void Login_DataDriver::RestoreIdentity(quint64 signIn, const Identity& previous)
{
    std::lock_guard<std::mutex> locker(m_lock);
    if (signIn == m_signIns) {
        m_account = previous.account;
        m_password = previous.password;
        m_token = previous.token;
    }
}

bool Login_DataDriver::TakeSignInReply(quint64 signIn, const Json::Value& reply, QString* refusal)
{
    std::lock_guard<std::mutex> locker(m_lock);
    if (signIn != m_signIns) {
        // Another sign-in (or a reset) began meanwhile: the record is that one's now, and this
        // reply's token must not be paired with its account.
        *refusal = QStringLiteral("superseded by a later sign-in");
        return false;
    }
    const int status = JsonReader::Int(reply, "status");
    if (status == 1) {
        m_loggedIn = true;
        m_serverLogin = true;
        m_token = JsonReader::Text(reply, "token");
        m_nick = JsonReader::Text(reply, "nick");
        return true;
    }
    m_lastMessage = status == 2 ? QStringLiteral("您的帐号已在其他电脑登录") : JsonReader::Text(reply, "info");
    m_loggedIn = false;
    m_token.clear();
    // A refused password is of no use for a relogin.
    m_password.clear();
    *refusal = m_lastMessage;
    return false;
}

void Login_DataDriver::ResetUser()
{
    std::lock_guard<std::mutex> locker(m_lock);
    ++m_signIns; // a sign-in still waiting for its reply no longer sets anything
    m_account.clear();
    m_password.clear();
    m_token.clear();
    m_lastMessage.clear();
    m_nick.clear();
    m_chatId.clear();
    m_busy = false;
    m_loggedIn = false;
    m_serverLogin = false;
    m_onlineUsers = 0;
    // A running relogin timer is stopped at its next event (timerEvent), on the thread
    // that owns it.
    m_reloginTimerId = 0;
}

QString Login_DataDriver::GetToken() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_token;
}

QString Login_DataDriver::TokenOf(const QString& account) const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return !account.isEmpty() && account == m_account ? m_token : QString();
}

QString Login_DataDriver::GetAccount() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_account;
}

QString Login_DataDriver::GetChatId() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_chatId;
}

QString Login_DataDriver::GetLastMessage() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_lastMessage;
}

QString Login_DataDriver::GetLastError() const
{
    return GetLastMessage();
}

QString Login_DataDriver::GetNick() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_nick;
}

void Login_DataDriver::SetNick(const QString& nick)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_nick = nick;
}

bool Login_DataDriver::IsLoggingIn() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_busy;
}

void Login_DataDriver::SetLoggingIn(bool busy)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_busy = busy;
}

bool Login_DataDriver::TryBeginLogin()
{
    std::lock_guard<std::mutex> locker(m_lock);
    if (m_busy) {
        return false;
    }
    m_busy = true;
    return true;
}

bool Login_DataDriver::IsLoggedIn() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_loggedIn;
}

void Login_DataDriver::SetLoggedIn(bool loggedIn)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_loggedIn = loggedIn;
}

bool Login_DataDriver::IsOnlineLogin() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_serverLogin;
}

bool Login_DataDriver::IsVip() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_vip;
}

void Login_DataDriver::SetVip(bool vip)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_vip = vip;
}

int Login_DataDriver::GetOnlineUsers() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_onlineUsers;
}

bool Login_DataDriver::APIVipVerify()
{
    const QString reply = ApiGet(path(KV_VIP_VERIFY_PATH), QString(), GetToken());
    Json::Value object;
    if (!JsonReader::ParseObject(reply.toStdString(), &object)) {
        return false;
    }
    SetVip(JsonReader::Int(object, "status") == 1);
    return true;
}

bool Login_DataDriver::APIGetOnlineUsers()
{
    int httpStatus = 0;
    const QString reply = ApiGet(path(KV_USER_ONLINE_PATH), QString(), GetToken(), &httpStatus);
    Json::Value object;
    if (!IsHttpOk(httpStatus) || !JsonReader::ParseObject(reply.toStdString(), &object)
        || JsonReader::Int(object, "status") != 1) {
        return false;
    }
    std::lock_guard<std::mutex> locker(m_lock);
    m_onlineUsers = JsonReader::Int(object, "users");
    return true;
}

bool Login_DataDriver::APIRemoteLog(const QString& query)
{
    ApiGet(path(KV_REMOTE_LOG_PATH), query, GetToken());
    return false;
}

bool Login_DataDriver::API_User_Register(const QString& account,
    const QString& password,
    const QString& password2,
    const QString& picCode,
    const QString& keyText,
    const QString& prompt,
    const QString& nick)
{
    // The service keeps the hint and hands it back to the recovery page; "-" stands for none.
    const QString promptField = prompt.simplified().isEmpty() ? QStringLiteral("-") : prompt;
    const QStringList fields = {
        FormField("account", account),
        FormField("pwd1", password),
        FormField("pwd2", password2),
        FormField("piccode", picCode),
        FormField("keyt", keyText),
        FormField("prompt", promptField),
        FormField("stoken", RegistrationToken(account, picCode)),
        FormField("nick", nick),
    };
    const QString reply = PostForm(path(KV_USER_REGISTER_PATH), fields.join(QLatin1Char('&')));

    Json::Value object;
    const bool succeeded
        = JsonReader::ParseObject(reply.toStdString(), &object) && JsonReader::Int(object, "status") != 0;
    if (succeeded) {
        ShowTrayBubble(QStringLiteral("注册成功，将转换到登录界面"));
    } else {
        LogData::instance()->WriteLog(
            QStringLiteral("%1:bad ret=%2").arg(QStringLiteral("Login_DataDriver::API_User_Register"), reply), 2);
        ShowTrayBubble(QStringLiteral("注册失败，%1").arg(JsonReader::Text(object, "errMsg")), false);
    }
    emit signal_send_result(QStringLiteral("Register"), QStringLiteral("Register"), reply);
    return succeeded;
}

bool Login_DataDriver::APIGetForgetPwdPrompt(const QString& account, QString* prompt)
{
    const QString reply = PostForm(path(KV_FORGET_PWD_PROMPT_PATH), FormField("account", account));
    Json::Value object;
    if (JsonReader::ParseObject(reply.toStdString(), &object) && JsonReader::Int(object, "status") != 0) {
        if (prompt != nullptr) {
            *prompt = JsonReader::Text(object, "prompt");
        }
        return true;
    }
    std::lock_guard<std::mutex> locker(m_lock);
    m_lastMessage = QStringLiteral("获取提示时错误。");
    return false;
}

bool Login_DataDriver::APIFindPW(
    const QString& account, const QString& keyText, const QString& password, const QString& password2)
{
    const QStringList fields = {
        FormField("account", account),
        FormField("pwd1", password),
        FormField("pwd2", password2),
        FormField("keyt", keyText),
    };
    const QString reply = PostForm(path(KV_FIND_PW_PATH), fields.join(QLatin1Char('&')));

    Json::Value object;
    const bool succeeded
        = JsonReader::ParseObject(reply.toStdString(), &object) && JsonReader::Bool(object, "status");
    if (succeeded) {
        ShowTrayBubble(QStringLiteral("恭喜!修改密码成功，将转换到登录界面"));
    } else {
        LogData::instance()->WriteLog(
            QStringLiteral("%1:bad ret=%2").arg(QStringLiteral("Login_DataDriver::APIFindPW"), reply), 2);
        ShowTrayBubble(QStringLiteral("找回密码失败，%1").arg(JsonReader::Text(object, "errMsg")), false);
    }
    emit signal_send_result(QStringLiteral("finsPSW"), QStringLiteral("SetForgetPwd"), reply);
    return succeeded;
}

bool Login_DataDriver::APICheckPublishedVersion(QString* reply)
{
    // The service is sent the nick under "email", as it always has been.
    const QString body
        = FormField("email", GetNick()) + QLatin1Char('&') + FormField("ver", QString::fromLatin1(CLIENT_VERSION));
    const QString text = ApiPost(path(KV_PUB_PUBLISHED_PATH), body, QString());
    if (reply != nullptr) {
        *reply = text;
    }
    Json::Value object;
    return JsonReader::ParseObject(text.toStdString(), &object) && JsonReader::Int(object, "status") == 200;
}

bool Login_DataDriver::LoadUserInfo(const QString& text, int value)
{
    Q_UNUSED(text)
    Q_UNUSED(value)
    return false;
}

void Login_DataDriver::WriteScrambledStamp(const QString& text)
{
    WriteScrambledStampFile(text, text.toUtf8().size());
}

QString Login_DataDriver::RegistrationToken(const QString& account, const QString& picCode)
{
    const QByteArray source =
        (account + QLatin1Char('-') + picCode.left(3)).toUtf8().left(REGISTRATION_TOKEN_MAX_BYTES);
    MD5 digest;
    digest.GenerateMD5(source.constData(), source.size());
    return QString::fromStdString(digest.ToString());
}

void Login_DataDriver::slot_relogin_execute()
{
    std::lock_guard<std::mutex> locker(m_lock);
    if (m_reloginTimerId != 0) {
        killTimer(m_reloginTimerId);
    }
    m_reloginTimerId = startTimer(RELOGIN_INTERVAL_MS, Qt::CoarseTimer);
}

void Login_DataDriver::timerEvent(QTimerEvent* event)
{
    QString account;
    QString password;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        if (event->timerId() != m_reloginTimerId) {
            // A timer that ResetUser let go of.
            killTimer(event->timerId());
            return;
        }
        account = m_account;
        password = m_password;
        // Without a password there is nothing to log in with: a refused login cleared it, or
        // the user was reset. The timer ends here instead of sending an empty password.
        if (password.isEmpty()) {
            killTimer(m_reloginTimerId);
            m_reloginTimerId = 0;
            return;
        }
    }
    if (!DoLogin(account, password, false)) {
        // A refused login has cleared the password: the timer ends now. An unanswered one
        // kept it, and the timer tries again.
        std::lock_guard<std::mutex> locker(m_lock);
        if (m_password.isEmpty() && m_reloginTimerId != 0) {
            killTimer(m_reloginTimerId);
            m_reloginTimerId = 0;
        }
        return;
    }
    QString nick;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        if (m_reloginTimerId != 0) {
            killTimer(m_reloginTimerId);
            m_reloginTimerId = 0;
        }
        nick = m_nick;
    }
    emit signal_relogin_succ(nick);
}

QString Login_DataDriver::ClientId() const
{
    // A copy, so the source runs (and may take its time in the store) without the lock.
    ClientIdSource source;
    {
        ClientIdSourceSlot& slot = clientIdSourceSlot();
        std::lock_guard<std::mutex> locker(slot.lock);
        source = slot.source;
    }
    QString clientId;
    try {
        if (source) {
            return source();
        }
        LocalStoreDataDriver::instance()->LoadUserSetting(CLIENT_ID_ROW, &clientId);
    } catch (...) {
        clientId.clear();
    }
    return clientId;
}

QString Login_DataDriver::MachineLoginCode() const
{
    QString machineId = KZ_IPANDMAC().getMachineId();
    machineId.remove(QLatin1Char(':'));
    return machineId;
}

void Login_DataDriver::ShowTrayBubble(const QString& text, bool ok)
{
    emit signal_show_tray_bubble(text, ok);
}
