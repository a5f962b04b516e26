#include "LocalStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include "LogData.h"
#include "ProcessGlobals.h"

namespace {

const QString BATCH_SAVEPOINT = QStringLiteral("local_store_batch");

std::atomic<quint64> g_nextStoreSerial { 1 };

// The connections the current thread opened, by store number. Thread-local storage is
// destroyed when its thread ends (for the main thread: when main returns), which closes and
// removes the thread's connections on the thread that owns them.
struct ThreadConnections
{
    ~ThreadConnections()
    {
        for (const QString& name : qAsConst(names)) {
            QSqlDatabase::removeDatabase(name);
        }
    }
    QHash<quint64, QString> names;
};

thread_local ThreadConnections t_connections;

void bindAll(QSqlQuery& query, const StoreBindList& binds)
{
    for (const StoreBindItem& item : binds) {
        if (item.kind == StoreBindItem::TEXT) {
            // A null QString would be bound as NULL; the value is an empty text.
            query.addBindValue(item.text.isNull() ? QString(QLatin1String("")) : item.text);
        } else if (item.kind == StoreBindItem::INTEGER) {
            query.addBindValue(item.text.toLongLong());
        }
    }
}

bool runPrepared(QSqlQuery& query, const QString& sql, const StoreBindList& binds)
{
    if (!query.prepare(sql)) {
        return false;
    }
    bindAll(query, binds);
    return query.exec();
}

// A failed prepared statement: the operation, the statement as written (its values are
// bound, so the text holds only "?" placeholders) and the database's reason. The bound values
// never reach the log: they include the remembered password and the user's printer data.
void logPreparedFailure(const char* operation, const QString& sql, const QString& error)
{
    LogData::instance()->WriteLog(
        QStringLiteral("@LocalStore::%1#%2 [%3]").arg(QLatin1String(operation), error, sql), 2);
}

} // namespace

LocalStore::LocalStore(QObject* parent)
    : LocalStore(DefaultDatabasePath(), parent)
{
}

LocalStore::LocalStore(const QString& databasePath, QObject* parent)
    : QObject(parent)
    , m_databasePath(databasePath)
    , m_serial(g_nextStoreSerial.fetch_add(1))
{
    m_connected = connectUserDb();
    if (!m_connected) {
        qDebug() << "db connect failed";
    }
}

LocalStore::~LocalStore()
{
    const QString name = t_connections.names.take(m_serial);
    if (!name.isEmpty()) {
        QSqlDatabase::removeDatabase(name);
    }
}

QString LocalStore::DefaultDatabasePath()
{
    return g_dataDir + QStringLiteral("u");
}

QString LocalStore::SettingsTableSql()
{
    return QStringLiteral("create table kv_user_setting(key varchar(50), value varchar(400),PRIMARY KEY (key))");
}

bool LocalStore::connectUserDb()
{
    qDebug().noquote() << QStringLiteral("db path:") << m_databasePath;
    const bool existed = QFile::exists(m_databasePath);
    QSqlDatabase db = threadDatabase();
    if (!db.isOpen()) {
        qDebug() << "sqlite open failed~~~~~~~~~~~~~~~~~~~~~~~~";
        return false;
    }
    if (!existed) {
        QSqlQuery query(db);
        query.exec(SettingsTableSql());
    }
    return true;
}

bool LocalStore::ExecSql(const QString& sql)
{
    if (!m_connected) {
        return false;
    }
    QSqlQuery query;
    return runLogged(sql, &query, "ExecSql");
}

bool LocalStore::QuerySql(const QString& sql, QSqlQuery* query)
{
    if (!m_connected) {
        return false;
    }
    return runLogged(sql, query, "QuerySql");
}

bool LocalStore::runLogged(const QString& sql, QSqlQuery* query, const char* operation)
{
    const QSqlDatabase db = threadDatabase();
    QString error;
    if (!db.isOpen()) {
        error = db.lastError().text();
    } else {
        *query = QSqlQuery(db);
        if (query->exec(sql)) {
            return true;
        }
        error = query->lastError().text();
    }
    LogData::instance()->WriteLog(
        QStringLiteral("@LocalStore::") + QLatin1String(operation) + QStringLiteral("#") + error, 2);
    return false;
}

