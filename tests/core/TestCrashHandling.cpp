/*
 * Crash handling tests that run this test binary again as a child process, so a real SIGSEGV, pure
 * virtual call or SIGTRAP happens outside the test runner. The parent prepares a home folder with
 * a settings file and a log folder of a chosen kind, then starts the child through environment
 * variables. Afterwards it checks the child's exit status and standard output, the dump and error
 * logs the handler wrote, and the crash flag in the settings file.
 */
#include <gtest/gtest.h>

#include <csignal>

#include <sys/prctl.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include "CrashHandling.h"
#include "ProcessGlobals.h"

// The crash tests run this test binary again as a child, limited to the test below, which
// sets the crash handling up on the home folder it is given and then crashes as asked.
namespace {

// The mode names the crash to cause and the home is the parent's temporary folder; both reach the
// child through its environment.
const char kModeVariable[] = "TAVRIN_CRASH_MODE";
const char kHomeVariable[] = "TAVRIN_CRASH_HOME";

} // namespace

// Outside the anonymous namespace: with every derived class in view, the optimiser would
// drop the pure virtual call as undefined.
struct CrashingBase
{
    // Defined out of line, after the derived class, so that the constructor's call cannot be
    // resolved at compile time.
    CrashingBase();
    virtual ~CrashingBase() = default;
    virtual void pure() = 0;
};

struct CrashingDerived : CrashingBase
{
    void pure() override { }
};

CrashingBase::CrashingBase()
{
    CrashingBase* self = this;
    // The empty asm marks self as possibly changed, so the compiler must dispatch through the
    // vtable. During the base constructor that table is CrashingBase's, whose pure() slot is the
    // runtime's pure virtual handler.
    asm volatile("" : "+r"(self));
    self->pure(); // still a CrashingBase here: a pure virtual call
}

TEST(CrashHandlingChild, DISABLED_InstallAndCrash)
{
    // Without both variables the test skips, so a normal run that includes disabled tests does
    // nothing here.
    const QByteArray mode = qgetenv(kModeVariable);
    const QString home = qEnvironmentVariable(kHomeVariable);
    if (mode.isEmpty() || home.isEmpty()) {
        GTEST_SKIP() << "runs only as the child of the crash tests";
    }
    // The test main gave this process a private home, which the crash would leave behind.
    const QString privateHome = QDir::homePath();
    if (privateHome.contains(QStringLiteral("tavrin-test-home-"))) {
        QDir(privateHome).removeRecursively();
    }
    // HOME and g_dataDir are pointed at the parent's folder before any handler is installed, so
    // the files are written where the parent looks.
    qputenv("HOME", QFile::encodeName(home));
    g_dataDir = home + QStringLiteral("/TavrinPrint_Data/");
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); // no core file for a crash on purpose

    install_crash_exception_filter();
    // The exception filter is installed first, then the handler, which must be created
    // successfully.
    ASSERT_TRUE(create_crash_handler());

    if (mode == "segv") {
        // A write through a near-null pointer raises SIGSEGV.
        volatile uintptr_t address = 0x10;
        *reinterpret_cast<volatile int*>(address) = 1;
    } else if (mode == "pure") {
        // Constructing the object runs the CrashingBase constructor and its pure virtual call.
        CrashingDerived object;
    } else if (mode == "trap") {
        raise(SIGTRAP);
    }
    // Reached only if no crash ended the child; the parent also checks that this text is absent.
    FAIL() << "still alive after " << mode.constData();
}

namespace {

struct ChildRun
{
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = 0;
    QByteArray output;
};

enum class LogFolder {
    Present,
    Missing,
    RegularFile, // a file where the folder should be: unwritable even for root
};

class CrashHandlingTest : public ::testing::Test
{
protected:
    // Each test starts with the flag at 0 and three other keys. The tests check that a crash sets
    // the flag and keeps the other keys.
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(QDir().mkpath(dataDir()));
        QSettings settings(dataDir() + QStringLiteral("tmp.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("StartTime"), QStringLiteral("2024-01-02 10:11:12"));
        settings.setValue(QStringLiteral("LastExternalAgrs"), QStringLiteral("Tavrin|/external|a b,c"));
        settings.setValue(QStringLiteral("isTmpCrash"), QStringLiteral("0"));
        settings.setValue(QStringLiteral("Grp/k"), QStringLiteral("v"));
    }

    QString dataDir() const { return m_home.path() + QStringLiteral("/TavrinPrint_Data/"); }
    QString logDir() const { return dataDir() + QStringLiteral("LOG_TEXT"); }

    // Whatever stands at the log path, a folder or a file, is removed first, then rebuilt as the
    // chosen kind. Missing leaves nothing there.
    void prepareLogFolder(LogFolder kind) const
    {
        QDir(logDir()).removeRecursively();
        QFile::remove(logDir());
        if (kind == LogFolder::Present) {
            ASSERT_TRUE(QDir().mkpath(logDir()));
        } else if (kind == LogFolder::RegularFile) {
            QFile file(logDir());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }

    // Reruns this binary limited to the child test, with disabled tests allowed. The child gets
    // the full system environment plus the mode and home variables.
    ChildRun crashChild(const char* mode) const
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kModeVariable), QLatin1String(mode));
        environment.insert(QLatin1String(kHomeVariable), m_home.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=CrashHandlingChild.DISABLED_InstallAndCrash"),
                QStringLiteral("--gtest_also_run_disabled_tests") });
        EXPECT_TRUE(child.waitForFinished(60000));
        // Only standard output is kept; "dump failed" and "still alive" are looked for there.
        return { child.exitStatus(), child.exitCode(), child.readAllStandardOutput() };
    }

    QString readLog(const char* name) const
    {
        QFile file(logDir() + QLatin1Char('/') + QLatin1String(name));
        // A missing log reads as empty, so "no dump" can be checked as an empty text.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QString flag() const
    {
        QSettings settings(dataDir() + QStringLiteral("tmp.ini"), QSettings::IniFormat);
        return settings.value(QStringLiteral("isTmpCrash")).toString();
    }

    QTemporaryDir m_home;
};

