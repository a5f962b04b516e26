#pragma once

#include <QFrame>
#include <QPoint>

class QLabel;

// The crop frame the user drags and resizes with the mouse inside its parent (the overlay of
// ShowPhotoDialog). Near an edge (within 5 pixels) the pointer resizes: a corner along its
// diagonal, a side on its own (in square mode the other dimension follows); elsewhere it moves
// the frame, kept inside the parent. A step that would leave the parent or make the frame
// narrower or lower than MINIMUM_SIDE is ignored. GUI thread only.
class CutImg final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CutImg)

public:
    static constexpr int EDGE_DISTANCE = 5;
    static constexpr int MINIMUM_SIDE = 15;

    explicit CutImg(QWidget* parent = nullptr);

    void SetShowGuides(bool show);
    void SetKeepSquare(bool square);
    // The geometry a drag from the last point to pos (frame coordinates) gives, starting
    // from geometry g, by the edge flags of the last hover; g when the result is too small.
    QRect CalcGeometry(const QRect& g, const QPoint& pos) const;

signals:
    // Declared for the frame's users; nothing emits it.
    void needMove(int dwidth, int dheight);
    void mouseRelease();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateEdges(const QPoint& pos);

    QPoint m_lastPoint;
    QPoint m_unused;
    bool m_dragging = false;
    bool m_nearLeft = false;
    bool m_nearRight = false;
    bool m_nearBottom = false;
    bool m_nearTop = false;
    QLabel* m_pictureLabel = nullptr;
    bool m_showGuides = true;
    bool m_keepSquare = true;
};
