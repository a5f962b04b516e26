// The account operations of Login2_DataDriver: verification codes, registration, password
// recovery and change, mobile number, nickname, bonus points, payment with points and the
// login-date update. The sign-in, the user lookup and the avatar live in Login2_DataDriver.cpp.

#include "Login2_DataDriver.h"

#include <initializer_list>
#include <mutex>

#include <QDebug>
#include <QStringList>

#include "CommonHelpers.h"
#include "DataReloadRelay.h"
#include "JsonReader.h"
#include "LogData.h"
#include "ServiceRoots.h"

namespace {

constexpr int SOURCE_CLIENT = 2;
constexpr int FROM_CLIENT = 10;
const char* const REDACTED = "***";

// One form field; a secret value (password, verification code, token) is sent as it is but
// never shown in a trace or a log line.
struct Field
{
    const char* name;
    QString value;
    bool secret = false;
};

// Joins the fields as name=value pairs separated by "&". Only values are percent-encoded, so field
// names must already be URL-safe. With redact set, a secret value becomes a bare "***". For
// example, {"account", "13800"} and {"password", "pw", true} give "account=13800&password=***" for
// a trace and "account=13800&password=pw" for the body that is sent.
QString joinFields(std::initializer_list<Field> fields, bool redact)
{
    QStringList parts;
    for (const Field& field : fields) {
        const QString value = redact && field.secret ? QLatin1String(REDACTED) : UrlPercentEncode(field.value);
        parts << QLatin1String(field.name) + QLatin1Char('=') + value;
    }
    return parts.join(QLatin1Char('&'));
}

// The body actually posted. Every caller builds its field list once and passes it to both
// traceBody and formBody, so the trace and the request always list the same fields in the same
// order.
QString formBody(std::initializer_list<Field> fields)
{
    return joinFields(fields, false);
}

// The body as the debug output may show it.
void traceBody(const char* operation, std::initializer_list<Field> fields)
{
    // The line reads "<operation>=<redacted body>". noquote keeps the debug stream from wrapping
    // the text in quotes.
    qDebug().noquote() << QLatin1String(operation) + QLatin1Char('=') + joinFields(fields, true);
}

QString number(int value)
{
    return QString::number(value);
}

// The key names the view part to refresh, and data is the new text for it.
void reload(const QString& key, const QString& data)
{
    emit DataReloadRelay::instance()->signalGenericReloadUIByKeyName(key, data);
}

// Logged at level 2 as "Login2_DataDriver::<operation>:bad ret=<reply>". The logged text is the
// service's reply, not the request body.
void logBadReply(const char* operation, const QString& reply)
{
    LogData::instance()->WriteLog(
        QStringLiteral("%1:bad ret=%2").arg(QStringLiteral("Login2_DataDriver::") + QLatin1String(operation), reply),
        2);
}

// A reply of the "success" envelope: parsed is false when it is not a JSON object.
struct Envelope
{
    // False also for a reply that parses as JSON but is not an object.
    bool parsed = false;
    // Needs both a parsed object and a true "success" member. A reply that is an object but lacks
    // "success" reads as parsed yet refused.
    bool accepted = false;
    Json::Value object;

    QString errMsg() const { return JsonReader::Text(object, "errMsg"); }
};

// Turns one raw reply into parsed/accepted flags plus the object, so each operation can tell "no
// usable answer" from "refused".
Envelope readEnvelope(const QString& reply)
{
    Envelope envelope;
    envelope.parsed = JsonReader::ParseObject(reply.toStdString(), &envelope.object);
    envelope.accepted = envelope.parsed && JsonReader::Bool(envelope.object, "success");
    return envelope;
}

// Shared by the three code requests, so their success notices read alike.
const QString SMS_SENDING_TEXT = QStringLiteral("系统正在发送验证码，请关注手机短消息");

} // namespace

// Each getter copies its field under the lock, so the caller never holds a reference into the
// record.
QString Login2_DataDriver::GetNickname() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_user.nickname;
}

