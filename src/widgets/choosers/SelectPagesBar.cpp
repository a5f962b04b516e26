/*
 * Lays out a paging bar in a grid: previous arrow, three groups of n page items with an ellipsis
 * after the first and before the last, and the next arrow. The 3n page items are made once;
 * Refresh reassigns their pages and selection from the total and current page and shows or hides
 * them and the ellipses. Clicks come back through slot_currentPageChanged, which only emits a
 * request.
 */
#include "SelectPagesBar.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVariant>

#include "SelectPagesBar_Item.h"
#include "WidgetHelpers.h"

namespace {

QHBoxLayout* NewGroup()
{
    auto* group = new QHBoxLayout();
    SetBoxLayoutNoSpacing(group);
    group->setSpacing(5);
    return group;
}

} // namespace

int SelectPagesBar::NormalisedGroupSize(int groupSize)
{
    // Raises the size to at least 3 and then to the next odd number: 2 gives 3, 4 gives 5, 7 stays
    // 7.
    int n = groupSize < 3 ? 3 : groupSize;
    return n % 2 == 0 ? n + 1 : n;
}

SelectPagesBar::SelectPagesBar(int type, int groupSize, QWidget* parent)
    : QWidget(parent)
    , m_type(type)
    , m_groupSize(NormalisedGroupSize(groupSize))
{
    m_previous = new SelectPagesBar_Item(this);
    m_previous->SetItem(1, SelectPagesBar_Item::PreviousArrow);
    m_next = new SelectPagesBar_Item(this);
    m_next->SetItem(2, SelectPagesBar_Item::NextArrow);
    m_leftEllipsis = new SelectPagesBar_Item(this);
    m_leftEllipsis->SetItem(3, SelectPagesBar_Item::Ellipsis);
    m_rightEllipsis = new SelectPagesBar_Item(this);
    m_rightEllipsis->SetItem(3, SelectPagesBar_Item::Ellipsis);

    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    // Stretch in columns 0 and 8 centres the bar; columns 1 and 7 hold the 28-pixel arrows and
    // columns 3 and 5 the 5-pixel ellipses.
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(8, 1);
    m_grid->setColumnMinimumWidth(1, 28);
    m_grid->setColumnMinimumWidth(3, 5);
    m_grid->setColumnMinimumWidth(5, 5);
    m_grid->setColumnMinimumWidth(7, 28);
    m_firstGroup = NewGroup();
    m_middleGroup = NewGroup();
    m_lastGroup = NewGroup();
    m_grid->addWidget(m_previous, 0, 1);
    m_grid->addLayout(m_firstGroup, 0, 2);
    m_grid->addWidget(m_leftEllipsis, 0, 3);
    m_grid->addLayout(m_middleGroup, 0, 4);
    m_grid->addWidget(m_rightEllipsis, 0, 5);
    m_grid->addLayout(m_lastGroup, 0, 6);
    m_grid->addWidget(m_next, 0, 7);

    const int n = m_groupSize;
    for (int i = 0; i < 3 * n; ++i) {
        auto* item = new SelectPagesBar_Item(this);
        item->SetItem(i, SelectPagesBar_Item::PageItem);
        item->setProperty("page", QStringLiteral("true"));
        m_items.append(item);
        // Items 0..n-1 go to the first group, n..2n-1 to the middle one and 2n..3n-1 to the last,
        // matching the indices Refresh uses.
        QHBoxLayout* group = i < n ? m_firstGroup : i < 2 * n ? m_middleGroup : m_lastGroup;
        group->addWidget(item);
    }
}

void SelectPagesBar::SetTotalPages(int total)
{
    const int clamped = total < 1 ? 1 : total;
    // An unchanged total returns here, so the current page is kept.
    if (clamped == m_total) {
        return;
    }
    m_total = clamped;
    m_current = 1;
    Refresh();
}

