/*
 * Builds the recovery page on the shared page frame, lays its fields, hint button, submit button
 * and one error line per input into a grid, and wires them together. Each edit hides the error
 * line of its own field. The hint button asks the data driver for the account's hint and shows the
 * answer on the button. The submit button checks the inputs locally in a fixed order and only then
 * calls APIFindPW, whose answer arrives later through Slot_RecvResult and either opens the success
 * view or fills the submit error line.
 */
#include "LoginFindPswV2.h"

#include <QFontMetrics>
#include <QGridLayout>

#include <json/json.h>

#include "JsonReader.h"

#include "Login_DataDriver.h"

#include "C_TextButton.h"
#include "GN_QLabel.h"
#include "MyQLineEdit_C.h"
#include "My_button.h"
#include "WidgetHelpers.h"

#include "LoginErrorInfo.h"
#include "LoginPageParts.h"
#include "LoginScreenV2_LoginButton.h"
#include "UI_SendVerifyCodeButton.h"

using LoginPageParts::FieldKind;

namespace {

// Page height; the frame leaves 400 − 48 = 352 pixels below the title for the form and success
// views.
constexpr int PAGE_HEIGHT = 400;
constexpr int MIN_ACCOUNT_LENGTH = 3;
constexpr int MIN_PASSWORD_LENGTH = 6;
// Width limit, in GetElidedText's units, for the data driver's error text under the key field; the
// local messages use the default limit.
constexpr int ERROR_UNITS = 30;
// Pixels kept free at each side of the hint button's caption: on the 115-wide button the hint gets
// 115 − 2 × 4 = 107 pixels per line.
constexpr int HINT_SIDE_MARGIN = 4;

const QString HINT_PREFIX = QStringLiteral("提示:");

const QString USER_ICON = QStringLiteral(":images/Rizovi/login/v1/ic_user_name.png");
const QString PASSWORD_ICON = QStringLiteral(":images/Rizovi/login/v1/ic_user_password.png");
const QString CODE_ICON = QStringLiteral(":images/Rizovi/login/v1/ic_verify_code.png");

} // namespace

LoginFindPswV2::LoginFindPswV2(QWidget* parent)
    : QWidget(parent)
{
    const LoginPageParts::Frame frame
        = LoginPageParts::BuildFrame(this, PAGE_HEIGHT, QStringLiteral("找回密码"), QStringLiteral("密码找回成功"), 84);
    m_back = frame.back;
    m_formView = frame.form;
    m_successView = frame.success;
    m_backToLogin = frame.backToLogin;
    BuildForm(m_formView);

    connect(
        Login_DataDriver::instance(), &Login_DataDriver::signal_send_result, this, &LoginFindPswV2::Slot_RecvResult);
    connect(m_backToLogin, &C_TextButton::clicked, this, &LoginFindPswV2::Slot_btn_login_now_clicked);
    connect(m_back, &My_button::clicked, this, &LoginFindPswV2::Slot_btn_back_clicked);
    connect(m_submitButton, &MyButtonAlphaBack::clicked, this, &LoginFindPswV2::AfterBtnOkClicked);
    // textEdited fires only on user edits, so the clear() calls of ResetPage do not run these
    // slots.
    connect(m_password, &QLineEdit::textEdited, this, &LoginFindPswV2::Slot_input_PSW_changed);
    connect(m_password2, &QLineEdit::textEdited, this, &LoginFindPswV2::Slot_input_PSW_2_changed);
    connect(m_account, &QLineEdit::textEdited, this, &LoginFindPswV2::Slot_input_mobie_changed);
    connect(m_token, &QLineEdit::textEdited, this, &LoginFindPswV2::Slot_input_verify_code_changed);
    connect(m_hintButton, &MyButtonAlphaBack::clicked, this, &LoginFindPswV2::Slot_mbtn_send_verify_code_clicked);
}

LoginFindPswV2::~LoginFindPswV2() = default;

