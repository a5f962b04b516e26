#include "UiDriverManager.h"

#include <algorithm>

#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "CodePage.h"

#include "AppSetting.h"
#include "JsonReader.h"
#include "LogData.h"
#include "Twins_Process_Caller.h"
#include "UpdateEntry.h"

#include "AllDataDriverManager.h"
#include "CommonDataDriver.h"
#include "DataReloadRelay.h"
#include "KZ_Stting.h"
#include "LocalPrinter_DataDriver.h"
#include "LocalStoreDataDriver.h"
#include "Login2_DataDriver.h"
#include "Login_DataDriver.h"
#include "ServiceRoots.h"

#include "Chat_DataDriver.h"
#include "HeldJobRelease.h"
#include "ImageQPrinter.h"
#include "PrintQueueModelDriver.h"
#include "PrintRequestActionDataDriver.h"
#include "PrintServerSideRequestHandler.h"
#include "PrinterServerWorker.h"
#include "SplPrintHandler.h"
#include "WinApiPrinter.h"

#include "MainWindowAnchor.h"
#include "UiRegistrationHook.h"
#include "WindowActivation.h"

#include "LoginWindowCommands.h"
#include "MainWindowCommands.h"
#include "PageLinks.h"
#include "ReloadablePage.h"
#include "UserSettingWindowCommands.h"

#include "UiDriverManager_p.h"

using namespace uihub;

namespace {

const QString KICKED_FORM_KEY = QStringLiteral("FormUserKickedLogout");
const QString TWIN_SHOW_TEXT = QStringLiteral("show cmd from twins call");
const QString TWIN_CMD0_TEXT = QStringLiteral("[{\"cmd\":0}]");

// The service's download page, below its web root.
const QString DOWNLOAD_PAGE_PATH = QStringLiteral("download/");
const QString AUTO_START_ARGUMENT = QStringLiteral("/autoStart");
const QString KICKED_TEXT = QStringLiteral("帐号已在其他电脑登录，本机已退出");
constexpr int DRAG_MONITOR_INTERVAL_MS = 100;
constexpr int ROW_POPUP_AND_SOUND = 3002;

// A data driver's balloon text, from any thread.
void showBubble(const QString& text, bool ok)
{
    UiDriverManager::ShowTrayBubbleMessage(text, false, ok);
}

} // namespace

namespace uihub {

void logInfo(const QString& text)
{
    LogData::instance()->WriteLog(text, 1);
}

void logWarning(const QString& text)
{
    LogData::instance()->WriteLog(text, 2);
}

MainWindowCommands* mainCommands(QWidget* window)
{
    return dynamic_cast<MainWindowCommands*>(window);
}

} // namespace uihub

const QString UiDriverManager::BUBBLE_FAILURE = QStringLiteral("failure");
const QString UiDriverManager::BUBBLE_WAITING = QStringLiteral("waiting");

UiDriverManager::UiDriverManager()
{
    // A worker thread may be the first to reach the hub (a balloon); the hub must still live
    // on the GUI thread, where its queued slots run.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (thread() != app->thread()) {
            moveToThread(app->thread());
        }
    }
}

UiDriverManager::~UiDriverManager() = default;

void UiDriverManager::Init()
{
    // Widgets of the kit that register themselves (the loading overlay) find the hub from
    // here on.
    UiRegistrationHook::set(
        [](QWidget* widget, int uiCode) { UiDriverManager::instance()->RegisterUi(widget, uiCode); });
    // Message boxes of the kit open centred over the main window.
    MainWindowAnchor::set([] { return UiDriverManager::instance()->MainWindowGlobalPos(); });

    ConnectQueuedSelf();
    RegisterUi(AllDataDriverManager::instance()->InitDataDrivers(), UI_COMMON_DATA_DRIVER);
    WireRefreshSignals();
    ConnectDataDrivers();
    ClearPrinterSpoolFolder();
    // The chat driver exists on the GUI thread before any chat connection; the print
    // pipeline's singletons join once it does.
    ConnectChatAndPrintHost();
    ConnectPrintSender();
    StartHeldJobRelease();

    m_startedAutomatically = QCoreApplication::arguments().contains(AUTO_START_ARGUMENT);

    // First start with this data folder: the client identifier is made now.
    if (AppSetting::instance()->tmpIniWasNew()) {
        GetClientId();
    }

    StartPrinterInitInstall();
}