QString Login2_DataDriver::GetMobile() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_user.mobile;
}

QString Login2_DataDriver::GetBonusPoints() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_user.bonusPoints;
}

Json::Value Login2_DataDriver::GetLastFailedReply() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_user.lastFailedReply;
}

bool Login2_DataDriver::API_WR_RequestVerifyCodePic(QString& text)
{
    Q_UNUSED(text)
    qDebug().noquote() << QStringLiteral("API_WR_RequestVerifyCodePic");
    PostWithCookies(QStringLiteral("pcode"), QString(), ServiceRoots::RegisterApiUrl(), {}, nullptr);
    return false;
}

bool Login2_DataDriver::APIChangeNick(const QString& nickname)
{
    const QString reply = PostTo(QStringLiteral("user/setUserNickname"),
        formBody({ { "nickname", nickname }, { "userId", number(GetUserId()) } }),
        ServiceRoots::UserApiUrl());
    Json::Value object;
    // The nickname call answers with a "code" envelope, not "success", so it is parsed here rather
    // than by readEnvelope.
    if (!JsonReader::ParseObject(reply.toStdString(), &object)) {
        SetLastError(QStringLiteral("远程错误-001"));
        return false;
    }
    // A missing "code" reads as -1, so an answer without one counts as a refusal.
    if (JsonReader::Int(object, "code", -1) != 0) {
        SetLastError(JsonReader::Text(object, "errMsg"));
        return false;
    }
    // The new name and nickname both come from the reply's "data", not from the argument.
    const QString newNick = JsonReader::Text(object, "data");
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_user.name = newNick;
        m_user.nickname = newNick;
    }
    // The reloads fire after the lock is released. std::mutex is not recursive, so a directly
    // connected view that called a getter while the lock was held would deadlock.
    reload(QStringLiteral("UserCenterPageAccount/Nick"), newNick);
    reload(QStringLiteral("TopBar/Nick"), newNick);
    return true;
}

bool Login2_DataDriver::APIChangeMobile(const QString& account, const QString& password)
{
    // The user id is read once, when the fields are built.
    const auto fields = {
        Field { "account", account }, Field { "password", password, true }, Field { "userId", number(GetUserId()) }
    };
    traceBody("APIChangeMobile", fields);
    const Envelope envelope
        = readEnvelope(PostTo(QStringLiteral("user/bind"), formBody(fields), ServiceRoots::UserApiUrl()));
    // Only the views get the new number; the record's mobile keeps its value. A reply that did not
    // parse gives no notice at all, only false.
    if (envelope.accepted) {
        reload(QStringLiteral("UserCenterPageAccount/Mobile"), account);
        emit signal_debug_notice(QStringLiteral("新手机号修改成功"));
    } else if (envelope.parsed) {
        emit signal_debug_notice(QStringLiteral("手机号修改失败"));
    }
    return envelope.accepted;
}

bool Login2_DataDriver::APIChangePassword(const QString& oldPassword,
    const QString& newPassword,
    const QString& newPassword2)
{
    const auto fields = { Field { "oldPwd", oldPassword, true },
        Field { "newPwd1", newPassword, true },
        Field { "newPwd2", newPassword2, true },
        Field { "userId", number(GetUserId()) } };
    traceBody("APIChangePassword", fields);
    const Envelope envelope
        = readEnvelope(PostTo(QStringLiteral("user/updatePassword"), formBody(fields), ServiceRoots::UserApiUrl()));
    // Only an accepted change replaces the kept password.
    if (envelope.accepted) {
        {
            std::lock_guard<std::mutex> locker(m_lock);
            m_user.password = newPassword;
        }
        emit signal_debug_notice(QStringLiteral("密码修改成功"));
        emit signal_msg_notice(QStringLiteral("密码修改成功"), true);
        return true;
    }
    // The debug notice needs a parsed refusal. The error toast below is shown for every failure,
    // including no answer.
    if (envelope.parsed) {
        emit signal_debug_notice(QStringLiteral("修改密码失败"));
    }
    emit signal_msg_notice(QStringLiteral("修改密码失败"), false);
    return false;
}

