/*
 * Builds the registration page on the shared page frame and wires its inputs to the data driver. A
 * picture code is drawn and checked locally by the picture-code button. The submit runs local
 * checks in a fixed order, renewing the picture after a wrong code, and only then calls
 * API_User_Register. The answer comes back through Slot_RecvResult, which opens the success view
 * or shows the service's error and renews the picture. Each edit hides its own error line and the
 * register error line; the agreement row and the accept check are built but stay hidden.
 */
#include "LoginRegisterV2.h"

#include <QGridLayout>
#include <QLabel>
#include <QRegularExpression>

#include <json/json.h>

#include "JsonReader.h"

#include "Login_DataDriver.h"

#include "C_TextButton.h"
#include "MyQLineEdit_C.h"
#include "My_button.h"
#include "My_button_Style_B.h"
#include "WidgetHelpers.h"

#include "LoginErrorInfo.h"
#include "LoginPageParts.h"
#include "LoginScreenV2_LoginButton.h"
#include "LoginUserRoleChooser.h"
#include "UI_LocalVerifyPicCodeButton.h"
#include "UI_SendVerifyCodeButton.h"

using LoginPageParts::FieldKind;

namespace {

constexpr int PAGE_HEIGHT = 440;
constexpr int MIN_PASSWORD_LENGTH = 6;
// Used twice: as the code field's limit and as the length the code must reach before CheckCode is
// asked.
constexpr int PICTURE_CODE_LENGTH = 5;
// Width limit, in GetElidedText's units, for the service's error text.
constexpr int REPLY_ERROR_UNITS = 30;
// ShowFrame states of the accept check; Slot_user_agreement_confirmed turns it to FRAME_ON, so
// FRAME_ON is the accepted state.
constexpr int FRAME_OFF = 1;
constexpr int FRAME_ON = 2;

const QString USER_ICON = QStringLiteral(":images/Rizovi/login/v1/ic_user_name.png");
const QString PASSWORD_ICON = QStringLiteral(":images/Rizovi/login/v1/ic_user_password.png");
const QString CODE_ICON = QStringLiteral(":images/Rizovi/login/v1/ic_verify_code.png");
const QString BAD_EMAIL_TEXT = QStringLiteral("错误的电子邮箱");
const QString BAD_PICTURE_CODE_TEXT = QStringLiteral("图片验证码错误");
// Letters, digits and the listed symbols; blanks and anything else are refused as typed.
const QString PICTURE_CODE_VALIDATOR = QStringLiteral("[@A-Za-z0-9!#$%^&*.~]+");

QLabel* smallLabel(const QString& text, int width, int height)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("color:rgb(114,117,120);font:12px;"));
    label->setFixedSize(width, height);
    return label;
}

} // namespace

LoginRegisterV2::LoginRegisterV2(QWidget* parent)
    : QWidget(parent)
{
    const LoginPageParts::Frame frame
        = LoginPageParts::BuildFrame(this, PAGE_HEIGHT, QStringLiteral("用户注册"), QStringLiteral("注册成功"), 56);
    m_back = frame.back;
    m_formView = frame.form;
    m_successView = frame.success;
    m_backToLogin = frame.backToLogin;
    BuildForm(m_formView);

    connect(
        Login_DataDriver::instance(), &Login_DataDriver::signal_send_result, this, &LoginRegisterV2::Slot_RecvResult);
    connect(m_backToLogin, &C_TextButton::clicked, this, &LoginRegisterV2::Slot_btn_login_now_clicked);
    connect(m_back, &My_button::clicked, this, &LoginRegisterV2::Slot_btn_back_clicked);
    connect(m_registerButton, &MyButtonAlphaBack::clicked, this, &LoginRegisterV2::AfterBtnOkClicked);
    connect(m_password, &QLineEdit::textEdited, this, &LoginRegisterV2::Slot_input_PSW_changed);
    connect(m_account, &QLineEdit::textEdited, this, &LoginRegisterV2::Slot_input_mobie_changed);
    connect(m_pictureCodeInput, &QLineEdit::textEdited, this, &LoginRegisterV2::Slot_input_verify_pic_changed);
    connect(m_token, &QLineEdit::textEdited, this, &LoginRegisterV2::Slot_input_verify_code_changed);
}