void UiDriverManager::ConnectQueuedSelf()
{
    // Work from other threads reaches the widgets through these queued self-connections.
    connect(this,
        &UiDriverManager::signal_ShowMessageToTrayIconBubble,
        this,
        &UiDriverManager::slot_ShowMessageToTrayIconBubble,
        Qt::QueuedConnection);
    connect(this, &UiDriverManager::signalAutoLogin, this, &UiDriverManager::showAutoLogin, Qt::QueuedConnection);
    connect(this,
        &UiDriverManager::signal_api_start_loading,
        this,
        &UiDriverManager::Slot_api_start_loading,
        Qt::QueuedConnection);
    connect(this,
        &UiDriverManager::signal_api_close_loading,
        this,
        &UiDriverManager::Slot_api_close_loading,
        Qt::QueuedConnection);
    // Start-up has created and bound the receiver before the hub.
    connect(Twins_Process_Caller::instance(),
        &Twins_Process_Caller::signalMessageAvailable,
        this,
        &UiDriverManager::slot_udp_msg_from_twins_process,
        Qt::QueuedConnection);
}

void UiDriverManager::ConnectDataDrivers()
{
    // The data drivers' way up: keyed reloads, stage forms and balloon texts, from any thread.
    DataReloadRelay* relay = DataReloadRelay::instance();
    connect(
        relay, &DataReloadRelay::signalGenericReloadUIByKeyName, this, &UiDriverManager::Slot_GenericReloadUIByKeyName);
    connect(relay,
        &DataReloadRelay::signalShowFormOnStageLevelByKeyName,
        this,
        &UiDriverManager::Slot_ShowFormOnStageLevelByKeyName);
    connect(Login_DataDriver::instance(), &Login_DataDriver::signal_show_tray_bubble, this, &showBubble);
    connect(LocalPrinter_DataDriver::instance(), &LocalPrinter_DataDriver::signal_show_tray_bubble, this, &showBubble);
    // The account operations' notices.
    Login2_DataDriver* accounts = Login2_DataDriver::instance();
    connect(accounts, &Login2_DataDriver::signal_debug_notice, this, [this](const QString& text) {
        ShowDebugNotice(text);
    });
    connect(accounts, &Login2_DataDriver::signal_msg_notice, this, &UiDriverManager::Slot_show_msg_notice);
    // The login takes its chat id from here, so an id is made and kept when row 1000 is
    // still empty, and printers stay shared under the same id from one login to the next.
    Login_DataDriver::SetClientIdSource([] { return UiDriverManager::instance()->GetClientId(); });
}

void UiDriverManager::ConnectChatAndPrintHost()
{
    Chat_DataDriver* chat = Chat_DataDriver::instance();
    connect(chat, &Chat_DataDriver::signal_ConnectStateChanged, this, &UiDriverManager::Slot_NetConnectionStateNotify);
    connect(this,
        &UiDriverManager::Signal_Common_Action_Msg,
        chat,
        &Chat_DataDriver::SlotSendChatMsg,
        Qt::QueuedConnection);
    chat->CommandRoutes().SetUiActionHandler(
        [](Json::Value command) { UiDriverManager::instance()->Slot_Common_Action_Msg_Handle(std::move(command)); });
    // The printer host: print requests from the chat thread, the quota balloon, and the notice
    // sound after each job that reached the printers.
    PrintServerSideRequestHandler* printHost = PrintServerSideRequestHandler::instance();
    chat->CommandRoutes().SetPrintRequestHandler(
        [printHost](Json::Value command) { printHost->StartHandleRequest(std::move(command)); });
    connect(printHost, &PrintServerSideRequestHandler::signal_show_tray_bubble, this, &showBubble);
    PrinterServerWorker::instance()->SetOutputPaths(PrintWithWinApi, PrintWithImageQPrinter);
    connect(PrinterServerWorker::instance(),
        &PrinterServerWorker::signal_print_ok,
        this,
        &UiDriverManager::NoticeSound,
        Qt::QueuedConnection);
}

