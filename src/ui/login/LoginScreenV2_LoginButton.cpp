/*
 * Sets up the login window's login button: two style sheets for the alpha-back base, a white
 * 14-pixel caption, a fixed 310 x 45 size and its text.
 */
#include "LoginScreenV2_LoginButton.h"

LoginScreenV2_LoginButton::LoginScreenV2_LoginButton(QWidget* parent)
    : MyButtonAlphaBack(parent, 1, false)
{
    // Hover sheet first, normal sheet second.
    SetStyles(QStringLiteral(".LoginScreenV2_LoginButton{background: rgb(16,164,204);border:1px solid "
                             "rgb(16,164,204);border-radius: 4px;}"),
        QStringLiteral(".LoginScreenV2_LoginButton{background: rgb(23,148,241);border:1px solid "
                       "rgb(23,148,241);border-radius: 4px;}"));
    SetTextStyle(QStringLiteral("color: rgb(255,255,255);font:14px;"));
    setFixedSize(310, 45);
    SetText(QStringLiteral("登录"));
}

LoginScreenV2_LoginButton::~LoginScreenV2_LoginButton() = default;