LoginRegisterV2::~LoginRegisterV2() = default;

void LoginRegisterV2::BuildForm(QWidget* form)
{
    auto* grid = new QGridLayout(form);
    SetGridLayoutNoSpacing(grid);
    // Only row 31 stretches, so the rows keep their minimum heights and the form stays at the top;
    // rows 2 and 17 are 20-pixel gaps, rows 5, 8, 11 and 14 are 10-pixel gaps, and row 19, with
    // the register error line, is at least 10 high.
    for (int row = 0; row <= 29; ++row) {
        grid->setRowStretch(row, 0);
    }
    grid->setRowStretch(31, 1);
    grid->setRowMinimumHeight(0, 0);
    grid->setRowMinimumHeight(2, 20);
    grid->setRowMinimumHeight(17, 20);
    for (int row : { 5, 8, 11, 14, 19 }) {
        grid->setRowMinimumHeight(row, 10);
    }
    grid->setColumnStretch(6, 1);
    // Columns after the 96-pixel margin: 52 + 138 = 190 for the code fields and 120 for the
    // buttons right-aligned beside them, 310 in all for full-width fields; the 48-wide hint
    // caption fits column 1 and the 258-wide chooser columns 2 and 3.
    const int columnWidths[] = { 96, 52, 138, 120 };
    for (int column = 0; column < 4; ++column) {
        grid->setColumnMinimumWidth(column, columnWidths[column]);
    }

    // The local part may hold dots, plus and percent signs, the domain hyphens.
    m_account = LoginPageParts::MakeField(FieldKind::Text,
        QStringLiteral("registerAccountLineEdit"),
        QStringLiteral("帐号(目前仅支持电子邮箱)"),
        USER_ICON,
        310,
        50,
        QStringLiteral("[a-zA-Z0-9_@.%+-]+"));
    // Same character rule and 22-character limit as the recovery page's new-password fields.
    m_password = LoginPageParts::MakeField(FieldKind::Password,
        QStringLiteral("registerPasswordLineEdit"),
        QStringLiteral("密码(6-22位字母、数字或符号)"),
        PASSWORD_ICON,
        310,
        22,
        QLatin1String(LoginPageParts::PASSWORD_VALIDATOR));
    m_pictureCodeInput = LoginPageParts::MakeField(FieldKind::Code,
        QStringLiteral("registerPictureCodeLineEdit"),
        QStringLiteral("图片验证码"),
        CODE_ICON,
        190,
        PICTURE_CODE_LENGTH,
        PICTURE_CODE_VALIDATOR);
    m_pictureCode = new UI_LocalVerifyPicCodeButton();
    m_pictureCode->setObjectName(QStringLiteral("registerPictureCode"));
    m_pictureCode->setStyleSheet(
        QStringLiteral("UI_LocalVerifyPicCodeButton{background: rgb(157,171,186);border:0px solid "
                       "rgb(150,149,146);border-top-right-radius: 4px;border-bottom-right-radius: 4px;}"));
    m_pictureCode->setFixedSize(104, 40);
    m_token = LoginPageParts::MakeField(FieldKind::Code,
        QStringLiteral("registerTokenLineEdit"),
        QStringLiteral("密码重置口令(4位数字)"),
        CODE_ICON,
        190,
        4,
        QStringLiteral("[0-9]+"));
    m_tokenNote = new UI_SendVerifyCodeButton();
    m_tokenNote->setObjectName(QStringLiteral("registerTokenNoteButton"));
    LoginPageParts::StyleNoteButton(m_tokenNote, QStringLiteral("color: rgb(68,68,68);font:12px;"));
    m_tokenNote->setFixedSize(104, 40);
    m_tokenNote->SetText(QStringLiteral("用于以后重置密码"));
    // A note beside the key field: it never lights up or takes a click, as nothing follows one.
    m_tokenNote->SetClickable(false);
    m_hint = new LoginUserRoleChooser();
    m_hint->setObjectName(QStringLiteral("registerHintChooser"));
    m_hint->setFixedSize(258, 40);
    m_hint->setStyleSheet(QStringLiteral(
        ".LoginUserRoleChooser{border: 1px solid rgb(185,196,208);border-radius: 4px;background: transparent;}"));
    m_registerButton = new LoginScreenV2_LoginButton();
    m_registerButton->setObjectName(QStringLiteral("registerButton"));
    m_registerButton->SetPassMouseEvents(true);
    m_registerButton->setFixedSize(311, 45);
    m_registerButton->SetText(QStringLiteral("注册"));

    m_hintError = LoginPageParts::MakeErrorLine(QStringLiteral("registerHintError"));
    m_accountError = LoginPageParts::MakeErrorLine(QStringLiteral("registerAccountError"));
    m_passwordError = LoginPageParts::MakeErrorLine(QStringLiteral("registerPasswordError"));
    m_pictureCodeError = LoginPageParts::MakeErrorLine(QStringLiteral("registerPictureCodeError"));
    m_tokenError = LoginPageParts::MakeErrorLine(QStringLiteral("registerTokenError"));
    m_agreementError = LoginPageParts::MakeErrorLine(QStringLiteral("registerAgreementError"));
    m_registerError = LoginPageParts::MakeErrorLine(QStringLiteral("registerError"));
    LoginPageParts::ExplainRefusedPasswordInput(m_password, m_passwordError);

    // Each input's error line sits on the row under it; the code fields and their buttons share a
    // row.
    grid->addWidget(m_account, 3, 1, 1, 3);
    grid->addWidget(m_accountError, 4, 1, 1, 3);
    grid->addWidget(m_password, 6, 1, 1, 3);
    grid->addWidget(m_passwordError, 7, 1, 1, 3);
    grid->addWidget(m_pictureCodeInput, 9, 1, 1, 2);
    grid->addWidget(m_pictureCode, 9, 3, 1, 1, Qt::AlignRight);
    grid->addWidget(m_pictureCodeError, 10, 1, 1, 3);
    grid->addWidget(m_token, 12, 1, 1, 2);
    grid->addWidget(m_tokenNote, 12, 3, 1, 1, Qt::AlignRight);
    grid->addWidget(m_tokenError, 13, 1, 1, 3);
    grid->addWidget(smallLabel(QStringLiteral("口令提示"), 48, 16), 15, 1, 1, 1);
    grid->addWidget(m_hint, 15, 2, 1, 2);
    grid->addWidget(m_hintError, 16, 1, 1, 3);
    grid->addWidget(m_registerButton, 18, 1, 1, 3);
    grid->addWidget(m_registerError, 19, 1, 1, 3);

    // The agreement row and its check stay hidden: registering means agreeing, as the row says.
    auto* agreementRow = new QWidget();
    auto* agreementGrid = new QGridLayout(agreementRow);
    SetGridLayoutNoSpacing(agreementGrid);
    agreementGrid->setColumnStretch(2, 1);
    QLabel* agreementLabel = smallLabel(QStringLiteral("注册表示您已同意"), 97, 18);
    auto* agreementLink = new C_TextButton();
    agreementLink->setObjectName(QStringLiteral("agreementLink"));
    agreementLink->SetText(
        QStringLiteral("<font color='#1794f1' style=' font-size:12px; '>《Tavrin打印用户协议》</font>"));
    agreementLink->setFixedSize(132, 18);
    agreementGrid->addWidget(agreementLabel, 0, 0);
    agreementGrid->addWidget(agreementLink, 0, 1);
    agreementLabel->hide();
    agreementLink->hide();
    grid->addWidget(agreementRow, 20, 1, 1, 3);
    grid->addWidget(m_agreementError, 21, 1, 1, 3);
    // The link stays connected though hidden, so showing the row is enough to open the agreement
    // through signal_show_user_agreement.
    connect(agreementLink, &C_TextButton::clicked, this, &LoginRegisterV2::Slot_ql_user_agreement_clicked);

    // The check is a child of the form but placed in no layout; it stays hidden like the row.
    m_acceptCheck = new My_button_Style_B(2, form);
    m_acceptCheck->setObjectName(QStringLiteral("acceptAgreementCheck"));
    m_acceptCheck->SetImage(QStringLiteral(":images/Rizovi/login/v1/btn_choose.png"));
    m_acceptCheck->ShowFrame(FRAME_OFF);
    m_acceptCheck->SetPassMouseEvents(true);
    m_acceptCheck->setFixedSize(14, 14);
    m_acceptCheck->hide();
}

