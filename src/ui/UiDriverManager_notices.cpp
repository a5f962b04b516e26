// The UI hub's notices: tray balloons, the notice toast and its pictures, the loading overlay,
// the bottom bar's error, the notice sounds, and the chat's command messages for the user.

#include "UiDriverManager.h"

#include <QCoreApplication>

#include "SoundPlayer.h"

#include "Chat_DataDriver.h"
#include "PrintRequestActionDataDriver.h"

#include "UiLoadingMask.h"

#include "ActionNoticeCommands.h"
#include "BottomBarCommands.h"
#include "MainWindowCommands.h"

#include "UiDriverManager_p.h"

using namespace uihub;

namespace {

const QString BUBBLE_TITLE = QStringLiteral("Tavrin打印-");
const QString CONNECTION_LOST_TEXT = QStringLiteral("通讯中断,请重新登录!");
const QString LOADING_TEXT = QStringLiteral("loading...");
const QString NOTICE_ICON_OK = QStringLiteral(":images/Rizovi/notice/ic_notice.png");
const QString NOTICE_ICON_ERROR = QStringLiteral(":images/Rizovi/notice/ic_notice_error.png");
const QString NOTICE_ICON_WAITING = QStringLiteral(":images/Rizovi/notice/ic_notice_wait.png");
const QString NOTICE_MODE_SCENE = QStringLiteral("sceneLimite");
const QString SOUND_NOTICE_FILE = QStringLiteral("/sound_notice.wav");
const QString SOUND_CONNECT_FAIL_FILE = QStringLiteral("/sound_notice_connect_fail.wav");
const QString SOUND_STATE_KEY = QStringLiteral("printer_sound_state");
constexpr int NOTICE_OFFSET_NONE = 0;
constexpr int NOTICE_OFFSET_MAT = 220;
constexpr int CHAT_CMD_UI_BUBBLE = 1;
constexpr int CHAT_CMD_UI_JOB_RESULT = 2;
constexpr int CHAT_OPT_PRINT_STARTING = 1;
constexpr int CONNECTION_STATE_UP = 0;
constexpr int CONNECTION_STATE_DOWN = 1;
constexpr int CONNECTION_ERROR_TYPE = 1;
constexpr int SOUND_STATE_ON = 2;
constexpr int REFRESH_REMOTE_LOG = 100;

// Puts the text last in the list (once), and drops the oldest beyond most.
void rememberNewest(QStringList* list, const QString& text, int most)
{
    list->removeAll(text);
    list->append(text);
    while (list->size() > most) {
        list->removeFirst();
    }
}

} // namespace

void UiDriverManager::ShowTrayBubbleMessage(const QString& text, bool suppress, bool ok)
{
    // An empty balloon would show only the title.
    if (suppress || text.isEmpty()) {
        return;
    }
    emit instance()->signal_ShowMessageToTrayIconBubble(1, BUBBLE_TITLE, text, ok ? QString() : BUBBLE_FAILURE);
}

void UiDriverManager::ShowWaitingBubbleMessage(const QString& text)
{
    if (text.isEmpty()) {
        return;
    }
    // The wait holds from now on: noted on the GUI thread before its balloon gets there, and
    // before the end of the wait, told later, gets there.
    UiDriverManager* hub = instance();
    QMetaObject::invokeMethod(hub, [hub, text] { rememberNewest(&hub->m_heldWaits, text, MAX_LOGIN_NOTICES); });
    emit hub->signal_ShowMessageToTrayIconBubble(1, BUBBLE_TITLE, text, BUBBLE_WAITING);
}

void UiDriverManager::ShowDebugNotice(const QString& text, int flag)
{
    Q_UNUSED(text)
    Q_UNUSED(flag)
}

void UiDriverManager::slot_ShowMessageToTrayIconBubble(int type, QString _title, QString _msg, QString _other)
{
    if ((_other == BUBBLE_FAILURE || _other == BUBBLE_WAITING) && IsLoggedIn()) {
        NoteLoginNotice(_msg);
    }
    if (MainWindowCommands* commands = mainCommands(m_mainWindow)) {
        commands->Slot_ShowMessageToTrayIconBubble(type, _title, _msg, _other);
    }
}

void UiDriverManager::slot_up_log_to_remote(QString _log_str)
{
    slot_ui_refresh_request_to_data_driver_args(REFRESH_REMOTE_LOG, { { QStringLiteral("log"), _log_str } });
}

void UiDriverManager::Slot_api_start_loading()
{
    if (auto* overlay = qobject_cast<UiLoadingMask*>(m_loadingOverlay)) {
        overlay->slot_turn_on_mask(true, LOADING_TEXT);
    }
}

