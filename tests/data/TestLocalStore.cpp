/*
 * Tests LocalStore, a SQLite store used through Qt SQL. A new database file is owner-only and gets
 * a kv_user_setting table, and an existing file is narrowed to its owner. A missing folder leaves
 * the store unconnected, so every call fails. Binds follow their declared kind, and batches are
 * all-or-nothing even inside a caller's transaction. Each thread gets its own "u-" connection,
 * which is removed when the thread ends. Failures are logged without the bound values.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <thread>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "LocalStore.h"
#include "LogData.h"
#include "ProcessGlobals.h"
#include "ScopedDataDir.h"

namespace {

// Every group and other permission bit; a file the store opens must have none of them set.
const QFile::Permissions GROUP_OR_OTHER
    = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

class LocalStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
    }

    // Database file shared by all tests in a fixture. The fixture, and with it the ScopedDataDir
    // folder, is constructed anew for each test.
    QString path() const { return m_dir.path() + QStringLiteral("u"); }

    // Runs a query without binds and collects the first column as strings. A failed query returns
    // an empty list, so it shows up as a mismatch in the caller's EXPECT.
    static QStringList column(LocalStore& store, const QString& sql)
    {
        QSqlQuery query;
        QStringList values;
        if (store.QueryPrepared(&query, sql, {})) {
            while (query.next()) {
                values << query.value(0).toString();
            }
        }
        return values;
    }

    ScopedDataDir m_dir; // g_dataDir points here: failures are logged into its LOG_TEXT
};

} // namespace

TEST_F(LocalStoreTest, ANewFileIsOwnerOnlyAndHoldsTheSettingsTable)
{
    // With no umask at all, SQLite on its own would leave the file readable and writable by all.
    const mode_t savedMask = ::umask(0);
    LocalStore store(path());
    ::umask(savedMask);

    ASSERT_TRUE(store.isConnected());
    // Only the group and other bits are compared; the owner bits are not checked.
    EXPECT_EQ(QFile::permissions(path()) & GROUP_OR_OTHER, QFile::Permissions());
    EXPECT_EQ(column(store, QStringLiteral("select name from sqlite_master where type='table'")),
        QStringList { QStringLiteral("kv_user_setting") });
}

TEST_F(LocalStoreTest, AnExistingFileIsNarrowedToItsOwner)
{
    {
        // The first store lives in its own scope, so it is closed before the permissions are
        // widened and the file is reopened.
        LocalStore first(path());
        ASSERT_TRUE(first.ExecSql(QStringLiteral("create table t(a)")));
    }
    // Making the file readable by others lets the reopened store show that it narrows an existing
    // file.
    ASSERT_TRUE(QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));

    LocalStore store(path());
    ASSERT_TRUE(store.isConnected());
    EXPECT_EQ(QFile::permissions(path()) & GROUP_OR_OTHER, QFile::Permissions());
    // An existing file gets no second settings table and keeps its tables.
    EXPECT_TRUE(store.ExecSql(QStringLiteral("insert into t values (1)")));
}

TEST_F(LocalStoreTest, AMissingFolderLeavesTheStoreUnconnected)
{
    // Every operation must return false, and the store must not create the file or its folder.
    LocalStore store(m_dir.path() + QStringLiteral("absent/u"));
    EXPECT_FALSE(store.isConnected());
    EXPECT_FALSE(store.ExecSql(QStringLiteral("select 1")));
    EXPECT_FALSE(store.ExecPrepared(QStringLiteral("select ?"), { StoreBindItem::Int(1) }));
    EXPECT_FALSE(store.Transaction());
    EXPECT_FALSE(QFile::exists(m_dir.path() + QStringLiteral("absent/u")));
}

// Text binds a numeric-looking string as text, and Int binds an integer. A null QString becomes an
// empty text, and quotes are stored verbatim. An unknown kind (5) is skipped, so the insert fails.
TEST_F(LocalStoreTest, BindKinds)
{
    LocalStore store(path());
    ASSERT_TRUE(store.ExecSql(QStringLiteral("create table t(v)")));

    struct Case
    {
        StoreBindItem item;
        bool stored;
        const char* type;
        const char* value;
    };
    const Case cases[] = {
        { StoreBindItem::Text(QStringLiteral("12")), true, "text", "12" },
        { StoreBindItem::Int(12), true, "integer", "12" },
        { StoreBindItem::Text(QString()), true, "text", "" }, // an empty text, never NULL
        { StoreBindItem { QStringLiteral("x'); drop table t;--"), StoreBindItem::TEXT },
            true,
            "text",
            "x'); drop table t;--" },
        { StoreBindItem { QStringLiteral("7"), 5 }, false, "", "" }, // skipped: the "?" stays unfilled
    };
    for (const Case& c : cases) {
        // Clearing the table for each case means the select sees only this case's row.
        ASSERT_TRUE(store.ExecSql(QStringLiteral("delete from t")));
        EXPECT_EQ(store.ExecPrepared(QStringLiteral("insert into t values (?)"), { c.item }), c.stored) << c.value;
        if (c.stored) {
            // typeof(v) || ':' || v shows the storage class and the value together, for example
            // "integer:12".
            EXPECT_EQ(column(store, QStringLiteral("select typeof(v) || ':' || v from t")),
                QStringList { QString::fromUtf8(c.type) + QLatin1Char(':') + QString::fromUtf8(c.value) });
        }
    }
}

TEST_F(LocalStoreTest, ABatchTakesEffectWholeOrNotAtAll)
{
    LocalStore store(path());
    ASSERT_TRUE(store.ExecSql(QStringLiteral("create table t(v not null)")));
    ASSERT_TRUE(store.ExecSql(QStringLiteral("insert into t values ('old')")));

    const QString remove = QStringLiteral("delete from t");
    const QString insert = QStringLiteral("insert into t values (?)");
    // The delete succeeds and the insert into a missing table fails, so the whole batch is undone
    // and 'old' remains.
    EXPECT_FALSE(store.ExecPreparedAll({ { remove, {} },
        { QStringLiteral("insert into missing values (?)"), { StoreBindItem::Text(QStringLiteral("new")) } } }));
    EXPECT_EQ(column(store, QStringLiteral("select v from t")), QStringList { QStringLiteral("old") });

    // Inside a transaction of the caller, a failed batch undoes only itself.
    ASSERT_TRUE(store.Transaction());
    ASSERT_TRUE(store.ExecPrepared(insert, { StoreBindItem::Text(QStringLiteral("mine")) }));
    // The batch fails on its second statement; its delete is undone while the caller's earlier
    // insert of "mine" survives the Commit.
    EXPECT_FALSE(store.ExecPreparedAll({ { remove, {} }, { QStringLiteral("bad sql"), {} } }));
    ASSERT_TRUE(store.Commit());
    EXPECT_EQ(column(store, QStringLiteral("select v from t order by v")),
        (QStringList { QStringLiteral("mine"), QStringLiteral("old") }));

    EXPECT_TRUE(store.ExecPreparedAll({ { remove, {} }, { insert, { StoreBindItem::Text(QStringLiteral("new")) } } }));
    EXPECT_EQ(column(store, QStringLiteral("select v from t")), QStringList { QStringLiteral("new") });
}

TEST_F(LocalStoreTest, AThreadGetsItsOwnConnectionUntilItEnds)
{
    LocalStore store(path());
    ASSERT_TRUE(store.ExecSql(QStringLiteral("create table t(v)")));
    // The snapshot taken first lets the comparison ignore connections that already exist.
    const QStringList before = QSqlDatabase::connectionNames();

    QStringList duringThread;
    bool written = false;
    std::thread worker([&] {
        written = store.ExecPrepared(QStringLiteral("insert into t values (?)"), { StoreBindItem::Int(1) });
        duringThread = QSqlDatabase::connectionNames();
    });
    worker.join();

    EXPECT_TRUE(written);
    EXPECT_EQ(duringThread.size(), before.size() + 1);
    for (const QString& name : duringThread) {
        // Every connection name, including the worker's new one, starts with "u-".
        EXPECT_TRUE(name.startsWith(QStringLiteral("u-"))) << name.toStdString();
    }
    // The worker's connection was closed and removed when the worker ended.
    EXPECT_EQ(QSqlDatabase::connectionNames(), before);
    EXPECT_EQ(column(store, QStringLiteral("select v from t")), QStringList { QStringLiteral("1") });
}

TEST_F(LocalStoreTest, AFailedPreparedStatementIsLoggedWithoutItsValues)
{
    LocalStore store(path());
    ASSERT_TRUE(store.ExecSql(QStringLiteral("create table t(v not null unique)")));
    const QString secret = QStringLiteral("pw-7f3a");
    // The first insert stores the secret, so inserting the same value again breaks the unique
    // constraint in the second case.
    ASSERT_TRUE(store.ExecPrepared(QStringLiteral("insert into t values (?)"), { StoreBindItem::Text(secret) }));

    const StoreBindList binds = { StoreBindItem::Text(secret) };
    const struct
    {
        const char* name;
        std::function<bool()> run;
        const char* operation;
        const char* reason;
    } cases[] = {
        { "save into a missing table",
            [&] { return store.ExecPrepared(QStringLiteral("insert into missing values (?)"), binds); },
            "@LocalStore::ExecPrepared#", "no such table: missing" },
        { "save breaking a constraint",
            [&] { return store.ExecPrepared(QStringLiteral("insert into t values (?)"), binds); },
            "@LocalStore::ExecPrepared#", "UNIQUE constraint failed: t.v" },
        { "page query on a missing column",
            [&] {
                QSqlQuery query;
                return store.QueryPrepared(&query, QStringLiteral("select absent_column from t where v = ?"), binds);
            },
            "@LocalStore::QueryPrepared#", "no such column: absent_column" },
        { "batch with a failing second statement",
            [&] {
                return store.ExecPreparedAll({ { QStringLiteral("delete from t where v = ?"), binds },
                    { QStringLiteral("insert into missing values (?)"), binds } });
            },
            "@LocalStore::ExecPreparedAll#", "no such table: missing" },
    };
    QFile log(LogFilePath("/test_log.kz"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the text appended by this case is read, starting from the log's previous size (0 if
        // the log does not exist yet).
        const qint64 before = log.exists() ? log.size() : 0;
        EXPECT_FALSE(c.run());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        ASSERT_TRUE(log.seek(before));
        const QString written = QString::fromUtf8(log.readAll());
        log.close();
        EXPECT_TRUE(written.contains(QStringLiteral("[Warn]") + QLatin1String(c.operation))) << written.toStdString();
        EXPECT_TRUE(written.contains(QLatin1String(c.reason))) << written.toStdString();
        // The log line names the operation and the SQLite error, but never the bound value.
        EXPECT_FALSE(written.contains(secret)) << written.toStdString();
    }
}
