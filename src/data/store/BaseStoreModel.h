#pragma once

#include <QString>
#include <QStringList>

// Describes one table (its name and columns, the first column being the key) and writes the
// generic insert, update, upsert and select statements of that table, all with "?" for every
// value. A subclass fills the description in Describe().
class BaseStoreModel
{
public:
    BaseStoreModel() = default;
    virtual ~BaseStoreModel() = default;

    // Fills table name, column count and column names; empty here.
    virtual void Describe();

    // Each builder writes into *sql and leaves it unchanged when the table has no columns.
    // "insert into T (c1,c2) values (?,?)"
    void BuildInsertSql(QString* sql);
    // "update T set c2=? where c1=?" (values first, the key last)
    void BuildUpdateSql(QString* sql);
    // The insert, turned into an update of the other columns when the key exists:
    // "insert into T (c1,c2) values (?,?) on conflict(c1) do update set c2=excluded.c2"
    void BuildUpsertSql(QString* sql);
    // "select c1,c2 from T"
    void BuildSelectSql(QString* sql) const;

    QString tableName() const { return m_tableName; }
    int columnCount() const { return m_columnCount; }
    QStringList columnNames() const { return m_columnNames; }

protected:
    QString m_tableName;
    int m_columnCount = 0;
    QStringList m_columnNames;

private:
    // Describes again when the names and the count disagree; returns the columns to use.
    QStringList describedColumns();
};
