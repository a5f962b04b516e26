/*
 * Splits a bar into a fixed-width left edge, a stretching middle and a fixed-width right edge, all
 * the same height and the same green. The bar's own layout holds the three parts.
 */
#include "BarParts.h"

#include <QGridLayout>
#include <QWidget>

#include "WidgetHelpers.h"

namespace {

constexpr int BAR_RED = 83;
constexpr int BAR_GREEN = 162;
constexpr int BAR_BLUE = 83;

} // namespace

BarParts::BarParts(QWidget* bar, int height, int leftEdgeWidth, int rightEdgeWidth)
    : leftEdge(new QWidget(bar))
    , rightEdge(new QWidget(bar))
    , middle(new QWidget(bar))
{
    bar->setFixedHeight(height);
    bar->setAutoFillBackground(true);
    leftEdge->setFixedSize(leftEdgeWidth, height);
    rightEdge->setFixedSize(rightEdgeWidth, height);
    middle->setFixedHeight(height);
    // Each part is coloured separately because the parts cover the whole bar.
    for (QWidget* part : { leftEdge, rightEdge, middle }) {
        SetWidgetColor(part, BAR_RED, BAR_GREEN, BAR_BLUE, 0);
    }
    auto* outer = new QGridLayout();
    SetGridLayoutNoSpacing(outer);
    outer->addWidget(leftEdge, 0, 0);
    outer->addWidget(middle, 0, 1);
    // Only the middle column stretches, so a wider bar widens the middle while the edges keep
    // their widths.
    outer->setColumnStretch(1, 1);
    outer->addWidget(rightEdge, 0, 2);
    bar->setLayout(outer);
}
