/*
 * Exercises UtilityLoopDownloader and UtilityOneTimeLoopDownloader against a ScriptedHttpServer on
 * the local host, each test building a fresh loader over the fixture's temporary folders. The
 * fixture's handler answers with the request path as the body, so a test can check both which
 * requests were made and what landed on disk. Tests queue ids with AddDownload, call
 * ResetIdleCountdown, then block on QSignalSpy counts of the per-picture and per-id finish signals
 * before checking paths, queue contents and file contents.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "AppSetting.h"
#include "ScriptedHttpServer.h"
#include "UtilityLoopDownloader.h"
#include "UtilityOneTimeLoopDownloader.h"

namespace {

using Reply = ScriptedHttpServer::Reply;
using Recorded = ScriptedHttpServer::Request;

class UtilityLoopDownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server must be running before url() and cached() read its base URL and port.
        ASSERT_TRUE(m_server.start());
        ASSERT_TRUE(m_dir.isValid());
        // Both folders sit inside the temporary directory, so every file a test writes goes when
        // the fixture ends.
        m_temp = m_dir.filePath(QStringLiteral("Temp_Images/"));
        m_target = m_dir.filePath(QStringLiteral("Images/"));
        // Each picture answers with its own path as content; "/missing*" is not found.
        m_server.setHandler([](const Recorded& request) {
            Reply reply = Reply::json(request.path, request.path.startsWith("/missing") ? 404 : 200);
            // Overrides the content type that Reply::json set, so each answer is typed as a PNG
            // image.
            reply.contentType = "image/png";
            return reply;
        });
    }

    QString url(const QString& path) const { return m_server.baseUrl() + path; }
    // Where a URL of the test server lands with relative paths: below "<host>", i.e. ":<port>/".
    QString cached(const QString& path) const { return m_target + QStringLiteral(":%1/").arg(m_server.port()) + path; }

    // QSignalSpy::wait returns after a single new emission, so this loops until the count is
    // reached; it gives up as soon as one 10 s wait sees nothing, e.g. waiting for 3 with 2
    // arrived and the rest stalled returns false after 10 s.
    static bool waitFor(QSignalSpy& spy, int count)
    {
        while (spy.count() < count) {
            if (!spy.wait(10000)) {
                return false;
            }
        }
        return true;
    }

    ScriptedHttpServer m_server;
    QTemporaryDir m_dir;
    QString m_temp;
    QString m_target;
};

} // namespace

TEST_F(UtilityLoopDownloaderTest, FinishesTheQueueFrontFirstAndSignalsCachePaths)
{
    UtilityLoopDownloader loader(m_temp, m_target, true, 1, 10);
    QSignalSpy pictures(&loader, &ModelPicLoopDownloader::Signal_one_pic_download_finished);
    QSignalSpy things(&loader, &ModelPicLoopDownloader::Signal_one_thing_download_finished);

    EXPECT_TRUE(loader.AddDownload(1, url(QStringLiteral("a/one.png")), false));
    EXPECT_TRUE(loader.AddDownload(2, url(QStringLiteral("a/two.png")), false));
    // A repeated id still returns true but adds no second entry, as the QueuedIds check below
    // shows.
    EXPECT_TRUE(loader.AddDownload(1, url(QStringLiteral("a/one.png")), false));
    // The last argument true puts id 3 in front of the ids queued earlier, giving 3, 1, 2.
    EXPECT_TRUE(loader.AddDownload(3, url(QStringLiteral("b/three.png")), true));
    EXPECT_EQ(loader.QueuedIds(), (QList<int> { 3, 1, 2 }));
    loader.ResetIdleCountdown();

    // Three pictures for three distinct ids, although AddDownload was called four times.
    ASSERT_TRUE(waitFor(pictures, 3));
    const QStringList expected { cached(QStringLiteral("b/three.png")), cached(QStringLiteral("a/one.png")),
        cached(QStringLiteral("a/two.png")) };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pictures.at(i).at(0).toString(), expected.at(i));
    }
    QFile file(expected.at(0));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The body is the request path, so this proves the file for id 3 came from its own URL.
    EXPECT_EQ(file.readAll(), QByteArray("/b/three.png"));
    ASSERT_EQ(things.count(), 3);
    EXPECT_EQ(things.at(0).at(0).toInt(), 3);
    // The second argument of the per-id signal is the success flag.
    EXPECT_TRUE(things.at(0).at(1).toBool());
    EXPECT_EQ(loader.PendingCount(), 0);
    EXPECT_TRUE(QDir(m_temp).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(loader.IsAnyWorkerBusy());
}

TEST_F(UtilityLoopDownloaderTest, FailuresAreReportedAndCountedAgainstTheId)
{
    UtilityLoopDownloader loader(m_temp, m_target, true, 2, 10);
    QSignalSpy things(&loader, &ModelPicLoopDownloader::Signal_one_thing_download_finished);
    QSignalSpy pictures(&loader, &ModelPicLoopDownloader::Signal_one_pic_download_finished);

    // A not-found picture, a URL leaving the cache folder, an https URL and no URL at all:
    // only the first is fetched.
    loader.AddDownload(1, url(QStringLiteral("missing.png")), false);
    // The ".." steps climb above the cache folder; the check further down confirms nothing is
    // written at the temporary directory's root.
    loader.AddDownload(2, url(QStringLiteral("a/../../../evil.png")), false);
    loader.AddDownload(3, QStringLiteral("https://127.0.0.1/secure.png"), false);
    loader.AddDownload(8, QString(), false);
    loader.ResetIdleCountdown();
    ASSERT_TRUE(waitFor(things, 4));
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(things.at(i).at(1).toBool());
    }
    EXPECT_TRUE(pictures.isEmpty());
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("evil.png"))));
    // Every recorded request is for missing.png, so the escaping, https and empty URLs never
    // reached the server.
    for (const Recorded& request : m_server.requests()) {
        EXPECT_EQ(request.path, QByteArray("/missing.png"));
    }

    // After five failures the id is refused by both ends of the queue.
    for (int failures = 1; failures < PicLoopDownLoader::MAX_FAILURES_PER_ID; ++failures) {
        ASSERT_TRUE(loader.AddDownload(1, url(QStringLiteral("missing.png")), true));
        loader.ResetIdleCountdown();
        ASSERT_TRUE(waitFor(things, 4 + failures));
    }
    // Once the limit is reached id 1 is refused at the back and at the front of the queue, while
    // another id is still accepted.
    EXPECT_FALSE(loader.AddDownload(1, url(QStringLiteral("missing.png")), false));
    EXPECT_FALSE(loader.AddDownload(1, url(QStringLiteral("missing.png")), true));
    EXPECT_TRUE(loader.AddDownload(4, url(QStringLiteral("four.png")), false));
}

TEST_F(UtilityLoopDownloaderTest, FileNameModeAndCancelOfAQueuedId)
{
    // The third argument false keeps only the file name, so "deep/path/five.jpg" lands as
    // "five.jpg" directly in the target folder.
    UtilityLoopDownloader loader(m_temp, m_target, false, 1, 10);
    QSignalSpy pictures(&loader, &ModelPicLoopDownloader::Signal_one_pic_download_finished);
    QSignalSpy things(&loader, &ModelPicLoopDownloader::Signal_one_thing_download_finished);

    loader.AddDownload(5, url(QStringLiteral("deep/path/five.jpg")), false);
    loader.AddDownload(6, url(QStringLiteral("six.jpg")), false);
    // Cancelling an id that is still queued removes it before any worker takes it.
    loader.Slot_CancelDownload(6);
    EXPECT_EQ(loader.QueuedIds(), QList<int> { 5 });
    loader.ResetIdleCountdown();

    ASSERT_TRUE(waitFor(pictures, 1));
    EXPECT_EQ(pictures.at(0).at(0).toString(), m_target + QStringLiteral("five.jpg"));
    EXPECT_TRUE(QFile::exists(m_target + QStringLiteral("five.jpg")));
    // A further 1.2 s with no per-id report shows the cancelled id 6 is never reported at all.
    EXPECT_FALSE(things.wait(1200));
    EXPECT_EQ(things.count(), 1);
}

TEST_F(UtilityLoopDownloaderTest, RelativeUrlsGoToTheStaticFileHost)
{
    const QString group = QStringLiteral("TV");
    const QString key = QStringLiteral("STATIC_FILE_URL");
    QString root = m_server.baseUrl();
    // baseUrl ends with a slash, as url() shows by appending paths without one; dropping it lets
    // "/static/seven.png" join with a single slash.
    root.chop(1);
    AppSetting::instance()->SetCacheValue(group, key, root);
    // The setting is written before the loader is constructed.
    UtilityLoopDownloader loader(m_temp, m_target, false, 1, 10);
    QSignalSpy pictures(&loader, &ModelPicLoopDownloader::Signal_one_pic_download_finished);
    loader.AddDownload(7, QStringLiteral("/static/seven.png"), false);
    loader.ResetIdleCountdown();
    const bool arrived = waitFor(pictures, 1);
    // Cleared before any ASSERT, because an ASSERT returns early and would leave the setting for
    // later tests.
    AppSetting::instance()->SetCacheValue(group, key, QString());

    ASSERT_TRUE(arrived);
    EXPECT_EQ(pictures.at(0).at(0).toString(), m_target + QStringLiteral("seven.png"));
    // The server received the relative path unchanged, on the host taken from the setting.
    EXPECT_EQ(m_server.requests().value(0).path, QByteArray("/static/seven.png"));
}

TEST_F(UtilityLoopDownloaderTest, OneTimeDownloaderDeletesItselfAfterItsLastPendingDownloadOnly)
{
    for (bool deleteWhenIdle : { true, false }) {
        SCOPED_TRACE(deleteWhenIdle);
        // The QPointer turns null when the loader is deleted, which is how self-deletion is
        // observed.
        QPointer<UtilityOneTimeLoopDownloader> loader(
            new UtilityOneTimeLoopDownloader(m_temp, m_target, deleteWhenIdle));
        QSignalSpy things(loader.data(), &ModelPicLoopDownloader::Signal_one_thing_download_finished);
        // One worker: the ids finish one after the other, a failure among them.
        loader->AddDownload(1, url(QStringLiteral("c/one.png")), false);
        loader->AddDownload(2, url(QStringLiteral("missing.png")), false);
        loader->AddDownload(3, url(QStringLiteral("c/three.png")), false);
        loader->ResetIdleCountdown();

        for (int reported = 1; reported < 3; ++reported) {
            ASSERT_TRUE(waitFor(things, reported));
            // Runs pending deleteLater calls now, so a premature self-deletion would show up
            // immediately.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // After the first and second reports, the second being the failed id 2, the loader
            // must still exist.
            ASSERT_FALSE(loader.isNull()) << "deleted with downloads pending, after " << reported;
        }
        ASSERT_TRUE(waitFor(things, 3));
        EXPECT_TRUE(things.at(0).at(1).toBool());
        EXPECT_FALSE(things.at(1).at(1).toBool());
        EXPECT_TRUE(things.at(2).at(1).toBool());
        EXPECT_TRUE(QFile::exists(cached(QStringLiteral("c/three.png"))));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Only a loader built with deleteWhenIdle true deletes itself once its last pending
        // download has finished.
        EXPECT_EQ(loader.isNull(), deleteWhenIdle);
        // Removes the loader that survived; when it already deleted itself, data() is null and
        // deleting a null pointer does nothing.
        delete loader.data();
    }
}
