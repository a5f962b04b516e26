/*
 * Tests the login data driver against a scripted local HTTP server. Each test points every service
 * root at the server, queues canned replies in the order the driver will ask for them, and drives
 * sign-in, avatar upload, single sign-on page opening, token making or stamp writing. It then
 * checks the driver's record, the requests the server recorded, the reload signals and the log
 * file. The fixture saves the service roots and the global data directory before each test and
 * restores them afterwards. A full sign-in takes two queued replies: the login itself and the user
 * lookup that follows a login with a user id.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QPair>
#include <QSignalSpy>
#include <QThread>
#include <QUrlQuery>

#include "AppSetting.h"
#include "DataReloadRelay.h"
#include "JsonReader.h"
#include "LogData.h"
#include "Login2_DataDriver.h"
#include "MD5.h"
#include "ProcessGlobals.h"
#include "RecordingUrlOpener.h"
#include "ScriptedHttpServer.h"
#include "ServiceRoots.h"

namespace {

using Reply = ScriptedHttpServer::Reply;
using Recorded = ScriptedHttpServer::Request;
using Form = QList<QPair<QString, QString>>;

// A driver of its own per test, with the record in view; the process-wide one is left alone.
class FreshLogin2Driver final : public Login2_DataDriver
{
public:
    FreshLogin2Driver() = default;
    using Login2_DataDriver::GetUserInfo;
};

// Splits a form-encoded body on '&' and then each part at its first '=', so an '=' inside a value
// stays in the value. Keys are taken as Latin-1 without decoding. Values are percent-decoded and
// then read as UTF-8. A '+' is not turned into a space, so a literal '+' survives only if the
// driver percent-encodes it. The returned list keeps field order, so comparing it checks order
// too.
Form decodeForm(const QByteArray& body)
{
    Form fields;
    for (const QByteArray& part : body.split('&')) {
        const int equals = part.indexOf('=');
        fields << qMakePair(QString::fromLatin1(part.left(equals)),
            QString::fromUtf8(QByteArray::fromPercentEncoding(part.mid(equals + 1))));
    }
    return fields;
}

// Builds the expected token value independently of the driver, using the same MD5 class over the
// exact bytes given.
QString md5Hex(const QByteArray& bytes)
{
    MD5 digest;
    digest.GenerateMD5(bytes.constData(), bytes.size());
    return QString::fromStdString(digest.ToString());
}

// Canned accepted login; the id 42, avatar, mobile, tag 5 and log id 9 are the values the
// assertions below look for.
const char* const SIGNED_IN = R"({"success":true,"errMsg":"","data":{"id":42,"avatar":"http://img/a.png",)"
                              R"("name":"张三","mobile":"13800000000","cloudIdentityTag":5,"loginLogId":9}})";
// Canned reply to the user lookup; it is the only source of the nickname.
const char* const USER_LOOKUP = R"({"success":true,"data":{"nickname":"小张"}})";

class Login2DataDriverTest : public ::testing::Test
{
protected:
    // A fatal assert here skips the test body when the server cannot start. The old data directory
    // is saved before it is overwritten and the four roots before they are repointed, so TearDown
    // can put both back.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start());
        m_savedDataDir = g_dataDir;
        g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
        QDir().mkpath(g_dataDir);
        m_savedRoots = {
            ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(), ServiceRoots::RegisterApiUrl()
        };
        const std::string base = m_server.baseUrl().toStdString();
        ServiceRoots::SetRoots({ base, base, base, base });
    }

    void TearDown() override
    {
        ServiceRoots::SetRoots(m_savedRoots);
        g_dataDir = m_savedDataDir;
    }

    // An ASSERT inside a helper returns only from the helper, so a failed sign-in lets the calling
    // test carry on and fail on its own checks.
    void signIn()
    {
        m_server.enqueue(Reply::json(SIGNED_IN));
        m_server.enqueue(Reply::json(USER_LOOKUP));
        ASSERT_TRUE(m_driver.DoLogin(QStringLiteral("zhang"), QStringLiteral("pw")));
    }

    // Returns an empty array when the log cannot be opened, which would make every "does not
    // contain" check pass; the "contains" checks next to them guard against that.
    static QByteArray logText()
    {
        QFile log(LogFilePath("/test_log.kz"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    ScriptedHttpServer m_server;
    // gtest builds a new fixture for each test, so every test starts from an unused driver record.
    FreshLogin2Driver m_driver;
    ServiceRoots::Roots m_savedRoots;
    QString m_savedDataDir;
};

} // namespace

TEST_F(Login2DataDriverTest, SignInReplyDecidesTheRecord)
{
    struct Case
    {
        const char* name;
        QByteArray reply;
        bool result;
        int userId;
        QString userName;
        QString lastError;
        int requests; // the user lookup follows only a login with a user id
    };
    // "wrong types" shows that a non-boolean success counts as refusal while a numeric errMsg
    // still becomes the text "7". The last two cases succeed without a user id, so no lookup is
    // made.
    const Case cases[] = {
        { "accepted", SIGNED_IN, true, 42, QStringLiteral("张三"), QString(), 2 },
        { "refused",
            R"({"success":false,"errMsg":"1001:密码错误"})",
            false,
            0,
            QString(),
            QStringLiteral("密码错误"),
            1 },
        { "not json", "<html>502</html>", false, 0, QString(), QString(), 1 },
        { "wrong types", R"({"success":"yes","errMsg":7})", false, 0, QString(), QStringLiteral("7"), 1 },
        { "no data", R"({"success":true})", true, 0, QString(), QString(), 1 },
        { "data not an object", R"({"success":true,"data":[1,2]})", true, 0, QString(), QString(), 1 },
    };
    // Each case gets its own server and driver, so an unused lookup reply or a previous record
    // cannot leak into the next case. The fixture's TearDown still restores the roots afterwards.
    for (const Case& c : cases) {
        ScriptedHttpServer server;
        ASSERT_TRUE(server.start());
        const std::string base = server.baseUrl().toStdString();
        ServiceRoots::SetRoots({ base, base, base, base });
        server.enqueue(Reply::json(c.reply));
        server.enqueue(Reply::json(USER_LOOKUP));
        FreshLogin2Driver driver;
        // The spy is attached before the login so that the single reload sent by an accepted
        // sign-in is counted.
        QSignalSpy reloads(DataReloadRelay::instance(), &DataReloadRelay::signalGenericReloadUIByKeyName);

        EXPECT_EQ(driver.DoLogin(QStringLiteral("zhang"), QStringLiteral("pw")), c.result) << c.name;
        EXPECT_EQ(driver.GetUserId(), c.userId) << c.name;
        EXPECT_EQ(driver.GetName(), c.userName) << c.name;
        EXPECT_EQ(driver.GetLastError(), c.lastError) << c.name;
        EXPECT_EQ(server.requests().size(), c.requests) << c.name;
        EXPECT_EQ(reloads.size(), c.result ? 1 : 0) << c.name;
        // A refused attempt does not leave its password behind.
        EXPECT_EQ(driver.GetPassword(), c.result ? QStringLiteral("pw") : QString()) << c.name;
    }
}

TEST_F(Login2DataDriverTest, AcceptedSignInFillsRecordAndReloadsTheAccountPage)
{
    QSignalSpy reloads(DataReloadRelay::instance(), &DataReloadRelay::signalGenericReloadUIByKeyName);
    signIn();

    const auto user = m_driver.GetUserInfo();
    EXPECT_EQ(user.userId, 42);
    EXPECT_EQ(user.avatar, QStringLiteral("http://img/a.png"));
    EXPECT_EQ(user.mobile, QStringLiteral("13800000000"));
    EXPECT_EQ(user.cloudIdentityTag, 5);
    EXPECT_EQ(user.loginLogId, 9);
    EXPECT_EQ(user.nickname, QStringLiteral("小张"));
    // The user-API token is made of the name the service knows, not of the account as typed.
    EXPECT_EQ(m_driver.GetUserApiToken(), Login2_DataDriver::MakeUserApiToken(QStringLiteral("张三")));

    // The second request is the lookup, and its form carries the id taken from the login reply.
    const QList<Recorded> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].path, "/userAPI/getUserById");
    EXPECT_EQ(requests[1].body, "id=42");

    // The one reload names the account page. Its JSON payload merges the login data (id) with the
    // lookup data (nickname).
    ASSERT_EQ(reloads.size(), 1);
    EXPECT_EQ(reloads[0][0].toString(), QStringLiteral("UserCenterPageAccount"));
    Json::Value data;
    ASSERT_TRUE(JsonReader::Parse(reloads[0][1].toString().toStdString(), &data));
    EXPECT_EQ(JsonReader::Int(data, "id"), 42);
    EXPECT_EQ(JsonReader::Text(data, "nickname"), QStringLiteral("小张"));
}

TEST_F(Login2DataDriverTest, FormValuesArriveIntact)
{
    // The values hold '+', '&', '=', '%', a space and CJK characters, so any missing encoding step
    // would split a field or change its text.
    const QString account = QStringLiteral("a+b&c=d 中文%");
    const QString password = QStringLiteral("p+w&x=%2B密");
    // A refused reply keeps the exchange to one request.
    m_server.enqueue(Reply::json(R"({"success":false,"errMsg":"x"})"));
    m_driver.DoLogin(account, password);

    ASSERT_EQ(m_server.requests().size(), 1);
    const Recorded request = m_server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/");
    // The token in the form is made from the account as typed, unlike the token kept after an
    // accepted sign-in.
    const Form expected = {
        { QStringLiteral("username"), account },
        { QStringLiteral("password"), password },
        { QStringLiteral("from"), QStringLiteral("10") },
        { QStringLiteral("token"), Login2_DataDriver::MakeUserApiToken(account) },
    };
    EXPECT_EQ(decodeForm(request.body), expected);
}

TEST_F(Login2DataDriverTest, LastErrorDropsALeadingNonZeroCode)
{
    // A leading code is dropped only when the text before the first colon is all digits and not
    // zero. "7:a:b" shows that only the first colon splits. An empty, zero, negative or partly
    // alphabetic prefix leaves the text whole.
    const QPair<QString, QString> cases[] = {
        { QStringLiteral("404:Not found"), QStringLiteral("Not found") },
        { QStringLiteral("12:"), QString() },
        { QStringLiteral("7:a:b"), QStringLiteral("a:b") },
        { QStringLiteral(":x"), QStringLiteral(":x") },
        { QStringLiteral("0:x"), QStringLiteral("0:x") },
        { QStringLiteral("-3:x"), QStringLiteral("-3:x") },
        { QStringLiteral("abc:x"), QStringLiteral("abc:x") },
        { QStringLiteral("12abc:x"), QStringLiteral("12abc:x") },
        { QStringLiteral("no code"), QStringLiteral("no code") },
        { QString(), QString() },
    };
    for (const auto& c : cases) {
        m_driver.SetLastError(c.first);
        EXPECT_EQ(m_driver.GetLastError(), c.second) << c.first.toStdString();
    }
}

TEST_F(Login2DataDriverTest, UserApiTokenUsesTheConfiguredKey)
{
    AppSetting* settings = AppSetting::instance();
    const QString key = QLatin1String(Login2_DataDriver::TOKEN_KEY_SETTING);
    // Taken before any key is set, so it is the token made with the built-in key, restored at the
    // end.
    const QString builtIn = Login2_DataDriver::MakeUserApiToken(QString());
    // 32 characters is the length of an MD5 digest written in hex.
    EXPECT_EQ(builtIn.size(), 32);
    EXPECT_EQ(Login2_DataDriver::MakeUserApiToken(QStringLiteral("abc")).size(), 32);

    // With a key in the "TV" group, the token is the MD5 of the text's UTF-8 bytes followed by the
    // key.
    settings->SetCacheValue(QStringLiteral("TV"), key, QStringLiteral("key-from-ini"));
    EXPECT_EQ(Login2_DataDriver::MakeUserApiToken(QString()), md5Hex("key-from-ini"));
    EXPECT_EQ(
        Login2_DataDriver::MakeUserApiToken(QStringLiteral("名")), md5Hex(QStringLiteral("名key-from-ini").toUtf8()));
    // Only the first 1024 bytes count, and nothing after a zero byte.
    const QString longText(1024, QLatin1Char('x'));
    // 1024 one-byte characters fill the limit: a trailing "y" changes nothing, and the key itself
    // falls outside, as the next check shows.
    EXPECT_EQ(Login2_DataDriver::MakeUserApiToken(longText),
        Login2_DataDriver::MakeUserApiToken(longText + QStringLiteral("y")));
    EXPECT_EQ(Login2_DataDriver::MakeUserApiToken(longText), md5Hex(longText.toLatin1()));
    // The zero byte ends the input, so the key is dropped too and only "ab" is hashed.
    EXPECT_EQ(
        Login2_DataDriver::MakeUserApiToken(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")), md5Hex("ab"));

    // An empty setting counts as no setting, and the built-in key comes back.
    settings->SetCacheValue(QStringLiteral("TV"), key, QString());
    EXPECT_EQ(Login2_DataDriver::MakeUserApiToken(QString()), builtIn);
}

TEST_F(Login2DataDriverTest, NeitherPasswordNorTokenReachesTheLog)
{
    const QString password = QStringLiteral("s3cret-Pa55");
    m_server.enqueue(Reply::json(SIGNED_IN));
    // An unreadable lookup reply does not undo the accepted login.
    m_server.enqueue(Reply::json("not json"));
    ASSERT_TRUE(m_driver.DoLogin(QStringLiteral("zhang"), password));
    m_server.enqueue(Reply::json(R"({"success":false,"errMsg":"bad password"})"));
    EXPECT_FALSE(m_driver.DoLogin(QStringLiteral("zhang"), password));
    m_server.enqueue(Reply::json("not json"));
    EXPECT_FALSE(m_driver.DoLogin(QStringLiteral("zhang"), password));

    // The log now holds one accepted, one refused and one unreadable attempt, each made with the
    // same password.
    const QByteArray text = logText();
    // A wrong password is the user's to mend: information, not a warning on the console.
    EXPECT_TRUE(text.contains("[Info]@Login2_DataDriver::DoLogin refused:bad password"));
    EXPECT_FALSE(text.contains("[Warn]@Login2_DataDriver::DoLogin refused"));
    EXPECT_TRUE(text.contains("@Login2_DataDriver::DoLogin error:not json"));
    // Both the token kept after sign-in and the token sent with the form must be absent.
    EXPECT_FALSE(text.contains(password.toUtf8()));
    EXPECT_FALSE(text.contains(m_driver.GetUserApiToken().toUtf8()));
    EXPECT_FALSE(text.contains(Login2_DataDriver::MakeUserApiToken(QStringLiteral("zhang")).toUtf8()));
}

TEST_F(Login2DataDriverTest, AcceptedAvatarReloadsAccountPageThenTopBar)
{
    signIn();
    const QString path = g_dataDir + QStringLiteral("avatar.jpg");
    QFile picture(path);
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    // Raw bytes above 0x7f check that the file goes into the body unaltered.
    picture.write("\xff\xd8\xff jpeg");
    picture.close();
    // A code of 0 counts as acceptance, and data carries the new avatar address.
    m_server.enqueue(Reply::json(R"({"code":0,"errMsg":"","data":"http://img/new.png"})"));
    // Attached after signIn so that the sign-in's own reload is not counted.
    QSignalSpy reloads(DataReloadRelay::instance(), &DataReloadRelay::signalGenericReloadUIByKeyName);

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(m_driver.APIUploadNewAvatar(path));
    // The upload call is expected to take at least one second before it returns.
    EXPECT_GE(clock.elapsed(), 1000);

    const Recorded request = m_server.requests().last();
    EXPECT_EQ(request.path, "/user/setUserInfo");
    EXPECT_TRUE(request.header("Authorization").isEmpty());
    EXPECT_TRUE(request.header("Content-Type").startsWith("multipart/form-data; boundary="));
    // The user id from the sign-in travels as an 8-bit text part.
    EXPECT_TRUE(request.body.contains("name=\"userId\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n42\r\n"));
    // The part's filename is the full local path, not just the file name.
    EXPECT_TRUE(request.body.contains("name=\"file\"; filename=\"" + path.toUtf8() + "\""));
    EXPECT_TRUE(request.body.contains("\xff\xd8\xff jpeg"));

    // Both reloads carry the address from the reply, the account page first and the top bar
    // second.
    ASSERT_EQ(reloads.size(), 2);
    EXPECT_EQ(reloads[0],
        (QList<QVariant> { QStringLiteral("UserCenterPageAccount/Avatar"), QStringLiteral("http://img/new.png") }));
    EXPECT_EQ(reloads[1], (QList<QVariant> { QStringLiteral("TopBar/Avatar"), QStringLiteral("http://img/new.png") }));
}

TEST_F(Login2DataDriverTest, RefusedAvatarReloadsNothing)
{
    signIn();
    const QString path = g_dataDir + QStringLiteral("avatar.jpg");
    QFile picture(path);
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.write("jpeg");
    picture.close();
    struct Case
    {
        const char* name;
        QString file;
        QByteArray reply; // empty: no request expected
    };
    // Covers a non-zero code, a missing code, an unreadable reply, and a missing file that never
    // reaches the server.
    const Case cases[] = {
        { "code 1", path, R"({"code":1,"errMsg":"too big"})" },
        { "no code", path, R"({"data":"x"})" },
        { "not json", path, "oops" },
        { "missing file", g_dataDir + QStringLiteral("none.jpg"), QByteArray() },
    };
    for (const Case& c : cases) {
        // The fixture server keeps every request since the sign-in, so only the growth from this
        // case is compared.
        const int before = m_server.requests().size();
        if (!c.reply.isEmpty()) {
            m_server.enqueue(Reply::json(c.reply));
        }
        QSignalSpy reloads(DataReloadRelay::instance(), &DataReloadRelay::signalGenericReloadUIByKeyName);
        EXPECT_FALSE(m_driver.APIUploadNewAvatar(c.file)) << c.name;
        EXPECT_TRUE(reloads.isEmpty()) << c.name;
        EXPECT_EQ(m_server.requests().size() - before, c.reply.isEmpty() ? 0 : 1) << c.name;
    }
    // The unreadable reply is logged verbatim after the method name.
    EXPECT_TRUE(logText().contains(QStringLiteral("操作失败:APIUploadNewAvatar.oops").toUtf8()));
}

TEST_F(Login2DataDriverTest, SsoPageCarriesNameAndTokenAndTheRawTarget)
{
    signIn();
    RecordingUrlOpener opener;
    m_driver.OpenUrlWithSso(QStringLiteral("http://shop/x?a=1&b=2"));
    ASSERT_EQ(opener.openedUrls().size(), 1);
    const QUrlQuery query(opener.openedUrls().first());
    // The name is fully decoded to compare the CJK text; the token must be the one kept after
    // sign-in.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded), QStringLiteral("张三"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("redirectURL")), QStringLiteral("http://shop/x?a=1"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("b")), QStringLiteral("2"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("token")), m_driver.GetUserApiToken());
}

TEST_F(Login2DataDriverTest, FailedAttemptKeepsThePreviousUser)
{
    signIn();
    const QString token = m_driver.GetUserApiToken();
    m_server.enqueue(Reply::json(R"({"success":false,"errMsg":"2:locked"})"));
    EXPECT_FALSE(m_driver.DoLogin(QStringLiteral("other"), QStringLiteral("other-pw")));
    // A stalled reply with a 300 ms timeout makes the third attempt fail by timing out. The saved
    // timeout is restored right after, because the checks before it are non-fatal.
    m_server.enqueue(Reply::stalled());
    const int savedTimeout = DataDriver::RequestTimeoutMs();
    DataDriver::SetRequestTimeoutMs(300);
    EXPECT_FALSE(m_driver.DoLogin(QStringLiteral("third"), QStringLiteral("third-pw")));
    DataDriver::SetRequestTimeoutMs(savedTimeout);

    const auto user = m_driver.GetUserInfo();
    EXPECT_EQ(user.account, QStringLiteral("zhang"));
    EXPECT_EQ(user.password, QStringLiteral("pw"));
    EXPECT_EQ(user.userId, 42);
    EXPECT_EQ(user.userApiToken, token);
    // The refusal's "2:locked" is kept with its code dropped, and the timed-out attempt leaves it
    // in place.
    EXPECT_EQ(m_driver.GetLastError(), QStringLiteral("locked"));
}

TEST_F(Login2DataDriverTest, SignInOnAWorkerIsSeenByTheCaller)
{
    m_server.enqueue(Reply::json(SIGNED_IN));
    m_server.enqueue(Reply::json(USER_LOOKUP));
    // Written on the worker and read here, so it is atomic.
    std::atomic<bool> result { false };
    QThread* worker
        = QThread::create([&] { result = m_driver.DoLogin(QStringLiteral("zhang"), QStringLiteral("pw")); });
    worker->start();
    // Readers on this thread may look at the record while the login runs.
    while (!worker->wait(1)) {
        m_driver.GetUserId();
        m_driver.GetLastError();
    }
    // Deleted only after wait has reported that the thread finished.
    delete worker;
    EXPECT_TRUE(result.load());
    EXPECT_EQ(m_driver.GetUserId(), 42);
    EXPECT_EQ(m_driver.GetUserInfo().nickname, QStringLiteral("小张"));
}

TEST_F(Login2DataDriverTest, ResetAndLoginSource)
{
    // The forum source is stored as 3 and also returned.
    EXPECT_EQ(m_driver.SetLoginFromForum(), 3);
    EXPECT_EQ(m_driver.GetUserInfo().loginFrom, 3);
    m_driver.SetLoginFrom(2);
    EXPECT_EQ(m_driver.GetUserInfo().loginFrom, 2);

    signIn();
    m_driver.SetLastError(QStringLiteral("e"));
    // Set after sign-in, so the reset has a filled record and a last error to clear.
    m_driver.ResetUserInfo();
    const auto user = m_driver.GetUserInfo();
    EXPECT_TRUE(user.account.isEmpty() && user.password.isEmpty() && user.userApiToken.isEmpty());
    EXPECT_TRUE(user.lastError.isEmpty() && user.name.isEmpty() && user.nickname.isEmpty() && user.avatar.isEmpty());
    EXPECT_EQ(user.userId, 0);
    EXPECT_EQ(user.loginLogId, 0);
    EXPECT_EQ(user.loginFrom, 0);
    EXPECT_EQ(user.mobile, QStringLiteral("13800000000")); // kept, as the reset always did
}

TEST_F(Login2DataDriverTest, ScrambledStampShiftsOneBytePerCharacter)
{
    struct Case
    {
        QString text;
        QByteArray tail; // what follows the time stamp
    };
    // The tail is '|' followed by one byte per character. "AB" becoming "HE" shows the first
    // character raised by 7 and the second by 3. For "中" only its first UTF-8 byte is changed,
    // 0xe4 + 7 = 0xeb.
    const Case cases[] = {
        { QString(), "|" },
        { QStringLiteral("AB"), "|HE" },
        // One character, three UTF-8 bytes: only the first byte is shifted.
        { QStringLiteral("中"), "|" + QString::fromUtf8(QByteArray("\xe4\xb8\xad").replace(0, 1, "\xeb")).toUtf8() },
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file "v" in the data directory.
        ASSERT_TRUE(m_driver.WriteScrambledStamp(c.text));
        QFile file(g_dataDir + QStringLiteral("v"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        // 19 is the length of a "yyyy-MM-dd hh:mm:ss" stamp, which the last check parses back.
        EXPECT_EQ(content.size(), 19 + c.tail.size()) << content.constData();
        EXPECT_TRUE(content.endsWith(c.tail)) << content.constData();
        EXPECT_TRUE(QDateTime::fromString(QString::fromUtf8(content.left(19)), QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                        .isValid());
    }
}
