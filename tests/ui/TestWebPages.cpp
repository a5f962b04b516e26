/*
 * Drives the web page widgets end to end through a real web view, loading fixture pages, shipped
 * pages or pages from local scripted HTTP servers. Each test then reads the document title,
 * evaluated script, spied signals or recorded requests. LoadAndWait runs a trigger and waits for
 * the view to finish, and a probe page's title is compared with OBJECTS_PRESENT or OBJECTS_ABSENT.
 * ScopedWebRoot makes a server the print service origin and ScopedToken sets the login token sent
 * as the Authorization header. The driver manager, AppSetting cache and bridge are shared
 * singletons, so tests clear the cache values and printer lists they rely on.
 */
#include <gtest/gtest.h>

#include <memory>

#include <json/value.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMetaMethod>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include "RecordingUrlOpener.h"
#include "ScriptedHttpServer.h"

#include "AppSetting.h"

#include "BaseCommonWebUi.h"
#include "IntPopupCommonWebUi.h"
#include "MainPageIndex.h"
#include "MainPageSearchPrinter.h"
#include "MainPageSharePrinter.h"
#include "MainPageUserCommunity.h"
#include "UiDriverManager.h"
#include "WebPageHost.h"
#include "WebPageRules.h"
#include "WebUI_DataBridge.h"
#include "WebUiCallProxy.h"
#include "WindowPopChoosePrinter_WebUi.h"

#include "WebPageTestSupport.h"

using namespace WebPageTest;

namespace {

// Expected title when both script objects exist: the two typeof results joined by a comma.
const QString OBJECTS_PRESENT = QStringLiteral("object,object");
// Expected title when neither object was added to the document's window.
const QString OBJECTS_ABSENT = QStringLiteral("undefined,undefined");

// One overload for each page base type the tests use; both reach the web view through Host().
QWebView* viewOf(BaseCommonWebUi& page)
{
    return page.Host()->View();
}

QWebView* viewOf(IntPopupCommonWebUi& page)
{
    return page.Host()->View();
}

// requestedUrl is the address asked for, not where the frame ended after redirects or failure, so
// a missing local file still reports its own URL.
QUrl requestedUrl(QWebView* view)
{
    return view->page()->mainFrame()->requestedUrl();
}

// deleteLater only queues a DeferredDelete event, and sending those posted events makes any
// deleteLater a script called take effect now. A QPointer check afterwards then shows whether the
// object survived.
void processDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Wraps a body as an HTML reply whose content type names UTF-8, matching how the body is encoded.
ScriptedHttpServer::Reply html(const QString& body)
{
    ScriptedHttpServer::Reply reply;
    reply.body = body.toUtf8();
    reply.contentType = "text/html; charset=utf-8";
    return reply;
}

} // namespace

// ---- the script objects ------------------------------------------------------------------

TEST(WebPageBridge, EveryLocalDocumentSeesBothObjectsBeforeItsScriptRuns)
{
    // FixturePage gives a named local page that LocalPageUrl resolves to; two of them let the loop
    // switch documents.
    FixturePage first(QStringLiteral("fixtureProbeFirst"), ProbePage());
    FixturePage second(QStringLiteral("fixtureProbeSecond"), ProbePage());
    MainPageSearchPrinter page;

    // first is loaded again at the end, so returning to a document already seen must also give it
    // fresh objects.
    for (const FixturePage* fixture : { &first, &second, &first }) {
        ASSERT_TRUE(LoadAndWait(viewOf(page), [&] {
            // The load text is a prefix, a bar, then the page name; the part before the bar does
            // not choose the page.
            page.Slot_ReloadThisUI(QStringLiteral("MainPageSearchPrinter"), QStringLiteral("333|") + fixture->Name());
        }));
        EXPECT_EQ(requestedUrl(viewOf(page)), WebPageRules::LocalPageUrl(fixture->Name()));
        EXPECT_EQ(Title(viewOf(page)), OBJECTS_PRESENT) << qPrintable(fixture->Name());
        // After a finished load the view is shown and the loading label hidden.
        EXPECT_TRUE(viewOf(page)->isVisibleTo(&page));
        EXPECT_FALSE(page.Host()->LoadingLabel()->isVisibleTo(&page));
    }
}

