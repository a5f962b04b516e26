/*
 * Tests for CrashWriter's two jobs: setting isTmpCrash=1 in the settings file and writing error
 * entries in the same format as WriteErrorLog. The flag is written into the exact bytes of the
 * file, and the results are read back both as raw text and through QSettings, so the line must
 * land where QSettings looks for General keys. Each test gets its own temporary folder with the
 * writer's flag file set inside it.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include "CrashWriter.h"
#include "ErrorLog.h"
#include "ProcessGlobals.h"

namespace {

class CrashWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Every test starts with the flag file at tmp.ini in its own temporary folder, whether or
        // not the file exists yet.
        m_writer->setFlagFile(iniPath());
    }

    QString iniPath() const { return m_dir.path() + QStringLiteral("/tmp.ini"); }

    void writeIni(const QByteArray& bytes) const
    {
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray readIni() const
    {
        QFile file(iniPath());
        // A missing file reads as "<missing>", so it differs from an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CrashWriter> m_writer = std::make_unique<CrashWriter>();
};

} // namespace

TEST_F(CrashWriterTest, FlagReplacesOnlyItsOwnLineInTheSettingsFile)
{
    {
        QSettings settings(iniPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("StartTime"), QStringLiteral("2024-01-02 10:11:12"));
        settings.setValue(QStringLiteral("LastExternalAgrs"), QStringLiteral("/a b|/external|x,y;z=\"q\""));
        settings.setValue(QStringLiteral("isTmpCrash"), QStringLiteral("0"));
        // QSettings writes a group literally named General under an escaped section name, so the
        // real [General] section stays first and holds the only line that should change.
        settings.setValue(QStringLiteral("General/isTmpCrash"), QStringLiteral("0")); // a group named General
        settings.setValue(QStringLiteral("Other/isTmpCrash"), QStringLiteral("0"));
    }
    // Owner-only permissions are set here, and checked after the rewrite to show the rewrite kept
    // them.
    QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::WriteOwner);
    // Only the General section's line changes (it comes first).
    QByteArray expected = readIni();
    const int flagLine = expected.indexOf("\nisTmpCrash=0\n");
    ASSERT_GT(flagLine, 0);
    // The match starts at the newline: 1 for the newline plus 11 for "isTmpCrash=" makes offset
    // 12, which is the '0' expected to become '1'.
    expected[flagLine + 12] = '1';

    ASSERT_TRUE(m_writer->setCrashFlag());

    EXPECT_EQ(readIni().toStdString(), expected.toStdString()); // as text: a readable difference
    {
        // This process's QSettings keeps the parsed file by path, size and modification time,
        // and the rewrite has the same size, maybe within the same clock tick: date it back.
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    }
    QSettings settings(iniPath(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("isTmpCrash")).toString(), QStringLiteral("1"));
    EXPECT_EQ(settings.value(QStringLiteral("General/isTmpCrash")).toString(), QStringLiteral("0"));
    EXPECT_EQ(settings.value(QStringLiteral("Other/isTmpCrash")).toString(), QStringLiteral("0"));
    EXPECT_EQ(
        settings.value(QStringLiteral("LastExternalAgrs")).toString(), QStringLiteral("/a b|/external|x,y;z=\"q\""));
    // The rewritten file must not become readable by group or others.
    EXPECT_EQ(QFileInfo(iniPath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    // No file with a ".crash" suffix may be left next to the settings file after the rewrite.
    EXPECT_FALSE(QFile::exists(iniPath() + QStringLiteral(".crash")));
}

TEST_F(CrashWriterTest, FlagIsAddedWhereTheSettingsReaderLooks)
{
    struct Case
    {
        const char* name;
        QByteArray before;
        QByteArray after;
    };
    // The key is added at the end of the General section, before its blank line. A [General]
    // section is put first when there is none. Keys before any section count as General, so an
    // existing line there is replaced in normalised form while CRLF is kept. A missing final
    // newline is added.
    const Case cases[] = {
        { "missing file", QByteArray(), "[General]\nisTmpCrash=1\n" },
        { "no key yet",
            "[General]\nStartTime=x\n\n[Grp]\nk=v\n",
            "[General]\nStartTime=x\nisTmpCrash=1\n\n[Grp]\nk=v\n" },
        { "no general section", "[Grp]\nk=v\n", "[General]\nisTmpCrash=1\n\n[Grp]\nk=v\n" },
        { "keys before any section, CRLF",
            "a=1\r\nisTmpCrash = 0\r\n[Grp]\r\nisTmpCrash=0\r\n",
            "a=1\r\nisTmpCrash=1\r\n[Grp]\r\nisTmpCrash=0\r\n" },
        { "last line without newline", "[General]\na=1", "[General]\na=1\nisTmpCrash=1\n" },
        { "empty general section", "[General]\n\n[Grp]\nk=v\n", "[General]\nisTmpCrash=1\n\n[Grp]\nk=v\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(iniPath());
        // A null "before" means the file must not exist when the flag is set.
        if (!c.before.isNull()) {
            writeIni(c.before);
        }
        ASSERT_TRUE(m_writer->setCrashFlag());
        EXPECT_EQ(readIni(), c.after);
        QSettings settings(iniPath(), QSettings::IniFormat);
        EXPECT_EQ(settings.value(QStringLiteral("isTmpCrash")).toString(), QStringLiteral("1"));
    }
}

TEST_F(CrashWriterTest, FileTooLargeToRewriteGetsTheFlagAppended)
{
    // A value over 100 KiB makes the file too large to rewrite. The file ends inside [Grp], so
    // whatever is appended must still be read as the General key while the earlier isTmpCrash=0
    // stays in the file.
    QByteArray big = "[General]\nisTmpCrash=0\nLastExternalAgrs=";
    big += QByteArray(100 * 1024, 'x');
    big += "\n\n[Grp]\nk=v\n";
    writeIni(big);

    ASSERT_TRUE(m_writer->setCrashFlag());

    EXPECT_TRUE(readIni().startsWith(big));
    QSettings settings(iniPath(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("isTmpCrash")).toString(), QStringLiteral("1"));
    EXPECT_EQ(settings.value(QStringLiteral("LastExternalAgrs")).toString().size(), 100 * 1024);
    EXPECT_EQ(settings.value(QStringLiteral("Grp/k")).toString(), QStringLiteral("v"));
}

TEST_F(CrashWriterTest, FlagFailsWithoutItsFolderOrPath)
{
    // The writer does not create a missing folder, and it fails when the path is empty.
    m_writer->setFlagFile(m_dir.path() + QStringLiteral("/missing/tmp.ini"));
    EXPECT_FALSE(m_writer->setCrashFlag());
    m_writer->setFlagFile(QString());
    EXPECT_FALSE(m_writer->setCrashFlag());
}

TEST_F(CrashWriterTest, ErrorEntriesMatchTheLogWriters)
{
    // The same entries through the ordinary writer and through the crash writer, into the same
    // files: they must differ only in their time.
    const QString savedDataDir = g_dataDir;
    // WriteErrorLog finds its folder through g_dataDir, so pointing it here makes both writers use
    // the same two files.
    g_dataDir = m_dir.path() + QLatin1Char('/');
    const QString logFolder = m_dir.path() + QStringLiteral("/LOG_TEXT");
    m_writer->setErrorLogFiles(logFolder + QStringLiteral("/fatal_error.kz"), logFolder + QStringLiteral("/error.kz"));

    const char* text = "异常代码：C0000005  ";
    // Level 0 entries go to both files and level 1 only to error.kz, as the expected lists show.
    ASSERT_TRUE(m_writer->writeErrorLog(0, 1000, 0, 0, text)); // also creates the folder
    ASSERT_TRUE(WriteErrorLog(0, 1000, 0, 0, text));
    ASSERT_TRUE(m_writer->writeErrorLog(1, 7, 8, 9, "second"));
    ASSERT_TRUE(WriteErrorLog(1, 7, 8, 9, "second"));
    g_dataDir = savedDataDir;

    const QRegularExpression entryTime(QStringLiteral("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d$"));
    const QDateTime now = QDateTime::currentDateTime();
    auto entriesOf = [&](const char* name) {
        QFile file(logFolder + QLatin1Char('/') + QLatin1String(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // Entries are a time line followed by a text line, each ending in CRLF, so the text after
        // the last CRLF is empty and the rest come in pairs.
        QStringList parts = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
        EXPECT_EQ(parts.takeLast(), QString());
        QStringList lines;
        for (int i = 0; i + 1 < parts.size(); i += 2) {
            EXPECT_TRUE(entryTime.match(parts.at(i)).hasMatch()) << qPrintable(parts.at(i));
            // Within a minute of now, in local time (both writers agree on the zone).
            const QDateTime stamp
                = QDateTime::fromString(QString::number(now.date().year()) + QLatin1Char('-') + parts.at(i),
                    QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
            EXPECT_LT(qAbs(stamp.secsTo(now)), 60) << qPrintable(parts.at(i));
            lines << parts.at(i + 1);
        }
        return lines;
    };
    // Each entry is a prefix, the three numbers joined by underscores and then the text: arguments
    // (0, 1000, 0, 0) give _1000_0_0_ and (1, 7, 8, 9) give _7_8_9_.
    const QString fatal = QStringLiteral("致命——错误: _1000_0_0_异常代码：C0000005  ");
    const QString other = QStringLiteral("错误: _7_8_9_second");
    EXPECT_EQ(entriesOf("fatal_error.kz"), (QStringList { fatal, fatal }));
    EXPECT_EQ(entriesOf("error.kz"), (QStringList { fatal, fatal, other, other }));
}