void LoginRegisterV2::ResetPage()
{
    m_account->clear();
    m_password->clear();
    m_pictureCodeInput->clear();
    m_token->clear();
    m_hint->Clear();
    // The reset leaves the accept check on, the same state that agreeing sets.
    m_acceptCheck->ShowFrame(FRAME_ON);
    for (LoginErrorInfo* line : { m_hintError,
             m_accountError,
             m_passwordError,
             m_pictureCodeError,
             m_tokenError,
             m_agreementError,
             m_registerError }) {
        line->hide();
    }
    SetSuccessView(false);
}

void LoginRegisterV2::SetSuccessView(bool success)
{
    m_back->setHidden(success);
    m_formView->setHidden(success);
    m_successView->setVisible(success);
}

void LoginRegisterV2::Slot_role_choosed(int _id)
{
    // Only a positive id hides the hint error; 0 or less leaves it as it is.
    if (_id > 0) {
        m_hintError->hide();
    }
}

void LoginRegisterV2::Slot_input_PSW_changed(QString text)
{
    Q_UNUSED(text)
    m_passwordError->hide();
    // Any edit also hides the register error, so a service error from the last attempt does not
    // stay beside changed input.
    m_registerError->hide();
}

void LoginRegisterV2::Slot_input_mobie_changed(QString text)
{
    Q_UNUSED(text)
    m_accountError->hide();
    m_registerError->hide();
}