void UiDriverManager::ConnectPrintSender()
{
    // The sending side of network print jobs: the virtual printer's datagrams and the answers
    // of command 101.
    PrintRequestActionDataDriver* printRequests = PrintRequestActionDataDriver::instance();
    connect(printRequests, &PrintRequestActionDataDriver::signal_show_tray_bubble, this, &showBubble);
    // A wait is told until no job waits so any more; both reach the GUI thread in the order
    // they were emitted.
    connect(printRequests,
        &PrintRequestActionDataDriver::signal_show_waiting_bubble,
        &UiDriverManager::ShowWaitingBubbleMessage);
    connect(printRequests, &PrintRequestActionDataDriver::signal_waiting_ended, this, &UiDriverManager::WithdrawNotice);
    // A job's record the print service could not be given, told from the record worker.
    PrintQueueModelDriver::instance()->SetUnwrittenNotice([this](const QString&) {
        QMetaObject::invokeMethod(
            this, [] { ShowTrayBubbleMessage(PrintQueueModelDriver::UNWRITTEN_MESSAGE, false, false); }, Qt::QueuedConnection);
    });
    connect(printRequests,
        &PrintRequestActionDataDriver::signal_connect_fail_sound,
        this,
        &UiDriverManager::NoticePrintConnectFailSound);
    printRequests->Init();
}

void UiDriverManager::StartHeldJobRelease()
{
    // Jobs the virtual printer held because the program did not take them: released once the
    // user is signed in; a signed-out user is told that they wait.
    m_heldJobs = std::make_unique<HeldJobRelease>([] { return Login_DataDriver::instance()->IsLoggedIn(); });
    // One held because there was no default printer goes once there is one, under the login
    // it was printed under only; another login is told for whom it waits.
    m_heldJobs->SetDefaultPrinterCheck(&PrintRequestActionDataDriver::HasDefaultPrinter);
    m_heldJobs->SetAccountCheck([] { return Login_DataDriver::instance()->GetAccount(); });
    connect(m_heldJobs.get(), &HeldJobRelease::signal_jobs_wait_for_sign_in, this, [this](const QString& text) {
        ShowTrayBubbleMessage(text, false, true);
        ShowLoginWindowMessage(text);
    });
    connect(m_heldJobs.get(), &HeldJobRelease::signal_jobs_wait_for_login, this, &ShowWaitingBubbleMessage);
    PrintRequestActionDataDriver* printRequests = PrintRequestActionDataDriver::instance();
    connect(m_heldJobs.get(),
        &HeldJobRelease::signal_jobs_wait_for_default_printer,
        printRequests,
        &PrintRequestActionDataDriver::TellHeldJobsWaitForDefaultPrinter);
    // A default the printer list picked takes them once its host is online: looked at again as
    // soon as the chat service says so, not only at the next look.
    connect(Chat_DataDriver::instance(), &Chat_DataDriver::signal_TargetOnline, m_heldJobs.get(), [this] {
        m_heldJobs->Check();
    });
    m_heldJobs->Start();
    // Ports another program held at the start: told in the window and as a desktop notice until
    // they are free, and once the intake has them after all, the jobs held meanwhile go.
    connect(printRequests, &PrintRequestActionDataDriver::signal_intake_notice, this, &UiDriverManager::IntakeNotice);
    connect(printRequests, &PrintRequestActionDataDriver::signal_intake_bound, this, [this] {
        m_heldJobs->ReleaseAfterIntakeBound();
    });
}

