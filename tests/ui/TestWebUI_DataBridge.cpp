/*
 * Tests the web-page bridge's JSON command handling against a local scripted HTTP server. The
 * hub's loading and stage signals are recorded as plain strings, and the test checks them together
 * with the HTTP requests the server saw. The fixture points the data directory and every service
 * root at the test setup, then restores both after each test. Tests that need a token call login()
 * first, so the requests the bridge itself made can be told apart from the login request.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <memory>

#include <QDir>
#include <QStringList>
#include <QUrl>

#include "RecordingUrlOpener.h"
#include "ScriptedHttpServer.h"

#include "ProcessGlobals.h"

#include "DataDriver.h"
#include "Login_DataDriver.h"
#include "ServiceRoots.h"

#include "UiDriverManager.h"
#include "WebUI_DataBridge.h"

#include "UiDriverManagerFakes.h"

namespace {

using Reply = ScriptedHttpServer::Reply;
using Request = ScriptedHttpServer::Request;

// Sends one raw request text to the bridge singleton and returns its answer as it came. An empty
// QString is how the tests see a refused or silent command.
QString call(const QString& request)
{
    return WebUI_DataBridge::instance()->WebUIBridgeCall(request);
}

// The bridge against a scripted print service, with the hub's loading and stage signals
// recorded in the order they came: "start", "close", "stage:<key>:<text>".
class WebUI_DataBridgeTest : public ::testing::Test
{
protected:
    // The server must be running before baseUrl() is read. The saved data directory and roots are
    // put back in TearDown, so the process-wide settings do not leak into later tests.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start());
        m_savedDataDir = g_dataDir;
        g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
        m_savedRoots = {
            ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(), ServiceRoots::RegisterApiUrl()
        };
        m_base = m_server.baseUrl();
        const std::string base = m_base.toStdString();
        ServiceRoots::SetRoots({ base, base.substr(0, base.size() - 1), base, base });

        UiDriverManager* hub = UiDriverManager::instance();
        // The lambdas are connected with m_context as their context object. Resetting it in
        // TearDown therefore cuts them off from the singleton hub before m_events goes away with
        // the fixture.
        m_context = std::make_unique<QObject>();
        QObject::connect(hub, &UiDriverManager::signal_api_start_loading, m_context.get(), [this] {
            m_events << QStringLiteral("start");
        });
        QObject::connect(hub, &UiDriverManager::signal_api_close_loading, m_context.get(), [this] {
            m_events << QStringLiteral("close");
        });
        QObject::connect(hub,
            &UiDriverManager::Signal_ShowFormOnStageLevelByKeyName,
            m_context.get(),
            [this](const QString& key, const QString& text) {
                m_events << QStringLiteral("stage:") + key + QLatin1Char(':') + text;
            });
    }

    void TearDown() override
    {
        m_context.reset();
        // The login singleton outlives the test, so the user is cleared here; otherwise a later
        // test would start logged in with token "t0k".
        Login_DataDriver::instance()->ResetUser();
        ServiceRoots::SetRoots(m_savedRoots);
        g_dataDir = m_savedDataDir;
    }

    // Queues one login reply and logs in through it. It then remembers how many requests the
    // server has seen, so bridgeRequests() can skip them. The token "t0k" from this reply is what
    // later shows up in the Authorization header.
    void login()
    {
        m_server.enqueue(Reply::json(R"({"status":1,"token":"t0k","nick":"n"})"));
        ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(QStringLiteral("a@x.y"), QStringLiteral("pw")));
        m_loginRequests = m_server.requests().size();
    }

    // Requests the bridge made (those of the login left out).
    QList<Request> bridgeRequests() const { return m_server.requests().mid(m_loginRequests); }

    ScriptedHttpServer m_server;
    QString m_base;
    QString m_savedDataDir;
    ServiceRoots::Roots m_savedRoots;
    std::unique_ptr<QObject> m_context;
    QStringList m_events;
    // Count of requests made by login(); it stays 0 when a test never logs in, and then every
    // server request counts as the bridge's.
    int m_loginRequests = 0;
};

} // namespace

// Each malformed request must answer empty and have no effect. The list covers broken JSON,
// non-object roots, unknown or wrongly cased commands, and fields of the wrong type. It also
// covers args holding arrays or nested objects. "before" is read after login so the cache check at
// the end compares like with like.
TEST_F(WebUI_DataBridgeTest, BadRequestsAnswerEmptyAndDoNothing)
{
    login();
    const QString before = call(QStringLiteral(R"({"cmd":"GetCacheValue","key":"lastPrinterId"})"));
    const char* const requests[] = {
        "",
        "not json",
        "{\"cmd\":\"GetCacheValue\"",
        "{}",
        "{\"cmd\":\"NoSuchCommand\"}",
        "{\"cmd\":\"getcachevalue\",\"key\":\"lastSearchKey\"}",
        "[1]",
        "5",
        "\"x\"",
        "null",
        "{\"cmd\":{}}",
        "{\"cmd\":[\"WebApi\"]}",
        "{\"cmd\":\"SetPrinterProp\",\"key\":-1}",
        "{\"cmd\":\"SetPrinterProp\",\"key\":\"7\"}",
        "{\"cmd\":\"SetPrinterProp\",\"key\":[7]}",
        "{\"cmd\":\"GetCacheValue\",\"key\":{}}",
        "{\"cmd\":\"UpdateUserNickOnUI\",\"newNick\":[\"x\"]}",
        "{\"cmd\":\"WebApi\",\"action\":\"a\",\"args\":\"s\"}",
        "{\"cmd\":\"WebApi\",\"action\":\"a\",\"args\":[1]}",
        "{\"cmd\":\"WebApi\",\"action\":\"a\",\"args\":{\"x\":[1]}}",
        "{\"cmd\":\"WebApi\",\"action\":\"a\",\"args\":{\"a\":1,\"x\":{\"y\":1}}}",
        "{\"cmd\":\"WebApi\",\"action\":{},\"args\":{}}",
        "{\"cmd\":\"WebOpenLocalBrowse\",\"openUrl\":{\"u\":\"http://x.y/\"}}",
        "{\"cmd\":\"OpenPopupCommonWebUi\",\"url\":[],\"title\":\"t\"}",
        "{\"cmd\":\"OpenSearchPrinter\",\"key\":{}}",
    };
    for (const char* request : requests) {
        EXPECT_EQ(call(QString::fromUtf8(request)), QString()) << request;
    }
    // No HTTP request, no signal, no nick change and no cache change proves the refused requests
    // really did nothing.
    EXPECT_TRUE(bridgeRequests().isEmpty());
    EXPECT_TRUE(m_events.isEmpty()) << m_events.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(Login_DataDriver::instance()->GetNick(), QStringLiteral("n"));
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"GetCacheValue","key":"lastPrinterId"})")), before);
}

// Runs without login and checks that the server sees no request. Each opener stores its reply
// object in the cache under its own key, and GetCacheValue returns that same styled text. A key
// never stored comes back as jsoncpp's "null\n".
TEST_F(WebUI_DataBridgeTest, PopupOpenersLeaveTheirValueAndAskTheStage)
{
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"GetCacheValue","key":"neverStored"})")), QStringLiteral("null\n"));

    const QString search = QStringLiteral("{\n   \"lastSearchKey\" : \"abc\",\n   \"status\" : 1\n}\n");
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"OpenSearchPrinter","key":"abc"})")), search);
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"GetCacheValue","key":"lastSearchKey"})")), search);
    // OpenSearchPrinter wraps its stage signal in start and close, while SetPrinterProp and
    // OpenSetPrinterLocalConfig below emit only the stage signal. The stage text is
    // "title|target".
    EXPECT_EQ(m_events,
        QStringList({ QStringLiteral("start"),
            QStringLiteral("stage:PopupCommonWebUi:查找打印机|popSearchPrinter"),
            QStringLiteral("close") }));
    m_events.clear();

    const QString prop = QStringLiteral("{\n   \"lastPrinterId\" : 7,\n   \"status\" : 1\n}\n");
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"SetPrinterProp","key":7})")), prop);
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"GetCacheValue","key":"lastPrinterId"})")), prop);
    EXPECT_EQ(m_events, QStringList{ QStringLiteral("stage:PopupCommonWebUi:设置打印机属性|popSetPrinterProp") });
    m_events.clear();

    const QString ok = QStringLiteral("{\n   \"status\" : 1\n}\n");
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"OpenSetPrinterLocalConfig","lastLocalPrinter":{"name":"HP","id":[1,2]}})")),
        ok);
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"GetCacheValue","key":"lastLocalPrinter"})")),
        QStringLiteral("{\n   \"id\" : [ 1, 2 ],\n   \"name\" : \"HP\"\n}\n"));
    EXPECT_EQ(m_events,
        QStringList{ QStringLiteral("stage:PopupCommonWebUi:配置本地打印机|popSetPrinterLocalConfig") });
    m_events.clear();

    // The page lies below the print-service root; a "|" of the title must not move it.
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"OpenPopupCommonWebUi","url":"help/page","title":"Help"})")), ok);
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"OpenPopupCommonWebUi","url":"help/page","title":"A|B"})")), ok);
    // The page URL is m_base plus the relative path. An ASCII "|" inside a title comes out as the
    // full-width "｜", so splitting the stage text on the last "|" still yields the URL.
    EXPECT_EQ(m_events,
        QStringList({ QStringLiteral("start"),
            QStringLiteral("stage:PopupCommonWebUi:Help|") + m_base + QStringLiteral("help/page"),
            QStringLiteral("close"),
            QStringLiteral("start"),
            QStringLiteral("stage:PopupCommonWebUi:A｜B|") + m_base + QStringLiteral("help/page"),
            QStringLiteral("close") }));
    EXPECT_TRUE(m_server.requests().isEmpty());
}

// The opt value selects the HTTP method regardless of case. An empty, missing or unrecognised opt
// ("put" here) falls back to POST. GET and DELETE carry the args in the query, and the others
// carry them in the body. Keys are sorted, so {"y":2,"x":1} is sent as "x=1&y=2".
TEST_F(WebUI_DataBridgeTest, WebApiMapsTheOptionToTheMethodAndSortsTheArgs)
{
    login();
    struct Case
    {
        const char* request;
        QByteArray method;
        QByteArray query;
        QByteArray body;
    };
    const Case cases[] = {
        { R"({"cmd":"WebApi","action":"a/b","opt":"GET","args":{"y":2,"x":1}})", "GET", "x=1&y=2", "" },
        { R"({"cmd":"WebApi","action":"a/b","opt":"get","args":{}})", "GET", "", "" },
        { R"({"cmd":"WebApi","action":"a/b","opt":"post","args":{"y":2,"x":1}})", "POST", "", "x=1&y=2" },
        { R"({"cmd":"WebApi","action":"a/b","opt":"Patch","args":{"y":2,"x":1}})", "PATCH", "", "x=1&y=2" },
        { R"({"cmd":"WebApi","action":"a/b","opt":"DELETE","args":{"y":2,"x":1}})", "DELETE", "x=1&y=2", "" },
        { R"({"cmd":"WebApi","action":"a/b","opt":"","args":{"y":2,"x":1}})", "POST", "", "x=1&y=2" },
        { R"({"cmd":"WebApi","action":"a/b","opt":"put","args":{"x":1}})", "POST", "", "x=1" },
        { R"({"cmd":"WebApi","action":"a/b"})", "POST", "", "" },
        // Texts as jsoncpp writes them; null is the empty text.
        { R"({"cmd":"WebApi","action":"a/b","opt":"get","args":{"b":true,"n":null,"r":1.5,"u":-3}})",
            "GET",
            "b=true&n=&r=1.5&u=-3",
            "" },
        // Names and values stay one field whatever they hold.
        { R"({"cmd":"WebApi","action":"a/b","opt":"get","args":{"q":"a&b=c d+e","名":"值"}})",
            "GET",
            "q=a%26b%3Dc%20d%2Be&%E5%90%8D=%E5%80%BC",
            "" },
        { R"({"cmd":"WebApi","action":"a/b","opt":"post","args":{"k&x=1":"v&y=2"}})",
            "POST",
            "",
            "k%26x%3D1=v%26y%3D2" },
    };
    for (const Case& c : cases) {
        // One reply is queued per case, and the bridge must return its JSON body unchanged.
        m_server.enqueue(Reply::json(R"({"status":1,"data":"d"})"));
        EXPECT_EQ(call(QString::fromUtf8(c.request)), QStringLiteral(R"({"status":1,"data":"d"})")) << c.request;
    }
    const QList<Request> requests = bridgeRequests();
    // Exactly one request per case, in case order, so requests[i] can be matched with cases[i].
    ASSERT_EQ(requests.size(), int(std::size(cases)));
    for (int i = 0; i < requests.size(); ++i) {
        const Request& r = requests[i];
        SCOPED_TRACE(cases[i].request);
        EXPECT_EQ(r.method, cases[i].method);
        EXPECT_EQ(r.path, QByteArray("/a/b"));
        EXPECT_EQ(r.query, cases[i].query);
        EXPECT_EQ(r.body, cases[i].body);
        // The header is "Token", two spaces, then the token from login().
        EXPECT_EQ(r.header("Authorization"), QByteArray("Token  t0k"));
    }
    EXPECT_TRUE(m_events.isEmpty());
}

// Only a reply that parses whole as JSON is passed on. The checks cover an HTML 500 page, an empty
// 200 body, and JSON followed by trailing text, which all answer empty.
TEST_F(WebUI_DataBridgeTest, WebApiPassesOnlyJsonReplies)
{
    const QString request = QStringLiteral(R"({"cmd":"WebApi","action":"x","opt":"get"})");
    Reply html;
    html.status = 500;
    html.contentType = "text/html";
    html.body = "<html><body>Internal Server Error</body></html>";
    m_server.enqueue(html);
    EXPECT_EQ(call(request), QString());
    m_server.enqueue(Reply::json("", 200));
    EXPECT_EQ(call(request), QString());
    m_server.enqueue(Reply::json(R"({"status":1} trailing)"));
    EXPECT_EQ(call(request), QString());
    // A JSON answer is passed on as it came, whatever its HTTP status; no token before a login.
    m_server.enqueue(Reply::json(R"({"status":0,"msg":"名"})", 403));
    EXPECT_EQ(call(request), QStringLiteral(R"({"status":0,"msg":"名"})"));
    // All four requests reached the server, so the empty answers come from checking the reply and
    // not from skipping the call. The last request carries no Authorization header because nobody
    // logged in.
    ASSERT_EQ(m_server.requests().size(), 4);
    EXPECT_TRUE(m_server.requests().last().header("Authorization").isEmpty());
}

// GetLoginUserInfo reports an empty token and userId 0 while logged out. After login it reports
// "t0k" with userId still 0, since the login reply carries no user id.
TEST_F(WebUI_DataBridgeTest, LoginInfoAndNick)
{
    const QString loggedOut = QStringLiteral("{\n   \"token\" : \"\",\n   \"userId\" : 0\n}\n");
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"GetLoginUserInfo"})")), loggedOut);
    login();
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"GetLoginUserInfo"})")),
        QStringLiteral("{\n   \"token\" : \"t0k\",\n   \"userId\" : 0\n}\n"));

    // With a top bar registered at the hub, UpdateUserNickOnUI answers empty, changes the stored
    // nick, and hands the bar one (nick, empty) pair.
    FakeTopBar topBar;
    UiDriverManager::instance()->RegisterUi(&topBar, UiDriverManager::UI_TOP_BAR);
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"UpdateUserNickOnUI","newNick":"新昵称"})")), QString());
    EXPECT_EQ(Login_DataDriver::instance()->GetNick(), QStringLiteral("新昵称"));
    ASSERT_EQ(topBar.users.size(), 1);
    EXPECT_EQ(topBar.users[0].first, std::string("新昵称"));
    EXPECT_EQ(topBar.users[0].second, std::string());

    Login_DataDriver::instance()->ResetUser();
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"GetLoginUserInfo"})")), loggedOut);
}

// Every browse request answers empty, whether it is opened or refused. The only sign of which it
// was is the list the opener records. Only http and https addresses with a host are passed on,
// with the scheme matched regardless of case.
TEST_F(WebUI_DataBridgeTest, BrowserOpensWebAddressesOnly)
{
    RecordingUrlOpener opener;
    const char* const opened[] = {
        "http://example.com/a?b=1",
        "https://example.com/",
        "HTTPS://Example.com/x",
    };
    const char* const refused[] = {
        "file:///etc/passwd",
        "FILE:///etc/passwd",
        "javascript:alert(1)",
        "ftp://example.com/",
        "mailto:a@example.com",
        "data:text/html,hi",
        "smb://host/share",
        "/etc/passwd",
        "example.com",
        "http:///nohost",
        "",
    };
    for (const char* url : opened) {
        const QString request = QStringLiteral(R"({"cmd":"WebOpenLocalBrowse","openUrl":"%1"})").arg(QLatin1String(url));
        EXPECT_EQ(call(request), QString()) << url;
    }
    for (const char* url : refused) {
        const QString request = QStringLiteral(R"({"cmd":"WebOpenLocalBrowse","openUrl":"%1"})").arg(QLatin1String(url));
        EXPECT_EQ(call(request), QString()) << url;
    }
    const QList<QUrl> urls = opener.openedUrls();
    // The refused addresses add nothing, so the recorded list must equal the opened list exactly,
    // in order.
    ASSERT_EQ(urls.size(), int(std::size(opened)));
    for (int i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(urls[i], QUrl(QLatin1String(opened[i]))) << opened[i];
    }
}
