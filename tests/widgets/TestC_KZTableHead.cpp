/*
 * Checks C_KZTableHead, which builds one C_Box_Change cell per title and a single filler widget,
 * sets column widths with a lower bound, and resizes a column when its child named columnGrip is
 * dragged. Each resize reports the column index and the new width through signalchangewidth.
 * C_KZTableHead_Unchange builds the same cells, but dragging its grip changes nothing.
 */
#include "C_KZTableHead.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "C_Box_Change.h"
#include "C_KZTableHead_Unchange.h"

namespace {

// Returns null when the column is not a C_Box_Change; the tests dereference the result without
// checking.
C_Box_Change* Cell(const C_KZTableHead& head, int index)
{
    return qobject_cast<C_Box_Change*>(head.Column(index));
}

QWidget* Grip(C_Box_Change* cell)
{
    return cell->findChild<QWidget*>(QStringLiteral("columnGrip"));
}

// Drags the grip horizontally by each step in turn, from one press to one release.
void DragGrip(QWidget* grip, std::initializer_list<int> steps)
{
    // Steps add up from x = 1, so steps of 30 and -100 move to 31 and then to -69.
    QPoint at(1, 5);
    QTest::mousePress(grip, Qt::LeftButton, Qt::NoModifier, at);
    for (int step : steps) {
        at.rx() += step;
        // The move carries the left button as held, as during a real drag, and goes straight to
        // the grip.
        QMouseEvent move(QEvent::MouseMove, at, grip->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grip, &move);
    }
    QTest::mouseRelease(grip, Qt::LeftButton, Qt::NoModifier, at);
}

} // namespace

TEST(C_KZTableHead, SetColumnsBuildsCellsAndReplacesThemOnASecondCall)
{
    C_KZTableHead head(0, true);
    head.SetColumns({ QStringLiteral("名称"), QStringLiteral("大小") });
    ASSERT_EQ(head.ColumnCount(), 2);
    EXPECT_EQ(Cell(head, 1)->GetTitle(), QStringLiteral("大小"));
    EXPECT_EQ(Cell(head, 1)->GetId(), 1);
    // A new column starts 120 pixels wide.
    EXPECT_EQ(Cell(head, 0)->width(), 120);

    head.SetColumns({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") });
    EXPECT_EQ(head.ColumnCount(), 3);
    EXPECT_EQ(head.findChildren<C_Box_Change*>().size(), 3);
    // A second call replaces the cells instead of adding to them: three cells and one filler, not
    // five and two.
    EXPECT_EQ(head.findChildren<QWidget*>(QStringLiteral("tableHeadFiller")).size(), 1);
}

TEST(C_KZTableHead, SetColumnWidthKeepsTheMinimumAndIgnoresBadIndexes)
{
    C_KZTableHead head(0, false);
    head.SetColumns({ QStringLiteral("a"), QStringLiteral("b") });
    QSignalSpy first(Cell(head, 0), &C_Box_Change::signalchangewidth);
    QSignalSpy second(Cell(head, 1), &C_Box_Change::signalchangewidth);

    // Both indexes fall outside two columns and are ignored without any signal.
    head.SetColumnWidth(-1, 300);
    head.SetColumnWidth(2, 300);
    EXPECT_EQ(first.count() + second.count(), 0);

    // 50 lies below the minimum, which is applied instead and reported as the signal's second
    // argument.
    head.SetColumnWidth(1, 50);
    ASSERT_EQ(second.count(), 1);
    EXPECT_EQ(second.at(0).at(1).toInt(), C_Box_Change::MINIMUM_WIDTH);
    EXPECT_EQ(Cell(head, 1)->width(), C_Box_Change::MINIMUM_WIDTH);
}

TEST(C_KZTableHead, GripDragResizesDownToTheMinimum)
{
    C_KZTableHead head(0, false);
    head.SetColumns({ QStringLiteral("a") });
    C_Box_Change* cell = Cell(head, 0);
    QSignalSpy spy(cell, &C_Box_Change::signalchangewidth);

    // From 120, the first step gives 150; the second would give 50 but is held at 80, and each
    // move emits column 0 with its width.
    DragGrip(Grip(cell), { 30, -100 });
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0), (QList<QVariant> { 0, 150 }));
    EXPECT_EQ(spy.at(1), (QList<QVariant> { 0, 80 }));

    // After the release a move without a press changes nothing.
    QMouseEvent move(QEvent::MouseMove, QPoint(40, 5), QPoint(40, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Grip(cell), &move);
    EXPECT_EQ(spy.count(), 2);
}

TEST(C_KZTableHead, UnchangeableColumnsIgnoreTheGrip)
{
    C_KZTableHead_Unchange head(0, false);
    head.SetColumns({ QStringLiteral("a") });
    QSignalSpy spy(Cell(head, 0), &C_Box_Change::signalchangewidth);
    // A 30-pixel drag on an unchangeable head emits nothing and leaves the default 120.
    DragGrip(Grip(Cell(head, 0)), { 30 });
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(Cell(head, 0)->width(), 120);
}