void UiDriverManager::RegisterUi(QObject* object, int uiCode)
{
    if (uiCode == UI_COMMON_DATA_DRIVER) {
        if (auto* driver = qobject_cast<CommonDataDriver*>(object)) {
            m_commonDataDriver = driver;
        }
        return;
    }
    QWidget* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        return;
    }
    switch (uiCode) {
    case UI_TOP_BAR:
        m_topBar = widget;
        break;
    case UI_BOTTOM_BAR:
        m_bottomBar = widget;
        break;
    case UI_PAGE_AREA:
        m_pageArea = widget;
        break;
    case UI_LOGIN_WINDOW:
        m_loginWindow = widget;
        break;
    case UI_PAGE_INDEX:
    case UI_PAGE_SEARCH_PRINTER:
    case UI_PAGE_SHARE_PRINTER:
    case UI_PAGE_USER_COMMUNITY: {
        QPointer<QWidget>* page = uiCode == UI_PAGE_INDEX ? &m_pageIndex
            : uiCode == UI_PAGE_SEARCH_PRINTER            ? &m_pageSearchPrinter
            : uiCode == UI_PAGE_SHARE_PRINTER             ? &m_pageSharePrinter
                                                          : &m_pageUserCommunity;
        *page = widget;
        QMutexLocker locker(&m_pageMapLock);
        m_pageMap.insert(uiCode, widget);
        break;
    }
    case UI_ACTION_NOTICE:
        m_actionNotice = widget;
        break;
    case UI_STAGE_CONTAINER:
        m_stageContainer = widget;
        break;
    case UI_LOADING_OVERLAY:
        m_loadingOverlay = widget;
        break;
    default:
        // 9 and 401 included: the hub keeps its own pointers to the windows it creates.
        break;
    }
}

HeldJobRelease* UiDriverManager::HeldJobs() const
{
    return m_heldJobs.get();
}

void UiDriverManager::SetMainWindow(QWidget* mainWindow)
{
    m_mainWindow = mainWindow;
}

void UiDriverManager::SetWindowCreator(int uiCode, WindowCreator creator)
{
    m_windowCreators.insert(uiCode, std::move(creator));
}

void UiDriverManager::SetDragMonitorTimer(QTimer* timer)
{
    if (m_dragMonitorTimer) {
        disconnect(m_dragMonitorTimer, &QTimer::timeout, this, &UiDriverManager::DragMonitorTick);
    }
    m_dragMonitorTimer = timer;
    if (timer != nullptr) {
        connect(timer, &QTimer::timeout, this, &UiDriverManager::DragMonitorTick);
    }
}

QWidget* UiDriverManager::RegisteredUi(int uiCode) const
{
    switch (uiCode) {
    case UI_TOP_BAR:
        return m_topBar;
    case UI_BOTTOM_BAR:
        return m_bottomBar;
    case UI_PAGE_AREA:
        return m_pageArea;
    case UI_LOGIN_WINDOW:
        return m_loginWindow;
    case UI_PAGE_INDEX:
        return m_pageIndex;
    case UI_PAGE_SEARCH_PRINTER:
        return m_pageSearchPrinter;
    case UI_PAGE_SHARE_PRINTER:
        return m_pageSharePrinter;
    case UI_PAGE_USER_COMMUNITY:
        return m_pageUserCommunity;
    case UI_ACTION_NOTICE:
        return m_actionNotice;
    case UI_STAGE_CONTAINER:
        return m_stageContainer;
    case UI_LOADING_OVERLAY:
        return m_loadingOverlay;
    default:
        return nullptr;
    }
}

CommonDataDriver* UiDriverManager::RegisteredCommonDataDriver() const
{
    return m_commonDataDriver;
}

QMap<int, QWidget*> UiDriverManager::PageMap() const
{
    QMutexLocker locker(&m_pageMapLock);
    QMap<int, QWidget*> pages;
    for (auto it = m_pageMap.cbegin(); it != m_pageMap.cend(); ++it) {
        pages.insert(it.key(), it.value());
    }
    return pages;
}

QWidget* UiDriverManager::MainWindow() const
{
    return m_mainWindow;
}

int UiDriverManager::CurrentPage() const
{
    return m_currentPage;
}

bool UiDriverManager::IsMiniMode() const
{
    return m_miniMode;
}

void UiDriverManager::ShowMainWindow()
{
    if (MainWindowCommands* commands = mainCommands(m_mainWindow)) {
        commands->iconActivated(QSystemTrayIcon::Trigger);
    }
}

void UiDriverManager::ActivateMainWindow(bool top)
{
    ActivateWindow(m_mainWindow, top);
}