TEST(WebPageBridge, ScriptsReachOnlyTheCallSlotAndCannotDeleteTheBridgeOrThePage)
{
    // Each proxy declares one method of its own: WebUIBridgeCall.
    const QMetaObject& meta = WebUiCallProxy::staticMetaObject;
    // methodOffset skips what the base classes declare, so the difference counts only methods
    // WebUiCallProxy adds itself. Exactly one means WebUIBridgeCall is its only own method.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 1);
    EXPECT_EQ(QByteArray(meta.method(meta.methodOffset()).name()), QByteArray("WebUIBridgeCall"));

    // The script records typeof for three page slots and a bridge setter, then calls deleteLater
    // on both objects; all four must read undefined.
    const QString hostile = QStringLiteral(
        "<script>"
        "var seen = [typeof ParentWidget.Slot_ReloadThisUI, typeof ParentWidget.slot_btn_window_close_clicked,"
        "            typeof ParentWidget.Slot_OpenNewUrl, typeof ClientDataBrige.SetCacheValue];"
        "ClientDataBrige.deleteLater(); ParentWidget.deleteLater();"
        "document.title = seen.join(',');"
        "</script>");
    FixturePage attack(QStringLiteral("fixtureHostile"), ProbePage(hostile));
    FixturePage probe(QStringLiteral("fixtureProbeAfter"), ProbePage());

    auto page = std::make_unique<MainPageSharePrinter>();
    // QPointer clears itself when its object is destroyed, so these detect a deleteLater taking
    // effect.
    QPointer<BaseCommonWebUi> pageGuard(page.get());
    QPointer<WebUI_DataBridge> bridge(WebUI_DataBridge::instance());

    ASSERT_TRUE(LoadAndWait(viewOf(*page), [&] {
        page->Slot_ReloadThisUI(QStringLiteral("MainPageSharePrinter"), QStringLiteral("333|") + attack.Name());
    }));
    EXPECT_EQ(Title(viewOf(*page)), QStringLiteral("undefined,undefined,undefined,undefined"));
    // Deferred deletes are flushed first; without this a queued deleteLater would not have run yet
    // and the two checks below would pass regardless.
    processDeferredDeletes();
    EXPECT_FALSE(bridge.isNull());
    EXPECT_FALSE(pageGuard.isNull());

    // The next document gets working objects again.
    ASSERT_TRUE(LoadAndWait(viewOf(*page), [&] {
        page->Slot_ReloadThisUI(QStringLiteral("MainPageSharePrinter"), QStringLiteral("333|") + probe.Name());
    }));
    EXPECT_EQ(Title(viewOf(*page)), OBJECTS_PRESENT);
    // CloseWidget through the one call method emits signal_close_clicked once and returns an empty
    // string. The brackets make that visible: an empty result gives "[]", whereas undefined would
    // give "[undefined]".
    QSignalSpy closed(page.get(), &BaseCommonWebUi::signal_close_clicked);
    EXPECT_EQ(Eval(viewOf(*page), QStringLiteral("'[' + ParentWidget.WebUIBridgeCall('CloseWidget') + ']'")),
        QStringLiteral("[]"));
    EXPECT_EQ(closed.count(), 1);
    // A different command returns empty and does not close: the count stays at 1.
    EXPECT_EQ(Eval(viewOf(*page), QStringLiteral("ParentWidget.WebUIBridgeCall('RefreshBonusPoints')")), QString());
    EXPECT_EQ(closed.count(), 1);
}

