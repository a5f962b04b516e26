/*
 * Builds the shared pieces of the registration and recovery pages. BuildFrame places the page's
 * fixed parts by hand geometry and returns the widgets a page must keep. MakeField and
 * MakeErrorLine create unparented widgets that the page then adds to its own grid. The check and
 * message helpers report through LoginErrorInfo lines.
 */
#include "LoginPageParts.h"

#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <qdrawutil.h>

#include "C_TextButton.h"
#include "MyQLineEdit_C.h"
#include "My_button.h"
#include "QSS_DataDriver.h"
#include "TextWidthHelpers.h"
#include "WidgetHelpers.h"

#include "LoginErrorInfo.h"
#include "UI_SendVerifyCodeButton.h"

namespace LoginPageParts {

// Every character from "!" to "~", one or more: printable ASCII without the space.
const char* const PASSWORD_VALIDATOR = "[\\x21-\\x7e]+";
const char* const PASSWORD_CHARACTERS_TEXT = "密码只能含字母、数字和英文符号";

namespace {

    constexpr int PAGE_WIDTH = 500;
    constexpr int TITLE_HEIGHT = 48;
    constexpr int FIELD_HEIGHT = 40;
    // The placeholder starts after the icon and ends short of the field's right border.
    constexpr int PLACEHOLDER_LEFT = 30;
    constexpr int PLACEHOLDER_RIGHT_MARGIN = 8;
    // Corners of the card picture kept unscaled when qDrawBorderPixmap stretches it to the page;
    // only the edges and middle between them are stretched.
    const QMargins CARD_CORNERS(8, 8, 8, 8);

