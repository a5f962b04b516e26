/*
 * The login window: a frameless, translucent window that paints its own shadow around a
 * fixed-width panel. The panel holds three stacked pages (login, registration, password recovery),
 * and ShowPage shows one of them while FitToPage sizes the panel and window to its height. A login
 * starts from the button or from Enter in the password field. m_Login checks the fields, claims
 * the driver's logging-in state and runs LoginThread on a detached std::thread, which reports back
 * through send_message to m_message on the GUI thread. A 200 ms timer polls
 * Login_DataDriver::IsLoggingIn to swap the form for the progress view and to turn the spinner.
 */
#include "LoginScreenV2.h"

#include <cmath>
#include <exception>
#include <thread>

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QTimerEvent>

#include "LogData.h"

#include "KZ_Stting.h"
#include "Login2_DataDriver.h"
#include "Login_DataDriver.h"

#include "C_TextButton.h"
#include "MyQLineEdit_C.h"
#include "My_button.h"
#include "My_button_Style_B.h"
#include "QSS_DataDriver.h"
#include "WidgetHelpers.h"

#include "FormLoginShowAgreement.h"
#include "LoginErrorInfo.h"
#include "LoginFindPswV2.h"
#include "LoginRegisterV2.h"
#include "LoginScreenV2_LoginButton.h"
#include "UiDriverManager.h"

