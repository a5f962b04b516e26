#pragma once

#include <QString>

class C_TextButton;
class LoginErrorInfo;
class MyQLineEdit_C;
class My_button;
class QRect;
class QWidget;
class UI_SendVerifyCodeButton;

// Pieces shared by the registration and password-recovery pages of the login window: the
// page frame (title, back button, form view and success view), the input fields, the error
// lines and the checks both pages make. Free functions, GUI thread only.
namespace LoginPageParts {

struct Frame
{
    My_button* back = nullptr;
    QWidget* form = nullptr;
    QWidget* success = nullptr;
    C_TextButton* backToLogin = nullptr;
};

// Builds the frame on a page of 500 x height: background, bottom picture, title, back button,
// and the form and success views below the title (the success view hidden, with its text and
// the "返回登录" link).
Frame BuildFrame(QWidget* page, int height, const QString& title, const QString& successText, int successWidth);

enum class FieldKind {
    Text,
    Password,
    Code, // the bordered style of the code and token fields
};

// An input field of the pages: style, placeholder at placeholderArea, icon, fixed size, limit
// (0: none) and validator pattern (empty: none).
MyQLineEdit_C* MakeField(FieldKind kind,
    const QString& objectName,
    const QString& placeholder,
    const QString& icon,
    const QRect& placeholderArea,
    int width,
    int maxLength,
    const QString& validator);

// A hidden error line, 220 x 18, that shows texts as plain text.
LoginErrorInfo* MakeErrorLine(const QString& objectName);

// The six styles of the pages' note and hint buttons; the last text style differs per page.
void StyleNoteButton(UI_SendVerifyCodeButton* button, const QString& activeTextStyle);

// Shows text (plain) in the line, at most maxUnits wide (GetElidedText); empty hides it.
void ShowError(LoginErrorInfo* line, const QString& text, int maxUnits = 1000);

// Whether the text is an e-mail address as the pages accept it: a local part of letters,
// digits and "._%+-", "@", and a domain of at least two labels of letters, digits and "-",
// the last one of two characters or more. The service has the last word.
bool IsEmailAddress(const QString& text);

// What the password and picture-code fields accept.
extern const char* const PASSWORD_VALIDATOR;

} // namespace LoginPageParts
