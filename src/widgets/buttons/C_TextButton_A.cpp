/*
 * Overrides only the hover handling of the text link, keeping its press, release and guarded click
 * emissions.
 */
#include "C_TextButton_A.h"

C_TextButton_A::C_TextButton_A(QWidget* parent)
    : C_TextButton(parent)
{
}

void C_TextButton_A::enterEvent(QEvent* /*event*/)
{
    if (!m_clickable) {
        return;
    }
    emit mouseIn();
}

void C_TextButton_A::leaveEvent(QEvent* /*event*/)
{
    if (!m_clickable) {
        return;
    }
    m_pressed = false;
    emit mouseOut();
}