bool LocalStore::ExecPrepared(const QString& sql, const StoreBindList& binds)
{
    QSqlQuery query;
    return runPreparedLogged(&query, sql, binds, "ExecPrepared");
}

bool LocalStore::QueryPrepared(QSqlQuery* query, const QString& sql, const StoreBindList& binds)
{
    return runPreparedLogged(query, sql, binds, "QueryPrepared");
}

bool LocalStore::runPreparedLogged(QSqlQuery* query,
    const QString& sql,
    const StoreBindList& binds,
    const char* operation)
{
    const QSqlDatabase db = threadDatabase();
    if (!db.isOpen()) {
        logPreparedFailure(operation, sql, db.lastError().text());
        return false;
    }
    *query = QSqlQuery(db);
    if (runPrepared(*query, sql, binds)) {
        return true;
    }
    logPreparedFailure(operation, sql, query->lastError().text());
    return false;
}

bool LocalStore::ExecPreparedAll(const QVector<StoreStatement>& statements)
{
    const char* const operation = "ExecPreparedAll";
    const QSqlDatabase db = threadDatabase();
    if (!db.isOpen()) {
        logPreparedFailure(operation, QString(), db.lastError().text());
        return false;
    }
    QSqlQuery control(db);
    if (!control.exec(QStringLiteral("SAVEPOINT ") + BATCH_SAVEPOINT)) {
        logPreparedFailure(operation, control.lastQuery(), control.lastError().text());
        return false;
    }
    bool ok = true;
    for (const StoreStatement& statement : statements) {
        // Each query ends with its iteration, so none is still running at the release.
        QSqlQuery query(db);
        if (!runPrepared(query, statement.sql, statement.binds)) {
            logPreparedFailure(operation, statement.sql, query.lastError().text());
            ok = false;
            break;
        }
    }
    if (ok) {
        if (control.exec(QStringLiteral("RELEASE ") + BATCH_SAVEPOINT)) {
            return true;
        }
        logPreparedFailure(operation, control.lastQuery(), control.lastError().text());
    }
    // A failed statement, or a release that could not commit: undo the whole unit.
    control.exec(QStringLiteral("ROLLBACK TO ") + BATCH_SAVEPOINT);
    control.exec(QStringLiteral("RELEASE ") + BATCH_SAVEPOINT);
    return false;
}

bool LocalStore::Transaction()
{
    if (!m_connected) {
        return false;
    }
    QSqlDatabase db = threadDatabase();
    return db.isOpen() && db.transaction();
}

bool LocalStore::Commit()
{
    if (!m_connected) {
        return false;
    }
    QSqlDatabase db = threadDatabase();
    return db.isOpen() && db.commit();
}

QSqlDatabase LocalStore::threadDatabase()
{
    QString name = t_connections.names.value(m_serial);
    if (name.isEmpty()) {
        const auto threadId = reinterpret_cast<quintptr>(QThread::currentThreadId());
        name = QStringLiteral("u-%1-%2").arg(threadId, 0, 16).arg(m_serial);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_databasePath);
        // Each thread has its own connection, so a statement can meet another thread's write
        // lock. SQLite then retries for up to 5 s instead of failing at once with "database is
        // locked": far longer than our single-row writes hold the lock, yet a stuck writer
        // costs the GUI thread a few seconds and a logged failure, not a hang.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        t_connections.names.insert(m_serial, name);
    }
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isOpen() && prepareFile()) {
        db.open();
    }
    return db;
}

bool LocalStore::prepareFile() const
{
    const QByteArray path = QFile::encodeName(m_databasePath);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    // A file left by an earlier version may be readable by others.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    if (QFile::permissions(m_databasePath) & others) {
        QFile::setPermissions(m_databasePath, QFile::ReadOwner | QFile::WriteOwner);
    }
    return true;
}