bool Login2_DataDriver::APIRequestIdentifyingCode(const QString& account)
{
    const auto fields = { Field { "account", account }, Field { "source", number(SOURCE_CLIENT) } };
    traceBody("APIRequestIdentifyingCode", fields);
    const QString reply = PostLogin(QStringLiteral("/forgetPwd/sendCode"), formBody(fields));
    const Envelope envelope = readEnvelope(reply);
    if (envelope.accepted) {
        emit signal_debug_notice(SMS_SENDING_TEXT);
        return true;
    }
    // Without a parsed reply, the last error falls back to a fixed sending-failed text.
    SetLastError(envelope.parsed ? envelope.errMsg() : QStringLiteral("系统发送验证码失败"));
    logBadReply("APIRequestIdentifyingCode", reply);
    emit signal_debug_notice(QStringLiteral("系统发送验证码失败"));
    return false;
}

bool Login2_DataDriver::APIVerifyIdentifyingCode(const QString& mobile, const QString& code)
{
    const auto fields
        = { Field { "mobile", mobile }, Field { "code", code, true }, Field { "source", number(SOURCE_CLIENT) } };
    traceBody("APIVerifyIdentifyingCode", fields);
    const QString reply = PostLogin(QStringLiteral("/setting/verificationCode"), formBody(fields));
    const Envelope envelope = readEnvelope(reply);
    if (envelope.accepted) {
        emit signal_debug_notice(QStringLiteral("系统校验验证码成功，进入下一步"));
        return true;
    }
    logBadReply("APIVerifyIdentifyingCode", reply);
    // The error message is read even when the reply did not parse, and is passed on to the notice
    // and to signal_send_result.
    const QString detail = envelope.errMsg();
    emit signal_debug_notice(QStringLiteral("系统校验验证码失败，%1").arg(detail));
    emit signal_send_result(QStringLiteral("finsPSW"), QStringLiteral("VerifyIdentifyingCode"), detail);
    return false;
}

bool Login2_DataDriver::APISetForgetPwd(const QString& account,
    const QString& code,
    const QString& password,
    const QString& password2)
{
    const auto fields = { Field { "account", account },
        Field { "pwd1", password, true },
        Field { "pwd2", password2, true },
        Field { "code", code, true },
        Field { "source", number(SOURCE_CLIENT) } };
    traceBody("APISetForgetPwd", fields);
    const QString reply = PostLogin(QStringLiteral("/forgetPwd"), formBody(fields));
    const Envelope envelope = readEnvelope(reply);
    if (envelope.accepted) {
        emit signal_debug_notice(QStringLiteral("恭喜，找回密码成功，将转换到登录界面"));
    } else {
        logBadReply("APISetForgetPwd", reply);
        emit signal_debug_notice(QStringLiteral("找回密码失败，%1").arg(envelope.errMsg()));
    }
    // The raw reply goes out after the notice, whether the reset was accepted or refused.
    emit signal_send_result(QStringLiteral("finsPSW"), QStringLiteral("SetForgetPwd"), reply);
    return envelope.accepted;
}

bool Login2_DataDriver::API_RequestIdentifyingCodeForBindingMobile(const QString& mobile)
{
    const auto fields = { Field { "mobile", mobile }, Field { "source", number(SOURCE_CLIENT) } };
    traceBody("API_RequestIdentifyingCodeForBindingMobile", fields);
    const QString reply
        = PostTo(QStringLiteral("user/sendVerificationCode"), formBody(fields), ServiceRoots::UserApiUrl());
    const Envelope envelope = readEnvelope(reply);
    if (envelope.accepted) {
        emit signal_debug_notice(SMS_SENDING_TEXT);
        return true;
    }
    // Unlike APIRequestIdentifyingCode, the last error changes only for a parsed refusal; with no
    // answer it keeps its previous text.
    if (envelope.parsed) {
        SetLastError(envelope.errMsg());
    }
    logBadReply("API_RequestIdentifyingCodeForBindingMobile", reply);
    emit signal_debug_notice(QStringLiteral("系统发送验证码失败"));
    return false;
}

