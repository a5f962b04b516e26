#include "My_button_Style_B.h"

#include <QGraphicsDropShadowEffect>

My_button_Style_B::My_button_Style_B(int frames, QWidget* parent)
    : My_button(frames, parent)
{
}

void My_button_Style_B::AddDropShadow()
{
    // setGraphicsEffect deletes a previous effect and takes ownership of the new one.
    m_shadow = new QGraphicsDropShadowEffect(this);
    m_shadow->setOffset(1, 3);
    m_shadow->setColor(Qt::gray);
    m_shadow->setBlurRadius(5);
    setGraphicsEffect(m_shadow);
}

void My_button_Style_B::enterEvent(QEvent* /*event*/)
{
    PlainEnter();
}

void My_button_Style_B::leaveEvent(QEvent* /*event*/)
{
    PlainLeave();
}

void My_button_Style_B::mousePressEvent(QMouseEvent* /*event*/)
{
    PlainPress();
}

void My_button_Style_B::mouseReleaseEvent(QMouseEvent* event)
{
    PlainRelease(event);
}
