// The account operations of Login2_DataDriver against a scripted account service.

#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QList>
#include <QNetworkCookie>
#include <QPair>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include "DataReloadRelay.h"
#include "JsonReader.h"
#include "LogData.h"
#include "Login2_DataDriver.h"
#include "PrintServiceProcess.h"
#include "ProcessGlobals.h"
#include "ScriptedHttpServer.h"
#include "ServiceRoots.h"

namespace {

using Reply = ScriptedHttpServer::Reply;
using Recorded = ScriptedHttpServer::Request;
using Form = QList<QPair<QString, QString>>;

// Built with the default constructor in each fixture and test, so no sign-in state carries over
// from one to the next.
class FreshLogin2Driver final : public Login2_DataDriver
{
public:
    FreshLogin2Driver() = default;
};

// Splits the body at '&' and each part at its first '='; the value is percent-decoded as UTF-8,
// while '+' is left as it is. For example, "a=x%26y&b=1" gives (a, "x&y"), (b, "1"). An empty body
// gives no fields instead of one empty pair.
Form decodeForm(const QByteArray& body)
{
    Form fields;
    if (body.isEmpty()) {
        return fields;
    }
    for (const QByteArray& part : body.split('&')) {
        const int equals = part.indexOf('=');
        fields << qMakePair(QString::fromLatin1(part.left(equals)),
            QString::fromUtf8(QByteArray::fromPercentEncoding(part.mid(equals + 1))));
    }
    return fields;
}

// Everything written to the debug output while it is alive.
class DebugCapture
{
public:
    // The lines live in a static list that is cleared here, so only one capture at a time gives
    // meaningful text.
    DebugCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&DebugCapture::handle);
    }
    // Reinstalls the handler that was active before, so output after this object goes where it
    // went before.
    ~DebugCapture() { qInstallMessageHandler(m_previous); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    QString text() const { return s_lines.join(QLatin1Char('\n')); }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { s_lines << message; }
    static QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

QStringList DebugCapture::s_lines;

// Its id 42, name and loginLogId 9 later appear in the forms as userId, buyerUserName and
// loginLogId.
const char* const SIGNED_IN = R"({"success":true,"errMsg":"","data":{"id":42,"name":"张三","loginLogId":9}})";
const char* const ACCEPTED = R"({"success":true,"errMsg":""})";
// Its errMsg appears at the end of the failure notices and is what GetLastFailedReply exposes in
// the tests below.
const char* const REFUSED = R"({"success":false,"errMsg":"不对"})";

// Values that a form would split or reshape if sent unencoded.
const QString TRICKY = QStringLiteral("a&b=c%41+d 密");
// The password used to sign in; the binding form must later carry it unchanged, so the driver
// keeps the password it signed in with.
const QString PASSWORD = QStringLiteral("old&pw=%41+");

class Login2AccountsTest : public ::testing::Test
{
protected:
    // The data folder is created under the home directory because the log that the secrets test
    // reads is written there.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start());
        m_savedDataDir = g_dataDir;
        g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
        QDir().mkpath(g_dataDir);
        m_savedRoots = {
            ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(), ServiceRoots::RegisterApiUrl()
        };
        // Each service on its own path, so a request that goes to the wrong one shows.
        const QString base = m_server.baseUrl();
        // The roots are given in the order web, login, user API, register; each service gets its
        // own path prefix so that a request to the wrong service shows in the recorded path.
        ServiceRoots::SetRoots({ base.toStdString(),
            (base + QStringLiteral("login")).toStdString(),
            (base + QStringLiteral("api/")).toStdString(),
            (base + QStringLiteral("reg/")).toStdString() });
    }

    void TearDown() override
    {
        ServiceRoots::SetRoots(m_savedRoots);
        g_dataDir = m_savedDataDir;
    }

    // DoLogin sends two requests, the sign-in and a follow-up whose reply supplies the nickname,
    // so two replies are queued. m_before is taken afterwards, so those two requests are excluded
    // later.
    void signIn()
    {
        m_server.enqueue(Reply::json(SIGNED_IN));
        m_server.enqueue(Reply::json(R"({"success":true,"data":{"nickname":"小张"}})"));
        ASSERT_TRUE(m_driver.DoLogin(QStringLiteral("zhang"), PASSWORD));
        m_before = m_server.requests().size();
    }

    QList<Recorded> newRequests() const { return m_server.requests().mid(m_before); }

    // A missing log file gives an empty array, which then fails the marker check in the secrets
    // test.
    static QByteArray logText()
    {
        QFile log(LogFilePath("/test_log.kz"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    ScriptedHttpServer m_server;
    FreshLogin2Driver m_driver;
    ServiceRoots::Roots m_savedRoots;
    QString m_savedDataDir;
    int m_before = 0;
};

} // namespace

// Each operation must send exactly one POST to its own service path, with its fields in a fixed
// order and values containing '&', '=', '%' and '+' encoded so that they decode back unchanged.
TEST_F(Login2AccountsTest, EachOperationSendsItsFieldsEncodedToItsService)
{
    signIn();
    // Read after sign-in, because the payment forms must carry this token.
    const QString token = m_driver.GetUserApiToken();
    const QList<QNetworkCookie> cookies { QNetworkCookie("JSESSIONID", "s1") };
    bool success = false;
    bool needPay = false;
    QString message;
    struct Case
    {
        const char* name;
        std::function<void()> call;
        QByteArray path;
        Form form;
    };
    // Field order matters, because forms are lists of pairs compared element by element.
    const Case cases[] = {
        { "change nick",
            [&] { m_driver.APIChangeNick(TRICKY); },
            "/api/user/setUserNickname",
            { { "nickname", TRICKY }, { "userId", "42" } } },
        { "change mobile",
            [&] { m_driver.APIChangeMobile(TRICKY, PASSWORD); },
            "/api/user/bind",
            { { "account", TRICKY }, { "password", PASSWORD }, { "userId", "42" } } },
        { "change password",
            [&] { m_driver.APIChangePassword(PASSWORD, TRICKY, TRICKY); },
            "/api/user/updatePassword",
            { { "oldPwd", PASSWORD }, { "newPwd1", TRICKY }, { "newPwd2", TRICKY }, { "userId", "42" } } },
        { "recovery code",
            [&] { m_driver.APIRequestIdentifyingCode(TRICKY); },
            "/login/forgetPwd/sendCode",
            { { "account", TRICKY }, { "source", "2" } } },
        { "verify code",
            [&] { m_driver.APIVerifyIdentifyingCode(TRICKY, QStringLiteral("12&3")); },
            "/login/setting/verificationCode",
            { { "mobile", TRICKY }, { "code", "12&3" }, { "source", "2" } } },
        { "set forgotten password",
            [&] { m_driver.APISetForgetPwd(TRICKY, QStringLiteral("9=9"), PASSWORD, PASSWORD); },
            "/login/forgetPwd",
            { { "account", TRICKY },
                { "pwd1", PASSWORD },
                { "pwd2", PASSWORD },
                { "code", "9=9" },
                { "source", "2" } } },
        { "binding code",
            [&] { m_driver.API_RequestIdentifyingCodeForBindingMobile(TRICKY); },
            "/api/user/sendVerificationCode",
            { { "mobile", TRICKY }, { "source", "2" } } },
        { "bind mobile",
            [&] { m_driver.API_BindNewMobile(TRICKY, QStringLiteral("7+7")); },
            "/api/user/bindPhone",
            { { "account", TRICKY },
                { "code", "7+7" },
                { "userId", "42" },
                { "password", PASSWORD },
                { "source", "2" } } },
        { "registration code",
            [&] { m_driver.API_WR_RequestIdentifyingCodeForRegister(TRICKY, QStringLiteral("a%b"), cookies); },
            "/reg/register/sendCode",
            { { "mobile", TRICKY }, { "securityCode", "a%b" } } },
        { "register",
            [&] { m_driver.API_WR_Register(3, TRICKY, QStringLiteral("1&1"), PASSWORD, TRICKY, cookies); },
            "/reg/register",
            { { "mobile", TRICKY },
                { "pwd1", PASSWORD },
                { "pwd2", TRICKY },
                { "code", "1&1" },
                { "identity", "3" } } },
        { "login date", [&] { m_driver.APIUpdateLoginDate(); }, "/login/updateLoginDate", { { "loginLogId", "9" } } },
        { "bonus points",
            [&] { m_driver.APIGetBonusPoint(); },
            "/api/pay/acountAmount",
            { { "userId", "42" }, { "from", "10" }, { "token", token } } },
        { "pay with points",
            [&] { m_driver.APIScenePayWithPoints(77, TRICKY, success, needPay, message); },
            "/api/pay/OrvantaPay",
            { { "from", "10" },
                { "marketType", "4" },
                { "payType", "5" },
                { "token", token },
                { "articleName", TRICKY },
                { "buyerUserId", "42" },
                { "buyerUserName", "张三" },
                { "userId", "42" },
                { "objId", "77" } } },
        { "user lookup", [&] { m_driver.APIGetUserById(); }, "/api/userAPI/getUserById", { { "id", "42" } } },
        { "picture code",
            [&] {
                QString text = QStringLiteral("kept");
                // A refused reply makes the picture request fail without touching the caller's
                // text.
                EXPECT_FALSE(m_driver.API_WR_RequestVerifyCodePic(text));
                EXPECT_EQ(text, QStringLiteral("kept"));
            },
            "/reg/pcode",
            {} },
    };
    for (const Case& c : cases) {
        const int before = m_server.requests().size();
        // Every case is answered with a refusal; only the request that goes out is checked here,
        // not its outcome.
        m_server.enqueue(Reply::json(REFUSED));
        c.call();
        const QList<Recorded> sent = m_server.requests().mid(before);
        // Counting only requests after before ensures the call sent exactly one request and did
        // not retry.
        ASSERT_EQ(sent.size(), 1) << c.name;
        EXPECT_EQ(sent[0].method, "POST") << c.name;
        EXPECT_EQ(sent[0].path, c.path) << c.name;
        EXPECT_EQ(decodeForm(sent[0].body), c.form) << c.name << ": " << sent[0].body.constData();
        // Only the registration service's calls carry the caller's session cookies.
        const bool withCookies = c.path.startsWith("/reg/register");
        // A call must carry the cookie if and only if its path is under the registration service.
        EXPECT_EQ(sent[0].header("Cookie") == "JSESSIONID=s1", withCookies) << c.name;
    }
}

// Without a sign-in, these calls return false before sending anything and leave their output
// arguments untouched.
TEST_F(Login2AccountsTest, OperationsThatNeedALoginSendNothingWithoutOne)
{
    bool success = true;
    bool needPay = true;
    QString message = QStringLiteral("untouched");
    EXPECT_FALSE(m_driver.APIUpdateLoginDate());
    EXPECT_FALSE(m_driver.APIGetBonusPoint());
    EXPECT_FALSE(m_driver.APIScenePayWithPoints(1, QStringLiteral("x"), success, needPay, message));
    EXPECT_FALSE(m_driver.APIGetUserById());
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_TRUE(success && needPay);
    EXPECT_EQ(message, QStringLiteral("untouched"));
}

// Each flow returns whether the reply was accepted and emits exactly one debug notice; some flows
// also emit signal_send_result with three text arguments.
TEST_F(Login2AccountsTest, FlowsReportTheirOutcomeThroughTheResultSignal)
{
    signIn();
    QSignalSpy results(&m_driver, &Login2_DataDriver::signal_send_result);
    QSignalSpy notices(&m_driver, &Login2_DataDriver::signal_debug_notice);
    struct Case
    {
        const char* name;
        QByteArray reply;
        std::function<bool()> call;
        bool accepted;
        QStringList signal; // empty: none expected
        QString notice;
    };
    const QList<QNetworkCookie> none;
    const auto forget = [&] { return m_driver.APISetForgetPwd("a", "1", "p", "p"); };
    const auto smsForRegister = [&] { return m_driver.API_WR_RequestIdentifyingCodeForRegister("m", "c", none); };
    const auto wrRegister = [&] { return m_driver.API_WR_Register(1, "m", "c", "p", "p", none); };
    const auto verify = [&] { return m_driver.APIVerifyIdentifyingCode("m", "c"); };
    // The recovery and register flows pass the whole reply as the third argument, while
    // verification passes only errMsg and emits no result on success. Failure notices end with
    // errMsg, which is empty when the reply is not JSON or has fields of the wrong type.
    const Case cases[] = {
        { "recovery accepted",
            ACCEPTED,
            forget,
            true,
            { "finsPSW", "SetForgetPwd", ACCEPTED },
            "恭喜，找回密码成功，将转换到登录界面" },
        { "recovery refused", REFUSED, forget, false, { "finsPSW", "SetForgetPwd", REFUSED }, "找回密码失败，不对" },
        { "register code accepted",
            ACCEPTED,
            smsForRegister,
            true,
            { "Register", "RequestIdentifyingCode", ACCEPTED },
            "系统正在发送验证码，请关注手机短消息" },
        { "register code refused",
            REFUSED,
            smsForRegister,
            false,
            { "Register", "RequestIdentifyingCode", REFUSED },
            "系统发送注册验证码失败，不对" },
        { "register accepted",
            ACCEPTED,
            wrRegister,
            true,
            { "Register", "Register", ACCEPTED },
            "注册成功，将转换到登录界面" },
        { "register refused", REFUSED, wrRegister, false, { "Register", "Register", REFUSED }, "注册失败，不对" },
        { "verify accepted", ACCEPTED, verify, true, {}, "系统校验验证码成功，进入下一步" },
        { "verify refused",
            REFUSED,
            verify,
            false,
            { "finsPSW", "VerifyIdentifyingCode", "不对" },
            "系统校验验证码失败，不对" },
        { "verify not json",
            "<html>",
            verify,
            false,
            { "finsPSW", "VerifyIdentifyingCode", "" },
            "系统校验验证码失败，" },
        { "verify wrong types",
            R"({"success":"maybe","errMsg":{}})",
            verify,
            false,
            { "finsPSW", "VerifyIdentifyingCode", "" },
            "系统校验验证码失败，" },
    };
    for (const Case& c : cases) {
        // The spies are cleared per case, so each count covers one call only.
        results.clear();
        notices.clear();
        m_server.enqueue(Reply::json(c.reply));
        EXPECT_EQ(c.call(), c.accepted) << c.name;
        if (c.signal.isEmpty()) {
            EXPECT_TRUE(results.isEmpty()) << c.name;
        } else {
            ASSERT_EQ(results.size(), 1) << c.name;
            const QStringList got = { results[0][0].toString(), results[0][1].toString(), results[0][2].toString() };
            EXPECT_EQ(got, c.signal) << c.name;
        }
        ASSERT_EQ(notices.size(), 1) << c.name;
        EXPECT_EQ(notices[0][0].toString(), c.notice) << c.name;
    }
}

TEST_F(Login2AccountsTest, OnlyAnAcceptedPasswordChangeIsSentWithTheNextBinding)
{
    signIn();
    QSignalSpy messages(&m_driver, &Login2_DataDriver::signal_msg_notice);
    // Index 3 of the binding form is the password, following the order account, code, userId,
    // password, source.
    const auto boundPassword = [&] {
        m_server.enqueue(Reply::json(REFUSED));
        m_driver.API_BindNewMobile(QStringLiteral("13900000000"), QStringLiteral("1234"));
        const Form form = decodeForm(m_server.requests().last().body);
        return form.value(3).second;
    };

    m_server.enqueue(Reply::json(REFUSED));
    EXPECT_FALSE(m_driver.APIChangePassword(PASSWORD, QStringLiteral("refused-new"), QStringLiteral("refused-new")));
    m_server.enqueue(Reply::json("not json"));
    EXPECT_FALSE(m_driver.APIChangePassword(PASSWORD, QStringLiteral("lost-new"), QStringLiteral("lost-new")));
    // Neither the refused change nor the unparsable change replaced the password kept for the
    // binding.
    EXPECT_EQ(boundPassword(), PASSWORD);

    m_server.enqueue(Reply::json(ACCEPTED));
    EXPECT_TRUE(m_driver.APIChangePassword(PASSWORD, QStringLiteral("n&w=1"), QStringLiteral("n&w=1")));
    EXPECT_EQ(boundPassword(), QStringLiteral("n&w=1"));

    // Each of the three change attempts shows one message with its outcome flag, including the
    // attempt whose reply could not be parsed.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0], (QList<QVariant> { QStringLiteral("修改密码失败"), false }));
    EXPECT_EQ(messages[1], (QList<QVariant> { QStringLiteral("修改密码失败"), false }));
    EXPECT_EQ(messages[2], (QList<QVariant> { QStringLiteral("密码修改成功"), true }));
    // The refused binding keeps its reply for the caller.
    EXPECT_EQ(JsonReader::Text(m_driver.GetLastFailedReply(), "errMsg"), QStringLiteral("不对"));
}

TEST_F(Login2AccountsTest, PaymentReadsTheEnvelopeAndAFreeDownloadSentence)
{
    signIn();
    struct Case
    {
        const char* name;
        QByteArray reply;
        bool result;
        bool success;
        bool needPay;
        QString message;
    };
    // Whenever the data sentence gives a count, that count becomes the message and needPay ends
    // true, even though the reply says false. Data that is not a text leaves errMsg as the message
    // and takes needPay from the reply. A refused reply still returns true. A reply that is not
    // JSON returns false and changes no output.
    const Case cases[] = {
        { "free downloads left",
            R"({"success":true,"needPay":false,"errMsg":"e","data":"您还可免费下载场景3次。"})",
            true,
            true,
            true,
            QStringLiteral("3") },
        { "data not a text",
            R"({"success":true,"needPay":false,"errMsg":"e","data":{"n":3}})",
            true,
            true,
            false,
            QStringLiteral("e") },
        { "refused",
            R"({"success":false,"needPay":true,"errMsg":"积分不足","data":"x"})",
            true,
            false,
            true,
            QStringLiteral("积分不足") },
        { "not json", "oops", false, true, true, QStringLiteral("untouched") },
    };
    // The outputs are reset per case, so each expectation reflects one call only.
    for (const Case& c : cases) {
        bool success = true;
        bool needPay = true;
        QString message = QStringLiteral("untouched");
        m_server.enqueue(Reply::json(c.reply));
        EXPECT_EQ(m_driver.APIScenePayWithPoints(5, QStringLiteral("场景"), success, needPay, message), c.result)
            << c.name;
        EXPECT_EQ(success, c.success) << c.name;
        EXPECT_EQ(needPay, c.needPay) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
}

TEST_F(Login2AccountsTest, NickAndBonusPointsReachTheirViews)
{
    signIn();
    QSignalSpy reloads(DataReloadRelay::instance(), &DataReloadRelay::signalGenericReloadUIByKeyName);
    // Formats each reload as key=data and clears the spy, so each check sees only what happened
    // since the last one.
    const auto keysAndData = [&] {
        QStringList got;
        for (const QList<QVariant>& r : reloads) {
            got << r[0].toString() + QLatin1Char('=') + r[1].toString();
        }
        reloads.clear();
        return got;
    };

    // Nick changes read "code", where 0 means success, instead of the "success" field.
    m_server.enqueue(Reply::json(R"({"code":0,"errMsg":"","data":"新名字"})"));
    EXPECT_TRUE(m_driver.APIChangeNick(QStringLiteral("新名字")));
    EXPECT_EQ(m_driver.GetNickname(), QStringLiteral("新名字"));
    EXPECT_EQ(m_driver.GetName(), QStringLiteral("新名字"));
    // A successful change updates both nickname and name and publishes the new nick to two views.
    EXPECT_EQ(keysAndData(),
        (QStringList { QStringLiteral("UserCenterPageAccount/Nick=新名字"), QStringLiteral("TopBar/Nick=新名字") }));

    m_server.enqueue(Reply::json(R"({"code":3,"errMsg":"重名"})"));
    EXPECT_FALSE(m_driver.APIChangeNick(QStringLiteral("x")));
    EXPECT_EQ(m_driver.GetLastError(), QStringLiteral("重名"));
    m_server.enqueue(Reply::json("<html>"));
    EXPECT_FALSE(m_driver.APIChangeNick(QStringLiteral("x")));
    // A reply that is not JSON gives a fixed error text instead of an errMsg.
    EXPECT_EQ(m_driver.GetLastError(), QStringLiteral("远程错误-001"));
    EXPECT_EQ(m_driver.GetNickname(), QStringLiteral("新名字"));
    // Neither failed nick change touched the stored nickname or published anything.
    EXPECT_TRUE(keysAndData().isEmpty());

    m_server.enqueue(Reply::json(R"({"success":true,"data":{"amount":120}})"));
    EXPECT_TRUE(m_driver.APIGetBonusPoint());
    EXPECT_EQ(m_driver.GetBonusPoints(), QStringLiteral("120"));
    m_server.enqueue(Reply::json(REFUSED));
    EXPECT_FALSE(m_driver.APIGetBonusPoint());
    m_server.enqueue(Reply::json("<html>"));
    EXPECT_FALSE(m_driver.APIGetBonusPoint());
    // Of the two failed requests, only one published "Error!", and no second value followed the
    // 120.
    EXPECT_EQ(keysAndData(),
        (QStringList { QStringLiteral("UserCenterPageAccount/BonusPoint=120"),
            QStringLiteral("UserCenterPageAccount/BonusPoint=Error!") }));
}

TEST_F(Login2AccountsTest, SecretsReachNeitherTheDebugOutputNorTheLog)
{
    signIn();
    const QString token = m_driver.GetUserApiToken();
    const QString secret = QStringLiteral("Zq9-secret");
    const QString code = QStringLiteral("864209");
    const QList<QNetworkCookie> none;
    // Created after signIn, so only the calls below are captured.
    DebugCapture debug;
    const std::function<void()> calls[] = {
        [&] { m_driver.APIChangeMobile(QStringLiteral("13900000000"), secret); },
        [&] { m_driver.APIChangePassword(secret, secret, secret); },
        [&] { m_driver.APIVerifyIdentifyingCode(QStringLiteral("139"), code); },
        [&] { m_driver.APISetForgetPwd(QStringLiteral("a@b.cn"), code, secret, secret); },
        [&] { m_driver.API_BindNewMobile(QStringLiteral("139"), code); },
        [&] { m_driver.API_WR_RequestIdentifyingCodeForRegister(QStringLiteral("139"), code, none); },
        [&] { m_driver.API_WR_Register(1, QStringLiteral("139"), code, secret, secret, none); },
        [&] {
            bool success = false;
            bool needPay = false;
            QString message;
            m_driver.APIScenePayWithPoints(1, QStringLiteral("x"), success, needPay, message);
        },
    };
    for (const auto& call : calls) {
        m_server.enqueue(Reply::json(REFUSED));
        call();
    }
    const QString traced = debug.text();
    // The password field is still traced, but masked as ***.
    EXPECT_TRUE(traced.contains(QStringLiteral("APIChangeMobile=account=13900000000&password=***&userId=42")))
        << traced.toStdString();
    EXPECT_TRUE(traced.contains(QStringLiteral("API_WR_Register=")));
    const QByteArray log = logText();
    // Confirms the log was actually written, so the absence checks below are meaningful.
    EXPECT_TRUE(log.contains("@@@:"));
    // Each secret must be missing in plain form from the debug output and missing from the log in
    // both UTF-8 and percent-encoded form.
    for (const QString& hidden : { secret, code, token, PASSWORD }) {
        EXPECT_FALSE(traced.contains(hidden)) << hidden.toStdString();
        EXPECT_FALSE(log.contains(hidden.toUtf8())) << hidden.toStdString();
        EXPECT_FALSE(log.contains(QUrl::toPercentEncoding(hidden))) << hidden.toStdString();
    }
}

// Runs against a local service process and passes without checking anything when that service
// cannot start.
TEST(Login2AccountsEndToEnd, AccountChangesAgainstTheLocalAccountServices)
{
    PrintServiceProcess service;
    if (!service.startOrSkip()) {
        return;
    }
    const ServiceRoots::Roots savedRoots {
        ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(), ServiceRoots::RegisterApiUrl()
    };
    const QString base = service.baseUrl();
    // All three account services share the account/ prefix on the local service.
    ServiceRoots::SetRoots({ base.toStdString(),
        (base + QStringLiteral("account/login")).toStdString(),
        (base + QStringLiteral("account/api/")).toStdString(),
        (base + QStringLiteral("account/register/")).toStdString() });

    FreshLogin2Driver driver;
    // Fetches the SMS list that the local service records, through the driver's own GET, and
    // returns the code of the last entry sent to that recipient, or an empty text if there is
    // none.
    const auto lastSms = [&](const QString& to) {
        Json::Value codes;
        JsonReader::Parse(
            driver.Request(DataDriver::MethodGet, base + QStringLiteral("__test/sms"), QString(), QString(), nullptr)
                .toStdString(),
            &codes);
        QString code;
        for (Json::ArrayIndex i = 0; i < codes.size(); ++i) {
            if (JsonReader::Text(codes[i], "to") == to) {
                code = JsonReader::Text(codes[i], "code");
            }
        }
        return code;
    };

    ASSERT_TRUE(driver.DoLogin(QStringLiteral("bob@example.com"), QStringLiteral("bob-pass")));
    EXPECT_EQ(driver.GetNickname(), QStringLiteral("Bob"));
    EXPECT_TRUE(driver.APIUpdateLoginDate());
    EXPECT_TRUE(driver.APIChangeNick(QStringLiteral("鲍勃 & co")));
    EXPECT_TRUE(driver.APIGetUserById());
    EXPECT_EQ(driver.GetNickname(), QStringLiteral("鲍勃 & co"));

    // A password that a form would split or decode is stored as typed, and the binding that
    // follows proves it with the new one.
    const QString newPassword = QStringLiteral("n&w=%41+");
    // A wrong old password is refused, so the stored password stays "bob-pass" until the next
    // call.
    EXPECT_FALSE(driver.APIChangePassword(QStringLiteral("wrong"), newPassword, newPassword));
    EXPECT_TRUE(driver.APIChangePassword(QStringLiteral("bob-pass"), newPassword, newPassword));
    ASSERT_TRUE(driver.API_RequestIdentifyingCodeForBindingMobile(QStringLiteral("13900000002")));
    // A wrong code is refused before the real code from lastSms is used.
    EXPECT_FALSE(driver.API_BindNewMobile(QStringLiteral("13900000002"), QStringLiteral("000000")));
    EXPECT_TRUE(driver.API_BindNewMobile(QStringLiteral("13900000002"), lastSms(QStringLiteral("13900000002"))));

    QTemporaryDir pictures;
    const QString avatar = pictures.filePath(QStringLiteral("avatar.jpg"));
    QFile picture(avatar);
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.write("\xff\xd8\xff jpeg");
    // The file must be closed so its bytes are flushed before the upload reads it.
    picture.close();
    EXPECT_TRUE(driver.APIUploadNewAvatar(avatar));

    EXPECT_TRUE(driver.APIGetBonusPoint());
    EXPECT_EQ(driver.GetBonusPoints(), QStringLiteral("100"));
    bool success = false;
    bool needPay = false;
    QString message;
    EXPECT_TRUE(driver.APIScenePayWithPoints(5, QStringLiteral("场景"), success, needPay, message));
    EXPECT_TRUE(success);
    EXPECT_TRUE(driver.APIGetBonusPoint());
    // Paying for scene 5 costs 10 points, taking the balance from 100 to 90.
    EXPECT_EQ(driver.GetBonusPoints(), QStringLiteral("90"));

    // Recovery by SMS code: the new password signs in.
    QSignalSpy results(&driver, &Login2_DataDriver::signal_send_result);
    ASSERT_TRUE(driver.APIRequestIdentifyingCode(QStringLiteral("bob@example.com")));
    // The literal "%26" must be stored as typed, not decoded.
    const QString recovered = QStringLiteral("r%26c=1");
    EXPECT_TRUE(driver.APISetForgetPwd(
        QStringLiteral("bob@example.com"), lastSms(QStringLiteral("bob@example.com")), recovered, recovered));
    // The recovery flow reports its outcome once on the result signal.
    ASSERT_EQ(results.size(), 1);
    FreshLogin2Driver again;
    // A new driver signs in from scratch; the password set before recovery no longer works.
    EXPECT_FALSE(again.DoLogin(QStringLiteral("bob@example.com"), newPassword));
    EXPECT_TRUE(again.DoLogin(QStringLiteral("bob@example.com"), recovered));

    ServiceRoots::SetRoots(savedRoots);
}
