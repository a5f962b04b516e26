#pragma once

#include <QPointer>
#include <QWidget>

class Father_Table;
class Father_Table_Flow;
class Father_Table_Flow_FastReload;
class FatherTable_H_FastReload;
class QEvent;
class QMouseEvent;
class TableFrameworkBase;

// What the rows of the table framework share: mouse input turned into clicked(), mouseIn(),
// mouseOut() and dowm_clicked(), and one selected row per table. A press and a release on
// the row make a click; leaving the row in between cancels it. A released row becomes the
// selected one and the table's other selected rows are deselected: each gets its leaveEvent
// with a null event, where a derived row redraws itself unselected (so leaveEvent overrides
// must accept a null event). While the owner table rebuilds, the row ignores the mouse.
// Rows are created without parent; the table's layout parents them. GUI thread only.
class TableRowBase : public QWidget
{
    Q_OBJECT

public:
    ~TableRowBase() override;
    Q_DISABLE_COPY_MOVE(TableRowBase)

    // When selected: clears it and runs the row's own leaveEvent(nullptr).
    void Deselect();
    // Deselects the other rows of the owner table (nothing without owner table).
    void DeselectOthers();
    bool IsSelected() const;
    bool IsPressed() const;
    TableFrameworkBase* OwnerTable() const;

signals:
    void clicked();
    void mouseIn();
    void mouseOut();
    void dowm_clicked();

protected:
    explicit TableRowBase(TableFrameworkBase* table);

    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    bool m_pressed = false;
    bool m_selected = false;

private:
    bool IsBlocked() const;
    // The owner table's row list still holds this row (owner table set).
    bool IsInOwnerTable() const;

    QPointer<TableFrameworkBase> m_table;
};

// A row of a Father_Table (or FatherTableFastReload). Built with attach false it keeps no
// table: it then always takes the mouse and never deselects other rows.
class Father_Table_Row : public TableRowBase
{
    Q_OBJECT

public:
    Father_Table_Row(Father_Table* table, bool attach);
    Q_DISABLE_COPY_MOVE(Father_Table_Row)
};

class Father_Table_Flow_Row : public TableRowBase
{
    Q_OBJECT

public:
    explicit Father_Table_Flow_Row(Father_Table_Flow* table);
    Q_DISABLE_COPY_MOVE(Father_Table_Flow_Row)
};

class Father_Table_Flow_FastReload_Row : public TableRowBase
{
    Q_OBJECT

public:
    explicit Father_Table_Flow_FastReload_Row(Father_Table_Flow_FastReload* table);
    Q_DISABLE_COPY_MOVE(Father_Table_Flow_FastReload_Row)
};

class FatherTable_H_FastReload_Row : public TableRowBase
{
    Q_OBJECT

public:
    explicit FatherTable_H_FastReload_Row(FatherTable_H_FastReload* table);
    Q_DISABLE_COPY_MOVE(FatherTable_H_FastReload_Row)
};
