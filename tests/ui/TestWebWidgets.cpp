/*
 * Tests the application's web-based widgets. These are the web view's loading overlay and popup
 * handling, the picture-code button that fetches an image and its cookie, and the label that shows
 * downloaded or cached pictures. Each network test starts a local scripted server whose handler
 * builds every reply, and then waits on Qt signals. The picture tests also check that failures and
 * oversized downloads leave no file behind in the temporary data directory.
 */
#include "My_Webview.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWebFrame>
#include <QWindow>

#include "Clickable_QLabel.h"
#include "ScopedDataDir.h"
#include "ScriptedHttpServer.h"
#include "MyHttpPicQlabel.h"
#include "SystemCommon.h"
#include "UI_SendVerifyPicCodeButton.h"
#include "UtilityLoopDownloader.h"

namespace {

using Reply = ScriptedHttpServer::Reply;

// Encodes a 20×10 green image as PNG bytes for use as a reply body. Callers wrap it in Reply::json
// and then replace the content type with "image/png".
QByteArray Png()
{
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

} // namespace

// A finish with no start leaves the overlay hidden. Two starts followed by a single failed finish
// also hide it, so starts are not counted. While shown, the overlay takes the view's full 300×200
// size.
TEST(My_Webview, OverlayFollowsLoadsAndPopupsDoNotPileUp)
{
    My_Webview view;
    view.resize(300, 200);
    view.Slot_WebView_LoadFinished(true); // without a start: nothing
    EXPECT_FALSE(view.IsOverlayShown());
    view.Slot_WebView_LoadStarted();
    view.Slot_WebView_LoadStarted();
    EXPECT_EQ(view.Overlay()->size(), QSize(300, 200));
    view.Slot_WebView_LoadFinished(false);
    EXPECT_FALSE(view.IsOverlayShown());
    EXPECT_TRUE(view.Overlay()->isHidden());

    QSignalSpy loaded(&view, &QWebView::loadFinished);
    view.setHtml(QStringLiteral("<html><body>x</body></html>"));
    // setHtml may already have emitted loadFinished before the spy waits, so the count is checked
    // first.
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(5000));
    // window.open makes the view create a popup view that is not shown on screen.
    view.page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.open('about:blank');"));
    QPointer<QWebView> first = view.PopupView();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->windowHandle() == nullptr || !first->windowHandle()->isExposed());
    // A second window.open replaces the first popup. The first is then deleted later, not at once,
    // which is why its QPointer is awaited.
    view.page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.open('about:blank');"));
    EXPECT_NE(view.PopupView(), first.data());
    ASSERT_TRUE(QTest::qWaitFor([&]() { return first.isNull(); }, 2000));
}

// The handler answers every request with the PNG and a session cookie. Clicking the caption label
// starts the fetch. On success the caption clears, the view shows, and exactly the one cookie is
// kept.
TEST(UI_SendVerifyPicCodeButton, LoadsTheCodeKeepsItsCookieAndAsksAgainOnFailure)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    server.setHandler([](const ScriptedHttpServer::Request&) {
        Reply reply = Reply::json(Png());
        reply.contentType = "image/png";
        reply.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("pcode_session=abc123; Path=/")));
        return reply;
    });
    UI_SendVerifyPicCodeButton button;
    EXPECT_EQ(button.CodeUrl().path(), QStringLiteral("/tmra/pcode"));
    button.resize(120, 40);
    auto* caption = button.findChild<Clickable_QLabel*>(QStringLiteral("verifyPicCodeCaption"));
    EXPECT_EQ(button.Caption(), QStringLiteral("获取图片验证码"));

    button.SetCodeUrl(QUrl(server.baseUrl() + QStringLiteral("tmra/pcode")));
    QSignalSpy finished(button.View(), &QWebView::loadFinished);
    QTest::mouseClick(caption, Qt::LeftButton);
    EXPECT_EQ(button.Caption(), QStringLiteral("正在获取..."));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(button.Caption().isEmpty());
    EXPECT_FALSE(button.View()->isHidden());
    ASSERT_EQ(button.Cookies().size(), 1);
    EXPECT_EQ(button.Cookies().at(0).value(), QByteArray("abc123"));
    EXPECT_EQ(server.requests().at(0).path, QByteArray("/tmra/pcode"));

    // A port nobody listens on.
    button.SetCodeUrl(QUrl(QStringLiteral("http://127.0.0.1:1/tmra/pcode")));
    QTest::mouseClick(caption, Qt::LeftButton);
    EXPECT_TRUE(button.View()->isHidden());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(button.Caption(), QStringLiteral("获取失败,请重试"));
    EXPECT_TRUE(button.View()->isHidden());
}

