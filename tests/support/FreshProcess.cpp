#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <string>

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace {

// Names the test that a copy of the test binary was started for.
const char* const FRESH_TEST_VARIABLE = "TAVRIN_FRESH_PROCESS_TEST";
constexpr int RUN_TIMEOUT_MS = 180000;

QString currentTestName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) {
        return QString();
    }
    return QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name());
}

void skipAs(const QByteArray& output)
{
    GTEST_SKIP() << "skipped in a copy of the test binary:\n" << output.toStdString();
}

} // namespace

bool InFreshProcess()
{
    const QString name = currentTestName();
    if (name.isEmpty()) {
        ADD_FAILURE() << "InFreshProcess() called outside a test";
        return false;
    }
    if (qEnvironmentVariable(FRESH_TEST_VARIABLE) == name) {
        return true;
    }

    // The copy runs the test once, whatever the flags or the environment ask of this run, and
    // writes no report of its own over this run's; the test main points it at a private home
    // and bus of its own again.
    QProcess copy;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(FRESH_TEST_VARIABLE), name);
    environment.remove(QStringLiteral("GTEST_OUTPUT"));
    copy.setProcessEnvironment(environment);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=") + name, QStringLiteral("--gtest_repeat=1") });
    if (!copy.waitForStarted()) {
        ADD_FAILURE() << "cannot start a copy of the test binary: " << copy.errorString().toStdString();
        return false;
    }
    const bool finished = copy.waitForFinished(RUN_TIMEOUT_MS);
    if (!finished) {
        copy.kill();
        copy.waitForFinished();
    }
    const QByteArray output = copy.readAll();
    if (!finished) {
        ADD_FAILURE() << "the copy of the test binary did not end in time:\n" << output.toStdString();
    } else if (copy.exitStatus() != QProcess::NormalExit || copy.exitCode() != 0) {
        ADD_FAILURE() << "the test failed in a copy of the test binary (exit code " << copy.exitCode() << "):\n"
                      << output.toStdString();
    } else if (output.contains("[  SKIPPED ] 1 test")) {
        skipAs(output);
    } else if (!output.contains("[  PASSED  ] 1 test.")) {
        ADD_FAILURE() << "the copy of the test binary did not run the test:\n" << output.toStdString();
    }
    return false;
}
