#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

class C_TextButton;
class LoginErrorInfo;
class LoginScreenV2_LoginButton;
class LoginUserRoleChooser;
class My_button;
class My_button_Style_B;
class MyQLineEdit_C;
class UI_LocalVerifyPicCodeButton;
class UI_SendVerifyCodeButton;

// The registration page of the login window (500 x 440): e-mail account, password, a picture
// code drawn on this machine, the 4-digit password-reset key and an optional hint for it. The
// checks run on the page; the request goes to Login_DataDriver::API_User_Register, whose
// result comes back through signal_send_result to Slot_RecvResult. Every failed check or
// request is shown in the error line of the input concerned. It owns its widgets. GUI thread.
class LoginRegisterV2 final : public QWidget
{
    Q_OBJECT

public:
    explicit LoginRegisterV2(QWidget* parent = nullptr);
    ~LoginRegisterV2() override;
    Q_DISABLE_COPY_MOVE(LoginRegisterV2)

    // Empties every field and the hint, hides every error line and shows the form.
    void ResetPage();
    // true: the success view in place of the form and the back button; false: the reverse.
    void SetSuccessView(bool success);

signals:
    // The account text after a success ("返回登录"), or an empty text (back button).
    void signal_go_to_login_clicked(QString account);
    void signal_show_user_agreement();

public slots:
    void Slot_role_choosed(int _id);
    void Slot_input_PSW_changed(QString text);
    void Slot_input_mobie_changed(QString text);
    void Slot_input_verify_pic_changed(QString txt);
    void Slot_input_verify_code_changed(QString text);
    // Validation only; nothing is sent.
    void Slot_mbtn_send_verify_code_clicked();
    void Slot_btn_accept_user_agreement_clicked();
    void Slot_ql_user_agreement_clicked();
    void Slot_user_agreement_confirmed();
    void Slot_btn_login_now_clicked();
    void Slot_btn_back_clicked();
    // Checks the inputs and sends the registration.
    void AfterBtnOkClicked();
    // Only ("Register", "Register", reply) is handled.
    void Slot_RecvResult(QString action, QString subAction, QString reply);

private:
    void BuildForm(QWidget* form);
    // A wrong code or a refused registration: the next try needs a new picture code.
    void RenewPictureCode();

    LoginUserRoleChooser* m_hint = nullptr;
    MyQLineEdit_C* m_account = nullptr;
    MyQLineEdit_C* m_password = nullptr;
    MyQLineEdit_C* m_pictureCodeInput = nullptr;
    UI_LocalVerifyPicCodeButton* m_pictureCode = nullptr;
    MyQLineEdit_C* m_token = nullptr;
    UI_SendVerifyCodeButton* m_tokenNote = nullptr;
    My_button_Style_B* m_acceptCheck = nullptr;
    LoginScreenV2_LoginButton* m_registerButton = nullptr;
    C_TextButton* m_backToLogin = nullptr;
    LoginErrorInfo* m_hintError = nullptr;
    LoginErrorInfo* m_accountError = nullptr;
    LoginErrorInfo* m_passwordError = nullptr;
    LoginErrorInfo* m_pictureCodeError = nullptr;
    LoginErrorInfo* m_tokenError = nullptr;
    LoginErrorInfo* m_agreementError = nullptr;
    LoginErrorInfo* m_registerError = nullptr;
    My_button* m_back = nullptr;
    QWidget* m_formView = nullptr;
    QWidget* m_successView = nullptr;
};
