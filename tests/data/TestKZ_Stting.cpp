/*
 * Tests KZ_Stting, a settings record kept as key/value rows in the shared store's kv_user_setting
 * table. readsetting fills the record from the rows and writes its values only into an empty
 * table; writesetting stores the record, and the remembered password goes to a credential store
 * instead of the table. Each test starts from an emptied table. storedRows reads the table
 * directly and store writes rows through SaveKvUserSettings, so checks see exactly what reading
 * and writing leave behind. A FakeCredentialStore created in a test exposes the entries and calls
 * the record makes.
 */
#include <gtest/gtest.h>

#include <string>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include "FakeCredentialStore.h"
#include "KZ_Stting.h"
#include "LocalStore.h"
#include "LocalStoreDataDriver.h"
#include "ProcessGlobals.h"
#include "SharedStore.h"

namespace {

class KZ_SttingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sharedStore()->store()->isConnected());
        // The first-read test needs an empty table, and the other tests must not see rows left by
        // an earlier test.
        ASSERT_TRUE(sharedStore()->ClearTable(QStringLiteral("kv_user_setting")));
    }

    static QMap<QString, QString> storedRows()
    {
        QMap<QString, QString> rows;
        QSqlQuery query;
        // A failed query leaves the map empty, which the size and value checks then report.
        if (sharedStore()->store()->QueryPrepared(
                &query, QStringLiteral("select key,value from kv_user_setting"), {})) {
            while (query.next()) {
                rows.insert(query.value(0).toString(), query.value(1).toString());
            }
        }
        return rows;
    }

    static void store(const QMap<QString, QString>& rows)
    {
        // SaveKvUserSettings takes a non-const pointer, so a copy is passed. A failed ASSERT here
        // ends only this helper, and the calling test goes on.
        QMap<QString, QString> copy = rows;
        ASSERT_TRUE(sharedStore()->SaveKvUserSettings(&copy));
    }

    // The folder the record uses when the stored one is empty or does not exist.
    static std::string downloadDefault() { return (QDir::homePath() + QStringLiteral("/KZDownloads")).toStdString(); }
};

} // namespace

// An empty table gets all 17 rows written from the record's starting values, e.g. LANmemberNumber
// 1 and IOS_W 32. s_filepath is stored empty, while the record itself falls back to
// downloadDefault().
TEST_F(KZ_SttingTest, FirstReadFillsTheEmptyTableWithTheRecordsValues)
{
    KZ_Stting record;
    record.readsetting();

    const QMap<QString, QString> rows = storedRows();
    EXPECT_EQ(rows.size(), 17);
    EXPECT_EQ(rows.value(QStringLiteral("LANmemberNumber")), QStringLiteral("1"));
    EXPECT_EQ(rows.value(QStringLiteral("IOS_W")), QStringLiteral("32"));
    EXPECT_EQ(rows.value(QStringLiteral("s_filepath")), QString(QLatin1String("")));
    EXPECT_EQ(rows.value(QStringLiteral("V_versionNUM")), QStringLiteral("126400"));
    EXPECT_EQ(rows.value(QStringLiteral("isfrist_start")), QStringLiteral("1"));
    EXPECT_EQ(rows.value(QStringLiteral("isAutoLogin")), QStringLiteral("0"));

    EXPECT_EQ(record.LANmemberNumber, 1);
    EXPECT_EQ(record.getIOS_W(), 32);
    EXPECT_TRUE(record.isFirstStart);
    EXPECT_FALSE(record.isAutoLogin());
    EXPECT_EQ(record.filePath, downloadDefault());
    // The repaired folder is neither stored nor created.
    EXPECT_EQ(storedRows().value(QStringLiteral("s_filepath")), QString(QLatin1String("")));
    EXPECT_FALSE(QDir(QString::fromStdString(downloadDefault())).exists());
}

