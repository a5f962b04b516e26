#include "WidgetAlphaBase.h"

#include <QGraphicsOpacityEffect>

WidgetAlphaBase::WidgetAlphaBase(QWidget* parent)
    : QWidget(parent)
    , m_effect(new QGraphicsOpacityEffect(this))
{
    // The effect keeps its own default opacity until the property is first written.
    setGraphicsEffect(m_effect);
}

WidgetAlphaBase::~WidgetAlphaBase() = default;

double WidgetAlphaBase::opacity() const
{
    return m_opacity;
}

void WidgetAlphaBase::setOpacity(double opacity)
{
    m_opacity = opacity;
    m_effect->setOpacity(opacity);
}
