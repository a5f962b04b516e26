/*
 * Tests window dragging in MoveWidget_Base and the opacity property of WidgetAlphaBase. DragPress,
 * DragMove and DragRelease are fed hand-built mouse events that carry only a global position, so
 * no real pointer is needed. The window keeps the pointer's offset from its origin and moves only
 * between press and release, whatever the button. On release, a negative y is raised to 0 while x
 * is left alone.
 */
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QVariant>

#include "MoveWidget_Base.h"
#include "WidgetAlphaBase.h"

namespace {

QMouseEvent MouseAt(QEvent::Type type, const QPoint& global, Qt::MouseButton button = Qt::LeftButton)
{
    // The local and window positions are zero, because only the global one matters to the drag.
    // The same button is passed as both the pressed button and the held buttons.
    return QMouseEvent(type, QPointF(0, 0), QPointF(0, 0), QPointF(global), button, button, Qt::NoModifier);
}

struct DropCase
{
    const char* name;
    QPoint dropAt;   // global pointer position at the end of the drag
    QPoint expected; // window position after the release
};

} // namespace

TEST(MoveWidget_Base, DragFollowsThePointerAndADropAboveTheScreenComesBackToTheTop)
{
    // The window starts at (100, 50) and is grabbed 10 pixels right of and below its origin.
    const DropCase cases[] = {
        {"inside the screen", QPoint(310, 210), QPoint(300, 200)},
        {"top edge at y = -30", QPoint(60, -20), QPoint(50, 0)},
        {"negative x is kept", QPoint(-30, -5), QPoint(-40, 0)},
        {"exactly at the top", QPoint(20, 10), QPoint(10, 0)},
    };
    // Each expected position is the drop point minus the (10, 10) grab offset, with a y below 0
    // raised to 0. For example, (60, -20) gives (50, -30) and then (50, 0).
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        MoveWidget_Base window;
        window.move(100, 50);

        QMouseEvent press = MouseAt(QEvent::MouseButtonPress, QPoint(110, 60));
        window.DragPress(&press);
        QMouseEvent move = MouseAt(QEvent::MouseMove, c.dropAt);
        window.DragMove(&move);
        QMouseEvent release = MouseAt(QEvent::MouseButtonRelease, c.dropAt);
        window.DragRelease(&release);

        EXPECT_EQ(window.pos(), c.expected);
    }
}

TEST(MoveWidget_Base, MovesOnlyBetweenPressAndReleaseWhateverTheButton)
{
    MoveWidget_Base window;
    window.move(100, 50);
    QMouseEvent strayMove = MouseAt(QEvent::MouseMove, QPoint(400, 400));
    // A move before any press must be ignored.
    window.DragMove(&strayMove);
    EXPECT_EQ(window.pos(), QPoint(100, 50));

    // Pressing at the origin itself gives a zero offset, so the window follows the pointer
    // exactly; the right button works as well as the left.
    QMouseEvent press = MouseAt(QEvent::MouseButtonPress, QPoint(100, 50), Qt::RightButton);
    window.DragPress(&press);
    QMouseEvent move = MouseAt(QEvent::MouseMove, QPoint(120, 70), Qt::RightButton);
    window.DragMove(&move);
    EXPECT_EQ(window.pos(), QPoint(120, 70));

    QMouseEvent release = MouseAt(QEvent::MouseButtonRelease, QPoint(120, 70), Qt::RightButton);
    window.DragRelease(&release);
    // After the release, the same stray move is ignored again.
    window.DragMove(&strayMove);
    EXPECT_EQ(window.pos(), QPoint(120, 70));
}

TEST(WidgetAlphaBase, OpacityPropertyDrivesTheEffect)
{
    WidgetAlphaBase widget;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget.graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // The widget installs its QGraphicsOpacityEffect by itself, and the opacity property reads 1.0
    // before any change.
    EXPECT_DOUBLE_EQ(widget.property("opacity").toDouble(), 1.0);

    // setProperty returns true only for a declared property, so this also proves opacity is one.
    // Writing it reaches both the getter and the effect.
    ASSERT_TRUE(widget.setProperty("opacity", 0.25));
    EXPECT_DOUBLE_EQ(widget.opacity(), 0.25);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.25);
}