void UiDriverManager::Slot_api_close_loading()
{
    if (auto* overlay = qobject_cast<UiLoadingMask*>(m_loadingOverlay)) {
        overlay->slot_turn_on_mask(false, LOADING_TEXT);
    }
}

void UiDriverManager::Slot_api_finish_loading(QMap<QString, QString> result)
{
    Q_UNUSED(result)
}

void UiDriverManager::Slot_show_msg_notice(QString _msg, bool isStateOk)
{
    ShowNotice(_msg, isStateOk ? NoticeKind::Success : NoticeKind::Failure, NOTICE_OFFSET_NONE);
}

void UiDriverManager::ShowKindOfNotice(const QString& msg, NoticeKind kind)
{
    ShowNotice(msg, kind, NOTICE_OFFSET_NONE, true);
}

void UiDriverManager::Slot_show_msg_notice_for_mat(QString _msg, bool isStateOk)
{
    ShowNotice(_msg, isStateOk ? NoticeKind::Success : NoticeKind::Failure, NOTICE_OFFSET_MAT);
}

void UiDriverManager::Slot_hide_msg_notice()
{
    if (m_actionNotice) {
        m_actionNotice->hide();
    }
}

void UiDriverManager::Slot_show_msg_notice_pic_for_mat(QString _msg)
{
    ShowNoticePicture(_msg, NOTICE_OFFSET_MAT);
}

void UiDriverManager::Slot_show_msg_notice_pic_for_scene(QString _msg)
{
    Q_UNUSED(_msg)
    ShowNoticePicture(NOTICE_MODE_SCENE, NOTICE_OFFSET_NONE);
}

void UiDriverManager::Slot_show_bottom_error(bool _isError, int _errorType)
{
    if (!_isError) {
        ShowBottomError(false, 0, QString());
    }
    if (_errorType == CONNECTION_ERROR_TYPE) {
        ShowBottomError(true, CONNECTION_ERROR_TYPE, CONNECTION_LOST_TEXT);
    }
}

void UiDriverManager::Slot_Common_Action_Msg(QString msg, QString targetUserMid)
{
    emit Signal_Common_Action_Msg(msg, targetUserMid);
}

void UiDriverManager::Slot_Common_Action_Msg_Handle(Json::Value jvChatMsgContent)
{
    // Any chat user can send command 1; it can only ever post the one fixed balloon, or the
    // result of a job this client sent to that user's printer host, which the print request
    // driver checks. Members that are not JSON integers read as 0, so such a message shows
    // nothing.
    const int cmdUi = Chat_DataDriver::CommandNumber(jvChatMsgContent, "cmdUI");
    if (cmdUi == CHAT_CMD_UI_JOB_RESULT) {
        PrintRequestActionDataDriver::instance()->HandleJobResult(jvChatMsgContent);
        return;
    }
    if (cmdUi != CHAT_CMD_UI_BUBBLE) {
        return;
    }
    const bool printStarting = Chat_DataDriver::CommandNumber(jvChatMsgContent, "opt") == CHAT_OPT_PRINT_STARTING;
    // The start's one balloon, which also tells, at a job's first start, that the job no
    // longer needs this side.
    QString started;
    if (printStarting && !PrintRequestActionDataDriver::instance()->HandleDownloadStarted(jvChatMsgContent, &started)) {
        // A job this side gave up on, withdrawn there: it does not start. Or the job of a login
        // that is not signed in: told to that login alone, at its sign-in.
        return;
    }
    ShowTrayBubbleMessage(started, false);
}

void UiDriverManager::NoticeSound()
{
    int state = 0;
    GetUserSettingValue(state, SOUND_STATE_KEY);
    if (state == SOUND_STATE_ON) {
        platform::soundPlayer().play(QCoreApplication::applicationDirPath() + SOUND_NOTICE_FILE);
    }
}

void UiDriverManager::NoticePrintConnectFailSound()
{
    platform::soundPlayer().play(QCoreApplication::applicationDirPath() + SOUND_CONNECT_FAIL_FILE);
}

void UiDriverManager::Slot_NetConnectionStateNotify(int state)
{
    if (state == CONNECTION_STATE_UP) {
        ShowBottomError(false, 0, QString());
    } else if (state == CONNECTION_STATE_DOWN) {
        ShowBottomError(true, CONNECTION_ERROR_TYPE, CONNECTION_LOST_TEXT);
    }
}

