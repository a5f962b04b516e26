/*
 * Tests ProcfsProcessTable against a fake /proc folder built by FakeProcRoot and against the real
 * /proc. It checks which entries become processes, how the name, real user id and executable are
 * chosen, how start times come from stat and uptime, and that ids of 0 and below are not
 * signalled. The fake expectations depend on processes coming back in numeric pid order.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <utility>

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "ProcessTable.h"

namespace {

// A folder laid out like /proc, with just the entries the table reads.
class FakeProcRoot
{
public:
    QString path() const { return m_dir.path(); }

    // An empty exeTarget leaves out the exe link and an empty uidLine leaves out the status file;
    // cmdline is written even when empty.
    void addProcess(const QString& pid,
                    const QByteArray& exeTarget,
                    const QByteArray& cmdline,
                    const QByteArray& uidLine)
    {
        const QString folder = m_dir.path() + QLatin1Char('/') + pid;
        QDir().mkpath(folder);
        if (!exeTarget.isEmpty()) {
            const QByteArray link = QFile::encodeName(folder + QStringLiteral("/exe"));
            // The target need not exist; dangling links stand for deleted or unreachable programs.
            ASSERT_EQ(::symlink(exeTarget.constData(), link.constData()), 0);
        }
        write(folder + QStringLiteral("/cmdline"), cmdline);
        // comm is cut short by the kernel; the table must never take the name from it.
        write(folder + QStringLiteral("/comm"), "Tavrin_Zorizuza\n");
        if (!uidLine.isEmpty()) {
            write(folder + QStringLiteral("/status"),
                  "Name:\tTavrin_Zorizuza\nUmask:\t0022\n" + uidLine + "\nGid:\t0\t0\t0\t0\n");
        }
    }

private:
    // An assertion failure here only leaves this helper; the test itself goes on.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir m_dir;
};

TEST(ProcessTable, ReadsNamesAndUsersFromProcFolders)
{
    FakeProcRoot proc;
    const QByteArray uid1000("Uid:\t1000\t1000\t1000\t1000");
    // cmdline holds "x", but the expected name comes from the exe link, so the link wins over
    // argv[0].
    proc.addProcess(QStringLiteral("1000"), "/opt/tavrin/Tavrin_Zorizuzav", QByteArray("x\0", 2), uid1000);
    // The expected exePath drops the " (deleted)" suffix and is marked as replaced.
    proc.addProcess(QStringLiteral("101"), "/opt/tavrin/Tavrin (deleted)", QByteArray(), uid1000);
    // The explicit length of 33 keeps the embedded NULs: 25 characters of path, a NUL, 6 of
    // "--poll" and a NUL.
    const QByteArray argv102("/usr/bin/Tavrin_Zorizuzav\0--poll\0", 33);
    proc.addProcess(QStringLiteral("102"), QByteArray(), argv102, uid1000);
    // Real uid 0 and effective 1000; the expected uid is 0.
    proc.addProcess(QStringLiteral("99"), QByteArray(), QByteArray("Tavrin\0", 7), "Uid:\t0\t1000\t1000\t1000");
    // With neither an exe link nor a cmdline, process 103 is not expected in the result.
    proc.addProcess(QStringLiteral("103"), QByteArray(), QByteArray(), uid1000);             // exited: no name
    proc.addProcess(QStringLiteral("104"), "/usr/bin/orphan", QByteArray(), QByteArray());    // no status: skipped
    // Folders whose names are not all digits are skipped, as is 12ab below.
    proc.addProcess(QStringLiteral("self"), "/usr/bin/self", QByteArray(), uid1000);         // not a pid
    proc.addProcess(QStringLiteral("12ab"), "/usr/bin/notpid", QByteArray(), uid1000);
    // A link to a file that exists: the process runs that file.
    const QByteArray program = QFile::encodeName(proc.path() + QStringLiteral("/program-file"));
    // Creates the file so the link of process 105 leads to something real.
    QFile(QFile::decodeName(program)).open(QIODevice::WriteOnly);
    proc.addProcess(QStringLiteral("105"), program, QByteArray(), uid1000);

    platform::ProcfsProcessTable table(proc.path());
    const QList<platform::ProcessInfo> found = table.processes();

    // Process 105's exe must equal this id, while processes with dangling or missing links expect
    // an empty FileId.
    const platform::FileId programId = table.fileId(QFile::decodeName(program));
    ASSERT_TRUE(programId.isValid());
    struct Expected
    {
        qint64 pid;
        uint uid;
        const char* name;
        QString exePath;
        bool replaced;
        platform::FileId exe;
    };
    const Expected expected[] = {
        // argv[0] without folder; the real uid, not the effective one
        {99, 0, "Tavrin", QString(), false, {}},
        // replaced on disk while running (the link leads nowhere here)
        {101, 1000, "Tavrin", QStringLiteral("/opt/tavrin/Tavrin"), true, {}},
        // exe unreadable: argv[0]
        {102, 1000, "Tavrin_Zorizuzav", QString(), false, {}},
        {105, 1000, "program-file", QFile::decodeName(program), false, programId},
        // longer than comm's 15 characters; numeric order
        {1000, 1000, "Tavrin_Zorizuzav", QStringLiteral("/opt/tavrin/Tavrin_Zorizuzav"), false, {}},
    };
    // Nine folders give five processes. They come as 99, 101, 102, 105, 1000, which is numeric
    // order; string order would put 1000 before 101.
    ASSERT_EQ(found.size(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].pid, expected[i].pid);
        EXPECT_EQ(found[i].uid, expected[i].uid);
        EXPECT_EQ(found[i].name.toStdString(), expected[i].name);
        EXPECT_EQ(found[i].exePath, expected[i].exePath);
        EXPECT_EQ(found[i].exeReplaced, expected[i].replaced);
        EXPECT_TRUE(found[i].exe == expected[i].exe);
    }
}

TEST(ProcessTable, MissingProcFolderGivesNoProcesses)
{
    platform::ProcfsProcessTable table(QStringLiteral("/nonexistent-proc-root"));
    EXPECT_TRUE(table.processes().isEmpty());
}

TEST(ProcessTable, FindsItselfInTheRealTable)
{
    platform::ProcfsProcessTable table;
    const qint64 self = QCoreApplication::applicationPid();
    EXPECT_EQ(table.currentProcessId(), self);
    bool seen = false;
    for (const platform::ProcessInfo& process : table.processes()) {
        if (process.pid == self) {
            seen = true;
            // The name is the file name of the running test binary.
            EXPECT_EQ(process.name, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
            EXPECT_EQ(process.uid, table.currentUserId());
            EXPECT_TRUE(process.exe == table.fileId(QCoreApplication::applicationFilePath()));
        }
    }
    EXPECT_TRUE(seen);
}

TEST(ProcessTable, StartTimeTellsAReusedIdApart)
{
    // Prepared: booted 1000 s ago, the process started at tick 50000 (500 s after boot at
    // 100 ticks a second), so 500 s ago. Its name holds ") " to catch a count from the first ")".
    const long ticks = ::sysconf(_SC_CLK_TCK);
    FakeProcRoot proc;
    proc.addProcess(QStringLiteral("77"), "/usr/bin/x", QByteArray(), "Uid:\t0\t0\t0\t0");
    // The start time is the 22nd field, counted after the last ")". With 100 ticks a second, the
    // start is 50000 ticks, which is 500 s after boot; the uptime is 1000 s, so the process
    // started 500 s ago.
    QByteArray stat("77 (odd) name) S 1 77 77 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 ");
    stat += QByteArray::number(static_cast<qlonglong>(500) * ticks) + " 1000 10 0\n";
    const QString procPath = proc.path();
    for (const auto& file : { std::make_pair(QStringLiteral("/77/stat"), stat),
             std::make_pair(QStringLiteral("/uptime"), QByteArray("1000.00 3000.00\n")) }) {
        QFile out(procPath + file.first);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.second);
    }
    platform::ProcfsProcessTable prepared(procPath);
    const qint64 ageMs = prepared.startTime(77).msecsTo(QDateTime::currentDateTimeUtc());
    EXPECT_NEAR(static_cast<double>(ageMs), 500000.0, 2000.0);
    // Pid 78 has no folder and pid 0 is no process, so both give an invalid time.
    EXPECT_FALSE(prepared.startTime(78).isValid());
    EXPECT_FALSE(prepared.startTime(0).isValid());

    // Real: a child started now started after this test process did.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QProcess child;
    child.start(QStringLiteral("sleep"), { QStringLiteral("60") });
    ASSERT_TRUE(child.waitForStarted(5000));
    platform::ProcfsProcessTable table;
    const QDateTime started = table.startTime(child.processId());
    child.kill();
    child.waitForFinished(5000);
    ASSERT_TRUE(started.isValid());
    // The child's start time must fall within a second of the moment before it was launched.
    EXPECT_LE(qAbs(before.msecsTo(started)), 1000);
    // The test process began before the child, with a 50 ms allowance.
    EXPECT_LT(table.startTime(QCoreApplication::applicationPid()), started.addMSecs(50));
}

TEST(ProcessTable, TerminateKillsTheProcess)
{
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(child.waitForStarted(5000));

    platform::ProcfsProcessTable table;
    // sleep does not handle the signal, so it ends abnormally and QProcess reports CrashExit.
    EXPECT_TRUE(table.terminate(child.processId()));
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // 0 and negative ids would signal whole process groups.
    EXPECT_FALSE(table.terminate(0));
    EXPECT_FALSE(table.terminate(-1));
}

} // namespace
