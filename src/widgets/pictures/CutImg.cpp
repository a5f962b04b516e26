/*
 * A movable, resizable crop frame that works inside its parent widget. While no button is held,
 * each mouse move records which edges the pointer is near and sets a matching cursor. During a
 * left-button drag, CalcGeometry uses those hover flags to turn the pointer's travel since
 * m_lastPoint into a new geometry. That geometry is applied only when it stays inside the parent;
 * when no edge flag is set, the frame is moved instead and clamped to the parent. paintEvent draws
 * the outline, the handles and the optional rule-of-thirds guides.
 */
#include "CutImg.h"

#include <algorithm>
#include <cstdlib>

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

CutImg::CutImg(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("cropFrame"));
    setWindowFlags(Qt::FramelessWindowHint);
    // Tracking delivers move events with no button held, which UpdateEdges needs for the hover
    // flags and cursor.
    setMouseTracking(true);
    // Starting geometry in parent coordinates; the owner normally replaces it.
    setGeometry(0, 0, 100, 100);
    m_pictureLabel = new QLabel(this);
    m_pictureLabel->setMouseTracking(true);
    auto* layout = new QGridLayout(this);
    // Zero margins let the label cover the whole frame, so its tracking is switched on as well.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pictureLabel);
}

void CutImg::SetShowGuides(bool show)
{
    m_showGuides = show;
    update();
}

void CutImg::SetKeepSquare(bool square)
{
    m_keepSquare = square;
    update();
}

void CutImg::mousePressEvent(QMouseEvent* event)
{
    // The press point is kept for any button, but only the left button starts a drag; the edge
    // flags still hold the values from the last hover.
    m_lastPoint = event->pos();
    m_dragging = event->button() == Qt::LeftButton;
}

void CutImg::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
    // Emitted for any button, so listeners can read the final geometry after each drag.
    emit mouseRelease();
}

void CutImg::UpdateEdges(const QPoint& pos)
{
    const QRect r = rect();
    // rect().right() is width() - 1, so both sides are measured on the frame's last pixel column
    // or row; "near" means strictly under EDGE_DISTANCE pixels away.
    m_nearLeft = std::abs(pos.x() - r.left()) < EDGE_DISTANCE;
    m_nearRight = std::abs(pos.x() - r.right()) < EDGE_DISTANCE;
    m_nearBottom = std::abs(pos.y() - r.bottom()) < EDGE_DISTANCE;
    m_nearTop = std::abs(pos.y() - r.top()) < EDGE_DISTANCE;
    const bool side = m_nearLeft || m_nearRight;
    const bool end = m_nearTop || m_nearBottom;
    if (side && !end) {
        setCursor(Qt::SizeHorCursor);
    } else if (end && !side) {
        setCursor(Qt::SizeVerCursor);
    } else if ((m_nearTop && m_nearLeft) || (m_nearBottom && m_nearRight)) {
        setCursor(Qt::SizeFDiagCursor);
    } else if (side && end) {
        setCursor(Qt::SizeBDiagCursor);
    } else {
        setCursor(Qt::SizeAllCursor);
    }
}

void CutImg::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->pos();
    if (!m_dragging) {
        UpdateEdges(pos);
        return;
    }
    // geometry() is in the parent's coordinates; the pointer deltas are in frame coordinates,
    // which matches because only sizes and offsets are added.
    QWidget* area = parentWidget();
    const QRect next = CalcGeometry(geometry(), pos);
    // The resize step is dropped whole rather than clipped when it would leave the parent.
    if (area != nullptr && area->rect().contains(next)) {
        setGeometry(next);
    }
    // Only the right and bottom edges follow the pointer within frame coordinates; for left, top
    // or a plain move the frame's origin shifts with the pointer, so the press point stays valid.
    m_lastPoint = QPoint(m_nearRight ? pos.x() : m_lastPoint.x(), m_nearBottom ? pos.y() : m_lastPoint.y());
    if (m_nearLeft || m_nearRight || m_nearTop || m_nearBottom || area == nullptr) {
        return;
    }
    // Plain move: the frame's origin follows the pointer's offset from the press point, and the
    // next lines clamp it first at 0 and then against the parent's far edge.
    QPoint target = this->pos() + (pos - m_lastPoint);
    target.setX(std::max(0, target.x()));
    if (target.x() + width() > area->width()) {
        target.setX(area->width() - width());
    }
    target.setY(std::max(0, target.y()));
    if (target.y() + height() > area->height()) {
        target.setY(area->height() - height());
    }
    move(target);
}

