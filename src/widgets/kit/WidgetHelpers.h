#pragma once

class QBoxLayout;
class QGridLayout;
class QPixmap;
class QString;
class QWidget;

// Free helpers the widgets use for plain backgrounds, background pictures, zero-spacing
// layouts and window masks. They keep no state and run on the GUI thread only.
//
// Palette role by mode: 0 is QPalette::Window, 1 QPalette::Base, 2 QPalette::Dark; any other
// mode sets no colour or brush. Every palette helper starts from a fresh default QPalette, so
// roles the call does not set return to the application's defaults.

// Gives the widget a fresh palette whose mode role is the opaque colour and turns automatic
// background filling on (also for a mode that sets no colour). Always true.
bool SetWidgetColor(QWidget* widget, int red, int green, int blue, int mode);
// The same with the given alpha (0 to 255).
bool SetWidgetColorAlpha(QWidget* widget, int red, int green, int blue, int alpha, int mode);

// A brush of the pixmap on the widget's own background role of a fresh palette, filling on.
bool SetWidgetBackgroundPixmap(QWidget* widget, const QPixmap& pixmap);

// Non-empty path: the picture (format taken from its content) becomes a brush on the mode
// role of a fresh palette, filling on; with fixSize the widget's fixed size becomes the
// picture's size. False, with the widget unchanged, when the picture does not load.
// Empty path: the mode role gets a transparent brush, filling is left as it is; true.
bool SetWidgetBackgroundImage(QWidget* widget, const QString& path, int mode = 0, bool fixSize = false);

// Non-empty path: the style sheet "background-image:url(path);"; with fixSize the widget's
// fixed size becomes the picture's size when the picture loads. An empty path changes nothing.
void SetWidgetBackgroundStyle(QWidget* widget, const QString& path, bool fixSize);

// Spacing (vertical, horizontal and general) and margins 0. Always true.
bool SetGridLayoutNoSpacing(QGridLayout* layout);
// Margins and spacing 0, for horizontal and vertical box layouts alike. Always true.
bool SetBoxLayoutNoSpacing(QBoxLayout* layout);
bool SetBoxLayoutNoSpacing2(QBoxLayout* layout);

// Masks the widget to a rounded rectangle over its current size, both radii r (pixels).
// A later resize does not update the mask: callers set it again after resizing.
void SetWidgetRoundedMask(QWidget* widget, double r);
// Masks the widget to the ellipse inside the given rectangle of its current size.
void SetWidgetEllipseMask(QWidget* widget, int x, int y, int width, int height);

// The tool tip that shows text as it stands. Qt takes a tool tip that looks like markup for
// rich text (an "<img>" in it would draw a local file), so such a text comes back escaped
// inside a paragraph that keeps its spaces and line breaks; any other text comes back as is.
QString PlainToolTip(const QString& text);