    QWidget* colourLine(QWidget* parent, int x, int y, int width, int height, int red, int green, int blue)
    {
        auto* line = new QWidget(parent);
        line->setGeometry(x, y, width, height);
        SetWidgetColor(line, red, green, blue, 0);
        return line;
    }

} // namespace

Frame BuildFrame(QWidget* page, int height, const QString& title, const QString& successText, int successWidth)
{
    SetWidgetColor(page, 250, 251, 255, 0);
    page->setFixedSize(PAGE_WIDTH, height);
    SetWidgetRoundedMask(page, 4);

    // The white card of the login page, stretched between its rounded corners to the whole
    // page, so that its border runs round the page and never across a field.
    auto* card = new QWidget(page);
    card->setObjectName(QStringLiteral("pageCard"));
    card->setGeometry(0, 0, PAGE_WIDTH, height);
    const QPixmap picture(QStringLiteral(":images/Rizovi/login/v2/bg_2.png"));
    if (!picture.isNull()) {
        QPixmap stretched(card->size());
        stretched.fill(Qt::transparent);
        QPainter painter(&stretched);
        qDrawBorderPixmap(&painter, stretched.rect(), CARD_CORNERS, picture);
        painter.end();
        SetWidgetBackgroundPixmap(card, stretched);
    }
    // Kept beneath every other child of the page, so the rules, title and views are drawn over it.
    card->lower();

    // Two grey one-pixel rules at y 47 and 48 mark the bottom of the 48-pixel title band; the 86
    // by 4 blue bar from x 211 covers their middle under the title.
    colourLine(page, 0, 47, PAGE_WIDTH, 1, 198, 206, 218);
    colourLine(page, 0, 48, PAGE_WIDTH, 1, 208, 215, 225);
    colourLine(page, 211, 45, 86, 4, 34, 149, 237);
    auto* titleLabel = new QLabel(title, page);
    titleLabel->setStyleSheet(QStringLiteral("color:rgb(138,141,144);font:14px;"));
    titleLabel->setGeometry(223, 16, 56, 18);

    Frame frame;
    frame.back = new My_button(1, page);
    frame.back->setObjectName(QStringLiteral("backButton"));
    frame.back->SetImage(QStringLiteral(":images/Rizovi/login/v2/btn_back.png"));
    frame.back->move(20, 16);

    frame.form = new QWidget(page);
    frame.form->setObjectName(QStringLiteral("formView"));
    // Both views take the page's height minus the 48-pixel title band and start right under it:
    // 400 gives 352, 440 gives 392.
    frame.form->setFixedSize(PAGE_WIDTH, height - TITLE_HEIGHT);
    frame.form->move(0, TITLE_HEIGHT);
    frame.success = new QWidget(page);
    frame.success->setObjectName(QStringLiteral("successView"));
    frame.success->setFixedSize(PAGE_WIDTH, height - TITLE_HEIGHT);
    frame.success->move(0, TITLE_HEIGHT);
    frame.success->hide();

    auto* grid = new QGridLayout(frame.success);
    SetGridLayoutNoSpacing(grid);
    // Row 0 is an 80-pixel gap above the picture, row 2 a 13-pixel gap before the text, row 4
    // holds the link at least 24 high, and row 11 takes the spare height so all stay at the top.
    grid->setRowMinimumHeight(0, 80);
    grid->setRowMinimumHeight(2, 13);
    grid->setRowMinimumHeight(4, 24);
    grid->setRowStretch(11, 1);
    auto* okPicture = new QWidget();
    SetWidgetBackgroundImage(okPicture, QStringLiteral(":images/Rizovi/login/v2/ic_ok.png"), 0, true);
    grid->addWidget(okPicture, 1, 0, Qt::AlignCenter);
    auto* successLabel = new QLabel(successText);
    successLabel->setStyleSheet(QStringLiteral("color:rgb(114,117,120);font:14px;"));
    successLabel->setFixedSize(successWidth, 18);
    grid->addWidget(successLabel, 3, 0, Qt::AlignCenter);
    frame.backToLogin = new C_TextButton();
    frame.backToLogin->setObjectName(QStringLiteral("backToLoginLink"));
    frame.backToLogin->SetText(QStringLiteral("<font color='#4a90e2' style=' font-size:14px; '>返回登录</font>"));
    frame.backToLogin->setFixedSize(56, 18);
    grid->addWidget(frame.backToLogin, 4, 0, Qt::AlignCenter);
    return frame;
}

MyQLineEdit_C* MakeField(FieldKind kind,
    const QString& objectName,
    const QString& placeholder,
    const QString& icon,
    int width,
    int maxLength,
    const QString& validator)
{
    QSS_DataDriver* qss = QSS_DataDriver::instance();
    auto* field = new MyQLineEdit_C();
    field->setObjectName(objectName);
    field->setStyleSheet(qss->GetCacheValue(QStringLiteral("login"), QStringLiteral("lineEditC")));
    // Only password fields get a 10-point font and hidden echo; Text and Code fields are built
    // alike.
    if (kind == FieldKind::Password) {
        QFont font = field->font();
        font.setPointSize(10);
        field->setFont(font);
        field->setEchoMode(QLineEdit::Password);
    }
    // The placeholder rectangle starts right of the 16-pixel icon: a 310-wide field gives 310 − 30
    // − 8 = 272 pixels, a 190-wide one 152.
    field->SetPlaceholder(placeholder,
        qss->GetCacheValue(QStringLiteral("login"), QStringLiteral("lineEditC_placeHold")),
        QRect(PLACEHOLDER_LEFT, 10, width - PLACEHOLDER_LEFT - PLACEHOLDER_RIGHT_MARGIN, 20));
    field->SetIcon(icon, QRect(6, 11, 16, 16));
    field->setFixedSize(width, FIELD_HEIGHT);
    if (maxLength > 0) {
        field->setMaxLength(maxLength);
    }
    if (!validator.isEmpty()) {
        // The validator is a child of the field, so it is deleted with it.
        field->setValidator(new QRegularExpressionValidator(QRegularExpression(validator), field));
    }
    return field;
}

LoginErrorInfo* MakeErrorLine(const QString& objectName)
{
    auto* line = new LoginErrorInfo();
    line->setObjectName(objectName);
    line->setTextFormat(Qt::PlainText);
    line->setFixedSize(220, 18);
    line->hide();
    return line;
}

void StyleNoteButton(UI_SendVerifyCodeButton* button, const QString& activeTextStyle)
{
    const QString active = QStringLiteral(
        ".UI_SendVerifyCodeButton{background: rgb(20,172,213);border:0px solid rgb(150,149,146);border-radius: 2px;}");
    // Argument order: two grey variants differing only in which right corner is rounded, the grey
    // text style, then the cyan style twice and the page's own text style.
    button->SetStyles(QStringLiteral(".UI_SendVerifyCodeButton{background: rgb(231,231,231);border:0px solid "
                                     "rgb(150,149,146);border-top-right-radius: 2px;}"),
        QStringLiteral(".UI_SendVerifyCodeButton{background: rgb(231,231,231);border:0px solid "
                       "rgb(150,149,146);border-bottom-right-radius: 2px;}"),
        QStringLiteral("color: rgb(68,68,68);font:12px;"),
        active,
        active,
        activeTextStyle);
}

void ShowError(LoginErrorInfo* line, const QString& text, int maxUnits)
{
    const QString shown = GetElidedText(text, maxUnits);
    // The tool tip is set after LoginErrorInfo::ShowError, which clears it; set before, it would
    // be lost.
    line->ShowError(shown);
    line->setToolTip(shown != text ? PlainToolTip(text) : QString());
}

void ExplainRefusedPasswordInput(QLineEdit* field, LoginErrorInfo* line)
{
    QObject::connect(field, &QLineEdit::inputRejected, line, [field, line] {
        // A refusal with the field at its limit is taken as too long: with limit 22 and 22
        // characters typed, any further key reports the 22 maximum; otherwise the refused
        // character is reported.
        const bool full = field->maxLength() > 0 && field->text().size() >= field->maxLength();
        ShowError(line,
            full ? QStringLiteral("密码最长%1位").arg(field->maxLength())
                 : QString::fromUtf8(PASSWORD_CHARACTERS_TEXT));
    });
}

bool IsEmailAddress(const QString& text)
{
    static const QRegularExpression email(
        QStringLiteral("\\A[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]{2,})+\\z"));
    return email.match(text).hasMatch();
}

} // namespace LoginPageParts
