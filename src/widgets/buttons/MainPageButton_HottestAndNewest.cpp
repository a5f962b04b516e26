/*
 * Sets up a bordered sprite-icon button on MyButtonAlphaBack, keeps its styles and icon path in a
 * string map, and swaps the icon frame and text colour from the base class's hover hooks.
 */
#include "MainPageButton_HottestAndNewest.h"

#include <QPixmap>

MainPageButton_HottestAndNewest::MainPageButton_HottestAndNewest(QWidget* parent)
    : MyButtonAlphaBack(parent, 1, false, false)
{
    const QString style = QStringLiteral(".MainPageButton_HottestAndNewest{background: transparent;border:1px solid "
                                         "rgb(204,204,204);border-right: 0px;}");
    SetStyles(style, style);
    // The starting text colour is the enter one; the leave colour first appears with the first
    // hover-off hook.
    SetTextStyle(QStringLiteral("color: rgb(20,172,213);font:12px;"));
    setFixedSize(46, 24);
    SetIconSpace(4);
    m_styles.insert(QStringLiteral("enter_style"), style);
    m_styles.insert(QStringLiteral("leave_style"), style);
    m_styles.insert(QStringLiteral("enter_txt_style"), QStringLiteral("color: rgb(20,172,213);font:12px;"));
    m_styles.insert(QStringLiteral("leave_txt_style"), QStringLiteral("color: rgb(136,136,136);font:12px;"));
    m_styles.insert(QStringLiteral("icon_image"), QStringLiteral(":images/Rizovi/main/v1/btn_order.png"));
    SetClickableWhileHeld(true);
    // The first of two frames at start; the hooks switch to frame 2 on hover and back on leave.
    SetIconFrame(1, 2);
}

void MainPageButton_HottestAndNewest::SetIconFrame(int frame, int count)
{
    if (count < 1 || frame < 1 || frame > count) {
        return;
    }
    const QPixmap sprite(m_styles.value(QStringLiteral("icon_image")));
    // Integer division: a 45-pixel-wide sprite with count 2 gives 22-pixel frames, frame 2 starts
    // at x 22, and the last pixel column is never shown.
    const int width = sprite.width() / count;
    SetPicturePixmap(sprite.copy(width * (frame - 1), 0, width, sprite.height()));
}

void MainPageButton_HottestAndNewest::HoverOnHook()
{
    SetTextStyle(m_styles.value(QStringLiteral("enter_txt_style")));
    SetIconFrame(2, 2);
}

void MainPageButton_HottestAndNewest::HoverOffHook()
{
    SetTextStyle(m_styles.value(QStringLiteral("leave_txt_style")));
    SetIconFrame(1, 2);
}
