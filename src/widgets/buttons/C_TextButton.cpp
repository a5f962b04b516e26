/*
 * Implements a label that acts as a text link: enter underlines the stored text with rich-text
 * tags, leave restores it, and a press then release emits the click signals. m_text keeps the
 * plain text, so the underline is added and removed without nesting tags. The click emissions run
 * inside GuardClickEmissions, labelled with the runtime class name and the handler.
 */
#include "C_TextButton.h"

#include <QMouseEvent>

#include "ClickEmissionGuard.h"

C_TextButton::C_TextButton(QWidget* parent)
    : QLabel(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void C_TextButton::SetText(const QString& text)
{
    m_text = text;
    setText(text);
}

QString C_TextButton::Text() const
{
    return m_text;
}

void C_TextButton::SetId(int id)
{
    m_id = id;
}

int C_TextButton::GetId() const
{
    return m_id;
}

void C_TextButton::SetClickable(bool clickable)
{
    m_clickable = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void C_TextButton::enterEvent(QEvent* /*event*/)
{
    if (!m_clickable) {
        return;
    }
    emit mouseIn();
    // Built from m_text each time, so repeated enters never stack tags.
    setText(QStringLiteral("<u>") + m_text + QStringLiteral("</u>"));
}

void C_TextButton::leaveEvent(QEvent* /*event*/)
{
    if (!m_clickable) {
        return;
    }
    m_pressed = false;
    emit mouseOut();
    setText(m_text);
}

void C_TextButton::mousePressEvent(QMouseEvent* /*event*/)
{
    if (!m_clickable) {
        return;
    }
    m_pressed = true;
    emit dowm_clicked();
}

void C_TextButton::mouseReleaseEvent(QMouseEvent* /*event*/)
{
    if (!m_clickable || !m_pressed) {
        return;
    }
    GuardClickEmissions(
        QString::fromLatin1(metaObject()->className()) + QStringLiteral("::mouseReleaseEvent"), [this]() {
            emit clicked();
            emit Dclicked(m_id);
        });
    m_pressed = false;
}