KZ_Stting* UiDriverManager::AppSettings() const
{
    return m_commonDataDriver != nullptr ? m_commonDataDriver->GetSettingRecord() : nullptr;
}

void UiDriverManager::MainWindowMousePress(QMouseEvent* event)
{
    if (MainWindowCommands* commands = mainCommands(m_mainWindow)) {
        commands->DragStart(event);
    }
}

void UiDriverManager::MainWindowMouseMove(QMouseEvent* event)
{
    if (MainWindowCommands* commands = mainCommands(m_mainWindow)) {
        commands->DragMove(event);
    }
}

void UiDriverManager::MainWindowMouseRelease(QMouseEvent* event)
{
    if (MainWindowCommands* commands = mainCommands(m_mainWindow)) {
        commands->DragDone(event);
    }
}

QPoint UiDriverManager::MainWindowGlobalPos() const
{
    return m_mainWindow ? m_mainWindow->mapToGlobal(QPoint(0, 0)) : QPoint();
}

bool UiDriverManager::IsCursorOutsideMainWindow() const
{
    if (!m_mainWindow) {
        return false;
    }
    const QPoint cursor = QCursor::pos();
    const QPoint origin = MainWindowGlobalPos();
    const int right = origin.x() + m_mainWindow->width();
    const int bottom = origin.y() + m_mainWindow->height();
    return cursor.x() < origin.x() || cursor.x() > right || cursor.y() < origin.y() || cursor.y() > bottom;
}

void UiDriverManager::DragMonitorTick()
{
    if (!IsCursorOutsideMainWindow()) {
        return;
    }
    ActivateWindow(m_mainWindow, false);
    if (m_dragMonitorTimer) {
        m_dragMonitorTimer->stop();
    }
}

void UiDriverManager::ResetMiniMode()
{
    m_miniMode = false;
}

bool UiDriverManager::SetUserSetting(int id, const QString& value)
{
    return LocalStoreDataDriver::instance()->SaveUserSetting(id, value);
}

bool UiDriverManager::GetUserSetting(int id, QString& value)
{
    return LocalStoreDataDriver::instance()->LoadUserSetting(id, &value);
}

bool UiDriverManager::GetUserSettingValue(int& value, const QString& key)
{
    Json::Value row;
    const bool loaded = LocalStoreDataDriver::instance()->LoadUserSettingJson(ROW_POPUP_AND_SOUND, &row);
    // The row is the user's own data, but it is read like any outside JSON: a wrong type or a
    // row that is not an object gives 0.
    value = JsonReader::Int(row, key.toUtf8().constData(), 0);
    return loaded;
}

void UiDriverManager::WireRefreshSignals()
{
    AllDataDriverManager* scheduler = AllDataDriverManager::instance();
    connect(this,
        &UiDriverManager::signal_data_driver_need_refresh_from_ui,
        scheduler,
        &AllDataDriverManager::slot_data_refresh_request_from_ui);
    connect(scheduler,
        &AllDataDriverManager::signal_data_refreshed_answer_to_ui,
        this,
        &UiDriverManager::slot_ui_need_refresh_from_data_driver);
    connect(Login_DataDriver::instance(),
        &Login_DataDriver::signal_relogin_succ,
        this,
        &UiDriverManager::slot_relogin_set,
        Qt::QueuedConnection);
}

void UiDriverManager::WindowShowSmall()
{
    if (m_mainWindow) {
        m_mainWindow->showMinimized();
    }
}

void UiDriverManager::WindowCloseHide()
{
    if (MainWindowCommands* commands = mainCommands(m_mainWindow)) {
        commands->McloseHide();
    }
}

void UiDriverManager::Qclose()
{
    if (MainWindowCommands* commands = mainCommands(m_mainWindow)) {
        commands->Qclose();
    }
}

void UiDriverManager::SwitchPage(int _page_id, bool _showNormalMode)
{
    Q_UNUSED(_showNormalMode)
    QMutexLocker locker(&m_pageMapLock);
    for (auto it = m_pageMap.cbegin(); it != m_pageMap.cend(); ++it) {
        if (QWidget* page = it.value()) {
            page->setHidden(it.key() != _page_id);
        }
    }
}

