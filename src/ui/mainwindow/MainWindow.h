#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

#include "MainWindowCommands.h"

class BottomBar;
class MainMiddle;
class MainWindowTray;
class QGridLayout;
class StageLevelWidgetsContainer;
class TopBar;
class UI_ActionMsgNotice;
class UiLoadingMask;

// The frameless, translucent 930 x 690 main window with its soft shadow: top bar, page area
// and bottom bar, with the stage overlay, the notice toast and the loading overlay above them,
// and the tray icon (MainWindowTray). Balloons go to the tray; without one, to the desktop's
// notification service, and without that either, to the notice toast. It is hidden at
// start-up; the login road, a tray click or a second start shows it. Closing hides it to the
// tray, or minimises it where the desktop has no tray; only the tray menu's quit ends the
// program.
//
// When the service ends the login, the window comes up with the stage's notice, whose button
// leads to the login window; a notice that was not answered is taken down when the window
// hides, so it never covers the window after the next login.
//
// Registers itself with the UI hub as its main window; its children register under their own
// UI codes. Owns the bars, the overlays and the tray. GUI thread only.
class MainWindow final : public QWidget, public MainWindowCommands
{
    Q_OBJECT

public:
    static constexpr int WINDOW_WIDTH = 930;
    static constexpr int WINDOW_HEIGHT = 690;
    static constexpr int SHADOW_WIDTH = 5;
    // A window whose x or y is below this lies off the screen.
    static constexpr int OFF_SCREEN_LIMIT = -900;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;
    Q_DISABLE_COPY_MOVE(MainWindow)

    // Flags, geometry, layout, icon, title and tray; then the hub's start-up login choice.
    // Does not show the window. Always true.
    bool Init();

    // The normal rectangle for an available screen area: 930 x 690 centred in its size (its
    // origin is not added).
    static QRect NormalRect(const QRect& available);

    bool IsMaximised() const { return m_maximised; }
    TopBar* GetTopBar() const { return m_topBar; }
    BottomBar* GetBottomBar() const { return m_bottomBar; }
    MainMiddle* GetMiddle() const { return m_middle; }
    MainWindowTray* Tray() const { return m_tray; }

    // Closes the window and quits the event loop, leaving the tray icon alone.
    void CloseAndQuit();
    // What quitting calls: QCoreApplication::quit, or for tests a function of their own
    // (quitting marks the GUI thread for good, so a test binary cannot quit for real).
    // nullptr restores QCoreApplication::quit.
    using QuitFunction = void (*)();
    static void SetQuitFunction(QuitFunction quit);

    // MainWindowCommands
    void McloseHide() override;
    void Qclose() override;
    void Slot_ShowMessageToTrayIconBubble(int type, QString _title, QString _msg, QString _other) override;
    void WithdrawTrayNotice(const QString& title, const QString& msg) override;
    void iconActivated(QSystemTrayIcon::ActivationReason reason) override;
    bool switch_normal_max_size() override;
    void DragStart(QMouseEvent* event) override;
    void DragMove(QMouseEvent* event) override;
    void DragDone(QMouseEvent* event) override;

public slots:
    // Tray "退出 (&Q)": hides the tray icon, closes the window and quits.
    void Mclose();
    void openAbout();
    void openHelp();
    void showSmall();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    // The service ended the login: the window comes up so that the user sees the notice.
    void OnStageFormRequested(QString key, QString data);

private:
    void BuildLayout();
    void ApplyRect(const QRect& rect);
    bool KickedNoticeShown() const;
    QRect AvailableRect() const;

    TopBar* m_topBar = nullptr;
    MainMiddle* m_middle = nullptr;
    BottomBar* m_bottomBar = nullptr;
    UiLoadingMask* m_loadingMask = nullptr;
    StageLevelWidgetsContainer* m_stage = nullptr;
    UI_ActionMsgNotice* m_notice = nullptr;
    MainWindowTray* m_tray = nullptr;
    QRect m_available;
    QRect m_normalRect;
    QRect m_appliedRect;
    QPoint m_pressPos;
    QPoint m_pressOffset;
    QPoint m_windowPos;
    bool m_dragging = false;
    bool m_maximised = false;
    bool m_trayClickInProgress = false;
};
