// The bridge as the pages use it: a page script in the real web view calls ClientDataBrige
// through the page's proxy into WebUI_DataBridge, and the popup pages the bridge opens are
// shown by the stage overlay and read back what their opener left.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QWidget>

#include "PrintServiceProcess.h"
#include "RecordingUrlOpener.h"
#include "ScriptedHttpServer.h"

#include "ProcessGlobals.h"

#include "Login_DataDriver.h"

#include "WidgetResources.h"

#include "IntPopupCommonWebUi.h"
#include "MainPageSharePrinter.h"
#include "StageLevelWidgetsContainer.h"
#include "UiDriverManager.h"
#include "WebPageHost.h"
#include "WebPageRules.h"
#include "WebUI_DataBridge.h"

#include "UiDriverManagerFakes.h"
#include "WebPageTestSupport.h"

using namespace WebPageTest;

// Readable failure messages for texts.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using Reply = ScriptedHttpServer::Reply;
using Request = ScriptedHttpServer::Request;

const QString POPUP_KEY = QStringLiteral("PopupCommonWebUi");
const QString PAGE_KEY = QStringLiteral("MainPageSharePrinter");
const QString TOKEN = QStringLiteral("tok-e2e");
// Every api/ path answers this text, and the bridge is expected to hand it to the page unchanged.
const QByteArray SERVICE_JSON = R"({"status":1,"list":[1,2]})";

// raw(x) hands x to the bridge as it is, ask(object) as the pages do (JSON text); both answer
// "<typeof reply>:<reply>", so that the empty text stays apart from a missing answer.
const QString CALLER_PAGE = QStringLiteral(
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>"
    "function raw(request) {"
    "    var reply = ClientDataBrige.WebUIBridgeCall(request);"
    "    return typeof reply + ':' + reply;"
    "}"
    "function ask(request) { return raw(JSON.stringify(request)); }"
    "</script></head><body></body></html>");

// The popup keeps its host inside IntPopupCommonWebUi. Any other page must be a BaseCommonWebUi,
// or the cast yields null.
QWebView* viewOf(QWidget* page)
{
    if (auto* popup = qobject_cast<IntPopupCommonWebUi*>(page)) {
        return popup->Host()->View();
    }
    return qobject_cast<BaseCommonWebUi*>(page)->Host()->View();
}

QUrl documentUrl(QWebView* view)
{
    return view->page()->mainFrame()->url();
}

// An HTML reply with the given status, used for the probe page and the 500 error page.
ScriptedHttpServer::Reply html(const QString& body, int status = 200)
{
    Reply reply;
    reply.status = status;
    reply.body = body.toUtf8();
    reply.contentType = "text/html; charset=utf-8";
    return reply;
}

