// The UI hub's part in signing in and out: the login window, automatic login, the last login
// and the remembered password, the reload after a login, automatic start.

#include "UiDriverManager.h"

#include <QDebug>
#include <QWidget>

#include "CommonHelpers.h"
#include "SystemCommon.h"

#include "AllDataDriverManager.h"
#include "Follow_DataDriver.h"
#include "KZ_Stting.h"
#include "LocalPrinter_DataDriver.h"
#include "LocalStoreDataDriver.h"
#include "Login_DataDriver.h"
#include "PersonPrinter_DataDriver.h"

#include "Chat_DataDriver.h"
#include "Chat_GoalKeeper.h"
#include "HeldJobRelease.h"
#include "PrintQueueModelDriver.h"
#include "PrintRequestActionDataDriver.h"
#include "PrintServerSideRequestHandler.h"
#include "PrinterPropConfig_DataDriver.h"

#include "LoginWindowCommands.h"
#include "TopBarCommands.h"

#include "UiDriverManager_p.h"

using namespace uihub;

namespace {

const QString NO_CREDENTIAL_STORE_TEXT = QStringLiteral("系统密码保管不可用，本次登录不记住密码");
// The login window's message line is short: these fit it.
const QString NO_CREDENTIAL_STORE_LOGIN_TEXT = QStringLiteral("密码保管不可用，本次不记住密码");
constexpr int ROW_CLIENT_ID = 1000;

} // namespace

void UiDriverManager::ShowLoginWindow()
{
    if (QWidget* login = EnsureWindow(UI_LOGIN_WINDOW, &m_loginWindow)) {
        login->showNormal();
    }
    if (m_mainWindow) {
        m_mainWindow->hide();
    }
}

void UiDriverManager::ShowLoginWindowAfterLogout()
{
    if (QWidget* login = EnsureWindow(UI_LOGIN_WINDOW, &m_loginWindow)) {
        login->setVisible(m_mainWindow && m_mainWindow->isVisible());
    }
    if (m_mainWindow) {
        m_mainWindow->hide();
    }
}

void UiDriverManager::UpdateTopBarUser(const std::string& nick, const std::string& avatar)
{
    if (auto* topBar = dynamic_cast<TopBarCommands*>(m_topBar.data())) {
        topBar->SetUserInfo(nick, avatar);
    }
    if (m_loginWindow && m_loginWindow->isVisible()) {
        ShowMainWindow();
    }
}

bool UiDriverManager::IsLoggedIn() const
{
    return Login_DataDriver::instance()->IsLoggedIn();
}

void UiDriverManager::Logout(int mode)
{
    emit signal_LogOut();

    AllDataDriverManager::instance()->StopLoop();
    // What the login allowed as a printer host is not taken under the next one.
    Login_DataDriver* signedIn = Login_DataDriver::instance();
    PrintServerSideRequestHandler::instance()->ForgetAllowedJobsOf(signedIn->GetAccount(), signedIn->GetChatId());
    signedIn->ResetUser();
    Chat_DataDriver::instance()->LogoutChat();
    Chat_GoalKeeper::instance()->StopHeartBeat();
    // A password that is not remembered (the user did not ask for it, or the credential store
    // could not keep it) does not outlive the session in the login window's field either.
    const KZ_Stting* record = AppSettings();
    auto* login = dynamic_cast<LoginWindowCommands*>(m_loginWindow.data());
    if (login != nullptr && record != nullptr && (!record->isAutoLogin() || !record->passwordStoreError().isEmpty())) {
        login->SetAccountAndPassword(record->getLastEmail(), std::string());
    }

    // The login window's notice and message lines start empty after a sign-out: nothing of the
    // signed-in time (the remember-password tick of the settings window, say) is told there.
    ShowLoginWindowNotice(QString());
    ShowLoginWindowMessage(QString());
    // Nor is a failure or a wait of that time left on the toast for the next login.
    WithdrawLoginNotices();

    if (mode == LOGOUT_MODE_KEEP_WINDOWS) {
        qDebug() << "###LOGOUT_TO_CURRENT";
    } else {
        ShowLoginWindowAfterLogout();
    }
}

