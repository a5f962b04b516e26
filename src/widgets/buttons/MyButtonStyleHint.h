#pragma once

#include "My_button.h"

// A sprite button with a hint picture (a child widget, for example a "new" mark) placed
// over it at a fixed rectangle.
class MyButtonStyleHint : public My_button
{
    Q_OBJECT

public:
    // The hint widget at (x, y, width, height) with picture as its background.
    MyButtonStyleHint(int frames, QWidget* parent, const QString& picture, int width, int height, int x, int y);

    void SetHintHidden(bool hidden);
    QWidget* HintWidget() const;

private:
    QWidget* m_hint;
};
