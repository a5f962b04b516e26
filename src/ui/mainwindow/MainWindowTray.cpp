/*
 * Wraps one tray icon with a help, about and quit menu, and relays the icon's activations and the
 * menu's choices as this object's own signals, so the owner never touches the icon. Balloons go
 * through the tray seam, not the icon's own call, and the balloon type decides whether one is
 * attempted and for how long.
 */
#include "MainWindowTray.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

#include "PlainText.h"

#include "KZ_QSystemTrayIcon.h"
#include "TrayHost.h"

MainWindowTray::MainWindowTray(const QIcon& icon, QObject* parent)
    : QObject(parent)
    , m_icon(new KZ_QSystemTrayIcon(this))
{
    m_icon->setIcon(icon);
    // The actions are built first, because CreateTrayMenu adds m_help, m_about and m_quit, which
    // must already exist.
    CreateTrayActions();
    CreateTrayMenu();
    connect(m_icon, &QSystemTrayIcon::activated, this, &MainWindowTray::activated);
}

MainWindowTray::~MainWindowTray()
{
    // The menu has no parent, and the icon must not point at a deleted menu.
    m_icon->setContextMenu(nullptr);
    delete m_menu;
}

void MainWindowTray::CreateTrayActions()
{
    m_help = new QAction(QIcon(QStringLiteral(":/images/sys_about.png")), QStringLiteral("帮助 (&H)"), this);
    m_about = new QAction(QStringLiteral("关于 (&A)"), this);
    m_quit = new QAction(QStringLiteral("退出 (&Q)"), this);
    connect(m_help, &QAction::triggered, this, &MainWindowTray::helpRequested);
    connect(m_about, &QAction::triggered, this, &MainWindowTray::aboutRequested);
    connect(m_quit, &QAction::triggered, this, &MainWindowTray::quitRequested);
}

void MainWindowTray::CreateTrayMenu()
{
    // The menu is created without a parent, so neither this object nor Qt deletes it; the
    // destructor does.
    m_menu = new QMenu();
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_menu->addAction(m_help);
    m_menu->addAction(m_about);
    m_menu->addSeparator();
    m_menu->addAction(m_quit);
    m_icon->setContextMenu(m_menu);
}

void MainWindowTray::Show()
{
    m_icon->show();
}

void MainWindowTray::Hide()
{
    m_icon->hide();
}

bool MainWindowTray::IsIconVisible() const
{
    return m_icon->isVisible();
}

bool MainWindowTray::IsAvailable()
{
    return platform::trayHost().isSystemTrayAvailable();
}

int MainWindowTray::BalloonMsecs(int type)
{
    // For example, type 1 gives 5000 and type 2 gives 2000, while type 0 or 3 gives 0, which
    // ShowBalloon takes to mean no balloon.
    return type == 1 ? BALLOON_LONG_MS : type == 2 ? BALLOON_SHORT_MS : 0;
}

bool MainWindowTray::ShowBalloon(int type, const QString& title, const QString& message, bool ok)
{
    const int msecs = BalloonMsecs(type);
    if (msecs == 0) {
        return false;
    }
    // A balloon may quote a peer or a document: it shows as plain text.
    return platform::trayHost().showMessage(
        m_icon, title, plainText(message), ok ? QSystemTrayIcon::Information : QSystemTrayIcon::Critical, msecs);
}
