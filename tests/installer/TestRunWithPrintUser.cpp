#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "TestServerSupport.h"

namespace {

constexpr int HANG_MS = 120000;

bool writeFile(const QString& path, const QByteArray& content, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return false;
    }
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

bool canMakeMountNamespaces()
{
    return ::geteuid() == 0
        && QProcess::execute(QStringLiteral("unshare"),
               { QStringLiteral("--mount"),
                   QStringLiteral("--propagation"),
                   QStringLiteral("private"),
                   QStringLiteral("true") })
        == 0;
}

// A copy of the machine's /etc for a namespace of the test's own. A file that vanished while it
// was copied (a lock file of a user added meanwhile) is no loss; the user lists are needed.
bool copyEtc(const QString& etc)
{
    QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), QStringLiteral("/etc"), etc });
    return QFileInfo::exists(etc + QStringLiteral("/passwd")) && QFileInfo::exists(etc + QStringLiteral("/group"));
}

// Runs shell (bash) in a mount namespace of the test's own whose /etc is the copy in etc, with
// "$1" the script and "$2" the program; its exit code, its output in output.
int runInOwnMachine(const QString& etc,
    const QByteArray& shell,
    const QString& program,
    const QProcessEnvironment& environment,
    QByteArray* output)
{
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setProcessEnvironment(environment);
    run.start(QStringLiteral("unshare"),
        { QStringLiteral("--mount"),
            QStringLiteral("--propagation"),
            QStringLiteral("private"),
            QStringLiteral("bash"),
            QStringLiteral("-c"),
            QStringLiteral("mount --bind \"$0\" /etc || exit 90\n") + QString::fromUtf8(shell),
            etc,
            sourceTreePath(QStringLiteral("tests/run-with-print-user.sh")),
            program });
    if (!run.waitForFinished(HANG_MS)) {
        run.kill();
        run.waitForFinished();
    }
    *output = run.readAll();
    return run.state() == QProcess::NotRunning && run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
}

// Every file and link below folder (what a run left behind); empty folders do not count.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        if (entry.isSymLink() || !entry.isDir()) {
            files << entry.filePath();
        }
    }
    return files;
}

} // namespace

// The print user stays known for the whole run when something on the machine replaces the user
// list meanwhile, as adding a user does (a new file renamed over the old one). The machine here
// is a mount namespace of the test's own whose /etc is a copy, replaced while the script runs.
TEST(RunWithPrintUser, ThePrintUserOutlivesAReplacedUserListOfTheMachine)
{
    if (!canMakeMountNamespaces()) {
        GTEST_SKIP() << "making the test's own /etc needs root and mount namespaces";
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString etc = root.filePath(QStringLiteral("etc"));
    ASSERT_TRUE(copyEtc(etc));
    const QString ready = root.filePath(QStringLiteral("ready"));
    const QString replaced = root.filePath(QStringLiteral("replaced"));
    // The program: knows the users, says so, waits until the list was replaced, asks again.
    const QString program = root.filePath(QStringLiteral("program.sh"));
    ASSERT_TRUE(writeFile(program,
        "#!/bin/bash\n"
        "getent passwd \"$TAVRIN_PRINT_USER\" \"$TAVRIN_OTHER_USER\" >/dev/null || { echo unknown before; exit 3; }\n"
        "touch '"
            + QFile::encodeName(ready)
            + "'\n"
              "until [ -e '"
            + QFile::encodeName(replaced)
            + "' ]; do sleep 0.05; done\n"
              "getent passwd \"$TAVRIN_PRINT_USER\" \"$TAVRIN_OTHER_USER\" || { echo unknown after; exit 4; }\n",
        true));

    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("unshare"),
        { QStringLiteral("--mount"),
            QStringLiteral("--propagation"),
            QStringLiteral("private"),
            QStringLiteral("sh"),
            QStringLiteral("-c"),
            QStringLiteral("mount --bind \"$1\" /etc && exec \"$2\" \"$3\""),
            QStringLiteral("sh"),
            etc,
            sourceTreePath(QStringLiteral("tests/run-with-print-user.sh")),
            program });
    const bool started
        = QTest::qWaitFor([&] { return QFileInfo::exists(ready) || run.state() == QProcess::NotRunning; }, HANG_MS);
    ASSERT_TRUE(started && QFileInfo::exists(ready)) << run.readAll().constData();

    QFile::remove(etc + QStringLiteral("/passwd.new"));
    ASSERT_TRUE(QFile::copy(etc + QStringLiteral("/passwd"), etc + QStringLiteral("/passwd.new")));
    ASSERT_EQ(::rename(QFile::encodeName(etc + QStringLiteral("/passwd.new")).constData(),
                  QFile::encodeName(etc + QStringLiteral("/passwd")).constData()),
        0);
    ASSERT_TRUE(writeFile(replaced, QByteArray()));

    if (!run.waitForFinished(HANG_MS)) {
        run.kill();
        run.waitForFinished();
        FAIL() << "the script did not end: " << run.readAll().constData();
    }
    const QByteArray output = run.readAll();
    EXPECT_EQ(run.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("tavrin-print:")) << output.constData();
    EXPECT_TRUE(output.contains("tavrin-other:")) << output.constData();
}