TEST(WebPageBridge, OnlyLocalPagesAndThePrintServiceOriginGetTheObjects)
{
    // Two servers, but only service becomes the web root, so foreign is another origin.
    ScriptedHttpServer service;
    ScriptedHttpServer foreign;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(foreign.start());
    ScopedWebRoot root(service.baseUrl());
    service.setHandler([](const ScriptedHttpServer::Request&) { return html(ProbePage()); });
    foreign.setHandler([](const ScriptedHttpServer::Request&) { return html(ProbePage()); });

    IntPopupCommonWebUi popup;
    const QString key = QStringLiteral("PopupCommonWebUi");
    ASSERT_TRUE(LoadAndWait(viewOf(popup), [&] {
        // Popup load text is a title, a bar, then a web address that loads as given.
        popup.Slot_ReloadThisUI(key, QStringLiteral("t|") + service.baseUrl() + QStringLiteral("help/page"));
    }));
    EXPECT_EQ(Title(viewOf(popup)), OBJECTS_PRESENT);

    ASSERT_TRUE(LoadAndWait(viewOf(popup), [&] {
        popup.Slot_ReloadThisUI(key, QStringLiteral("t|") + foreign.baseUrl() + QStringLiteral("help/page"));
    }));
    EXPECT_EQ(Title(viewOf(popup)), OBJECTS_ABSENT);

    // A proxy kept from the trusted document refuses to act for the foreign one.
    const QList<WebUiCallProxy*> proxies = popup.Host()->findChildren<WebUiCallProxy*>();
    ASSERT_EQ(proxies.size(), 2);
    QSignalSpy closed(&popup, &IntPopupCommonWebUi::signal_close_clicked);
    for (WebUiCallProxy* proxy : proxies) {
        EXPECT_EQ(proxy->WebUIBridgeCall(QStringLiteral("CloseWidget")), QString());
    }
    EXPECT_EQ(closed.count(), 0);
}

TEST(WebPageBridge, ARedirectAwayFromThePrintServiceCarriesNeitherTokenNorObjects)
{
    ScriptedHttpServer service;
    ScriptedHttpServer foreign;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(foreign.start());
    ScopedWebRoot root(service.baseUrl());
    ScopedToken token(QStringLiteral("tok-redirect"));
    const QByteArray target = (foreign.baseUrl() + QStringLiteral("landing")).toUtf8();
    // The service answers every request with a 302 to the foreign server, so the engine follows it
    // to another origin.
    service.setHandler([target](const ScriptedHttpServer::Request&) {
        ScriptedHttpServer::Reply reply;
        reply.status = 302;
        reply.headers.append({ "Location", target });
        return reply;
    });
    foreign.setHandler([](const ScriptedHttpServer::Request&) { return html(ProbePage()); });

    MainPageIndex page;
    ASSERT_TRUE(LoadAndWait(viewOf(page), [&] { page.ReloadPage(); }));
    ASSERT_EQ(service.requests().size(), 1);
    // The header value is "Token", two spaces, then the token. The first request carries it, and
    // the followed redirect must carry none.
    EXPECT_EQ(service.requests().at(0).header("Authorization"), QByteArray("Token  tok-redirect"));
    ASSERT_EQ(foreign.requests().size(), 1);
    EXPECT_EQ(foreign.requests().at(0).header("Authorization"), QByteArray());
    EXPECT_EQ(Title(viewOf(page)), OBJECTS_ABSENT);
}

// ---- loads -------------------------------------------------------------------------------

TEST(WebPageLoads, LocalPagesLoadOnlyForTheirOwnKeyAndAWholeLoadText)
{
    MainPageSearchPrinter search;
    QSignalSpy started(viewOf(search), &QWebView::loadStarted);
    // None of these may start a load: another page's key, the right key in the wrong case, a text
    // with no bar, and an empty text.
    const struct
    {
        const char* key;
        const char* text;
    } ignored[] = {
        { "MainPageSharePrinter", "333|mainPageSearchPrinter" },
        { "mainpagesearchprinter", "333|mainPageSearchPrinter" },
        { "MainPageSearchPrinter", "mainPageSearchPrinter" },
        { "MainPageSearchPrinter", "" },
    };
    for (const auto& call : ignored) {
        search.Slot_ReloadThisUI(QString::fromLatin1(call.key), QString::fromLatin1(call.text));
    }
    // Let any queued load start before loadStarted is counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 0);

    // ReloadPage with no text loads the page's own file from the webui folder beside the
    // executable.
    ASSERT_TRUE(LoadAndWait(viewOf(search), [&] { search.ReloadPage(); }));
    EXPECT_EQ(requestedUrl(viewOf(search)),
        QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QStringLiteral("/webui/mainPageSearchPrinter.html")));

    // Parts after the page are ignored; a missing file still ends with the view shown.
    MainPageSharePrinter share;
    ASSERT_TRUE(LoadAndWait(viewOf(share), [&] {
        share.Slot_ReloadThisUI(QStringLiteral("MainPageSharePrinter"), QStringLiteral("333|noSuchPage|extra"));
    }));
    EXPECT_EQ(requestedUrl(viewOf(share)), WebPageRules::LocalPageUrl(QStringLiteral("noSuchPage")));
    EXPECT_TRUE(viewOf(share)->isVisibleTo(&share));
    EXPECT_FALSE(share.Host()->LoadingLabel()->isVisibleTo(&share));

    // The chooser's ReloadPage loads the popChoosePrinter page, a name unlike its class.
    WindowPopChoosePrinter_WebUi chooser;
    ASSERT_TRUE(LoadAndWait(viewOf(chooser), [&] { chooser.ReloadPage(); }));
    EXPECT_EQ(requestedUrl(viewOf(chooser)), WebPageRules::LocalPageUrl(QStringLiteral("popChoosePrinter")));
}

