/*
 * Tests startDetachedAfterExit. A program given to it may run only after the calling process has
 * exited, and paths that are not executable files are refused with an error text. Both tests use a
 * small shell script that touches "<script>.ran", so whether and when it ran can be seen on disk.
 * The caller is a forked child, so the test process can watch it end and then wait for the marker.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "StartAfterExit.h"

namespace {

// A program that leaves "<its path>.ran" behind when it runs.
QString writeMarkerScript(const QTemporaryDir& dir, bool executable)
{
    const QString path = dir.filePath(QStringLiteral("relaunch.sh"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QString();
    }
    // $0 is the script's own path, so the marker lands next to it.
    file.write("#!/bin/sh\ntouch \"$0.ran\"\n");
    file.close();
    QFile::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable) {
        permissions |= QFileDevice::ExeOwner;
    }
    file.setPermissions(permissions);
    return path;
}

} // namespace

TEST(StartAfterExit, ProgramStartsOnlyOnceTheCallerHasEnded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = writeMarkerScript(dir, true);
    ASSERT_FALSE(script.isEmpty());
    const QString marker = script + QStringLiteral(".ran");
    const QByteArray markerPath = QFile::encodeName(marker);

    // The caller is a child of the test, so that it can end while the test goes on.
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        // Runs in the forked child. The child exits with 0 only if the start was accepted and the
        // marker was still missing after 300 ms. It exits with _exit so the copied test state is
        // not torn down a second time.
        const bool started = platform::startDetachedAfterExit(script);
        ::usleep(300 * 1000);
        const bool ranEarly = ::access(markerPath.constData(), F_OK) == 0;
        ::_exit(started && !ranEarly ? 0 : 1);
    }
    int status = 0;
    // The child must end normally with status 0. Anything else means the start failed or the
    // program ran before the caller exited.
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not started, or started while the caller still ran";

    QElapsedTimer clock;
    clock.start();
    // Polls every 20 ms for up to 10 seconds, because the program starts at some point after the
    // caller exits, not at a fixed time.
    while (!QFileInfo::exists(marker) && clock.elapsed() < 10000) {
        QThread::msleep(20);
    }
    EXPECT_TRUE(QFileInfo::exists(marker)) << "the program never ran after the caller ended";
}

TEST(StartAfterExit, RefusesWhatIsNotAnExecutableFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notExecutable = writeMarkerScript(dir, false);
    ASSERT_FALSE(notExecutable.isEmpty());
    // A missing path, a directory and a script without the execute bit must each fail and leave an
    // error text.
    for (const QString& program : { dir.filePath(QStringLiteral("missing")), dir.path(), notExecutable }) {
        QString error;
        EXPECT_FALSE(platform::startDetachedAfterExit(program, &error)) << program.toStdString();
        EXPECT_FALSE(error.isEmpty()) << program.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(notExecutable + QStringLiteral(".ran")));
}
