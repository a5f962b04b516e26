#pragma once

#include <QStringList>

class QWidget;

// Looks over a shown widget tree at its fixed size, its layouts settled, for what the user would see cut: a label
// whose text needs more room than the label has, a text shortened with "..." or "…" that
// gives the full text nowhere (tool tip), and a widget that reaches outside its parent (the
// parent clips it). Hidden widgets and other windows (popups) are left out. One line per
// problem, naming the widget by class, object name and text; empty when everything fits.
QStringList WidgetFitProblems(const QWidget* root);
