/*
 * Defines the tray icon's constructor and defaulted destructor; neither adds any behaviour of its
 * own.
 */
#include "KZ_QSystemTrayIcon.h"

KZ_QSystemTrayIcon::KZ_QSystemTrayIcon(QObject* parent)
    : QSystemTrayIcon(parent)
{
}

KZ_QSystemTrayIcon::~KZ_QSystemTrayIcon() = default;
