#pragma once

#include <functional>
#include <memory>
#include <string>

#include <json/value.h>

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "MMSCMibSingleton.h"
#include "PrintSetupProbe.h"

class CommonDataDriver;
class HeldJobRelease;
class KZ_Stting;
class QMouseEvent;
class QTimer;
class QWidget;
class UpdateVersionNumber;

namespace platform {
class Spooler;
}

// The UI hub: the one object through which the main widgets, the data drivers and the chat
// driver reach each other. It keeps one pointer per main widget, registered by UI code, and
// shows, hides and switches them but never deletes them; it relays keyed reloads and
// stage-form requests to the widgets that listen, shows notices, the loading overlay and tray
// balloons, forwards window commands to the main window, starts printer installations and
// plays the notice sounds.
//
// The widgets it points to come later than the hub and are reached through small interfaces
// that they implement next to QWidget (MainWindowCommands, BottomBarCommands,
// ActionNoticeCommands, ReloadablePage, UserSettingWindowCommands, LoginWindowCommands); the hub casts the stored
// widget at each use, and every command does nothing while its target is missing.
//
// The hub lives on the GUI thread and every slot that touches a widget runs there. Other
// threads reach it only through ShowTrayBubbleMessage, the loading signals, signalAutoLogin,
// the relay slots and the chat command handler; the queued connections made by Init carry
// their work over to the GUI thread.
class UiDriverManager : public QObject, public MMSCMibSingleton<UiDriverManager>
{
    Q_OBJECT

public:
    // UI codes: the registry's keys.
    static constexpr int UI_TOP_BAR = 1;
    static constexpr int UI_BOTTOM_BAR = 2;
    static constexpr int UI_PAGE_AREA = 3;
    static constexpr int UI_LOGIN_WINDOW = 4;
    static constexpr int UI_USER_SETTING_WINDOW = 9; // registers itself; not stored
    static constexpr int UI_PAGE_INDEX = 300;
    static constexpr int UI_PAGE_SEARCH_PRINTER = 301;
    static constexpr int UI_PAGE_SHARE_PRINTER = 302;
    static constexpr int UI_PAGE_USER_COMMUNITY = 303;
    static constexpr int UI_PRINTER_CHOOSER = 401; // registers itself; not stored
    static constexpr int UI_ACTION_NOTICE = 403;
    static constexpr int UI_STAGE_CONTAINER = 404;
    static constexpr int UI_LOADING_OVERLAY = 99999;
    static constexpr int UI_COMMON_DATA_DRIVER = 100000;

    // Answers of the refresh scheduler.
    static constexpr int REFRESH_VIP_UPDATED = 2;
    static constexpr int REFRESH_KICKED_OFFLINE = 802;

    // The fourth text of signal_ShowMessageToTrayIconBubble for a failure: where the balloon
    // falls back to the notice toast, the toast shows the error icon.
    static const QString BUBBLE_FAILURE;
    // The fourth text for a job that waits (a paused printer): neither a success nor a failure,
    // the toast shows the waiting icon.
    static const QString BUBBLE_WAITING;
    // What a notice tells: a success (the check mark), a wait (the clock) or a failure (the
    // error icon).
    enum class NoticeKind { Success, Waiting, Failure };

    // The most notices WithdrawNotice remembers as taken back.
    static constexpr int MAX_WITHDRAWN_NOTICES = 32;
    // The most failures and waits of the signed-in time the hub remembers to take back at the
    // sign-out (the toast keeps fewer).
    static constexpr int MAX_LOGIN_NOTICES = 32;

    // Wait between starting the colour printer's installer at start-up and making the
    // monochrome printer the default.
    static constexpr int INSTALL_SETTLE_DELAY_MS = 60000;
    // How often the set-up is looked at again while its advice stands.
    static constexpr int SETUP_CHECK_INTERVAL_MS = 5000;

    // The virtual printer's name "Tavrin网络打印机" in the two forms the spooler's calls take: in
    // the local 8-bit encoding (GBK, 16 bytes) and as a wide text (11 UTF-16 units).
    struct NetPrinterNameRecord
    {
        NetPrinterNameRecord();
        QByteArray local;
        std::u16string wide;
    };