void SelectPagesBar::SetCurrentPage(int page, bool notify)
{
    // Before any total is set the bar counts as one page.
    const int total = m_total < 1 ? 1 : m_total;
    const int clamped = page < 1 ? 1 : page > total ? total : page;
    if (clamped == m_current) {
        return;
    }
    // Stores the one-page total when none was set, so Refresh and the arrows see at least one
    // page.
    m_total = total;
    m_current = clamped;
    Refresh();
    if (notify) {
        emit currentPageChanged(m_type, m_current);
    }
}

bool SelectPagesBar::SetGroupSize(int groupSize)
{
    return NormalisedGroupSize(groupSize) == m_groupSize;
}

int SelectPagesBar::GetGroupSize() const
{
    return m_groupSize;
}

int SelectPagesBar::GetTotalPages() const
{
    return m_total;
}

int SelectPagesBar::GetCurrentPage() const
{
    return m_current;
}

const QList<SelectPagesBar_Item*>& SelectPagesBar::PageItems() const
{
    return m_items;
}

SelectPagesBar_Item* SelectPagesBar::PreviousItem() const
{
    return m_previous;
}

SelectPagesBar_Item* SelectPagesBar::NextItem() const
{
    return m_next;
}

SelectPagesBar_Item* SelectPagesBar::LeftEllipsis() const
{
    return m_leftEllipsis;
}

SelectPagesBar_Item* SelectPagesBar::RightEllipsis() const
{
    return m_rightEllipsis;
}

void SelectPagesBar::slot_currentPageChanged(int itemType, int page)
{
    int asked = page;
    if (itemType == SelectPagesBar_Item::PreviousArrow) {
        // Arrows ask for the neighbouring page and do nothing at the first or last page; a page
        // item passes its own page number.
        if (m_current < 2) {
            return;
        }
        asked = m_current - 1;
    } else if (itemType == SelectPagesBar_Item::NextArrow) {
        if (m_current >= m_total) {
            return;
        }
        asked = m_current + 1;
    }
    emit currentPageChanged(m_type, asked);
}

void SelectPagesBar::ShowPage(int index, int page)
{
    SelectPagesBar_Item* item = m_items.at(index);
    item->SetItem(page, SelectPagesBar_Item::PageItem);
    const bool current = page == m_current;
    item->setProperty("currentPage", current ? QStringLiteral("true") : QStringLiteral("false"));
    item->SetSelected(current);
    item->show();
}

void SelectPagesBar::Refresh()
{
    const int n = m_groupSize;
    const int total = m_total;
    const int c = m_current;
    m_leftEllipsis->hide();
    m_rightEllipsis->hide();

    // Everything fits: items 0..total-1 show pages 1..total and the rest are hidden.
    if (total <= 3 * n) {
        for (int i = 0; i < m_items.size(); ++i) {
            if (i < total) {
                ShowPage(i, i + 1);
            } else {
                m_items.at(i)->hide();
            }
        }
        return;
    }

    int start = 0;
    // Example with n = 3 and total = 20: pages 1 to 5 keep the middle group at 4..6, pages 16 to
    // 20 put it at 15..17, and any other page c shows c-1..c+1 between 1..3 and 18..20. An
    // ellipsis appears on each side that skips pages.
    if (c >= 1 && c <= n + n / 2 + 1) {
        start = n + 1;
        m_rightEllipsis->show();
    } else if (c >= total - n - n / 2 && c <= total) {
        start = total - 2 * n + 1;
        m_leftEllipsis->show();
    } else {
        start = c - n / 2;
        m_leftEllipsis->show();
        m_rightEllipsis->show();
    }
    // Every item is shown again here, since the fitting branch may have hidden some; item 3n-1
    // always gets the last page.
    for (int i = 1; i <= n; ++i) {
        ShowPage(i - 1, i);
        ShowPage(n + i - 1, start + i - 1);
        ShowPage(3 * n - i, total - i + 1);
    }
}
