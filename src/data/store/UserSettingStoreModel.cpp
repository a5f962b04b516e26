/*
 * Names the settings table and its two columns for the base model.
 */
#include "UserSettingStoreModel.h"

UserSettingStoreModel::UserSettingStoreModel()
{
    UserSettingStoreModel::Describe();
}

void UserSettingStoreModel::Describe()
{
    m_tableName = QStringLiteral("kv_user_setting");
    m_columnCount = 2;
    // Cleared first, so calling this again leaves two names, not four.
    m_columnNames.clear();
    m_columnNames << QStringLiteral("key") << QStringLiteral("value");
}
