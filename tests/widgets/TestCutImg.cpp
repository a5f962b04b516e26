/*
 * Drives the crop frame CutImg inside a ShowPhotoDialog overlay with synthetic mouse events, then
 * checks the frame geometry and the overlay's reset, resize and mask behaviour. Each drag case
 * builds a fresh 300 x 300 fixture. It hovers first so the frame can pick the edge under the
 * cursor, then presses, moves and releases. Every case expects exactly one mouseRelease signal
 * from the overlay. The overlay tests set the area size directly and compare CropGeometry with
 * rectangles derived from that size.
 */
#include "CutImg.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QSignalSpy>

#include "ShowPhotoDialog.h"

namespace {

// The global position is mapped from the widget, so a handler that reads global coordinates sees
// the same point as one that reads local ones.
void Send(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Hovers over from (which picks the edge), presses there, moves to to and releases.
void Drag(CutImg* frame, QPoint from, QPoint to)
{
    Send(frame, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    Send(frame, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    Send(frame, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    Send(frame, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// A 300 x 300 overlay whose crop frame starts at (100, 100, 100, 100).
struct Overlay
{
    // The frame is placed last, after keep-square mode and the area size are set, so SetAreaSize
    // cannot rescale it and every case starts from 100, 100, 100, 100.
    explicit Overlay(bool square)
    {
        picture.resize(300, 300);
        overlay.SetKeepSquare(square);
        overlay.SetAreaSize(300, 300);
        frame()->setGeometry(100, 100, 100, 100);
    }
    CutImg* frame() const { return overlay.CropFrame(); }

    QWidget picture;
    // Declared after picture, so the overlay is built on an existing parent and destroyed before
    // it.
    ShowPhotoDialog overlay { &picture };
};

struct DragCase
{
    const char* what;
    bool square;
    QPoint from;
    QPoint to;
    QRect expected;
};

} // namespace

TEST(CutImg, DragsResizeOrMoveTheFrame)
{
    // In the first case the pointer moves (20, 5), yet the frame shrinks by 5 on both sides, the
    // smaller step. Growing the right edge by 11 makes a 111 square and lifts the top by 5. The
    // narrow, inverted and out-of-overlay drags leave the start rectangle unchanged. The last move
    // is clamped to x 0 and y 200, so the 100 square stays inside the 300 area.
    const DragCase cases[] = {
        { "top-left corner along the diagonal", true, { 1, 1 }, { 21, 6 }, { 105, 105, 95, 95 } },
        { "top-left corner across the diagonal", true, { 1, 1 }, { 21, -4 }, { 100, 100, 100, 100 } },
        { "bottom-right corner", false, { 98, 98 }, { 90, 88 }, { 100, 100, 92, 92 } },
        { "right edge, height follows", true, { 99, 50 }, { 110, 50 }, { 100, 95, 111, 111 } },
        { "bottom edge, rectangle mode", false, { 50, 99 }, { 50, 69 }, { 100, 100, 100, 70 } },
        { "narrower than 15", false, { 99, 50 }, { 10, 50 }, { 100, 100, 100, 100 } },
        { "top past the bottom", false, { 50, 0 }, { 50, 120 }, { 100, 100, 100, 100 } },
        { "out of the overlay", false, { 99, 50 }, { 250, 50 }, { 100, 100, 100, 100 } },
        { "move", true, { 50, 50 }, { 70, 40 }, { 120, 90, 100, 100 } },
        { "move kept inside", true, { 50, 50 }, { -500, 900 }, { 0, 200, 100, 100 } },
    };
    for (const DragCase& c : cases) {
        Overlay f(c.square);
        QSignalSpy released(&f.overlay, &ShowPhotoDialog::mouseRelease);
        Drag(f.frame(), c.from, c.to);
        EXPECT_EQ(f.frame()->geometry(), c.expected) << c.what;
        // A drag that changes nothing must still report exactly one release.
        EXPECT_EQ(released.count(), 1) << c.what;
    }
}

TEST(ShowPhotoDialog, ResetCentresASquareAndResizesKeepItsPlace)
{
    QWidget picture;
    picture.resize(300, 200);
    ShowPhotoDialog overlay(&picture);
    overlay.SetAreaSize(300, 200);
    // Before any reset the frame starts at the top-left corner.
    EXPECT_EQ(overlay.CropGeometry(), QRect(0, 0, 300, 300));
    overlay.ResetCropFrame();
    // 190 is the 200-pixel height less 5 on each side, and x = (300 - 190) / 2 = 55 centres it.
    EXPECT_EQ(overlay.CropGeometry(), QRect(55, 5, 190, 190));

    overlay.SetAreaSize(600, 400);
    // Doubling the area doubles every coordinate: 55, 5, 190 become 110, 10, 380.
    EXPECT_EQ(overlay.CropGeometry(), QRect(110, 10, 380, 380));

    overlay.SetAreaSize(0, 0);
    overlay.ResetCropFrame();
    // An empty area resets to an empty frame, and the next SetAreaSize gives the centred 190
    // square again instead of scaling up from zero.
    EXPECT_EQ(overlay.CropGeometry(), QRect(0, 0, 0, 0));
    overlay.SetAreaSize(300, 200);
    EXPECT_EQ(overlay.CropGeometry(), QRect(55, 5, 190, 190));
}

TEST(ShowPhotoDialog, RectangleModeCoversTheAreaAndMasksOutsideTheFrame)
{
    QWidget picture;
    picture.resize(200, 100);
    ShowPhotoDialog overlay(&picture);
    overlay.SetKeepSquare(false);
    overlay.SetEllipse(false);
    overlay.SetMaskColor(Qt::red, 1.0);
    overlay.SetAreaSize(200, 100);
    // Without keep-square the frame covers the whole 200 x 100 area.
    EXPECT_EQ(overlay.CropGeometry(), QRect(0, 0, 200, 100));

    overlay.CropFrame()->setGeometry(50, 25, 100, 50);
    overlay.CropFrame()->hide(); // only the mask itself in the picture
    const QImage shown = overlay.grab().toImage();
    // With the mask at full opacity, a point outside the frame is pure red, while the frame's
    // centre is not.
    EXPECT_EQ(shown.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_NE(shown.pixelColor(100, 50), QColor(Qt::red));
}