// Each stored text is read by the rule of its key. The version stays the built-in 126400 whatever
// the table says. A flag is off for text that is not a number and on for any non-zero number. A
// number field holding text reads as 0, and an existing folder is kept. Missing LANmemberNumber
// reads as 0, although a first read of an empty table stores 1.
TEST_F(KZ_SttingTest, StoredValuesAreReadWithTheirRules)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    store({ { QStringLiteral("V_versionNUM"), QStringLiteral("99") },
        { QStringLiteral("isfrist_start"), QStringLiteral("0") },
        { QStringLiteral("isRegister"), QStringLiteral("1") },
        { QStringLiteral("isAutoLogin"), QStringLiteral("yes") },
        { QStringLiteral("isAutoStart"), QStringLiteral("2") },
        { QStringLiteral("IOS_W"), QStringLiteral("sixty-four") },
        { QStringLiteral("s_IOS"), QStringLiteral("Linux") },
        { QStringLiteral("s_filepath"), folder.path() } });

    KZ_Stting record;
    record.readsetting();
    EXPECT_EQ(record.versionNumber, 126400);
    EXPECT_FALSE(record.isFirstStart);
    EXPECT_TRUE(record.isRegister());
    EXPECT_FALSE(record.isAutoLogin()); // not a number
    EXPECT_TRUE(record.isAutoStart()); // any number but 0
    EXPECT_EQ(record.getIOS_W(), 0);
    EXPECT_EQ(record.getIOS(), "Linux");
    EXPECT_EQ(record.filePath, folder.path().toStdString());
    // Missing keys take the defaults of the key list.
    EXPECT_EQ(record.LANmemberNumber, 0);
    EXPECT_TRUE(record.showHelp);
    EXPECT_TRUE(record.isFirstPrint);
    EXPECT_EQ(record.getLastEmail(), "");
    // A table that is not empty is not written by reading.
    EXPECT_EQ(storedRows().size(), 8);
}

// writesetting stores the email with its quote and the folder as given, but leaves s_lastpassword
// empty. The next read finds /no/such/folder missing and falls back to downloadDefault().
TEST_F(KZ_SttingTest, WriteAndReadBackKeepsThePasswordOutOfTheTable)
{
    FakeCredentialStore credentials;
    KZ_Stting written;
    written.setLastEmail("it's@x.y");
    written.setLastPassword("se'cret%2");
    written.setAutoLogin(true);
    written.isFirstStart = false;
    written.filePath = "/no/such/folder";
    ASSERT_TRUE(written.writesetting());
    EXPECT_EQ(written.getLastPassword(), "se'cret%2");
    EXPECT_EQ(storedRows().value(QStringLiteral("s_lastpassword")), QString());
    EXPECT_EQ(storedRows().value(QStringLiteral("s_filepath")), QStringLiteral("/no/such/folder"));
    EXPECT_TRUE(credentials.entries().isEmpty()); // only saveRememberedPassword reaches the store

    KZ_Stting read;
    read.readsetting();
    EXPECT_EQ(read.getLastEmail(), "it's@x.y");
    EXPECT_EQ(read.getLastPassword(), "");
    EXPECT_TRUE(read.isAutoLogin());
    EXPECT_FALSE(read.isFirstStart);
    EXPECT_EQ(read.filePath, downloadDefault());
}

