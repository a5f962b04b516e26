#pragma once

#include <memory>

#include <QMap>
#include <QString>

class LocalStore;
class UserSettingStoreModel;

// Owns the store and the settings-table model, and creates the tables the database lacks.
// The table list maps each table name to its CREATE statement; a subclass adds its own tables
// before running CreateBaseTables(). Existing tables are never altered.
class BaseLocalStoreData
{
public:
    BaseLocalStoreData(const BaseLocalStoreData&) = delete;
    BaseLocalStoreData& operator=(const BaseLocalStoreData&) = delete;
    virtual ~BaseLocalStoreData();

    // Adds kv_user_setting, local_login and user_setting to the table list, then creates every
    // listed table that does not exist, in ascending order of name. False when a creation failed.
    virtual bool CreateBaseTables();

    // Whether the database holds a table of that name.
    bool TableExists(const QString& tableName);

    LocalStore* store() const { return m_store.get(); }
    UserSettingStoreModel* settingModel() const { return m_settingModel.get(); }
    QMap<QString, QString> tables() const { return m_tables; }

protected:
    // Opens the database file at databasePath; creates no table besides kv_user_setting of a new
    // file (the subclass runs the creation step once it is fully built).
    explicit BaseLocalStoreData(const QString& databasePath);

    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<UserSettingStoreModel> m_settingModel;
    QMap<QString, QString> m_tables; // table name -> CREATE statement
};
