/*
 * Shows a read-only flow of tag chips built from a comma-separated text, with a "标签:" link in
 * front. Tags_Show_List::SetTags passes the text to the table, which splits it and starts a load
 * with 0. LoadData only emits signal_reload, and RebuildRows makes one chip per entry, numbered by
 * its position. The link's click is forwarded as signal_change_tag.
 */
#include "Tags_Show_List.h"

#include <QGridLayout>

#include "C_TextButton.h"
#include "GN_QLabel.h"
#include "MyButtonAlphaBack.h"
#include "WidgetHelpers.h"

Tags_Show_RowItem::Tags_Show_RowItem(Tags_Show_ViewTable* table)
    : Father_Table_Flow_FastReload_Row(table)
    , m_table(table)
{
    // A 20 px row around an 18 px chip. Row 2 of the grid keeps a 1 px gap below. The arrow cursor
    // keeps the chip from looking clickable.
    setFixedHeight(20);
    m_chip = new MyButtonAlphaBack(this, 1, true);
    m_chip->SetStyles(QStringLiteral(".MyButtonAlphaBack{background: rgb(181,187,217);border:1px solid "
                                     "rgb(145,169,196);border-radius: 3px;}"),
        QStringLiteral(".MyButtonAlphaBack{background: rgb(251,252,253);border:1px solid "
                       "rgb(150,149,146);border-radius: 3px;}"));
    m_chip->SetTextStyle(QStringLiteral("color: rgb(51,51,51);"));
    m_chip->SetShadowOffset(0, 0);
    m_chip->setFixedHeight(18);
    m_chip->TextLabel()->setTextFormat(Qt::PlainText);
    m_chip->SetText(QStringLiteral("某个标签"));
    m_chip->SetPicture(false, QString());
    m_chip->setCursor(Qt::ArrowCursor);
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    m_grid->addWidget(m_chip, 1, 0);
    m_grid->setRowStretch(0, 0);
    m_grid->setRowStretch(1, 1);
    m_grid->setRowStretch(2, 0);
    m_grid->setRowMinimumHeight(2, 1);
    m_selected = true;
}

// Example: a 2-character name gives 15*2+10 = 40 px. The size counts UTF-16 units, so an empty
// name still gets 10 px.
void Tags_Show_RowItem::SetTag(int index, const QString& name)
{
    m_index = index;
    m_chip->SetText(name);
    m_chip->setFixedWidth(15 * name.size() + 10);
}

bool Tags_Show_RowItem::UnhighlightIfIndex(int index)
{
    if (index != m_index) {
        return false;
    }
    m_chip->SetHoverState(false);
    return true;
}

MyButtonAlphaBack* Tags_Show_RowItem::Chip() const
{
    return m_chip;
}

int Tags_Show_RowItem::Index() const
{
    return m_index;
}

// Reports the row's index to whatever is connected.
void Tags_Show_RowItem::slot_this_clicked()
{
    SetWidgetColor(this, 190, 190, 190, 0);
    emit signal_this_clicked(m_index);
}

void Tags_Show_RowItem::slot_mbtn_album_name_clicked()
{
    if (m_index > 0) {
        m_chip->SetHoverState(true);
    }
    emit signal_this_clicked(m_index);
}

void Tags_Show_RowItem::enterEvent(QEvent* /*event*/) { }

void Tags_Show_RowItem::leaveEvent(QEvent* /*event*/) { }

Tags_Show_ViewTable::Tags_Show_ViewTable(Tags_Show_List* owner)
    : Father_Table_Flow_FastReload(owner, 3)
    , m_owner(owner)
{
}

// Example: "a,,b" gives three tags, the middle one empty, and the empty text gives none. Replacing
// the list and calling StartLoad rebuilds every chip.
void Tags_Show_ViewTable::SetTags(const QString& text)
{
    m_tags = text.isEmpty() ? QStringList() : text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    StartLoad(0);
}

QStringList Tags_Show_ViewTable::Tags() const
{
    return m_tags;
}

// Nothing is fetched; the tags are already in m_tags, so the argument is ignored and only the
// reload is signalled.
void Tags_Show_ViewTable::LoadData(int /*arg*/)
{
    emit signal_reload();
}

// The tail is added even when there are no tags. This rebuild never emits signals_no_result.
void Tags_Show_ViewTable::RebuildRows()
{
    ClearRows();
    for (int i = 0; i < m_tags.size(); ++i) {
        auto* row = new Tags_Show_RowItem(this);
        ContentLayout()->addWidget(row);
        row->SetTag(i, m_tags.at(i));
        QMutexLocker lock(RowsLock());
        Rows()->push_back(row);
    }
    AddTail();
}

void Tags_Show_ViewTable::slot_view_table_item_clicked(int /*index*/) { }

Tags_Show_List::Tags_Show_List(QWidget* parent)
    : QWidget(parent)
    , m_parent(parent)
{
    m_table = new LoadSafe<Tags_Show_ViewTable>(this);
    m_link = new C_TextButton(this);
    m_link->setStyleSheet(QStringLiteral("color:rgb(23,76,214);font:12px;"));
    m_link->SetText(QStringLiteral("标签:"));
    m_link->setFixedSize(40, 18);
    // Column 0 stays empty and column 2 takes all spare width, so the chips wrap to the right of
    // the fixed 40 px link.
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    m_grid->setColumnStretch(0, 0);
    m_grid->setColumnStretch(1, 0);
    m_grid->setColumnStretch(2, 1);
    m_grid->addWidget(m_link, 0, 1);
    m_grid->addWidget(m_table, 0, 2);
    connect(m_link, &C_TextButton::clicked, this, &Tags_Show_List::slot_cbtn_tag_txt_clicked);
}

void Tags_Show_List::SetTags(const QString& text)
{
    m_table->SetTags(text);
}

void Tags_Show_List::SetLinkClickable(bool clickable)
{
    m_link->SetClickable(clickable);
}

Tags_Show_ViewTable* Tags_Show_List::Table() const
{
    return m_table;
}

C_TextButton* Tags_Show_List::Link() const
{
    return m_link;
}

void Tags_Show_List::slot_cbtn_tag_txt_clicked()
{
    emit signal_change_tag();
}
