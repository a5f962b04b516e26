// scripts/run started while a copy of the program it starts runs already. scripts/run runs here
// from a folder of the test's own, beside stand-ins for the set-up and build steps and with the
// process stub as the program, so that the program file is the test's and no real copy counts.
// It runs as a user runs it: with its own build folder (no BUILD_DIR), from a checkout reached
// through a link, so the running copy is the same file under another path.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "TestServerSupport.h"

namespace {

constexpr int SCRIPT_MS = 60000;

bool writeFile(const QString& path, const QByteArray& content, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return false;
    }
    file.close();
    return !executable
        || file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(RunScript, ASecondStartLeavesTheRunningCopysServersAndConfigAlone)
{
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QDir root(tree.path() + QStringLiteral("/checkout"));
    ASSERT_TRUE(QDir(tree.path()).mkpath(QStringLiteral("checkout")));
    // The user's way in: a link to the checkout.
    const QDir linked(tree.path() + QStringLiteral("/linked"));
    ASSERT_TRUE(QFile::link(root.path(), linked.path()));
    ASSERT_TRUE(root.mkpath(QStringLiteral("scripts")) && root.mkpath(QStringLiteral("build/bin"))
        && root.mkpath(QStringLiteral("home")));
    ASSERT_TRUE(
        QFile::copy(sourceTreePath(QStringLiteral("scripts/run")), root.filePath(QStringLiteral("scripts/run"))));
    for (const char* step : { "install-deps", "build", "install-printer" }) {
        ASSERT_TRUE(writeFile(
            root.filePath(QStringLiteral("scripts/") + QString::fromLatin1(step)), "#!/bin/sh\nexit 0\n", true));
    }
    // The real servers, which a start that ignored the running copy would start.
    ASSERT_TRUE(QFile::link(sourceTreePath(QStringLiteral("tests")), root.filePath(QStringLiteral("tests"))));
    const QString program = root.filePath(QStringLiteral("build/bin/Tavrin"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRIN_PROCESS_STUB), program));
    const QString config = root.filePath(QStringLiteral("build/bin/config.ini"));
    const QByteArray firstConfig = "[General]\nWB_Server_IP=127.0.0.1\nWB_Server_Port=42659\n"
                                   "CT_Server_IP=127.0.0.1\nCT_Server_Port=42660\nkept=1\n";
    ASSERT_TRUE(writeFile(config, firstConfig));

    QProcess first;
    first.start(program, { QStringLiteral("--linger") });
    ASSERT_TRUE(first.waitForStarted(10000));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("BUILD_DIR"));
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    // A display, so that the program starts directly (the stub needs none).
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(linked.filePath(QStringLiteral("scripts/run")), { QStringLiteral("/autoStart") });
    const bool ended = second.waitForFinished(SCRIPT_MS);
    const QByteArray output = second.readAll();
    first.kill();
    first.waitForFinished(10000);
    if (!ended) {
        second.kill();
        second.waitForFinished(10000);
        FAIL() << "scripts/run did not end: " << output.constData();
    }

    // The program was started with the arguments (it hands them to the running copy) ...
    EXPECT_EQ(second.exitCode(), 0) << output.constData();
    EXPECT_TRUE(readFile(root.filePath(QStringLiteral("home/stub-runs.log"))).contains("args=1")) << output.constData();
    // ... and neither servers nor the running copy's configuration were touched.
    EXPECT_EQ(readFile(config), firstConfig) << output.constData();
    EXPECT_FALSE(output.contains("local print service at")) << output.constData();
    EXPECT_TRUE(output.contains("runs already")) << output.constData();
}
