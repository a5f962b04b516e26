/*
 * Implements the driver's operations over the base class's LocalStore (m_store) and settings model
 * (m_settingModel). Each operation builds an SQL text with "?" placeholders plus a StoreBindList
 * in the same order and hands both to ExecPrepared or QueryPrepared. Rows are then read with
 * next() and value(index) in the column order of the SELECT. Replacements made of several
 * statements go through ExecPreparedAll so they succeed or fail as one. JSON is written with
 * jsoncpp's StyledWriter and read back through JsonReader::Parse.
 */
#include "LocalStoreDataDriver.h"

#include <json/json.h>

#include <QByteArray>
#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>

#include "CommonHelpers.h"
#include "JsonReader.h"
#include "LocalStore.h"
#include "ProcessGlobals.h"
#include "UserSettingStoreModel.h"

namespace {

// The settings-map key whose value is mixed before saving and unmixed after loading; the match is
// exact, so every other key passes through as stored.
const QString PASSWORD_KEY = QStringLiteral("s_lastpassword");

// StyledWriter gives indented, multi-line text ending in a newline; SavePrinterSetting's equality
// check compares this exact formatting, so changing the writer makes every stored setting look
// different once.
QString styledJson(const Json::Value& value)
{
    return QString::fromStdString(Json::StyledWriter().write(value));
}

// Parses into a local value and copies it only on success, so a text that is not JSON leaves the
// caller's *value as it was.
bool parseJson(const QString& text, Json::Value* value)
{
    Json::Value parsed;
    if (!JsonReader::Parse(text.toStdString(), &parsed)) {
        return false;
    }
    *value = parsed;
    return true;
}

} // namespace

LocalStoreDataDriver::LocalStoreDataDriver()
    : LocalStoreDataDriver(LocalStore::DefaultDatabasePath())
{
}

LocalStoreDataDriver::LocalStoreDataDriver(const QString& databasePath)
    : BaseLocalStoreData(databasePath)
{
    // Called from a constructor, so the virtual call resolves to this class's CreateBaseTables,
    // not to any override in a further derived class.
    CreateBaseTables();
}

bool LocalStoreDataDriver::CreateBaseTables()
{
    return CreatePrinterTables();
}

bool LocalStoreDataDriver::CreatePrinterTables()
{
    // These names also form the list ClearTable accepts. Each id is declared "integer" with
    // primary key (id), which SQLite treats as the rowid, so the inserts below omit id and SQLite
    // assigns it.
    m_tables.insert(QStringLiteral("lan_printer"),
        QStringLiteral("create table lan_printer(id integer not null,pid integer not null,name varchar(200) not null,"
                       "mid varchar(200) not null,code varchar(200) not null,user_email varchar(100) not null,"
                       "user_nick varchar(100) not null,primary key (id))"));
    m_tables.insert(QStringLiteral("printer_setting"),
        QStringLiteral("create table printer_setting(code varchar(200) not null,json_str varchar(1000) not null,"
                       "primary key (code))"));
    m_tables.insert(QStringLiteral("printer_paper_source_setting"),
        QStringLiteral("create table printer_paper_source_setting(id integer not null,code varchar(200) not null,"
                       "paper_type integer not null,paper_source integer not null,primary key (id))"));
    m_tables.insert(QStringLiteral("printer_task_record"),
        QStringLiteral("create table printer_task_record(id integer not null,call_email varchar(50) not null,"
                       "called_email varchar(50) not null,printer_name varchar(260) NOT NULL,"
                       "printer_uuid varchar(260) NOT NULL,file_name varchar(260) NOT NULL,"
                       "file_path varchar(260) NOT NULL,file_client_path varchar(260) NOT NULL,"
                       "page_num integer NOT NULL,status integer NOT NULL,print_time BIGINT NOT NULL,"
                       "create_time BIGINT NOT NULL,status_time BIGINT NOT NULL,is_del integer NOT NULL,"
                       "last_error_code varchar(50),last_error_detail varchar(500),expand_json varchar(500),"
                       "primary key (id))"));
    m_tables.insert(QStringLiteral("printer_task_log"),
        QStringLiteral("create table printer_task_log(id integer not null,task_id integer not null,"
                       "print_time BIGINT NOT NULL,status integer NOT NULL,error_code varchar(50),"
                       "error_detail varchar(500),primary key (id))"));
    return BaseLocalStoreData::CreateBaseTables();
}