    // Creates a window the hub opens on first need (login window, user-settings window,
    // printer-chooser popup); returns it without a parent, or nullptr.
    using WindowCreator = std::function<QWidget*()>;

    // One-time wiring, on the GUI thread, before any window exists.
    void Init();

    // Stores the object under its UI code: a widget for the widget codes, the common data
    // driver under 100000. Codes outside the registry (9, 401 and any other) and objects of
    // the wrong kind are ignored. Registering a code again replaces the pointer (and the page
    // entry). GUI thread; takes no lock except for the page map.
    void RegisterUi(QObject* object, int uiCode);
    // The releaser of the jobs the virtual printer held for the program; null before Init.
    HeldJobRelease* HeldJobs() const;
    // The main window (a QWidget implementing MainWindowCommands); nullptr forgets it.
    void SetMainWindow(QWidget* mainWindow);
    // How the login window (4), the user-settings window (9) and the printer-chooser popup
    // (401) are created on first need. Start-up installs them with the windows.
    void SetWindowCreator(int uiCode, WindowCreator creator);
    // The drag-monitor timer of a widget that runs one; its timeouts run DragMonitorTick.
    // Not owned.
    void SetDragMonitorTimer(QTimer* timer);

    // What the registry holds (nullptr for a code it does not store).
    QWidget* RegisteredUi(int uiCode) const;
    CommonDataDriver* RegisteredCommonDataDriver() const;
    QMap<int, QWidget*> PageMap() const;
    QWidget* MainWindow() const;
    int CurrentPage() const;
    bool IsMiniMode() const;

    // Any thread. Unless suppress is set or the text is empty, emits
    // signal_ShowMessageToTrayIconBubble(1, "Tavrin打印-", text, other) on the hub, other being
    // "" or, for a failure (ok false), BUBBLE_FAILURE; Init's queued connection shows it
    // through the main window on the GUI thread.
    static void ShowTrayBubbleMessage(const QString& text, bool suppress, bool ok = true);
    // As ShowTrayBubbleMessage for a job that waits: other is BUBBLE_WAITING. Each job that
    // waits tells its wait; the wait holds until WithdrawNotice takes its text back.
    static void ShowWaitingBubbleMessage(const QString& text);
    // Accepts a diagnostic text of the data drivers and does nothing with it.
    void ShowDebugNotice(const QString& text, int flag = 0);

    // Starts the start-up printer installation again when it failed last time and none runs.
    // Called at each sign-in.
    void RetryPrinterInstall();
    // While the start-up installation has failed for want of set-up, looks at the print system's
    // set-up again (on a worker thread; the result comes back to the GUI thread): the advice
    // follows what is still missing, and once a step is done the installation is tried again.
    // A timer runs it every SETUP_CHECK_INTERVAL_MS after such a failure. GUI thread.
    void CheckPrinterSetup();

    // Takes back a notice that no longer holds (ports taken that are free now, a job that no
    // longer waits, advice that no longer stands): from the toast, where it stays until closed,
    // from the login window's notice line and from the desktop's notifications (through the main
    // window). A text not on show is let be. GUI thread.
    void WithdrawNotice(const QString& text);

    // Creates the login window when needed, shows it and hides the main window.
    void ShowLoginWindow();
    // Creates the login window when needed; shows it when the main window is visible, hides it
    // otherwise; then hides the main window.
    void ShowLoginWindowAfterLogout();
    // Shows the main window as a tray click does.
    void ShowMainWindow();
    // Restores the main window and brings it to the front (top) or puts it at the back.
    void ActivateMainWindow(bool top);
    bool IsLoggedIn() const;
    // The settings record of the common data driver; nullptr before Init.
    KZ_Stting* AppSettings() const;

