#pragma once

#include <QLabel>
#include <QRect>

// A square box moved inside a bounding area (400 x 400 unless set) by dragging its inside,
// and resized, square, from the 6 x 6 grip in its bottom-right corner (at least 10 pixels,
// never past the area). Each release emits overmove(). GUI thread only.
class KZ_MoveBox final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KZ_MoveBox)

public:
    static constexpr int MINIMUM_SIDE = 10;

    // The two further values are not used.
    KZ_MoveBox(QWidget* parent, int, int);

    void SetBounds(int width, int height);
    // Stores the values only.
    void SetBoxSize(int width, int height);
    QRect GetRect() const;

signals:
    void overmove();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    enum Mode { Idle = 0, Moving = 1, Resizing = 2 };

    QLabel* m_grip = nullptr;
    int m_mode = Idle;
    int m_offsetX = 0;
    int m_offsetY = 0;
    QWidget* m_parent;
    int m_boundWidth = 400;
    int m_boundHeight = 400;
    int m_boxX = 0;
    int m_boxY = 0;
    int m_boxWidth = 100;
    int m_boxHeight = 100;
    QRect m_boxRect;
};
