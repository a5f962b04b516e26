/*
 * Tests a file-based named mutex: a NamedMutex built from a name and a folder takes the lock file
 * "<name>.lock" there and reports Held, HeldElsewhere, Released or Failed. Each test gets a fresh
 * empty folder from the fixture. writeLockFile forges a lock with chosen content and modification
 * age, so a test can stage locks left behind by ended or reused processes. The cases show that a
 * live owner's lock is kept however old it looks, while a lock naming a gone pid, an empty lock an
 * hour old, or a lock older than the process now holding its pid is taken over.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "NamedMutex.h"

namespace {

class NamedMutexFiles : public ::testing::Test
{
protected:
    // Ends in a slash because NamedMutex is handed the folder in that form, and lockPath appends
    // the file name directly.
    QString folder() const { return m_dir.path() + QLatin1Char('/'); }
    QString lockPath() const { return folder() + QStringLiteral("TavrinPrint_Mutex.lock"); }

    // Opening WriteOnly truncates any earlier lock, so each call replaces both the content and, by
    // backdating, the age a stale lock appears to have.
    void writeLockFile(const QByteArray& content, int ageSeconds) const
    {
        QFile file(lockPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Written out first: bytes still buffered would move the time when the file closes.
        ASSERT_TRUE(file.flush());
        file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    }

    // Removed with its contents when the fixture ends, so no lock file leaks into another test.
    QTemporaryDir m_dir;
};

TEST_F(NamedMutexFiles, HeldForTheObjectsLifetime)
{
    {
        NamedMutex first(QStringLiteral("TavrinPrint_Mutex"), folder());
        EXPECT_EQ(first.state(), NamedMutex::State::Held);
        EXPECT_TRUE(QFile::exists(lockPath()));

        // A second object in the same process is still refused, so holding belongs to the object,
        // not to the process.
        NamedMutex second(QStringLiteral("TavrinPrint_Mutex"), folder());
        EXPECT_EQ(second.state(), NamedMutex::State::HeldElsewhere);
    }
    // Leaving the scope destroys both objects and the lock file goes with the holder, so a new
    // object can take it.
    EXPECT_FALSE(QFile::exists(lockPath()));
    NamedMutex again(QStringLiteral("TavrinPrint_Mutex"), folder());
    EXPECT_TRUE(again.isHeld());
}

TEST_F(NamedMutexFiles, UnlockReleasesAtOnce)
{
    NamedMutex first(QStringLiteral("TavrinPrint_Mutex"), folder());
    // Releases before destruction: the file is free at once and the object reports Released rather
    // than Held.
    first.unlock();
    EXPECT_EQ(first.state(), NamedMutex::State::Released);
    NamedMutex second(QStringLiteral("TavrinPrint_Mutex"), folder());
    EXPECT_TRUE(second.isHeld());
}

TEST_F(NamedMutexFiles, LiveOwnerKeepsAnOldLock)
{
    NamedMutex owner(QStringLiteral("TavrinPrint_Mutex"), folder());
    ASSERT_TRUE(owner.isHeld());
    QFile file(lockPath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Opened ReadWrite so the owner's content stays and only the time moves three days back; age
    // alone must not free a lock whose owner runs.
    file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime);
    file.close();

    NamedMutex other(QStringLiteral("TavrinPrint_Mutex"), folder());
    EXPECT_EQ(other.state(), NamedMutex::State::HeldElsewhere);
}

TEST_F(NamedMutexFiles, AbandonedLockIsTakenOver)
{
    // A process id that is certainly gone: a child that has been waited for.
    QProcess child;
    child.start(QStringLiteral("true"), QStringList());
    ASSERT_TRUE(child.waitForStarted(5000));
    // Read before waiting for the end, since QProcess reports id 0 once its process is no longer
    // running.
    const QByteArray deadPid = QByteArray::number(child.processId());
    ASSERT_TRUE(child.waitForFinished(5000));

    struct Case
    {
        const char* what;
        QByteArray content;
        int ageSeconds;
    };
    // First case: a fresh lock naming the ended child. Second: an empty file an hour old, as left
    // by a writer that never finished it. Each iteration overwrites the same path, and taker's
    // destruction releases it before the next case.
    const Case cases[] = {
        {"owner ended", deadPid + "\nTavrin\n\n", 0},
        {"owner died while writing it", QByteArray(), 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeLockFile(c.content, c.ageSeconds);
        NamedMutex taker(QStringLiteral("TavrinPrint_Mutex"), folder());
        EXPECT_TRUE(taker.isHeld());
    }
}

TEST_F(NamedMutexFiles, LockOfAnEarlierHolderOfTheIdIsTakenOver)
{
    // A running process that got the id of the lock's writer after the writer ended: it runs
    // under the name the lock records, but it started after the lock was written.
    QProcess reuser;
    reuser.start(QStringLiteral("sleep"), { QStringLiteral("60") });
    ASSERT_TRUE(reuser.waitForStarted(5000));
    // The lock names a running pid and the very name that process runs under, so only the lock's
    // age against the process start can tell the two holders apart.
    const QByteArray content = QByteArray::number(reuser.processId()) + "\nsleep\n\n";

    struct Case
    {
        const char* what;
        int ageSeconds; // of the lock, against now
        bool taken;
    };
    const Case cases[] = {
        { "written 10 s before the process started", 10, true },
        { "written after the process started", 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeLockFile(content, c.ageSeconds);
        NamedMutex taker(QStringLiteral("TavrinPrint_Mutex"), folder());
        EXPECT_EQ(taker.isHeld(), c.taken);
        // A refused lock stays on disk and is deleted by hand; a taken one goes when taker is
        // destroyed at the end of the iteration.
        if (!taker.isHeld()) {
            QFile::remove(lockPath());
        }
    }
    // Killed and waited for so the 60 s sleep does not outlive the test.
    reuser.kill();
    reuser.waitForFinished(5000);
}

TEST_F(NamedMutexFiles, MissingFolderFails)
{
    // The subfolder does not exist, so no lock file can be made and the result is Failed, not
    // HeldElsewhere.
    NamedMutex lock(QStringLiteral("TavrinPrint_Mutex"), folder() + QStringLiteral("missing/"));
    EXPECT_EQ(lock.state(), NamedMutex::State::Failed);
}

} // namespace
