#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "LogData.h"
#include "ProcessGlobals.h"
#include "ScopedDataDir.h"

namespace {

// Points the data folder at a fresh temporary folder for one test.
class LogDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
    }

    QString testLog() const { return m_dir.path() + QStringLiteral("LOG_TEXT/test_log.kz"); }

    // The lines of the file's entries; fails the test when an entry is not "time CRLF line CRLF".
    static QStringList entryLines(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QString text = QString::fromUtf8(file.readAll());
        static const QRegularExpression entry(
            QStringLiteral("\\G\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\r\\n([^\\r\\n]*)\\r\\n"));
        QStringList lines;
        int offset = 0;
        while (offset < text.size()) {
            const QRegularExpressionMatch match = entry.match(text, offset);
            if (!match.hasMatch()) {
                ADD_FAILURE() << "malformed entry at offset " << offset;
                break;
            }
            lines << match.captured(1);
            offset = match.capturedEnd();
        }
        return lines;
    }

    ScopedDataDir m_dir; // g_dataDir points here during the test
};

} // namespace

TEST_F(LogDataTest, LevelsOneAndTwoAreTaggedOthersAreDropped)
{
    LogData* log = LogData::instance();
    log->WriteLog(QStringLiteral("@A::b#level0"), 0);
    log->WriteLog(QStringLiteral("@A::b#level3"), 3);
    log->WriteLog(QStringLiteral("@A::b#level-1"), -1);
    EXPECT_FALSE(QFile::exists(testLog()));

    log->WriteLog(QStringLiteral("@A::b#c"), 2);
    log->WriteLog(QStringLiteral("@打印机::列表#完成"), 1);
    log->WriteIn("raw line");
    EXPECT_EQ(entryLines(testLog()),
        (QStringList {
            QStringLiteral("[Warn]@A::b#c"), QStringLiteral("[Info]@打印机::列表#完成"), QStringLiteral("raw line") }));
}

// Without the debug switch the console shows the warnings only.
TEST_F(LogDataTest, WarningsReachTheConsoleWithoutTheDebugSwitch)
{
    const QByteArray savedSwitch = qgetenv("TAVRIN_DEBUG");
    qunsetenv("TAVRIN_DEBUG");
    testing::internal::CaptureStderr();
    LogData::instance()->WriteLog(QStringLiteral("@Uploader::Upload#the upload of job-7 failed"), 2);
    LogData::instance()->WriteLog(QStringLiteral("@Uploader::Upload#job-7 sent"), 1);
    const std::string console = testing::internal::GetCapturedStderr();
    if (!savedSwitch.isNull()) {
        qputenv("TAVRIN_DEBUG", savedSwitch);
    }
    EXPECT_NE(console.find("[Warn]@Uploader::Upload#the upload of job-7 failed"), std::string::npos) << console;
    EXPECT_EQ(console.find("job-7 sent"), std::string::npos) << console;
    EXPECT_EQ(entryLines(testLog()).filter(QStringLiteral("job-7")).size(), 2);
}

// What a peer or a document said is logged as one line of plain text, in the file and on the
// console: it cannot forge an entry of its own or steer the terminal.
TEST_F(LogDataTest, WhatOthersSaidIsLoggedAsOnePlainLine)
{
    const QByteArray savedSwitch = qgetenv("TAVRIN_DEBUG");
    qunsetenv("TAVRIN_DEBUG");
    testing::internal::CaptureStderr();
    LogData::instance()->WriteLog(QStringLiteral("@A::b#cause\r\n01-02 03:04:05:006\r\n[Info]forged\x1b[2J\x07")
            + QChar(0x202e) + QStringLiteral("gpj.exe"),
        2);
    const std::string console = testing::internal::GetCapturedStderr();
    if (!savedSwitch.isNull()) {
        qputenv("TAVRIN_DEBUG", savedSwitch);
    }
    const QString plain = QStringLiteral("[Warn]@A::b#cause  01-02 03:04:05:006  [Info]forged[2Jgpj.exe");
    EXPECT_EQ(entryLines(testLog()), QStringList { plain });
    EXPECT_EQ(console, plain.toStdString() + "\n");
}