void LoginFindPswV2::BuildForm(QWidget* form)
{
    auto* grid = new QGridLayout(form);
    SetGridLayoutNoSpacing(grid);
    // Row 21 takes all spare height, so the rows above keep their minimum heights and the form
    // sits at the top; row 0 is a 53-pixel top gap and rows 5, 8, 11, 14 and 15 are 10-pixel gaps
    // between the groups.
    grid->setRowStretch(21, 1);
    grid->setRowMinimumHeight(0, 53);
    for (int row : { 5, 8, 11, 14, 15 }) {
        grid->setRowMinimumHeight(row, 10);
    }
    // Columns: 96 pixels of left margin, then 190 + 120 = 310 for the full-width fields, split so
    // that the 188-wide key field fits column 1 and the 115-wide hint button column 2; column 6
    // takes the rest of the 500.
    grid->setColumnStretch(6, 1);
    const int columnWidths[] = { 96, 190, 120 };
    for (int column = 0; column < 3; ++column) {
        grid->setColumnMinimumWidth(column, columnWidths[column]);
    }

    const QString passwordValidator = QLatin1String(LoginPageParts::PASSWORD_VALIDATOR);
    m_account = LoginPageParts::MakeField(FieldKind::Text,
        QStringLiteral("recoveryAccountLineEdit"),
        QStringLiteral("Tavrin帐号(目前仅支持电子邮箱)"),
        USER_ICON,
        310,
        0,
        QString());
    m_token = LoginPageParts::MakeField(FieldKind::Code,
        QStringLiteral("recoveryTokenLineEdit"),
        QStringLiteral("密码重置口令(4位数字)"),
        CODE_ICON,
        188,
        8,
        QStringLiteral("[0-9]+"));
    m_password = LoginPageParts::MakeField(FieldKind::Password,
        QStringLiteral("recoveryPasswordLineEdit"),
        QStringLiteral("新密码(6-22位字母、数字或符号)"),
        PASSWORD_ICON,
        310,
        22,
        passwordValidator);
    m_password2 = LoginPageParts::MakeField(FieldKind::Password,
        QStringLiteral("recoveryPassword2LineEdit"),
        QStringLiteral("确认新密码"),
        PASSWORD_ICON,
        310,
        22,
        passwordValidator);
    m_hintButton = new UI_SendVerifyCodeButton();
    m_hintButton->setObjectName(QStringLiteral("recoveryHintButton"));
    // Lit, the button is cyan: its caption is dark enough to read on it.
    LoginPageParts::StyleNoteButton(m_hintButton, QStringLiteral("color: rgb(34,34,34);font:12px;"));
    m_hintButton->setFixedSize(115, 40);
    m_hintButton->SetText(QStringLiteral("注册时设置的口令,\n[点击获取口令提示]"));
    m_submitButton = new LoginScreenV2_LoginButton();
    m_submitButton->setObjectName(QStringLiteral("recoverySubmitButton"));
    m_submitButton->SetPassMouseEvents(true);
    m_submitButton->setFixedSize(310, 45);
    m_submitButton->SetText(QStringLiteral("提交"));

    m_accountError = LoginPageParts::MakeErrorLine(QStringLiteral("recoveryAccountError"));
    m_passwordError = LoginPageParts::MakeErrorLine(QStringLiteral("recoveryPasswordError"));
    m_password2Error = LoginPageParts::MakeErrorLine(QStringLiteral("recoveryPassword2Error"));
    m_tokenError = LoginPageParts::MakeErrorLine(QStringLiteral("recoveryTokenError"));
    m_submitError = LoginPageParts::MakeErrorLine(QStringLiteral("recoverySubmitError"));
    // A refused key or paste in either password field is explained in that field's error line
    // rather than dropped silently; the next edit hides the line again through the slots below.
    LoginPageParts::ExplainRefusedPasswordInput(m_password, m_passwordError);
    LoginPageParts::ExplainRefusedPasswordInput(m_password2, m_password2Error);

    grid->addWidget(m_account, 3, 1, 1, 2);
    grid->addWidget(m_accountError, 4, 1, 1, 2);
    grid->addWidget(m_token, 6, 1, 1, 1);
    grid->addWidget(m_hintButton, 6, 2, 1, 1, Qt::AlignRight);
    grid->addWidget(m_tokenError, 7, 1, 1, 2);
    grid->addWidget(m_password, 9, 1, 1, 2);
    grid->addWidget(m_passwordError, 10, 1, 1, 2);
    grid->addWidget(m_password2, 12, 1, 1, 2);
    grid->addWidget(m_password2Error, 13, 1, 1, 2);
    grid->addWidget(m_submitButton, 16, 1, 1, 2);
    grid->addWidget(m_submitError, 17, 1, 1, 2);
}

void LoginFindPswV2::ResetPage()
{
    m_account->clear();
    m_password->clear();
    m_password2->clear();
    m_token->clear();
    for (LoginErrorInfo* line : { m_accountError, m_passwordError, m_password2Error, m_tokenError, m_submitError }) {
        line->hide();
    }
    SetSuccessView(false);
}

void LoginFindPswV2::SetSuccessView(bool success)
{
    // The back button goes with the form: in the success view only the return-to-login link leads
    // away.
    m_back->setHidden(success);
    m_formView->setHidden(success);
    m_successView->setVisible(success);
}

void LoginFindPswV2::Slot_input_PSW_changed(QString text)
{
    Q_UNUSED(text)
    m_passwordError->hide();
}

void LoginFindPswV2::Slot_input_PSW_2_changed(QString text)
{
    Q_UNUSED(text)
    m_password2Error->hide();
}

void LoginFindPswV2::Slot_input_mobie_changed(QString text)
{
    m_accountError->hide();
    // Accounts are e-mail addresses: the hint button lights up once the account looks like one.
    m_hintButton->SetActive(LoginPageParts::IsEmailAddress(text));
}