// A 404 or 500 HTML page counts as a failure even though it sets a cookie. The view stays hidden,
// and the cookie it sent is not kept. The same spy is reused, so each wait is for the next
// loadFinished.
TEST(UI_SendVerifyPicCodeButton, AnErrorStatusIsAFailureNotACode)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    UI_SendVerifyPicCodeButton button;
    button.resize(120, 40);
    button.SetCodeUrl(QUrl(server.baseUrl() + QStringLiteral("tmra/pcode")));
    QSignalSpy finished(button.View(), &QWebView::loadFinished);
    for (const int status : { 404, 500 }) {
        server.setHandler([status](const ScriptedHttpServer::Request&) {
            Reply reply = Reply::json("<html><body>error page</body></html>", status);
            reply.contentType = "text/html";
            reply.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("pcode_session=bad; Path=/")));
            return reply;
        });
        button.Slot_get_code_pic();
        ASSERT_TRUE(finished.wait(10000)) << status;
        EXPECT_EQ(button.Caption(), QStringLiteral("获取失败,请重试")) << status;
        EXPECT_TRUE(button.View()->isHidden()) << status;
        EXPECT_TRUE(button.Cookies().isEmpty()) << status;
    }
    // A compressed page is refused as it arrives: asked for unencoded, it is no code either.
    server.setHandler([](const ScriptedHttpServer::Request&) { return Reply::gzipBomb(); });
    button.Slot_get_code_pic();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(button.Caption(), QStringLiteral("获取失败,请重试"));
    EXPECT_TRUE(button.View()->isHidden());
    EXPECT_EQ(server.requests().last().header("accept-encoding"), QByteArray("identity"));
}

// SetPicUrl with no cached file starts a download, shown by a non-null Downloader(). A loaded
// report naming some other file is ignored. The real report carries CachePath(), and the
// downloader is released once it finishes.
TEST(MyHttpPicQlabel, ShowsCachedOrDownloadedPicturesOfItsOwnUrlOnly)
{
    ScopedDataDir data;
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    server.setHandler([](const ScriptedHttpServer::Request&) {
        Reply reply = Reply::json(Png());
        reply.contentType = "image/png";
        return reply;
    });
    MyHttpPicQlabel label;
    label.resize(40, 20);
    QSignalSpy loaded(&label, &MyHttpPicQlabel::signal_http_pic_loaded);

    label.SetPicUrl(server.baseUrl() + QStringLiteral("pics/p.png"));
    ASSERT_NE(label.Downloader(), nullptr);
    // A report for another file changes nothing.
    label.Slot_http_pic_loaded(data.path() + QStringLiteral("Images/other.png"));
    EXPECT_EQ(loaded.count(), 0);
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_EQ(loaded.at(0).at(0).toString(), label.CachePath());
    EXPECT_FALSE(label.pixmap(Qt::ReturnByValue).isNull());
    ASSERT_TRUE(QTest::qWaitFor([&]() { return label.Downloader() == nullptr; }, 2000));

    // Now cached: shown at once, no new download.
    label.clear();
    label.SetPicUrl(server.baseUrl() + QStringLiteral("pics/p.png"));
    EXPECT_EQ(loaded.count(), 2);
    EXPECT_EQ(label.Downloader(), nullptr);
    EXPECT_EQ(server.requests().size(), 1);

    // A URL whose path climbs out with "../" gets no cache path and no download.
    label.SetPicUrl(server.baseUrl() + QStringLiteral("pics/../../../../etc/x.png"));
    EXPECT_EQ(label.Downloader(), nullptr);
    EXPECT_TRUE(label.CachePath().isEmpty());
}

