/*
 * Supplies the default tray host, which hands each call straight to QSystemTrayIcon. It also
 * defines the accessor and setter, which route through Overridable so that a test can put its own
 * host in place.
 */
#include "TrayHost.h"

#include <QString>

#include "Overridable.h"

namespace platform {

namespace {

class QtTrayHost final : public TrayHost
{
public:
    bool isSystemTrayAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    bool showMessage(QSystemTrayIcon* icon,
                     const QString& title,
                     const QString& message,
                     QSystemTrayIcon::MessageIcon kind,
                     int msecs) override
    {
        // The null icon is checked first, so Qt is not asked about the tray at all for a missing
        // icon. The tray checks run on every call.
        if (!icon || !QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) {
            return false;
        }
        // Qt's showMessage returns nothing, so true here means the message was handed over, not
        // that it appeared.
        icon->showMessage(title, message, kind, msecs);
        return true;
    }
};

} // namespace

TrayHost& trayHost()
{
    return Overridable<TrayHost, QtTrayHost>::get();
}

void setTrayHost(TrayHost* host)
{
    Overridable<TrayHost, QtTrayHost>::set(host);
}

} // namespace platform
