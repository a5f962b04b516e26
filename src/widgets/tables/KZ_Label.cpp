/*
 * Passes every press, release, enter and leave to the owning C_IconText after the label's own
 * handling, so clicks and hover on any label act on the whole item.
 */
#include "KZ_Label.h"

#include "C_IconText.h"

KZ_Label::KZ_Label(C_IconText* owner)
    : QLabel(nullptr)
    , m_owner(owner)
{
}

void KZ_Label::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    m_owner->ForwardPress(event);
}

void KZ_Label::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    m_owner->ForwardRelease(event);
}

void KZ_Label::enterEvent(QEvent* event)
{
    QWidget::enterEvent(event);
    m_owner->ForwardEnter(event);
}

void KZ_Label::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_owner->ForwardLeave(event);
}