    // Dragging an overlay drags the main window.
    void MainWindowMousePress(QMouseEvent* event);
    void MainWindowMouseMove(QMouseEvent* event);
    void MainWindowMouseRelease(QMouseEvent* event);
    // The main window's origin in global coordinates; (0, 0) without a main window.
    QPoint MainWindowGlobalPos() const;
    // Whether the cursor lies outside the main window (its right and bottom edge lines count
    // as inside); false without a main window.
    bool IsCursorOutsideMainWindow() const;
    // When the cursor has left the main window: restore the window behind the others and stop
    // the drag-monitor timer.
    void DragMonitorTick();
    void ResetMiniMode();

    // Numbered rows of the local store's user_setting table. GetUserSetting replaces value
    // only when the row exists (callers preset their default) and returns whether the query
    // ran.
    bool SetUserSetting(int id, const QString& value);
    bool GetUserSetting(int id, QString& value);
    // The integer under key in the JSON row 3002 (0 when absent); returns whether the row
    // loaded.
    bool GetUserSettingValue(int& value, const QString& key);

    // The scheduler wiring: requests out, answers in, the relogin notice.
    void WireRefreshSignals();

    // Ends the login: signal_LogOut, then the refresh loop, the login record, the chat
    // connection and its heartbeat are stopped, in this order. Mode 1 (the service ended the
    // login) leaves the windows as they are; any other mode puts the login window in place of
    // the main window.
    void Logout(int mode);
    // Whether the program was started with "/autoStart" (then the login runs without a window
    // and the program waits in the tray). Init reads it from the command line.
    void SetStartedAutomatically(bool startedAutomatically);
    bool IsStartedAutomatically() const;

    // The login road. SaveLastLogin and ReloadAfterLogin run on the login window's worker
    // thread after a successful login, in this order; slot_call_login_after_succ follows on the
    // GUI thread.
    // Keeps the e-mail as the last login, and the password in the credential store when the
    // user asked to remember it (the work is handed to the GUI thread, which owns the settings
    // record; a store that does not answer is reported with a tray balloon).
    void SaveLastLogin(const std::string& email, const std::string& password);
    // After a login that reached the service: the VIP check's arguments, then the printer
    // lists, the local printers, the shared printers and the property configs, in this order,
    // results not examined. Nothing after an offline login.
    void ReloadAfterLogin();
    // The auto-login (remember password) and automatic-start settings of the settings record,
    // also stored as "isAutoLogin" / "isAutoStart". Turning auto login off removes the
    // remembered password from the credential store. False when the store did not answer
    // (the setting itself is kept); SetAutoStart does not touch the autostart entry.
    bool SetAutoLogin(bool on);
    void SetAutoStart(bool on);
    // The automatic-start ticks of the login and settings windows: writes (on) or removes the
    // session's autostart entry and, when that worked, stores the setting. The empty text on
    // success, otherwise what to tell the user; the stored setting then stays as it was.
    QString ChangeAutoStart(bool on);
    // A published version text ("1.2.6.4", "v1.2.7", "1.3") as the update checker's version
    // parts: every "v" removed, then up to six "."-separated decimal numbers, missing parts 0.
    // All parts 0 when the text is no such version, so that it is never newer than this one.
    static UpdateVersionNumber PublishedVersionNumber(const QString& version);
    // Arguments of the scheduler's VIP check (code 2) and of code 802: {"sleep": n}.
    void SendSleepArgs(int n);
    void SendKickSleepArgs(int n);

