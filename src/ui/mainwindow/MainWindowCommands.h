#pragma once

#include <QSystemTrayIcon>

class QMouseEvent;
class QString;

// What the UI hub asks of the main window. The main window derives from QWidget and from this
// interface and hands itself to UiDriverManager::SetMainWindow from its constructor; the hub
// reaches these operations by casting the stored widget, so a window without the interface
// simply gets no commands. Every call comes on the GUI thread.
class MainWindowCommands
{
public:
    virtual ~MainWindowCommands() = default;

    // Hides the window; the program stays in the tray.
    virtual void McloseHide() = 0;
    // Quits the program.
    virtual void Qclose() = 0;
    // Shows a tray balloon (through the tray seam, TrayHost): type 1 for 5000 ms, type 2 for
    // 2000 ms, any other type not at all; other is not used. Without a tray the notice goes to
    // the desktop's notification service, and without that to the notice toast (and the log).
    virtual void Slot_ShowMessageToTrayIconBubble(int type, QString title, QString msg, QString other) = 0;
    // Takes back the desktop's notification of a notice that no longer holds (a tray balloon
    // goes by itself).
    virtual void WithdrawTrayNotice(const QString& title, const QString& msg) = 0;
    // A tray activation; Trigger shows the main window, or the login window while nobody is
    // logged in.
    virtual void iconActivated(QSystemTrayIcon::ActivationReason reason) = 0;
    // Toggles between the normal and the maximised rectangle; returns the new maximised flag.
    virtual bool switch_normal_max_size() = 0;
    // Window dragging by a press, moves and a release on another widget (the event is not
    // owned and not kept).
    virtual void DragStart(QMouseEvent* event) = 0;
    virtual void DragMove(QMouseEvent* event) = 0;
    virtual void DragDone(QMouseEvent* event) = 0;
};