bool LocalStoreDataDriver::SaveUserSetting(int id, const QString& text)
{
    // One statement replaces the row, so a failed write leaves the older row in place.
    return m_store->ExecPrepared(QStringLiteral("insert or replace into user_setting (id ,setting_str) values(?,?)"),
        { StoreBindItem::Int(id), StoreBindItem::Text(text) });
}

bool LocalStoreDataDriver::LoadUserSetting(int id, QString* text)
{
    QSqlQuery query;
    if (!m_store->QueryPrepared(
            &query, QStringLiteral("select setting_str from user_setting WHERE id = ?"), { StoreBindItem::Int(id) })) {
        return false;
    }
    // A missing row is still a success: the query ran, and *text keeps the caller's default.
    if (query.next()) {
        *text = query.value(0).toString();
    }
    return true;
}

bool LocalStoreDataDriver::SaveUserSettingJson(int id, const Json::Value& value)
{
    // Base64 output holds only letters, digits, '+', '/' and '=', so storing it through Latin-1 is
    // lossless and toLatin1 in LoadUserSettingJson gets the same bytes back.
    const QByteArray base64 = styledJson(value).toUtf8().toBase64();
    return SaveUserSetting(id, QString::fromLatin1(base64));
}

bool LocalStoreDataDriver::LoadUserSettingJson(int id, Json::Value* value)
{
    QString stored;
    if (!LoadUserSetting(id, &stored)) {
        return false;
    }
    // QByteArray::fromBase64 skips characters that are not Base64 rather than failing, so a
    // damaged row usually shows up as a parse failure in the next step.
    const QByteArray json = QByteArray::fromBase64(stored.toLatin1());
    return parseJson(QString::fromUtf8(json), value);
}

bool LocalStoreDataDriver::LoadKvUserSettings(QMap<QString, QString>* map)
{
    // Cleared before the query runs, so a failed query still returns with *map empty.
    map->clear();
    QString sql;
    // The model's statement must select the key as column 0 and the value as column 1, and take no
    // placeholders, since it is run with an empty bind list.
    m_settingModel->BuildSelectSql(&sql);
    QSqlQuery query;
    if (!m_store->QueryPrepared(&query, sql, {})) {
        return false;
    }
    while (query.next()) {
        map->insert(query.value(0).toString(), query.value(1).toString());
    }
    // Only a present, non-empty password is unmixed; an empty one stays empty.
    auto password = map->find(PASSWORD_KEY);
    if (password != map->end() && !password->isEmpty()) {
        UnmixPassword(*password);
    }
    return true;
}

bool LocalStoreDataDriver::SaveKvUserSettings(QMap<QString, QString>* map)
{
    // The mixing is done in the caller's map, so after the call *map holds the mixed text, not the
    // plain one.
    auto password = map->find(PASSWORD_KEY);
    if (password != map->end() && !password->isEmpty()) {
        MixPassword(*password);
    }
    QString sql;
    m_settingModel->BuildUpsertSql(&sql);
    bool ok = true;
    // Each entry is its own statement, not one unit: a failed entry does not stop the loop, the
    // rest are still stored, and only the result reports the failure.
    for (auto it = map->cbegin(); it != map->cend(); ++it) {
        if (!m_store->ExecPrepared(sql, { StoreBindItem::Text(it.key()), StoreBindItem::Text(it.value()) })) {
            ok = false;
        }
    }
    return ok;
}

bool LocalStoreDataDriver::SavePrinterSetting(const QString& code, const Json::Value& settings)
{
    QString escaped = styledJson(settings);
    escaped.replace(QLatin1String("\""), QLatin1String("\\\""));

    bool rowExists = false;
    {
        // The query ends here, before the write, so this connection holds no read lock then.
        QSqlQuery query;
        if (m_store->QueryPrepared(&query,
                QStringLiteral("select json_str from printer_setting where code = ?"),
                { StoreBindItem::Text(code) })
            && query.next()) {
            rowExists = true;
            // The comparison uses the escaped text, the form that is stored. If the select itself
            // fails, the row counts as missing and the insert is tried; when a row with that code
            // does exist, the insert fails on the code primary key.
            if (query.value(0).toString() == escaped) {
                return true;
            }
        }
    }
    if (rowExists) {
        return m_store->ExecPrepared(QStringLiteral("update printer_setting set json_str=? where code = ?"),
            { StoreBindItem::Text(escaped), StoreBindItem::Text(code) });
    }
    return m_store->ExecPrepared(QStringLiteral("insert into printer_setting (code,json_str) values(?,?)"),
        { StoreBindItem::Text(code), StoreBindItem::Text(escaped) });
}