void UiDriverManager::ShowNotice(const QString& msg, NoticeKind kind, int offset, bool lasting)
{
    // While the main window is hidden its toast is not seen now: a failure or a wait stays on it
    // until the user, back at the window, closes it (or it is withdrawn, at the latest at the
    // sign-out of the login it was told to). Only the notices about the start and the sign-in go
    // to the login window as well (ShowStartNotice).
    if (m_mainWindow && !m_mainWindow->isVisible()) {
        lasting = true;
    }
    const bool signedIn = IsLoggedIn();
    if (kind == NoticeKind::Waiting) {
        // A wait's balloon may reach the toast late, after its job stopped waiting, or be that of
        // another job waiting in the same words: it stays exactly while such a wait holds.
        lasting = m_heldWaits.contains(msg);
    } else if (m_withdrawnNotices.contains(msg) || (!signedIn && m_signedOutNotices.contains(msg))) {
        lasting = false;
    }
    if (lasting && signedIn && kind != NoticeKind::Success) {
        NoteLoginNotice(msg);
    }
    auto* notice = dynamic_cast<ActionNoticeCommands*>(m_actionNotice.data());
    if (notice == nullptr) {
        return;
    }
    switch (kind) {
    case NoticeKind::Success:
        notice->SetNoticeIcon(NOTICE_ICON_OK);
        notice->ShowNotice(msg, offset);
        return;
    case NoticeKind::Waiting:
        notice->SetNoticeIcon(NOTICE_ICON_WAITING);
        break;
    case NoticeKind::Failure:
        notice->SetNoticeIcon(NOTICE_ICON_ERROR);
        break;
    }
    if (lasting) {
        notice->ShowLastingNotice(msg, offset);
    } else {
        notice->ShowNotice(msg, offset);
    }
}

void UiDriverManager::ShowStartNotice(const QString& msg, NoticeKind kind, bool lasting)
{
    // The login window's notice line is the start's and the sign-in's: once somebody is signed
    // in, the line is not where the user looks, and a sign-out clears it.
    m_withdrawnNotices.removeAll(msg);
    m_signedOutNotices.removeAll(msg);
    if (!IsLoggedIn()) {
        ShowLoginWindowNotice(msg);
    }
    ShowNotice(msg, kind, NOTICE_OFFSET_NONE, lasting);
}

void UiDriverManager::IntakeNotice(const QString& text, bool ok)
{
    // Ports taken are told until they are free: the notice of an earlier clash, one port or
    // both, is taken back when it no longer holds.
    if (!m_intakeClashText.isEmpty() && m_intakeClashText != text) {
        WithdrawNotice(m_intakeClashText);
        m_intakeClashText.clear();
    }
    if (ok) {
        Slot_show_msg_notice(text, true);
    } else {
        m_intakeClashText = text;
        ShowStartNotice(text, NoticeKind::Failure);
    }
    ShowTrayBubbleMessage(text, false, ok);
}

void UiDriverManager::WithdrawNotice(const QString& text)
{
    if (text.isEmpty()) {
        return;
    }
    m_heldWaits.removeAll(text);
    if (MainWindowCommands* commands = mainCommands(m_mainWindow)) {
        commands->WithdrawTrayNotice(BUBBLE_TITLE, text);
    }
    rememberNewest(&m_withdrawnNotices, text, MAX_WITHDRAWN_NOTICES);
    if (auto* notice = dynamic_cast<ActionNoticeCommands*>(m_actionNotice.data())) {
        notice->WithdrawLastingNotice(text);
    }
    if (m_loginNoticeText == text) {
        ShowLoginWindowNotice(QString());
    }
}

void UiDriverManager::NoteLoginNotice(const QString& text)
{
    rememberNewest(&m_loginNotices, text, MAX_LOGIN_NOTICES);
}

void UiDriverManager::WithdrawLoginNotices()
{
    // A job's notices are its login's: none of them waits on the toast for the next login. The
    // oldest go first, so the one on show is not replaced by another about to go.
    MainWindowCommands* commands = mainCommands(m_mainWindow);
    auto* notice = dynamic_cast<ActionNoticeCommands*>(m_actionNotice.data());
    m_signedOutNotices.clear();
    // The waits told were this login's jobs'; another login's are told when they come.
    m_heldWaits.clear();
    for (const QString& text : qAsConst(m_loginNotices)) {
        if (text == m_intakeClashText || text == m_printerSetupAdvice) {
            continue;
        }
        if (commands != nullptr) {
            commands->WithdrawTrayNotice(BUBBLE_TITLE, text);
        }
        if (notice != nullptr) {
            notice->WithdrawLastingNotice(text);
        }
        m_signedOutNotices.append(text);
    }
    m_loginNotices.clear();
}

void UiDriverManager::ShowNoticePicture(const QString& mode, int offset)
{
    if (auto* notice = dynamic_cast<ActionNoticeCommands*>(m_actionNotice.data())) {
        notice->ShowNoticePic(mode, offset);
    }
}

void UiDriverManager::ShowBottomError(bool show, int errorType, const QString& text)
{
    if (auto* bottomBar = dynamic_cast<BottomBarCommands*>(m_bottomBar.data())) {
        bottomBar->ShowConnectionError(show, errorType, text);
    }
}
