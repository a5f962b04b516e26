/*
 * Tests for the 7z runner, the process checker and KillProcessesContaining. Small shell scripts
 * written into temporary folders play the external programs: the fake 7z records its arguments,
 * standard input and kernel command line, so the tests can compare them with what Format7zHandler
 * produced. Process lookups that go through the platform layer run against a FakeProcessTable.
 * Results are observed through QSignalSpy on the runners' signals, and waitForResult spins the
 * event loop until the one run being tested reports.
 */
#include <gtest/gtest.h>

#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "FakeProcessTable.h"
#include "Format7zHandler.h"
#include "ProcessCheckHelper.h"

namespace {

// Receives the relayed output by the slot name the runners look for.
class LogReceiver : public QObject
{
    Q_OBJECT
public:
    // Every relayed chunk is appended here, so a test compares the whole output no matter how the
    // runner split it.
    QString text;
public slots:
    // The text_ parameter is named apart from the text field so that each call adds to the field.
    void slot_CalledProcessLog(QString text_) { text += text_; }
};

// Writes a /bin/sh script with the given body and makes it executable by the owner, since a file
// without that bit could not be started. A second call with the same name overwrites the first,
// which the listing loop below relies on.
QString writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.path() + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, so a record the script never wrote compares
    // equal to "".
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits for the end of a run and returns its success.
bool waitForResult(QSignalSpy& results)
{
    // The spy is checked first because the result may already have been emitted, for example when
    // a start fails at once. In that case wait() would wait for a second emission and time out.
    if (results.isEmpty() && !results.wait(20000)) {
        ADD_FAILURE() << "no result";
        return false;
    }
    // The first argument of the first emission is the run's success flag.
    return results.first().at(0).toBool();
}

// A stand-in 7z that records its arguments (one per line), its standard input and the command
// line the kernel shows for it, then prints a line.
class Fake7z : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The script writes each argument on its own line to args and writes its /proc command
        // line, with NULs turned to spaces, to cmdline. It copies standard input to stdin until
        // end of file, so the handler must close its input or the run never ends. Finally it
        // prints the line the tests expect to see relayed.
        m_program = writeScript(m_dir,
            QStringLiteral("7z"),
            "d=$(dirname \"$0\")\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args\"\n"
            "tr '\\0' ' ' < /proc/$$/cmdline > \"$d/cmdline\"\n"
            "cat > \"$d/stdin\"\n"
            "echo Everything is Ok\n");
    }
    QStringList recordedArguments() const
    {
        // SkipEmptyParts drops the empty piece after the final newline.
        return QString::fromUtf8(readFile(m_dir.path() + "/args")).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir m_dir;
    QString m_program;
};

} // namespace

TEST_F(Fake7z, CompressPassesTheArgumentListAndThePasswordOnlyOnStandardInput)
{
    LogReceiver receiver;
    Format7zHandler handler(m_program, QStringLiteral("s3cret pw"), &receiver);
    QSignalSpy results(&handler, &Format7zHandler::Signal_return_back_handle_result);

    // true selects compression, which the recorded "a" argument shows.
    handler.Call7zWithArgs(true, QStringLiteral("/data/a b"), QStringLiteral("/data/b.7z"));

    EXPECT_TRUE(waitForResult(results));
    // The password shows up only as a bare -p. The path with a space stays one argument because no
    // shell re-splits it.
    EXPECT_EQ(recordedArguments(), QStringList({ "a", "-t7z", "/data/b.7z", "/data/a b", "-r", "-ms", "-mmt", "-p" }));
    EXPECT_EQ(readFile(m_dir.path() + "/stdin"), "s3cret pw\n");
    // The kernel command line can be read by other processes, so the password must be absent from
    // it and only present on standard input.
    EXPECT_FALSE(readFile(m_dir.path() + "/cmdline").contains("s3cret"));
    EXPECT_EQ(receiver.text, QStringLiteral("Everything is Ok\n"));
}

