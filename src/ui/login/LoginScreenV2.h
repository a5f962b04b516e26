#pragma once

#include <string>

#include <QMap>
#include <QPoint>
#include <QWidget>

#include "LoginWindowCommands.h"

class C_TextButton;
class FormLoginShowAgreement;
class LoginErrorInfo;
class LoginFindPswV2;
class LoginRegisterV2;
class LoginScreenV2_LoginButton;
class My_button;
class My_button_Style_B;
class MyQLineEdit_C;
class QLabel;

// The login window (UI code 4): a frameless, translucent window with the account and password
// fields, the remember-password tick and the login button, and a progress view while a login
// runs; its links open the registration and password-recovery pages in its place. It owns its
// widgets. On the registration page's request it also shows the user-agreement viewer over its
// panel (FormLoginShowAgreement, created on first use). The login itself runs on a detached worker thread
// (Login_DataDriver::DoLogin); the print-service driver's login-running flag is the one record
// of whether a login is under way, so a second login cannot start.
//
// The UI hub creates the window on first need (InstallLoginWindowCreator) and keeps it for the
// life of the program; it must outlive a login it started. GUI thread, except LoginThread.
class LoginScreenV2 final : public QWidget, public LoginWindowCommands
{
    Q_OBJECT

public:
    // Result codes of send_message.
    static constexpr int RESULT_SUCCEEDED = 1;
    static constexpr int RESULT_FAILED = 2;
    static constexpr int RESULT_CLEAR = 3;

    LoginScreenV2();
    ~LoginScreenV2() override;
    Q_DISABLE_COPY_MOVE(LoginScreenV2)

    // LoginWindowCommands.
    void SetAccountAndPassword(const std::string& account, const std::string& password) override;
    void StartLogin() override;
    void ShowLoginMessage(const QString& text) override;
    void ShowLoginNotice(const QString& text) override;

    // Page keys of ShowPage.
    static constexpr int PAGE_LOGIN = 0;
    static constexpr int PAGE_REGISTER = 1;
    static constexpr int PAGE_RECOVER_PASSWORD = 2;
    // Shows that page alone; the registration and recovery pages start afresh each time, and
    // the login form's message goes when the form comes back from another page.
    void ShowPage(int key);

signals:
    void send_message(int i);
    void signal_call_login_after_succ();
    // The progress view's status text, from the worker.
    void signal_status_text(QString text);

public slots:
    void m_Login(int type);
    void m_Login();
    void m_Register();
    void m_Back_password();
    // Back from the registration or recovery page; an account of more than 10 characters
    // (one that was registered or recovered) goes into the account field.
    void Slot_SwitchToLogin(QString account);
    // These three have no effect.
    void m_Modify_password();
    void m_Not_Login_Help();
    void password_change(QString text);
    void m_message(int mess);
    void m_close();
    void m_show_mini();
    void m_notlogin();
    void username_change(QString text);
    // The start-with-the-session tick (created hidden): writes or removes the autostart entry
    // and, when that worked, stores the setting; a failure leaves the tick and the setting as
    // they were and says so in the message line.
    void m_click_auto_start();
    void m_click_remember_password();
    // Shows the agreement viewer over the panel with the agreement page; the viewer's agree
    // button confirms the agreement on the registration page.
    void Slot_ShowAgreement();

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildUi();
    // The parts of BuildUi, in its order. The rounded panel with its close and minimise
    // buttons, and the area of the three pages (returned) with the register, recovery and login
    // pages.
    QWidget* BuildFrame();
    // The login page's title and its underline.
    void BuildLoginHeader();
    // The login form: account and password, the links and the login button.
    void BuildLoginFields();
    // The form's ticks (automatic start hidden, remember password) and its error line.
    void BuildLoginChecks();
    void BuildNotice(QWidget* pageArea);
    // What the login page shows while a sign-in runs.
    void BuildProgressView();
    void ConnectUi();
    // The height the login page needs in the page area: the card, and the notice under it
    // when there is one (laid out here).
    int LoginPageRoom();
    void LoadRememberedLogin();
    // Sizes the page area, the panel and the window to a page of that height.
    void FitToPage(int pageHeight);
    // The worker: signs in with the account (lower-cased here) and the password.
    void LoginThread(QString account, QString password);

    QWidget* m_panel = nullptr;
    FormLoginShowAgreement* m_agreement = nullptr;
    QWidget* m_pageArea = nullptr;
    QWidget* m_loginPage = nullptr;
    LoginRegisterV2* m_registerPage = nullptr;
    LoginFindPswV2* m_recoveryPage = nullptr;
    QMap<int, QWidget*> m_pages;
    QWidget* m_loginForm = nullptr;
    My_button* m_closeButton = nullptr;
    My_button* m_miniButton = nullptr;
    MyQLineEdit_C* m_account = nullptr;
    MyQLineEdit_C* m_password = nullptr;
    LoginScreenV2_LoginButton* m_loginButton = nullptr;
    C_TextButton* m_forgotLink = nullptr;
    C_TextButton* m_registerLink = nullptr;
    QLabel* m_autoStartLabel = nullptr;
    QLabel* m_rememberLabel = nullptr;
    My_button_Style_B* m_autoStartCheck = nullptr;
    My_button_Style_B* m_rememberCheck = nullptr;
    LoginErrorInfo* m_error = nullptr;
    QLabel* m_notice = nullptr;
    QWidget* m_progressView = nullptr;
    QLabel* m_greeting = nullptr;
    QLabel* m_status = nullptr;
    My_button* m_spinner = nullptr;
    My_button* m_cancelButton = nullptr;
    int m_progressTimerId = 0;
    int m_spinnerTick = 0;
    bool m_dragging = false;
    QPoint m_dragOffset;
};

// Lets the UI hub create the login window on first need. Start-up calls it once, after the
// hub's Init.
void InstallLoginWindowCreator();
