/*
 * Tests the avatar widgets against a local picture server and a data folder of their own. The
 * fixture's handler chooses each reply from the request path: its colour, its size, its pacing and
 * whether a large filler follows. Each test calls SetAvatarUrl and then looks at three things: the
 * downloader the avatar exposes, the colour of the shown pixmap, and the cache file under
 * "HeadImage/". The last two tests check click and hover behaviour of the three avatar kinds
 * without any server.
 */
#include "UI_UserAvatar.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "My_button.h"
#include "ScopedDataDir.h"
#include "ScriptedHttpServer.h"
#include "SystemCommon.h"
#include "UI_Qrcode_Avatar.h"
#include "UI_Updateable_Avatar.h"
#include "UtilityLoopDownloader.h"

namespace {

using Reply = ScriptedHttpServer::Reply;

// Encodes a solid-colour picture as PNG bytes in memory, so the server can answer with a real
// image. It defaults to 67 x 67, large enough that Shown's sample point (30, 30) lies inside it.
QByteArray Png(const QColor& colour, const QSize& size = QSize(67, 67))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

// Reads one pixel of the pixmap the avatar's label holds, so a test can tell which picture is on
// screen by its colour alone.
QColor Shown(const UI_UserAvatar& avatar)
{
    return avatar.PictureLabel()->pixmap(Qt::ReturnByValue).toImage().pixelColor(30, 30);
}

// Clicks at (5, 5), inside the widget, which is why the click test first checks that the button's
// size is not empty.
void Click(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
}

// 256 MiB, that is 268,435,456 bytes. The size test allows under an eighth of it (33,554,432
// bytes), so a downloader that reads the whole body fails.
constexpr qint64 HUGE_BODY_BYTES = 256LL * 1024 * 1024;

// A data folder of its own and a picture server: "/red.png" and "/blue.png" answer at once,
// "/slow-red.png" sends its picture a few bytes at a time, "/wide-red.png" is 5000 x 50,
// "/huge-announced-red.png" and "/huge-red.png" send a picture followed by 256 MiB, with or
// without announcing the length.
class AvatarTest : public ::testing::Test
{
protected:
    // Starts the server before setting its handler, so that any later url() or cachePath() uses a
    // live base URL.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start());
        m_server.setHandler([](const ScriptedHttpServer::Request& request) {
            // Paths under "/compressed" get a gzip bomb and none of the colour and size rules
            // below.
            if (request.path.startsWith("/compressed")) {
                return Reply::gzipBomb();
            }
            // Any path containing "red" gets a red picture and every other path gets blue. "wide"
            // turns the 67 x 67 default into 5000 x 50.
            const QSize size = request.path.contains("wide") ? QSize(5000, 50) : QSize(67, 67);
            Reply reply = Reply::json(Png(request.path.contains("red") ? Qt::red : Qt::blue, size));
            reply.contentType = "image/png";
            if (request.path.startsWith("/slow")) {
                reply.chunkIntervalMs = 20;
                reply.chunkSize = 8;
            }
            // Far more than a picture: announced as such, or sent without a length.
            if (request.path.startsWith("/huge")) {
                reply.fillerBytes = HUGE_BODY_BYTES;
                // Only "announced" paths state a length, namely the picture plus the filler; the
                // other huge path passes a different length value.
                reply.announcedLength = request.path.contains("announced") ? reply.body.size() + HUGE_BODY_BYTES : -2;
            }
            return reply;
        });
    }

    QString url(const char* path) const { return m_server.baseUrl() + QString::fromLatin1(path); }
    QString cachePath(const char* path) const
    {
        // Builds the file the avatar is expected to cache a URL under, so tests can pre-write it
        // or check that it is absent.
        return m_data.path() + QStringLiteral("HeadImage/") + SystemCommon::GetUrlRelativePath(url(path));
    }

    ScopedDataDir m_data;
    ScriptedHttpServer m_server;
};

} // namespace

// An empty URL and a URL whose path climbs out through ".." must give neither a downloader nor an
// expected path.
TEST_F(AvatarTest, EmptyUnsafeAndCachedUrlsDownloadNothing)
{
    UI_UserAvatar avatar;
    avatar.SetAvatarUrl(QString());
    EXPECT_EQ(avatar.PendingDownloader(), nullptr);
    EXPECT_TRUE(avatar.ExpectedPath().isEmpty());

    avatar.SetAvatarUrl(m_server.baseUrl() + QStringLiteral("a/../../../../x.png"));
    EXPECT_EQ(avatar.PendingDownloader(), nullptr);
    EXPECT_TRUE(avatar.ExpectedPath().isEmpty());

    // Writes the blue picture where the avatar would cache it, so the URL should be shown from
    // disk without any request.
    const QString cached = cachePath("blue.png");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(cached).absolutePath()));
    QImage blue(67, 67, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(cached));
    avatar.SetAvatarUrl(url("blue.png"));
    EXPECT_EQ(avatar.PendingDownloader(), nullptr);
    EXPECT_EQ(Shown(avatar), QColor(Qt::blue));
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(AvatarTest, DownloadedPictureIsShownAndItsDownloaderEnds)
{
    UI_UserAvatar avatar;
    avatar.SetAvatarUrl(url("red.png"));
    // QPointer turns null once the downloader is deleted, which is how the test sees that it ends
    // after delivering.
    QPointer<UtilityLoopDownloader> downloader = avatar.PendingDownloader();
    ASSERT_NE(downloader, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return Shown(avatar) == QColor(Qt::red); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return downloader.isNull(); }, 5000));
    EXPECT_TRUE(QFile::exists(cachePath("red.png")));
}

