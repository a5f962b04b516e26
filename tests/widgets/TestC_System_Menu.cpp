/*
 * Checks that C_System_Menu is a popup with the given window colour, and that its logout button
 * loads its picture, carries a visible name label that fits inside the button and matches its tool
 * tip, and on a click emits signal_menu_button_click with 1.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "C_System_Menu.h"
#include "My_button.h"
#include "WidgetResources.h"

TEST(C_System_Menu, LogoutButtonReportsOne)
{
    // Registers the resources the logout sprite is loaded from; the non-empty size check depends
    // on it.
    InitWidgetResources();
    QWidget owner;
    C_System_Menu menu(&owner);
    EXPECT_TRUE(menu.windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(menu.palette().color(QPalette::Window), QColor(63, 153, 39));

    auto* logout = menu.findChild<My_button*>(QStringLiteral("logoutButton"));
    ASSERT_NE(logout, nullptr);
    EXPECT_FALSE(logout->size().isEmpty()); // the sprite loaded
    // The power-like picture says what it does, in words beside it.
    EXPECT_EQ(logout->toolTip(), QStringLiteral("退出登录"));
    auto* name = logout->findChild<QLabel*>(QStringLiteral("logoutNameLabel"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("退出登录"));
    EXPECT_FALSE(name->isHidden());
    EXPECT_TRUE(logout->rect().contains(name->geometry()));
    EXPECT_GE(name->width(), name->sizeHint().width()); // the whole name fits
    QSignalSpy chosen(&menu, &C_System_Menu::signal_menu_button_click);

    QTest::mouseClick(logout, Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 1);
}