// A logged-in user, a main window with the stage overlay (its popup made once and kept, as
// the program does) and a main page showing the caller page. The print service is a scripted
// server: "api/..." answers JSON, "broken" an HTML error page, "help/page" a probe page.
class PageScriptBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitWidgetResources();
        ASSERT_TRUE(m_service.start());
        m_service.setHandler([](const Request& request) {
            // /api/slow trickles the same JSON in 4-byte pieces every 20 ms. Its 25 bytes take 7
            // pieces, about 120 ms, long enough for a page timer to fire during the call.
            if (request.path == "/api/slow") {
                Reply slow = Reply::json(SERVICE_JSON);
                slow.chunkIntervalMs = 20;
                slow.chunkSize = 4;
                return slow;
            }
            if (request.path.startsWith("/api/")) {
                return Reply::json(SERVICE_JSON);
            }
            if (request.path == "/help/page") {
                return html(ProbePage());
            }
            return html(QStringLiteral("<html><body>Internal Server Error</body></html>"), 500);
        });
        // The global data directory is swapped for the test and put back in TearDown.
        m_savedDataDir = g_dataDir;
        g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
        m_root = std::make_unique<ScopedWebRoot>(m_service.baseUrl());
        m_token = std::make_unique<ScopedToken>(TOKEN);
        // The fake top bar records the nick updates the bridge sends.
        UiDriverManager::instance()->RegisterUi(&m_topBar, UiDriverManager::UI_TOP_BAR);

        m_mainWindow = std::make_unique<QWidget>();
        m_mainWindow->resize(930, 690);
        m_stage = new StageLevelWidgetsContainer(m_mainWindow.get());
        m_stage->setGeometry(0, 0, 930, 690);
        m_page = new MainPageSharePrinter(m_mainWindow.get());
        m_mainWindow->show();

        // The popup is made and loaded once here and then the stage is closed. Cases therefore
        // start with it hidden but existing, and its view is ready for spies.
        ASSERT_TRUE(m_stage->ShowForm(POPUP_KEY, QStringLiteral("-|") + m_caller.Name()));
        m_popup = qobject_cast<IntPopupCommonWebUi*>(m_stage->Form(POPUP_KEY));
        ASSERT_NE(m_popup, nullptr);
        ASSERT_TRUE(LoadAndWait(viewOf(m_popup), [] {}));
        m_stage->Slot_CloseStageLevelWidgetsContainer();
        // Script errors are recorded from here on, after the first load.
        RecordScriptErrors(viewOf(m_popup));

        RecordScriptErrors(viewOf(m_page));
        loadIntoPage(m_caller.Name());
    }

    void TearDown() override
    {
        // The window goes first, taking stage, page and popup with it, before the token and web
        // root they may use are undone.
        m_mainWindow.reset();
        m_token.reset();
        m_root.reset();
        g_dataDir = m_savedDataDir;
    }

    void loadIntoPage(const QString& name)
    {
        // Reloads the main page with the named page and checks it shows that local page's URL.
        ASSERT_TRUE(LoadAndWait(viewOf(m_page), [&] { m_page->Slot_ReloadThisUI(PAGE_KEY, QStringLiteral("333|") + name); }));
        ASSERT_EQ(documentUrl(viewOf(m_page)), WebPageRules::LocalPageUrl(name));
    }

    // Runs script in the page (which makes the stage open the popup) and waits until the popup
    // has loaded its page and the stage shows it.
    bool openPopupBy(QWidget* page, const QString& script)
    {
        QSignalSpy loaded(viewOf(m_popup), &QWebView::loadFinished);
        Eval(viewOf(page), script);
        // Eval can finish the popup's load before returning, so an already counted load is
        // accepted. Otherwise it waits up to 10 s, then waits for the stage to show.
        return (loaded.count() > 0 || loaded.wait(10000)) && QTest::qWaitFor([&] { return m_stage->isVisible(); });
    }

    QString popupTitle() const { return m_popup->findChild<QLabel*>(QStringLiteral("popupTitleLabel"))->text(); }

    // A fixture page with the raw and ask helpers, loaded into both the main page and the popup.
    FixturePage m_caller { QStringLiteral("fixtureBridgeCaller"), CALLER_PAGE };
    ScriptedHttpServer m_service;
    QString m_savedDataDir;
    std::unique_ptr<ScopedWebRoot> m_root;
    std::unique_ptr<ScopedToken> m_token;
    // Collects the addresses the bridge opens in the browser, read back at the end of the first
    // test.
    RecordingUrlOpener m_opener;
    FakeTopBar m_topBar;
    std::unique_ptr<QWidget> m_mainWindow;
    StageLevelWidgetsContainer* m_stage = nullptr;
    MainPageSharePrinter* m_page = nullptr;
    IntPopupCommonWebUi* m_popup = nullptr;
};

} // namespace