    // Shows the user (nick and avatar, UTF-8; the avatar may be empty) in the top bar; then,
    // when the login window is visible (a login the user started), shows the main window.
    void UpdateTopBarUser(const std::string& nick, const std::string& avatar);
    // The client identifier of user_setting row 1000, created (32 lower-case hexadecimal
    // characters) and stored when the row is empty; empty when it could not be stored.
    QString GetClientId();
    // Empties the virtual printer's spool folder (the data folder's "TVprinter/"), keeping the
    // folder itself; a link in the folder's place is left alone. Init runs it once.
    void ClearPrinterSpoolFolder();
    // For tests: the spooler and the sample spool file of the test print; a null spooler
    // restores the print system's and the install folder's sample.
    void SetTestPrintForTests(platform::Spooler* spooler, const QString& samplePath);

signals:
    void signalAutoLogin();
    // SetAutoLogin changed the remember-password setting; the windows that show it follow.
    void signalAutoLoginChanged(bool on);
    void signal_LogOut();
    void signal_ShowMessageToTrayIconBubble(int type, QString _title, QString _msg, QString _other);
    void signal_data_driver_need_refresh_from_ui(int _ui_code, bool is_first);
    void signal_show_search_result_count(int, int);
    void signal_api_start_loading();
    void signal_api_close_loading();
    void Signal_GenericReloadUIByKeyName(QString key_name, QString json_data);
    void Signal_ShowFormOnStageLevelByKeyName(QString key_name, QString str_json_data);
    void signal_collect_a_object(int _id);
    void signal_ModelTypeChooserButtonClick(int _id);
    void signals_ItemDownloadFinished(int, bool);
    void Signal_Common_Action_Msg(QString msg, QString targetUserMid);

public slots:
    // The fixed spool test print (SplPrintHandler::TestPrintToNetPrinter): the install folder's
    // sample spool file (SplPrintHandler::SAMPLE_SPOOL_FILE) on the virtual printer. Its outcome
    // is logged, and a failure is shown in the notice with its reason. Nothing connects them.
    void Slot_ExexuteTest();
    void WindowShowSmall();
    void WindowCloseHide();
    void Qclose();
    // Hands the balloon to the main window; a failure or a wait told while somebody is signed in
    // is remembered, to be taken back at the sign-out.
    void slot_ShowMessageToTrayIconBubble(int type, QString _title, QString _msg, QString _other);
    // The same test print as Slot_ExexuteTest.
    void slot_test_in_test_version();
    // Shows the page registered under _page_id and hides every other page; a code without a
    // page hides them all. _showNormalMode has no effect.
    void SwitchPage(int _page_id, bool _showNormalMode = true);
    // The start-up choice between the login window and an automatic login, made together
    // with the login window; until that window exists it does nothing.
    void showAutoLogin();
    void slot_logout(int mode);
    void slot_relogin_set(QString user_name);
    void slot_ui_refresh_request_to_data_driver(int _ui_code, bool _is_first = false);
    void slot_ui_refresh_request_to_data_driver_args(int _ui_code,
        QMap<QString, QString> _qmap_args,
        bool _is_first = false);
    // Answer of the refresh scheduler: 802 ends the login (mode 1) and asks the stage for
    // "FormUserKickedLogout"; while the main window is hidden the login window also comes up
    // with that message, so the user is never left without a window. Every other code shows
    // nothing.
    void slot_ui_need_refresh_from_data_driver(int _ui_code);
    // Relays; any thread.
    void Slot_GenericReloadUIByKeyName(QString key_name, QString json_data);
    void Slot_ShowFormOnStageLevelByKeyName(QString key_name, QString str_json_data);
    // A second start's message: shows the main window (or the login window) for
    // "show cmd from twins call" and "[{\"cmd\":0}]"; nothing else acts on the text.
    void slot_udp_msg_from_twins_process(QString text);
    void slot_external_msg_handler(QString text);
    void slot_call_main_view_without_login();
    // After a successful login, on the GUI thread: the index page (through the top bar's tab when
    // there is a top bar), the refresh loop (once),
    // the chat login and its keep-alive, in this order.
    void slot_call_login_after_succ();
    // Queues the text for the scheduler's remote log (code 100).
    void slot_up_log_to_remote(QString _log_str);
    // Stores the code as the current page, reloads it when it is one of the four pages, then
    // switches to it.
    void Slot_TopBar_TabNavigation_Switch(int _page_id);
    void Slot_switch_normal_mini_mode();
    void Slot_switch_normal_max_size();
    void Slot_mini_middle_page_switch(int _type, bool _is_to_index = false);
    void Slot_api_start_loading();
    void Slot_api_close_loading();
    void Slot_api_finish_loading(QMap<QString, QString> result);
    void Slot_show_msg_notice(QString _msg, bool isStateOk = true);
    // The notice toast of a balloon the desktop could not show: of that kind, a failure staying
    // until the user closes it (as the desktop's notification service keeps it), a wait until
    // its job no longer waits (WithdrawNotice), and neither beyond the sign-out of the login it
    // was told to. The toasts a page asks for directly
    // (Slot_show_msg_notice) fade, failures too: the user is there.
    void ShowKindOfNotice(const QString& msg, NoticeKind kind);
    void Slot_show_msg_notice_for_mat(QString _msg, bool isStateOk = true);
    void Slot_hide_msg_notice();
    void Slot_show_msg_notice_pic_for_mat(QString _msg);
    void Slot_show_msg_notice_pic_for_scene(QString _msg);
    void Slot_show_bottom_error(bool _isError, int _errorType);
    void Slot_user_setting_box_show();
    void Slot_timer_monitor_drag_start();
    void Slot_timer_monitor_drag_done();
    void Slot_Common_Action_Msg(QString msg, QString targetUserMid);
    // Chat command 1, called directly on the chat library's thread: reads the command with
    // type checks and posts at most a tray balloon; touches no widget. cmdUI 1 is the print
    // notice, cmdUI 2 a job result for PrintRequestActionDataDriver::HandleJobResult.
    void Slot_Common_Action_Msg_Handle(Json::Value jvChatMsgContent);
    void Slot_clicked_customerService();
    // Asks the service for the published version and tells the user through the notice
    // whether it is newer; a newer one also opens the download page in the browser.
    void Slot_clicked_checkNewVersion();
    void Slot_mbtn_config();
    // Installs the virtual printer for one service printer on a worker thread.
    void threadTVPrinterInstall(QString pName, int pTvId, bool _is_color = false);
    // The start-up printer installation, run on its own worker thread. autoInstall is
    // getAutoInstallPrinter() as read on the GUI thread; settleDelayMs is the wait before the
    // monochrome printer becomes the default after the colour one was installed.
    void threadPrinterInitInstall(bool autoInstall, int settleDelayMs = INSTALL_SETTLE_DELAY_MS);
    // False only when user_setting row 2 reads as the number 1.
    bool getAutoInstallPrinter();
    // "/sound_notice.wav" of the program folder, when the user turned the print sound on.
    void NoticeSound();
    // "/sound_notice_connect_fail.wav" of the program folder, always.
    void NoticePrintConnectFailSound();
    void Slot_user_pop_choose_printer();
    // The chat connection: 0 clears the bottom bar's error strip, 1 shows it.
    void Slot_NetConnectionStateNotify(int state);

protected:
    UiDriverManager();
    ~UiDriverManager() override;

private:
    friend class MMSCMibSingleton<UiDriverManager>;

