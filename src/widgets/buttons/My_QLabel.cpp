/*
 * A single attribute makes the label ignore all mouse events.
 */
#include "My_QLabel.h"

My_QLabel::My_QLabel(QWidget* parent)
    : QLabel(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

My_QLabel::~My_QLabel() = default;
