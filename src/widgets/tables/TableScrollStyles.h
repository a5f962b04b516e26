#pragma once

class QScrollArea;
class QString;

// The scroll-bar looks of the table framework, as style sheets for the vertical bar of a
// scroll area. Styles 1 and 2 are grey bars on an unstyled area; 3, 4 and 5 are transparent
// bars on a transparent area (5 without arrow pictures). The flow table with the queued
// reload has its own style 3: the bar of style 2 on a transparent area.

// The bar's style sheet for the style; empty for an unknown style.
QString TableScrollBarStyle(int style, bool flowFastReload = false);
// Applies the style to the area and its viewport; an unknown style changes nothing.
void ApplyTableScrollStyle(QScrollArea* area, int style, bool flowFastReload = false);
