#pragma once

#include "WindowUserSetting_Head.h"

// The title bar of the printer-choice window: the settings window's bar with its own size and
// title and without the minimise button.
class WindowPopChoosePrinter_Head final : public WindowUserSetting_Head
{
    Q_OBJECT

public:
    WindowPopChoosePrinter_Head(int width, int height, const QString& title, MoveWidget_Base* owner);
    ~WindowPopChoosePrinter_Head() override;
    Q_DISABLE_COPY_MOVE(WindowPopChoosePrinter_Head)
};
