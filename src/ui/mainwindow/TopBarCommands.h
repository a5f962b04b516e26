#pragma once

#include <string>

// What the UI hub asks of the top bar (UI code 1): the signed-in user shown in its avatar
// menu, and a page chosen as a click on its tab chooses it. The top bar derives from QWidget
// and from this interface; the hub casts the registered widget. GUI thread only.
class TopBarCommands
{
public:
    virtual ~TopBarCommands() = default;

    // The user's nick and avatar address, both UTF-8; the avatar may be empty.
    virtual void SetUserInfo(const std::string& nick, const std::string& avatar) = 0;
    // Selects the tab with the key (a page code, 300 to 303) and has the hub show its page, so
    // that the highlighted tab and the page shown agree.
    virtual void slot_btn_tab_clicked(int _key) = 0;
};
