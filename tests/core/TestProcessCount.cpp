#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "FakeProcessTable.h"
#include "ProcessCount.h"

namespace {

// Running copies of the stub program under a chosen file name, each killed by its pid when
// the fixture ends. Names are unique to this test run, so no other process can match them.
class RunningCopies : public ::testing::Test
{
protected:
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
        static int serial = 0;
        return QStringLiteral("%1_%2_%3")
            .arg(QLatin1String(stem))
            .arg(QCoreApplication::applicationPid())
            .arg(++serial);
    }

    QString copyStub(const QString& fileName)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + fileName;
        if (!QFileInfo::exists(path)) {
            EXPECT_TRUE(QFile::copy(QStringLiteral(TAVRIN_PROCESS_STUB), path));
        }
        return path;
    }

    QProcess* start(const QString& path)
    {
        m_processes.push_back(std::make_unique<QProcess>());
        QProcess* process = m_processes.back().get();
        process->start(path, {QStringLiteral("--linger")});
        EXPECT_TRUE(process->waitForStarted(5000)) << path.toStdString();
        return process;
    }

    static int count(const QString& exeName) { return ProcessCount(exeName.toStdString()).count(); }

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(RunningCopies, CountsExactNamesOnly)
{
    const QString name = uniqueName("TavrinCountCopies");
    const QString path = copyStub(name);
    QProcess* first = start(path);
    start(path);

    EXPECT_EQ(count(name + QStringLiteral(".exe")), 2);
    EXPECT_EQ(count(name.toLower() + QStringLiteral(".exe")), 0); // case-sensitive
    EXPECT_EQ(count(name.chopped(1) + QStringLiteral(".exe")), 0); // whole name
    EXPECT_EQ(count(QStringLiteral("x") + name + QStringLiteral(".exe")), 0);

    first->kill();
    ASSERT_TRUE(first->waitForFinished(5000));
    EXPECT_EQ(count(name + QStringLiteral(".exe")), 1);
}

TEST_F(RunningCopies, CountIncludesTheCaller)
{
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_GE(count(self + QStringLiteral(".exe")), 1);
}

TEST_F(RunningCopies, ProgramReplacedOnDiskStillCounts)
{
    const QString name = uniqueName("TavrinCountReplaced");
    const QString path = copyStub(name);
    start(path);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(count(name + QStringLiteral(".exe")), 1);
}

TEST_F(RunningCopies, KillEndsTheFirstMatchIgnoringCase)
{
    const QString name = uniqueName("TavrinKillCopies");
    const QString path = copyStub(name);
    QProcess* a = start(path);
    QProcess* b = start(path);
    QProcess* first = a->processId() < b->processId() ? a : b;
    QProcess* second = first == a ? b : a;

    EXPECT_TRUE(KillProcessByName(name.toUpper() + QStringLiteral(".EXE")));
    ASSERT_TRUE(first->waitForFinished(5000));
    EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(second->state(), QProcess::Running);
    EXPECT_EQ(count(name + QStringLiteral(".exe")), 1);
}

TEST_F(RunningCopies, KillWithoutMatchEndsNothing)
{
    EXPECT_FALSE(KillProcessByName(uniqueName("TavrinKillNobody") + QStringLiteral(".exe")));
}

// The rules that need other users' processes or a fixed order are shown on a set table.
TEST(ProcessRules, OnlyTheCurrentUsersProcessesCountAndAreKilled)
{
    const uint me = 1000;
    const uint other = 2000;
    FakeProcessTable table(/*selfPid*/ 50, me);
    table.setProcesses({
        {5, other, QStringLiteral("Tavrin")},
        {7, me, QStringLiteral("Ostrafen")},
        {9, me, QStringLiteral("Tavrin")},
        {50, me, QStringLiteral("Tavrin")},
    });

    EXPECT_EQ(ProcessCount("Tavrin.exe").count(), 2);
    EXPECT_TRUE(KillProcessByName(QStringLiteral("tavrin.EXE")));
    EXPECT_EQ(table.terminated(), QList<qint64>{9});
}

TEST(ProcessRules, KillStopsWhenTheCallerComesFirst)
{
    FakeProcessTable table(/*selfPid*/ 3, 1000);
    table.setProcesses({
        {3, 1000, QStringLiteral("Tavrin")},
        {8, 1000, QStringLiteral("Tavrin")},
    });

    EXPECT_FALSE(KillProcessByName(QStringLiteral("Tavrin.exe")));
    EXPECT_TRUE(table.terminated().isEmpty());
}

TEST(ProcessRules, OverlongNameIsCutBeforeCounting)
{
    const QString longName = QString(1100, QLatin1Char('T'));
    FakeProcessTable table(1, 1000);
    table.setProcesses({{4, 1000, longName.left(1024)}});

    EXPECT_EQ(ProcessCount(longName.toStdString()).count(), 1);
}

} // namespace