TEST_F(Fake7z, ExtractWithoutPasswordFromAnotherThreadRelaysOnTheOwnersThread)
{
    // With an empty password no -p is passed and nothing is written to standard input, which stays
    // empty.
    Format7zHandler handler(m_program, QString());
    QSignalSpy results(&handler, &Format7zHandler::Signal_return_back_handle_result);
    QSignalSpy output(&handler, &Format7zHandler::Signal_OutLogText);

    // The call is made from a thread that does not own the handler and is joined before waiting.
    // The result and the output therefore have to reach the owner's thread, where waitForResult
    // runs the event loop.
    std::thread caller([&handler] { handler.Call7zWithArgsAsync(false, "/data/in.7z", "/data/out dir"); });
    caller.join();

    EXPECT_TRUE(waitForResult(results));
    // Extraction joins -o and the target folder into one argument with no space between them.
    EXPECT_EQ(recordedArguments(), QStringList({ "x", "/data/in.7z", "-y", "-aoa", "-o/data/out dir" }));
    EXPECT_EQ(readFile(m_dir.path() + "/stdin"), "");
    ASSERT_FALSE(output.isEmpty());
    EXPECT_EQ(output.first().at(0).toString(), QStringLiteral("Everything is Ok\n"));
}

TEST(Format7zHandler, ReportsAFailedStartAndAFailingExit)
{
    QTemporaryDir dir;
    const QString failing = writeScript(dir, QStringLiteral("fails"), "echo broken; exit 2\n");
    // Two kinds of failure are checked: a program that cannot start, and a script that prints and
    // exits with 2.
    for (const QString& program : { dir.path() + QStringLiteral("/missing"), failing }) {
        Format7zHandler handler(program, QString());
        QSignalSpy results(&handler, &Format7zHandler::Signal_return_back_handle_result);
        handler.Call7zWithArgs(true, QStringLiteral("/a"), QStringLiteral("/b.7z"));
        EXPECT_FALSE(waitForResult(results)) << program.toStdString();
        // Each run emits exactly one result, even when the start itself fails.
        EXPECT_EQ(results.size(), 1);
    }
}

TEST(Format7zHandler, PasswordRoundTripWithTheRealProgram)
{
    // The round trip needs a real 7z on PATH; without one the test is skipped.
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7z"));
    if (sevenZip.isEmpty()) {
        GTEST_SKIP() << "7z is not installed";
    }
    QTemporaryDir dir;
    // A nested folder is used, so extraction must recreate it. The expected path under out shows
    // that the archive keeps the src folder name.
    QDir().mkpath(dir.path() + "/src/sub");
    QFile file(dir.path() + "/src/sub/page.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("page");
    file.close();

    Format7zHandler handler(sevenZip, QStringLiteral("pw-123"));
    QSignalSpy packed(&handler, &Format7zHandler::Signal_return_back_handle_result);
    handler.Call7zWithArgs(true, dir.path() + "/src", dir.path() + "/job.7z");
    ASSERT_TRUE(waitForResult(packed));

    // A wrong password fails; the right one unpacks the tree.
    handler.SetPassword(QStringLiteral("wrong"));
    // A fresh spy is made for each run, so first() refers to that run alone.
    QSignalSpy refused(&handler, &Format7zHandler::Signal_return_back_handle_result);
    handler.Call7zWithArgs(false, dir.path() + "/job.7z", dir.path() + "/bad");
    EXPECT_FALSE(waitForResult(refused));

    handler.SetPassword(QStringLiteral("pw-123"));
    QSignalSpy unpacked(&handler, &Format7zHandler::Signal_return_back_handle_result);
    handler.Call7zWithArgs(false, dir.path() + "/job.7z", dir.path() + "/out");
    ASSERT_TRUE(waitForResult(unpacked));
    EXPECT_EQ(readFile(dir.path() + "/out/src/sub/page.txt"), "page");
}

TEST(ProcessCheckHelper, EvaluatesTheWholeListingByWholeNames)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* listing; // shell commands printing the process list
        const char* output;
        bool running;
    };
    // The first listing splits the name across two reads with a pause between them, so the match
    // must be made over the whole output. The second listing holds only longer names, which must
    // not count as a match. An empty listing means the program is not running.
    const Case cases[] = {
        // The name arrives in two parts of the output.
        { "printf 'init\\nTavr'; sleep 0.3; printf 'in\\nbash\\n'\n", "init\nTavrin\nbash\n", true },
        { "printf 'init\\nTavrin_Zorizuzav\\nxTavrin\\n'\n", "init\nTavrin_Zorizuzav\nxTavrin\n", false },
        { "printf 'Tavrin\\n'\n", "Tavrin\n", true },
        { "printf ''\n", "", false },
    };
    LogReceiver receiver;
    // The surrounding spaces and the .exe suffix are dropped before matching, as the expected
    // results show.
    ProcessCheckHelper helper(QStringLiteral("  Tavrin.exe "), &receiver);
    QSignalSpy output(&helper, &ProcessCheckHelper::Signal_OutLogText);
    for (const Case& c : cases) {
        const QString script = writeScript(dir, QStringLiteral("list"), c.listing);
        helper.SetListingCommand(script, {});
        // The receiver accumulates text, so it is cleared for each case.
        receiver.text.clear();
        QSignalSpy finished(&helper, &ProcessCheckHelper::signal_check_finished);
        helper.StartTaskListCheck();
        // A second start while the listing runs neither restarts nor relays twice.
        helper.StartTaskListCheck();
        ASSERT_TRUE(finished.wait(10000)) << c.listing;
        // One finished signal is expected, although the check was started twice.
        EXPECT_EQ(finished.size(), 1);
        EXPECT_EQ(helper.IsRunning(), c.running) << c.listing;
        EXPECT_EQ(finished.first().at(0).toBool(), c.running);
        // The listing is relayed exactly as printed, line breaks included.
        EXPECT_EQ(receiver.text, QString::fromLatin1(c.output));
    }
    EXPECT_FALSE(output.isEmpty());
}