bool LocalStoreDataDriver::LoadPrinterSetting(const QString& code, Json::Value* settings)
{
    QSqlQuery query;
    if (!m_store->QueryPrepared(&query,
            QStringLiteral("select json_str from printer_setting where  code = ?"),
            { StoreBindItem::Text(code) })
        || !query.next()) {
        return false;
    }
    QString text = query.value(0).toString();
    // Undoes the '\"' escaping done by SavePrinterSetting before parsing; the parse result is
    // ignored, so true only means a row was found.
    text.replace(QLatin1String("\\\""), QLatin1String("\""));
    parseJson(text, settings);
    return true;
}

bool LocalStoreDataDriver::DeletePaperSource(const QString& code, int paperType)
{
    return m_store->ExecPrepared(
        QStringLiteral("delete from printer_paper_source_setting where code = ? and paper_type=?"),
        { StoreBindItem::Text(code), StoreBindItem::Int(paperType) });
}

bool LocalStoreDataDriver::LoadPaperSource(const QString& code, int paperType, int* paperSource)
{
    QSqlQuery query;
    if (!m_store->QueryPrepared(&query,
            QStringLiteral("select paper_source from printer_paper_source_setting where  code = ? and paper_type=?"),
            { StoreBindItem::Text(code), StoreBindItem::Int(paperType) })
        || !query.next()) {
        return false;
    }
    *paperSource = query.value(0).toInt();
    return true;
}

bool LocalStoreDataDriver::SavePaperSource(const QString& code, int paperType, int paperSource)
{
    // Delete and insert as one unit, so a failed insert does not lose the older choice.
    return m_store->ExecPreparedAll({
        { QStringLiteral("delete from printer_paper_source_setting where code = ? and paper_type=?"),
            { StoreBindItem::Text(code), StoreBindItem::Int(paperType) } },
        { QStringLiteral("insert into printer_paper_source_setting (code,paper_type,paper_source) values (?,?,?)"),
            { StoreBindItem::Text(code), StoreBindItem::Int(paperType), StoreBindItem::Int(paperSource) } },
    });
}

bool LocalStoreDataDriver::LoadPaperSources(const QString& code, QMap<int, int>* sources)
{
    QSqlQuery query;
    if (!m_store->QueryPrepared(&query,
            QStringLiteral("select paper_type,paper_source from printer_paper_source_setting where  code = ?"),
            { StoreBindItem::Text(code) })) {
        return false;
    }
    bool found = false;
    while (query.next()) {
        // Keys already in *sources are overwritten by the row's value; found turns true only when
        // at least one row came back.
        sources->insert(query.value(0).toInt(), query.value(1).toInt());
        found = true;
    }
    return found;
}

bool LocalStoreDataDriver::ClearTable(const QString& tableName)
{
    // A table name cannot be bound; only the store's own names reach the statement.
    if (!m_tables.contains(tableName)) {
        return false;
    }
    // The name is written as a single-quoted literal, which SQLite accepts as a table name in
    // DELETE FROM.
    return m_store->ExecSql(QStringLiteral("DELETE FROM '") + tableName + QStringLiteral("';"));
}

bool LocalStoreDataDriver::DeleteLanPrinters(int pid)
{
    return m_store->ExecPrepared(QStringLiteral("delete from lan_printer where pid = ?"), { StoreBindItem::Int(pid) });
}

