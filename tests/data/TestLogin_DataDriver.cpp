/*
 * Tests the login data driver against a scripted local HTTP server. Each fixture test stores a
 * client id, saves the service roots and data directory, points every root at the server, and
 * restores both in TearDown. A test queues replies or installs a handler, calls the driver, then
 * checks what the server recorded (method, path, headers, decoded form body) and the driver's
 * state, signals, timers and log output. Threaded tests hold the server's reply behind a mutex and
 * condition variable so they can read the driver's state while a sign-in is still waiting. The
 * last test runs without the fixture against a local print service and returns early when that
 * service cannot start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QSignalSpy>
#include <QThread>
#include <QTimerEvent>

#include "KZ_IPANDMAC.h"
#include "LocalStoreDataDriver.h"
#include "LogData.h"
#include "Login_DataDriver.h"
#include "PrintServiceProcess.h"
#include "ProcessGlobals.h"
#include "ScriptedHttpServer.h"
#include "ServiceRoots.h"

namespace {

using Reply = ScriptedHttpServer::Reply;
using Recorded = ScriptedHttpServer::Request;
using Form = QList<QPair<QString, QString>>;

// A driver of its own per test; the process-wide one is left alone.
class FreshLoginDriver final : public Login_DataDriver
{
public:
    FreshLoginDriver() = default;
};

// The form fields of a body, in order, each value percent-decoded ("+" stays a "+").
Form decodeForm(const QByteArray& body)
{
    Form fields;
    for (const QByteArray& part : body.split('&')) {
        // For a part with no '=', indexOf gives -1, so the name is empty and the whole part
        // becomes the value; an empty body still yields one field with an empty name and an empty
        // value.
        const int equals = part.indexOf('=');
        fields << qMakePair(QString::fromLatin1(part.left(equals)),
            QString::fromUtf8(QByteArray::fromPercentEncoding(part.mid(equals + 1))));
    }
    return fields;
}

// The first field with the name wins; an absent name gives a null QString, which compares equal to
// QString() in the expectations.
QString fieldValue(const Form& form, const QString& name)
{
    for (const auto& field : form) {
        if (field.first == name) {
            return field.second;
        }
    }
    return QString();
}

// Order and duplicates are kept, so comparing against a QStringList checks the exact field
// sequence and count of a body.
QStringList fieldNames(const Form& form)
{
    QStringList names;
    for (const auto& field : form) {
        names << field.first;
    }
    return names;
}

// Stored before every test, so the login code starts out as this value;
// LoginCodeIsTheStoredClientIdElseTheMachineId clears it part way.
const QString CLIENT_ID = QStringLiteral("0123456789abcdef0123456789abcdef");

// Everything the Qt message handler receives while a test runs.
QByteArray g_debugOutput;

// The type and context are dropped, so searches for a password or token look at the message text
// only, at every level.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_debugOutput += message.toUtf8() + '\n';
}

class LoginDataDriverTest : public ::testing::Test
{
protected:
    // Any ASSERT failure here ends the test before its body runs.
    void SetUp() override
    {
        // The server starts first because its base URL is what the roots are set to below.
        ASSERT_TRUE(m_server.start());
        // Saved before being overwritten so TearDown can put it back.
        m_savedDataDir = g_dataDir;
        g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
        QDir().mkpath(g_dataDir);
        ASSERT_TRUE(LocalStoreDataDriver::instance()->SaveUserSetting(1000, CLIENT_ID));
        // Saved in the order web, login, user API, register API, the same order SetRoots takes
        // below and in TearDown.
        m_savedRoots = { ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(),
            ServiceRoots::RegisterApiUrl() };
        const std::string base = m_server.baseUrl().toStdString();
        // All four roots go to the one server, so every request the driver makes lands there and
        // is recorded.
        ServiceRoots::SetRoots({ base, base, base, base });
    }

    // Only the roots and the data directory are restored; the stored user setting written in SetUp
    // stays as the test left it.
    void TearDown() override
    {
        ServiceRoots::SetRoots(m_savedRoots);
        g_dataDir = m_savedDataDir;
    }

    // A successful login as old@x.com with token "old", the state later cases start from.
    void loginAsOldUser()
    {
        m_server.enqueue(Reply::json(R"({"status":1,"token":"old","nick":"Old"})"));
        ASSERT_TRUE(m_driver.DoLogin(QStringLiteral("old@x.com"), QStringLiteral("old-pw")));
    }

    // EXPECT instead of ASSERT because the function returns a value. QList::value gives a
    // default-constructed request when the list is empty, so a test with no requests fails its
    // checks instead of crashing.
    Recorded lastRequest() const
    {
        const QList<Recorded> requests = m_server.requests();
        EXPECT_FALSE(requests.isEmpty());
        return requests.value(requests.size() - 1);
    }

    // Declared before the driver, so the server is built first and torn down last.
    ScriptedHttpServer m_server;
    FreshLoginDriver m_driver;
    ServiceRoots::Roots m_savedRoots;
    QString m_savedDataDir;
};

} // namespace

TEST_F(LoginDataDriverTest, LoginReplyDecidesTheState)
{
    struct Case
    {
        const char* name;
        Reply reply;
        bool result;
        QString token;
        bool loggedIn;
        QString nick;
        QString lastMessage;
        QString account;
    };
    const QString newAccount = QStringLiteral("new@x.com");
    const QString oldAccount = QStringLiteral("old@x.com");
    const Case cases[] = {
        { "accepted", Reply::json(R"({"status":1,"token":"t","nick":"n"})"), true, QStringLiteral("t"), true,
            QStringLiteral("n"), QString(), newAccount },
        { "in use elsewhere", Reply::json(R"({"status":2})"), false, QString(), false, QStringLiteral("Old"),
            QStringLiteral("您的帐号已在其他电脑登录"), newAccount },
        { "refused", Reply::json(R"({"status":0,"info":"x"})"), false, QString(), false, QStringLiteral("Old"),
            QStringLiteral("x"), newAccount },
        // No answer at all keeps the previous identity whole, account included.
        { "empty reply", Reply::json(""), false, QStringLiteral("old"), true, QStringLiteral("Old"), QString(),
            oldAccount },
        { "not JSON", Reply::json("<html>busy</html>", 502), false, QStringLiteral("old"), true,
            QStringLiteral("Old"), QString(), oldAccount },
        { "not an object", Reply::json("[1]"), false, QStringLiteral("old"), true, QStringLiteral("Old"), QString(),
            oldAccount },
    };
    // ResetUser comes first so each case starts from the same state whatever the previous case
    // left behind.
    for (const Case& c : cases) {
        m_driver.ResetUser();
        loginAsOldUser();
        m_server.enqueue(c.reply);
        EXPECT_EQ(m_driver.DoLogin(newAccount, QStringLiteral("pw")), c.result) << c.name;
        EXPECT_EQ(m_driver.GetToken(), c.token) << c.name;
        EXPECT_EQ(m_driver.IsLoggedIn(), c.loggedIn) << c.name;
        // Stays true in all six cases, refused and unanswered ones included.
        EXPECT_TRUE(m_driver.IsOnlineLogin()) << c.name;
        EXPECT_EQ(m_driver.GetNick(), c.nick) << c.name;
        EXPECT_EQ(m_driver.GetLastMessage(), c.lastMessage) << c.name;
        // Both accessors are expected to hold the same text after every case.
        EXPECT_EQ(m_driver.GetLastError(), c.lastMessage) << c.name;
        EXPECT_EQ(m_driver.GetAccount(), c.account) << c.name;
    }
}

// A login's token is its own: TokenOf gives it only while that account is the signed-in one,
// and a sign-in not answered yet has none, whoever was signed in before it.
TEST_F(LoginDataDriverTest, TokenOfGivesAnAccountsOwnTokenOnlyAndNoneWhileItsSignInIsUnanswered)
{
    const QString oldAccount = QStringLiteral("old@x.com");
    const QString newAccount = QStringLiteral("new@x.com");
    loginAsOldUser();
    EXPECT_EQ(m_driver.TokenOf(oldAccount), QStringLiteral("old"));
    EXPECT_TRUE(m_driver.TokenOf(newAccount).isEmpty());
    EXPECT_TRUE(m_driver.TokenOf(QString()).isEmpty());

    // The service holds its reply to the new account's sign-in until the test lets it go.
    std::mutex lock;
    std::condition_variable changed;
    bool arrived = false;
    bool release = false;
    // The handler runs on the server's thread. It marks the request as arrived, wakes the test,
    // and then blocks until released. The 20 s cap keeps a failing test from hanging the server
    // forever.
    m_server.setHandler([&](const Recorded&) {
        std::unique_lock<std::mutex> locker(lock);
        arrived = true;
        changed.notify_all();
        changed.wait_for(locker, std::chrono::seconds(20), [&] { return release; });
        return Reply::json(R"({"status":1,"token":"new","nick":"New"})");
    });
    // Flags are reset under the lock before the thread starts; a stale "arrived" from the previous
    // round would otherwise let the wait return before the new request reached the server.
    const auto signInHeld = [&](const QString& account, bool* accepted) {
        {
            std::lock_guard<std::mutex> locker(lock);
            arrived = false;
            release = false;
        }
        // The account is captured by value and the result by pointer; *accepted is only read after
        // join in letGo.
        std::thread signIn([this, account, accepted] { *accepted = m_driver.DoLogin(account, QStringLiteral("pw")); });
        {
            std::unique_lock<std::mutex> locker(lock);
            // Waits up to 10 s for the request to reach the server. The thread is returned still
            // running, with the reply held.
            EXPECT_TRUE(changed.wait_for(locker, std::chrono::seconds(10), [&] { return arrived; }));
        }
        return signIn;
    };
    // release is set under the lock before notify_all so the handler's predicate sees it. join
    // makes both the accepted result and the driver's final state visible to the test.
    const auto letGo = [&](std::thread& signIn) {
        {
            std::lock_guard<std::mutex> locker(lock);
            release = true;
        }
        changed.notify_all();
        signIn.join();
    };

    bool accepted = false;
    std::thread signIn = signInHeld(newAccount, &accepted);
    EXPECT_EQ(m_driver.GetAccount(), newAccount);
    EXPECT_TRUE(m_driver.TokenOf(newAccount).isEmpty()) << "the previous login's token";
    EXPECT_TRUE(m_driver.TokenOf(oldAccount).isEmpty());
    EXPECT_TRUE(m_driver.GetToken().isEmpty());
    letGo(signIn);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(m_driver.TokenOf(newAccount), QStringLiteral("new"));
    EXPECT_TRUE(m_driver.TokenOf(oldAccount).isEmpty());

    // A sign-in of the same account keeps its token until the new one comes.
    signIn = signInHeld(newAccount, &accepted);
    EXPECT_EQ(m_driver.TokenOf(newAccount), QStringLiteral("new"));
    letGo(signIn);

    // A sign-in that a reset overtakes sets nothing when its reply comes.
    signIn = signInHeld(oldAccount, &accepted);
    m_driver.ResetUser();
    letGo(signIn);
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(m_driver.GetToken().isEmpty());
    EXPECT_TRUE(m_driver.GetAccount().isEmpty());
    EXPECT_FALSE(m_driver.IsLoggedIn());
}

// Sign-ins of bob and carol over each other from several threads while other threads read each
// one's token, as record writes and uploads do: a token read for an account is always that
// account's own, never the other's, and the last sign-in's pair stands at the end.
TEST_F(LoginDataDriverTest, TokensReadDuringSignInsFromSeveralThreadsAreEachAccountsOwn)
{
    const QStringList accounts = { QStringLiteral("bob@x.com"), QStringLiteral("carol@x.com") };
    m_server.setHandler([](const Recorded& request) {
        const QString email = fieldValue(decodeForm(request.body), QStringLiteral("email"));
        // The service takes a moment, as a real one does: the window a reader may fall into.
        QThread::usleep(300);
        return Reply::json(QStringLiteral(R"({"status":1,"token":"token-%1","nick":"n"})").arg(email).toUtf8());
    });
    // 4 threads × 40 = 160 sign-ins. Thread t starts at account t % 2 and alternates, so bob and
    // carol are being signed in at the same time throughout.
    constexpr int SIGN_IN_THREADS = 4;
    constexpr int SIGN_INS_PER_THREAD = 40;
    std::atomic<bool> signingIn { true };
    std::atomic<int> looks { 0 };
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> readers;
    for (const QString& account : accounts) {
        // Readers spin until signingIn is cleared. An empty token counts as allowed (a sign-in is
        // unanswered); only a token belonging to the other account is a mismatch.
        readers.emplace_back([&, account] {
            while (signingIn.load()) {
                const QString token = m_driver.TokenOf(account);
                ++looks;
                if (!token.isEmpty() && token != QStringLiteral("token-") + account) {
                    ++mismatches;
                }
            }
        });
    }
    std::vector<std::thread> signIns;
    for (int t = 0; t < SIGN_IN_THREADS; ++t) {
        signIns.emplace_back([&, t] {
            for (int i = 0; i < SIGN_INS_PER_THREAD; ++i) {
                m_driver.DoLogin(accounts.at((t + i) % accounts.size()), QStringLiteral("pw"));
            }
        });
    }
    for (std::thread& thread : signIns) {
        thread.join();
    }
    // Cleared only after every sign-in thread has joined, so readers cover the whole run.
    signingIn = false;
    for (std::thread& thread : readers) {
        thread.join();
    }
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(mismatches.load(), 0) << "of " << looks.load() << " looks";
    // Whichever sign-in finished last decides the account; it must be one of the two, and its
    // token must match it.
    const QString account = m_driver.GetAccount();
    ASSERT_TRUE(accounts.contains(account)) << account.toStdString();
    EXPECT_EQ(m_driver.TokenOf(account), QStringLiteral("token-") + account);
    EXPECT_TRUE(m_driver.IsLoggedIn());
}

TEST_F(LoginDataDriverTest, LoginFormCarriesSpecialCharactersIntact)
{
    const QString email = QStringLiteral("a+b@x.com");
    // The password holds every separator and escape character of a form body, plus a space and a
    // non-ASCII character. decodeForm leaves '+' alone, so a space sent as '+' would fail the
    // comparison; the space has to arrive percent-encoded.
    const QString password = QStringLiteral("p&w=1%+ 中");
    m_server.enqueue(Reply::json(R"({"status":1,"token":"t","nick":"n"})"));
    ASSERT_TRUE(m_driver.DoLogin(email, password));

    const Recorded request = lastRequest();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path, QByteArray("/clogin/"));
    EXPECT_FALSE(request.headers.contains("authorization"));
    const Form form = decodeForm(request.body);
    // Exactly these three fields, in this order, with nothing else in the body.
    EXPECT_EQ(fieldNames(form), QStringList({ "email", "password", "login_code" }));
    EXPECT_EQ(fieldValue(form, QStringLiteral("email")), email);
    EXPECT_EQ(fieldValue(form, QStringLiteral("password")), password);
}

TEST_F(LoginDataDriverTest, LoginCodeIsTheStoredClientIdElseTheMachineId)
{
    // Every login is refused, so both calls below send a request without ever setting a token.
    m_server.setHandler([](const Recorded&) { return Reply::json(R"({"status":0,"info":"no"})"); });

    m_driver.DoLogin(QStringLiteral("e@x.com"), QStringLiteral("pw"));
    EXPECT_EQ(fieldValue(decodeForm(lastRequest().body), QStringLiteral("login_code")), CLIENT_ID);
    EXPECT_EQ(m_driver.GetChatId(), CLIENT_ID);

    // With the stored client id emptied, the login code falls back to the machine id with every
    // ':' removed; the chat id follows the same value.
    ASSERT_TRUE(LocalStoreDataDriver::instance()->SaveUserSetting(1000, QString()));
    QString machineId = KZ_IPANDMAC().getMachineId();
    machineId.remove(QLatin1Char(':'));
    m_driver.DoLogin(QStringLiteral("e@x.com"), QStringLiteral("pw"));
    EXPECT_EQ(fieldValue(decodeForm(lastRequest().body), QStringLiteral("login_code")), machineId);
    EXPECT_EQ(m_driver.GetChatId(), machineId);
    EXPECT_FALSE(machineId.contains(QLatin1Char(':')));
}

TEST_F(LoginDataDriverTest, VipCheckCarriesTheNewTokenAndResetKeepsTheVipFlag)
{
    m_server.enqueue(Reply::json(R"({"status":1,"token":"t1","nick":"n"})"));
    ASSERT_TRUE(m_driver.DoLogin(QStringLiteral("e@x.com"), QStringLiteral("pw")));

    m_server.enqueue(Reply::json(R"({"status":1})"));
    EXPECT_TRUE(m_driver.APIVipVerify());
    EXPECT_TRUE(m_driver.IsVip());
    Recorded request = lastRequest();
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.path, QByteArray("/user/vip_verify"));
    // The exact bytes are expected, including the two spaces after "Token".
    EXPECT_EQ(request.header("Authorization"), QByteArray("Token  t1"));

    // Set just before the reset so the IsLoggingIn check below shows that the reset clears it.
    m_driver.SetLoggingIn(true);
    m_driver.ResetUser();
    // The reset clears the identity and every login flag but keeps the VIP flag from the earlier
    // check.
    EXPECT_TRUE(m_driver.IsVip());
    EXPECT_TRUE(m_driver.GetToken().isEmpty());
    EXPECT_TRUE(m_driver.GetAccount().isEmpty());
    EXPECT_TRUE(m_driver.GetNick().isEmpty());
    EXPECT_TRUE(m_driver.GetChatId().isEmpty());
    EXPECT_FALSE(m_driver.IsLoggedIn());
    EXPECT_FALSE(m_driver.IsOnlineLogin());
    EXPECT_FALSE(m_driver.IsLoggingIn());

    // Without a token no header goes out; an answer that is not JSON changes nothing.
    m_server.enqueue(Reply::json("oops"));
    // false here means the reply was not JSON. A JSON reply with status 0 below returns true and
    // clears the flag.
    EXPECT_FALSE(m_driver.APIVipVerify());
    EXPECT_TRUE(m_driver.IsVip());
    EXPECT_FALSE(lastRequest().headers.contains("authorization"));

    m_server.enqueue(Reply::json(R"({"status":0})"));
    EXPECT_TRUE(m_driver.APIVipVerify());
    EXPECT_FALSE(m_driver.IsVip());
}

TEST_F(LoginDataDriverTest, RegistrationSendsEveryFieldEncodedAndReportsTheOutcome)
{
    QSignalSpy results(&m_driver, &Login_DataDriver::signal_send_result);
    QSignalSpy bubbles(&m_driver, &Login_DataDriver::signal_show_tray_bubble);

    struct Case
    {
        QString prompt;
        QString sent;
    };
    // An empty or whitespace-only prompt is sent as "-"; any other prompt goes out verbatim,
    // including '&', '=' and '%'.
    const Case prompts[] = { { QString(), QStringLiteral("-") }, { QStringLiteral(" \t "), QStringLiteral("-") },
        { QStringLiteral("工号"), QStringLiteral("工号") }, { QStringLiteral("QQ&尾号=7%"), QStringLiteral("QQ&尾号=7%") } };
    for (const Case& c : prompts) {
        m_server.enqueue(Reply::json(R"({"status":1})"));
        EXPECT_TRUE(m_driver.API_User_Register(QStringLiteral("x"), QStringLiteral("a&b=c"), QStringLiteral("a&b=c"),
            QStringLiteral("AbCdE"), QStringLiteral("k+y"), c.prompt, QStringLiteral("Nick 名")));
        const Form form = decodeForm(lastRequest().body);
        EXPECT_EQ(fieldNames(form),
            QStringList({ "account", "pwd1", "pwd2", "piccode", "keyt", "prompt", "stoken", "nick" }));
        EXPECT_EQ(fieldValue(form, QStringLiteral("prompt")), c.sent) << c.prompt.toStdString();
        EXPECT_EQ(fieldValue(form, QStringLiteral("pwd1")), QStringLiteral("a&b=c"));
        EXPECT_EQ(fieldValue(form, QStringLiteral("keyt")), QStringLiteral("k+y"));
        EXPECT_EQ(fieldValue(form, QStringLiteral("nick")), QStringLiteral("Nick 名"));
        // The expected stoken is the MD5 hex of account, '-', and the first three characters of
        // the picture code: "x" + "-" + "AbC" from "AbCdE".
        EXPECT_EQ(fieldValue(form, QStringLiteral("stoken")),
            QString::fromLatin1(QCryptographicHash::hash("x-AbC", QCryptographicHash::Md5).toHex()));
    }
    EXPECT_EQ(lastRequest().path, QByteArray("/user/register"));
    // One bubble for each of the four successful registrations.
    ASSERT_EQ(bubbles.size(), 4);
    EXPECT_EQ(bubbles.last().at(0).toString(), QStringLiteral("注册成功，将转换到登录界面"));

    m_server.enqueue(Reply::json(R"({"status":0,"errMsg":"已注册"})"));
    EXPECT_FALSE(m_driver.API_User_Register(QStringLiteral("x"), QStringLiteral("p"), QStringLiteral("p"),
        QStringLiteral("AbC"), QStringLiteral("k"), QString(), QStringLiteral("n")));
    // The failure bubble is a fixed prefix followed by the reply's errMsg.
    EXPECT_EQ(bubbles.last().at(0).toString(), QStringLiteral("注册失败，已注册"));
    // Five results: four successes and one failure. The last one carries two "Register" tags and
    // the raw reply body.
    ASSERT_EQ(results.size(), 5);
    EXPECT_EQ(results.last(),
        QList<QVariant>({ QStringLiteral("Register"), QStringLiteral("Register"),
            QStringLiteral(R"({"status":0,"errMsg":"已注册"})") }));
}

TEST_F(LoginDataDriverTest, PasswordRecoveryPromptAndReset)
{
    QSignalSpy results(&m_driver, &Login_DataDriver::signal_send_result);
    QSignalSpy bubbles(&m_driver, &Login_DataDriver::signal_show_tray_bubble);

    m_server.enqueue(Reply::json(R"({"status":1,"prompt":"First pet?"})"));
    QString prompt;
    // The '+' in the account has to survive encoding, as the form check on the next lines shows.
    EXPECT_TRUE(m_driver.APIGetForgetPwdPrompt(QStringLiteral("a+b@x.com"), &prompt));
    EXPECT_EQ(prompt, QStringLiteral("First pet?"));
    EXPECT_EQ(lastRequest().path, QByteArray("/user/forgetpwdprompt"));
    EXPECT_EQ(fieldValue(decodeForm(lastRequest().body), QStringLiteral("account")), QStringLiteral("a+b@x.com"));

    m_server.enqueue(Reply::json(R"({"status":0})"));
    // A null out-pointer is accepted on the failure path, and the last message is set to a fixed
    // text.
    EXPECT_FALSE(m_driver.APIGetForgetPwdPrompt(QStringLiteral("a@x.com"), nullptr));
    EXPECT_EQ(m_driver.GetLastMessage(), QStringLiteral("获取提示时错误。"));

    // A boolean true status counts as success here, not only the number 1.
    m_server.enqueue(Reply::json(R"({"status":true})"));
    EXPECT_TRUE(m_driver.APIFindPW(QStringLiteral("a@x.com"), QStringLiteral("rex"), QStringLiteral("n&w%"),
        QStringLiteral("n&w%")));
    const Form form = decodeForm(lastRequest().body);
    EXPECT_EQ(lastRequest().path, QByteArray("/user/findpw"));
    EXPECT_EQ(fieldNames(form), QStringList({ "account", "pwd1", "pwd2", "keyt" }));
    EXPECT_EQ(fieldValue(form, QStringLiteral("pwd1")), QStringLiteral("n&w%"));
    // keyt carries the second argument ("rex"), the answer to the prompt.
    EXPECT_EQ(fieldValue(form, QStringLiteral("keyt")), QStringLiteral("rex"));
    EXPECT_EQ(bubbles.last().at(0).toString(), QStringLiteral("恭喜!修改密码成功，将转换到登录界面"));

    m_server.enqueue(Reply::json(R"({"status":0,"errMsg":"wrong key"})"));
    EXPECT_FALSE(m_driver.APIFindPW(QStringLiteral("a@x.com"), QStringLiteral("k"), QStringLiteral("p"),
        QStringLiteral("p")));
    EXPECT_EQ(bubbles.last().at(0).toString(), QStringLiteral("找回密码失败，wrong key"));
    // The four calls produce two results; the last one is tagged "finsPSW" / "SetForgetPwd".
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results.last().at(0).toString(), QStringLiteral("finsPSW"));
    EXPECT_EQ(results.last().at(1).toString(), QStringLiteral("SetForgetPwd"));
}

TEST_F(LoginDataDriverTest, PublishedVersionCheckSendsTheNickWithoutToken)
{
    loginAsOldUser();
    // The nick goes out in the "email" field, and its '&' must arrive encoded.
    m_driver.SetNick(QStringLiteral("A&B"));

    m_server.enqueue(Reply::json(R"({"status":200,"ver":"1.2.6.5","pub":1})"));
    QString reply;
    EXPECT_TRUE(m_driver.APICheckPublishedVersion(&reply));
    // The out-parameter receives the raw reply body, unparsed.
    EXPECT_EQ(reply, QStringLiteral(R"({"status":200,"ver":"1.2.6.5","pub":1})"));
    const Recorded request = lastRequest();
    EXPECT_EQ(request.path, QByteArray("/pub/published"));
    EXPECT_FALSE(request.headers.contains("authorization"));
    const Form form = decodeForm(request.body);
    EXPECT_EQ(fieldValue(form, QStringLiteral("email")), QStringLiteral("A&B"));
    // The version the driver sends is its own, independent of the "ver" in the reply.
    EXPECT_EQ(fieldValue(form, QStringLiteral("ver")), QStringLiteral("1.2.6.4"));

    m_server.enqueue(Reply::json(R"({"status":201})"));
    // Status 201 is not success, and a null out-pointer is accepted.
    EXPECT_FALSE(m_driver.APICheckPublishedVersion(nullptr));
}

TEST_F(LoginDataDriverTest, OnlineUsersNeedAnHttpSuccessAndStatusOne)
{
    loginAsOldUser();
    // Status 1 in the body is not enough when the HTTP status is 500; the count stays at 0.
    m_server.enqueue(Reply::json(R"({"status":1,"users":5})", 500));
    EXPECT_FALSE(m_driver.APIGetOnlineUsers());
    EXPECT_EQ(m_driver.GetOnlineUsers(), 0);

    m_server.enqueue(Reply::json(R"({"status":1,"users":5})", 200));
    EXPECT_TRUE(m_driver.APIGetOnlineUsers());
    EXPECT_EQ(m_driver.GetOnlineUsers(), 5);
    EXPECT_EQ(lastRequest().header("Authorization"), QByteArray("Token  old"));
}

TEST_F(LoginDataDriverTest, NeitherPasswordNorTokenReachesTheLog)
{
    const QString password = QStringLiteral("s3cret-Pa55");
    g_debugOutput.clear();
    // The previous handler is restored before any ASSERT, so a failing check cannot leave
    // captureMessage installed for later tests.
    const QtMessageHandler previousHandler = qInstallMessageHandler(captureMessage);
    m_server.enqueue(Reply::json(R"({"status":1,"token":"tok-Z9x","nick":"n"})"));
    // Three outcomes (accepted, refused, unanswered) are run so every logging path sees the
    // password; the first success also puts the token into play.
    const bool signedIn = m_driver.DoLogin(QStringLiteral("e@x.com"), password);
    m_server.enqueue(Reply::json(R"({"status":0,"info":"bad password"})"));
    const bool refused = m_driver.DoLogin(QStringLiteral("e@x.com"), password);
    m_server.enqueue(Reply::json("not json"));
    const bool unanswered = m_driver.DoLogin(QStringLiteral("e@x.com"), password);
    qInstallMessageHandler(previousHandler);
    ASSERT_TRUE(signedIn);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(unanswered);
    // The debug output carries the login code, never the password or the token.
    EXPECT_TRUE(g_debugOutput.contains(CLIENT_ID.toUtf8()));
    EXPECT_FALSE(g_debugOutput.contains(password.toUtf8()));
    EXPECT_FALSE(g_debugOutput.contains("tok-Z9x"));

    // The log file written by the log system is read after all three logins, for the same absence
    // checks as the console output.
    QFile log(LogFilePath("/test_log.kz"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // A wrong password is the user's to mend: information, not a warning on the console.
    EXPECT_TRUE(text.contains("[Info]@Login_DataDriver::DoLogin refused:bad password"));
    EXPECT_FALSE(text.contains("[Warn]@Login_DataDriver::DoLogin refused"));
    EXPECT_FALSE(text.contains(password.toUtf8()));
    EXPECT_FALSE(text.contains("tok-Z9x"));
}

TEST_F(LoginDataDriverTest, ReloginKeepsASingleTimer)
{
    // A second call while the timer is running must not register another one on the driver.
    m_driver.slot_relogin_execute();
    m_driver.slot_relogin_execute();
    EXPECT_EQ(QAbstractEventDispatcher::instance()->registeredTimers(&m_driver).size(), 1);
}

// One tick of the relogin timer after a login as old@x.com, for each kind of answer: only an
// unanswered login keeps the timer; a refused one ends it and the next relogin sends nothing.
TEST_F(LoginDataDriverTest, ReloginTickEndsUnlessTheLoginWentUnanswered)
{
    struct Case
    {
        const char* reply;
        bool timerKept;
        int reloginSignals;
    };
    const Case cases[] = {
        { "not json", true, 0 },
        { R"({"status":0,"info":"wrong password"})", false, 0 },
        { R"({"status":1,"token":"new","nick":"New"})", false, 1 },
    };
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // Delivers a QTimerEvent for the single registered timer straight to the driver, so a tick
    // happens without waiting for the interval. Nothing is sent when there are no timers or more
    // than one.
    const auto tick = [&] {
        const auto timers = dispatcher->registeredTimers(&m_driver);
        if (timers.size() == 1) {
            QTimerEvent event(timers.first().timerId);
            QCoreApplication::sendEvent(&m_driver, &event);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        loginAsOldUser();
        QSignalSpy relogins(&m_driver, &Login_DataDriver::signal_relogin_succ);
        // Counted so the check below proves that exactly one relogin request went out on the tick.
        const int requestsBefore = m_server.requests().size();
        m_driver.slot_relogin_execute();
        m_server.enqueue(Reply::json(c.reply));
        tick();
        EXPECT_EQ(m_server.requests().size(), requestsBefore + 1);
        // The relogin resends the password from the last login, "old-pw" from loginAsOldUser.
        EXPECT_TRUE(lastRequest().body.contains("password=old-pw"));
        EXPECT_EQ(dispatcher->registeredTimers(&m_driver).size(), c.timerKept ? 1 : 0);
        // Only the accepted reply emits signal_relogin_succ, once.
        EXPECT_EQ(relogins.size(), c.reloginSignals);
        // The reset releases the timer; the tick after it gives the driver the event at which a
        // released timer ends.
        m_driver.ResetUser();
        tick(); // a timer the reset let go of ends at its next event
        EXPECT_TRUE(dispatcher->registeredTimers(&m_driver).isEmpty());
    }

    // After a refusal the password is gone: a new relogin ends at its first tick, unsent.
    loginAsOldUser();
    m_server.enqueue(Reply::json(R"({"status":0,"info":"wrong password"})"));
    // The refused login uses "bad", which drops the stored password, so the relogin below has
    // nothing to send.
    ASSERT_FALSE(m_driver.DoLogin(QStringLiteral("old@x.com"), QStringLiteral("bad")));
    const int requestsBefore = m_server.requests().size();
    m_driver.slot_relogin_execute();
    tick();
    EXPECT_EQ(m_server.requests().size(), requestsBefore);
    EXPECT_TRUE(dispatcher->registeredTimers(&m_driver).isEmpty());
}

TEST_F(LoginDataDriverTest, ScrambledStampReplacesFileV)
{
    m_driver.WriteScrambledStamp(QStringLiteral("first"));
    m_driver.WriteScrambledStamp(QStringLiteral("AB"));
    QFile file(g_dataDir + QStringLiteral("v"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // "yyyy-MM-dd hh:mm:ss|" then "A" + 7 and "B" + 3.
    EXPECT_EQ(content.size(), 19 + 1 + 2);
    EXPECT_EQ(content.mid(19), QByteArray("|HE"));
}

TEST(LoginDataDriverEndToEnd, SignsInAgainstTheLocalPrintService)
{
    PrintServiceProcess service;
    // When the service cannot be started, the test returns with nothing changed, so there is
    // nothing to restore.
    if (!service.startOrSkip()) {
        return;
    }

    const QString savedDataDir = g_dataDir;
    g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
    QDir().mkpath(g_dataDir);
    const ServiceRoots::Roots savedRoots { ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(),
        ServiceRoots::RegisterApiUrl() };
    const std::string base = service.baseUrl().toStdString();
    // Only the first root goes to the local service; the other three keep their saved values.
    ServiceRoots::SetRoots({ base, savedRoots.login, savedRoots.userApi, savedRoots.registerApi });

    FreshLoginDriver driver;
    EXPECT_FALSE(driver.DoLogin(QStringLiteral("alice@example.com"), QStringLiteral("wrong")));
    EXPECT_FALSE(driver.GetLastMessage().isEmpty());
    EXPECT_TRUE(driver.GetToken().isEmpty());

    EXPECT_TRUE(driver.DoLogin(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass")));
    EXPECT_FALSE(driver.GetToken().isEmpty());
    EXPECT_EQ(driver.GetNick(), QStringLiteral("Alice"));
    EXPECT_TRUE(driver.IsLoggedIn());

    // The service checks the token header of the VIP check.
    driver.SetVip(false);
    EXPECT_TRUE(driver.APIVipVerify());
    EXPECT_TRUE(driver.IsVip());

    // Restored by hand because this test has no fixture. Only EXPECTs come before this point, so
    // it runs whenever the service started.
    ServiceRoots::SetRoots(savedRoots);
    g_dataDir = savedDataDir;
}
