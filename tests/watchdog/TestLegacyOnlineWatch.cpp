/*
 * Checks LegacyOnlineWatch against a fake process table and a recording launcher. startLegacy
 * reads loadtime.kz from a temporary data folder. While the main program's process is listed, the
 * watch counts online minutes; once a test removes that process, the watch writes the minutes back
 * and emits signal_close. A record of an earlier day, or no file, starts from zero with today's
 * date, and a set launch flag starts a sibling program and leaves the record as it was. A
 * malformed record makes startLegacy fail, with the file untouched and no signal. The tests pass 1
 * as the second argument where minutes must be counted quickly and 60000 where none should be.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "FakeProcessTable.h"
#include "LegacyOnlineWatch.h"
#include "LoadTimeRecord.h"
#include "OnlineTimeRecord.h"
#include "RecordingProcessLauncher.h"

namespace {

const QString PROGRAM = QStringLiteral("/opt/tavrin/Tavrin");

QString today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

// The watchdog (pid 10) beside a running main program (pid 20) of the same folder, both of the
// current user.
class LegacyOnlineWatchTest : public ::testing::Test
{
protected:
    LegacyOnlineWatchTest()
        : m_table(10, 1000)
    {
        // The main process's exe identity {1, 42} equals that of the file at PROGRAM, while the
        // watchdog's own {1, 41} does not.
        m_table.setFile(PROGRAM, { 1, 42 });
        m_self.pid = 10;
        m_self.uid = 1000;
        m_self.name = QStringLiteral("Tavrin_Zorizuzav");
        m_self.exePath = QStringLiteral("/opt/tavrin/Tavrin_Zorizuzav");
        m_self.exe = { 1, 41 };
        platform::ProcessInfo main = m_self;
        main.pid = 20;
        main.name = QStringLiteral("Tavrin");
        main.exePath = PROGRAM;
        main.exe = { 1, 42 };
        m_table.setProcesses({ m_self, main });
    }

    QString dataDir() const { return m_dir.path() + QLatin1Char('/'); }
    // Writes the record through LoadTimeRecord's archive; flag is handed to toArchive and comes
    // back as launchFlag.
    void writeRecord(int hours, int minutes, const QString& date, bool flag)
    {
        LoadTimeRecord record;
        record.first = hours;
        record.second = minutes;
        record.text = date.toStdString();
        QFile file(dataDir() + QStringLiteral("loadtime.kz"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(record.toArchive(flag));
    }
    // The load must succeed, so a record the watch failed to write shows up as a failure here.
    OnlineTimeRecord readRecord() const
    {
        OnlineTimeRecord record(dataDir());
        EXPECT_TRUE(record.load());
        return record;
    }
    // Lets the watch look until it has counted minutes, then ends the main program.
    void runFor(LegacyOnlineWatch& watch, int minutes, QSignalSpy& closed)
    {
        // Polls up to 1000 times with 5 ms between checks, about five seconds, then removes the
        // main process so the watch ends and emits signal_close exactly once.
        for (int i = 0; i < 1000 && watch.onlineMinutes() < minutes; ++i) {
            QTest::qWait(5);
        }
        m_table.setProcesses({ m_self });
        ASSERT_TRUE(closed.count() == 1 || closed.wait(5000));
    }

    QTemporaryDir m_dir;
    FakeProcessTable m_table;
    platform::ProcessInfo m_self;
    RecordingProcessLauncher m_launcher;
};

} // namespace

TEST_F(LegacyOnlineWatchTest, AddsTheCountedMinutesOfTodayWhenTheProgramEnds)
{
    writeRecord(1, 59, today(), false);
    LegacyOnlineWatch watch(dataDir(), 1);
    QSignalSpy closed(&watch, &LegacyOnlineWatch::signal_close);

    ASSERT_TRUE(watch.startLegacy(QStringLiteral("Tavrin.exe")));
    runFor(watch, 2, closed);

    const int counted = watch.onlineMinutes();
    ASSERT_GE(counted, 2);
    const OnlineTimeRecord record = readRecord();
    // 1 h 59 min is 119 minutes; with 2 counted minutes the total is 121, stored as 2 h 1 min, and
    // the next check proves the minutes carried into the hours.
    EXPECT_EQ(record.hours * 60 + record.minutes, 119 + counted);
    EXPECT_LT(record.minutes, 60);
    EXPECT_EQ(QString::fromStdString(record.date), today());
    EXPECT_EQ(record.launchFlag, 0);
    EXPECT_TRUE(m_launcher.calls().isEmpty());
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(LegacyOnlineWatchTest, ANewDayOrANewFileStartsFromZero)
{
    for (bool existing : { true, false }) {
        if (existing) {
            writeRecord(5, 30, QStringLiteral("2001-01-01"), false);
        } else {
            QFile::remove(dataDir() + QStringLiteral("loadtime.kz"));
        }
        // With 60000 no minute is counted before the record is read, so the zeros read back are
        // the reset startLegacy wrote.
        LegacyOnlineWatch watch(dataDir(), 60000);
        ASSERT_TRUE(watch.startLegacy(QStringLiteral("Tavrin.exe")));
        const OnlineTimeRecord record = readRecord();
        EXPECT_EQ(record.hours, 0);
        EXPECT_EQ(record.minutes, 0);
        EXPECT_EQ(QString::fromStdString(record.date), today());
    }
}

TEST_F(LegacyOnlineWatchTest, LaunchFlagStartsTheSiblingAndKeepsTheRecord)
{
    writeRecord(3, 10, today(), true);
    LegacyOnlineWatch watch(dataDir(), 1);
    QSignalSpy closed(&watch, &LegacyOnlineWatch::signal_close);

    ASSERT_TRUE(watch.startLegacy(QStringLiteral("Tavrin.exe")));
    // Zero minutes: the loop does not wait, and the main program is ended at once.
    runFor(watch, 0, closed);

    ASSERT_EQ(m_launcher.calls().size(), 1);
    EXPECT_TRUE(m_launcher.calls().first().program.endsWith(QStringLiteral("/Brindle.exe")));
    const OnlineTimeRecord record = readRecord();
    EXPECT_EQ(record.hours, 3);
    EXPECT_EQ(record.minutes, 10);
    EXPECT_EQ(record.launchFlag, 1);
}

TEST_F(LegacyOnlineWatchTest, AMalformedRecordStartsNothing)
{
    QFile file(dataDir() + QStringLiteral("loadtime.kz"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an archive");
    file.close();
    LegacyOnlineWatch watch(dataDir(), 1);
    QSignalSpy closed(&watch, &LegacyOnlineWatch::signal_close);

    EXPECT_FALSE(watch.startLegacy(QStringLiteral("Tavrin.exe")));
    // The main program is ended after the failed start; a watch that never started must not react
    // to that.
    m_table.setProcesses({ m_self });
    QTest::qWait(50);
    EXPECT_TRUE(closed.isEmpty());
    QFile again(dataDir() + QStringLiteral("loadtime.kz"));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // The malformed bytes are still there byte for byte, so the failed start wrote nothing.
    EXPECT_EQ(again.readAll(), QByteArray("not an archive"));
}
