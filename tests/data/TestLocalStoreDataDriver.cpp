/*
 * Exercises LocalStoreDataDriver against a SQLite file in a temporary folder, with a fresh driver
 * built for each test. Results are checked in two ways: through the driver's own Load and Save
 * methods, and through raw queries that column() runs on the driver's store. failInsertsOf and the
 * inline triggers make chosen inserts abort, so tests can see that a failed write is reported and
 * that the earlier row survives. SetUp must run first, because every helper reaches the database
 * through m_driver and g_dataDir must already point at the temporary folder when the driver is
 * built.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QRegularExpression>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include "LocalStore.h"
#include "LocalStoreDataDriver.h"
#include "ProcessGlobals.h"

namespace {

// A driver on a database of the test's choosing; the singleton can exist only once.
class LocalDriver : public LocalStoreDataDriver
{
public:
    // Only passes the path through, so a test can create and destroy as many drivers as it needs,
    // each on the file it picks.
    explicit LocalDriver(const QString& path)
        : LocalStoreDataDriver(path)
    {
    }
};

// Kept in alphabetical order because it is compared as a whole list against a query ordered by
// name; any table added to the schema must be inserted here in its sorted place.
const QStringList ALL_TABLES { QStringLiteral("kv_user_setting"),
    QStringLiteral("lan_printer"),
    QStringLiteral("local_login"),
    QStringLiteral("printer_paper_source_setting"),
    QStringLiteral("printer_setting"),
    QStringLiteral("printer_task_log"),
    QStringLiteral("printer_task_record"),
    QStringLiteral("user_setting") };

// Texts that broke statements built by substitution: quotes end literals early, and "%2"
// took a later argument of QString::arg.
const QStringList AWKWARD_TEXTS { QStringLiteral("it's"),
    QStringLiteral("%2"),
    QStringLiteral("%1 and %2"),
    QStringLiteral("x'); delete from user_setting;--"),
    QStringLiteral("\"quoted\" \\ back"),
    QStringLiteral("打印机 ü") };

// Guards g_messages, because Qt may call the installed handler from either worker thread of the
// two-thread test at the same time.
std::mutex g_messagesLock;
QStringList g_messages;

// Qt message handler that appends each message text under the lock; it is installed only while the
// two worker threads run.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> locker(g_messagesLock);
    g_messages << text;
}

class LocalStoreDataDriverTest : public ::testing::Test
{
protected:
    // If the temporary folder cannot be created, the ASSERT returns early and m_driver stays null.
    // g_dataDir gets a trailing slash because code elsewhere appends file names to it directly.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedDataDir = g_dataDir;
        g_dataDir = m_dir.path() + QLatin1Char('/');
        m_driver = std::make_unique<LocalDriver>(path());
    }
    // The driver is reset first so the database is closed before g_dataDir is restored and before
    // QTemporaryDir deletes the folder when the fixture is destroyed.
    void TearDown() override
    {
        m_driver.reset();
        g_dataDir = m_savedDataDir;
    }

    // The same file name is used when the first test reopens the database, so the second driver
    // finds the rows the first one wrote.
    QString path() const { return m_dir.path() + QStringLiteral("/u"); }

    // Returns the first column of every result row as text. A query that fails to prepare gives an
    // empty list, so the test's comparison fails instead of the test crashing; for example,
    // "select count(*) ..." over two rows gives {"2"}.
    QStringList column(const QString& sql) const
    {
        QSqlQuery query;
        QStringList values;
        if (m_driver->store()->QueryPrepared(&query, sql, {})) {
            while (query.next()) {
                values << query.value(0).toString();
            }
        }
        return values;
    }

    // Makes every insert into the table fail when the column holds the text "fail".
    void failInsertsOf(const QString& table, const QString& column) const
    {
        // arg(table, column) fills %1 and %2 in a single pass. For user_setting and setting_str
        // this creates trigger fail_user_setting, which aborts any insert whose setting_str is
        // 'fail'. Only one such trigger can exist per table, because the trigger name repeats.
        ASSERT_TRUE(m_driver->store()->ExecSql(QStringLiteral("create trigger fail_%1 before insert on %1 when "
                                                              "new.%2 = 'fail' begin select raise(abort, 'refused'); "
                                                              "end")
                                                   .arg(table, column)));
    }

    // Declared before m_driver, so it is destroyed after the driver; the database is then no
    // longer open when the folder is removed.
    QTemporaryDir m_dir;
    QString m_savedDataDir;
    std::unique_ptr<LocalDriver> m_driver;
};

} // namespace

// Builds the database twice on the same path: the second construction must find the existing
// tables, neither dropping nor duplicating them, and must keep every row.
TEST_F(LocalStoreDataDriverTest, FirstStartCreatesAllTablesAndASecondStartKeepsEveryRow)
{
    EXPECT_EQ(column(QStringLiteral("select name from sqlite_master where type='table' order by name")), ALL_TABLES);
    for (const QString& table : ALL_TABLES) {
        EXPECT_TRUE(m_driver->TableExists(table)) << table.toStdString();
    }
    // A name carrying a quoted "or" clause must not match any table, so the name has to be bound
    // as a value rather than pasted into the SQL.
    EXPECT_FALSE(m_driver->TableExists(QStringLiteral("x' or '1'='1")));
    // The stale entry must be gone afterwards, which shows that loading clears the map before
    // filling it, even when the table is empty.
    QMap<QString, QString> map { { QStringLiteral("stale"), QStringLiteral("entry") } };
    EXPECT_TRUE(m_driver->LoadKvUserSettings(&map));
    EXPECT_TRUE(map.isEmpty());

    map = { { QStringLiteral("isAutoLogin"), QStringLiteral("1") } };
    ASSERT_TRUE(m_driver->SaveKvUserSettings(&map));
    ASSERT_TRUE(m_driver->SaveUserSetting(1000, QStringLiteral("client")));
    ASSERT_TRUE(m_driver->SavePaperSource(QStringLiteral("P"), 9, 15));
    ASSERT_TRUE(m_driver->SavePrinterSetting(QStringLiteral("P"), Json::Value(Json::arrayValue)));
    // Closes the first connection before the same file is reopened.
    m_driver.reset();

    m_driver = std::make_unique<LocalDriver>(path());
    EXPECT_EQ(column(QStringLiteral("select name from sqlite_master where type='table' order by name")), ALL_TABLES);
    EXPECT_TRUE(m_driver->LoadKvUserSettings(&map));
    EXPECT_EQ(map.value(QStringLiteral("isAutoLogin")), QStringLiteral("1"));
    QString client;
    EXPECT_TRUE(m_driver->LoadUserSetting(1000, &client));
    EXPECT_EQ(client, QStringLiteral("client"));
    int source = 0;
    EXPECT_TRUE(m_driver->LoadPaperSource(QStringLiteral("P"), 9, &source));
    EXPECT_EQ(source, 15);
    Json::Value settings;
    EXPECT_TRUE(m_driver->LoadPrinterSetting(QStringLiteral("P"), &settings));
    EXPECT_TRUE(settings.isArray());
}

// Each awkward text is used both as a stored value and as a printer name.
TEST_F(LocalStoreDataDriverTest, AwkwardTextsRoundTripUnchanged)
{
    // Raised once per text, so each printer gets its own paper type and source; the first text,
    // for example, gets type 1 with source 101.
    int paperType = 1;
    for (const QString& text : AWKWARD_TEXTS) {
        ASSERT_TRUE(m_driver->SaveUserSetting(7, text)) << text.toStdString();
        QString loaded;
        EXPECT_TRUE(m_driver->LoadUserSetting(7, &loaded));
        EXPECT_EQ(loaded, text);

        Json::Value settings(Json::arrayValue);
        settings[0]["name"] = text.toStdString();
        ASSERT_TRUE(m_driver->SavePrinterSetting(text, settings)) << text.toStdString();
        Json::Value loadedSettings;
        EXPECT_TRUE(m_driver->LoadPrinterSetting(text, &loadedSettings));
        EXPECT_EQ(loadedSettings, settings) << text.toStdString();

        ASSERT_TRUE(m_driver->SavePaperSource(text, paperType, 100 + paperType)) << text.toStdString();
        QMap<int, int> sources;
        EXPECT_TRUE(m_driver->LoadPaperSources(text, &sources));
        EXPECT_EQ(sources, (QMap<int, int> { { paperType, 100 + paperType } }));
        ++paperType;
    }
    // Every save used id 7, so the table holds one row, replaced on each save.
    EXPECT_EQ(column(QStringLiteral("select count(*) from user_setting")), QStringList { QStringLiteral("1") });
    // Printer names differ for each text, so there is one printer_setting row per awkward text,
    // six in all.
    EXPECT_EQ(column(QStringLiteral("select count(*) from printer_setting")),
        QStringList { QString::number(AWKWARD_TEXTS.size()) });
}

TEST_F(LocalStoreDataDriverTest, UserSettingRows)
{
    // A missing row is no failure and leaves the caller's default.
    QString autoInstall = QStringLiteral("0");
    // Returns true although no row exists, so callers can preload a default.
    EXPECT_TRUE(m_driver->LoadUserSetting(2, &autoInstall));
    EXPECT_EQ(autoInstall, QStringLiteral("0"));

    ASSERT_TRUE(m_driver->SaveUserSetting(2, QStringLiteral("2")));
    ASSERT_TRUE(m_driver->SaveUserSetting(2, QStringLiteral("1")));
    EXPECT_TRUE(m_driver->LoadUserSetting(2, &autoInstall));
    EXPECT_EQ(autoInstall, QStringLiteral("1"));
    // Two saves of id 2 leave a single row, so saving replaces rather than appends.
    EXPECT_EQ(
        column(QStringLiteral("select count(*) from user_setting where id = 2")), QStringList { QStringLiteral("1") });
}

TEST_F(LocalStoreDataDriverTest, JsonRowsAreBase64AndRoundTrip)
{
    Json::Value popup;
    popup["printer_sound_state"] = 2;
    popup["printer_pop_choose"] = 1;
    popup["note"] = "it's \"%2\" 中文";
    ASSERT_TRUE(m_driver->SaveUserSettingJson(3002, popup));

    const QStringList stored = column(QStringLiteral("select setting_str from user_setting where id = 3002"));
    ASSERT_EQ(stored.size(), 1);
    // Checks only that the stored value uses the base64 alphabet with trailing padding, not that
    // it decodes.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]+=*$")).match(stored.first()).hasMatch());
    // The stored text must decode to exactly the StyledWriter form of the value, so the driver's
    // JSON format is fixed by this test.
    EXPECT_EQ(QByteArray::fromBase64(stored.first().toLatin1()),
        QByteArray::fromStdString(Json::StyledWriter().write(popup)));

    Json::Value loaded;
    EXPECT_TRUE(m_driver->LoadUserSettingJson(3002, &loaded));
    EXPECT_EQ(loaded, popup);

    // A missing row and a row that is no JSON leave the preset.
    Json::Value preset("preset");
    EXPECT_FALSE(m_driver->LoadUserSettingJson(3000, &preset));
    // Written through the plain text setter, which skips the base64 encoding that
    // SaveUserSettingJson applies.
    ASSERT_TRUE(m_driver->SaveUserSetting(3000, QStringLiteral("bm90IGpzb24=")));
    EXPECT_FALSE(m_driver->LoadUserSettingJson(3000, &preset));
    EXPECT_EQ(preset, Json::Value("preset"));
}

TEST_F(LocalStoreDataDriverTest, SettingsMapKeepsThePasswordMixed)
{
    QMap<QString, QString> empty;
    // An empty map is a successful save that writes nothing.
    EXPECT_TRUE(m_driver->SaveKvUserSettings(&empty));

    QMap<QString, QString> map { { QStringLiteral("s_lastpassword"), QStringLiteral("pa'ss%2") },
        { QStringLiteral("s_lasteml"), QStringLiteral("a@b.c") } };
    ASSERT_TRUE(m_driver->SaveKvUserSettings(&map));
    const QString mixed = map.value(QStringLiteral("s_lastpassword"));
    // The map is rewritten in place: the 7-character password comes back as 14 characters, and
    // that form is what the table stores.
    EXPECT_EQ(mixed.size(), 14);
    EXPECT_EQ(column(QStringLiteral("select value from kv_user_setting where key = 's_lastpassword'")),
        QStringList { mixed });

    // An existing key is updated, not duplicated.
    QMap<QString, QString> update { { QStringLiteral("s_lasteml"), QStringLiteral("new@b.c") } };
    ASSERT_TRUE(m_driver->SaveKvUserSettings(&update));

    QMap<QString, QString> loaded;
    ASSERT_TRUE(m_driver->LoadKvUserSettings(&loaded));
    // Loading returns the password as it was typed, so loading undoes the mixing that saving
    // applied.
    EXPECT_EQ(loaded,
        (QMap<QString, QString> { { QStringLiteral("s_lastpassword"), QStringLiteral("pa'ss%2") },
            { QStringLiteral("s_lasteml"), QStringLiteral("new@b.c") } }));
}

TEST_F(LocalStoreDataDriverTest, SavingTheSettingsMapReportsAnyFailedEntry)
{
    failInsertsOf(QStringLiteral("kv_user_setting"), QStringLiteral("key"));
    // The failing entry is neither the last nor alone: every result counts.
    QMap<QString, QString> map { { QStringLiteral("a"), QStringLiteral("1") },
        { QStringLiteral("fail"), QStringLiteral("2") },
        { QStringLiteral("z"), QStringLiteral("3") } };
    // QMap iterates in key order, so "a" is saved, "fail" aborts, and "z" is still attempted and
    // stored; the call as a whole must still return false.
    EXPECT_FALSE(m_driver->SaveKvUserSettings(&map));
    EXPECT_EQ(column(QStringLiteral("select key from kv_user_setting order by key")),
        (QStringList { QStringLiteral("a"), QStringLiteral("z") }));
}

TEST_F(LocalStoreDataDriverTest, AFailedReplacementKeepsTheOldRow)
{
    failInsertsOf(QStringLiteral("user_setting"), QStringLiteral("setting_str"));
    ASSERT_TRUE(m_driver->SaveUserSetting(1000, QStringLiteral("client")));
    // The trigger refuses the new row, and the old value must still be readable afterwards, so a
    // replacement never loses the row it replaces.
    EXPECT_FALSE(m_driver->SaveUserSetting(1000, QStringLiteral("fail")));
    QString client;
    EXPECT_TRUE(m_driver->LoadUserSetting(1000, &client));
    EXPECT_EQ(client, QStringLiteral("client"));

    // Allowed, because the trigger on setting_str belongs to user_setting, not to the paper source
    // table.
    ASSERT_TRUE(m_driver->SavePaperSource(QStringLiteral("fail"), 9, 15));
    ASSERT_TRUE(m_driver->store()->ExecSql(
        QStringLiteral("create trigger refuse before insert on printer_paper_source_setting when new.paper_source = 16 "
                       "begin select raise(abort, 'refused'); end")));
    EXPECT_FALSE(m_driver->SavePaperSource(QStringLiteral("fail"), 9, 16));
    int source = 0;
    EXPECT_TRUE(m_driver->LoadPaperSource(QStringLiteral("fail"), 9, &source));
    EXPECT_EQ(source, 15);

    // print_name is stored in the name column, as the query at the end of this test shows.
    failInsertsOf(QStringLiteral("lan_printer"), QStringLiteral("name"));
    Json::Value printer;
    printer["id"] = 5;
    printer["print_name"] = "Office";
    printer["print_code"] = "C";
    printer["print_mid"] = "M";
    ASSERT_TRUE(m_driver->SaveLanPrinter(printer));
    printer["print_name"] = "fail";
    EXPECT_FALSE(m_driver->SaveLanPrinter(printer));
    EXPECT_EQ(column(QStringLiteral("select name from lan_printer")), QStringList { QStringLiteral("Office") });
}

TEST_F(LocalStoreDataDriverTest, PrinterSettingsAreEscapedAndWrittenOnlyWhenChanged)
{
    ASSERT_TRUE(m_driver->store()->ExecSql(QStringLiteral("create table writes(n)")));
    ASSERT_TRUE(m_driver->store()->ExecSql(QStringLiteral(
        "create trigger count_writes after update on printer_setting begin insert into writes values (1); end")));

    Json::Value settings(Json::arrayValue);
    settings[0]["paper_size_state"] = "2";
    ASSERT_TRUE(m_driver->SavePrinterSetting(QStringLiteral("HP"), settings));
    // An identical second save must skip the update, which the zero count below confirms.
    ASSERT_TRUE(m_driver->SavePrinterSetting(QStringLiteral("HP"), settings));
    EXPECT_EQ(column(QStringLiteral("select count(*) from writes")), QStringList { QStringLiteral("0") });

    QString expected = QString::fromStdString(Json::StyledWriter().write(settings));
    // The stored text is the styled JSON with every double quote preceded by a backslash.
    expected.replace(QLatin1String("\""), QLatin1String("\\\""));
    EXPECT_EQ(column(QStringLiteral("select json_str from printer_setting")), QStringList { expected });

    settings[0]["paper_size_state"] = "0";
    ASSERT_TRUE(m_driver->SavePrinterSetting(QStringLiteral("HP"), settings));
    // A changed value causes exactly one update.
    EXPECT_EQ(column(QStringLiteral("select count(*) from writes")), QStringList { QStringLiteral("1") });

    // A row that is no JSON counts as found but leaves the caller's value.
    ASSERT_TRUE(m_driver->store()->ExecSql(QStringLiteral("update printer_setting set json_str = '{oops'")));
    Json::Value preset("preset");
    // Found but unparsable: the call returns true and leaves preset as it was.
    EXPECT_TRUE(m_driver->LoadPrinterSetting(QStringLiteral("HP"), &preset));
    EXPECT_EQ(preset, Json::Value("preset"));
    EXPECT_FALSE(m_driver->LoadPrinterSetting(QStringLiteral("missing"), &preset));
}

TEST_F(LocalStoreDataDriverTest, PaperSources)
{
    ASSERT_TRUE(m_driver->SavePaperSource(QStringLiteral("HP"), 9, 15));
    // Replaces the source for paper type 9, from 15 to 7, leaving one row for that type.
    ASSERT_TRUE(m_driver->SavePaperSource(QStringLiteral("HP"), 9, 7));
    ASSERT_TRUE(m_driver->SavePaperSource(QStringLiteral("HP"), 11, 1));
    EXPECT_EQ(column(QStringLiteral("select paper_source from printer_paper_source_setting where paper_type = 9")),
        QStringList { QStringLiteral("7") });

    QMap<int, int> sources { { 1, 2 } };
    // The preset pair {1, 2} survives, so this loader adds entries to the map without clearing it,
    // unlike LoadKvUserSettings.
    EXPECT_TRUE(m_driver->LoadPaperSources(QStringLiteral("HP"), &sources));
    EXPECT_EQ(sources, (QMap<int, int> { { 1, 2 }, { 9, 7 }, { 11, 1 } }));

    ASSERT_TRUE(m_driver->DeletePaperSource(QStringLiteral("HP"), 9));
    int source = -1;
    // After the delete the lookup fails and leaves source at -1.
    EXPECT_FALSE(m_driver->LoadPaperSource(QStringLiteral("HP"), 9, &source));
    EXPECT_EQ(source, -1);
    // A printer with no rows returns false.
    EXPECT_FALSE(m_driver->LoadPaperSources(QStringLiteral("other"), &sources));
}

TEST_F(LocalStoreDataDriverTest, LanPrinters)
{
    Json::Value printer;
    // Saved as pid 5, the same number DeleteLanPrinters takes later.
    printer["id"] = "5"; // ids arrive as texts too
    printer["print_name"] = "O'Brien's printer";
    printer["print_code"] = "C";
    printer["print_mid"] = "M";
    printer["user"]["email"] = "a@b.c";
    printer["user"]["nick"] = "Ann";
    ASSERT_TRUE(m_driver->SaveLanPrinter(printer));
    // Saving the same printer again keeps a single row.
    ASSERT_TRUE(m_driver->SaveLanPrinter(printer));

    // Preset to a non-array, so the check below shows the loader replaces the value.
    Json::Value list("not a list");
    ASSERT_TRUE(m_driver->LoadLanPrinters(&list));
    ASSERT_EQ(list.size(), 1u);
    Json::Value expected = printer;
    expected.removeMember("id");
    // Each loaded entry is the saved object without its id.
    EXPECT_EQ(list[0], expected);
    EXPECT_EQ(column(QStringLiteral("select pid from lan_printer")), QStringList { QStringLiteral("5") });

    ASSERT_TRUE(m_driver->DeleteLanPrinters(5));
    ASSERT_TRUE(m_driver->LoadLanPrinters(&list));
    EXPECT_EQ(list.size(), 0u);
}

TEST_F(LocalStoreDataDriverTest, PrintTaskRecordPages)
{
    const QString account = QStringLiteral("me'@x.y");
    // The first 5 records get status 3 and the other 20 get status 1; one extra record from
    // another account must never appear in this account's pages.
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(m_driver->AddPrintTaskRecord(account,
            QStringLiteral("host@x.y"),
            QStringLiteral("HP"),
            QStringLiteral("uuid%1").arg(i),
            QStringLiteral("f.pdf"),
            QStringLiteral("/tmp/f.pdf"),
            2,
            i < 5 ? 3 : 1));
    }
    ASSERT_TRUE(m_driver->AddPrintTaskRecord(
        QStringLiteral("other@x.y"), QString(), QString(), QStringLiteral("o"), QString(), QString(), 1, 1));

    QString text;
    Json::Value page;
    // Page 5 of size 10 over 25 items: totalPage is 3 and currentPage becomes 3, yet data is null,
    // so an out-of-range page yields no rows.
    ASSERT_TRUE(m_driver->LoadPrintTaskRecords(account, 5, 10, QString(), &text));
    ASSERT_TRUE(Json::Reader().parse(text.toStdString(), page));
    EXPECT_EQ(page["totalItem"].asInt(), 25);
    EXPECT_EQ(page["totalPage"].asInt(), 3);
    EXPECT_EQ(page["currentPage"].asInt(), 3);
    EXPECT_TRUE(page["data"].isNull());

    // The "Success" filter finds exactly the five status-3 records; serialId numbers the rows of
    // the page from 1.
    ASSERT_TRUE(m_driver->LoadPrintTaskRecords(account, 1, 3, QStringLiteral("Success"), &text));
    ASSERT_TRUE(Json::Reader().parse(text.toStdString(), page));
    EXPECT_EQ(page["totalItem"].asInt(), 5);
    ASSERT_EQ(page["data"].size(), 3u);
    EXPECT_EQ(page["data"][0]["printer_uuid"].asString(), "uuid4"); // newest first
    EXPECT_EQ(page["data"][0]["serialId"].asInt(), 1);
    EXPECT_EQ(page["data"][2]["serialId"].asInt(), 3);
    EXPECT_EQ(page["data"][0]["file_client_path"].asString(), "/tmp/f.pdf");
    EXPECT_EQ(page["data"][0]["call_email"].asString(), account.toStdString());

    ASSERT_TRUE(
        m_driver->UpdatePrintTaskRecord(QStringLiteral("uuid4"), 2, QStringLiteral("E'1"), QStringLiteral("%2")));
    // Page 0 is reported as page 1; the record updated to status 2 is the one returned.
    ASSERT_TRUE(m_driver->LoadPrintTaskRecords(account, 0, 1, QStringLiteral("Fail"), &text));
    ASSERT_TRUE(Json::Reader().parse(text.toStdString(), page));
    EXPECT_EQ(page["currentPage"].asInt(), 1);
    EXPECT_EQ(page["data"][0]["last_error_code"].asString(), "E'1");
    EXPECT_EQ(page["data"][0]["last_error_detail"].asString(), "%2");

    ASSERT_TRUE(m_driver->DeletePrintTaskRecord(page["data"][0]["id"].asInt()));
    // 26 records were added and one was deleted, leaving 25.
    EXPECT_EQ(column(QStringLiteral("select count(*) from printer_task_record")), QStringList { QStringLiteral("25") });
    text = QStringLiteral("kept");
    // A page size of 0 fails and leaves the output text untouched.
    EXPECT_FALSE(m_driver->LoadPrintTaskRecords(account, 1, 0, QString(), &text));
    EXPECT_EQ(text, QStringLiteral("kept"));
}

TEST_F(LocalStoreDataDriverTest, ClearTableTakesOnlyTheStoresTables)
{
    ASSERT_TRUE(m_driver->SaveUserSetting(2, QStringLiteral("2")));
    EXPECT_TRUE(m_driver->ClearTable(QStringLiteral("user_setting")));
    EXPECT_EQ(column(QStringLiteral("select count(*) from user_setting")), QStringList { QStringLiteral("0") });
    // Only the store's own table names are accepted, so the injected drop never runs and
    // lan_printer still exists below.
    EXPECT_FALSE(m_driver->ClearTable(QStringLiteral("user_setting'; drop table lan_printer;--")));
    EXPECT_TRUE(m_driver->TableExists(QStringLiteral("lan_printer")));
}

// Both threads call the same driver concurrently; every call must succeed, and Qt must not warn
// about a database connection used from a thread that does not own it.
TEST_F(LocalStoreDataDriverTest, TwoThreadsUseTheStoreAtOnce)
{
    {
        std::lock_guard<std::mutex> locker(g_messagesLock);
        g_messages.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);

    constexpr int ROUNDS = 40;
    std::atomic<int> failures { 0 };
    auto work = [&](int id) {
        for (int i = 0; i < ROUNDS; ++i) {
            // Texts such as "1-0" and "2-0" never repeat across threads, so every round adds its
            // own paper source row, 2 × 40 = 80 rows in all.
            const QString text = QStringLiteral("%1-%2").arg(id).arg(i);
            QMap<QString, QString> map { { QStringLiteral("k%1").arg(id), text } };
            QString loaded;
            // Short-circuits on the first failing step, so a round counts at most once in
            // failures.
            if (!m_driver->SaveUserSetting(id, text) || !m_driver->LoadUserSetting(id, &loaded) || loaded != text
                || !m_driver->SaveKvUserSettings(&map) || !m_driver->SavePaperSource(text, id, i)) {
                ++failures;
            }
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(work, 1);
    threads.emplace_back(work, 2);
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Restored before checking, so the assertions below do not go through captureMessage.
    qInstallMessageHandler(previous);

    EXPECT_EQ(failures.load(), 0);
    std::lock_guard<std::mutex> locker(g_messagesLock);
    for (const QString& message : qAsConst(g_messages)) {
        EXPECT_FALSE(message.contains(QStringLiteral("does not belong to the calling thread")))
            << message.toStdString();
    }
    EXPECT_EQ(column(QStringLiteral("select count(*) from printer_paper_source_setting")),
        QStringList { QString::number(2 * ROUNDS) });
}
