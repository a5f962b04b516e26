/*
 * Checks MyPicAdministrator's picture queue against real files in the images folder that KZ_Stting
 * reports, with each test inside its own ScopedDataDir. Files are created with chosen modification
 * times, which decide their place in the queue. load() starts the cache and stops its sweep timer,
 * so sweeps happen only when a test calls them. The tests cover which files are collected, removal
 * of the least recently used and the refusal of paths outside the folder.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "KZ_Stting.h"
#include "MyPicAdministrator.h"
#include "ScopedDataDir.h"

namespace {

bool touchFile(const QString& path, const QDateTime& modified)
{
    // Creates missing parent folders such as sub/ before the file is opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Flushed first: a later flush would move the modification time again.
    return file.open(QIODevice::WriteOnly) && file.write("p", 1) == 1 && file.flush()
        && file.setFileTime(modified, QFileDevice::FileModificationTime);
}

// Loads the queue; the sweep timer is stopped so that the tests sweep by hand.
void load(MyPicAdministrator& cache)
{
    cache.Start();
    cache.StopSweepTimer();
}

} // namespace

TEST(MyPicAdministratorTest, CollectsPngAndJpgCaseSensitivelyAndRecursively)
{
    ScopedDataDir data;
    const QString images = KZ_Stting().imagesDir;
    const QDateTime now = QDateTime::currentDateTime();
    // Only lower-case .png and .jpg names count, in subfolders too and including dot-files and
    // double extensions; a.PNG and b.gif are skipped.
    for (const char* name : { "a.PNG", "b.gif", "c.thumb.png", "sub/d.jpg", ".hidden.png" }) {
        ASSERT_TRUE(touchFile(images + QLatin1String(name), now));
    }
    QList<QFileInfo> found;
    MyPicAdministrator::CollectPictures(images, found);
    QStringList names;
    for (const QFileInfo& info : found) {
        names << info.fileName();
    }
    names.sort();
    EXPECT_EQ(names, (QStringList { QStringLiteral(".hidden.png"), QStringLiteral("c.thumb.png"), QStringLiteral("d.jpg") }));
}

TEST(MyPicAdministratorTest, KeepsTheNewestThousandAndSweepsTheLeastRecentlyUsed)
{
    ScopedDataDir data;
    const QString images = KZ_Stting().imagesDir;
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    // Five files past the limit, each one second newer than the last, so p0 is the oldest and
    // p1004 the newest, which makes the limit 1000.
    const int count = PicAdministrator::MAX_PICTURES + 5;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(touchFile(images + QStringLiteral("p%1.png").arg(i), base.addSecs(i)));
    }

    MyPicAdministrator cache;
    load(cache);
    QStringList queue = cache.QueuedPaths();
    ASSERT_EQ(queue.size(), PicAdministrator::MAX_PICTURES);
    // Loading alone deletes the five oldest files, p0 to p4.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(QFile::exists(images + QStringLiteral("p%1.png").arg(i)));
    }
    // Oldest kept first, newest last.
    EXPECT_TRUE(queue.first().endsWith(QStringLiteral("/p5.png")));
    EXPECT_TRUE(queue.last().endsWith(QStringLiteral("/p1004.png")));

    // A used picture moves to the newest end; touching twice keeps one entry.
    const QString used = queue.first();
    // Both calls move the picture to the newest end, and the second leaves it as a single entry.
    cache.Slot_Thumb_Finishedloading(used);
    cache.TouchPic(used);
    queue = cache.QueuedPaths();
    EXPECT_EQ(queue.size(), PicAdministrator::MAX_PICTURES);
    EXPECT_EQ(queue.last(), used);

    // A full queue is left alone; three new pictures push out the three least recently used.
    cache.SweepSurplus();
    EXPECT_EQ(cache.QueuedPaths().size(), PicAdministrator::MAX_PICTURES);
    // Three new files put the queue three over the limit; the sweep then deletes p6 to p8, since
    // p5 was moved to the newest end, and keeps p9.
    for (int i = 0; i < 3; ++i) {
        const QString path = images + QStringLiteral("new%1.png").arg(i);
        ASSERT_TRUE(touchFile(path, QDateTime::currentDateTime()));
        cache.TouchPic(path);
    }
    cache.SweepSurplus();
    queue = cache.QueuedPaths();
    EXPECT_EQ(queue.size(), PicAdministrator::MAX_PICTURES);
    for (int i = 6; i <= 8; ++i) {
        EXPECT_FALSE(QFile::exists(images + QStringLiteral("p%1.png").arg(i))) << i;
    }
    EXPECT_TRUE(QFile::exists(used));
    EXPECT_TRUE(QFile::exists(images + QStringLiteral("p9.png")));
}

TEST(MyPicAdministratorTest, PathsOutsideThePictureFolderAreNeverRecorded)
{
    ScopedDataDir data;
    const QString outside = data.path() + QStringLiteral("keep.png");
    ASSERT_TRUE(touchFile(outside, QDateTime::currentDateTime()));
    MyPicAdministrator cache;
    load(cache);
    cache.TouchPic(outside);
    // A path that climbs out of the images folder with .. is refused like one outside it.
    cache.TouchPic(KZ_Stting().imagesDir + QStringLiteral("../keep.png"));
    EXPECT_TRUE(cache.QueuedPaths().isEmpty());
    cache.SweepUnnecessaryPic();
    EXPECT_TRUE(QFile::exists(outside));
}
