/*
 * Builds the generic SQL statements of one table from its described name and columns, describing
 * again whenever the column names and the count disagree.
 */
#include "BaseStoreModel.h"

void BaseStoreModel::Describe() { }

QStringList BaseStoreModel::describedColumns()
{
    if (m_columnNames.size() != m_columnCount) {
        Describe();
    }
    // With count 2 and names id, setting_str and extra, only id and setting_str are used; a
    // negative count yields no columns.
    return m_columnNames.mid(0, qMax(0, m_columnCount));
}

void BaseStoreModel::BuildInsertSql(QString* sql)
{
    const QStringList columns = describedColumns();
    if (columns.isEmpty()) {
        return;
    }
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i) {
        marks << QStringLiteral("?");
    }
    *sql = QStringLiteral("insert into ") + m_tableName + QStringLiteral(" (") + columns.join(QLatin1Char(','))
        + QStringLiteral(") values (") + marks.join(QLatin1Char(',')) + QStringLiteral(")");
}

void BaseStoreModel::BuildUpdateSql(QString* sql)
{
    const QStringList columns = describedColumns();
    if (columns.isEmpty()) {
        return;
    }
    QStringList assignments;
    // The first column is the key: it is skipped here and placed in the where clause, so values
    // bind in column order after it, then the key.
    for (int i = 1; i < columns.size(); ++i) {
        assignments << columns.at(i) + QStringLiteral("=?");
    }
    *sql = QStringLiteral("update ") + m_tableName + QStringLiteral(" set ") + assignments.join(QLatin1Char(','))
        + QStringLiteral(" where ") + columns.first() + QStringLiteral("=?");
}

void BaseStoreModel::BuildUpsertSql(QString* sql)
{
    const QStringList columns = describedColumns();
    if (columns.isEmpty()) {
        return;
    }
    QString insert;
    BuildInsertSql(&insert);
    QStringList assignments;
    for (int i = 1; i < columns.size(); ++i) {
        assignments << columns.at(i) + QStringLiteral("=excluded.") + columns.at(i);
    }
    // A table whose only column is the key has nothing to update, so a duplicate key is ignored.
    const QString action = assignments.isEmpty()
        ? QStringLiteral("do nothing")
        : QStringLiteral("do update set ") + assignments.join(QLatin1Char(','));
    *sql = insert + QStringLiteral(" on conflict(") + columns.first() + QStringLiteral(") ") + action;
}

// Uses the stored names as they stand, without describing again or cutting them to the count.
void BaseStoreModel::BuildSelectSql(QString* sql) const
{
    *sql = QStringLiteral("select ") + m_columnNames.join(QLatin1Char(',')) + QStringLiteral(" from ") + m_tableName;
}
