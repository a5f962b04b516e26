/*
 * Keeps the signed-in user's record and talks to the account services for it. DoLogin posts the
 * login form with a token from MakeUserApiToken and parses the reply. It stores the new user under
 * m_lock, calls APIGetUserById to fill in the nickname, and then publishes the account data
 * through DataReloadRelay. Each accessor copies one field under the lock, and the network calls
 * run with the lock released, reading the record through those accessors. OpenUrlWithSso and
 * APIUploadNewAvatar build their requests from the stored name, token and user id, and the upload
 * waits in a local event loop.
 */
#include "Login2_DataDriver.h"

#include <mutex>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMap>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include "AppSetting.h"
#include "CommonHelpers.h"
#include "DataReloadRelay.h"
#include "JsonReader.h"
#include "LogData.h"
#include "MD5.h"
#include "MyHttpUploader.h"
#include "ScrambledStamp.h"
#include "ServiceRoots.h"
#include "ShellHelpers.h"

namespace {

// The token key agreed with the account services; a deployment may replace it in config.ini.
const char* const DEFAULT_TOKEN_KEY = "Tv7ua#Kz2mQp";
// The cap applies after the key is appended, so a long text can push the key out: a 1020-byte text
// keeps only the key's first 4 bytes.
constexpr int TOKEN_MAX_BYTES = 1024;
// The value SetLoginFromForum stores and returns.
constexpr int SOURCE_OWN_ACCOUNTS = 3;
// Pause between the two avatar reloads, spent in SleepWithEvents.
constexpr int AVATAR_RELOAD_GAP_MS = 1000;

QString styledText(const Json::Value& value)
{
    return QString::fromStdString(value.toStyledString());
}

void reload(const QString& key, const QString& data)
{
    emit DataReloadRelay::instance()->signalGenericReloadUIByKeyName(key, data);
}

} // namespace

const char* const Login2_DataDriver::TOKEN_KEY_SETTING = "UserApiTokenKey";

Login2_DataDriver::Login2_DataDriver()
{
    // The first use may come from a worker thread that ends afterwards; queued signals to
    // this object need a thread that keeps running.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // moveToThread may only be called from the object's current thread, which here is the
        // constructing thread. Without an application object the driver stays where it was
        // created.
        if (thread() != app->thread()) {
            moveToThread(app->thread());
        }
    }
    ResetUserInfo();
}

void Login2_DataDriver::ResetUserInfo()
{
    // mobile, lastFailedReply and loginCookies are kept. DoLogin later overwrites mobile and the
    // cookies; lastFailedReply changes only through SetLastFailedReply.
    std::lock_guard<std::mutex> locker(m_lock);
    m_user.account.clear();
    m_user.password.clear();
    m_user.userApiToken.clear();
    m_user.lastError.clear();
    m_user.avatar.clear();
    m_user.name.clear();
    m_user.nickname.clear();
    m_user.userId = 0;
    m_user.loginFrom = 0;
    m_user.cloudIdentityTag = 0;
    m_user.loginLogId = 0;
    m_user.bonusPoints.clear();
}

Login2_DataDriver::UserInfo Login2_DataDriver::GetUserInfo() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_user;
}

QString Login2_DataDriver::GetPassword() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_user.password;
}

QString Login2_DataDriver::GetUserApiToken() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_user.userApiToken;
}

QString Login2_DataDriver::GetName() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_user.name;
}

int Login2_DataDriver::GetUserId() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_user.userId;
}

QString Login2_DataDriver::GetLastError() const
{
    // Copies the text under the lock and parses it outside the lock.
    const QString text = [this] {
        std::lock_guard<std::mutex> locker(m_lock);
        return m_user.lastError;
    }();
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        return text;
    }
    // A service error arrives as "<code>:<message>"; the user sees the message alone.
    bool isNumber = false;
    // "1002:Wrong password" gives "Wrong password". "0:ok" and "abc:x" are returned whole, and so
    // is "-1:x", because toUInt rejects a sign.
    const uint code = text.left(colon).toUInt(&isNumber, 10);
    return isNumber && code != 0 ? text.mid(colon + 1) : text;
}

