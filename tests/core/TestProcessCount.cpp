/*
 * Tests ProcessCount, RunningCopiesOfThisProgram and KillProcessByName on two levels.
 * RunningCopies runs real copies of a stub program under unique file names in temporary folders
 * and checks that a count matches one file in one folder, is exact and case-sensitive about the
 * name, follows a symlink to its target and keeps counting a copy whose file was deleted. The
 * names passed carry ".exe" while the files have none, yet they match. ProcessRules uses
 * FakeProcessTable, where pids, users, paths and file ids are set by hand, to show the rules about
 * other users, the caller itself, kill order and overlong names.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "FakeProcessTable.h"
#include "ProcessCount.h"

namespace {

// Running copies of the stub program under a chosen file name in one of two folders, each
// killed by its pid when the fixture ends. Names are unique to this test run.
class RunningCopies : public ::testing::Test
{
protected:
    // Kills every copy still running and waits, so no stub outlives its test.
    ~RunningCopies() override
    {
        for (const std::unique_ptr<QProcess>& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // A file name longer than the 15 characters the kernel keeps as a process's short name.
    static QString uniqueName(const char* stem)
    {
        // The serial counts up across every test of the run and the pid separates parallel runs,
        // so no two tests share a stub name.
        static int serial = 0;
        return QStringLiteral("%1_%2_%3")
            .arg(QLatin1String(stem))
            .arg(QCoreApplication::applicationPid())
            .arg(++serial);
    }

    // Copies only when the file is absent: a second call for the same folder and name reuses the
    // file, so two starts run the same program file.
    static QString copyStub(const QTemporaryDir& dir, const QString& fileName)
    {
        const QString path = dir.path() + QLatin1Char('/') + fileName;
        if (!QFileInfo::exists(path)) {
            EXPECT_TRUE(QFile::copy(QStringLiteral(TAVRIN_PROCESS_STUB), path));
        }
        return path;
    }

    // Each copy gets HOME pointed at m_home so whatever the stub writes lands in a folder the
    // fixture owns; with the default argument the copy keeps running, as the kill test expects.
    QProcess* start(const QString& path, const QStringList& arguments = { QStringLiteral("--linger") })
    {
        // Owned by m_processes so the destructor can kill it; the returned pointer stays valid for
        // the fixture's life.
        m_processes.push_back(std::make_unique<QProcess>());
        QProcess* process = m_processes.back().get();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        process->setProcessEnvironment(env);
        process->start(path, arguments);
        EXPECT_TRUE(process->waitForStarted(5000)) << path.toStdString();
        return process;
    }

    // The stub's own count of the copies of its file, from its line in stub-runs.log.
    QByteArray stubRunLine(const QString& path)
    {
        // The old log is removed first so what is read comes from this report run alone.
        QFile::remove(m_home.path() + QStringLiteral("/stub-runs.log"));
        QProcess* run = start(path, { QStringLiteral("--report") });
        EXPECT_TRUE(run->waitForFinished(5000));
        QFile log(m_home.path() + QStringLiteral("/stub-runs.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    static int count(const QString& name, const QTemporaryDir& dir)
    {
        return ProcessCount((name + QStringLiteral(".exe")).toStdString(), dir.path()).count();
    }

    QTemporaryDir m_install;
    QTemporaryDir m_elsewhere;
    QTemporaryDir m_home;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// Two copies run from m_install and one from m_elsewhere under the same name; a name one character
// short or in lower case matches none, and killing one copy drops the count to 1.
TEST_F(RunningCopies, OnlyCopiesOfTheFileInThatFolderCount)
{
    const QString name = uniqueName("TavrinCountCopies");
    QProcess* first = start(copyStub(m_install, name));
    start(copyStub(m_install, name));
    start(copyStub(m_elsewhere, name)); // same name, another file

    EXPECT_EQ(count(name, m_install), 2);
    EXPECT_EQ(count(name, m_elsewhere), 1);
    EXPECT_EQ(count(name.chopped(1), m_install), 0);
    EXPECT_EQ(count(name.toLower(), m_install), 0);

    first->kill();
    ASSERT_TRUE(first->waitForFinished(5000));
    EXPECT_EQ(count(name, m_install), 1);
}

// The program is started through a link with another name in another folder, yet it counts in the
// folder of the link's target.
TEST_F(RunningCopies, AProgramStartedThroughALinkIsACopy)
{
    const QString name = uniqueName("TavrinCountLinked");
    const QString target = copyStub(m_install, name);
    const QString link = m_elsewhere.path() + QStringLiteral("/other-name");
    ASSERT_TRUE(QFile::link(target, link));
    start(link);

    EXPECT_EQ(count(name, m_install), 1);
}

TEST_F(RunningCopies, ProgramReplacedOnDiskStillCounts)
{
    const QString name = uniqueName("TavrinCountReplaced");
    const QString path = copyStub(m_install, name);
    start(path);
    // The running copy's file is deleted, and it still counts for its folder.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(count(name, m_install), 1);

    // A new file in its place is another program, but the old copy still runs from that path.
    copyStub(m_install, name);
    // The new file at that path is not running, so the count stays at the one old copy.
    EXPECT_EQ(count(name, m_install), 1);
}

TEST_F(RunningCopies, AProgramCountsTheCopiesOfItsOwnFile)
{
    const QString name = uniqueName("TavrinCountSelf");
    start(copyStub(m_install, name));
    copyStub(m_elsewhere, name);

    // Run from m_install, the reporter sees the lingering copy and itself, 2; run from
    // m_elsewhere, where nothing else runs that file, it sees only itself, 1.
    EXPECT_TRUE(stubRunLine(m_install.path() + QLatin1Char('/') + name).contains(" copies=2 "));
    EXPECT_TRUE(stubRunLine(m_elsewhere.path() + QLatin1Char('/') + name).contains(" copies=1 "));
    // The folder of the calling program is the default.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Without a folder the caller's own folder is used, and the test program itself is running
    // from there, so at least 1.
    EXPECT_GE(ProcessCount((self + QStringLiteral(".exe")).toStdString()).count(), 1);
}

TEST_F(RunningCopies, KillEndsTheFirstCopyOfThatFolderOnly)
{
    const QString name = uniqueName("TavrinKillCopies");
    QProcess* other = start(copyStub(m_elsewhere, name)); // usually the lowest pid
    QProcess* a = start(copyStub(m_install, name));
    QProcess* b = start(copyStub(m_install, name));
    // The two m_install copies are ordered by pid so the test knows which one the kill should end.
    QProcess* first = a->processId() < b->processId() ? a : b;
    QProcess* second = first == a ? b : a;

    EXPECT_TRUE(KillProcessByName(name + QStringLiteral(".exe"), m_install.path()));
    ASSERT_TRUE(first->waitForFinished(5000));
    // Ended from outside, so QProcess reports CrashExit; the other m_install copy and the copy in
    // m_elsewhere keep running.
    EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(second->state(), QProcess::Running);
    EXPECT_EQ(other->state(), QProcess::Running);

    // No process runs that name, so nothing is killed and the call returns false.
    EXPECT_FALSE(KillProcessByName(uniqueName("TavrinKillNobody") + QStringLiteral(".exe"), m_install.path()));
}

// Builds one row for FakeProcessTable; the short name is the file name of path.
platform::ProcessInfo process(qint64 pid, uint uid, const QString& path, platform::FileId exe)
{
    platform::ProcessInfo info;
    info.pid = pid;
    info.uid = uid;
    info.name = QFileInfo(path).fileName();
    info.exePath = path;
    info.exe = exe;
    return info;
}

// Two distinct file ids; setFile ties INSTALLED to the installed path, so a process whose exe is
// TEST_COPY is another program despite the same file name.
const platform::FileId INSTALLED { 1, 11 };
const platform::FileId TEST_COPY { 1, 22 };

// The rules that need other users' processes or a fixed order are shown on a set table.
TEST(ProcessRules, OnlyTheCurrentUsersCopiesCountAndAreKilled)
{
    const uint me = 1000;
    const uint other = 2000;
    FakeProcessTable table(/*selfPid*/ 50, me);
    table.setFile(QStringLiteral("/opt/tavrin/Tavrin"), INSTALLED);
    // Pid 5 runs the installed file under another user and pid 7 is another file, so only 9 and
    // the caller, 50, count: 2. The kill ends 9 alone, neither the caller nor the other user's
    // process.
    table.setProcesses({
        process(5, other, QStringLiteral("/opt/tavrin/Tavrin"), INSTALLED),
        process(7, me, QStringLiteral("/home/me/test/Tavrin"), TEST_COPY),
        process(9, me, QStringLiteral("/opt/tavrin/Tavrin"), INSTALLED),
        process(50, me, QStringLiteral("/opt/tavrin/Tavrin"), INSTALLED),
    });

    EXPECT_EQ(ProcessCount("Tavrin.exe").count(), 2);
    EXPECT_EQ(RunningCopiesOfThisProgram(), 2);
    EXPECT_TRUE(KillProcessByName(QStringLiteral("Tavrin.exe")));
    EXPECT_EQ(table.terminated(), QList<qint64> { 9 });
}