TEST(WebPageLoads, RemotePagesAskThePrintServiceWithTheTokenHeader)
{
    ScriptedHttpServer service;
    ASSERT_TRUE(service.start());
    ScopedWebRoot root(service.baseUrl());
    service.setHandler([](const ScriptedHttpServer::Request&) { return html(ProbePage()); });

    MainPageIndex index;
    MainPageUserCommunity community;
    // Constructing a page registers it with the driver manager under its UI id.
    EXPECT_EQ(UiDriverManager::instance()->RegisteredUi(UiDriverManager::UI_PAGE_INDEX), &index);
    EXPECT_EQ(UiDriverManager::instance()->RegisteredUi(UiDriverManager::UI_PAGE_USER_COMMUNITY), &community);

    // Without a login the pages are asked for without the header.
    ASSERT_TRUE(LoadAndWait(viewOf(index), [&] { index.ReloadPage(); }));
    ASSERT_TRUE(LoadAndWait(viewOf(community), [&] { community.ReloadPage(); }));
    {
        ScopedToken token(QStringLiteral("tok-42"));
        ASSERT_TRUE(LoadAndWait(viewOf(index), [&] { index.ReloadPage(); }));
        // The cached TV/flag value goes out as the flag query parameter of the user center
        // request, so the expected queries read "flag=" before and "flag=beta" after. It is reset
        // to empty because AppSetting is shared with later tests.
        AppSetting::instance()->SetCacheValue(QStringLiteral("TV"), QStringLiteral("flag"), QStringLiteral("beta"));
        ASSERT_TRUE(LoadAndWait(viewOf(community), [&] { community.ReloadPage(); }));
        AppSetting::instance()->SetCacheValue(QStringLiteral("TV"), QStringLiteral("flag"), QString());
    }

    // The page load text holds the root's "/" and "/index/main" ("...//index/main"); the
    // engine sends the path with one slash.
    const QList<ScriptedHttpServer::Request> requests = service.requests();
    // Order follows the loads: index and community without the token, then both with it.
    ASSERT_EQ(requests.size(), 4);
    const struct
    {
        QByteArray path;
        QByteArray query;
        QByteArray authorization;
    } expected[] = {
        { "/index/main", "", "" },
        { "/user/usercenter", "flag=", "" },
        { "/index/main", "", "Token  tok-42" },
        { "/user/usercenter", "flag=beta", "Token  tok-42" },
    };
    // Every request must be a GET that asks for identity encoding, so the server is not invited to
    // compress.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(requests.at(i).method, QByteArray("GET")) << i;
        EXPECT_EQ(requests.at(i).path, expected[i].path) << i;
        EXPECT_EQ(requests.at(i).query, expected[i].query) << i;
        EXPECT_EQ(requests.at(i).header("Authorization"), expected[i].authorization) << i;
        EXPECT_EQ(requests.at(i).header("Accept-Encoding"), QByteArray("identity")) << i;
    }
    EXPECT_EQ(Title(viewOf(index)), OBJECTS_PRESENT);

    // A page that comes compressed all the same is refused as it arrives: nothing of it shows.
    service.setHandler([](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::Reply::gzipBomb(); });
    // The spy is made before ReloadPage so a quick loadFinished is not missed; the count check
    // covers a signal emitted before wait starts.
    QSignalSpy loaded(viewOf(index), &QWebView::loadFinished);
    index.ReloadPage();
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(10000));
    // loadFinished's argument is false: the load was failed, not finished.
    EXPECT_FALSE(loaded.last().at(0).toBool());
}

