/*
 * Sends each mouse and hover event to the plain QWidget handler, skipping QLabel's own handling.
 */
#include "GN_QLabel.h"

GN_QLabel::GN_QLabel()
    : QLabel()
{
}

GN_QLabel::~GN_QLabel() = default;

void GN_QLabel::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
}

void GN_QLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
}

void GN_QLabel::enterEvent(QEvent* event)
{
    QWidget::enterEvent(event);
}

void GN_QLabel::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
}
