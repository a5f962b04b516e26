#pragma once

#include <QColor>
#include <QMap>
#include <QProgressBar>
#include <QRectF>

class QPainter;

// A round percentage gauge drawn over a progress-bar widget: a disc, a clockwise sector of
// the value from 12 o'clock and the value with "%" in the middle. The value is a text read
// as a number (anything else counts as 0); the progress bar's own value is not used. GUI
// thread only.
class MyRoundPBar final : public QProgressBar
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MyRoundPBar)

public:
    MyRoundPBar(QWidget* parent, int width, int height);

    // Stores the text and repaints at once.
    void SetValueText(const QString& text);
    QString ValueText() const;
    // The font the value is drawn in for the current size: bold, point size 0.53 x 0.49 r.
    QFont ValueFont() const;
    // Radius r: half the smaller side.
    int Radius() const;
    // Further looks of the gauge, not used by its painting: an outer disc of radius r and a
    // gloss over the value sector.
    void DrawOuterDisc(QPainter* painter);
    void DrawGloss(QPainter* painter);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void UpdateGeometry();

    QString m_valueText = QStringLiteral("0");
    double m_radius = 0;
    double m_radius80 = 0;
    double m_radius70 = 0;
    double m_radius49 = 0;
    QPointF m_centre;
    QRectF m_pieRect;
    QMap<int, QColor> m_colours;
};
