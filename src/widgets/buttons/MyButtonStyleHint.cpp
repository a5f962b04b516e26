/*
 * Adds to the sprite button a child widget with a picture background, placed at a fixed rectangle
 * in button coordinates and shown or hidden on demand.
 */
#include "MyButtonStyleHint.h"

#include "WidgetHelpers.h"

MyButtonStyleHint::MyButtonStyleHint(int frames,
    QWidget* parent,
    const QString& picture,
    int width,
    int height,
    int x,
    int y)
    : My_button(frames, parent)
    , m_hint(new QWidget(this))
{
    m_hint->setGeometry(x, y, width, height);
    SetWidgetBackgroundImage(m_hint, picture);
}

void MyButtonStyleHint::SetHintHidden(bool hidden)
{
    m_hint->setHidden(hidden);
}

QWidget* MyButtonStyleHint::HintWidget() const
{
    return m_hint;
}
