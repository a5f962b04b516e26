/*
 * Tests the error-log writers, which add entries to files under LOG_TEXT in the folder that
 * g_dataDir names. ScopedDataDir points g_dataDir at a fresh folder for each test. An entry reads
 * as a type prefix followed by the three numbers and the text, joined by underscores. Type 0 goes
 * to both fatal_error.kz and error.kz, and every other type goes to error.kz only. Each writer
 * returns false when the folder cannot be written.
 */
#include <gtest/gtest.h>

#include <string>

#include <QFile>

#include "ErrorLog.h"
#include "ProcessGlobals.h"
#include "ScopedDataDir.h"

namespace {

class ErrorLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
    }

    // Whole file text with the time lines taken out: one line per entry.
    QString linesOf(const char* fileName) const
    {
        QFile file(m_dir.path() + QStringLiteral("LOG_TEXT/") + QLatin1String(fileName));
        if (!file.open(QIODevice::ReadOnly)) {
            // A marker that cannot be an entry, so tests can check that a file was never created.
            return QStringLiteral("<missing>");
        }
        // Pieces at odd positions are the entries: "T1\r\nE1\r\nT2\r\nE2\r\n" splits into T1, E1,
        // T2, E2 and an empty piece, and the result is "E1|E2".
        const QStringList parts = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
        QStringList lines;
        for (int i = 1; i < parts.size(); i += 2) {
            lines << parts.at(i);
        }
        return lines.join(QLatin1Char('|'));
    }

    ScopedDataDir m_dir; // g_dataDir points here during the test
};

} // namespace

TEST_F(ErrorLogTest, FatalEntriesGoToBothFiles)
{
    EXPECT_TRUE(WriteErrorLog(0, 1000, 0, 0, "dump written"));
    // The type prefix is followed directly by the underscore-joined numbers 1000, 0 and 0, and
    // then the text.
    const QString expected = QStringLiteral("致命——错误: _1000_0_0_dump written");
    EXPECT_EQ(linesOf("fatal_error.kz"), expected);
    EXPECT_EQ(linesOf("error.kz"), expected);
}

TEST_F(ErrorLogTest, OtherTypesGoToTheErrorFileOnly)
{
    struct Case
    {
        int type;
        QString prefix;
    };
    const Case cases[] = {
        { 1, QStringLiteral("错误: ") },
        { 2, QStringLiteral("警告: ") },
        { 7, QStringLiteral("其他: ") },
        { -1, QStringLiteral("其他: ") },
    };
    QStringList expected;
    for (const Case& c : cases) {
        // -3 and 2147483647, the largest int, print as plain decimals. Types 7 and -1 have no
        // prefix of their own and share the one used for other types.
        EXPECT_TRUE(WriteErrorLog(c.type, -3, 12, 2147483647, QStringLiteral("文本 %1").arg(c.type)));
        expected << c.prefix + QStringLiteral("_-3_12_2147483647_文本 %1").arg(c.type);
    }
    EXPECT_EQ(linesOf("error.kz"), expected.join(QLatin1Char('|')));
    EXPECT_EQ(linesOf("fatal_error.kz"), QStringLiteral("<missing>"));
}

TEST_F(ErrorLogTest, AllTextFormsWriteTheSameLine)
{
    const std::string utf8 = "打印失败";
    EXPECT_TRUE(WriteErrorLog(1, 1, 2, 3, QString::fromStdString(utf8)));
    // The QString, std::string and const char* overloads, and the unlocked variant below, must all
    // produce the same line from UTF-8 input.
    EXPECT_TRUE(WriteErrorLog(1, 1, 2, 3, utf8));
    EXPECT_TRUE(WriteErrorLog(1, 1, 2, 3, utf8.c_str()));
    EXPECT_TRUE(WriteErrorLogUnlocked(1, 1, 2, 3, utf8.c_str()));
    const QString line = QStringLiteral("错误: _1_2_3_打印失败");
    EXPECT_EQ(linesOf("error.kz"), QStringList({ line, line, line, line }).join(QLatin1Char('|')));

    // A null text pointer still writes an entry, with empty text after the last underscore.
    EXPECT_TRUE(WriteErrorLog(2, 0, 0, 0, static_cast<const char*>(nullptr)));
    EXPECT_TRUE(linesOf("error.kz").endsWith(QStringLiteral("|警告: _0_0_0_")));
}

TEST_F(ErrorLogTest, AppendersWriteOneEntryEach)
{
    EXPECT_TRUE(AppendErrorFile(QStringLiteral("plain")));
    EXPECT_TRUE(AppendFatalErrorFile(QStringLiteral("fatal")));
    EXPECT_EQ(linesOf("error.kz"), QStringLiteral("plain"));
    EXPECT_EQ(linesOf("fatal_error.kz"), QStringLiteral("fatal"));
}

TEST_F(ErrorLogTest, UnwritableFolderIsReportedAsFailure)
{
    // g_dataDir now names a folder that does not exist; each writer reports false instead of
    // creating it.
    g_dataDir = m_dir.path() + QStringLiteral("absent/");
    EXPECT_FALSE(WriteErrorLog(0, 1000, 0, 0, "lost"));
    EXPECT_FALSE(WriteErrorLogUnlocked(1, 0, 0, 0, "lost"));
    EXPECT_FALSE(AppendErrorFile(QStringLiteral("lost")));
    EXPECT_FALSE(AppendFatalErrorFile(QStringLiteral("lost")));
}