    // The parts of Init, in its order: the hub's own queued connections; the data drivers'
    // notices and reloads; the chat driver and the printer host; the sending side; the release
    // of the jobs the virtual printer held.
    void ConnectQueuedSelf();
    void ConnectDataDrivers();
    void ConnectChatAndPrintHost();
    void ConnectPrintSender();
    void StartHeldJobRelease();
    // The window stored in *slot, created through the code's creator when there is none yet.
    QWidget* EnsureWindow(int uiCode, QPointer<QWidget>* slot);
    // The toast of a notice: a success fades; a failure or a wait fades too unless lasting (or
    // the main window is hidden), then it stays until the user closes it or it is withdrawn (at
    // the sign-out too, when told while somebody was signed in).
    void ShowNotice(const QString& msg, NoticeKind kind, int offset, bool lasting = false);
    void ShowNoticePicture(const QString& mode, int offset);
    void ShowBottomError(bool show, int errorType, const QString& text);
    void StartPrinterInitInstall();
    // GUI thread. The start-up install ended with the code of LocalPrinter_DataDriver's
    // AutoInstallPrinter: a failure the user can do something about is told as advice, where the
    // user looks, until the printer is installed.
    void PrinterInstallEnded(int failureCode);
    // GUI thread. What CheckPrinterSetup found.
    void PrinterSetupProbed(const platform::PrintSetupState& state);
    // Puts the advice in place of the set-up advice on show (taken back); empty takes it back.
    void ShowSetupAdvice(const QString& advice);
    // A notice about the start or the sign-in (ports taken at start, set-up advice): shown as
    // ShowNotice shows a notice from the program itself (a failure stays on the toast), and, while
    // nobody is signed in, on the login window's notice line as well.
    void ShowStartNotice(const QString& msg, NoticeKind kind, bool lasting = false);
    // The intake's ports: taken (the notice stays until they are free) or free again.
    void IntakeNotice(const QString& text, bool ok);
    // Remembers a failure or a wait told while somebody is signed in (newest last).
    void NoteLoginNotice(const QString& text);
    // At the sign-out: the failures and waits of the signed-in time leave the toast, and the
    // desktop's notifications of them where the desktop can still take them back; the start's
    // notices that still hold (ports taken, the set-up advice) stay.
    void WithdrawLoginNotices();
    // GUI-thread halves of SaveLastLogin and SetAutoLogin.
    void StoreLastLogin(const std::string& email, const std::string& password);
    bool StoreRememberedPassword();
    void ShowLoginWindowMessage(const QString& text);
    void ShowLoginWindowNotice(const QString& text);
    void RunSpoolTestPrint();