QRect CutImg::CalcGeometry(const QRect& g, const QPoint& pos) const
{
    // For example, dx = 6 and dy = 4 at the top-left corner give m = 4, so left and top each grow
    // by 4; at the top-right corner the same motion does nothing, because that corner needs dx and
    // dy of opposite signs.
    const int dx = pos.x() - m_lastPoint.x();
    const int dy = pos.y() - m_lastPoint.y();
    QRect n = g;
    const bool side = m_nearLeft || m_nearRight;
    const bool end = m_nearTop || m_nearBottom;
    if (side && end) {
        // A corner moves along its diagonal by the smaller of the two distances, and only
        // when the pointer moves along that diagonal.
        const int m = std::min(std::abs(dx), std::abs(dy));
        const int sx = dx > 0 ? m : -m;
        const int sy = dy > 0 ? m : -m;
        const long long product = static_cast<long long>(dx) * dy;
        if (m_nearTop && m_nearLeft && product > 0) {
            n.setLeft(n.left() + sx);
            n.setTop(n.top() + sy);
        } else if (m_nearTop && m_nearRight && product < 0) {
            n.setRight(n.right() + sx);
            n.setTop(n.top() + sy);
        } else if (m_nearBottom && m_nearRight && product > 0) {
            n.setRight(n.right() + sx);
            n.setBottom(n.bottom() + sy);
        } else if (m_nearBottom && m_nearLeft && product < 0) {
            n.setLeft(n.left() + sx);
            n.setBottom(n.bottom() + sy);
        }
    } else if (side) {
        if (m_nearLeft) {
            n.setLeft(n.left() + dx);
        } else {
            n.setRight(n.right() + dx);
        }
        if (m_keepSquare) {
            // In square mode the other dimension changes by the same k, split around the centre: k
            // = 5 gives half = 2, top moves up 2 and bottom down 3; k = -5 gives half = -2
            // (truncation), top +2 and bottom -3.
            const int k = n.width() - g.width();
            const int half = k / 2;
            n.setTop(n.top() - half);
            n.setBottom(n.bottom() + k - half);
        }
    } else if (end) {
        if (m_nearBottom) {
            n.setBottom(n.bottom() + dy);
        } else {
            n.setTop(n.top() + dy);
        }
        if (m_keepSquare) {
            const int k = n.height() - g.height();
            const int half = k / 2;
            n.setLeft(n.left() - half);
            n.setRight(n.right() + k - half);
        }
    }
    // Both sides are checked: a frame dragged past its opposite edge would crop nothing.
    if (n.width() < MINIMUM_SIDE || n.height() < MINIMUM_SIDE) {
        return g;
    }
    return n;
}

void CutImg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QPen dashed(Qt::white);
    dashed.setDashPattern({ 5, 3, 5, 3 });
    // Four pixels wide, blue at alpha 150.
    QPen solid(QColor(54, 158, 254, 150));
    solid.setWidth(4);
    const int w = width();
    const int h = height();

    painter.setPen(solid);
    if (m_keepSquare) {
        painter.drawRect(0, 0, w, w);
    } else {
        painter.drawRect(0, 0, w, h);
        // Eight 2 x 2 handles: the four corners and the middles of the four sides.
        const QPoint handles[] = { { 0, 0 },
            { 0, h - 2 },
            { 0, h / 2 - 2 },
            { w / 2 - 2, 0 },
            { w / 2 - 2, h - 2 },
            { w - 2, 0 },
            { w - 2, h - 2 },
            { w - 2, h / 2 - 2 } };
        for (const QPoint& handle : handles) {
            painter.drawRect(handle.x(), handle.y(), 2, 2);
        }
    }
    if (m_showGuides) {
        painter.setPen(dashed);
        const int thirdW = w / 3;
        const int thirdH = h / 3;
        painter.drawLine(thirdW, 0, thirdW, h);
        painter.drawLine(2 * thirdW, 0, 2 * thirdW, h);
        painter.drawLine(0, thirdH, w, thirdH);
        painter.drawLine(0, 2 * thirdH, w, 2 * thirdH);
        // The circle's diameter is the width, so it is round only in a square frame.
        painter.drawEllipse(0, 0, w, w);
    }
}

void CutImg::resizeEvent(QResizeEvent*) { }
