/*
 * Drives SelectPagesBar through its accessors and its currentPageChanged signal. The bar owns a
 * fixed list of page items, three times the group size: a first group, a middle group and a last
 * group, with the left and right ellipses between them. It hides or relabels items to fit the
 * total and the current page. The tests check the visible layout for several cases and how group
 * sizes and totals are normalised. They also check that clicks, and SetCurrentPage with emitting
 * on, only emit the bar's first constructor argument and a page, and how an item paints hover and
 * selection.
 */
#include "SelectPagesBar.h"
#include "SelectPagesBar_Item.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QList>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include "My_button.h"

namespace {

// The bar as it shows: visible page numbers, "…" for a visible ellipsis, the current page in
// brackets.
QString Shown(const SelectPagesBar& bar)
{
    // The ellipsis markers are inserted just before the items at index n and 2n, so the string
    // keeps widget order; hidden items are skipped, e.g. "1 [2] 3 4" for four pages.
    QStringList parts;
    const int n = bar.GetGroupSize();
    for (int i = 0; i < bar.PageItems().size(); ++i) {
        if (i == n && !bar.LeftEllipsis()->isHidden()) {
            parts << QStringLiteral("…");
        }
        if (i == 2 * n && !bar.RightEllipsis()->isHidden()) {
            parts << QStringLiteral("…");
        }
        const SelectPagesBar_Item* item = bar.PageItems().at(i);
        if (!item->isHidden()) {
            parts << (item->IsSelected() ? QStringLiteral("[%1]").arg(item->Text()) : item->Text());
        }
    }
    return parts.join(QLatin1Char(' '));
}

// A press and release at (2, 2), inside the widget, make one left click.
void Click(QWidget* widget)
{
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
}

TEST(SelectPagesBar, ShowsFirstPagesAGroupAroundTheCurrentPageAndLastPages)
{
    struct Case
    {
        int groupSize;
        int total;
        int current;
        const char* shown;
    };
    const QList<Case> cases = {
        { 3, 20, 5, "1 2 3 4 [5] 6 … 18 19 20" },
        { 3, 20, 10, "1 2 3 … 9 [10] 11 … 18 19 20" },
        { 3, 20, 16, "1 2 3 … 15 [16] 17 18 19 20" },
        { 3, 20, 1, "[1] 2 3 4 5 6 … 18 19 20" },
        { 3, 20, 20, "1 2 3 … 15 16 17 18 19 [20]" },
        { 3, 9, 4, "1 2 3 [4] 5 6 7 8 9" },
        { 3, 4, 2, "1 [2] 3 4" },
        { 5, 40, 20, "1 2 3 4 5 … 18 19 [20] 21 22 … 36 37 38 39 40" },
    };
    for (const Case& c : cases) {
        // The 7 is the value the bar repeats as the first signal argument, as the click test shows
        // with 42.
        SelectPagesBar bar(7, c.groupSize);
        bar.SetTotalPages(c.total);
        // false sets the page without emitting currentPageChanged.
        bar.SetCurrentPage(c.current, false);
        EXPECT_EQ(Shown(bar), QString::fromUtf8(c.shown)) << c.groupSize << "/" << c.total << "/" << c.current;
        for (const SelectPagesBar_Item* item : bar.PageItems()) {
            if (!item->isHidden()) {
                EXPECT_EQ(item->property("currentPage").toString(),
                    item->GetPage() == c.current ? QStringLiteral("true") : QStringLiteral("false"));
            }
        }
    }
}

TEST(SelectPagesBar, TenPagesNeverShowBothEllipses)
{
    // With a group of 3 and 10 pages, every current page from 1 to 10 is tried.
    SelectPagesBar bar(0, 3);
    bar.SetTotalPages(10);
    for (int page = 1; page <= 10; ++page) {
        bar.SetCurrentPage(page, false);
        EXPECT_FALSE(!bar.LeftEllipsis()->isHidden() && !bar.RightEllipsis()->isHidden()) << page;
    }
}

TEST(SelectPagesBar, NormalisesGroupSizeAndTotal)
{
    // Pairs of requested and resulting size: 2 and -4 become 3, 4 becomes 5, and odd sizes of 3 or
    // more stay.
    const QList<QPair<int, int>> sizes = { { 2, 3 }, { 4, 5 }, { -4, 3 }, { 3, 3 }, { 7, 7 } };
    for (const auto& size : sizes) {
        EXPECT_EQ(SelectPagesBar(0, size.first).GetGroupSize(), size.second) << size.first;
    }
    SelectPagesBar bar(0, 3);
    EXPECT_EQ(bar.PageItems().size(), 9);
    // Items are built for one size only: a different size is refused, not half-applied.
    EXPECT_FALSE(bar.SetGroupSize(5));
    // 2 is accepted because it normalises to 3, the size the items were built for, so the size
    // stays 3.
    EXPECT_TRUE(bar.SetGroupSize(2));
    EXPECT_EQ(bar.GetGroupSize(), 3);

    // A negative total becomes one page, and the current page is pulled back to 1.
    bar.SetTotalPages(-5);
    EXPECT_EQ(bar.GetTotalPages(), 1);
    EXPECT_EQ(bar.GetCurrentPage(), 1);

    SelectPagesBar fresh(0, 3);
    // With no total set, asking for page 4 leaves the bar on page 1.
    fresh.SetCurrentPage(4, false);
    EXPECT_EQ(fresh.GetCurrentPage(), 1);
}

TEST(SelectPagesBar, ClicksOnlyAskForAPage)
{
    SelectPagesBar bar(42, 3);
    bar.SetTotalPages(20);
    // Each signal is recorded as the list (bar value, requested page).
    QSignalSpy asked(&bar, &SelectPagesBar::currentPageChanged);

    // Emitting clicked directly runs the arrow's handler without a mouse event.
    emit bar.PreviousItem()->ArrowButton()->clicked();
    EXPECT_EQ(asked.count(), 0) << "previous on page 1";
    emit bar.NextItem()->ArrowButton()->clicked();
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.takeFirst(), (QList<QVariant> { 42, 2 }));
    // The request alone does not move the bar: the page stays 1 until SetCurrentPage is called.
    EXPECT_EQ(bar.GetCurrentPage(), 1);

