/*
 * Checks that C_MemuListFrom holds exactly four entries, with Entry returning null at index 4,
 * opens at the pointer moved 10 pixels up and left with a 100 by 80 size, and hides on a leave
 * event.
 */
#include "C_MemuListFrom.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QLabel>

#include "C_Icon_Button.h"

TEST(C_MemuListFrom, OpensAtThePointerWithFourEntriesAndHidesOnLeave)
{
    C_MemuListFrom list(0);
    ASSERT_NE(list.Entry(3), nullptr);
    EXPECT_EQ(list.Entry(4), nullptr);
    EXPECT_EQ(list.Entry(0)->TextLabel()->text(), QStringLiteral("个人资料"));
    EXPECT_EQ(list.Entry(3)->TextLabel()->text(), QStringLiteral("退出"));

    QCursor::setPos(300, 200);
    list.ShowAtCursor(0, 0);
    EXPECT_TRUE(list.isVisible());
    EXPECT_EQ(list.geometry(), QRect(QCursor::pos() - QPoint(10, 10), QSize(100, 80)));

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&list, &leave);
    EXPECT_FALSE(list.isVisible());
}
