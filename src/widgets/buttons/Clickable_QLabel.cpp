#include "Clickable_QLabel.h"

#include <QCursor>

Clickable_QLabel::Clickable_QLabel(QWidget* parent)
    : QLabel(parent)
{
    setCursor(QCursor(Qt::PointingHandCursor));
}

Clickable_QLabel::~Clickable_QLabel() = default;

void Clickable_QLabel::SetPassMouseEvents(bool pass)
{
    m_passMouseEvents = pass;
}

void Clickable_QLabel::mousePressEvent(QMouseEvent* event)
{
    // The plain QWidget handling leaves the event unaccepted, so it reaches the parent too;
    // without it the event stays accepted and ends here.
    if (m_passMouseEvents) {
        QWidget::mousePressEvent(event);
    }
    m_pressed = true;
}

void Clickable_QLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_passMouseEvents) {
        QWidget::mouseReleaseEvent(event);
    }
    // Callers rely on a release outside the label still counting as a click.
    if (m_pressed) {
        m_pressed = false;
        emit clicked();
        emit Iclicked(m_id);
    }
}

void Clickable_QLabel::enterEvent(QEvent* event)
{
    QWidget::enterEvent(event);
}

void Clickable_QLabel::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
}