QString UiDriverManager::GetClientId()
{
    QString clientId;
    GetUserSetting(ROW_CLIENT_ID, clientId);
    if (!clientId.isEmpty()) {
        return clientId;
    }
    clientId = QString::fromStdString(CreateGuidHex());
    if (!SetUserSetting(ROW_CLIENT_ID, clientId)) {
        logWarning(QStringLiteral("@UiDriverManager::GetClientId#the client id could not be stored"));
        return QString();
    }
    return clientId;
}

void UiDriverManager::showAutoLogin()
{
    const bool createdNow = !m_loginWindow;
    QWidget* login = EnsureWindow(UI_LOGIN_WINDOW, &m_loginWindow);
    auto* commands = dynamic_cast<LoginWindowCommands*>(login);
    KZ_Stting* record = AppSettings();
    if (commands == nullptr || record == nullptr) {
        return;
    }
    // After an automatic start no window opens: the program waits in the tray.
    if (!m_startedAutomatically && (createdNow || login->isVisible())) {
        login->showNormal();
    }

    const std::string email = record->getLastEmail();
    const std::string password = record->getLastPassword();
    if (email.empty() || password.empty()) {
        if (!createdNow) {
            commands->StartLogin();
        }
        return;
    }
    // The record holds a password only while the user asked to remember it, so an automatic
    // start or an "/external" start signs in only then; the auto-login flag is that choice.
    // "LastExternalAgrs" is consumed by the start it was written for and decides nothing
    // without it.
    if (record->isAutoLogin()) {
        commands->SetAccountAndPassword(email, password);
        commands->StartLogin();
        return;
    }
    commands->SetAccountAndPassword(email, std::string());
}

void UiDriverManager::slot_logout(int mode)
{
    Logout(mode);
}

void UiDriverManager::slot_relogin_set(QString user_name)
{
    Q_UNUSED(user_name)
}

void UiDriverManager::slot_call_main_view_without_login() { }

void UiDriverManager::slot_call_login_after_succ()
{
    // The index is chosen as a click on its tab chooses it, so no other tab stays highlighted
    // from before a logout.
    if (auto* topBar = dynamic_cast<TopBarCommands*>(m_topBar.data())) {
        topBar->slot_btn_tab_clicked(UI_PAGE_INDEX);
    } else {
        Slot_TopBar_TabNavigation_Switch(UI_PAGE_INDEX);
    }
    AllDataDriverManager* scheduler = AllDataDriverManager::instance();
    if (scheduler->TimerId() == 0) {
        scheduler->StartLoop();
    }
    Chat_DataDriver::instance()->LoginChat();
    Chat_GoalKeeper::instance()->StartHeartBeat();
    // The notices of the time before the sign-in stay on the main window's toast; the login
    // window's notice line is empty from now on, until the sign-out.
    ShowLoginWindowNotice(QString());
    RetryPrinterInstall();
}

void UiDriverManager::SetStartedAutomatically(bool startedAutomatically)
{
    m_startedAutomatically = startedAutomatically;
}

bool UiDriverManager::IsStartedAutomatically() const
{
    return m_startedAutomatically;
}

void UiDriverManager::SaveLastLogin(const std::string& email, const std::string& password)
{
    // The settings record belongs to the GUI thread, and so does the credential store; the
    // after-login chain is queued behind this, so it finds the login stored.
    QMetaObject::invokeMethod(
        this, [this, email, password] { StoreLastLogin(email, password); }, Qt::QueuedConnection);
}

void UiDriverManager::StoreLastLogin(const std::string& email, const std::string& password)
{
    KZ_Stting* record = AppSettings();
    if (record == nullptr) {
        return;
    }
    record->setLastEmail(email);
    record->setLastPassword(password);
    if (!record->writesetting()) {
        logWarning(QStringLiteral("@UiDriverManager::SaveLastLogin#the last login could not be stored"));
    }
    StoreRememberedPassword();
}

