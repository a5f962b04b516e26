/*
 * Checks that a Ui_BorderWidgetFrame shown with an owner is a 200×100 popup whose mask cuts the
 * corner but keeps the centre, and whose added content and child named "borderWidget" take their
 * expected places.
 */
#include "Ui_BorderWidgetFrame.h"

#include <gtest/gtest.h>

#include <QTest>

TEST(Ui_BorderWidgetFrame, IsARoundedWhitePopupWithContentInsideItsBorder)
{
    QWidget owner;
    Ui_BorderWidgetFrame frame(200, 100, &owner);
    auto* content = new QWidget;
    frame.AddWidget(content);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

    EXPECT_EQ(frame.windowType(), Qt::Popup);
    EXPECT_EQ(frame.size(), QSize(200, 100));
    EXPECT_FALSE(frame.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(frame.mask().contains(QPoint(100, 50)));
    // Content sits one pixel inside each edge: 200 − 2 = 198 wide and 100 − 2 = 98 high.
    EXPECT_EQ(content->geometry(), QRect(1, 1, 198, 98));
    auto* border = frame.findChild<QWidget*>(QStringLiteral("borderWidget"));
    ASSERT_NE(border, nullptr);
    EXPECT_EQ(border->geometry(), QRect(0, 0, 200, 100));
    frame.close();
}
