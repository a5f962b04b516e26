#pragma once

#include <string>

class QString;

// What the UI hub asks of the login window (UI code 4). The login window derives from QWidget
// and from this interface and registers itself with the hub from its constructor; the hub casts
// the registered widget, so a window without the interface simply gets no commands. GUI thread.
class LoginWindowCommands
{
public:
    virtual ~LoginWindowCommands() = default;

    // Fills the account field, then the password field (UTF-8 texts); a change of the account
    // empties the password field, hence the order.
    virtual void SetAccountAndPassword(const std::string& account, const std::string& password) = 0;
    // Starts a login with the fields as a click on the login button does (the same checks).
    virtual void StartLogin() = 0;
    // Shows a message to the user in the window's error line (an empty text clears it).
    virtual void ShowLoginMessage(const QString& text) = 0;
    // Shows a notice of the program (set-up advice, a failure at start) on the window's notice
    // line, on as many lines as it needs up to the line's room (an empty text clears it).
    virtual void ShowLoginNotice(const QString& text) = 0;
};