// The handler sends a 50×5000 image when the path contains "wide", otherwise a 20×10 one.
TEST(MyHttpPicQlabel, DropsACachedFileThatDoesNotShowAndRefusesHugePictures)
{
    ScopedDataDir data;
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    server.setHandler([](const ScriptedHttpServer::Request& request) {
        QImage image(request.path.contains("wide") ? QSize(50, 5000) : QSize(20, 10), QImage::Format_RGB32);
        image.fill(Qt::green);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "png");
        Reply reply = Reply::json(bytes);
        reply.contentType = "image/png";
        return reply;
    });
    MyHttpPicQlabel label;
    label.resize(40, 20);
    QSignalSpy loaded(&label, &MyHttpPicQlabel::signal_http_pic_loaded);

    // First a damaged file where the picture would be cached: it is fetched anew.
    const QString url = server.baseUrl() + QStringLiteral("pics/p.png");
    // The cache path is the data directory plus "Images/" plus the URL's relative path. A file
    // that fails to load there is fetched again, and the server sees exactly one request.
    const QString cached = data.path() + QStringLiteral("Images/") + SystemCommon::GetUrlRelativePath(url);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(cached).absolutePath()));
    QFile damaged(cached);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a picture");
    damaged.close();
    label.SetPicUrl(url);
    EXPECT_EQ(label.CachePath(), cached);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !label.pixmap(Qt::ReturnByValue).isNull(); }, 10000));
    EXPECT_EQ(server.requests().size(), 1);

    // A picture 5000 pixels high is neither shown nor kept, nor reported loaded.
    label.clear();
    loaded.clear();
    // The 5000-pixel-high picture is downloaded but then rejected. It emits no loaded signal, sets
    // no pixmap, and leaves no file at the cache path.
    label.SetPicUrl(server.baseUrl() + QStringLiteral("pics/wide.png"));
    ASSERT_NE(label.Downloader(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return label.Downloader() == nullptr; }, 10000));
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_TRUE(label.pixmap(Qt::ReturnByValue).isNull());
    EXPECT_FALSE(QFile::exists(label.CachePath()));
}

// Checks three kinds of oversized reply: a PNG followed by 256 MiB of filler with the full length
// announced, the same sent without a length (announcedLength -2), and the compressed reply. Each
// download must end with failure after the server has sent less than one eighth of the filler,
// that is under 32 MiB. It must also leave no pixmap, no cached file and no file in Temp_Images.
TEST(MyHttpPicQlabel, ADownloadFarBeyondAPicturesSizeStopsEarlyAndLeavesNothing)
{
    constexpr qint64 HUGE_BODY_BYTES = 256LL * 1024 * 1024;
    ScopedDataDir data;
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    // A picture followed by far more than a picture, announced as such or sent without a length;
    // or a megabyte of gzip that would inflate to a gigabyte.
    server.setHandler([](const ScriptedHttpServer::Request& request) {
        if (request.path.contains("compressed")) {
            return Reply::gzipBomb();
        }
        Reply reply = Reply::json(Png());
        reply.contentType = "image/png";
        reply.fillerBytes = HUGE_BODY_BYTES;
        reply.announcedLength = request.path.contains("announced") ? reply.body.size() + HUGE_BODY_BYTES : -2;
        return reply;
    });
    for (const char* path : { "pics/announced.png", "pics/endless.png", "pics/compressed.png" }) {
        SCOPED_TRACE(path);
        const qint64 sentBefore = server.fillerBytesSent();
        MyHttpPicQlabel label;
        label.resize(40, 20);
        label.SetPicUrl(server.baseUrl() + QLatin1String(path));
        ASSERT_NE(label.Downloader(), nullptr);
        // The spy is attached right after SetPicUrl. The download only progresses in the event
        // loop, so its finish signal cannot be missed.
        QSignalSpy ended(label.Downloader(), &ModelPicLoopDownloader::Signal_one_thing_download_finished);
        ASSERT_TRUE(ended.wait(20000));
        EXPECT_FALSE(ended.first().at(1).toBool());
        // Stopped at a picture's size (or at the announcement), not after the whole body.
        EXPECT_LT(server.fillerBytesSent() - sentBefore, HUGE_BODY_BYTES / 8);
        EXPECT_TRUE(label.pixmap(Qt::ReturnByValue).isNull());
        EXPECT_FALSE(QFile::exists(label.CachePath()));
        EXPECT_TRUE(QDir(data.path() + QStringLiteral("Temp_Images")).entryList(QDir::Files).isEmpty());
    }
    // Every request, including the compressed one, asked for unencoded content.
    for (const ScriptedHttpServer::Request& request : server.requests()) {
        EXPECT_EQ(request.header("accept-encoding"), QByteArray("identity"));
    }
}