namespace {

// The panel's 540 x 500 plus the 5-pixel shadow band on each side; FitToPage later changes only
// the height, never the width.
constexpr int WINDOW_WIDTH = 550;
constexpr int WINDOW_HEIGHT = 510;
// The shadow around the panel, and the panel's bands above and below the page shown.
constexpr int SHADOW = 5;
// Equal to the panel grid's first row (40). With the 440-pixel page area this leaves 500 - 40 -
// 440 = 20 below.
constexpr int PANEL_TOP = 40;
constexpr int PANEL_BOTTOM = 20;
// Each tick re-reads the login state and moves the spinner one step.
constexpr int PROGRESS_INTERVAL_MS = 200;
// Frame numbers for the tick buttons' ShowFrame; a tick counts as set only when GetState returns
// FRAME_ON.
constexpr int FRAME_OFF = 1;
constexpr int FRAME_ON = 2;
// Around the notice under the login card.
constexpr int NOTICE_MARGIN = 10;
// Used in BuildFrame and again in FitToPage, which rescales it to each new panel height.
const QString PANEL_PICTURE = QStringLiteral(":images/Rizovi/login/v2/bg_1.png");

// %1 is the font size and %2 the text; it is rich text, so callers escape any user text they put
// in %2.
const QString GREY_LINE = QStringLiteral("<font color='#727578' style=' font-weight:500; font-size:%1px; '>%2</font>");
// The last fallback in m_message when neither login driver reports an error text.
const QString NO_SERVER_TEXT = QStringLiteral("连接登录服务器失败");
// Short enough for the message line beside the remember-password tick.
const QString NO_CREDENTIAL_STORE_TEXT = QStringLiteral("密码保管不可用，本次不记住密码");

// QString::fromStdString reads the bytes as UTF-8.
QString fieldText(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

LoginScreenV2::LoginScreenV2()
{
    BuildUi();
    // The id is kept so timerEvent can tell this timer from any other; it runs for the window's
    // whole life.
    m_progressTimerId = startTimer(PROGRESS_INTERVAL_MS, Qt::CoarseTimer);
    setWindowTitle(QStringLiteral("登录"));
    UiDriverManager::instance()->RegisterUi(this, UiDriverManager::UI_LOGIN_WINDOW);
    // Needs the widgets and connections that BuildUi made.
    LoadRememberedLogin();
    // The settings window keeps the same setting: its tick shows here at once.
    connect(UiDriverManager::instance(), &UiDriverManager::signalAutoLoginChanged, this, [this](bool on) {
        m_rememberCheck->ShowFrame(on ? FRAME_ON : FRAME_OFF);
    });
}

LoginScreenV2::~LoginScreenV2() = default;

void LoginScreenV2::BuildUi()
{
    setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    // No system frame, so the close and minimise buttons and dragging are handled by the window
    // itself.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    // The corners outside the panel stay see-through, which lets paintEvent's half-transparent
    // shadow show.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowIcon(QIcon(QStringLiteral(":/images/Rizovi/icon/Rizovi.ico")));
    setFocusPolicy(Qt::StrongFocus);

    // Built in this order, which is also the order in which they stack.
    QWidget* pages = BuildFrame();
    BuildLoginHeader();
    BuildLoginFields();
    BuildLoginChecks();
    // Placed from the login page's height, so it comes after BuildFrame.
    BuildNotice(pages);
    BuildProgressView();
    // Every connection uses the widget pointers built above, so it must come last.
    ConnectUi();

    // The login page shows first; centred as it is.
    FitToPage(m_loginPage->height());
    // With no primary screen the window keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }
}

// A 3 x 3 grid whose 5-pixel outer rows and columns frame the panel in the stretching middle cell.
QWidget* LoginScreenV2::BuildFrame()
{
    // The 5-pixel margin around the panel holds the painted shadow.
    auto* outer = new QGridLayout(this);
    SetGridLayoutNoSpacing(outer);
    outer->setRowMinimumHeight(0, 5);
    outer->setRowStretch(1, 1);
    outer->setRowMinimumHeight(2, 5);
    outer->setColumnMinimumWidth(0, 5);
    outer->setColumnStretch(1, 1);
    outer->setColumnMinimumWidth(2, 5);
    m_panel = new QWidget();
    m_panel->setFixedSize(540, 500);
    outer->addWidget(m_panel, 1, 1);
    // The mask rounds the panel's corners with radius 5; FitToPage rebuilds it whenever the height
    // changes.
    SetWidgetRoundedMask(m_panel, 5);
    SetWidgetBackgroundImage(m_panel, PANEL_PICTURE);

    auto* panelGrid = new QGridLayout(m_panel);
    SetGridLayoutNoSpacing(panelGrid);
    panelGrid->setRowMinimumHeight(0, 40);
    // Row 0 holds the 40-pixel top band and row 2 takes what is left; columns 0 and 2 stretch
    // equally, so the 500-pixel page area sits 20 pixels in from each side of the 540-pixel panel.
    panelGrid->setRowStretch(2, 1);
    panelGrid->setColumnStretch(0, 1);
    panelGrid->setColumnStretch(2, 1);
    auto* pages = new QWidget();
    // 440 is the register page's height; FitToPage later sets this height to the page shown.
    pages->setFixedSize(500, 440);
    panelGrid->addWidget(pages, 1, 1);
    m_pageArea = pages;

    // The register and recovery pages start hidden at the origin of the page area. The login page
    // is created last, so it is the top sibling.
    m_registerPage = new LoginRegisterV2(pages);
    m_registerPage->setObjectName(QStringLiteral("registerPage"));
    m_registerPage->move(0, 0);
    m_registerPage->hide();
    m_recoveryPage = new LoginFindPswV2(pages);
    m_recoveryPage->setObjectName(QStringLiteral("recoveryPage"));
    m_recoveryPage->move(0, 0);
    m_recoveryPage->hide();
    m_loginPage = new QWidget(pages);
    m_loginPage->setObjectName(QStringLiteral("loginPage"));
    // 500 x 340: a 50-pixel header plus the 290-pixel form or progress view below it.
    m_loginPage->setGeometry(0, 0, 500, 340);
    // ShowPage walks this map to show exactly one page; a key that is not in it gives a null
    // widget from value().
    m_pages = { { PAGE_REGISTER, m_registerPage }, { PAGE_LOGIN, m_loginPage },
        { PAGE_RECOVER_PASSWORD, m_recoveryPage } };
    SetWidgetBackgroundImage(m_loginPage, QStringLiteral(":images/Rizovi/login/v2/bg_2.png"));

    // Parented to the panel, not the page area, and raised, so the buttons stay in the top-right
    // corner over whichever page is shown.
    m_closeButton = new My_button(2, m_panel);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->SetImage(QStringLiteral(":images/Rizovi/bt_window_close.png"));
    m_closeButton->setGeometry(m_panel->width() - 30, 0, 30, 30);
    m_closeButton->raise();
    m_miniButton = new My_button(2, m_panel);
    m_miniButton->SetImage(QStringLiteral(":images/Rizovi/bt_window_mini.png"));
    m_miniButton->setGeometry(m_panel->width() - 60, 0, 30, 30);
    m_miniButton->raise();
    return pages;
}

void LoginScreenV2::BuildLoginHeader()
{
    // Two 1-pixel lines at y 47 and 48 make the divider under the header; the 86 x 4 blue bar at y
    // 45 under the title marks the active tab.
    auto* line1 = new QWidget(m_loginPage);
    line1->setGeometry(0, 47, 500, 1);
    SetWidgetColor(line1, 198, 206, 218, 0);
    auto* line2 = new QWidget(m_loginPage);
    line2->setGeometry(0, 48, 500, 1);
    SetWidgetColor(line2, 208, 215, 225, 0);
    auto* title = new QLabel(QStringLiteral("登录"), m_loginPage);
    title->setStyleSheet(QStringLiteral("color:rgb(138,141,144);font:14px;"));
    title->setGeometry(239, 16, 30, 18);
    auto* bar = new QWidget(m_loginPage);
    bar->setGeometry(211, 45, 86, 4);
    SetWidgetColor(bar, 34, 149, 237, 0);
}

void LoginScreenV2::BuildLoginFields()
{
    m_loginForm = new QWidget(m_loginPage);
    // The same geometry as m_progressView, so timerEvent can swap the two in place.
    m_loginForm->setGeometry(0, 50, 500, 290);
    QSS_DataDriver* qss = QSS_DataDriver::instance();
    // Both styles come from the QSS cache's "login" group and are shared by the account and
    // password fields.
    const QString fieldStyle = qss->GetCacheValue(QStringLiteral("login"), QStringLiteral("lineEditC"));
    const QString hintStyle = qss->GetCacheValue(QStringLiteral("login"), QStringLiteral("lineEditC_placeHold"));

    m_account = new MyQLineEdit_C(m_loginForm);
    m_account->setObjectName(QStringLiteral("accountLineEdit"));
    m_account->setStyleSheet(fieldStyle);
    m_account->SetPlaceholder(QStringLiteral("帐号(电子邮箱或手机号)"), hintStyle, QRect(30, 10, 180, 20));
    m_account->SetIcon(QStringLiteral(":images/Rizovi/login/v1/ic_user_name.png"), QRect(6, 11, 16, 16));
    m_account->setGeometry(97, 55, 311, 40);

    m_password = new MyQLineEdit_C(m_loginForm);
    m_password->setObjectName(QStringLiteral("passwordLineEdit"));
    m_password->setStyleSheet(fieldStyle);
    QFont font = m_password->font();
    font.setPointSize(10);
    m_password->setFont(font);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->SetPlaceholder(QStringLiteral("密码"), hintStyle, QRect(30, 10, 180, 20));
    m_password->SetIcon(QStringLiteral(":images/Rizovi/login/v1/ic_user_password.png"), QRect(6, 11, 16, 16));
    m_password->setGeometry(97, 105, 311, 40);

    m_forgotLink = new C_TextButton(m_loginForm);
    m_forgotLink->setObjectName(QStringLiteral("forgotPasswordLink"));
    m_forgotLink->SetText(QStringLiteral("<font color='#727578' style=' font-size:14px; '>忘记密码?</font>"));
    m_forgotLink->setGeometry(337, 233, 70, 18);
    m_registerLink = new C_TextButton(m_loginForm);
    m_registerLink->setObjectName(QStringLiteral("registerLink"));
    m_registerLink->SetText(QStringLiteral("<font color='#1794f1' style=' font-size:14px; '>新用户注册</font>"));
    m_registerLink->setGeometry(97, 233, 75, 18);

    // The clicked signal is connected to m_Login in ConnectUi.
    m_loginButton = new LoginScreenV2_LoginButton(m_loginForm);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->SetPassMouseEvents(true);
    m_loginButton->move(97, 177);
}

void LoginScreenV2::BuildLoginChecks()
{
    // Starting with the session is set in the settings window; the login window keeps its tick
    // hidden.
    m_autoStartLabel
        = new QLabel(QStringLiteral("<font color='#A2EBFF' style=' font-size:12px; '>开机启动</font>"), m_loginForm);
    m_autoStartLabel->hide();
    m_autoStartCheck = new My_button_Style_B(2, m_loginForm);
    m_autoStartCheck->setObjectName(QStringLiteral("autoStartCheck"));
    m_autoStartCheck->SetPassMouseEvents(true);
    m_autoStartCheck->SetImage(QStringLiteral(":images/Rizovi/login/btn_check_choose.png"));
    m_autoStartCheck->ShowFrame(FRAME_OFF);
    m_autoStartCheck->hide();

    m_rememberLabel
        = new QLabel(QStringLiteral("<font color='#727578' style=' font-size:14px; '>记住密码</font>"), m_loginForm);
    // The label sits right of the 14 x 14 tick at x 330, and the error line takes the 220 pixels
    // to its left.
    m_rememberLabel->setGeometry(352, 149, 56, 18);
    m_rememberCheck = new My_button_Style_B(2, m_loginForm);
    m_rememberCheck->setObjectName(QStringLiteral("rememberPasswordCheck"));
    m_rememberCheck->SetPassMouseEvents(true);
    m_rememberCheck->SetImage(QStringLiteral(":images/Rizovi/login/v1/btn_choose.png"));
    m_rememberCheck->ShowFrame(FRAME_OFF);
    m_rememberCheck->setGeometry(330, 153, 14, 14);

    m_error = new LoginErrorInfo(m_loginForm);
    m_error->setObjectName(QStringLiteral("loginErrorLabel"));
    m_error->setStyleSheet(QStringLiteral("color:rgb(255,0,0);font-size:12px;font-weight:600;"));
    m_error->setGeometry(97, 153, 220, 18);
    m_error->hide();
}

void LoginScreenV2::BuildProgressView()
{
    m_progressView = new QWidget(m_loginPage);
    m_progressView->setObjectName(QStringLiteral("loginProgressView"));
    m_progressView->setGeometry(0, 50, 500, 290);
    m_progressView->hide();
    auto* progressGrid = new QGridLayout(m_progressView);
    SetGridLayoutNoSpacing(progressGrid);
    // Row minimum heights put the greeting below a 90-pixel gap and the status row two rows
    // further down; row 4 stretches, so the cancel button sits at the bottom.
    const int minimumHeights[] = { 90, 17, 20, 17 };
    for (int row = 0; row < 4; ++row) {
        progressGrid->setRowMinimumHeight(row, minimumHeights[row]);
    }
    progressGrid->setRowStretch(4, 1);
    m_greeting = new QLabel(QStringLiteral("Hi,用户"));
    m_greeting->setObjectName(QStringLiteral("greetingLabel"));
    progressGrid->addWidget(m_greeting, 1, 0, Qt::AlignCenter);
    auto* statusRow = new QWidget();
    auto* statusGrid = new QGridLayout(statusRow);
    SetGridLayoutNoSpacing(statusGrid);
    statusGrid->setColumnStretch(0, 1);
    statusGrid->setColumnStretch(1, 1);
    m_status = new QLabel(QStringLiteral(" 您正在登录 "));
    m_status->setObjectName(QStringLiteral("statusLabel"));
    statusGrid->addWidget(m_status, 0, 0);
    m_spinner = new My_button(3);
    // Used only to show frames; clicks do nothing.
    m_spinner->SetClickable(false);
    m_spinner->SetImage(QStringLiteral(":images/control_common/btn_doing_login.png"));
    statusGrid->addWidget(m_spinner, 0, 1);
    progressGrid->addWidget(statusRow, 3, 0, Qt::AlignCenter);
    m_cancelButton = new My_button(1);
    m_cancelButton->SetImage(QStringLiteral(":/images/Halm/login/btn_cancel_login.png"));
    m_cancelButton->hide();
    progressGrid->addWidget(m_cancelButton, 4, 0, Qt::AlignBottom | Qt::AlignHCenter);
}

void LoginScreenV2::ConnectUi()
{
    // send_message is emitted on the login thread. Qt's automatic connection queues it to this
    // widget's thread, so m_message always runs on the GUI thread.
    connect(this, &LoginScreenV2::send_message, this, &LoginScreenV2::m_message);
    // The same cross-thread path lets LoginThread change the status label.
    connect(this, &LoginScreenV2::signal_status_text, m_status, &QLabel::setText);
    // qOverload picks the parameterless m_Login.
    connect(m_loginButton, &LoginScreenV2_LoginButton::clicked, this, qOverload<>(&LoginScreenV2::m_Login));
    connect(m_closeButton, &My_button::dowm_clicked, this, &LoginScreenV2::m_close);
    connect(m_miniButton, &My_button::dowm_clicked, this, &LoginScreenV2::m_show_mini);
    connect(m_cancelButton, &My_button::clicked, this, &LoginScreenV2::m_notlogin);
    // Pressing Enter in the password field starts a login, the same as the button.
    connect(m_password, &QLineEdit::returnPressed, this, qOverload<>(&LoginScreenV2::m_Login));
    connect(m_password, &QLineEdit::textChanged, this, &LoginScreenV2::password_change);
    connect(m_account, &QLineEdit::textChanged, this, &LoginScreenV2::username_change);
    connect(m_autoStartCheck, &My_button::clicked, this, &LoginScreenV2::m_click_auto_start);
    connect(m_rememberCheck, &My_button::clicked, this, &LoginScreenV2::m_click_remember_password);
    connect(m_registerLink, &C_TextButton::clicked, this, &LoginScreenV2::m_Register);
    connect(m_forgotLink, &C_TextButton::clicked, this, &LoginScreenV2::m_Back_password);
    // Both pages go back through Slot_SwitchToLogin, passing either an account or an empty text.
    connect(m_registerPage, &LoginRegisterV2::signal_go_to_login_clicked, this, &LoginScreenV2::Slot_SwitchToLogin);
    connect(m_recoveryPage, &LoginFindPswV2::signal_go_to_login_clicked, this, &LoginScreenV2::Slot_SwitchToLogin);
    connect(m_registerPage, &LoginRegisterV2::signal_show_user_agreement, this, &LoginScreenV2::Slot_ShowAgreement);
    // Queued on purpose: the slot runs in the manager's event loop, not on the login thread that
    // emits the signal.
    connect(this,
        &LoginScreenV2::signal_call_login_after_succ,
        UiDriverManager::instance(),
        &UiDriverManager::slot_call_login_after_succ,
        Qt::QueuedConnection);
}

void LoginScreenV2::LoadRememberedLogin()
{
    // Without stored settings the fields stay empty and the tick stays clear.
    const KZ_Stting* record = UiDriverManager::instance()->AppSettings();
    if (record == nullptr) {
        return;
    }
    const bool remembered = record->isAutoLogin();
    // The last account is always filled in; its password only when auto-login is on.
    SetAccountAndPassword(record->getLastEmail(), remembered ? record->getLastPassword() : std::string());
    m_rememberCheck->ShowFrame(remembered ? FRAME_ON : FRAME_OFF);
    // A remembered password that the credential store could not give back: the user types it.
    ShowLoginMessage(remembered && !record->passwordStoreError().isEmpty() ? NO_CREDENTIAL_STORE_TEXT : QString());
}

void LoginScreenV2::SetAccountAndPassword(const std::string& account, const std::string& password)
{
    // The account goes in first because its textChanged clears the password through
    // username_change; the other order would wipe the password just set.
    m_account->setText(fieldText(account));
    m_password->setText(fieldText(password));
}

void LoginScreenV2::StartLogin()
{
    m_Login(1);
}

// Every login-form message goes through here into the single error line.
void LoginScreenV2::ShowLoginMessage(const QString& text)
{
    m_error->ShowFittedError(text);
}

void LoginScreenV2::BuildNotice(QWidget* pageArea)
{
    // The program's own notices (set-up advice, a failure at start) under the login card, whole:
    // the window grows to hold every line, and the commands in it can be selected and copied.
    m_notice = new QLabel(pageArea);
    m_notice->setObjectName(QStringLiteral("loginNoticeLabel"));
    // Plain text, so markup-like text in a notice is shown as written.
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice->setStyleSheet(QStringLiteral("color:rgb(188,33,33);font-size:12px;"));
    // Below the 340-pixel login page: for example y = 350, x = 10, width 500 - 20 = 480. The
    // height stays 0 until LoginPageRoom sizes the label.
    m_notice->setGeometry(
        NOTICE_MARGIN, m_loginPage->height() + NOTICE_MARGIN, pageArea->width() - 2 * NOTICE_MARGIN, 0);
    m_notice->hide();
}

void LoginScreenV2::ShowLoginNotice(const QString& text)
{
    m_notice->setText(text);
    // While another page shows, nothing is resized; ShowPage fits the window when the login page
    // comes back.
    if (!m_loginPage->isHidden()) {
        FitToPage(LoginPageRoom());
    }
}

// Returns the page-area height FitToPage needs, and sets the notice's visibility as a side effect.
int LoginScreenV2::LoginPageRoom()
{
    // Shown with the login page alone, as high as its lines need at the notice's width.
    const bool shown = !m_loginPage->isHidden() && !m_notice->text().isEmpty();
    m_notice->setVisible(shown);
    if (!shown) {
        return m_loginPage->height();
    }
    // The style sheet's font must be applied before heightForWidth measures the wrapped lines.
    m_notice->ensurePolished();
    m_notice->resize(m_notice->width(), m_notice->heightForWidth(m_notice->width()));
    // bottom() is y + height - 1. A 36-pixel notice at y 350 gives 385 + 1 + 10 = 396, so the
    // panel becomes 40 + 396 + 20 = 456 high.
    return m_notice->geometry().bottom() + 1 + NOTICE_MARGIN;
}

void LoginScreenV2::m_Login(int type)
{
    // The number is ignored; both overloads behave the same.
    Q_UNUSED(type)
    m_Login();
}

void LoginScreenV2::m_Login()
{
    Login_DataDriver* driver = Login_DataDriver::instance();
    // A click or Enter while a login runs does nothing.
    if (driver->IsLoggingIn()) {
        return;
    }
    // simplified() trims both ends and collapses inner runs of whitespace, so "a  b" becomes "a b"
    // in what is sent.
    const QString account = m_account->text().simplified();
    const QString password = m_password->text().simplified();
    if (account.isEmpty()) {
        ShowLoginMessage(QStringLiteral("请输入用户名"));
        return;
    }
    if (password.isEmpty()) {
        ShowLoginMessage(QStringLiteral("请输入密码"));
        return;
    }
    // If the driver does not agree to begin, the page stays as it is and shows nothing.
    if (!driver->TryBeginLogin()) {
        return;
    }
    // The account is escaped because GREY_LINE is rich text.
    m_greeting->setText(GREY_LINE.arg(QStringLiteral("14"), QStringLiteral("Hi,") + account.toHtmlEscaped()));
    m_status->setText(GREY_LINE.arg(QStringLiteral("14"), QStringLiteral("您正在登录   ")));
    m_error->ShowError(QString());
    // Detached: the lambda copies the account and password and keeps this pointer. Results return
    // only through queued signals.
    std::thread([this, account, password] {
        try {
            LoginThread(account, password);
        } catch (const std::exception& error) {
            LogData::instance()->WriteLog(
                QStringLiteral("@LoginScreenV2::LoginThread#error:%1").arg(QString::fromLocal8Bit(error.what())), 2);
            // On a normal run LoginThread clears the flag itself; after an exception that step is
            // skipped, so the flag is cleared here.
            emit send_message(RESULT_FAILED);
            Login_DataDriver::instance()->SetLoggingIn(false);
        }
    }).detach();
}

// Runs on the worker thread and touches widgets only through emitted signals.
void LoginScreenV2::LoginThread(QString account, QString password)
{
    // Only this copy is lowercased; the greeting shows the account as typed.
    account = account.toLower();
    Login_DataDriver* driver = Login_DataDriver::instance();
    UiDriverManager* hub = UiDriverManager::instance();
    if (driver->DoLogin(account, password, true)) {
        // The last login is stored only after success, with the lowercased account.
        hub->SaveLastLogin(account.toStdString(), password.toStdString());
        emit signal_status_text(
            GREY_LINE.arg(QStringLiteral("12"), QStringLiteral("正在释放数据库,如果首次使用请耐心等待   ")));
        hub->ReloadAfterLogin();
        emit signal_call_login_after_succ();
        emit send_message(RESULT_SUCCEEDED);
    } else {
        emit send_message(RESULT_FAILED);
    }
    // Cleared only after the reload, so the 200 ms poll keeps the progress view up until
    // everything is done.
    driver->SetLoggingIn(false);
}

void LoginScreenV2::ShowPage(int key)
{
    // A message of the login form belongs to what happened before the user left it.
    if (key == PAGE_LOGIN && !m_loginPage->isVisibleTo(this)) {
        ShowLoginMessage(QString());
    }
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        // Exactly one page shows for a known key; an unknown key hides them all and resizes
        // nothing.
        it.value()->setVisible(it.key() == key);
    }
    if (QWidget* page = m_pages.value(key)) {
        FitToPage(key == PAGE_LOGIN ? LoginPageRoom() : page->height());
    }
    // LoginPageRoom already handles the login page; for any other key this hides the notice.
    m_notice->setVisible(key == PAGE_LOGIN && !m_notice->text().isEmpty());
    // Each opening starts the register or recovery page empty.
    if (key == PAGE_REGISTER) {
        m_registerPage->ResetPage();
    } else if (key == PAGE_RECOVER_PASSWORD) {
        m_recoveryPage->ResetPage();
    }
}

// Example: the 340-pixel login page gives a panel of 40 + 340 + 20 = 400 and a window of 410; the
// 440-pixel register page gives 500 and 510.
void LoginScreenV2::FitToPage(int pageHeight)
{
    // The window is as tall as the page it shows, so no empty band stays under the shorter login
    // card; its top edge stays where it is.
    const int panelHeight = PANEL_TOP + pageHeight + PANEL_BOTTOM;
    // Skips rebuilding the mask and rescaling the picture when the height is unchanged.
    if (m_panel->height() == panelHeight) {
        return;
    }
    m_pageArea->setFixedHeight(pageHeight);
    m_panel->setFixedHeight(panelHeight);
    SetWidgetRoundedMask(m_panel, 5);
    // The card's picture drawn to the panel's height, never repeated below itself.
    SetWidgetBackgroundPixmap(m_panel,
        QPixmap(PANEL_PICTURE).scaled(m_panel->width(), panelHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // The width stays 550; the height adds the 5-pixel shadow at top and bottom.
    setFixedSize(WINDOW_WIDTH, panelHeight + 2 * SHADOW);
}

void LoginScreenV2::m_Register()
{
    ShowPage(PAGE_REGISTER);
}

void LoginScreenV2::m_Back_password()
{
    ShowPage(PAGE_RECOVER_PASSWORD);
}

void LoginScreenV2::Slot_SwitchToLogin(QString account)
{
    ShowPage(PAGE_LOGIN);
    if (account.size() > 10) {
        m_account->setText(account);
    }
}

void LoginScreenV2::m_Modify_password() { }

void LoginScreenV2::m_Not_Login_Help() { }

void LoginScreenV2::password_change(QString text)
{
    Q_UNUSED(text)
}

void LoginScreenV2::Slot_ShowAgreement()
{
    // Created on first use and kept; the connection to the register page is made just once.
    if (m_agreement == nullptr) {
        m_agreement = new FormLoginShowAgreement(this);
        m_agreement->hide();
        // Over the panel, in the panel's cell of the window's grid.
        if (auto* outer = qobject_cast<QGridLayout*>(layout())) {
            outer->addWidget(m_agreement, 1, 1);
        }
        m_agreement->raise();
        connect(m_agreement,
            &FormLoginShowAgreement::signal_user_agreement_confirmed,
            m_registerPage,
            &LoginRegisterV2::Slot_user_agreement_confirmed);
    }
    // The window is far smaller than the viewer's full content: the content box shrinks to the
    // panel, so its close and agree buttons stay within reach.
    m_agreement->FitInto(m_panel->size());
    // The page is reloaded and refitted on every opening.
    m_agreement->LoadAgreementPage();
    m_agreement->show();
    m_agreement->raise();
}

void LoginScreenV2::m_message(int mess)
{
    Login_DataDriver* driver = Login_DataDriver::instance();
    if (mess == RESULT_SUCCEEDED) {
        m_error->ShowError(QString());
        QString name = driver->GetNick();
        // An offline login gets "(离线)" after the nickname in the top bar.
        if (!driver->IsOnlineLogin()) {
            name += QStringLiteral("(离线)");
        }
        UiDriverManager::instance()->UpdateTopBarUser(name.toStdString(), std::string());
        // Success hides the login window.
        hide();
    } else if (mess == RESULT_FAILED) {
        // The first non-empty text wins: Login_DataDriver, then Login2_DataDriver, then
        // NO_SERVER_TEXT.
        QString message = driver->GetLastError();
        if (message.isEmpty()) {
            message = Login2_DataDriver::instance()->GetLastError();
        }
        if (message.isEmpty()) {
            message = NO_SERVER_TEXT;
        }
        ShowLoginMessage(message);
    } else if (mess == RESULT_CLEAR) {
        m_error->ShowError(QString());
    }
}

void LoginScreenV2::m_close()
{
    // The program cannot be quit from here while a login runs.
    if (Login_DataDriver::instance()->IsLoggingIn()) {
        return;
    }
    UiDriverManager::instance()->Qclose();
}

void LoginScreenV2::m_show_mini()
{
    showMinimized();
}

void LoginScreenV2::m_notlogin()
{
    // Only the status line changes: white text saying the login is being cancelled.
    m_status->setText(
        QStringLiteral("<font color='#ffffff' style=' font-weight:500; font-size:14px; '>正在取消登录   </font>"));
}

void LoginScreenV2::username_change(QString text)
{
    Q_UNUSED(text)
    m_password->clear();
}

void LoginScreenV2::m_click_auto_start()
{
    // The wanted state is the opposite of the tick's current frame.
    const bool on = m_autoStartCheck->GetState() != FRAME_ON;
    const QString failure = UiDriverManager::instance()->ChangeAutoStart(on);
    // On failure the tick keeps its old frame and the reason shows in the error line.
    if (!failure.isEmpty()) {
        ShowLoginMessage(failure);
        return;
    }
    m_autoStartCheck->ShowFrame(on ? FRAME_ON : FRAME_OFF);
}

void LoginScreenV2::m_click_remember_password()
{
    const bool on = m_rememberCheck->GetState() != FRAME_ON;
    // The tick changes before the setting is stored, and there is no failure path.
    m_rememberCheck->ShowFrame(on ? FRAME_ON : FRAME_OFF);
    UiDriverManager::instance()->SetAutoLogin(on);
}

void LoginScreenV2::timerEvent(QTimerEvent* event)
{
    // Timers other than the progress timer go to the base class.
    if (event->timerId() != m_progressTimerId) {
        QWidget::timerEvent(event);
        return;
    }
    const bool running = Login_DataDriver::instance()->IsLoggingIn();
    m_loginForm->setHidden(running);
    m_progressView->setVisible(running);
    if (!running) {
        m_cancelButton->hide();
        return;
    }
    // The counter runs 0 to 5; tick / 2 + 1 gives frames 1, 1, 2, 2, 3, 3, so each frame stays 400
    // ms and a turn takes 1.2 s.
    if (m_spinnerTick < 0 || m_spinnerTick > 5) {
        m_spinnerTick = 0;
    }
    m_spinner->ShowFrame(m_spinnerTick / 2 + 1);
    ++m_spinnerTick;
}

void LoginScreenV2::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    // Keeps the cursor's offset from the window's corner so the window moves with it while
    // dragging.
    m_dragOffset = event->globalPos() - pos();
    m_dragging = true;
}

void LoginScreenV2::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
}

void LoginScreenV2::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    if (m_dragging) {
        move(event->globalPos() - m_dragOffset);
    }
}