TEST_F(PageScriptBridge, EveryCommandAnswersThePageScript)
{
    // Replies are indented JSON text with members in name order, for example lastSearchKey before
    // status.
    const QString ok = QStringLiteral("string:{\n   \"status\" : 1\n}\n");
    const QString searched = QStringLiteral("string:{\n   \"lastSearchKey\" : \"abc\",\n   \"status\" : 1\n}\n");
    const QString propOf7 = QStringLiteral("string:{\n   \"lastPrinterId\" : 7,\n   \"status\" : 1\n}\n");
    // Only the type prefix: an empty text reply, told apart from a missing one, which would read
    // "undefined:undefined".
    const QString empty = QStringLiteral("string:");
    const struct
    {
        const char* call;  // evaluated in the caller page
        QString reply;     // what the script gets
        // Left empty for calls that must not open a popup.
        QString popupPage = QString(); // the popup's document, when the call opens one
        const char* title = nullptr;
        const char* check = nullptr; // evaluated in the popup's page, must give true
    } cases[] = {
        { "ask({cmd: 'GetLoginUserInfo'})", QStringLiteral("string:{\n   \"token\" : \"tok-e2e\",\n   \"userId\" : 0\n}\n") },
        { "ask({cmd: 'UpdateUserNickOnUI', newNick: '新昵称'})", empty },
        { "ask({cmd: 'WebApi', action: 'api/list', opt: 'GET', args: {y: 2, x: 'a b'}})",
            QStringLiteral("string:") + QString::fromLatin1(SERVICE_JSON) },
        { "ask({cmd: 'WebApi', action: 'api/save', opt: 'post', args: {name: '名'}})",
            QStringLiteral("string:") + QString::fromLatin1(SERVICE_JSON) },
        { "ask({cmd: 'WebApi', action: 'broken', opt: 'get'})", empty },
        { "ask({cmd: 'WebOpenLocalBrowse', openUrl: 'https://example.com/help?a=1'})", empty },
        { "ask({cmd: 'WebOpenLocalBrowse', openUrl: 'file:///etc/passwd'})", empty },
        { "ask({cmd: 'OpenPopupCommonWebUi', url: 'help/page', title: '帮助'})",
            ok,
            m_service.baseUrl() + QStringLiteral("help/page"),
            "帮助",
            // The print service's own page gets the script objects.
            "document.title === 'object,object'" },
        { "ask({cmd: 'OpenSearchPrinter', key: 'abc'})",
            searched,
            QStringLiteral("popSearchPrinter"),
            "查找打印机",
            "document.getElementById('searchKey').value === 'abc'"
            " && !!document.querySelector('#resultList .empty')" },
        { "ask({cmd: 'GetCacheValue', key: 'lastSearchKey'})", searched },
        { "ask({cmd: 'SetPrinterProp', key: 7})",
            propOf7,
            QStringLiteral("popSetPrinterProp"),
            "设置打印机属性",
            "document.getElementById('printerName').textContent === '打印机编号：7'"
            " && !document.getElementById('saveButton').disabled" },
        { "ask({cmd: 'GetCacheValue', key: 'lastPrinterId'})", propOf7 },
        { "ask({cmd: 'OpenSetPrinterLocalConfig',"
          "     lastLocalPrinter: {printer_name: 'HP LaserJet', driver_name: 'hpcups', color: 1}})",
            ok,
            QStringLiteral("popSetPrinterLocalConfig"),
            "配置本地打印机",
            "document.getElementById('printerName').textContent === '打印机：HP LaserJet'" },
        { "ask({cmd: 'GetCacheValue', key: 'lastLocalPrinter'})",
            QStringLiteral("string:{\n   \"color\" : 1,\n   \"driver_name\" : \"hpcups\",\n"
                           "   \"printer_name\" : \"HP LaserJet\"\n}\n") },
        { "ask({cmd: 'GetCacheValue', key: 'neverStored'})", QStringLiteral("string:null\n") },

        // Bad requests: the empty text, no service call, no popup, nothing changed.
        { "raw('[1]')", empty },
        { "raw('not json')", empty },
        { "raw({cmd: 'GetLoginUserInfo'})", empty }, // an object is not a request text
        { "raw(42)", empty },
        { "raw(null)", empty },
        { "raw(undefined)", empty },
        { "ask({})", empty },
        { "ask({cmd: 'NoSuchCommand'})", empty },
        { "ask({cmd: 'getcachevalue', key: 'lastSearchKey'})", empty },
        { "ask({cmd: ['GetLoginUserInfo']})", empty },
        { "ask({cmd: 'GetCacheValue', key: {}})", empty },
        { "ask({cmd: 'UpdateUserNickOnUI', newNick: ['x']})", empty },
        { "ask({cmd: 'WebApi', action: 'api/list', opt: 'get', args: [1]})", empty },
        { "ask({cmd: 'WebApi', action: 'api/list', opt: 'get', args: {x: {y: 1}}})", empty },
        { "ask({cmd: 'WebOpenLocalBrowse', openUrl: ['https://example.com/']})", empty },
        { "ask({cmd: 'OpenPopupCommonWebUi', url: 'help/page', title: {}})", empty },
        { "ask({cmd: 'OpenSearchPrinter', key: ['x']})", empty },
        { "ask({cmd: 'SetPrinterProp', key: '8'})", empty },
        { "ask({cmd: 'SetPrinterProp', key: -1})", empty },
    };

    // Counts popup loads, so calls meant to open nothing can prove they started none.
    QSignalSpy popupLoads(viewOf(m_popup), &QWebView::loadStarted);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const QString script = QString::fromUtf8(c.call);
        if (c.popupPage.isEmpty()) {
            EXPECT_EQ(Eval(viewOf(m_page), script), c.reply);
            // Lets any queued popup request run before checking that none started.
            QCoreApplication::processEvents();
            EXPECT_EQ(popupLoads.count(), 0);
            EXPECT_FALSE(m_stage->isVisible());
            continue;
        }
        // The reply is kept in window.lastReply because the popup loads inside this call and the
        // value is read afterwards.
        ASSERT_TRUE(openPopupBy(m_page, QStringLiteral("window.lastReply = ") + script));
        EXPECT_EQ(Eval(viewOf(m_page), QStringLiteral("window.lastReply")), c.reply);
        // An http page is the service's own address; any other name is a local page.
        const QUrl expected = c.popupPage.startsWith(QLatin1String("http")) ? QUrl(c.popupPage)
                                                                             : WebPageRules::LocalPageUrl(c.popupPage);
        EXPECT_EQ(documentUrl(viewOf(m_popup)), expected);
        EXPECT_TRUE(m_popup->isVisible());
        EXPECT_EQ(popupTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(Eval(viewOf(m_popup), QString::fromUtf8(c.check)), QStringLiteral("true"));
        EXPECT_EQ(ScriptErrors(viewOf(m_popup)), QString());

        // The popup's own close call hides the stage again.
        EXPECT_EQ(Eval(viewOf(m_popup), QStringLiteral("ParentWidget.WebUIBridgeCall('CloseWidget')")), QString());
        EXPECT_FALSE(m_stage->isVisible());
        // Cleared so the next case counts only its own loads.
        popupLoads.clear();
    }

    // What the calls did outside the page: the service was asked with the token (the popup's
    // page without it, the search popup for its key), the browser got the web address only,
    // the top bar the new nick.
    const QList<Request> requests = m_service.requests();
    // Five requests: the three WebApi calls, the probe page and the search popup's query. The
    // other calls must reach no service.
    ASSERT_EQ(requests.size(), 5);
    // Arguments are sent in name order with a blank as %20, and a POST body carries its text as
    // percent-encoded UTF-8 bytes.
    const struct
    {
        QByteArray method;
        QByteArray path;
        QByteArray query;
        QByteArray body;
        QByteArray authorization;
    } sent[] = {
        { "GET", "/api/list", "x=a%20b&y=2", "", "Token  tok-e2e" },
        { "POST", "/api/save", "", "name=%E5%90%8D", "Token  tok-e2e" },
        { "GET", "/broken", "", "", "Token  tok-e2e" },
        { "GET", "/help/page", "", "", "" },
        { "GET", "/user/queryPrinterUser/", "q=abc", "", "Token  tok-e2e" },
    };
    for (int i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].method, sent[i].method);
        EXPECT_EQ(requests[i].path, sent[i].path);
        EXPECT_EQ(requests[i].query, sent[i].query);
        EXPECT_EQ(requests[i].body, sent[i].body);
        EXPECT_EQ(requests[i].header("Authorization"), sent[i].authorization);
    }
    EXPECT_EQ(m_opener.openedUrls(), QList<QUrl> { QUrl(QStringLiteral("https://example.com/help?a=1")) });
    ASSERT_EQ(m_topBar.users.size(), 1);
    EXPECT_EQ(m_topBar.users[0].first, std::string("新昵称"));
    // The nick change also reached the login data.
    EXPECT_EQ(Login_DataDriver::instance()->GetNick(), QStringLiteral("新昵称"));
    EXPECT_EQ(ScriptErrors(viewOf(m_page)), QString());
}

