/*
 * Shows the fixed "no result" picture in a label, loaded once in either constructor.
 */
#include "Ui_ShowNoResult.h"

#include "PictureHelpers.h"

Ui_ShowNoResult::Ui_ShowNoResult(QWidget* parent)
    : QLabel(parent)
{
    ReloadPicture();
}

Ui_ShowNoResult::Ui_ShowNoResult(int first, int second, QWidget* parent)
    : QLabel(parent)
    , m_first(first)
    , m_second(second)
{
    ReloadPicture();
}

// Returns LoadPictureToLabel's result; both constructors ignore it.
bool Ui_ShowNoResult::ReloadPicture()
{
    return LoadPictureToLabel(
        this, 242, 202, QStringLiteral(":images/Rizovi/other/bg_no_result.png"), true, false, false, false);
}
