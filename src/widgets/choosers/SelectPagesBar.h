#pragma once

#include <QList>
#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class SelectPagesBar_Item;

// A page selector: previous arrow, the first pages, a group around the current page and the
// last pages (n pages each, n odd and at least 3), with ellipses between the groups where
// pages are left out, and the next arrow. A click only asks for a page through
// currentPageChanged(type, page); the owner loads it and calls SetCurrentPage.
class SelectPagesBar : public QWidget
{
    Q_OBJECT

public:
    SelectPagesBar(int type, int groupSize, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(SelectPagesBar)

    // Below 1 counts as 1; a new total makes page 1 current.
    void SetTotalPages(int total);
    // Clamped to 1..total; an unchanged page does nothing.
    void SetCurrentPage(int page, bool notify);
    // The items are built for the constructor's group size, so only that size is kept;
    // false for any other (normalised) size.
    bool SetGroupSize(int groupSize);
    int GetGroupSize() const;
    int GetTotalPages() const;
    int GetCurrentPage() const;

    // The 3n page items in display order, and the arrows and ellipses.
    const QList<SelectPagesBar_Item*>& PageItems() const;
    SelectPagesBar_Item* PreviousItem() const;
    SelectPagesBar_Item* NextItem() const;
    SelectPagesBar_Item* LeftEllipsis() const;
    SelectPagesBar_Item* RightEllipsis() const;

    static int NormalisedGroupSize(int groupSize);

signals:
    void currentPageChanged(int type, int page);

public slots:
    void slot_currentPageChanged(int itemType, int page);

private:
    void Refresh();
    void ShowPage(int index, int page);

    int m_type;
    QGridLayout* m_grid = nullptr;
    QHBoxLayout* m_firstGroup = nullptr;
    QHBoxLayout* m_middleGroup = nullptr;
    QHBoxLayout* m_lastGroup = nullptr;
    SelectPagesBar_Item* m_previous = nullptr;
    SelectPagesBar_Item* m_next = nullptr;
    SelectPagesBar_Item* m_leftEllipsis = nullptr;
    SelectPagesBar_Item* m_rightEllipsis = nullptr;
    int m_groupSize;
    int m_total = 0;
    int m_current = 0;
    QList<SelectPagesBar_Item*> m_items;
};