// ---- links -------------------------------------------------------------------------------

TEST(WebPageLinks, RemotePagesHandOnlyWebLinksToTheBrowser)
{
    // RecordingUrlOpener collects the URLs the pages hand to the desktop browser.
    RecordingUrlOpener opener;
    MainPageIndex index;
    MainPageUserCommunity community;
    const QUrl web(QStringLiteral("https://help.example.com/a?b=1"));
    index.Slot_OpenNewUrl(web);
    community.Slot_OpenNewUrl(QUrl(QStringLiteral("http://example.org/")));
    // Only http and https reach the browser: file, javascript, ftp and smb are dropped by both
    // pages. The list then holds just the two web links, in call order.
    for (const char* refused : { "file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/x", "smb://host/share" }) {
        index.Slot_OpenNewUrl(QUrl(QString::fromLatin1(refused)));
        community.Slot_OpenNewUrl(QUrl(QString::fromLatin1(refused)));
    }
    EXPECT_EQ(opener.openedUrls(), (QList<QUrl> { web, QUrl(QStringLiteral("http://example.org/")) }));
}

// A desktop that opens no browser: the link a page opens is shown in a box to copy, with one
// button, as the update check's is.
TEST(WebPageLinks, ALinkNoBrowserOpensIsShownInABoxWithOneButton)
{
    RecordingUrlOpener opener;
    // setResult(false) makes the open report failure, which is what brings up the box.
    opener.setResult(false);
    MainPageIndex index;
    const QUrl help(QStringLiteral("https://help.example.com/"));
    index.Slot_OpenNewUrl(help);
    QWidget* box = nullptr;
    // The box may appear after the call returns, so the top-level widgets are polled for up to
    // five seconds and the box is found by object name.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == QLatin1String("linkBox") && widget->isVisible()) {
                    box = widget;
                }
            }
            return box != nullptr;
        },
        5000));
    auto* text = box->findChild<QLabel*>(QStringLiteral("msgLabel"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains(help.toString())) << text->text().toStdString();
    // Selectable text lets the user copy the link.
    EXPECT_TRUE(text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    QWidget* ok = box->findChild<QWidget*>(QStringLiteral("okButton"));
    QWidget* cancel = box->findChild<QWidget*>(QStringLiteral("cancelButton"));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isVisible());
    // The cancel button is either absent or hidden, leaving only OK.
    EXPECT_TRUE(cancel == nullptr || !cancel->isVisible());
    box->close();
}