bool Login2_DataDriver::API_BindNewMobile(const QString& mobile, const QString& code)
{
    // The user id and the kept password are read under separate locks, one after the other.
    const auto fields = { Field { "account", mobile },
        Field { "code", code, true },
        Field { "userId", number(GetUserId()) },
        Field { "password", GetPassword(), true },
        Field { "source", number(SOURCE_CLIENT) } };
    traceBody("API_BindNewMobile", fields);
    const QString reply = PostTo(QStringLiteral("user/bindPhone"), formBody(fields), ServiceRoots::UserApiUrl());
    const Envelope envelope = readEnvelope(reply);
    if (envelope.accepted) {
        reload(QStringLiteral("UserCenterPageAccount/Mobile"), mobile);
        emit signal_debug_notice(QStringLiteral("已成功绑定新手机%1").arg(mobile));
        emit signal_msg_notice(QStringLiteral("手机号绑定成功"), true);
        return true;
    }
    logBadReply("API_BindNewMobile", reply);
    emit signal_debug_notice(QStringLiteral("绑定新手机失败，请重试"));
    // A reply that did not parse stores a null value, so an older refusal does not linger. An
    // accepted bind leaves the last failed reply untouched.
    SetLastFailedReply(envelope.parsed ? envelope.object : Json::Value());
    return false;
}

bool Login2_DataDriver::API_WR_RequestIdentifyingCodeForRegister(const QString& mobile,
    const QString& picCode,
    const QList<QNetworkCookie>& cookies)
{
    // The picture code is marked secret, so the trace shows it as "***".
    const auto fields = { Field { "mobile", mobile }, Field { "securityCode", picCode, true } };
    traceBody("API_WR_RequestIdentifyingCodeForRegister", fields);
    // The caller's cookies go with the request, so the service can match this call to the
    // picture-code request they came from.
    const QString reply = PostWithCookies(
        QStringLiteral("register/sendCode"), formBody(fields), ServiceRoots::RegisterApiUrl(), cookies, nullptr);
    const Envelope envelope = readEnvelope(reply);
    if (envelope.accepted) {
        emit signal_debug_notice(SMS_SENDING_TEXT);
    } else {
        // Without a parsed reply, the last error falls back to a fixed text. The notice below
        // still appends the error message.
        SetLastError(envelope.parsed ? envelope.errMsg() : QStringLiteral("系统发送注册验证码失败"));
        logBadReply("API_WR_RequestIdentifyingCodeForRegister", reply);
        emit signal_debug_notice(QStringLiteral("系统发送注册验证码失败，%1").arg(envelope.errMsg()));
    }
    emit signal_send_result(QStringLiteral("Register"), QStringLiteral("RequestIdentifyingCode"), reply);
    return envelope.accepted;
}

bool Login2_DataDriver::API_WR_Register(int identity,
    const QString& mobile,
    const QString& code,
    const QString& password,
    const QString& password2,
    const QList<QNetworkCookie>& cookies)
{
    // identity goes out as its decimal text.
    const auto fields = { Field { "mobile", mobile },
        Field { "pwd1", password, true },
        Field { "pwd2", password2, true },
        Field { "code", code, true },
        Field { "identity", number(identity) } };
    traceBody("API_WR_Register", fields);
    const QString reply = PostWithCookies(
        QStringLiteral("register"), formBody(fields), ServiceRoots::RegisterApiUrl(), cookies, nullptr);
    const Envelope envelope = readEnvelope(reply);
    if (envelope.accepted) {
        emit signal_debug_notice(QStringLiteral("注册成功，将转换到登录界面"));
    } else {
        logBadReply("API_WR_Register", reply);
        emit signal_debug_notice(QStringLiteral("注册失败，%1").arg(envelope.errMsg()));
    }
    emit signal_send_result(QStringLiteral("Register"), QStringLiteral("Register"), reply);
    return envelope.accepted;
}

