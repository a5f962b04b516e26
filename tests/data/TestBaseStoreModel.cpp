/*
 * Checks the SQL texts BaseStoreModel builds from a model's table name and column names, using the
 * key-value settings table and a model whose description is stale. The first column is the key:
 * update sets the other columns and matches on the key, and upsert inserts and overwrites value on
 * a key conflict.
 */
#include <gtest/gtest.h>

#include "BaseStoreModel.h"
#include "UserSettingStoreModel.h"

namespace {

// A model whose column count disagrees with its (still empty) names until it is described.
class SpoiledModel : public BaseStoreModel
{
public:
    // Column count 3 with no names makes the first builder see a mismatch and call Describe.
    SpoiledModel() { m_columnCount = 3; }
    void Describe() override
    {
        ++describeCalls;
        m_tableName = QStringLiteral("t");
        m_columnCount = 3;
        m_columnNames = QStringList { QStringLiteral("k"), QStringLiteral("a"), QStringLiteral("b") };
    }
    int describeCalls = 0;
};

} // namespace

TEST(BaseStoreModelTest, SettingsTableStatements)
{
    UserSettingStoreModel model;
    QString sql;
    model.BuildInsertSql(&sql);
    EXPECT_EQ(sql, QStringLiteral("insert into kv_user_setting (key,value) values (?,?)"));
    model.BuildUpdateSql(&sql);
    EXPECT_EQ(sql, QStringLiteral("update kv_user_setting set value=? where key=?"));
    model.BuildSelectSql(&sql);
    EXPECT_EQ(sql, QStringLiteral("select key,value from kv_user_setting"));
    model.BuildUpsertSql(&sql);
    EXPECT_EQ(sql,
        QStringLiteral("insert into kv_user_setting (key,value) values (?,?) on conflict(key) do update set "
                       "value=excluded.value"));
}

TEST(BaseStoreModelTest, WithoutColumnsTheTextIsLeftAlone)
{
    // A plain model has no columns, so no builder touches the text.
    BaseStoreModel model;
    QString sql = QStringLiteral("unchanged");
    model.BuildInsertSql(&sql);
    model.BuildUpdateSql(&sql);
    model.BuildUpsertSql(&sql);
    EXPECT_EQ(sql, QStringLiteral("unchanged"));
}

TEST(BaseStoreModelTest, ABuilderDescribesAgainWhenTheColumnsDisagree)
{
    SpoiledModel model;
    QString sql;
    model.BuildUpdateSql(&sql);
    EXPECT_EQ(model.describeCalls, 1);
    EXPECT_EQ(sql, QStringLiteral("update t set a=?,b=? where k=?"));
    // Describe ran once and fixed the mismatch, so the insert builder does not call it again.
    model.BuildInsertSql(&sql);
    EXPECT_EQ(model.describeCalls, 1);
    EXPECT_EQ(sql, QStringLiteral("insert into t (k,a,b) values (?,?,?)"));
}
