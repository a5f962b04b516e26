/*
 * Tests the model and texture file downloaders against a scripted HTTP server whose handler
 * answers by path. Each test builds a downloader, starts ids with StartOne, AddDownload or
 * EnqueueBack (the worker-based ones after StartWorkers, then ResetIdleCountdown), and waits on
 * the finished signal, whose arguments are the id and a success flag. It then checks which files
 * ended up in the target folder, that the temporary folders are empty, and what the server
 * recorded. The cases cover start order, two ids writing to one file name, names that would leave
 * the folder, cancellation, an unplaceable target, and the registry's ownership of its
 * downloaders.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "AloneDownloaderRegistry.h"
#include "AloneDownloaderWithProgress.h"
#include "ScopedDataDir.h"
#include "ScriptedHttpServer.h"
#include "SkpFileLoopDownloader2.h"
#include "TexturePicLoopDownloader.h"
#include "UtilityLoopDownloader.h"

namespace {

using Reply = ScriptedHttpServer::Reply;
using Recorded = ScriptedHttpServer::Request;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // Gives an empty array when the file cannot be opened, so a missing file compares unequal to
    // the expected body instead of failing elsewhere.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A model server: "/models/<name>" answers 3000 bytes 'm' in chunks ("/models/slow/..." over
// 1.5 s, "/models/other/..." 3000 bytes 'o'), "/stall/..." never answers, anything else is not
// found.
class ModelFileDownloaders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start());
        m_server.setHandler([](const Recorded& request) {
            // Stalling is checked first, so a "/stall/" path never gets a body.
            if (request.path.startsWith("/stall/")) {
                return Reply::stalled();
            }
            const char fill = request.path.startsWith("/models/other/") ? 'o' : 'm';
            // Paths outside "/models/" get a 404 carrying the same 3000-byte body.
            Reply reply = Reply::json(QByteArray(3000, fill), request.path.startsWith("/models/") ? 200 : 404);
            reply.contentType = "application/octet-stream";
            reply.chunkIntervalMs = request.path.startsWith("/models/slow/") ? 250 : 5;
            // 3000 / 500 = 6 chunks, at 5 ms apart, or 250 ms apart on "/models/slow/".
            reply.chunkSize = 500;
            return reply;
        });
    }

    QString url(const char* path) const { return m_server.baseUrl() + QLatin1String(path); }

    // Loops because one wait can return after a single emission when more are expected. Each wait
    // is capped at 15 s, and a timeout returns false.
    static bool waitFor(QSignalSpy& spy, int count = 1)
    {
        while (spy.count() < count) {
            if (!spy.wait(15000)) {
                return false;
            }
        }
        return true;
    }

    ScopedDataDir m_data;
    QTemporaryDir m_dir;
    // Declared last, so the server is torn down before the temporary directory and the data
    // directory.
    ScriptedHttpServer m_server;
};

} // namespace

TEST_F(ModelFileDownloaders, AloneDownloaderNamesTheFileByIdAndReportsPercent)
{
    const QString temp = m_dir.filePath(QStringLiteral("tmp"));
    const QString target = m_dir.filePath(QStringLiteral("models"));
    AloneDownloaderWithProgress loader(temp, target, true, 1, 10);
    QSignalSpy finished(&loader, &SkpFileLoopDownloader::Signal_one_file_download_finished);
    QSignalSpy percents(&loader, &AloneDownloaderWithProgress::signal_DownProgressChange);

    loader.StartOne(7, url("/models/chair.skp"));
    ASSERT_TRUE(waitFor(finished));
    EXPECT_EQ(finished.first().at(0).toInt(), 7);
    EXPECT_TRUE(finished.first().at(1).toBool());
    // The file is named by the id plus the URL's extension, "7.skp", not by the URL's file name.
    EXPECT_EQ(readFile(target + QStringLiteral("/7.skp")), QByteArray(3000, 'm'));
    // Nothing is left behind in the temporary folder once the file is moved into place.
    EXPECT_EQ(QDir(temp).entryList(QDir::Files), QStringList());
    // Delivers queued progress signals before the last percentage is checked.
    QCoreApplication::processEvents();
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_EQ(percents.last().at(0).toInt(), 100);
}

TEST_F(ModelFileDownloaders, AloneDownloaderReportsEveryStartedIdAlsoWhenStartedInARow)
{
    AloneDownloaderWithProgress loader(
        m_dir.filePath(QStringLiteral("tmp")), m_dir.filePath(QStringLiteral("m")), true, 1, 10);
    QSignalSpy finished(&loader, &SkpFileLoopDownloader::Signal_one_file_download_finished);

    // Both before the first tick: the second is served first, the first waits behind it.
    loader.StartOne(1, url("/models/one.skp"));
    loader.StartOne(2, url("/models/two.skp"));
    ASSERT_TRUE(waitFor(finished, 2));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 2);
    EXPECT_EQ(finished.at(1).at(0).toInt(), 1);
    EXPECT_TRUE(finished.at(0).at(1).toBool());
    EXPECT_TRUE(finished.at(1).at(1).toBool());
    // Each file under its own id, though the second id was the current one when the first
    // finished.
    EXPECT_EQ(QDir(m_dir.filePath(QStringLiteral("m"))).entryList(QDir::Files), QStringList({ "1.skp", "2.skp" }));
}

TEST_F(ModelFileDownloaders, TwoIdsOfOneFileDownloadedAtOnceBothArriveWhole)
{
    SkpFileLoopDownloader2 loader(2);
    loader.StartWorkers(10);
    QSignalSpy finished(&loader, &SkpFileLoopDownloader::Signal_one_file_download_finished);
    const QString folder = m_data.path() + QStringLiteral("Images/");

    // Two URLs ending in one file name; the first is still arriving when the second starts.
    EXPECT_TRUE(loader.AddDownload(1, url("/models/slow/a/chair.skp"), false));
    EXPECT_TRUE(loader.AddDownload(2, url("/models/slow/b/chair.skp"), false));
    loader.ResetIdleCountdown();
    ASSERT_TRUE(waitFor(finished, 2));

    for (const QList<QVariant>& signal : finished) {
        EXPECT_TRUE(signal.at(1).toBool()) << "id " << signal.at(0).toInt();
    }
    EXPECT_EQ(readFile(folder + QStringLiteral("chair.skp")), QByteArray(3000, 'm'));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({ "chair.skp" }));
}

TEST_F(ModelFileDownloaders, TwoIdsOfOneTargetWithDifferentFilesKeepTheFirstFileAndFailTheLaterId)
{
    // Two URLs ending in one file name, of different contents, one id after the other. The
    // second id must not replace the file the first reported, nor report success over a file
    // it did not leave.
    const auto check = [this](PicLoopDownLoader& loader,
                           const std::function<bool(int, const QString&)>& add,
                           QSignalSpy& finished,
                           const QString& target) {
        EXPECT_TRUE(add(1, url("/models/other/chair.skp")));
        EXPECT_TRUE(add(2, url("/models/slow/a/chair.skp")));
        loader.ResetIdleCountdown();
        ASSERT_TRUE(waitFor(finished, 2));
        QMap<int, bool> results;
        for (const QList<QVariant>& signal : finished) {
            results.insert(signal.at(0).toInt(), signal.at(1).toBool());
        }
        // The earlier id keeps the file and reports success; the later id reports failure.
        EXPECT_EQ(results, (QMap<int, bool> { { 1, true }, { 2, false } }));
        EXPECT_EQ(readFile(target), QByteArray(3000, 'o'));
        EXPECT_EQ(QDir(QFileInfo(target).path()).entryList(QDir::Files), QStringList({ "chair.skp" }));
    };
    {
        SCOPED_TRACE("into one folder");
        SkpFileLoopDownloader2 loader(2);
        loader.StartWorkers(10);
        QSignalSpy finished(&loader, &SkpFileLoopDownloader::Signal_one_file_download_finished);
        check(
            loader,
            [&loader](int id, const QString& from) { return loader.AddDownload(id, from, false); },
            finished,
            m_data.path() + QStringLiteral("Images/chair.skp"));
    }
    {
        SCOPED_TRACE("through a temporary folder");
        UtilityLoopDownloader loader(
            m_dir.filePath(QStringLiteral("tmp/")), m_dir.filePath(QStringLiteral("models/")), false, 2, 10);
        // This downloader reports through a signal of a different name, with the same id and
        // success arguments.
        QSignalSpy finished(&loader, &ModelPicLoopDownloader::Signal_one_thing_download_finished);
        check(
            loader,
            [&loader](int id, const QString& from) { return loader.AddDownload(id, from, false); },
            finished,
            m_dir.filePath(QStringLiteral("models/chair.skp")));
    }
}

TEST_F(ModelFileDownloaders, AloneDownloaderReportsMissingAndCancelledFilesFailed)
{
    AloneDownloaderWithProgress loader(
        m_dir.filePath(QStringLiteral("tmp")), m_dir.filePath(QStringLiteral("m")), true, 1, 10);
    QSignalSpy finished(&loader, &SkpFileLoopDownloader::Signal_one_file_download_finished);

    loader.StartOne(1, url("/gone/table.skp"));
    ASSERT_TRUE(waitFor(finished));
    EXPECT_FALSE(finished.at(0).at(1).toBool());

    loader.StartOne(2, url("/stall/sofa.skp"));
    // The tick that serves the id runs on this thread's event loop.
    for (int i = 0; i < 100 && m_server.requests().size() < 2; ++i) {
        QTest::qWait(50);
    }
    ASSERT_EQ(m_server.requests().size(), 2);
    // The cancel is delivered by emitting the downloader's own signal with the id.
    emit loader.signal_CancelDownloading(2);
    ASSERT_TRUE(waitFor(finished, 2));
    EXPECT_EQ(finished.at(1).at(0).toInt(), 2);
    EXPECT_FALSE(finished.at(1).at(1).toBool());
    // The cancelled download leaves no file in the target folder.
    EXPECT_EQ(QDir(m_dir.filePath(QStringLiteral("m"))).entryList(QDir::Files), QStringList());
}

TEST_F(ModelFileDownloaders, SkpFileDownloaderWritesOnlyIntoTheDownloadFolder)
{
    SkpFileLoopDownloader2 loader(1);
    loader.StartWorkers(10);
    QSignalSpy finished(&loader, &SkpFileLoopDownloader::Signal_one_file_download_finished);
    const QString folder = m_data.path() + QStringLiteral("Images/");

    // A file name that decodes to ".." names no file in the folder.
    EXPECT_TRUE(loader.AddDownload(1, url("/models/%2E%2E"), false));
    EXPECT_TRUE(loader.AddDownload(2, url("/models/chair.skp"), false));
    // An https URL with no scripted server behind it, expected to fail.
    EXPECT_TRUE(loader.AddDownload(3, QStringLiteral("https://127.0.0.1/models/x.skp"), false));
    loader.ResetIdleCountdown();
    ASSERT_TRUE(waitFor(finished, 3));

    QMap<int, bool> results;
    for (const QList<QVariant>& signal : finished) {
        results.insert(signal.at(0).toInt(), signal.at(1).toBool());
    }
    EXPECT_EQ(results, (QMap<int, bool> { { 1, false }, { 2, true }, { 3, false } }));
    EXPECT_EQ(readFile(folder + QStringLiteral("chair.skp")), QByteArray(3000, 'm'));
    // No file appeared in the data directory above "Images/", so id 1 wrote nothing outside the
    // folder.
    EXPECT_EQ(QDir(m_data.path()).entryList(QDir::Files), QStringList());
}

TEST_F(ModelFileDownloaders, DownloadersWithoutUrlsFailEveryIdWithoutARequest)
{
    TexturePicLoopDownloader textures(1);
    textures.StartWorkers(10);
    SkpFileLoopDownloader models(1);
    models.StartWorkers(10);
    QSignalSpy modelResults(&models, &SkpFileLoopDownloader::Signal_one_file_download_finished);
    QSignalSpy pictures(&textures, &TexturePicLoopDownloader::Signal_one_pic_download_finished);

    // Only ids are queued, with no URLs; the model id fails and the texture id produces no signal.
    EXPECT_TRUE(textures.EnqueueBack(4));
    EXPECT_TRUE(models.EnqueueBack(5));
    textures.ResetIdleCountdown();
    models.ResetIdleCountdown();
    ASSERT_TRUE(waitFor(modelResults));
    EXPECT_EQ(modelResults.first().at(0).toInt(), 5);
    EXPECT_FALSE(modelResults.first().at(1).toBool());
    // Gives the texture worker time to take id 4 off its queue before the queue and spy are
    // checked.
    QTest::qWait(600);
    EXPECT_TRUE(textures.QueuedIds().isEmpty());
    EXPECT_TRUE(pictures.isEmpty());
    // No downloader sent a single request.
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(ModelFileDownloaders, RegistryKeepsOneDownloaderPerKeyAndReleasesRemovedOnes)
{
    const QString temp = m_dir.filePath(QStringLiteral("tmp"));
    const QString target = m_dir.filePath(QStringLiteral("m"));
    AloneDownloaderRegistry registry;

    AloneDownloaderWithProgress* chair = registry.GetOrCreate(QStringLiteral("model-chair"), temp, target);
    // The same key returns the same pointer; a different key creates a new downloader.
    EXPECT_EQ(registry.GetOrCreate(QStringLiteral("model-chair"), temp, target), chair);
    AloneDownloaderWithProgress* table = registry.GetOrCreate(QStringLiteral("model-table"), temp, target);
    EXPECT_NE(table, chair);
    EXPECT_TRUE(registry.ContainsKeyPart(QStringLiteral("chair")));
    // The key-part match is case-sensitive.
    EXPECT_FALSE(registry.ContainsKeyPart(QStringLiteral("Chair")));

    // QPointer turns null when its object is deleted, which shows whether the registry let go of
    // it.
    QPointer<AloneDownloaderWithProgress> removed(chair);
    QPointer<AloneDownloaderWithProgress> replaced(table);
    registry.Remove(QStringLiteral("model-chair"));
    // Inserting under an existing key releases the downloader held there before.
    registry.Insert(QStringLiteral("model-table"), new AloneDownloaderWithProgress(temp, target, true, 1, 130));
    // Deferred deletes are flushed before the checks, so a release through deleteLater also
    // counts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(removed.isNull());
    EXPECT_TRUE(replaced.isNull());
    EXPECT_FALSE(registry.ContainsKeyPart(QStringLiteral("chair")));
    EXPECT_NE(registry.GetOrCreate(QStringLiteral("model-table"), temp, target), nullptr);
}

TEST_F(ModelFileDownloaders, AloneDownloaderReportsAFileThatCannotBePutInPlaceFailed)
{
    // A file where the target folder should be.
    const QString blocked = m_dir.filePath(QStringLiteral("blocked"));
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AloneDownloaderWithProgress loader(m_dir.filePath(QStringLiteral("tmp")), blocked, true, 1, 10);
    QSignalSpy finished(&loader, &SkpFileLoopDownloader::Signal_one_file_download_finished);

    loader.StartOne(3, url("/models/chair.skp"));
    ASSERT_TRUE(waitFor(finished));
    EXPECT_FALSE(finished.first().at(1).toBool());
    // The failed download still leaves the temporary folder empty.
    EXPECT_EQ(QDir(m_dir.filePath(QStringLiteral("tmp"))).entryList(QDir::Files), QStringList());
}