void LoginFindPswV2::Slot_input_verify_code_changed(QString text)
{
    Q_UNUSED(text)
    m_tokenError->hide();
}

void LoginFindPswV2::Slot_mbtn_send_verify_code_clicked()
{
    const QString account = m_account->text();
    // Fewer than three characters is rejected locally before any call; otherwise the account goes
    // to the service in lower case, as the submit sends it.
    if (account.size() < MIN_ACCOUNT_LENGTH) {
        LoginPageParts::ShowError(m_accountError, QStringLiteral("错误的Tavrin账号"));
        return;
    }
    Login_DataDriver* driver = Login_DataDriver::instance();
    QString hint;
    // On false, the driver's last error, shortened to 30 units, goes under the key field; on true,
    // hint holds the service's answer.
    if (!driver->APIGetForgetPwdPrompt(account.toLower(), &hint)) {
        LoginPageParts::ShowError(m_tokenError, driver->GetLastError(), ERROR_UNITS);
        return;
    }
    // A hint of "-" from the service is shown as "无"; a successful answer also hides any old error
    // under the key field.
    ShowHint(hint == QLatin1String("-") ? QStringLiteral("无") : hint);
    m_tokenError->hide();
}

void LoginFindPswV2::ShowHint(const QString& hint)
{
    // One line when it fits the button, else the hint alone on a second line, shortened only
    // when even that is too long; the tool tip always holds all of it.
    const QString whole = HINT_PREFIX + hint;
    GN_QLabel* caption = m_hintButton->TextLabel();
    caption->ensurePolished();
    const QFontMetrics metrics = caption->fontMetrics();
    // Example: if the prefix plus the hint measures 150 pixels against the 107 of room, the
    // caption becomes the prefix, a line break, and the hint alone elided to 107 pixels.
    const int room = m_hintButton->width() - 2 * HINT_SIDE_MARGIN;
    QString shown = whole;
    if (metrics.horizontalAdvance(whole) > room) {
        shown = HINT_PREFIX + QLatin1Char('\n') + metrics.elidedText(hint, Qt::ElideRight, room);
    }
    m_hintButton->SetText(shown);
    m_hintButton->SetToolTipText(whole);
}

void LoginFindPswV2::Slot_btn_login_now_clicked()
{
    emit signal_go_to_login_clicked(m_account->text());
}

void LoginFindPswV2::Slot_btn_back_clicked()
{
    emit signal_go_to_login_clicked(QString());
}

void LoginFindPswV2::AfterBtnOkClicked()
{
    const QString account = m_account->text();
    // Sent exactly as typed: the field refuses what a password cannot hold.
    const QString password = m_password->text();
    const QString password2 = m_password2->text();
    // The checks run in this order and stop at the first failure, so one click shows at most one
    // new error line: account length, key present, password length, then the two passwords equal.
    if (account.size() < MIN_ACCOUNT_LENGTH) {
        LoginPageParts::ShowError(m_accountError, QStringLiteral("错误的邮箱"));
        return;
    }
    if (m_token->text().isEmpty()) {
        LoginPageParts::ShowError(m_tokenError, QStringLiteral("请填入口令"));
        return;
    }
    // Only the lower bound is checked here; the field's limit already keeps the password at 22
    // characters or fewer.
    if (password.size() < MIN_PASSWORD_LENGTH) {
        LoginPageParts::ShowError(m_passwordError, QStringLiteral("请输入密码(长度6-22)"));
        return;
    }
    if (password != password2) {
        LoginPageParts::ShowError(m_password2Error, QStringLiteral("两个密码不一致，请检查"));
        return;
    }
    // A stale service error is hidden before the new request; the answer comes back later through
    // Slot_RecvResult.
    m_submitError->hide();
    // Accounts are kept in lower case, as the login and the registration send them.
    Login_DataDriver::instance()->APIFindPW(account.toLower(), m_token->text(), password, password2);
}

void LoginFindPswV2::Slot_RecvResult(QString action, QString subAction, QString reply)
{
    // Only replies of action finsPSW belong to this page; the registration page listens on the
    // same signal for its own.
    if (action != QLatin1String("finsPSW")) {
        return;
    }
    if (subAction == QLatin1String("VerifyIdentifyingCode")) {
        LoginPageParts::ShowError(m_tokenError, QStringLiteral("验证码不正确"));
        return;
    }
    if (subAction != QLatin1String("SetForgetPwd")) {
        return;
    }
    Json::Value object;
    if (!JsonReader::ParseObject(reply.toStdString(), &object)) {
        return;
    }
    if (JsonReader::Bool(object, "status")) {
        SetSuccessView(true);
        return;
    }
    // An empty or missing errMsg is replaced by the fixed E03 text; the message goes out with
    // ShowError's default width limit.
    const QString message = JsonReader::Text(object, "errMsg");
    LoginPageParts::ShowError(m_submitError, message.isEmpty() ? QStringLiteral("未知错误-E03") : message);
}
