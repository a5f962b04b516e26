#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class KZ_QSystemTrayIcon;
class QAction;
class QIcon;
class QMenu;

// The program's tray icon and its menu (help, about, quit). The main window owns one and
// never touches the tray icon itself: balloons go through the tray seam (TrayHost), and the
// icon's activations and the menu's actions come back as signals. Owns the icon, the menu and
// the actions (none of them has a widget parent). GUI thread only.
class MainWindowTray final : public QObject
{
    Q_OBJECT

public:
    static constexpr int BALLOON_LONG_MS = 5000;
    static constexpr int BALLOON_SHORT_MS = 2000;

    explicit MainWindowTray(const QIcon& icon, QObject* parent = nullptr);
    ~MainWindowTray() override;
    Q_DISABLE_COPY_MOVE(MainWindowTray)

    // Shows the icon in the tray.
    void Show();
    // Takes the icon out of the tray (the program is quitting).
    void Hide();
    bool IsIconVisible() const;
    // Whether the desktop has a tray: without one, closing the window minimises it instead.
    static bool IsAvailable();

    // How long a balloon of the type stays: 5000 ms for type 1, 2000 ms for type 2, 0 for any
    // other type (no balloon).
    static int BalloonMsecs(int type);
    // A balloon for BalloonMsecs(type), with the information icon, or the error icon when ok
    // is false. False when nothing was shown: a type without a balloon, no tray, or a tray
    // that cannot show messages.
    bool ShowBalloon(int type, const QString& title, const QString& message, bool ok = true);

    QMenu* Menu() const { return m_menu; }
    QAction* HelpAction() const { return m_help; }
    QAction* AboutAction() const { return m_about; }
    QAction* QuitAction() const { return m_quit; }

signals:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void helpRequested();
    void aboutRequested();
    void quitRequested();

private:
    void CreateTrayActions();
    void CreateTrayMenu();

    KZ_QSystemTrayIcon* m_icon;
    QMenu* m_menu = nullptr;
    QAction* m_help = nullptr;
    QAction* m_about = nullptr;
    QAction* m_quit = nullptr;
};