// The remembered password after a login, for each auto-login choice and store state: where it
// is kept, what the next start reads, and what the record says about the store.
TEST_F(KZ_SttingTest, RememberedPasswordLivesInTheCredentialStoreOnlyWhenAsked)
{
    // With the store answering, remembering writes "p w" over "old", and not remembering removes
    // the entry; both succeed. Without the store the call fails and "old" stays. The running log
    // then gets a Warn line if remembering was asked, and an Info line otherwise.
    struct Case
    {
        const char* name;
        bool autoLogin;
        bool storeAnswers;
        bool saved;
        QMap<QString, QString> entriesAfter;
        std::string passwordAtNextStart;
        QByteArray logged; // the level of the running log's line on the store; empty: none
    };
    const QString account = QStringLiteral("a@x.y");
    // A store that is not there matters only to a user who asked to remember the password.
    const Case cases[] = {
        { "remembered", true, true, true, { { account, QStringLiteral("p w") } }, "p w", "" },
        { "not remembered", false, true, true, {}, "", "" },
        { "no store", true, false, false, { { account, QStringLiteral("old") } }, "", "[Warn]" },
        { "not remembered, no store", false, false, false, { { account, QStringLiteral("old") } }, "", "[Info]" },
    };
    // Reads the running log, which is empty when the file cannot be opened. Only bytes past
    // logBefore are checked, so lines from earlier cases do not count.
    const auto runningLog = [] {
        QFile file(g_dataDir + QStringLiteral("LOG_TEXT/test_log.kz"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCredentialStore credentials;
        credentials.setEntries({ { account, QStringLiteral("old") } });
        credentials.setAvailable(c.storeAnswers);
        KZ_Stting record;
        record.setLastEmail(account.toStdString());
        record.setLastPassword("p w");
        record.setAutoLogin(c.autoLogin);
        ASSERT_TRUE(record.writesetting());
        QString error;
        const int logBefore = runningLog().size();
        EXPECT_EQ(record.saveRememberedPassword(&error), c.saved);
        const QByteArray logged = runningLog().mid(logBefore);
        const QByteArray line = "@KZ_Stting::saveRememberedPassword#credential store";
        EXPECT_EQ(logged.contains(line), !c.logged.isEmpty()) << logged.constData();
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(logged.contains(c.logged + line)) << logged.constData();
        }
        EXPECT_EQ(error.isEmpty(), c.saved);
        EXPECT_EQ(record.passwordStoreError().isEmpty(), c.saved);
        EXPECT_EQ(credentials.entries(), c.entriesAfter);
        // In every case the table's password row stays empty.
        EXPECT_EQ(storedRows().value(QStringLiteral("s_lastpassword")), QString());

        KZ_Stting next;
        next.readsetting();
        EXPECT_EQ(next.getLastPassword(), c.passwordAtNextStart);
        // A fresh record reports a store error only when auto login is on and the store does not
        // answer.
        EXPECT_EQ(next.passwordStoreError().isEmpty(), c.storeAnswers || !c.autoLogin);
        // Without auto login the store is not even asked at start.
        EXPECT_EQ(credentials.calls().contains(QStringLiteral("read:") + account), c.autoLogin);
    }
}

// A password that an earlier version mixed into the table is read once: moved to the store when
// remembering is on, dropped when it is off; the row is empty afterwards either way.
TEST_F(KZ_SttingTest, OldMixedPasswordRowIsMovedOnceAndCleared)
{
    for (const bool autoLogin : { true, false }) {
        SCOPED_TRACE(autoLogin ? "auto login on" : "auto login off");
        ASSERT_TRUE(sharedStore()->ClearTable(QStringLiteral("kv_user_setting")));
        FakeCredentialStore credentials;
        store({ { QStringLiteral("s_lasteml"), QStringLiteral("old@x.y") },
            { QStringLiteral("s_lastpassword"), QStringLiteral("legacy-pw") },
            { QStringLiteral("isAutoLogin"), autoLogin ? QStringLiteral("1") : QStringLiteral("0") } });
        ASSERT_NE(storedRows().value(QStringLiteral("s_lastpassword")), QString()); // mixed, not empty

        KZ_Stting first;
        first.readsetting();
        EXPECT_EQ(first.getLastPassword(), autoLogin ? "legacy-pw" : "");
        EXPECT_EQ(storedRows().value(QStringLiteral("s_lastpassword")), QString());
        EXPECT_EQ(credentials.entries().value(QStringLiteral("old@x.y")),
            autoLogin ? QStringLiteral("legacy-pw") : QString());

        // The second read must return the same password without a second write, so the move
        // happens once: one write with auto login, none without.
        KZ_Stting second;
        second.readsetting();
        EXPECT_EQ(second.getLastPassword(), autoLogin ? "legacy-pw" : "");
        EXPECT_EQ(credentials.calls().filter(QStringLiteral("write:")).size(), autoLogin ? 1 : 0);
    }
}

// The 1024-byte cut holds both in the setter and when reading a stored row: 2000 characters give
// 1024.
TEST_F(KZ_SttingTest, LongTextsAreCutTo1024Bytes)
{
    KZ_Stting record;
    record.setLastEmail(std::string(2000, 'e'));
    EXPECT_EQ(record.getLastEmail(), std::string(1024, 'e'));

    store({ { QStringLiteral("s_ipMac"), QString(2000, QLatin1Char('m')) } });
    record.readsetting();
    EXPECT_EQ(record.getIpMac(), std::string(1024, 'm'));
}

TEST_F(KZ_SttingTest, PathsComeFromTheDataFolderWithoutTouchingTheStore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString saved = g_dataDir;
    // Paths are joined straight onto g_dataDir, so it needs its trailing "/". It is put back right
    // after makePictureFolders so that later tests see the original folder.
    g_dataDir = dir.path() + QLatin1Char('/');
    KZ_Stting record;
    record.makePictureFolders();
    g_dataDir = saved;

    EXPECT_EQ(record.logDir, dir.path() + QStringLiteral("/LOG_TEXT"));
    EXPECT_EQ(record.errorFile, dir.path() + QStringLiteral("/LOG_TEXT/error.kz"));
    EXPECT_EQ(record.testLogFile, dir.path() + QStringLiteral("/LOG_TEXT/test_log.kz"));
    EXPECT_EQ(record.headImageDir, dir.path() + QStringLiteral("/HeadImage/"));
    EXPECT_EQ(record.settingFileName, QStringLiteral("setting.kz"));
    // Divided by 100, so the last two digits are not checked.
    EXPECT_EQ(record.versionNumber / 100, 1264);
    EXPECT_EQ(record.editionText, QStringLiteral("正式版1.26"));
    for (const char* folder : { "Images", "Temp_Images", "Temp_Locals" }) {
        EXPECT_TRUE(QDir(dir.path() + QLatin1Char('/') + QLatin1String(folder)).exists()) << folder;
    }
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/u")));
}
