#pragma once

#include <QString>
#include <QWidget>

class C_TextButton;
class LoginErrorInfo;
class LoginScreenV2_LoginButton;
class My_button;
class MyQLineEdit_C;
class UI_SendVerifyCodeButton;

// The password-recovery page of the login window (500 x 400): the account, the reset key set
// at registration (its hint on request, Login_DataDriver::APIGetForgetPwdPrompt) and the new
// password twice, sent with Login_DataDriver::APIFindPW, whose result comes back through
// signal_send_result to Slot_RecvResult. Failures are shown in the error line of the input
// concerned. It owns its widgets. GUI thread.
class LoginFindPswV2 final : public QWidget
{
    Q_OBJECT

public:
    explicit LoginFindPswV2(QWidget* parent = nullptr);
    ~LoginFindPswV2() override;
    Q_DISABLE_COPY_MOVE(LoginFindPswV2)

    // Empties every field, hides every error line and shows the form; the hint button keeps
    // its text.
    void ResetPage();
    void SetSuccessView(bool success);

signals:
    void signal_go_to_login_clicked(QString account);

public slots:
    void Slot_input_PSW_changed(QString text);
    void Slot_input_PSW_2_changed(QString text);
    void Slot_input_mobie_changed(QString text);
    void Slot_input_verify_code_changed(QString text);
    // Asks the service for the account's hint and shows it on the button.
    void Slot_mbtn_send_verify_code_clicked();
    void Slot_btn_login_now_clicked();
    void Slot_btn_back_clicked();
    void AfterBtnOkClicked();
    // Only action "finsPSW" is handled.
    void Slot_RecvResult(QString action, QString subAction, QString reply);

private:
    void BuildForm(QWidget* form);
    // The account's hint on the hint button, as far as the button has room, whole in its tool tip.
    void ShowHint(const QString& hint);

    MyQLineEdit_C* m_account = nullptr;
    MyQLineEdit_C* m_password = nullptr;
    MyQLineEdit_C* m_password2 = nullptr;
    MyQLineEdit_C* m_token = nullptr;
    UI_SendVerifyCodeButton* m_hintButton = nullptr;
    LoginScreenV2_LoginButton* m_submitButton = nullptr;
    C_TextButton* m_backToLogin = nullptr;
    LoginErrorInfo* m_accountError = nullptr;
    LoginErrorInfo* m_passwordError = nullptr;
    LoginErrorInfo* m_password2Error = nullptr;
    LoginErrorInfo* m_tokenError = nullptr;
    LoginErrorInfo* m_submitError = nullptr;
    My_button* m_back = nullptr;
    QWidget* m_formView = nullptr;
    QWidget* m_successView = nullptr;
};