void LoginScreenV2::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // After a drag the window's top edge is pulled back to y 0 if it went above the screen.
    if (y() < 0) {
        move(x(), 0);
    }
    m_dragging = false;
}

void LoginScreenV2::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath area;
    area.setFillRule(Qt::WindingFill);
    // The 5-pixel band around this rectangle is where the outlines are drawn.
    area.addRect(5, 5, width() - 10, height() - 10);
    painter.fillPath(area, QColor(5, 5, 5, 55));
    // Five rounded outlines, each 1 pixel further out; alpha 155 - 75 * sqrt(k) gives 155, 80, 48,
    // 25 and 5, so the shadow fades outward.
    for (int k = 0; k < 5; ++k) {
        QPainterPath outline;
        outline.addRoundedRect(5 - k, 5 - k, width() - 10 + 2 * k, height() - 10 + 2 * k, 2, 2);
        painter.setPen(QColor(5, 5, 5, static_cast<int>(155 - 75 * std::sqrt(static_cast<double>(k)))));
        painter.drawPath(outline);
    }
}

void LoginScreenV2::showEvent(QShowEvent* event)
{
    // The translucent window and its painted shadow are drawn afresh once it is shown.
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    QWidget::showEvent(event);
}

void InstallLoginWindowCreator()
{
    // Each call of the creator builds a new login window for the manager.
    UiDriverManager::instance()->SetWindowCreator(UiDriverManager::UI_LOGIN_WINDOW, [] { return new LoginScreenV2(); });
}
