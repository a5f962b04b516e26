#pragma once

class QPoint;

// Where the main window is, for widgets of the kit that open relative to it (the message
// boxes). The window belongs to the UI hub, a higher layer the kit cannot include: the hub
// installs a function here at start-up. Without one (widget tests, a box opened before the
// hub) the position is (0, 0).
class MainWindowAnchor final
{
public:
    using Function = QPoint (*)();

    MainWindowAnchor() = delete;

    // GUI thread. nullptr removes the function.
    static void set(Function function);
    // The main window's origin in global coordinates.
    static QPoint globalPos();
};
