#pragma once

#include <QWidget>

class C_Box_Change;
class QMouseEvent;

// The drag grip at the right edge of a C_Box_Change: a press starts a drag, each move
// widens or narrows the cell by the pointer's horizontal travel (never below
// C_Box_Change::MINIMUM_WIDTH), a release ends it. A disabled cell gets no mouse events.
class c_Move_Box final : public QWidget
{
    Q_DISABLE_COPY_MOVE(c_Move_Box)

public:
    c_Move_Box(C_Box_Change* cell, bool variant);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool m_variant;
    C_Box_Change* m_cell;
    int m_lastX = 0;
    bool m_dragging = false;
};
