#pragma once

#include <QList>
#include <QString>

#include "TrayHost.h"

// A TrayHost for displays without a tray: it records every balloon it is asked to show,
// reports the tray as available or not as the test chooses, and installs itself as the
// process-wide tray host for its lifetime. GUI thread only, like the real one.
class RecordingTrayHost final : public platform::TrayHost
{
public:
    struct Balloon
    {
        QSystemTrayIcon* icon = nullptr;
        QString title;
        QString message;
        QSystemTrayIcon::MessageIcon kind = QSystemTrayIcon::NoIcon;
        int msecs = 0;
    };

    RecordingTrayHost();
    ~RecordingTrayHost() override;
    Q_DISABLE_COPY_MOVE(RecordingTrayHost)

    bool isSystemTrayAvailable() const override;
    bool showMessage(QSystemTrayIcon* icon,
                     const QString& title,
                     const QString& message,
                     QSystemTrayIcon::MessageIcon kind,
                     int msecs) override;

    void setAvailable(bool available);
    QList<Balloon> balloons() const;

private:
    bool m_available = true;
    QList<Balloon> m_balloons;
};
