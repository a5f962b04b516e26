/*
 * Passes the size, title and owner to the settings window's bar, with false as the last argument.
 */
#include "WindowPopChoosePrinter_Head.h"

WindowPopChoosePrinter_Head::WindowPopChoosePrinter_Head(int width,
    int height,
    const QString& title,
    MoveWidget_Base* owner)
    : WindowUserSetting_Head(width, height, title, owner, false)
{
}

WindowPopChoosePrinter_Head::~WindowPopChoosePrinter_Head() = default;