TEST(ProcessRules, KillStopsWhenTheCallerComesFirst)
{
    FakeProcessTable table(/*selfPid*/ 3, 1000);
    table.setFile(QStringLiteral("/opt/tavrin/Tavrin"), INSTALLED);
    table.setProcesses({
        process(3, 1000, QStringLiteral("/opt/tavrin/Tavrin"), INSTALLED),
        process(8, 1000, QStringLiteral("/opt/tavrin/Tavrin"), INSTALLED),
    });

    // The caller, pid 3, is the lowest of the copies, so the kill returns false and pid 8 is left
    // alone.
    EXPECT_FALSE(KillProcessByName(QStringLiteral("Tavrin.exe")));
    EXPECT_TRUE(table.terminated().isEmpty());
}

TEST(ProcessRules, OverlongNameIsCutBeforeCounting)
{
    const QString longName = QString(1100, QLatin1Char('T'));
    const QString path = QStringLiteral("/opt/tavrin/") + longName.left(1024);
    FakeProcessTable table(1, 1000);
    table.setFile(path, INSTALLED);
    table.setProcesses({ process(4, 1000, path, INSTALLED) });

    // A 1100-character name still finds the process whose file name is its first 1024 characters,
    // so the name is cut to 1024 before matching.
    EXPECT_EQ(ProcessCount(longName.toStdString(), QStringLiteral("/opt/tavrin")).count(), 1);
}

} // namespace
