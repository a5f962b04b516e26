/*
 * Paints a round percentage gauge from a stored text. Each paint recomputes the radius and centre
 * from the current size. It then draws, in order, an inner disc, the value sector, a
 * half-transparent centre disc over the sector's middle and the text with "%" on top. Colours are
 * looked up by key in a map filled at construction: the paint reads keys 1, 4 and 5, and
 * DrawOuterDisc reads keys 6 to 10.
 */
#include "MyRoundPBar.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QRadialGradient>

MyRoundPBar::MyRoundPBar(QWidget* parent, int width, int height)
    : QProgressBar(parent)
{
    setObjectName(QStringLiteral("roundGauge"));
    setFixedSize(width, height);
    m_colours.insert(1, QColor(8, 8, 8));
    m_colours.insert(2, QColor(200, 200, 200));
    m_colours.insert(3, QColor(20, 172, 213));
    m_colours.insert(4, QColor(240, 240, 240, 150));
    m_colours.insert(5, QColor(220, 220, 220, 150));
    m_colours.insert(6, QColor(220, 220, 220, 150));
    m_colours.insert(7, QColor(220, 220, 220, 150));
    m_colours.insert(8, QColor(240, 240, 240, 150));
    m_colours.insert(9, QColor(220, 220, 220, 150));
    m_colours.insert(10, QColor(Qt::gray));
    UpdateGeometry();
    repaint();
}

void MyRoundPBar::SetValueText(const QString& text)
{
    m_valueText = text;
    repaint();
}

QString MyRoundPBar::ValueText() const
{
    return m_valueText;
}

int MyRoundPBar::Radius() const
{
    return std::min(width(), height()) / 2;
}

QFont MyRoundPBar::ValueFont() const
{
    QFont font;
    font.setPointSize(std::max(1, static_cast<int>(0.53 * 0.49 * Radius())));
    font.setBold(true);
    return font;
}

void MyRoundPBar::UpdateGeometry()
{
    m_radius = Radius();
    m_centre = QRectF(rect()).center();
    // Example: a 200 x 150 widget gives r 75, so radii of 60, 52.5 and 36.75, and a value font of
    // point size 19.
    m_radius80 = 0.8 * m_radius;
    m_radius70 = 0.7 * m_radius;
    m_radius49 = 0.49 * m_radius;
}

void MyRoundPBar::paintEvent(QPaintEvent*)
{
    UpdateGeometry();
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    QRadialGradient inner(m_centre, m_radius80);
    inner.setColorAt(0, m_colours.value(4));
    inner.setColorAt(1, m_colours.value(5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(inner);
    painter.drawEllipse(m_centre, m_radius80, m_radius80);

    // toDouble gives 0 for a text that is not a number, but takes "nan" and "inf": the
    // sector is drawn for the value held to 0-100 (not-a-number as 0).
    const double read = m_valueText.toDouble();
    const double value = std::isnan(read) ? 0.0 : std::clamp(read, 0.0, 100.0);
    m_pieRect = QRectF(m_centre.x() - m_radius70, m_centre.y() - m_radius70, 2 * m_radius70, 2 * m_radius70);
    painter.setBrush(QColor(20, 172, 213));
    // Qt angles are sixteenths of a degree, with positive meaning counter-clockwise: start 1440 is
    // 12 o'clock, and a value of 50 gives a span of -2880, half a turn clockwise.
    painter.drawPie(m_pieRect, 1440, static_cast<int>(-(value * 3.6 * 16)));

    painter.setOpacity(0.7);
    painter.setPen(QPen(QColor(200, 200, 200), 1));
    QRadialGradient centre(m_centre, m_radius49);
    centre.setColorAt(0, QColor(220, 220, 220));
    centre.setColorAt(0.5, QColor(220, 220, 220));
    centre.setColorAt(0.8, QColor(240, 240, 240));
    centre.setColorAt(1, QColor(220, 220, 220));
    painter.setBrush(centre);
    painter.drawEllipse(m_centre, m_radius49, m_radius49);
    painter.setOpacity(1);

    painter.setPen(m_colours.value(1));
    painter.setFont(ValueFont());
    const QRectF textRect(m_centre.x() - m_radius49, m_centre.y() - m_radius49, 2 * m_radius49, 2 * m_radius49);
    // The text is shown as stored, so "150" reads 150% over a full sector.
    painter.drawText(textRect, Qt::AlignCenter, m_valueText + QLatin1Char('%'));
}

void MyRoundPBar::DrawOuterDisc(QPainter* painter)
{
    // Uses the centre and radius from the last UpdateGeometry, so it matches the size of the last
    // paint.
    painter->setPen(QPen(m_colours.value(10), 1));
    QRadialGradient outer(m_centre, m_radius);
    outer.setColorAt(0, m_colours.value(6));
    outer.setColorAt(0.4, m_colours.value(7));
    outer.setColorAt(0.5, m_colours.value(8));
    outer.setColorAt(1, m_colours.value(9));
    painter->setBrush(outer);
    painter->drawEllipse(m_centre, m_radius, m_radius);
}

void MyRoundPBar::DrawGloss(QPainter* painter)
{
    painter->setPen(Qt::NoPen);
    QRadialGradient gloss(m_centre, m_radius70);
    for (double at : { 0.0, 0.7, 0.85, 1.0 }) {
        gloss.setColorAt(at, QColor(255, 255, 255, 200));
    }
    painter->setBrush(gloss);
    // Start 90 is under 6 degrees and span 5760 is a full turn, so the whole value-sector
    // rectangle from the last paint is covered in one even white, since all four stops are the
    // same colour.
    painter->drawPie(m_pieRect, 90, 5760);
}