TEST_F(PageScriptBridge, TheSearchPageOpensThePopupWithTheTypedKey)
{
    loadIntoPage(QStringLiteral("mainPageSearchPrinter"));
    ASSERT_TRUE(openPopupBy(m_page,
        QStringLiteral("document.getElementById('searchKey').value = ' Bob 打印机';"
                       "document.querySelector('#searchForm button').click();")));
    EXPECT_EQ(documentUrl(viewOf(m_popup)), WebPageRules::LocalPageUrl(QStringLiteral("popSearchPrinter")));
    EXPECT_EQ(popupTitle(), QStringLiteral("查找打印机"));
    EXPECT_EQ(Eval(viewOf(m_popup), QStringLiteral("document.getElementById('searchKey').value")),
        QStringLiteral(" Bob 打印机"));
    EXPECT_EQ(ScriptErrors(viewOf(m_page)), QString());
    EXPECT_EQ(ScriptErrors(viewOf(m_popup)), QString());
}

TEST(PageScriptBridgeService, WebApiReachesTheLocalPrintServiceWithTheUsersToken)
{
    PrintServiceProcess service;
    // The test ends without checks when the local print service cannot be started.
    if (!service.startOrSkip()) {
        return;
    }
    const QString savedDataDir = g_dataDir;
    g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
    ScopedWebRoot root(service.baseUrl());
    FixturePage caller(QStringLiteral("fixtureBridgeService"), CALLER_PAGE);
    // Built without a window; its view still runs the caller page.
    MainPageSharePrinter page;
    ASSERT_TRUE(LoadAndWait(viewOf(&page), [&] {
        page.Slot_ReloadThisUI(PAGE_KEY, QStringLiteral("333|") + caller.Name());
    }));
    // Logged in after the page is loaded; the calls below are expected to carry this login's
    // token.
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass")));

    // Each call gives the member names the service answered, or the reply's own status.
    const struct
    {
        const char* request;
        const char* extract;
        const char* expected;
    } calls[] = {
        { "{cmd: 'WebApi', action: 'follow/list', opt: 'get'}", "r.map(function (f) { return f.email; })",
            "bob@example.com" },
        { "{cmd: 'WebApi', action: 'user/queryPrinterUser/', opt: 'get', args: {q: 'bob'}}",
            "r.map(function (p) { return p.id + ' ' + p.email; })", "1002 bob@example.com" },
        { "{cmd: 'WebApi', action: 'white', opt: 'post', args: {email: 'carol@example.com'}}", "r.status", "201" },
        { "{cmd: 'WebApi', action: 'white/list', opt: 'get'}", "r.map(function (w) { return w.email; })",
            "carol@example.com" },
    };
    for (const auto& c : calls) {
        // Each call parses the bridge's text reply and turns the picked members into a string for
        // comparison.
        const QString script = QStringLiteral("var r = JSON.parse(ClientDataBrige.WebUIBridgeCall(JSON.stringify(%1)));"
                                              "String(%2);")
                                   .arg(QString::fromUtf8(c.request), QString::fromUtf8(c.extract));
        EXPECT_EQ(Eval(viewOf(&page), script), QString::fromUtf8(c.expected)) << c.request;
    }

    // Without a login the service refuses; its JSON refusal reaches the page as it came.
    Login_DataDriver::instance()->ResetUser();
    EXPECT_EQ(Eval(viewOf(&page),
                  QStringLiteral("JSON.parse(ClientDataBrige.WebUIBridgeCall("
                                 "JSON.stringify({cmd: 'WebApi', action: 'follow/list', opt: 'get'}))).status")),
        QStringLiteral("401"));
    // Puts the global data directory back.
    g_dataDir = savedDataDir;
}

