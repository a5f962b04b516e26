/*
 * Drives Ui_DetailImageBrowser against a local ScriptedHttpServer and checks that its loading
 * label and movie show only while a page is on its way. They must stop after a successful page, an
 * error page or a refused connection, and a cover widget must sit above the web view. Each test
 * builds its own browser. A QSignalSpy on QWebView::loadFinished is the point where the
 * asynchronous load and the checks meet.
 */
#include "Ui_DetailImageBrowser.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMovie>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebFrame>
#include <QWebView>

#include "MyButtonAlphaBack.h"
#include "ScriptedHttpServer.h"

namespace {

using Reply = ScriptedHttpServer::Reply;

// A port of 127.0.0.1 where nothing listens.
quint16 ClosedPort()
{
    // listen() with no port lets the system pick a free loopback port. Closing the probe frees it
    // again, so a later connection there is refused.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) {
        // 0 means binding failed; the caller asserts against it.
        return 0;
    }
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

TEST(Ui_DetailImageBrowser, LoadingAnimationRunsUntilAnyLoadEnds)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    server.setHandler([](const ScriptedHttpServer::Request& request) {
        Reply reply;
        reply.contentType = "text/html; charset=utf-8";
        if (request.path == "/ok") {
            reply.body = "<html><body>picture page</body></html>";
        } else {
            reply.status = 404;
            reply.body = "<html><body>missing</body></html>";
        }
        return reply;
    });
    const quint16 closedPort = ClosedPort();
    ASSERT_NE(closedPort, 0);

    struct Case
    {
        QString url;
        bool loaded;
        QString text;
    };
    // Three outcomes: a 200 page, a 404 whose body still loads (loadFinished true), and a refused
    // connection (false, no text to look for).
    const Case cases[] = {
        { server.baseUrl() + QStringLiteral("ok"), true, QStringLiteral("picture page") },
        { server.baseUrl() + QStringLiteral("gone"), true, QStringLiteral("missing") },
        { QStringLiteral("http://127.0.0.1:%1/").arg(closedPort), false, QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        Ui_DetailImageBrowser browser(830, 680, QStringLiteral("T"), QString(), nullptr);
        QLabel* loading = browser.LoadingLabel();
        EXPECT_TRUE(browser.SaveButton()->isHidden());
        EXPECT_TRUE(loading->isHidden());
        EXPECT_EQ(loading->geometry(), QRect(415, 370, 60, 60));

        QSignalSpy finished(browser.View(), &QWebView::loadFinished);
        browser.ShowPage(c.url, QStringLiteral("详细图片"));
        EXPECT_TRUE(browser.isVisible());
        EXPECT_EQ(browser.TitleLabel()->text(), QStringLiteral("详细图片"));
        // The spy's first emission carries the success flag checked below; ten seconds bounds a
        // load that never ends.
        ASSERT_TRUE(finished.wait(10000));
        EXPECT_EQ(finished.at(0).at(0).toBool(), c.loaded);
        EXPECT_TRUE(loading->isHidden());
        EXPECT_EQ(loading->movie()->state(), QMovie::NotRunning);
        if (c.loaded) {
            EXPECT_TRUE(browser.View()->page()->mainFrame()->toPlainText().contains(c.text));
        }
        browser.slot_clicked_this_close();
        EXPECT_FALSE(browser.isVisible());
    }
}

TEST(Ui_DetailImageBrowser, LoadingAnimationShowsWhileThePageIsOnItsWay)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    // A stalled reply holds the request open, so the page cannot finish by itself while the label
    // is checked.
    server.enqueue(Reply::stalled());
    Ui_DetailImageBrowser browser(830, 680, QStringLiteral("T"), QString(), nullptr);
    QLabel* loading = browser.LoadingLabel();
    QSignalSpy finished(browser.View(), &QWebView::loadFinished);

    browser.ShowPage(server.baseUrl() + QStringLiteral("slow"), QStringLiteral("T"));
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !loading->isHidden(); }, 5000));
    EXPECT_EQ(loading->movie()->state(), QMovie::Running);
    EXPECT_TRUE(finished.isEmpty());

    // loadFinished may already have been emitted by stop() itself, so the count is checked before
    // waiting for another.
    browser.View()->stop();
    ASSERT_TRUE(finished.count() > 0 || finished.wait(5000));
    EXPECT_TRUE(loading->isHidden());
    EXPECT_EQ(loading->movie()->state(), QMovie::NotRunning);
}

TEST(Ui_DetailImageBrowser, CoverTakesTheMouseOverThePage)
{
    Ui_DetailImageBrowser browser(830, 680, QStringLiteral("T"), QString(), nullptr);
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
    QWebView* view = browser.View();
    // The view's centre mapped into browser coordinates; childAt gives the topmost child there,
    // which must be the cover and not the view.
    const QPoint middle = browser.mapFromGlobal(view->mapToGlobal(view->rect().center()));
    QWidget* hit = browser.childAt(middle);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->objectName(), QStringLiteral("mouseCover"));
}

} // namespace