bool LocalStoreDataDriver::SaveLanPrinter(const Json::Value& printer)
{
    // The JSON "id" becomes the row's pid; the row's own id comes from SQLite. Example: saving id
    // 7 with mid "m1" and code "c1" removes all rows with pid 7 and all rows with m1 and c1, then
    // inserts one, so afterwards exactly one row has pid 7.
    const int pid = JsonReader::Int(printer, "id");
    const QString name = JsonReader::Text(printer, "print_name");
    const QString code = JsonReader::Text(printer, "print_code");
    const QString mid = JsonReader::Text(printer, "print_mid");
    const Json::Value& user = JsonReader::Member(printer, "user");
    const QString email = JsonReader::Text(user, "email");
    const QString nick = JsonReader::Text(user, "nick");

    // The deletions and the insert are one unit, so a failed insert keeps the older rows.
    return m_store->ExecPreparedAll({
        { QStringLiteral("delete from lan_printer where pid = ?"), { StoreBindItem::Int(pid) } },
        { QStringLiteral("delete from lan_printer where mid = ? and code = ?"),
            { StoreBindItem::Text(mid), StoreBindItem::Text(code) } },
        { QStringLiteral("insert into lan_printer (pid,name,mid,code,user_email,user_nick) values (?,?,?,?,?,?)"),
            { StoreBindItem::Int(pid),
                StoreBindItem::Text(name),
                StoreBindItem::Text(mid),
                StoreBindItem::Text(code),
                StoreBindItem::Text(email),
                StoreBindItem::Text(nick) } },
    });
}

bool LocalStoreDataDriver::LoadLanPrinters(Json::Value* list)
{
    *list = Json::Value(Json::arrayValue);
    QSqlQuery query;
    if (!m_store->QueryPrepared(
            &query, QStringLiteral("select pid,name,mid,code,user_email,user_nick from lan_printer"), {})) {
        return false;
    }
    // Select columns: 0 pid, 1 name, 2 mid, 3 code, 4 email, 5 nick; pid is read but not put in
    // the object.
    while (query.next()) {
        Json::Value printer(Json::objectValue);
        printer["print_name"] = query.value(1).toString().toStdString();
        printer["print_code"] = query.value(3).toString().toStdString();
        printer["print_mid"] = query.value(2).toString().toStdString();
        Json::Value user(Json::objectValue);
        user["email"] = query.value(4).toString().toStdString();
        user["nick"] = query.value(5).toString().toStdString();
        printer["user"] = user;
        list->append(printer);
    }
    return true;
}

bool LocalStoreDataDriver::AddPrintTaskRecord(const QString& callEmail,
    const QString& calledEmail,
    const QString& printerName,
    const QString& printerUuid,
    const QString& fileName,
    const QString& filePath,
    int pageNum,
    int status)
{
    // One reading of the clock for all three times, so print_time, create_time and status_time are
    // equal on a new record. filePath fills both file_path and file_client_path, and is_del starts
    // at 0.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return m_store->ExecPrepared(
        QStringLiteral("insert into printer_task_record (call_email,called_email,printer_name,printer_uuid,file_name,"
                       "file_path,file_client_path,page_num,status,print_time,create_time,status_time,is_del) "
                       "values (?,?,?,?,?,?,?,?,?,?,?,?,?)"),
        { StoreBindItem::Text(callEmail),
            StoreBindItem::Text(calledEmail),
            StoreBindItem::Text(printerName),
            StoreBindItem::Text(printerUuid),
            StoreBindItem::Text(fileName),
            StoreBindItem::Text(filePath),
            StoreBindItem::Text(filePath),
            StoreBindItem::Int(pageNum),
            StoreBindItem::Int(status),
            StoreBindItem::Int(now),
            StoreBindItem::Int(now),
            StoreBindItem::Int(now),
            StoreBindItem::Int(0) });
}

bool LocalStoreDataDriver::UpdatePrintTaskRecord(const QString& printerUuid,
    int status,
    const QString& lastErrorCode,
    const QString& lastErrorDetail)
{
    // Every row with this uuid is updated, not just one; status_time becomes the current time and
    // is_del is set back to 0.
    return m_store->ExecPrepared(
        QStringLiteral("update printer_task_record set status=?,status_time=?,is_del=?,last_error_code=?,"
                       "last_error_detail=? where printer_uuid = ?"),
        { StoreBindItem::Int(status),
            StoreBindItem::Int(QDateTime::currentSecsSinceEpoch()),
            StoreBindItem::Int(0),
            StoreBindItem::Text(lastErrorCode),
            StoreBindItem::Text(lastErrorDetail),
            StoreBindItem::Text(printerUuid) });
}