// The warnings that tell of the normal course of things stay "[Warn]" lines of the running log
// and off the console; a warning that only begins like one (the other print path taken) still
// reaches the console.
TEST_F(LogDataTest, RoutineWarningsStayOffTheConsole)
{
    const QByteArray savedSwitch = qgetenv("TAVRIN_DEBUG");
    qunsetenv("TAVRIN_DEBUG");
    const struct
    {
        const char* text;
        bool onConsole;
    } cases[] = {
        { "@Chat_GoalKeeper::ReloginChat,error code:done", false },
        { "@HandlePrintRequest#not login, not handle request", false },
        { "@PrintRequestActionDataDriver::ReadDatagrams#dropped a datagram from 127.0.0.1:9, without this user's "
          "intake key",
            false },
        { "@printCoreMode#:1", false },
        { "_paper_source=1,_paper_type=9,qt_paper_size=0", false },
        { "Copies=1,ColorMode=2,DoubleSided=1,Orientation=1,dmPaperSize=9", false },
        { "@printCoreMode#:1,->qt-printer", true },
        { "@Chat_GoalKeeper::ReloginChat,error code:failed", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStderr();
        LogData::instance()->WriteLog(QString::fromUtf8(c.text), 2);
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_EQ(console.find(c.text) != std::string::npos, c.onConsole) << console;
        const QStringList lines = entryLines(testLog());
        EXPECT_EQ(lines.value(lines.size() - 1), QStringLiteral("[Warn]") + QString::fromUtf8(c.text));
    }
    if (!savedSwitch.isNull()) {
        qputenv("TAVRIN_DEBUG", savedSwitch);
    }
}

TEST_F(LogDataTest, ConcurrentEntriesStayWhole)
{
    constexpr int THREADS = 8;
    constexpr int ENTRIES = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < ENTRIES; ++i) {
                LogData::instance()->WriteLog(QStringLiteral("@T::run#%1-%2").arg(t).arg(i), 1);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const QStringList lines = entryLines(testLog());
    EXPECT_EQ(lines.size(), THREADS * ENTRIES);
    for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("[Info]@T::run#"))) << line.toStdString();
    }
}

TEST_F(LogDataTest, TheRunningLogIsMovedAsideAtItsSizeKeepingAFewOlderFiles)
{
    // A full log (sparse, so the test writes little) is moved aside by the next entry.
    const auto fill = [this] {
        QFile file(testLog());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        ASSERT_TRUE(file.resize(RUNNING_LOG_MAX_BYTES));
    };
    LogData::instance()->WriteLog(QStringLiteral("@A::b#first"), 1);
    for (int round = 1; round <= RUNNING_LOG_KEPT_FILES + 1; ++round) {
        SCOPED_TRACE(round);
        fill();
        // Entries from several threads: one of them rotates, none is lost or torn.
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t, round] {
                for (int i = 0; i < 20; ++i) {
                    LogData::instance()->WriteLog(QStringLiteral("@T::run#%1-%2-%3").arg(round).arg(t).arg(i), 1);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        const QStringList lines = entryLines(testLog());
        EXPECT_EQ(lines.size(), 80);
        EXPECT_EQ(QFileInfo(testLog() + QStringLiteral(".1")).size(), RUNNING_LOG_MAX_BYTES);
    }
    for (int n = 1; n <= RUNNING_LOG_KEPT_FILES; ++n) {
        EXPECT_TRUE(QFile::exists(testLog() + QStringLiteral(".%1").arg(n))) << n;
    }
    EXPECT_FALSE(QFile::exists(testLog() + QStringLiteral(".%1").arg(RUNNING_LOG_KEPT_FILES + 1)));
}

TEST_F(LogDataTest, MissingDataFolderLosesTheEntryQuietly)
{
    g_dataDir = m_dir.path() + QStringLiteral("absent/");
    LogData::instance()->WriteLog(QStringLiteral("@A::b#lost"), 2);
    // Only the LOG_TEXT level is ever created, never the data folder itself.
    EXPECT_FALSE(QFile::exists(m_dir.path() + QStringLiteral("absent")));
}

TEST(LogPaths, FollowTheDataFolder)
{
    const QString saved = g_dataDir;
    g_dataDir.clear();
    // Before start-up sets the data folder the log folder is relative to the working folder.
    EXPECT_EQ(LogFolderPath(), QStringLiteral("LOG_TEXT"));
    g_dataDir = QStringLiteral("/home/u/TavrinPrint_Data/");
    EXPECT_EQ(LogFolderPath(), QStringLiteral("/home/u/TavrinPrint_Data/LOG_TEXT"));
    EXPECT_EQ(LogFilePath("/error.kz"), QStringLiteral("/home/u/TavrinPrint_Data/LOG_TEXT/error.kz"));
    g_dataDir = saved;
}
