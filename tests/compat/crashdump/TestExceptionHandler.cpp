/*
 * Runs the crashdump_child helper in a process of its own for each crash mode and checks how that
 * process ended, the lines its callback and filter printed, and the text dump it left. runChild
 * starts the helper from the test binary's folder, sends its standard output to a file in the work
 * folder, waits for it to end and reads that file back. Each test gets a fresh temporary folder
 * from the fixture. That folder serves as the work folder and, in most tests, as the dump folder,
 * where the dump is expected under the fixed name MiniDump.dmp.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

// The helper is started with this process's environment.
extern char** environ;

namespace {

// status stays -1 when the helper could not be started, so the WIFSIGNALED assertions fail rather
// than read a real status.
struct ChildResult
{
    int status = -1; // as waitpid gives it
    QString output; // standard output
};

// Runs the helper with mode and dump folder; its standard output goes to a file in work.
ChildResult runChild(const QString& work, const char* mode, const QString& dumpFolder)
{
    // The helper is looked for next to the test executable, not on the path.
    const QByteArray program
        = QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/crashdump_child"));
    const QByteArray folder = QFile::encodeName(dumpFolder);
    const QByteArray outPath = QFile::encodeName(work + QStringLiteral("/child-output.txt"));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, descriptor 1 becomes this file, created with mode 0600 and truncated, so each
    // run's output replaces the last one's.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn takes a null-terminated array of char*, hence the trailing nullptr and the
    // const_casts on the QByteArray data.
    std::vector<char*> argv = {
        const_cast<char*>(program.constData()), const_cast<char*>(mode), const_cast<char*>(folder.constData()), nullptr
    };
    ChildResult result;
    pid_t pid = 0;
    // posix_spawn reports failure through its return value, so a nonzero result means there is no
    // child to wait for.
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program.constData();
        return result;
    }
    // Blocks until the helper ends; the status is later decoded with WIFSIGNALED, WTERMSIG,
    // WIFEXITED and WEXITSTATUS.
    waitpid(pid, &result.status, 0);
    QFile out(QFile::decodeName(outPath));
    if (out.open(QIODevice::ReadOnly)) {
        result.output = QString::fromUtf8(out.readAll());
    }
    return result;
}

// A missing or unreadable file gives an empty string, so later content checks fail instead of
// erroring.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class ExceptionHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString work() const { return m_dir.path(); }
    // The fixed file name matches the id=MiniDump that the callback line reports.
    QString dumpFile() const { return work() + QStringLiteral("/MiniDump.dmp"); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ExceptionHandlerTest, EachCrashIsDumpedReportedAndEndsWithItsSignal)
{
    struct Case
    {
        const char* mode;
        int signal; // the signal the process ends with
        // pure and throw end through std::terminate: the process still dies of SIGABRT, but the
        // dump records signal 0.
        int dumpSignal; // the signal the dump names: 0 for std::terminate
        const char* code;
        const char* flags;
        // The parameter count the callback reports: 2 for the memory faults, 0 for the rest.
        int params;
    };
    const Case cases[] = {
        { "segv", SIGSEGV, SIGSEGV, "C0000005", "00000000", 2 },
        { "bus", SIGBUS, SIGBUS, "C0000005", "00000000", 2 },
        { "fpe", SIGFPE, SIGFPE, "C0000094", "00000000", 0 },
        { "ill", SIGILL, SIGILL, "C000001D", "00000000", 0 },
        { "abort", SIGABRT, SIGABRT, "40000015", "00000001", 0 },
        { "pure", SIGABRT, 0, "C0000025", "00000001", 0 },
        { "throw", SIGABRT, 0, "E06D7363", "00000001", 0 },
        // Only the alternate stack lets the handler run at all here.
        { "overflow", SIGSEGV, SIGSEGV, "C0000005", "00000000", 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Removes the previous case's dump so that a stale file cannot pass for this case's dump.
        QFile::remove(dumpFile());
        const ChildResult result = runChild(work(), c.mode, work());

        ASSERT_TRUE(WIFSIGNALED(result.status)) << "status " << result.status;
        EXPECT_EQ(WTERMSIG(result.status), c.signal);

        // The whole callback line must match: the path is the dump folder, the context is the
        // "ctx" text the helper passes, and the address only as set or zero.
        const QString expectedCallback = QStringLiteral("callback path=%1 id=MiniDump context=ctx code=%2 flags=%3 "
                                                        "address=set params=%4 succeeded=1\n")
                                             .arg(work(), QLatin1String(c.code), QLatin1String(c.flags))
                                             .arg(c.params);
        EXPECT_EQ(result.output, expectedCallback);

        const QString dump = readText(dumpFile());
        EXPECT_TRUE(dump.startsWith(QStringLiteral("format: crashdump text 1\n"))) << qPrintable(dump);
        EXPECT_TRUE(dump.contains(QStringLiteral("\nexception_code: %1\n").arg(QLatin1String(c.code))));
        EXPECT_TRUE(dump.contains(QStringLiteral("\nsignal: %1 ").arg(c.dumpSignal)));
        // Either a register dump or the explicit note that registers were not recorded is
        // accepted.
        EXPECT_TRUE(
            dump.contains(QStringLiteral("\nrip: ")) || dump.contains(QStringLiteral("\nregisters: not recorded\n")));
        // A backtrace with zero frames counts as a failure.
        EXPECT_FALSE(dump.contains(QStringLiteral("\nbacktrace: 0\n")));
        EXPECT_TRUE(dump.endsWith(QStringLiteral("\nend\n")));
    }
}

TEST_F(ExceptionHandlerTest, AccessViolationRecordsKindAndAddress)
{
    const ChildResult result = runChild(work(), "segv", work());
    ASSERT_TRUE(WIFSIGNALED(result.status));
    const QString dump = readText(dumpFile());
    // The helper writes to address 0x10.
    EXPECT_TRUE(dump.contains(QStringLiteral("\nparameter0: 0000000000000001\n"))) << qPrintable(dump);
    EXPECT_TRUE(dump.contains(QStringLiteral("\nparameter1: 0000000000000010\n"))) << qPrintable(dump);
    EXPECT_TRUE(dump.contains(QStringLiteral("\nsignal: 11 SIGSEGV\n")));
    // The dump must be readable by neither group nor others.
    EXPECT_EQ(QFileInfo(dumpFile()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

TEST_F(ExceptionHandlerTest, BreakpointGoesToTheFilterWithoutDump)
{
    // SIGTRAP reaches only the filter: no callback line, and no dump file is created.
    const ChildResult result = runChild(work(), "trap", work());
    ASSERT_TRUE(WIFSIGNALED(result.status));
    EXPECT_EQ(WTERMSIG(result.status), SIGTRAP);
    EXPECT_EQ(result.output, QStringLiteral("filter code=80000003\n"));
    EXPECT_FALSE(QFile::exists(dumpFile()));
}

TEST_F(ExceptionHandlerTest, DumpThatCannotBeWrittenIsReportedAndFiltered)
{
    // A regular file where the folder should be: refused even for root.
    const QString notAFolder = work() + QStringLiteral("/LOG_TEXT");
    // Creates an empty regular file at the path that is then passed as the dump folder.
    QFile blocker(notAFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const ChildResult result = runChild(work(), "segv", notAFolder);
    ASSERT_TRUE(WIFSIGNALED(result.status));
    EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
    // The test expects the callback to report succeeded=0 and the filter line to follow it, both
    // with the same exception code.
    EXPECT_EQ(result.output,
        QStringLiteral("callback path=%1 id=MiniDump context=ctx code=C0000005 flags=00000000 address=set params=2 "
                       "succeeded=0\nfilter code=C0000005\n")
            .arg(notAFolder));
}

TEST_F(ExceptionHandlerTest, EveryDumpReplacesTheLastOne)
{
    // Two crashes write to the same folder. Only one format header and only the second crash's
    // code may remain, so the overflow's dump is replaced, not appended to.
    ASSERT_TRUE(WIFSIGNALED(runChild(work(), "overflow", work()).status));
    ASSERT_TRUE(WIFSIGNALED(runChild(work(), "abort", work()).status));
    const QString dump = readText(dumpFile());
    EXPECT_EQ(dump.count(QStringLiteral("format: ")), 1);
    EXPECT_TRUE(dump.contains(QStringLiteral("\nexception_code: 40000015\n")));
    EXPECT_FALSE(dump.contains(QStringLiteral("C0000005")));
}

TEST_F(ExceptionHandlerTest, ProcessWithoutCrashEndsNormallyAndLeavesNoDump)
{
    // With no crash, the helper exits with 0, prints nothing and writes no dump.
    const ChildResult result = runChild(work(), "none", work());
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(WEXITSTATUS(result.status), 0);
    EXPECT_TRUE(result.output.isEmpty());
    EXPECT_FALSE(QFile::exists(dumpFile()));
}
