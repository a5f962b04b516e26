#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include "StoreBindItem.h"
#include "StoreStatement.h"

class QSqlDatabase;
class QSqlQuery;

// The SQLite database file "u" of the data folder, opened through Qt's "QSQLITE" driver.
//
// A Qt SQL connection may only be used by the thread that created it, and the store is used by
// the GUI thread, the login worker and the print threads. So each thread gets a connection of
// its own ("u-" + thread id + "-" + store number), opened on its first statement and removed
// when the thread ends. Connected tells whether the database could be opened when the store
// was built; it never changes afterwards.
//
// The file is created readable and writable by its owner only (it holds the remembered
// password), and an existing file is narrowed to that mode when a connection opens it.
class LocalStore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocalStore)

public:
    // The data folder's "u" (g_dataDir + "u"); g_dataDir must be set before.
    explicit LocalStore(QObject* parent = nullptr);
    // A database file of the caller's choosing.
    explicit LocalStore(const QString& databasePath, QObject* parent = nullptr);
    // Closes the calling thread's connection. Connections of threads that still run stay open
    // until those threads end.
    ~LocalStore() override;

    static QString DefaultDatabasePath();
    // The CREATE statement of kv_user_setting, run when the file is new.
    static QString SettingsTableSql();

    QString databasePath() const { return m_databasePath; }
    bool isConnected() const { return m_connected; }

    // Opens the calling thread's connection; when the file did not exist before, creates the
    // table kv_user_setting at once. Run by the constructor.
    bool connectUserDb();

    // Runs a statement without values. False at once when not connected; a failure is logged
    // (level 2) with the database's error text.
    bool ExecSql(const QString& sql);
    // The same, with the rows left in *query for the caller: *query is replaced by a query on
    // the calling thread's connection.
    bool QuerySql(const QString& sql, QSqlQuery* query);

    // Prepares sql, binds the items in order and runs it. A failure is logged (level 2) with
    // the statement text and the database's error text, never with the bound values.
    bool ExecPrepared(const QString& sql, const StoreBindList& binds);
    // The same on *query, which is replaced by a query on the calling thread's connection.
    bool QueryPrepared(QSqlQuery* query, const QString& sql, const StoreBindList& binds);
    // Runs the statements in order as one unit (a savepoint, so it also works inside a
    // transaction begun with Transaction()): either all of them take effect or none does.
    // The failing statement is logged as ExecPrepared logs it.
    bool ExecPreparedAll(const QVector<StoreStatement>& statements);

    // Begin and commit a transaction on the calling thread's connection; false when not
    // connected.
    bool Transaction();
    bool Commit();

private:
    // Runs sql on a query of the calling thread's connection; logs a failure (level 2).
    bool runLogged(const QString& sql, QSqlQuery* query, const char* operation);
    // Prepares, binds and runs sql on *query (replaced by a query of the calling thread's
    // connection); logs a failure (level 2) without the values.
    bool runPreparedLogged(QSqlQuery* query, const QString& sql, const StoreBindList& binds, const char* operation);
    // The calling thread's connection, opened on first use; check isOpen() before use.
    QSqlDatabase threadDatabase();
    // Creates the file with mode 0600 when it is missing, or narrows an existing one to 0600.
    bool prepareFile() const;

    QString m_databasePath;
    quint64 m_serial = 0; // tells this store's connections apart from those of other stores
    bool m_connected = false;
};
