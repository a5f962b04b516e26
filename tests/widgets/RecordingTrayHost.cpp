/*
 * Stands in for the platform tray: the constructor installs this object as the process-wide tray
 * host and the destructor removes it, so recording covers exactly its lifetime.
 */
#include "RecordingTrayHost.h"

RecordingTrayHost::RecordingTrayHost()
{
    platform::setTrayHost(this);
}

RecordingTrayHost::~RecordingTrayHost()
{
    platform::setTrayHost(nullptr);
}

bool RecordingTrayHost::isSystemTrayAvailable() const
{
    return m_available;
}

bool RecordingTrayHost::showMessage(QSystemTrayIcon* icon,
                                    const QString& title,
                                    const QString& message,
                                    QSystemTrayIcon::MessageIcon kind,
                                    int msecs)
{
    // Recorded even when the tray is unavailable or the icon is null; only the return value
    // reports that the balloon failed.
    m_balloons.append(Balloon{icon, title, message, kind, msecs});
    return m_available && icon;
}

void RecordingTrayHost::setAvailable(bool available)
{
    m_available = available;
}

QList<RecordingTrayHost::Balloon> RecordingTrayHost::balloons() const
{
    return m_balloons;
}
