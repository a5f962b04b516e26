#pragma once

#include <QSystemTrayIcon>

class QString;

// The desktop's system tray as the program uses it: whether there is one, and showing a
// balloon message on a tray icon. It lives with the widget kit rather than in the platform
// library because QSystemTrayIcon belongs to Qt Widgets, which the lower layers never link.
// Behind an interface so tests, whose displays have no tray, can record the balloons.
namespace platform {

class TrayHost
{
public:
    virtual ~TrayHost() = default;

    // False under a plain X server or the offscreen platform, where no tray host runs.
    virtual bool isSystemTrayAvailable() const = 0;

    // GUI thread only. Shows the balloon on the caller's icon (not owned) for about msecs
    // milliseconds. False when nothing could be shown: no icon, no tray, or a tray that
    // cannot show messages.
    virtual bool showMessage(QSystemTrayIcon* icon,
                             const QString& title,
                             const QString& message,
                             QSystemTrayIcon::MessageIcon kind,
                             int msecs) = 0;
};

TrayHost& trayHost();
void setTrayHost(TrayHost* host); // not owned; nullptr restores the default

} // namespace platform
