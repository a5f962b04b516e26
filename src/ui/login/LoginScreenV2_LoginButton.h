#pragma once

#include "MyButtonAlphaBack.h"

// The blue login button of the login window: a style-sheet button with its caption centred.
class LoginScreenV2_LoginButton final : public MyButtonAlphaBack
{
    Q_OBJECT

public:
    explicit LoginScreenV2_LoginButton(QWidget* parent = nullptr);
    ~LoginScreenV2_LoginButton() override;
    Q_DISABLE_COPY_MOVE(LoginScreenV2_LoginButton)
};