void Login2_DataDriver::SetLastError(const QString& text)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_user.lastError = text;
}

void Login2_DataDriver::SetLastFailedReply(const Json::Value& reply)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_user.lastFailedReply = reply;
}

void Login2_DataDriver::SetNickname(const QString& nickname)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_user.nickname = nickname;
}

void Login2_DataDriver::SetLoginFrom(int source)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_user.loginFrom = source;
}

int Login2_DataDriver::SetLoginFromForum()
{
    SetLoginFrom(SOURCE_OWN_ACCOUNTS);
    return SOURCE_OWN_ACCOUNTS;
}

QString Login2_DataDriver::MakeUserApiToken(const QString& text)
{
    // Read on every call, so a changed setting applies to the next token. An empty value counts as
    // absent.
    QString key = AppSetting::instance()->GetCacheValue(QStringLiteral("TV"), QLatin1String(TOKEN_KEY_SETTING));
    if (key.isEmpty()) {
        key = QLatin1String(DEFAULT_TOKEN_KEY);
    }
    // The services compute the token over a NUL-terminated buffer of at most 1024 bytes.
    QByteArray bytes = (text.toUtf8() + key.toUtf8()).left(TOKEN_MAX_BYTES);
    const int zero = bytes.indexOf('\0');
    if (zero >= 0) {
        bytes.truncate(zero);
    }
    MD5 digest;
    digest.GenerateMD5(bytes.constData(), bytes.size());
    return QString::fromStdString(digest.ToString());
}

bool Login2_DataDriver::DoLogin(const QString& account, const QString& password)
{
    // The login token is made from the account. The stored user-API token is made later from the
    // name in the reply.
    const QStringList fields = {
        FormField("username", account),
        FormField("password", password),
        FormField("from", QStringLiteral("10")),
        FormField("token", MakeUserApiToken(account)),
    };
    QList<QNetworkCookie> cookies;
    const QString reply
        = PostWithCookies(QString(), fields.join(QLatin1Char('&')), ServiceRoots::LoginUrl(), {}, &cookies);

    Json::Value object;
    // An unparsable reply is logged and leaves the whole record unchanged, including the last
    // error.
    if (!JsonReader::ParseObject(reply.toStdString(), &object)) {
        LogData::instance()->WriteLog(QStringLiteral("@Login2_DataDriver::DoLogin error:") + reply, 2);
        return false;
    }
    if (!JsonReader::Bool(object, "success")) {
        const QString message = JsonReader::Text(object, "errMsg");
        SetLastError(message);
        // The user's to mend, told in the login window; off the console.
        LogData::instance()->WriteLog(QStringLiteral("@Login2_DataDriver::DoLogin refused:") + message, 1);
        return false;
    }

    // A reply without a usable "data" object signs in a user with empty details.
    Json::Value data = JsonReader::Member(object, "data");
    if (!JsonReader::IsObject(data)) {
        data = Json::Value(Json::objectValue);
    }
    const QString name = JsonReader::Text(data, "name");
    {
        // All fields of the new user are written in one locked block, so another thread reads
        // either the old user or the new one, never a mix.
        std::lock_guard<std::mutex> locker(m_lock);
        m_user.account = account;
        m_user.password = password;
        m_user.loginCookies = cookies;
        m_user.userId = JsonReader::Int(data, "id");
        m_user.avatar = JsonReader::Text(data, "avatar");
        m_user.name = name;
        m_user.mobile = JsonReader::Text(data, "mobile");
        m_user.cloudIdentityTag = JsonReader::Int(data, "cloudIdentityTag");
        m_user.loginLogId = JsonReader::Int(data, "loginLogId");
        m_user.userApiToken = MakeUserApiToken(name);
        // The lookup below fills in the nickname; until it does, none from an earlier user.
        m_user.nickname.clear();
    }

    // Runs with the lock released and reads the new id through GetUserId. Its result is ignored,
    // so a failed lookup leaves the nickname empty.
    APIGetUserById();

    // The nickname is read back from the record, not taken from the lookup's return value.
    data["nickname"] = GetUserInfo().nickname.toStdString();
    reload(QStringLiteral("UserCenterPageAccount"), styledText(data));
    return true;
}