// One fatal entry with the crash text of the code, in the log writers' format.
QRegularExpression fatalEntry(const char* code, const char* parameters)
{
    // The pattern is anchored at both ends, so the file must hold exactly one entry: a time line
    // and the crash text with the code, a 0 or 1 flag, an address of 8 to 16 uppercase hex digits
    // and the parameters, each line ending in CRLF.
    return QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\r\n"
                                             "致命——错误: _1000_0_0_异常代码：%1  异常标记：0000000[01]  "
                                             "异常地址：[0-9A-F]{8,16}  错误类型：%2  \r\n$")
                                  .arg(QLatin1String(code), QLatin1String(parameters)));
}

} // namespace

TEST_F(CrashHandlingTest, EveryCrashEndsAsACrashAndSetsTheFlag)
{
    struct Case
    {
        const char* name;
        const char* mode;
        LogFolder logFolder;
        const char* dumpCode; // null: no dump and no fatal entry
        const char* parameters;
        bool dumpFailed; // "dump failed" on standard output
    };
    // Both crash kinds produce a dump and both entries. A log path that is a file, or a folder
    // that is missing, produces no files and prints "dump failed". SIGTRAP writes nothing, yet
    // still ends in a crash that sets the flag.
    const Case cases[] = {
        { "access violation", "segv", LogFolder::Present, "C0000005", "00000002", false },
        { "pure virtual call", "pure", LogFolder::Present, "C0000025", "00000000", false },
        { "log folder is a file", "segv", LogFolder::RegularFile, nullptr, nullptr, true },
        { "log folder not made yet", "segv", LogFolder::Missing, nullptr, nullptr, true },
        { "breakpoint", "trap", LogFolder::Present, nullptr, nullptr, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepareLogFolder(c.logFolder);
        // The flag is reset for each case, so a 1 can only come from that case's crash.
        QSettings(dataDir() + QStringLiteral("tmp.ini"), QSettings::IniFormat)
            .setValue(QStringLiteral("isTmpCrash"), QStringLiteral("0"));

        const ChildRun run = crashChild(c.mode);

        // The child must end by a signal, not exit normally, so after writing its files the
        // handler has to let the crash go on.
        EXPECT_EQ(run.status, QProcess::CrashExit) << "exit code " << run.exitCode;
        EXPECT_EQ(run.output.contains("dump failed\n"), c.dumpFailed) << run.output.constData();
        EXPECT_FALSE(run.output.contains("still alive"));
        const QString dump = readLog("MiniDump.dmp");
        if (c.dumpCode) {
            EXPECT_TRUE(dump.contains(QStringLiteral("\nexception_code: %1\n").arg(QLatin1String(c.dumpCode))));
            const QRegularExpression entry = fatalEntry(c.dumpCode, c.parameters);
            EXPECT_TRUE(entry.match(readLog("fatal_error.kz")).hasMatch()) << qPrintable(readLog("fatal_error.kz"));
            EXPECT_TRUE(entry.match(readLog("error.kz")).hasMatch()) << qPrintable(readLog("error.kz"));
        } else {
            EXPECT_TRUE(dump.isEmpty());
            EXPECT_FALSE(QFile::exists(logDir() + QStringLiteral("/fatal_error.kz")));
            EXPECT_FALSE(QFile::exists(logDir() + QStringLiteral("/error.kz")));
        }

        // The watchdog's flag is set in every case, and the other keys are kept.
        EXPECT_EQ(flag(), QStringLiteral("1"));
        QSettings settings(dataDir() + QStringLiteral("tmp.ini"), QSettings::IniFormat);
        EXPECT_EQ(settings.value(QStringLiteral("StartTime")).toString(), QStringLiteral("2024-01-02 10:11:12"));
        EXPECT_EQ(
            settings.value(QStringLiteral("LastExternalAgrs")).toString(), QStringLiteral("Tavrin|/external|a b,c"));
        EXPECT_EQ(settings.value(QStringLiteral("Grp/k")).toString(), QStringLiteral("v"));
    }
}

TEST_F(CrashHandlingTest, SecondCrashReplacesTheDumpAndAddsAnEntry)
{
    prepareLogFolder(LogFolder::Present);
    EXPECT_EQ(crashChild("segv").status, QProcess::CrashExit);
    EXPECT_EQ(crashChild("pure").status, QProcess::CrashExit);

    const QString dump = readLog("MiniDump.dmp");
    // The dump is replaced, so it holds only the second crash's code. The fatal log is appended
    // to, keeping both entries in crash order.
    EXPECT_EQ(dump.count(QStringLiteral("exception_code: ")), 1);
    EXPECT_TRUE(dump.contains(QStringLiteral("exception_code: C0000025")));
    const QString fatal = readLog("fatal_error.kz");
    EXPECT_EQ(fatal.count(QStringLiteral("致命——错误: ")), 2);
    EXPECT_LT(fatal.indexOf(QStringLiteral("C0000005")), fatal.indexOf(QStringLiteral("C0000025")));
}

TEST(CrashHandlingTest2, PatchOfTheSystemFilterIsANoOp)
{
    // The patch returns 0 here and changes nothing the tests observe.
    EXPECT_EQ(patch_set_unhandled_exception_filter(), 0);
}
