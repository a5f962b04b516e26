#include "MoveWidget_Base.h"

#include <QMouseEvent>

MoveWidget_Base::MoveWidget_Base(QWidget* parent)
    : QWidget(parent)
    , m_parent(parent)
{
}

MoveWidget_Base::~MoveWidget_Base() = default;

void MoveWidget_Base::DragPress(QMouseEvent* event)
{
    m_lastWindowPos = pos();
    m_pressGlobalPos = event->globalPos();
    m_dragOffset = m_pressGlobalPos - m_lastWindowPos;
    m_dragging = true;
}

void MoveWidget_Base::DragMove(QMouseEvent* event)
{
    if (m_dragging) {
        move(event->globalPos() - m_dragOffset);
    }
}

void MoveWidget_Base::DragRelease(QMouseEvent* /*event*/)
{
    // A title bar above the top of the screen could no longer be grabbed.
    m_lastWindowPos = pos();
    if (m_lastWindowPos.y() < 0) {
        move(m_lastWindowPos.x(), 0);
    }
    m_dragging = false;
}