void Login2_DataDriver::OpenUrlWithSso(const QString& url)
{
    // One copy of the record gives a name and token that belong together.
    const UserInfo user = GetUserInfo();
    // Only the name is percent-encoded. url is inserted as given, and TolerantMode accepts what it
    // can parse.
    const QString text = QStringLiteral("%1?username=%2&loginType=11&from=2&redirectURL=%3&token=%4")
                             .arg(QString::fromStdString(ServiceRoots::LoginUrl()),
                                 UrlPercentEncode(user.name),
                                 url,
                                 user.userApiToken);
    OpenQUrl(QUrl(text, QUrl::TolerantMode));
}

bool Login2_DataDriver::WriteScrambledStamp(const QString& text)
{
    // Only as many bytes as the text has characters are scrambled.
    return WriteScrambledStampFile(text, text.size());
}

bool Login2_DataDriver::APIGetUserById()
{
    const int userId = GetUserId();
    // Covers the signed-out state (0) and any negative id.
    if (userId <= 0) {
        return false;
    }
    const QString reply = PostTo(
        QStringLiteral("userAPI/getUserById"), FormField("id", QString::number(userId)), ServiceRoots::UserApiUrl());
    Json::Value object;
    if (!JsonReader::ParseObject(reply.toStdString(), &object) || !JsonReader::Bool(object, "success")) {
        return false;
    }
    SetNickname(JsonReader::Text(JsonReader::Member(object, "data"), "nickname"));
    return true;
}

bool Login2_DataDriver::APIUploadNewAvatar(const QString& path)
{
    // The user id is read once, at the start. With nobody signed in, 0 is sent.
    const QMap<QString, QString> fields { { QStringLiteral("userId"), QString::number(GetUserId()) } };
    const QMap<QString, QString> files { { QStringLiteral("file"), path } };
    const QUrl url(QString::fromStdString(ServiceRoots::UserApiUrl()) + QStringLiteral("user/setUserInfo"));

    // The uploader lives on this thread and is released here, after its last signal.
    QByteArray replyBytes;
    {
        MyHttpUploader uploader;
        QEventLoop loop;
        connect(&uploader, &iHttpUploadS::signal_loop_quit, &loop, &QEventLoop::quit);
        // When UploadFile does not start, the loop is never entered and the reply is whatever the
        // uploader holds.
        if (uploader.UploadFile(url, fields, files, QString(), false)) {
            // Waits in a nested event loop until signal_loop_quit, so this thread keeps handling
            // its events meanwhile.
            loop.exec();
        }
        replyBytes = uploader.GetReplyData();
    }
    const QString reply = QString::fromUtf8(replyBytes);

    Json::Value object;
    if (!JsonReader::ParseObject(reply.toStdString(), &object)) {
        const QString text = QStringLiteral("操作失败:APIUploadNewAvatar.") + reply;
        LogData::instance()->WriteLog(text, 2);
        emit signal_debug_notice(text);
        return false;
    }
    // An answer without "code" is not an acceptance.
    if (JsonReader::Int(object, "code", -1) != 0) {
        return false;
    }
    const QString avatarUrl = JsonReader::Text(object, "data");
    reload(QStringLiteral("UserCenterPageAccount/Avatar"), avatarUrl);
    // Keeps events flowing for the gap, so the call returns only after both reloads have been
    // emitted.
    SleepWithEvents(AVATAR_RELOAD_GAP_MS);
    reload(QStringLiteral("TopBar/Avatar"), avatarUrl);
    emit signal_debug_notice(QStringLiteral("新头像上传成功"));
    return true;
}

void Login2_DataDriver::slot_relogin_execute() { }

void Login2_DataDriver::timerEvent(QTimerEvent* event)
{
    Q_UNUSED(event)
}