// Users added and removed on the machine while the script sets its users up (useradd's and
// userdel's lock files come and go in /etc) fail no run, and every run leaves nothing behind in
// its temporary folder.
TEST(RunWithPrintUser, UsersAddedAndRemovedMeanwhileFailNoRun)
{
    if (!canMakeMountNamespaces()) {
        GTEST_SKIP() << "making the test's own /etc needs root and mount namespaces";
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString etc = root.filePath(QStringLiteral("etc"));
    ASSERT_TRUE(copyEtc(etc));
    const QString temporary = root.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temporary));
    const QString program = root.filePath(QStringLiteral("program.sh"));
    ASSERT_TRUE(writeFile(
        program, "#!/bin/bash\ngetent passwd \"$TAVRIN_PRINT_USER\" \"$TAVRIN_OTHER_USER\" >/dev/null\n", true));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary);

    // The machine's users change all the time while the script runs again and again.
    const QByteArray shell = "stop=\"$TMPDIR/../stop\"\n"
                             "( while [ ! -e \"$stop\" ]; do\n"
                             "    useradd -M -N -l tavrin-churn >/dev/null 2>&1; userdel tavrin-churn >/dev/null 2>&1\n"
                             "  done ) &\n"
                             "failed=0\n"
                             "for run in 1 2 3 4 5 6 7 8; do \"$1\" \"$2\" || failed=$((failed + 1)); done\n"
                             "touch \"$stop\"; wait\n"
                             "echo \"failed runs: $failed\"\n";
    QByteArray output;
    EXPECT_EQ(runInOwnMachine(etc, shell, program, environment, &output), 0) << output.constData();
    EXPECT_TRUE(output.contains("failed runs: 0")) << output.constData();
    const QStringList left = filesBelow(temporary);
    EXPECT_TRUE(left.isEmpty()) << left.size() << " left, first " << left.value(0).toStdString();
    EXPECT_EQ(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// A step of the clean-up that fails (here every unmount) stops none after it: no copy of the
// machine's files is left behind in the temporary folder.
TEST(RunWithPrintUser, AFailedUnmountLeavesNoCopyBehind)
{
    if (!canMakeMountNamespaces()) {
        GTEST_SKIP() << "making the test's own /etc needs root and mount namespaces";
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString etc = root.filePath(QStringLiteral("etc"));
    ASSERT_TRUE(copyEtc(etc));
    const QString temporary = root.filePath(QStringLiteral("tmp"));
    const QString stubs = root.filePath(QStringLiteral("stubs"));
    ASSERT_TRUE(QDir().mkpath(temporary) && QDir().mkpath(stubs));
    ASSERT_TRUE(writeFile(
        stubs + QStringLiteral("/umount"), "#!/bin/sh\necho \"umount: $*: target is busy\" >&2\nexit 32\n", true));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    environment.insert(QStringLiteral("PATH"), stubs + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));

    QByteArray output;
    EXPECT_EQ(runInOwnMachine(etc, "exec \"$1\" \"$2\"\n", QStringLiteral("true"), environment, &output), 0)
        << output.constData();
    const QStringList left = filesBelow(temporary);
    EXPECT_TRUE(left.isEmpty()) << left.size() << " left, first " << left.value(0).toStdString() << "\n"
                                << output.constData();
}