void LoginRegisterV2::Slot_input_verify_pic_changed(QString txt)
{
    Q_UNUSED(txt)
    m_pictureCodeError->hide();
    m_registerError->hide();
}

void LoginRegisterV2::Slot_input_verify_code_changed(QString text)
{
    Q_UNUSED(text)
    m_tokenError->hide();
    m_registerError->hide();
}

void LoginRegisterV2::Slot_mbtn_send_verify_code_clicked()
{
    // Checks the account first, then the picture code: too short, or not what the picture shows
    // after simplified() trims and squeezes its blanks. Only the first failure is shown, and no
    // new picture is drawn here.
    if (!LoginPageParts::IsEmailAddress(m_account->text())) {
        LoginPageParts::ShowError(m_accountError, BAD_EMAIL_TEXT);
    } else if (m_pictureCodeInput->text().size() < PICTURE_CODE_LENGTH
        || !m_pictureCode->CheckCode(m_pictureCodeInput->text().simplified())) {
        LoginPageParts::ShowError(m_pictureCodeError, BAD_PICTURE_CODE_TEXT);
    }
}

void LoginRegisterV2::Slot_btn_accept_user_agreement_clicked()
{
    // Toggles the check between its two frames; any state other than FRAME_ON turns it on.
    m_acceptCheck->ShowFrame(m_acceptCheck->GetState() == FRAME_ON ? FRAME_OFF : FRAME_ON);
    m_agreementError->hide();
}

