#pragma once

class QString;

// What the UI hub asks of the bottom bar (UI code 2): its connection-error strip. The bottom
// bar derives from QWidget and from this interface; the hub casts the registered widget. GUI
// thread only.
class BottomBarCommands
{
public:
    virtual ~BottomBarCommands() = default;

    // Hides the strip when show is false; otherwise shows the text in it. The type is passed
    // on for the bar to use or ignore.
    virtual void ShowConnectionError(bool show, int type, const QString& text) = 0;
};