// ---- a hostile page ----------------------------------------------------------------------

TEST_F(PageScriptBridge, AScriptSeesNothingOfConsequenceBesideTheCall)
{
    // QObject's own members come with any object the engine is given; nothing of the bridge
    // singleton or of the page widget does.
    const QString members = QStringLiteral("WebUIBridgeCall(QString),deleteLater(),destroyed(),destroyed(QObject*),"
                                           "objectName,objectNameChanged(QString)");
    // Both script objects must show only the call and QObject's own members, sorted by name.
    for (const char* object : { "ClientDataBrige", "ParentWidget" }) {
        EXPECT_EQ(Eval(viewOf(m_page),
                      QStringLiteral("Object.getOwnPropertyNames(%1).sort().join(',')").arg(QLatin1String(object))),
            members)
            << object;
    }
    // Renaming the proxy renames neither the singleton nor the page.
    Eval(viewOf(m_page), QStringLiteral("ClientDataBrige.objectName = 'x'; ParentWidget.objectName = 'y';"));
    EXPECT_EQ(WebUI_DataBridge::instance()->objectName(), QString());
    EXPECT_EQ(m_page->objectName(), QString());
    // The bridge still answers after the renaming.
    EXPECT_EQ(Eval(viewOf(m_page), QStringLiteral("ask({cmd: 'GetCacheValue', key: 'neverStored'})")),
        QStringLiteral("string:null\n"));
}