bool UiDriverManager::StoreRememberedPassword()
{
    KZ_Stting* record = AppSettings();
    if (record == nullptr || record->saveRememberedPassword(nullptr)) {
        return true;
    }
    // The record has logged the reason. Only a user who asked to remember the password needs
    // to hear of it: the login itself goes on, it is just not remembered.
    if (!record->isAutoLogin()) {
        return false;
    }
    ShowTrayBubbleMessage(NO_CREDENTIAL_STORE_TEXT, false, false);
    ShowLoginWindowMessage(NO_CREDENTIAL_STORE_LOGIN_TEXT);
    return false;
}

void UiDriverManager::ShowLoginWindowMessage(const QString& text)
{
    if (auto* commands = dynamic_cast<LoginWindowCommands*>(m_loginWindow.data())) {
        commands->ShowLoginMessage(text);
    }
}

void UiDriverManager::ShowLoginWindowNotice(const QString& text)
{
    if (text == m_loginNoticeText) {
        return;
    }
    m_loginNoticeText = text;
    if (auto* commands = dynamic_cast<LoginWindowCommands*>(m_loginWindow.data())) {
        commands->ShowLoginNotice(text);
    }
}

void UiDriverManager::ReloadAfterLogin()
{
    if (!Login_DataDriver::instance()->IsOnlineLogin()) {
        return;
    }
    SendSleepArgs(0);
    Follow_DataDriver* follow = Follow_DataDriver::instance();
    follow->LoadMyFollowPrinterList();
    follow->LoadMyLanPrinterList();
    follow->LoadMyDepartmentPrinterList();
    LocalPrinter_DataDriver::instance()->GetUsefulLocalPrinter();
    PersonPrinter_DataDriver::instance()->ApiLoadPersonPrinterList();
    PrinterPropConfig_DataDriver::instance()->LoadMyPrinterPropList();
    // Signed in now: the record writes an earlier run could not finish go first, in their
    // order; then the jobs it left are closed or waited for again on this side, and those it
    // left unfinished as a host are reported to their senders.
    PrintQueueModelDriver::instance()->ResumeKeptWrites();
    PrintRequestActionDataDriver::instance()->ResumeJournaledJobs();
    PrintServerSideRequestHandler::instance()->ReportUnfinishedJobs();
    // With the printer lists loaded, the jobs the virtual printer held for the program go again,
    // on the GUI thread, where the held jobs' looks run.
    if (HeldJobRelease* heldJobs = m_heldJobs.get()) {
        QMetaObject::invokeMethod(
            heldJobs, [heldJobs] { heldJobs->ReleaseAfterSignIn(); }, Qt::QueuedConnection);
    }
}

bool UiDriverManager::SetAutoLogin(bool on)
{
    KZ_Stting* record = AppSettings();
    if (record == nullptr) {
        return true;
    }
    record->setAutoLogin(on);
    QMap<QString, QString> row { { QStringLiteral("isAutoLogin"), on ? QStringLiteral("1") : QStringLiteral("0") } };
    LocalStoreDataDriver::instance()->SaveKvUserSettings(&row);
    emit signalAutoLoginChanged(on);
    return StoreRememberedPassword();
}

void UiDriverManager::SetAutoStart(bool on)
{
    KZ_Stting* record = AppSettings();
    if (record == nullptr) {
        return;
    }
    record->setAutoStart(on);
    QMap<QString, QString> row { { QStringLiteral("isAutoStart"), on ? QStringLiteral("1") : QStringLiteral("0") } };
    LocalStoreDataDriver::instance()->SaveKvUserSettings(&row);
}

QString UiDriverManager::ChangeAutoStart(bool on)
{
    const bool written = on ? SystemCommon::SetAutoStart() : SystemCommon::RemoveAutoStart();
    if (!written) {
        return on ? QStringLiteral("开机启动设置失败") : QStringLiteral("取消开机启动失败");
    }
    SetAutoStart(on);
    return QString();
}
