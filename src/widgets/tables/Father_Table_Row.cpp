#include "Father_Table_Row.h"

#include <algorithm>
#include <list>

#include <QMouseEvent>

#include "FatherTable_H_FastReload.h"
#include "Father_Table.h"
#include "Father_Table_Flow.h"

TableRowBase::TableRowBase(TableFrameworkBase* table)
    : QWidget(nullptr)
    , m_table(table)
{
}

TableRowBase::~TableRowBase() = default;

bool TableRowBase::IsBlocked() const
{
    return m_table != nullptr && m_table->IsRebuilding();
}

void TableRowBase::enterEvent(QEvent* /*event*/)
{
    if (!IsBlocked()) {
        emit mouseIn();
    }
}

void TableRowBase::leaveEvent(QEvent* /*event*/)
{
    if (!IsBlocked()) {
        m_pressed = false;
        emit mouseOut();
    }
}

void TableRowBase::mousePressEvent(QMouseEvent* /*event*/)
{
    if (!IsBlocked()) {
        m_pressed = true;
        emit dowm_clicked();
    }
}

void TableRowBase::mouseReleaseEvent(QMouseEvent* /*event*/)
{
    if (IsBlocked() || !m_pressed) {
        return;
    }
    // A slot on clicked() may rebuild or delete the table (and with it this row) before it
    // returns; the row then stops here. A row rebuilt away is only waiting to be freed: it
    // must not take the selection from the new rows.
    QPointer<TableRowBase> self(this);
    emit clicked();
    if (self.isNull()) {
        return;
    }
    m_pressed = false;
    if (m_table != nullptr && !IsInOwnerTable()) {
        return;
    }
    m_selected = true;
    DeselectOthers();
}

bool TableRowBase::IsInOwnerTable() const
{
    const std::list<QWidget*>* rows = m_table->Rows();
    return std::find(rows->begin(), rows->end(), this) != rows->end();
}

void TableRowBase::Deselect()
{
    if (m_selected) {
        m_selected = false;
        leaveEvent(nullptr);
    }
}

void TableRowBase::DeselectOthers()
{
    if (m_table == nullptr) {
        return;
    }
    // A copy: a row's leaveEvent may change the list. Rows live on the GUI thread, where the
    // list is changed, so no lock is needed to read it here.
    const std::list<QWidget*> rows = *m_table->Rows();
    for (QWidget* widget : rows) {
        auto* row = qobject_cast<TableRowBase*>(widget);
        if (row != nullptr && row != this && row->m_selected) {
            row->m_selected = false;
            row->leaveEvent(nullptr);
        }
    }
}

bool TableRowBase::IsSelected() const
{
    return m_selected;
}

bool TableRowBase::IsPressed() const
{
    return m_pressed;
}

TableFrameworkBase* TableRowBase::OwnerTable() const
{
    return m_table;
}

Father_Table_Row::Father_Table_Row(Father_Table* table, bool attach)
    : TableRowBase(attach ? table : nullptr)
{
}

Father_Table_Flow_Row::Father_Table_Flow_Row(Father_Table_Flow* table)
    : TableRowBase(table)
{
}

Father_Table_Flow_FastReload_Row::Father_Table_Flow_FastReload_Row(Father_Table_Flow_FastReload* table)
    : TableRowBase(table)
{
}

FatherTable_H_FastReload_Row::FatherTable_H_FastReload_Row(FatherTable_H_FastReload* table)
    : TableRowBase(table)
{
}