TEST_F(AvatarTest, TheNewestUrlWinsOverASlowerOlderOne)
{
    UI_UserAvatar avatar;
    avatar.SetAvatarUrl(url("slow-red.png"));
    QPointer<UtilityLoopDownloader> older = avatar.PendingDownloader();
    // Waits until the slow request reaches the server, so the older download is really in flight
    // when the URL changes.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !m_server.requests().isEmpty(); }, 5000));
    avatar.SetAvatarUrl(url("blue.png"));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return Shown(avatar) == QColor(Qt::blue); }, 10000));
    // The older download can no longer report, so it cannot cover the newer picture.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return older.isNull(); }, 5000));
    EXPECT_EQ(Shown(avatar), QColor(Qt::blue));
}

TEST_F(AvatarTest, APictureBeyondTheSizeLimitIsNotShownNorKept)
{
    UI_UserAvatar avatar;
    avatar.SetAvatarUrl(url("wide-red.png"));
    QPointer<UtilityLoopDownloader> downloader = avatar.PendingDownloader();
    ASSERT_NE(downloader, nullptr);
    // Waits for the downloader to end before checking, so a cache file written late would still be
    // caught.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return downloader.isNull(); }, 10000));
    EXPECT_NE(Shown(avatar), QColor(Qt::red));
    EXPECT_FALSE(QFile::exists(cachePath("wide-red.png")));
}

TEST_F(AvatarTest, ADownloadFarBeyondAPicturesSizeStopsEarlyAndLeavesNothing)
{
    // Covers three ways a body can far exceed a picture: a length announced up front, no length,
    // and a small compressed body that inflates.
    for (const char* path : { "huge-announced-red.png", "huge-red.png", "compressed-red.png" }) {
        SCOPED_TRACE(path);
        // The filler counter runs over the server's whole life, so each path measures only its own
        // share.
        const qint64 sentBefore = m_server.fillerBytesSent();
        UI_UserAvatar avatar;
        avatar.SetAvatarUrl(url(path));
        UtilityLoopDownloader* downloader = avatar.PendingDownloader();
        ASSERT_NE(downloader, nullptr);
        QSignalSpy ended(downloader, &ModelPicLoopDownloader::Signal_one_thing_download_finished);
        ASSERT_TRUE(ended.wait(20000));
        // The second argument of the finished signal is false, meaning the download did not
        // succeed.
        EXPECT_FALSE(ended.first().at(1).toBool());
        // Stopped at a picture's size (or at the announcement), not after the whole body.
        EXPECT_LT(m_server.fillerBytesSent() - sentBefore, HUGE_BODY_BYTES / 8);
        EXPECT_NE(Shown(avatar), QColor(Qt::red));
        EXPECT_FALSE(QFile::exists(cachePath(path)));
        // Besides the final cache file, no partial file may stay behind in the temporary folder.
        EXPECT_TRUE(QDir(m_data.path() + QStringLiteral("HeadImage/tmp")).entryList(QDir::Files).isEmpty());
    }
}

TEST_F(AvatarTest, ACachedFileThatDoesNotShowIsDownloadedAnew)
{
    // Puts a cut-off PNG where red.png would be cached. It exists but cannot be shown, so the
    // avatar must download it again.
    const QString cached = cachePath("red.png");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(cached).absolutePath()));
    QFile damaged(cached);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("\x89PNG cut short");
    damaged.close();

    UI_UserAvatar avatar;
    avatar.SetAvatarUrl(url("red.png"));
    ASSERT_NE(avatar.PendingDownloader(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return Shown(avatar) == QColor(Qt::red); }, 10000));
    // Exactly one request: the replacement download, with no retry or duplicate.
    EXPECT_EQ(m_server.requests().size(), 1);
}

TEST(AvatarClicks, OnlyTheQrcodeAvatarIgnoresClicks)
{
    ScopedDataDir data;
    UI_UserAvatar user;
    UI_Updateable_Avatar updateable(60,
        60,
        nullptr,
        QStringLiteral(":images/Halm/mini/bg_avatar_circle.png"),
        QStringLiteral(":images/Halm/mini/bg_default_avatar.png"));
    UI_Qrcode_Avatar qrcode(60, 60);
    for (UI_UserAvatar* avatar : { static_cast<UI_UserAvatar*>(&user),
             static_cast<UI_UserAvatar*>(&updateable),
             static_cast<UI_UserAvatar*>(&qrcode) }) {
        // Resets each avatar first, so it sits in its default state with a sized mask button
        // before the click.
        avatar->ResetAvatar();
        QSignalSpy clicked(avatar, &UI_UserAvatar::Signal_head_pic_clicked);
        ASSERT_FALSE(avatar->MaskButton()->size().isEmpty()) << qPrintable(avatar->objectName());
        Click(avatar->MaskButton());
        // The QR-code avatar must stay silent, while the other two emit exactly one click signal.
        EXPECT_EQ(clicked.count(), avatar == &qrcode ? 0 : 1) << qPrintable(avatar->objectName());
    }
}

TEST(AvatarClicks, ChangeOverlayShowsOnlyWhileHovered)
{
    ScopedDataDir data;
    UI_Updateable_Avatar avatar(60, 60, nullptr, QString(), QString());
    EXPECT_TRUE(avatar.Overlay()->isHidden());
    // Enter and Leave are sent straight to the widget, so the overlay's visibility follows the
    // events without a real mouse.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&avatar, &enter);
    EXPECT_FALSE(avatar.Overlay()->isHidden());
    EXPECT_EQ(avatar.Overlay()->text(), QStringLiteral("修改"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&avatar, &leave);
    EXPECT_TRUE(avatar.Overlay()->isHidden());
}
