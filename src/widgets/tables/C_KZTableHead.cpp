/*
 * Builds a header row as a horizontal box of C_Box_Change cells, one per title, followed by a
 * stretching filler. BuildColumns clears the previous cells and filler first, so each SetColumns
 * call leaves a single set. The unchangeable header builds the same cells disabled. AddWidget
 * appends widgets after the filler and leaves the titles untouched, and ClearColumns deletes those
 * widgets too.
 */
#include "C_KZTableHead.h"

#include <algorithm>

#include <QHBoxLayout>

#include "C_Box_Change.h"
#include "C_KZTableHead_Unchange.h"
#include "WidgetHelpers.h"

namespace {

const int START_WIDTH = 120;

} // namespace

C_KZTableHead::C_KZTableHead(int value, bool variant)
    : QWidget(nullptr)
    , m_value(value)
    , m_variant(variant)
{
    // The value is stored and not read anywhere.
    Q_UNUSED(m_value)
    setObjectName(QStringLiteral("tableHead"));
    m_row = new QHBoxLayout(this);
    SetBoxLayoutNoSpacing(m_row);
    SetWidgetBackgroundImage(this,
        m_variant ? QStringLiteral(":/images/sys_table_head_bg_b.png")
                  : QStringLiteral(":/images/sys_table_head_bg_a.png"));
}

// Cells and filler are children of the header through its row; Qt frees each once.
C_KZTableHead::~C_KZTableHead() = default;

void C_KZTableHead::SetColumns(const QStringList& titles)
{
    BuildColumns(titles, true);
}

void C_KZTableHead::ClearColumns()
{
    // Widgets added through AddWidget are in m_columns too, so they are deleted here as well.
    for (QWidget* column : qAsConst(m_columns)) {
        m_row->removeWidget(column);
        delete column;
    }
    m_columns.clear();
    if (m_filler != nullptr) {
        m_row->removeWidget(m_filler);
        delete m_filler;
        m_filler = nullptr;
    }
}

void C_KZTableHead::BuildColumns(const QStringList& titles, bool enabled)
{
    // A second call replaces the columns instead of appending a second set and filler.
    ClearColumns();
    for (int i = 0; i < titles.size(); ++i) {
        // Each cell's id equals its index, and the variant picks its look.
        auto* cell = new C_Box_Change(this, i, m_variant);
        cell->SetTitle(titles.at(i));
        cell->setEnabled(enabled);
        cell->SetBoxWidth(START_WIDTH);
        m_columns.append(cell);
        // The cells and the filler all have stretch 1, so they share the spare width equally.
        m_row->addWidget(cell, 1);
    }
    m_titles = titles;
    m_filler = new QWidget();
    m_filler->setObjectName(QStringLiteral("tableHeadFiller"));
    m_row->addWidget(m_filler, 1);
}

void C_KZTableHead::SetColumnWidth(int index, int width)
{
    if (index < 0 || index >= m_columns.size()) {
        return;
    }
    // The cast skips widgets added through AddWidget, which are not cells.
    if (auto* cell = qobject_cast<C_Box_Change*>(m_columns.at(index))) {
        // Example: a requested width below C_Box_Change::MINIMUM_WIDTH is raised to that minimum.
        cell->SetBoxWidth(std::max(C_Box_Change::MINIMUM_WIDTH, width));
    }
}

void C_KZTableHead::AddWidget(QWidget* widget)
{
    m_columns.append(widget);
    m_row->addWidget(widget, 1);
}

int C_KZTableHead::ColumnCount() const
{
    return m_columns.size();
}

QWidget* C_KZTableHead::Column(int index) const
{
    // Out of range gives nullptr.
    return m_columns.value(index, nullptr);
}

QStringList C_KZTableHead::Titles() const
{
    return m_titles;
}

C_KZTableHead_Unchange::C_KZTableHead_Unchange(int value, bool variant)
    : C_KZTableHead(value, variant)
{
}

void C_KZTableHead_Unchange::SetColumns(const QStringList& titles)
{
    BuildColumns(titles, false);
}
