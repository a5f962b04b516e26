#pragma once

class QWidget;

// Bringing a window to the front with Qt alone: restore it from the minimised or maximised
// state (showNormal), raise it and ask the window system for the input focus. Stacking
// below other windows is lower(); "always on top" is the Qt::WindowStaysOnTopHint flag.
// Without a window manager (test displays) raising and activating are requests the
// display may ignore; the Qt state (visible, flags) still follows. GUI thread only.

// Restores, raises and activates the widget's window; with top false it is then put below
// the other windows. True when the window has a native window (it was shown); false for a
// null widget.
bool ActivateWindow(QWidget* widget, bool top);

// Restores, raises and activates the widget's window and switches its stays-on-top flag to
// topMost (the window is shown again, since changing the flag hides it). True, false only for
// a null widget.
bool ActivateWindowTopMost(QWidget* widget, bool topMost);