TEST(ProcessCheckHelper, ThreeCopiesEndOneAndClearTheFlag)
{
    // The checking process is the last copy, so the first one (pid 10) is the one ended.
    FakeProcessTable table(30, 1000);
    // Every copy gets the same FileId, so all three count as the same program.
    const platform::FileId program { 1, 77 };
    table.setFile(QStringLiteral("/opt/tavrin/Tavrin"), program);
    QList<platform::ProcessInfo> processes;
    for (qint64 pid : { 10, 20, 30 }) {
        platform::ProcessInfo info;
        info.pid = pid;
        info.uid = 1000;
        info.name = QStringLiteral("Tavrin");
        info.exePath = QStringLiteral("/opt/tavrin/Tavrin");
        info.exe = program;
        processes << info;
    }
    table.setProcesses(processes);
    ProcessCheckHelper helper(QStringLiteral("Tavrin.exe"));

    // With three copies the check fails and ends one copy (pid 10). With two copies, or with just
    // the checking process, it succeeds. With no processes at all it fails again.
    EXPECT_FALSE(helper.CheckByCount());
    EXPECT_EQ(table.terminated(), QList<qint64>({ 10 }));
    table.setProcesses(processes.mid(1, 2));
    EXPECT_TRUE(helper.CheckByCount());
    table.setProcesses(processes.mid(2, 1));
    EXPECT_TRUE(helper.CheckByCount());
    EXPECT_EQ(table.terminated(), QList<qint64>({ 10 })) << "two copies or fewer are left alone";
    table.setProcesses({});
    EXPECT_FALSE(helper.CheckByCount());
}

TEST(KillProcessesContaining, EndsOnlyTheUsersProcessesOfExactlyThatName)
{
    // Of the six entries, only pids 2 and 6 qualify: pid 1 is the caller, pid 3 belongs to uid 0,
    // pid 4 has a longer name and pid 5 has another name.
    FakeProcessTable table(1, 1000);
    const struct
    {
        qint64 pid;
        uint uid;
        const char* name;
    } processes[] = {
        { 1, 1000, "Ostrafen" }, // the calling process itself
        { 2, 1000, "Ostrafen" },
        { 3, 0, "Ostrafen" }, // another user's
        { 4, 1000, "Ostrafen_helper" },
        { 5, 1000, "a" },
        { 6, 1000, "Ostrafen" },
    };
    QList<platform::ProcessInfo> list;
    for (const auto& p : processes) {
        platform::ProcessInfo info;
        info.pid = p.pid;
        info.uid = p.uid;
        info.name = QString::fromLatin1(p.name);
        list << info;
    }
    table.setProcesses(list);

    EXPECT_EQ(KillProcessesContaining(QStringLiteral("Ostrafen.exe")), 2);
    EXPECT_EQ(table.terminated(), QList<qint64>({ 2, 6 }));
    // An empty name or a one-letter name ends nothing, so the list of ended processes stays at
    // two.
    EXPECT_EQ(KillProcessesContaining(QString()), 0);
    EXPECT_EQ(KillProcessesContaining(QStringLiteral("O")), 0);
    EXPECT_EQ(table.terminated().size(), 2);
}

#include "TestCommandToolRunners.moc"