void UiDriverManager::slot_ui_refresh_request_to_data_driver(int _ui_code, bool _is_first)
{
    emit signal_data_driver_need_refresh_from_ui(_ui_code, _is_first);
}

void UiDriverManager::slot_ui_refresh_request_to_data_driver_args(int _ui_code,
    QMap<QString, QString> _qmap_args,
    bool _is_first)
{
    AllDataDriverManager::instance()->slot_setRequestArgs(_ui_code, _qmap_args);
    emit signal_data_driver_need_refresh_from_ui(_ui_code, _is_first);
}

void UiDriverManager::slot_ui_need_refresh_from_data_driver(int _ui_code)
{
    if (_ui_code != REFRESH_KICKED_OFFLINE) {
        return;
    }
    logInfo(QStringLiteral("@UiDriverManager::slot_ui_need_refresh_from_data_driver#the service ended the login"));
    const bool mainWindowShown = m_mainWindow && m_mainWindow->isVisible();
    Logout(LOGOUT_MODE_KEEP_WINDOWS);
    Slot_ShowFormOnStageLevelByKeyName(KICKED_FORM_KEY, QString());
    // The form lives on the main window; while that is hidden the user would see nothing, so
    // the login window comes up with the same message.
    if (!mainWindowShown) {
        ShowLoginWindow();
        ShowLoginWindowMessage(KICKED_TEXT);
    }
}

void UiDriverManager::Slot_GenericReloadUIByKeyName(QString key_name, QString json_data)
{
    emit Signal_GenericReloadUIByKeyName(key_name, json_data);
}

void UiDriverManager::Slot_ShowFormOnStageLevelByKeyName(QString key_name, QString str_json_data)
{
    emit Signal_ShowFormOnStageLevelByKeyName(key_name, str_json_data);
}

void UiDriverManager::slot_udp_msg_from_twins_process(QString text)
{
    // Any local process can send this datagram: it only ever brings a window forward.
    if (text.contains(TWIN_SHOW_TEXT)) {
        qDebug() << text;
        ShowMainWindow();
        slot_external_msg_handler(text);
    } else if (text.contains(TWIN_CMD0_TEXT)) {
        ShowMainWindow();
    }
}

void UiDriverManager::slot_external_msg_handler(QString text)
{
    // A second start's command line ("|"-separated). No request it carries starts anything
    // yet, so the text is not examined further.
    Q_UNUSED(text)
}

void UiDriverManager::SendSleepArgs(int n)
{
    slot_ui_refresh_request_to_data_driver_args(
        REFRESH_VIP_UPDATED, { { QStringLiteral("sleep"), QString::number(n) } });
}

void UiDriverManager::SendKickSleepArgs(int n)
{
    slot_ui_refresh_request_to_data_driver_args(
        REFRESH_KICKED_OFFLINE, { { QStringLiteral("sleep"), QString::number(n) } });
}

void UiDriverManager::Slot_TopBar_TabNavigation_Switch(int _page_id)
{
    m_currentPage = _page_id;
    QWidget* page = nullptr;
    {
        QMutexLocker locker(&m_pageMapLock);
        page = m_pageMap.value(_page_id);
    }
    if (auto* reloadable = dynamic_cast<ReloadablePage*>(page)) {
        reloadable->ReloadPage();
    }
    SwitchPage(_page_id, true);
}

void UiDriverManager::Slot_switch_normal_mini_mode()
{
    m_miniMode = !m_miniMode;
}

void UiDriverManager::Slot_switch_normal_max_size()
{
    m_miniMode = false;
    if (MainWindowCommands* commands = mainCommands(m_mainWindow)) {
        commands->switch_normal_max_size();
    }
}

void UiDriverManager::Slot_mini_middle_page_switch(int _type, bool _is_to_index)
{
    Q_UNUSED(_type)
    Q_UNUSED(_is_to_index)
}

void UiDriverManager::Slot_user_setting_box_show()
{
    QWidget* window = EnsureWindow(UI_USER_SETTING_WINDOW, &m_userSettingWindow);
    if (window == nullptr) {
        return;
    }
    if (auto* settings = dynamic_cast<UserSettingWindowCommands*>(window)) {
        settings->LoadSettingStates();
    }
    window->showNormal();
}