TEST(WebPageLinks, LocalPagesFollowOnlyDesignLinksThroughTheRedirectWithTheToken)
{
    RecordingUrlOpener opener;
    ScopedToken token(QStringLiteral("tok-design"));
    // Design_Host is stored in mixed case while the links below use lower case, so the match must
    // ignore case.
    AppSetting::instance()->SetCacheValue(QStringLiteral("TV"), QStringLiteral("Design_Host"), QStringLiteral("Design.Test"));

    MainPageSharePrinter share;
    // Parented to the page so it is freed with it; it records each request's URL and Authorization
    // header.
    auto* network = new RecordingNetworkAccess(&share);
    viewOf(share)->page()->setNetworkAccessManager(network);

    // Hosts that only look like the design host are ignored: no load, no browser.
    for (const char* other : { "http://evildesign.test/", "http://design.test.evil.example/", "http://example.org/" }) {
        share.Slot_OpenNewUrl(QUrl(QString::fromLatin1(other)));
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(network->sent.isEmpty());

    const QUrl clicked(QStringLiteral("http://www.design.test/works?id=1&next=/a#top"));
    ASSERT_TRUE(LoadAndWait(viewOf(share), [&] {
        share.Slot_OpenNewUrl(clicked);
        // Checked inside the trigger: the view is hidden while the redirect load is under way.
        EXPECT_FALSE(viewOf(share)->isVisibleTo(&share));
    }));
    ASSERT_FALSE(network->sent.isEmpty());
    const QUrl redirect = network->sent.first().url;
    // The whole clicked link, query and fragment included, is percent-encoded into the url
    // parameter of /login/redirect on the lower-cased design host.
    EXPECT_EQ(redirect.toString(QUrl::FullyEncoded),
        QStringLiteral("http://design.test/login/redirect?url=http%3A%2F%2Fwww.design.test%2Fworks%3Fid%3D1%26next%3D%2Fa%23top"));
    EXPECT_EQ(network->sent.first().authorization, QByteArray("Token  tok-design"));
    EXPECT_TRUE(opener.openedUrls().isEmpty());

    // With Design_Host empty no link counts as a design link, so nothing is requested.
    AppSetting::instance()->SetCacheValue(QStringLiteral("TV"), QStringLiteral("Design_Host"), QString());
    network->sent.clear();
    share.Slot_OpenNewUrl(clicked);
    QCoreApplication::processEvents();
    EXPECT_TRUE(network->sent.isEmpty());
}

TEST(WebPageRules, DesignLinksMatchTheHostExactlyOrAsADomainSuffix)
{
    // The host must equal the design host, ignoring case and port, or end in a dot plus it. A host
    // that merely contains it, or has it only in the query, does not match. Only http and https
    // count.
    const struct
    {
        const char* url;
        bool design;
    } cases[] = {
        { "http://design.test/", true },
        { "https://www.design.test/x", true },
        { "http://DESIGN.test:8080/x", true },
        { "http://evildesign.test/", false },
        { "http://design.test.evil.example/", false },
        { "http://example.org/?u=design.test", false },
        { "file:///design.test/x", false },
        { "ftp://design.test/", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebPageRules::IsDesignLink(QUrl(QString::fromLatin1(c.url)), QStringLiteral("design.test")), c.design)
            << c.url;
    }
    // An empty design host matches nothing.
    EXPECT_FALSE(WebPageRules::IsDesignLink(QUrl(QStringLiteral("http://design.test/")), QString()));
}

TEST(WebPageRules, TheBridgeIsForTheLocalFolderAndThePrintServiceOriginOnly)
{
    // Fixed root here, so only that exact scheme, host and port count as the service origin.
    ScopedWebRoot root(QStringLiteral("http://127.0.0.1:18080/"));
    const QString folder = WebPageRules::LocalPageFolder();
    // Local files count only inside the local page folder: a path leaving it with "..", or a
    // sibling folder sharing its prefix, is refused. Remote URLs need the root's scheme, host and
    // port, so localhost, https and another port fail, as do about and data URLs.
    const struct
    {
        QUrl url;
        bool allowed;
    } cases[] = {
        { QUrl::fromLocalFile(folder + QStringLiteral("/page.html")), true },
        { QUrl::fromLocalFile(folder + QStringLiteral("/../secret.html")), false },
        { QUrl::fromLocalFile(folder + QStringLiteral("x/page.html")), false },
        { QUrl::fromLocalFile(QStringLiteral("/etc/passwd")), false },
        { QUrl(QStringLiteral("http://127.0.0.1:18080//index/main")), true },
        { QUrl(QStringLiteral("http://127.0.0.1:18081/index/main")), false },
        { QUrl(QStringLiteral("https://127.0.0.1:18080/index/main")), false },
        { QUrl(QStringLiteral("http://localhost:18080/index/main")), false },
        { QUrl(QStringLiteral("about:blank")), false },
        { QUrl(QStringLiteral("data:text/html,x")), false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebPageRules::IsBridgeAllowed(c.url), c.allowed) << qPrintable(c.url.toString());
    }
}

// ---- the popup page ----------------------------------------------------------------------

TEST(PopupWebPage, WebAddressesLoadWithoutTokenAndBareNamesLoadLocalPages)
{
    ScriptedHttpServer service;
    ASSERT_TRUE(service.start());
    ScopedWebRoot root(service.baseUrl());
    service.setHandler([](const ScriptedHttpServer::Request&) { return html(ProbePage()); });
    // A token is set, yet the popup's web request must go without it.
    ScopedToken token(QStringLiteral("tok-popup"));
    FixturePage local(QStringLiteral("fixturePopupLocal"), ProbePage());

    IntPopupCommonWebUi popup;
    QLabel* title = popup.findChild<QLabel*>(QStringLiteral("popupTitleLabel"));
    ASSERT_NE(title, nullptr);
    const QString key = QStringLiteral("PopupCommonWebUi");

    ASSERT_TRUE(LoadAndWait(viewOf(popup), [&] {
        // The part before the bar becomes the title label; it holds markup, which must appear as
        // plain text rather than be rendered.
        popup.Slot_ReloadThisUI(key, QStringLiteral("<b>帮助</b>|") + service.baseUrl() + QStringLiteral("help/page?x=1"));
    }));
    ASSERT_EQ(service.requests().size(), 1);
    // The query string is kept out of the recorded path.
    EXPECT_EQ(service.requests().at(0).path, QByteArray("/help/page"));
    EXPECT_EQ(service.requests().at(0).header("Authorization"), QByteArray());
    EXPECT_EQ(title->text(), QStringLiteral("<b>帮助</b>"));
    EXPECT_EQ(title->textFormat(), Qt::PlainText);

    // A bare name after the bar loads the local page of that name and gets both objects.
    ASSERT_TRUE(LoadAndWait(viewOf(popup), [&] { popup.Slot_ReloadThisUI(key, QStringLiteral("查找|") + local.Name()); }));
    EXPECT_EQ(requestedUrl(viewOf(popup)), WebPageRules::LocalPageUrl(local.Name()));
    EXPECT_EQ(Title(viewOf(popup)), OBJECTS_PRESENT);
    EXPECT_EQ(title->text(), QStringLiteral("查找"));

    // Its own class name is not its key, and a text without "|" loads nothing.
    QSignalSpy started(viewOf(popup), &QWebView::loadStarted);
    // The popup answers to the key PopupCommonWebUi, not its class name. A call with the class
    // name, or without a bar, neither loads nor changes the title.
    popup.Slot_ReloadThisUI(QStringLiteral("IntPopupCommonWebUi"), QStringLiteral("a|") + local.Name());
    popup.Slot_ReloadThisUI(key, local.Name());
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(title->text(), QStringLiteral("查找"));
}

// ---- the program's own local pages -------------------------------------------------------

TEST(ShippedLocalPages, EachPageRunsItsScriptToItsEmptyStateWithoutData)
{
    // No login and no cached lists: every page must still finish its script, without a script
    // error, and say so.
    const struct
    {
        const char* page;
        const char* check;
    } pages[] = {
        { "mainPageSearchPrinter", "!!document.querySelector('#printerList .empty')" },
        { "mainPageSharePrinter", "!!document.querySelector('#localList .empty')" },
        { "popChoosePrinter", "!!document.querySelector('#printerList .empty')" },
        { "popSearchPrinter", "!!document.querySelector('#resultList .empty')" },
        { "popSetPrinterLocalConfig", "!!document.querySelector('#sourceList .empty')" },
        { "popSetPrinterProp", "document.getElementById('saveButton').disabled" },
    };
    // The drivers and the bridge are singletons that keep the lists earlier tests loaded and
    // what their popup openers left: forget them.
    ClearPrinterCaches();
    // One host page loads every shipped page in turn, and RecordScriptErrors collects script
    // errors across its loads.
    MainPageSearchPrinter host;
    RecordScriptErrors(viewOf(host));
    for (const auto& p : pages) {
        // Each page must exist on disk before its load is attempted, so a missing file fails here
        // rather than as an empty state.
        ASSERT_TRUE(QFileInfo::exists(WebPageRules::LocalPageUrl(QString::fromLatin1(p.page)).toLocalFile()))
            << p.page;
        ASSERT_TRUE(LoadAndWait(viewOf(host), [&] {
            host.Slot_ReloadThisUI(QStringLiteral("MainPageSearchPrinter"), QStringLiteral("333|") + QString::fromLatin1(p.page));
        })) << p.page;
        // Every shipped page must see a TavrinClient object on window.
        EXPECT_EQ(Eval(viewOf(host), QStringLiteral("typeof window.TavrinClient")), QStringLiteral("object")) << p.page;
        // Each check reads the page's own empty state: an .empty element in its list, or a
        // disabled save button.
        EXPECT_EQ(viewOf(host)->page()->mainFrame()->evaluateJavaScript(QString::fromLatin1(p.check)).toBool(), true)
            << p.page;
        // An empty error text means the page's script ran without a script error.
        EXPECT_EQ(ScriptErrors(viewOf(host)), QString()) << p.page;
    }
}
