/*
 * Lets the user drag a square box inside a stored bounding area and resize it from a corner grip.
 * A press picks the mode from where it lands, and each move applies that mode to the stored box
 * values and to the widget's geometry. A release clears the mode and emits overmove(). GetRect()
 * reads the stored position and size, which SetBoxSize changes without touching the widget.
 */
#include "KZ_MoveBox.h"

#include <algorithm>

#include <QGridLayout>
#include <QMouseEvent>

namespace {

const int GRIP_SIDE = 6;

} // namespace

KZ_MoveBox::KZ_MoveBox(QWidget* parent, int, int)
    : QLabel(parent)
    , m_parent(parent)
{
    setObjectName(QStringLiteral("moveBox"));
    setStyleSheet(QStringLiteral(
        "border: 1px #6490b6; border-style:solid;background-image:url(:/images/information_move_dian.png);"));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setRowStretch(0, 1);
    layout->setRowStretch(1, 0);
    layout->setRowMinimumHeight(1, 6);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(1, 0);
    layout->setColumnMinimumWidth(1, 6);
    m_grip = new QLabel();
    m_grip->setObjectName(QStringLiteral("moveBoxGrip"));
    m_grip->setFixedSize(GRIP_SIDE, GRIP_SIDE);
    m_grip->setStyleSheet(
        QStringLiteral("border: 0px;background-image:url(:/images/change_head_right_bottom_dian.png);"));
    m_grip->setCursor(Qt::SizeFDiagCursor);
    layout->addWidget(m_grip, 1, 1);
}

void KZ_MoveBox::SetBounds(int width, int height)
{
    m_boundWidth = width;
    m_boundHeight = height;
}

void KZ_MoveBox::SetBoxSize(int width, int height)
{
    m_boxWidth = width;
    m_boxHeight = height;
}

QRect KZ_MoveBox::GetRect() const
{
    return QRect(m_boxX, m_boxY, m_boxWidth, m_boxHeight);
}

void KZ_MoveBox::mousePressEvent(QMouseEvent* event)
{
    // The grid puts the grip into the bottom-right 6 x 6 of the contents; computed here
    // because a hidden box has not been laid out again after a resize.
    const QPoint at = event->pos();
    const QRect contents = contentsRect();
    // With contents running from 0 to 99, the grip spans 94 to 99 on each axis.
    const QRect grip(contents.right() - GRIP_SIDE + 1, contents.bottom() - GRIP_SIDE + 1, GRIP_SIDE, GRIP_SIDE);
    const bool inGrip = at.x() >= grip.left() && at.x() < grip.left() + grip.width() && at.y() >= grip.top()
        && at.y() < grip.top() + grip.height();
    const QPoint global = event->globalPos();
    if (inGrip) {
        m_mode = Resizing;
        // The offset keeps the press point's distance from the box's size, so a move gives the new
        // side as the stored size plus the travel: width 100, a press at global x 500 gives offset
        // 400, and the pointer at 530 gives 130.
        m_offsetX = global.x() - m_boxWidth;
        m_offsetY = global.y() - m_boxHeight;
    } else if (at.x() > 0 && at.y() > 0 && at.x() < width() - 1 && at.y() < height() - 1) {
        m_mode = Moving;
        m_offsetX = global.x() - x();
        m_offsetY = global.y() - y();
        setCursor(Qt::SizeAllCursor);
    } else {
        m_mode = Idle;
    }
}

void KZ_MoveBox::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint global = event->globalPos();
    if (m_mode == Moving) {
        // Clamps the top-left so the box stays inside the area: bound 400 and box 100 allow 0 to
        // 300.
        m_boxX = std::min(std::max(0, global.x() - m_offsetX), m_boundWidth - m_boxWidth);
        m_boxY = std::min(std::max(0, global.y() - m_offsetY), m_boundHeight - m_boxHeight);
        setGeometry(m_boxX, m_boxY, width(), height());
    } else if (m_mode == Resizing) {
        const int w = std::min(global.x() - m_offsetX, m_boundWidth - m_boxX);
        const int h = std::min(global.y() - m_offsetY, m_boundHeight - m_boxY);
        // Both sides take the smaller of the two pointer-driven sizes, each cut to the room left
        // between the box's corner and the area's edge, and never below MINIMUM_SIDE.
        const int side = std::max(MINIMUM_SIDE, std::min(w, h));
        m_boxWidth = side;
        m_boxHeight = side;
        setGeometry(x(), y(), side, side);
        setFixedSize(side, side);
    }
    m_boxRect = GetRect();
}

void KZ_MoveBox::mouseReleaseEvent(QMouseEvent*)
{
    if (m_mode == Moving) {
        setCursor(Qt::ArrowCursor);
    }
    m_mode = Idle;
    emit overmove();
}
