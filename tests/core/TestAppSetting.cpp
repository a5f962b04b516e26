/*
 * Tests AppSetting through a subclass that takes explicit folders. Each test runs on a new
 * temporary folder with app/ and data/ subfolders. SetUp saves and redirects the global data
 * folder, and TearDown restores it, so log files written while a test runs stay inside the
 * temporary folder. The tests cover reading config.ini into group TV, creating the data folder and
 * tmp.ini, keeping the dialog folder in settings.ini, and the folders used by the process-wide
 * singleton.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include "AppSetting.h"
#include "ProcessGlobals.h"

namespace {

// The settings object on folders of the test's choosing; the singleton itself can be created
// only once per process.
class LocalAppSetting : public AppSetting
{
public:
    LocalAppSetting(const QString& appDir, const QString& dataDir)
        : AppSetting(appDir, dataDir)
    {
    }
};

class AppSettingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp only ends SetUp; gtest then skips the test body, so the folders below
        // are never used half-made.
        ASSERT_TRUE(m_dir.isValid());
        m_savedDataDir = g_dataDir;
        // The log of a missing config.ini lands in the temporary folder too.
        g_dataDir = m_dir.path() + QStringLiteral("/data/");
        QDir().mkpath(m_dir.path() + QStringLiteral("/app"));
        // g_dataDir ends in a slash because the tests append file names such as "tmp.ini" to it
        // directly.
        QDir().mkpath(g_dataDir);
    }
    void TearDown() override { g_dataDir = m_savedDataDir; }

    // Ends in a slash, to compare equal with settings.appDir() and to take "config.ini" appended
    // directly.
    QString appDir() const { return m_dir.path() + QStringLiteral("/app/"); }
    QString dataDir() const { return g_dataDir; }

    void writeConfig(const QByteArray& content) const
    {
        // The QFile closes when it goes out of scope at the end of this helper, so the content is
        // on disk before a LocalAppSetting reads it.
        QFile file(appDir() + QStringLiteral("config.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QTemporaryDir m_dir;
    QString m_savedDataDir;
};

} // namespace

TEST_F(AppSettingTest, WithoutConfigTheGroupIsEmptyAndAWarningIsLogged)
{
    LocalAppSetting settings(appDir(), dataDir());
    EXPECT_TRUE(settings.GetCacheValue(QStringLiteral("TV"), QStringLiteral("Zorizuzav_On")).isEmpty());
    EXPECT_TRUE(settings.GetCacheGroup(QStringLiteral("TV")).isEmpty());

    // The log path is the data folder plus LOG_TEXT/test_log.kz. The expected entry is framed by
    // CRLF on both sides.
    QFile log(dataDir() + QStringLiteral("LOG_TEXT/test_log.kz"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("\r\n[Warn]@AppSetting::read_setting_local#no local setting file.\r\n"));
}

TEST_F(AppSettingTest, ConfigKeysAreReadAsUtf8IntoGroupTV)
{
    writeConfig("Zorizuzav_On=1\n"
                "WB_Server_IP=10.0.0.5\n"
                "flag=\xE6\xA0\xA1\xE5\x9B\xAD\n" // 校园
                "list=a,b\n"
                "[Server]\n"
                "CT_Server_IP=10.0.0.6\n");
    LocalAppSetting settings(appDir(), dataDir());
    // Looks each key up in group TV, the group that receives the keys written before any section
    // header.
    const auto tv
        = [&settings](const char* key) { return settings.GetCacheValue(QStringLiteral("TV"), QString::fromUtf8(key)); };
    EXPECT_EQ(tv("Zorizuzav_On"), QStringLiteral("1"));
    EXPECT_EQ(tv("WB_Server_IP"), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(tv("flag"), QStringLiteral("校园"));
    EXPECT_EQ(tv("list"), QStringLiteral("a,b"));
    // Keys of another section carry its name and are not found by their plain names.
    EXPECT_EQ(tv("Server/CT_Server_IP"), QStringLiteral("10.0.0.6"));
    EXPECT_TRUE(tv("CT_Server_IP").isEmpty());
    // Keys are case-sensitive on Linux.
    EXPECT_TRUE(tv("zorizuzav_on").isEmpty());
    // A key missing from the file gives an empty string.
    EXPECT_TRUE(tv("WB_Server_Port").isEmpty());
}

TEST_F(AppSettingTest, DataFolderAndTmpIni)
{
    // A missing parent is created along with the data folder.
    const QString nested = m_dir.path() + QStringLiteral("/missing/parent/TavrinPrint_Data/");
    {
        // In an inner scope, so this object is destroyed before the second instance opens the same
        // folder.
        LocalAppSetting settings(appDir(), nested);
        EXPECT_TRUE(QFileInfo(nested).isDir());
        EXPECT_TRUE(settings.tmpIniWasNew());
        // Reported false on this platform.
        EXPECT_FALSE(settings.isVistaOrLater());
        EXPECT_EQ(settings.dataDir(), nested);
        EXPECT_EQ(settings.appDir(), appDir());

        QString startTime;
        settings.getTmpValue(QStringLiteral("StartTime"), startTime);
        // The start time has the form yyyy-MM-dd HH:mm:ss, for example 2024-01-31 09:05:00.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                        .match(startTime)
                        .hasMatch())
            << startTime.toStdString();

        // Written at once, so another process (the watchdog) sees it.
        settings.setTmpValue(QStringLiteral("isTmpCrash"), QStringLiteral("0"));
        QSettings reader(nested + QStringLiteral("tmp.ini"), QSettings::IniFormat);
        EXPECT_EQ(reader.value(QStringLiteral("isTmpCrash")).toString(), QStringLiteral("0"));

        // Filled beforehand to show that a missing key overwrites the output with an empty string.
        QString out = QStringLiteral("stale");
        settings.getTmpValue(QStringLiteral("LastExternalAgrs"), out);
        EXPECT_TRUE(out.isEmpty());
    }
    // A second instance finds the tmp.ini left by the first: tmpIniWasNew turns false, and the
    // value written there is read back.
    LocalAppSetting again(appDir(), nested);
    EXPECT_FALSE(again.tmpIniWasNew());
    QString crash;
    again.getTmpValue(QStringLiteral("isTmpCrash"), crash);
    EXPECT_EQ(crash, QStringLiteral("0"));
}

// Only the file's existence counts, so a zero-byte tmp.ini is not new.
TEST_F(AppSettingTest, EmptyTmpIniCountsAsExisting)
{
    QFile empty(dataDir() + QStringLiteral("tmp.ini"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    LocalAppSetting settings(appDir(), dataDir());
    EXPECT_FALSE(settings.tmpIniWasNew());
}

TEST_F(AppSettingTest, DialogDefaultPathStoresTheFolderOfTheFile)
{
    {
        // The scope ends before settings.ini is read, so the value has been written whether it is
        // written at once or when the object is destroyed.
        LocalAppSetting settings(appDir(), dataDir());
        EXPECT_EQ(settings.dialogDefaultPath(), QDir::homePath());
        // Only the folder of the file is kept: "/pics/a.png" is stored as "/pics".
        settings.setDialogDefaultPath(QStringLiteral("/pics/a.png"));
        EXPECT_EQ(settings.dialogDefaultPath(), QStringLiteral("/pics"));
    }
    QSettings reader(dataDir() + QStringLiteral("settings.ini"), QSettings::IniFormat);
    EXPECT_EQ(reader.value(QStringLiteral("paths/dialog_default")).toString(), QStringLiteral("/pics"));
    LocalAppSetting again(appDir(), dataDir());
    EXPECT_EQ(again.dialogDefaultPath(), QStringLiteral("/pics"));
}

TEST_F(AppSettingTest, SingletonUsesTheHomeAndProgramFolders)
{
    // The test main gives this process a private temporary home folder.
    AppSetting* settings = AppSetting::instance();
    // A second instance() call gives the same object.
    ASSERT_EQ(AppSetting::instance(), settings);
    EXPECT_EQ(settings->dataDir(), QDir::homePath() + QStringLiteral("/TavrinPrint_Data/"));
    EXPECT_EQ(settings->appDir(), QCoreApplication::applicationDirPath() + QStringLiteral("/"));
    EXPECT_TRUE(QFileInfo(settings->dataDir()).isDir());
    EXPECT_TRUE(QFileInfo::exists(settings->dataDir() + QStringLiteral("tmp.ini")));
}
