#pragma once

#include <QString>

class C_TextButton;
class LoginErrorInfo;
class MyQLineEdit_C;
class QLineEdit;
class My_button;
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

// Builds the frame on a page of 500 x height: background, the white card over the whole page,
// title, back button,
// and the form and success views below the title (the success view hidden, with its text and
// the "返回登录" link).
Frame BuildFrame(QWidget* page, int height, const QString& title, const QString& successText, int successWidth);

enum class FieldKind {
    Text,
    Password,
    Code, // the code and token fields; styled as the text fields
};

// An input field of the pages: style, placeholder (after the icon, as wide as the field
// leaves room for), icon, fixed size, limit (0: none) and validator pattern (empty: none).
MyQLineEdit_C* MakeField(FieldKind kind,
    const QString& objectName,
    const QString& placeholder,
    const QString& icon,
    int width,
    int maxLength,
    const QString& validator);

// A hidden error line, 220 x 18, that shows texts as plain text.
LoginErrorInfo* MakeErrorLine(const QString& objectName);

// The six styles of the pages' note and hint buttons; the last text style differs per page.
void StyleNoteButton(UI_SendVerifyCodeButton* button, const QString& activeTextStyle);

// Shows text (plain) in the line, at most maxUnits wide (GetElidedText), the whole text as
// tool tip when it was shortened; empty hides it.
void ShowError(LoginErrorInfo* line, const QString& text, int maxUnits = 1000);

// Whether the text is an e-mail address as the pages accept it: a local part of letters,
// digits and "._%+-", "@", and a domain of at least two labels of letters, digits and "-",
// the last one of two characters or more. The service has the last word.
bool IsEmailAddress(const QString& text);

// What a password may hold: letters, digits and the other printable ASCII characters, no
// blank (the login trims and squeezes blanks, so a password with one could not sign in).
extern const char* const PASSWORD_VALIDATOR;
// What the pages say when a password field refuses a character.
extern const char* const PASSWORD_CHARACTERS_TEXT;

// Whenever the password field refuses a key or a paste (a character PASSWORD_VALIDATOR does
// not accept, or more than its length limit), the line says what a password may hold, so
// nothing is dropped in silence. The field's next edit is the page's to hide the line.
void ExplainRefusedPasswordInput(QLineEdit* field, LoginErrorInfo* line);

} // namespace LoginPageParts
