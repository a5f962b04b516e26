#pragma once

class QWidget;

// The three parts of a main-window bar: a fixed-width edge on either side of a middle that
// stretches and holds the bar's content. Creating it fixes the bar's height, lays the parts out
// in one row on the bar and gives them the bars' green. The bar owns the parts; GUI thread only.
struct BarParts
{
    // Edge widths in pixels; every part gets the bar's height.
    BarParts(QWidget* bar, int height, int leftEdgeWidth, int rightEdgeWidth);

    QWidget* leftEdge;
    QWidget* rightEdge;
    QWidget* middle;
};
