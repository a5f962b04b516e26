#pragma once

#include <QPoint>
#include <QWidget>

class QMouseEvent;

// Base of frameless windows that the user drags by their own title area: the subclass's
// mouse handlers call DragPress, DragMove and DragRelease. A window dropped with its top
// edge above the screen is put back at y = 0.
class MoveWidget_Base : public QWidget
{
    Q_OBJECT

public:
    explicit MoveWidget_Base(QWidget* parent = nullptr);
    ~MoveWidget_Base() override;
    Q_DISABLE_COPY_MOVE(MoveWidget_Base)

    // Starts a drag, whatever the mouse button.
    void DragPress(QMouseEvent* event);
    // Follows the pointer while a drag runs; does nothing otherwise.
    void DragMove(QMouseEvent* event);
    void DragRelease(QMouseEvent* event);

private:
    QPoint m_pressGlobalPos;
    QPoint m_dragOffset;
    QPoint m_lastWindowPos;
    bool m_dragging = false;
    QWidget* m_parent = nullptr;
};