bool LocalStoreDataDriver::DeletePrintTaskRecord(int id)
{
    return m_store->ExecPrepared(
        QStringLiteral("delete from printer_task_record where id  = ?"), { StoreBindItem::Int(id) });
}

bool LocalStoreDataDriver::LoadPrintTaskRecords(const QString& account,
    int page,
    int pageSize,
    const QString& statusName,
    QString* result)
{
    if (pageSize < 1) {
        return false;
    }
    // The status names map to 1 (Doing), 2 (Fail) and 3 (Success); any other name leaves filter at
    // 0, so no status condition is added.
    page = qMax(page, 1);
    int filter = 0;
    if (statusName == QLatin1String("Doing")) {
        filter = 1;
    } else if (statusName == QLatin1String("Fail")) {
        filter = 2;
    } else if (statusName == QLatin1String("Success")) {
        filter = 3;
    }

    QString condition = QStringLiteral(" where call_email = ?");
    StoreBindList conditionBinds { StoreBindItem::Text(account) };
    if (filter > 0) {
        condition += QStringLiteral(" and status=?");
        conditionBinds << StoreBindItem::Int(filter);
    }

    StoreBindList pageBinds = conditionBinds;
    // The binds follow the placeholder order: the condition values, then limit, then offset.
    // Example: page 3 with pageSize 10 gives limit 10 and offset 20. The product is formed in
    // qint64, so a large page cannot overflow int.
    pageBinds << StoreBindItem::Int(pageSize) << StoreBindItem::Int(qint64(pageSize) * (page - 1));
    QSqlQuery pageQuery;
    const bool ran = m_store->QueryPrepared(&pageQuery,
        QStringLiteral("select id,call_email,called_email,printer_name,printer_uuid,file_name,file_path,"
                       "file_client_path,page_num,status,print_time,create_time,status_time,is_del,"
                       "last_error_code,last_error_detail from printer_task_record")
            + condition + QStringLiteral(" order by id DESC limit ? offset ?"),
        pageBinds);
    // Stays null when the query failed or found no rows, so the answer then holds "data": null
    // instead of an empty array.
    Json::Value data;
    // Numbers the rows of this page from 1; it does not continue across pages.
    int serialId = 1;
    while (ran && pageQuery.next()) {
        Json::Value record(Json::objectValue);
        record["id"] = pageQuery.value(0).toInt();
        const char* const texts[] = {
            "call_email", "called_email", "printer_name", "printer_uuid", "file_name", "file_path", "file_client_path"
        };
        for (int i = 0; i < 7; ++i) {
            record[texts[i]] = pageQuery.value(1 + i).toString().toStdString();
        }
        record["page_num"] = pageQuery.value(8).toInt();
        record["status"] = pageQuery.value(9).toInt();
        record["print_time"] = Json::Int64(pageQuery.value(10).toLongLong());
        record["create_time"] = Json::Int64(pageQuery.value(11).toLongLong());
        record["status_time"] = Json::Int64(pageQuery.value(12).toLongLong());
        record["is_del"] = pageQuery.value(13).toInt();
        record["last_error_code"] = pageQuery.value(14).toString().toStdString();
        record["last_error_detail"] = pageQuery.value(15).toString().toStdString();
        record["serialId"] = serialId++;
        data.append(record);
    }
    // Ends the page query before the count runs on the same connection.
    pageQuery.finish();

    Json::Value answer(Json::objectValue);
    QSqlQuery countQuery;
    if (m_store->QueryPrepared(
            &countQuery, QStringLiteral("select count(*) from printer_task_record") + condition, conditionBinds)) {
        const qint64 total = countQuery.next() ? countQuery.value(0).toLongLong() : 0;
        // Rounds up. Example: total 25 with pageSize 10 gives (25+9)/10 = 3 pages, and a requested
        // page 5 reports currentPage 3. A total of 0 gives 0 pages and currentPage 0.
        const qint64 pages = (total + pageSize - 1) / pageSize;
        answer["totalItem"] = Json::Int64(total);
        answer["totalPage"] = Json::Int64(pages);
        answer["currentPage"] = Json::Int64(qMin<qint64>(page, pages));
    }
    answer["data"] = data;
    *result = styledJson(answer);
    // Reports only whether the page query ran; a failed count just leaves the totals out.
    return ran;
}