TEST_F(PageScriptBridge, DeletingTheObjectsDuringACallBreaksNeitherTheCallNorThePopup)
{
    // The QPointers show below whether the real bridge and popup outlived the script's deleteLater
    // calls.
    QPointer<WebUI_DataBridge> bridge(WebUI_DataBridge::instance());
    QPointer<IntPopupCommonWebUi> popup(m_popup);
    ASSERT_TRUE(openPopupBy(m_page, QStringLiteral("ask({cmd: 'OpenPopupCommonWebUi', url: 'x', title: 't'})")));
    // Loads the caller page into the popup so its script has raw and ask.
    ASSERT_TRUE(LoadAndWait(viewOf(m_popup), [&] { m_stage->ShowForm(POPUP_KEY, QStringLiteral("t|") + m_caller.Name()); }));

    // The slow reply keeps the call inside the data layer's event loop while the timer
    // deletes both objects.
    EXPECT_EQ(Eval(viewOf(m_popup),
                  QStringLiteral("setTimeout(function () {"
                                 "    ClientDataBrige.deleteLater(); ParentWidget.deleteLater(); window.deleted = true;"
                                 "}, 0);"
                                 "ask({cmd: 'WebApi', action: 'api/slow', opt: 'get'}) + '|' + window.deleted")),
        QStringLiteral("string:") + QString::fromLatin1(SERVICE_JSON) + QStringLiteral("|true"));
    // Runs the deferred deletions the script asked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // After the deletion the script's objects refuse calls.
    EXPECT_EQ(Eval(viewOf(m_popup),
                  QStringLiteral("try { ClientDataBrige.WebUIBridgeCall('{}'); 'called'; } catch (e) { 'refused'; }")),
        QStringLiteral("refused"));
    // Only the script-side objects went; the bridge singleton and the popup remain.
    ASSERT_FALSE(bridge.isNull());
    ASSERT_FALSE(popup.isNull());

    // The popup's next document has both objects again.
    ASSERT_TRUE(openPopupBy(m_page, QStringLiteral("ask({cmd: 'OpenSearchPrinter', key: 'again'})")));
    EXPECT_EQ(Eval(viewOf(m_popup), QStringLiteral("document.getElementById('searchKey').value")), QStringLiteral("again"));
    Eval(viewOf(m_popup), QStringLiteral("ParentWidget.WebUIBridgeCall('CloseWidget')"));
    EXPECT_FALSE(m_stage->isVisible());
    EXPECT_EQ(ScriptErrors(viewOf(m_popup)), QString());
}

TEST_F(PageScriptBridge, NoPageScriptRunsWhileThePageIsTornDown)
{
    // A handler on the objects' "destroyed" signal would run inside the page's destructor and
    // call into the half-destroyed page.
    Eval(viewOf(m_page), QStringLiteral("function closeAll() {"
                                        "    try { ParentWidget.WebUIBridgeCall('CloseWidget'); } catch (e) {}"
                                        "    try { ClientDataBrige.WebUIBridgeCall('{\"cmd\":\"UpdateUserNickOnUI\",\"newNick\":\"gone\"}'); } catch (e) {}"
                                        "}"
                                        "ClientDataBrige.destroyed.connect(closeAll);"
                                        "window.addEventListener('unload', closeAll);"
                                        "ParentWidget.destroyed.connect(closeAll);"));
    // Counts close signals to show the page's teardown ran no page script.
    QSignalSpy closed(m_page, &BaseCommonWebUi::signal_close_clicked);
    delete m_page;
    m_page = nullptr;
    EXPECT_EQ(closed.count(), 0);
    // No nick update came through either.
    EXPECT_TRUE(m_topBar.users.isEmpty());
}
