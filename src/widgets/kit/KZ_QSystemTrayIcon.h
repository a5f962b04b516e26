#pragma once

#include <QSystemTrayIcon>

class QEvent;

// A tray icon class that declares signals for the pointer entering and leaving the icon.
// Qt reports no such events for tray icons, so nothing emits them yet.
class KZ_QSystemTrayIcon final : public QSystemTrayIcon
{
    Q_OBJECT

public:
    explicit KZ_QSystemTrayIcon(QObject* parent = nullptr);
    ~KZ_QSystemTrayIcon() override;
    Q_DISABLE_COPY_MOVE(KZ_QSystemTrayIcon)

signals:
    void signal_enterEvent(QEvent* event);
    void signal_leaveEvent(QEvent* event);
};
