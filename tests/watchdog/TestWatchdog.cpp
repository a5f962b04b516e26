#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "NamedMutex.h"
#include "ProcessCount.h"

namespace {

constexpr int POLL_MS = 100;
constexpr int EXIT_DONE = 0;
constexpr int EXIT_ALREADY_RUNNING = 1;
constexpr int EXIT_RELAUNCH_FAILED = 2;

// An install folder holding a copy of the watchdog and, unless a test removes it, the stub
// as the main program "Tavrin"; and a private HOME for the children. Every process a test
// starts is killed by its pid when the test ends.
class Watchdog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(ProcessCount("Tavrin.exe").count(), 0) << "a program named Tavrin runs: the watchdog would see it";
        ASSERT_EQ(ProcessCount("Tavrin_Zorizuzav.exe").count(), 0) << "a watchdog runs already";
        ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRIN_WATCHDOG), installPath(QStringLiteral("Tavrin_Zorizuzav"))));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRIN_PROCESS_STUB), installPath(QStringLiteral("Tavrin"))));
    }

    ~Watchdog() override
    {
        for (const std::unique_ptr<QProcess>& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QString installPath(const QString& name) const { return m_install.path() + QLatin1Char('/') + name; }
    QString dataDir(const QTemporaryDir& home) const { return home.path() + QStringLiteral("/TavrinPrint_Data"); }

    void writeTmpIni(const QByteArray& content, const QTemporaryDir& home) const
    {
        QDir().mkpath(dataDir(home));
        QFile file(dataDir(home) + QStringLiteral("/tmp.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // The crash flag as the main program leaves it, through the same settings format.
    void setCrashFlag(const QString& value) const
    {
        QDir().mkpath(dataDir(m_home));
        QSettings ini(dataDir(m_home) + QStringLiteral("/tmp.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("isTmpCrash"), value);
    }

    QProcess* startProcess(const QString& program, const QStringList& arguments, const QTemporaryDir& home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("TAVRIN_WATCHDOG_POLL_MS"), QString::number(POLL_MS));
        m_processes.push_back(std::make_unique<QProcess>());
        QProcess* process = m_processes.back().get();
        process->setProcessEnvironment(env);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(5000)) << program.toStdString();
        return process;
    }

    QProcess* startWatchdog(const QTemporaryDir& home)
    {
        return startProcess(installPath(QStringLiteral("Tavrin_Zorizuzav")), {}, home);
    }
    QProcess* startWatchdog() { return startWatchdog(m_home); }

    QProcess* startRunningMainProgram(const QString& name = QStringLiteral("Tavrin"))
    {
        if (!QFileInfo::exists(installPath(name))) {
            EXPECT_TRUE(QFile::copy(QStringLiteral(TAVRIN_PROCESS_STUB), installPath(name)));
        }
        return startProcess(installPath(name), {QStringLiteral("--linger")}, m_home);
    }

    // Lines the stub main program wrote each time it was started without --linger.
    QStringList stubRuns() const
    {
        QFile log(m_home.path() + QStringLiteral("/stub-runs.log"));
        if (!log.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Reads the process's stderr so far into its record and returns it.
    QString stderrOf(QProcess* process)
    {
        m_stderr[process] += QString::fromUtf8(process->readAllStandardError());
        return m_stderr[process];
    }

    bool waitForPolls(QProcess* watchdog, int polls)
    {
        return QTest::qWaitFor([&] { return stderrOf(watchdog).count(QStringLiteral("DEBUG: TV is on")) >= polls; },
                               10000);
    }

    QTemporaryDir m_install;
    QTemporaryDir m_home;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::map<QProcess*, QString> m_stderr;
};

TEST_F(Watchdog, CrashedMainProgramIsStartedOnceAfterTheWatchdogEnded)
{
    setCrashFlag(QStringLiteral("1"));
    QProcess* watchdog = startWatchdog();

    ASSERT_TRUE(watchdog->waitForFinished(10000));
    EXPECT_EQ(watchdog->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(watchdog->exitCode(), EXIT_DONE);
    EXPECT_TRUE(QString::fromUtf8(watchdog->readAllStandardOutput())
                    .contains(QStringLiteral("用户目录文件路径为：") + dataDir(m_home)));

    // Started without arguments, and only once no watchdog is left: the relaunched program
    // must be able to start a watchdog of its own.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !stubRuns().isEmpty(); }, 5000));
    const QStringList runs = stubRuns();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_TRUE(runs[0].endsWith(QStringLiteral(" args=0 watchdogs=0"))) << runs[0].toStdString();
}

TEST_F(Watchdog, NoCrashFlagStartsNothing)
{
    struct Case
    {
        const char* what;
        QByteArray tmpIni; // null: no tmp.ini at all
    };
    const Case cases[] = {
        {"flag 0", "[General]\nisTmpCrash=0\n"},
        {"no tmp.ini", QByteArray()},
        {"no flag", "[General]\nStartTime=2024-01-01 10:00:00\n"},
        {"not a number", "[General]\nisTmpCrash=yes\n"},
        {"flag in another group", "[TV]\nisTmpCrash=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        if (!c.tmpIni.isNull()) {
            writeTmpIni(c.tmpIni, home);
        }
        QProcess* watchdog = startWatchdog(home);
        ASSERT_TRUE(watchdog->waitForFinished(10000));
        EXPECT_EQ(watchdog->exitCode(), EXIT_DONE);
        EXPECT_FALSE(stderrOf(watchdog).contains(QStringLiteral("relaunching")));
        EXPECT_FALSE(QFile::exists(home.path() + QStringLiteral("/stub-runs.log")));
    }
}

TEST_F(Watchdog, KeepsWatchingWhileTheMainProgramRuns)
{
    setCrashFlag(QStringLiteral("1"));
    QProcess* mainProgram = startRunningMainProgram();
    QProcess* watchdog = startWatchdog();

    ASSERT_TRUE(waitForPolls(watchdog, 3));
    EXPECT_EQ(watchdog->state(), QProcess::Running);
    EXPECT_TRUE(stubRuns().isEmpty());

    // The main program crashes (the flag is already set): one relaunch, then the end.
    mainProgram->kill();
    ASSERT_TRUE(watchdog->waitForFinished(10000));
    EXPECT_EQ(watchdog->exitCode(), EXIT_DONE);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !stubRuns().isEmpty(); }, 5000));
    EXPECT_EQ(stubRuns().size(), 1);
}

TEST_F(Watchdog, NameDifferingInCaseIsNotTheMainProgram)
{
    setCrashFlag(QStringLiteral("0"));
    startRunningMainProgram(QStringLiteral("TAVRIN"));
    QProcess* watchdog = startWatchdog();

    ASSERT_TRUE(watchdog->waitForFinished(10000));
    EXPECT_EQ(watchdog->exitCode(), EXIT_DONE);
    EXPECT_FALSE(stderrOf(watchdog).contains(QStringLiteral("TV is on")));
}

TEST_F(Watchdog, MissingMainProgramIsReportedWithItsOwnExitCode)
{
    setCrashFlag(QStringLiteral("1"));
    ASSERT_TRUE(QFile::remove(installPath(QStringLiteral("Tavrin"))));
    QProcess* watchdog = startWatchdog();

    ASSERT_TRUE(watchdog->waitForFinished(10000));
    EXPECT_EQ(watchdog->exitCode(), EXIT_RELAUNCH_FAILED);
    EXPECT_TRUE(stderrOf(watchdog).contains(QStringLiteral("ERROR: cannot relaunch")));
}

TEST_F(Watchdog, SecondWatchdogExitsWithOne)
{
    startRunningMainProgram();
    QProcess* first = startWatchdog();
    ASSERT_TRUE(waitForPolls(first, 1));

    // The same user's data folder (the lock decides), and another one (the count decides).
    QTemporaryDir otherHome;
    for (const QTemporaryDir* home : {&m_home, &otherHome}) {
        SCOPED_TRACE(home == &m_home ? "same data folder" : "other data folder");
        QProcess* second = startWatchdog(*home);
        // In another data folder, only once its wait for a starter's end is over.
        ASSERT_TRUE(second->waitForFinished(-1));
        EXPECT_EQ(second->exitCode(), EXIT_ALREADY_RUNNING);
        EXPECT_TRUE(stderrOf(second).contains(QStringLiteral("INFO: another watchdog is running")));
        EXPECT_FALSE(stderrOf(second).contains(QStringLiteral("TV is on")));
    }
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(Watchdog, TwoStartingTogetherLeaveExactlyOne)
{
    startRunningMainProgram();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        QProcess* a = startWatchdog();
        QProcess* b = startWatchdog();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning; }, 10000));
        QProcess* loser = a->state() == QProcess::NotRunning ? a : b;
        QProcess* survivor = loser == a ? b : a;
        EXPECT_EQ(loser->exitCode(), EXIT_ALREADY_RUNNING);
        ASSERT_TRUE(waitForPolls(survivor, 1))
            << "ended: " << (survivor->state() == QProcess::NotRunning) << " with " << survivor->exitCode() << "\n"
            << qPrintable(stderrOf(survivor));
        EXPECT_EQ(survivor->state(), QProcess::Running);
        survivor->kill();
        ASSERT_TRUE(survivor->waitForFinished(5000));
    }
}

// A starter that lost the lock can take seconds to end on a busy machine: the one that holds
// the lock waits for it instead of giving up too, which would leave none. The loser is stopped
// for longer than a short wait would last, well within the watchdog's own.
TEST_F(Watchdog, TheHolderOutwaitsALoserThatIsSlowToEnd)
{
    startRunningMainProgram();
    QDir().mkpath(dataDir(m_home));
    QProcess* loser = nullptr;
    {
        // The lock taken first, so that the loser loses whenever it looks.
        NamedMutex lock(QStringLiteral("Tavrin_Zorizuzav"), dataDir(m_home) + QLatin1Char('/'));
        ASSERT_TRUE(lock.isHeld());
        for (int attempt = 0; attempt < 10 && loser == nullptr; ++attempt) {
            QProcess* started = startWatchdog();
            ::kill(static_cast<pid_t>(started->processId()), SIGSTOP);
            // Stopped before it ended (it ends at once otherwise): try again when it was quicker.
            if (!started->waitForFinished(200)) {
                loser = started;
            }
        }
        ASSERT_NE(loser, nullptr) << "every loser ended before it could be stopped";
    }
    QProcess* holder = startWatchdog();
    QTest::qWait(6000);
    EXPECT_EQ(holder->state(), QProcess::Running) << qPrintable(stderrOf(holder));
    ::kill(static_cast<pid_t>(loser->processId()), SIGCONT);
    ASSERT_TRUE(loser->waitForFinished(10000));
    EXPECT_EQ(loser->exitCode(), EXIT_ALREADY_RUNNING);
    ASSERT_TRUE(waitForPolls(holder, 1)) << qPrintable(stderrOf(holder));
    EXPECT_EQ(holder->state(), QProcess::Running);
}

} // namespace