void LoginRegisterV2::Slot_ql_user_agreement_clicked()
{
    emit signal_show_user_agreement();
}

void LoginRegisterV2::Slot_user_agreement_confirmed()
{
    // Agreeing only ever turns the check on, never off.
    if (m_acceptCheck->GetState() == FRAME_OFF) {
        m_acceptCheck->ShowFrame(FRAME_ON);
    }
    m_agreementError->hide();
}

void LoginRegisterV2::Slot_btn_login_now_clicked()
{
    // The typed account goes with the signal; the back button sends an empty one.
    emit signal_go_to_login_clicked(m_account->text());
}

void LoginRegisterV2::Slot_btn_back_clicked()
{
    emit signal_go_to_login_clicked(QString());
}

void LoginRegisterV2::AfterBtnOkClicked()
{
    // A service error from the last attempt is hidden before the new checks.
    m_registerError->hide();
    const QString account = m_account->text();
    // The checks stop at the first failure, in this order: e-mail form, password length, picture
    // code, key present.
    if (!LoginPageParts::IsEmailAddress(account)) {
        LoginPageParts::ShowError(m_accountError, BAD_EMAIL_TEXT);
        return;
    }
    if (m_password->text().size() < MIN_PASSWORD_LENGTH) {
        LoginPageParts::ShowError(m_passwordError, QStringLiteral("请输入密码(长度6-22)"));
        return;
    }
    if (m_pictureCodeInput->text().size() < PICTURE_CODE_LENGTH
        || !m_pictureCode->CheckCode(m_pictureCodeInput->text().simplified())) {
        LoginPageParts::ShowError(m_pictureCodeError, BAD_PICTURE_CODE_TEXT);
        // A wrong picture code draws a new picture and empties the field, so the next try is
        // against a fresh code.
        RenewPictureCode();
        return;
    }
    if (m_token->text().isEmpty()) {
        LoginPageParts::ShowError(m_tokenError, QStringLiteral("请填入口令"));
        return;
    }
    // Compiled once. The nick is the text before the first "@", unless the whole account is eleven
    // digits of this pattern; then it shows the first three and last four digits with four stars
    // between, e.g. 13000000000 becomes 130****0000.
    static const QRegularExpression mobileNumber(QStringLiteral("\\A1[34578][0-9]{9}\\z"));
    const QString nick = mobileNumber.match(account).hasMatch()
        ? account.left(3) + QStringLiteral("****") + account.right(4)
        : account.section(QLatin1Char('@'), 0, 0);
    // The login sends the account in lower case, so the service must know it that way.
    Login_DataDriver::instance()->API_User_Register(account.toLower(),
        m_password->text(),
        m_password->text(),
        m_pictureCodeInput->text(),
        m_token->text(),
        m_hint->GetText(),
        nick);
}

void LoginRegisterV2::Slot_RecvResult(QString action, QString subAction, QString reply)
{
    // Only a reply whose action and sub-action are both Register belongs to this page.
    if (action != QLatin1String("Register") || subAction != QLatin1String("Register")) {
        return;
    }
    Json::Value object;
    if (!JsonReader::ParseObject(reply.toStdString(), &object)) {
        return;
    }
    // Here status is read as an integer: any non-zero value opens the success view, and zero falls
    // through to the error.
    if (JsonReader::Int(object, "status") != 0) {
        SetSuccessView(true);
        return;
    }
    // The service's errMsg, shortened to 30 units, goes under the register button, and a new
    // picture code is drawn, clearing the typed one.
    LoginPageParts::ShowError(m_registerError, JsonReader::Text(object, "errMsg"), REPLY_ERROR_UNITS);
    RenewPictureCode();
}

// Draws a new code picture and empties the code field together, so a code typed for the old
// picture is never checked against the new one.
void LoginRegisterV2::RenewPictureCode()
{
    m_pictureCode->Slot_get_code_pic();
    m_pictureCodeInput->clear();
}