bool Login2_DataDriver::APIUpdateLoginDate()
{
    // Zero and negative ids both mean no login log id, and no request is made.
    const int loginLogId = GetUserInfo().loginLogId;
    if (loginLogId <= 0) {
        return false;
    }
    const QString reply
        = PostLogin(QStringLiteral("/updateLoginDate"), formBody({ { "loginLogId", number(loginLogId) } }));
    return readEnvelope(reply).accepted;
}

bool Login2_DataDriver::APIGetBonusPoint()
{
    // One snapshot of the record, so the user id and the token sent together belong to the same
    // login.
    const UserInfo user = GetUserInfo();
    if (user.loginLogId <= 0) {
        return false;
    }
    const QString body = formBody(
        { { "userId", number(user.userId) }, { "from", number(FROM_CLIENT) }, { "token", user.userApiToken, true } });
    const Envelope envelope
        = readEnvelope(PostTo(QStringLiteral("pay/acountAmount"), body, ServiceRoots::UserApiUrl()));
    // With no usable answer, the bonus view is left alone and the result is false.
    if (!envelope.parsed) {
        return false;
    }
    if (!envelope.accepted) {
        reload(QStringLiteral("UserCenterPageAccount/BonusPoint"), QStringLiteral("Error!"));
        return false;
    }
    // The points are stored under the lock and reloaded after it is released.
    const QString points = JsonReader::Text(JsonReader::Member(envelope.object, "data"), "amount");
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_user.bonusPoints = points;
    }
    reload(QStringLiteral("UserCenterPageAccount/BonusPoint"), points);
    return true;
}

bool Login2_DataDriver::APIScenePayWithPoints(int objectId,
    const QString& articleName,
    bool& success,
    bool& needPay,
    QString& message)
{
    // The user id, name and token all come from one copy of the record.
    const UserInfo user = GetUserInfo();
    if (user.loginLogId <= 0) {
        return false;
    }
    const auto fields = { Field { "from", number(FROM_CLIENT) },
        Field { "marketType", number(4) },
        Field { "payType", number(5) },
        Field { "token", user.userApiToken, true },
        Field { "articleName", articleName },
        Field { "buyerUserId", number(user.userId) },
        Field { "buyerUserName", user.name },
        Field { "userId", number(user.userId) },
        Field { "objId", number(objectId) } };
    LogData* log = LogData::instance();
    // The log gets the redacted body, so the token shows as "***". The reply on the next log line
    // is written whole.
    log->WriteLog(QStringLiteral("@@@:扣除用户积分") + joinFields(fields, true), 2);
    const QString reply = PostTo(QStringLiteral("pay/OrvantaPay"), formBody(fields), ServiceRoots::UserApiUrl());
    log->WriteLog(QStringLiteral("@@@:") + reply, 2);

    const Envelope envelope = readEnvelope(reply);
    // With no usable answer, success, needPay and message keep the values the caller gave them.
    if (!envelope.parsed) {
        return false;
    }
    // Once the reply is parsed, all three outputs are written, starting from the envelope's own
    // fields.
    message = envelope.errMsg();
    needPay = JsonReader::Bool(envelope.object, "needPay");
    success = envelope.accepted;
    const Json::Value& data = JsonReader::Member(envelope.object, "data");
    // A text "data" on an accepted reply overrides both needPay and the message. For example,
    // "您还可免费下载场景3次。" becomes "3" once the two stock phrases are removed.
    if (envelope.accepted && data.isString()) {
        // The service words the remaining free downloads as a sentence; the caller wants the
        // figure alone.
        needPay = true;
        message = QString::fromStdString(data.asString());
        message.remove(QStringLiteral("您还可免费下载场景"));
        message.remove(QStringLiteral("次。"));
    }
    return true;
}
