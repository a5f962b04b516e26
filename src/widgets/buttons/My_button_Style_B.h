#pragma once

#include "My_button.h"

class QGraphicsDropShadowEffect;

// A sprite button whose frame is set by its owner (ticks and toggles): the mouse only
// produces signals (no Iclicked, no frame change, no clickable check). It can carry a drop
// shadow, owned by the button once added.
class My_button_Style_B : public My_button
{
    Q_OBJECT

public:
    explicit My_button_Style_B(int frames, QWidget* parent = nullptr);

    // A grey drop shadow, offset (1, 3) and blur radius 5, as the button's effect.
    void AddDropShadow();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QGraphicsDropShadowEffect* m_shadow = nullptr;
};
