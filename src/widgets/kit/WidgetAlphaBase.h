#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;

// Base of widgets that fade: the `opacity` property drives an opacity effect installed on
// the widget, so a QPropertyAnimation on "opacity" fades the whole widget. Owns the effect.
class WidgetAlphaBase : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity)

public:
    explicit WidgetAlphaBase(QWidget* parent = nullptr);
    ~WidgetAlphaBase() override;
    Q_DISABLE_COPY_MOVE(WidgetAlphaBase)

    double opacity() const;
    void setOpacity(double opacity);

private:
    double m_opacity = 1.0;
    QGraphicsOpacityEffect* m_effect = nullptr;
};
