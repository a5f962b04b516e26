/*
 * Opens the local database and creates each missing table from a name-to-statement list, checking
 * every name against sqlite_master first.
 */
#include "BaseLocalStoreData.h"

#include <QSqlQuery>
#include <QVariant>

#include "LocalStore.h"
#include "UserSettingStoreModel.h"

BaseLocalStoreData::BaseLocalStoreData(const QString& databasePath)
    : m_settingModel(std::make_unique<UserSettingStoreModel>())
{
    m_store = std::make_unique<LocalStore>(databasePath);
}

BaseLocalStoreData::~BaseLocalStoreData() = default;

bool BaseLocalStoreData::CreateBaseTables()
{
    m_tables.insert(QStringLiteral("kv_user_setting"), LocalStore::SettingsTableSql());
    m_tables.insert(QStringLiteral("local_login"),
        QStringLiteral("create table local_login(id integer not null,email varchar(50) not null,psw varchar(50),"
                       "nick varchar(200) ,primary key (id))"));
    m_tables.insert(QStringLiteral("user_setting"),
        QStringLiteral("create table user_setting(id integer not null,setting_str varchar(300) not null,"
                       "primary key (id))"));

    bool ok = true;
    for (auto it = m_tables.cbegin(); it != m_tables.cend(); ++it) {
        // QMap walks names in ascending order; a failed creation is noted but the loop goes on, so
        // later tables are still attempted.
        if (!TableExists(it.key()) && !m_store->ExecSql(it.value())) {
            ok = false;
        }
    }
    return ok;
}

bool BaseLocalStoreData::TableExists(const QString& tableName)
{
    QSqlQuery query;
    // A query that cannot run reports the table as absent, so CreateBaseTables then tries to
    // create it.
    if (!m_store->QueryPrepared(&query,
            QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?;"),
            { StoreBindItem::Text(tableName) })) {
        return false;
    }
    // count(*) yields one row, non-zero when the name is found.
    while (query.next()) {
        if (query.value(0).toInt() > 0) {
            return true;
        }
    }
    return false;
}
