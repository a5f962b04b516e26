#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

#include <QDir>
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
               { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                   QStringLiteral("true") })
        == 0;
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
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), QStringLiteral("/etc"), etc }), 0);
    const QString ready = root.filePath(QStringLiteral("ready"));
    const QString replaced = root.filePath(QStringLiteral("replaced"));
    // The program: knows the users, says so, waits until the list was replaced, asks again.
    const QString program = root.filePath(QStringLiteral("program.sh"));
    ASSERT_TRUE(writeFile(program,
        "#!/bin/bash\n"
        "getent passwd \"$TAVRIN_PRINT_USER\" \"$TAVRIN_OTHER_USER\" >/dev/null || { echo unknown before; exit 3; }\n"
        "touch '" + QFile::encodeName(ready) + "'\n"
        "until [ -e '" + QFile::encodeName(replaced) + "' ]; do sleep 0.05; done\n"
        "getent passwd \"$TAVRIN_PRINT_USER\" \"$TAVRIN_OTHER_USER\" || { echo unknown after; exit 4; }\n",
        true));

    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("unshare"),
        { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
            QStringLiteral("-c"), QStringLiteral("mount --bind \"$1\" /etc && exec \"$2\" \"$3\""), QStringLiteral("sh"),
            etc, sourceTreePath(QStringLiteral("tests/run-with-print-user.sh")), program });
    const bool started = QTest::qWaitFor(
        [&] { return QFileInfo::exists(ready) || run.state() == QProcess::NotRunning; }, HANG_MS);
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
