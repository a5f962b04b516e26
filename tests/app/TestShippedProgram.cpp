// The program a user runs has no test switch: the road's settings are read by its test copy
// only (tests/app/knobs), so no environment can make a user's program stay silent, wait
// otherwise or declare other sizes.
#include <gtest/gtest.h>

#include <QFile>

namespace {

// The settings the road gives the programs it starts.
const char* const TEST_SWITCHES[] = {
    "TAVRIN_HOST_SENDS_NO_RESULT",
    "TAVRIN_SENT_JOB_LIFETIME_MS",
    "TAVRIN_FILE_READY_WAIT_MS",
    "TAVRIN_PACK_DELAY_MS",
    "TAVRIN_DECLARED_ZIP_BYTES",
    "TAVRIN_HOST_CLOCK_AHEAD_FILE",
};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ShippedProgram, ReadsNoTestSwitchWhileItsTestCopyReadsThemAll)
{
    const QByteArray shipped = fileBytes(QStringLiteral(TAVRIN_PROGRAM));
    const QByteArray testCopy = fileBytes(QStringLiteral(TAVRIN_ROAD_PROGRAM));
    ASSERT_FALSE(shipped.isEmpty());
    ASSERT_FALSE(testCopy.isEmpty());
    for (const char* name : TEST_SWITCHES) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(shipped.contains(name));
        EXPECT_TRUE(testCopy.contains(name));
    }
}