    Click(bar.PageItems().at(0));
    EXPECT_EQ(asked.count(), 0) << "the current page";
    // Index 8 is the last item, page 20 in the layout "[1] 2 3 4 5 6 … 18 19 20".
    Click(bar.PageItems().at(8));
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.takeFirst(), (QList<QVariant> { 42, 20 }));

    // 25 is clamped to 20 and emitted. The second call emits nothing because the bar is already on
    // page 20, and from there only previous asks for a page (19).
    bar.SetCurrentPage(25, true);
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.takeFirst(), (QList<QVariant> { 42, 20 }));
    bar.SetCurrentPage(25, true);
    EXPECT_EQ(asked.count(), 0);
    emit bar.NextItem()->ArrowButton()->clicked();
    EXPECT_EQ(asked.count(), 0) << "next on the last page";
    emit bar.PreviousItem()->ArrowButton()->clicked();
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.takeFirst(), (QList<QVariant> { 42, 19 }));
}

TEST(SelectPagesBar, PageItemShowsHoverAndSelection)
{
    SelectPagesBar bar(0, 3);
    bar.SetTotalPages(5);
    bar.resize(500, 40);
    bar.show();
    // The short wait lets the shown bar lay out and paint before items are grabbed.
    QTest::qWait(20);
    SelectPagesBar_Item* other = bar.PageItems().at(1);
    const QImage normal = other->grab().toImage();
    QEvent enter(QEvent::Enter);
    // Enter and Leave are sent straight to the item, so hover changes its picture and leaving
    // restores it pixel for pixel.
    QCoreApplication::sendEvent(other, &enter);
    const QImage hovered = other->grab().toImage();
    EXPECT_NE(normal, hovered);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(other, &leave);
    EXPECT_EQ(other->grab().toImage(), normal);
    // The selected item is blue in its middle.
    const QImage current = bar.PageItems().at(0)->grab().toImage();
    // Item 0 is page 1, the current page after SetTotalPages, so it carries the selected colour.
    EXPECT_EQ(current.pixelColor(current.width() / 2, 3), QColor(20, 172, 213));
}

} // namespace