    QPointer<QWidget> m_loginWindow;
    QPointer<QWidget> m_mainWindow;
    QPointer<QWidget> m_topBar;
    QPointer<QWidget> m_bottomBar;
    QPointer<QWidget> m_pageArea;
    QPointer<QWidget> m_userSettingWindow;
    QPointer<QWidget> m_actionNotice;
    QPointer<QWidget> m_loadingOverlay;
    QPointer<QWidget> m_stageContainer;
    QPointer<QWidget> m_pageIndex;
    QPointer<QWidget> m_pageSearchPrinter;
    QPointer<QWidget> m_pageSharePrinter;
    QPointer<QWidget> m_pageUserCommunity;
    QPointer<QWidget> m_printerChooser;
    mutable QMutex m_pageMapLock; // held while the page map is walked or changed
    QMap<int, QPointer<QWidget>> m_pageMap;
    QPointer<QTimer> m_dragMonitorTimer;
    bool m_miniMode = false;
    int m_currentPage = -1;
    bool m_startedAutomatically = false;
    // The start-up printer installation: under way, or failed last time, and the advice it gave.
    bool m_printerInstallRunning = false;
    bool m_printerInstallFailed = false;
    int m_printerFailureCode = 0;
    QString m_printerSetupAdvice;
    // The set-up as last seen while its advice stands, and the look under way.
    QTimer* m_setupCheckTimer = nullptr;
    platform::PrintSetupState m_setupState;
    bool m_setupStateKnown = false;
    bool m_setupProbeRunning = false;
    // The next look follows an install's failure: it gives the advice whatever it finds.
    bool m_setupAfterInstall = false;
    // The text on the login window's notice line, as the hub put it there.
    QString m_loginNoticeText;
    // The ports-taken notice on show, taken back once the ports are free.
    QString m_intakeClashText;
    // Notices taken back and not told again since, the newest last (at most
    // MAX_WITHDRAWN_NOTICES): a balloon of one still on its way to the toast (after the desktop's
    // service did not answer) shows there only for its fade.
    QStringList m_withdrawnNotices;
    // The waits told that hold now, the newest last (at most MAX_LOGIN_NOTICES): a wait's
    // balloon stays on the toast only while its text is here.
    QStringList m_heldWaits;
    // The failures and waits told since the last sign-out while somebody was signed in, the
    // newest last (at most MAX_LOGIN_NOTICES): they are that login's, taken back at its sign-out.
    QStringList m_loginNotices;
    // Those the last sign-out took back: until the next sign-in, a balloon of one still on its way
    // to the toast (after the desktop's service did not answer) shows there only for its fade.
    QStringList m_signedOutNotices;
    // Releases the jobs the virtual printer held for the program once the user is signed in.
    std::unique_ptr<HeldJobRelease> m_heldJobs;
    CommonDataDriver* m_commonDataDriver = nullptr;
    QMap<int, WindowCreator> m_windowCreators;
    platform::Spooler* m_testPrintSpooler = nullptr; // tests only; not owned
    QString m_testPrintSample;
};
