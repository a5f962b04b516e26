#include "KZ_MoveBox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QSignalSpy>

namespace {

// Sends a mouse event at the box's point at, with the global position shifted by travel
// (the box itself moves while it is dragged, so the drag is measured globally).
void Send(KZ_MoveBox* box, QEvent::Type type, QPoint at, QPoint global)
{
    QMouseEvent event(type, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &event);
}

void Drag(KZ_MoveBox* box, QPoint at, QPoint travel)
{
    const QPoint start = box->mapToGlobal(at);
    Send(box, QEvent::MouseButtonPress, at, start);
    Send(box, QEvent::MouseMove, at + travel, start + travel);
    Send(box, QEvent::MouseButtonRelease, at + travel, start + travel);
}

struct Area
{
    Area()
    {
        area.resize(400, 400);
        box.setGeometry(0, 0, 100, 100);
    }
    QWidget area;
    KZ_MoveBox box { &area, 0, 0 };
};

} // namespace

TEST(KZ_MoveBox, MovingStaysInsideTheBounds)
{
    Area f;
    QSignalSpy over(&f.box, &KZ_MoveBox::overmove);
    Drag(&f.box, QPoint(50, 50), QPoint(-20, 500));
    EXPECT_EQ(f.box.geometry(), QRect(0, 300, 100, 100));
    EXPECT_EQ(f.box.GetRect(), QRect(0, 300, 100, 100));
    EXPECT_EQ(over.count(), 1);

    // The border row does not start a drag.
    Drag(&f.box, QPoint(0, 50), QPoint(100, -100));
    EXPECT_EQ(f.box.geometry(), QRect(0, 300, 100, 100));
    EXPECT_EQ(over.count(), 2);
}

TEST(KZ_MoveBox, TheGripResizesASquareBetweenTenAndTheBounds)
{
    Area f;
    Drag(&f.box, QPoint(50, 50), QPoint(350, 0));
    ASSERT_EQ(f.box.GetRect().topLeft(), QPoint(300, 0));

    const QPoint grip(f.box.width() - 3, f.box.height() - 3);
    Drag(&f.box, grip, QPoint(-200, -200));
    EXPECT_EQ(f.box.size(), QSize(KZ_MoveBox::MINIMUM_SIDE, KZ_MoveBox::MINIMUM_SIDE));

    Drag(&f.box, QPoint(f.box.width() - 3, f.box.height() - 3), QPoint(300, 300));
    EXPECT_EQ(f.box.GetRect(), QRect(300, 0, 100, 100));
}