void UiDriverManager::Slot_timer_monitor_drag_start()
{
    if (m_dragMonitorTimer) {
        m_dragMonitorTimer->start(DRAG_MONITOR_INTERVAL_MS);
    }
}

void UiDriverManager::Slot_timer_monitor_drag_done()
{
    DragMonitorTick();
}

void UiDriverManager::Slot_clicked_customerService() { }

UpdateVersionNumber UiDriverManager::PublishedVersionNumber(const QString& version)
{
    // Compared part by part with the installed version, as the update checker does: joined
    // into one number, "1.3" (13000) would come before "1.2.6.4" (126400).
    constexpr int MAX_PARTS = 6;
    constexpr int MAX_PART_DIGITS = 9; // stays within int
    QString text = version;
    text.remove(QLatin1Char('v'), Qt::CaseInsensitive);
    const QStringList fields = text.split(QLatin1Char('.'));
    UpdateVersionNumber number;
    if (fields.size() > MAX_PARTS) {
        return number;
    }
    int parts[MAX_PARTS] = {};
    for (int i = 0; i < fields.size(); ++i) {
        const QString& field = fields.at(i);
        const bool digitsOnly = std::all_of(
            field.cbegin(), field.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
        if (field.isEmpty() || field.size() > MAX_PART_DIGITS || !digitsOnly) {
            return number;
        }
        parts[i] = field.toInt();
    }
    number.SetParts(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
    return number;
}

void UiDriverManager::Slot_clicked_checkNewVersion()
{
    emit signal_api_start_loading();
    QString reply;
    Login_DataDriver::instance()->APICheckPublishedVersion(&reply);
    emit signal_api_close_loading();

    Json::Value object;
    if (!JsonReader::ParseObject(reply.toStdString(), &object)) {
        Slot_show_msg_notice(QStringLiteral("没有可以更新的版本来源！"), false);
        return;
    }
    if (JsonReader::Int(object, "status") != 200) {
        Slot_show_msg_notice(QStringLiteral("检查版本更新失败！"), false);
        return;
    }
    const Json::Value& published = JsonReader::Member(object, "pub");
    if (published.isNull()) {
        Slot_show_msg_notice(QStringLiteral("没有可以更新的版本！"), false);
        return;
    }
    UpdateVersionNumber installed;
    installed.SetValue(KZ_Stting().versionNumber);
    if (!PublishedVersionNumber(JsonReader::Text(published, "ver")).IsNewerThan(installed)) {
        Slot_show_msg_notice(QStringLiteral("您已经是最新版本！"), true);
        return;
    }
    Slot_show_msg_notice(QStringLiteral("发现新版本！"), true);
    // Where the desktop opens no browser, the user still learns where the new version is.
    const QUrl page(QString::fromStdString(ServiceRoots::WebUrl()) + DOWNLOAD_PAGE_PATH);
    PageLinks::OpenOrShow(page, m_mainWindow, PageLinks::DOWNLOAD_BOX_TEXT);
}

QWidget* UiDriverManager::EnsureWindow(int uiCode, QPointer<QWidget>* slot)
{
    if (!*slot) {
        const WindowCreator creator = m_windowCreators.value(uiCode);
        if (!creator) {
            return nullptr;
        }
        // The login window registers itself while it is built; the others are kept here.
        QWidget* created = creator();
        if (!*slot) {
            *slot = created;
        }
        // A notice given before the login window existed is on its notice line from the start.
        auto* login = dynamic_cast<LoginWindowCommands*>(slot->data());
        if (uiCode == UI_LOGIN_WINDOW && login != nullptr && !m_loginNoticeText.isEmpty()) {
            login->ShowLoginNotice(m_loginNoticeText);
        }
    }
    return *slot;
}

UiDriverManager::NetPrinterNameRecord::NetPrinterNameRecord()
    : local(platform::toLocal(SplPrintHandler::NET_PRINTER_NAME))
    , wide(platform::toWide(SplPrintHandler::NET_PRINTER_NAME))
{
}
