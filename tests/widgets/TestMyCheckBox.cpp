/*
 * Tests MyCheckBox and KZ_tableBar. Each click on the check box's tick button toggles between the
 * initial state and the ticked state, where the tick shows frame 2. Each click also emits
 * signal_btn_clicked with the new checked value, and ResetState returns the tick to frame 1.
 * KZ_tableBar emits clicked only for a release inside its area, and it changes its style sheet on
 * enter and restores it on leave.
 */
#include "MyCheckBox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "KZ_tableBar.h"
#include "My_button_Style_B.h"

TEST(MyCheckBox, ClicksSwitchTheStateAndReportIt)
{
    MyCheckBox box(QStringLiteral(":/images/tavrin/usersetting/btn_check_choose.png"));
    QSignalSpy spy(&box, &MyCheckBox::signal_btn_clicked);
    My_button_Style_B* tick = box.TickButton();
    // A click needs a button of non-zero size to land on.
    ASSERT_FALSE(tick->size().isEmpty());

    QTest::mouseClick(tick, Qt::LeftButton);
    EXPECT_FALSE(box.IsInitialState());
    EXPECT_EQ(tick->GetState(), 2);
    QTest::mouseClick(tick, Qt::LeftButton);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_FALSE(spy.at(1).at(0).toBool());
    EXPECT_TRUE(box.IsInitialState());

    // Ticking through the slot and then resetting must end in the initial state, with the tick on
    // frame 1.
    box.slot_tick_btn_clicked();
    box.ResetState();
    EXPECT_TRUE(box.IsInitialState());
    EXPECT_EQ(tick->GetState(), 1);
}

TEST(KZ_tableBar, ReleaseOverTheLabelClicksAndLookZeroHovers)
{
    KZ_tableBar bar(0, 0);
    bar.resize(60, 20);
    QSignalSpy clicked(&bar, &KZ_tableBar::clicked);
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // This second release at x 500 lies outside the 60-pixel width and is ignored.
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(500, 5));
    EXPECT_EQ(clicked.count(), 1);

    const QString normal = bar.styleSheet();
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&bar, &enter);
    EXPECT_TRUE(bar.styleSheet().contains(QStringLiteral("219, 225, 219")));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&bar, &leave);
    EXPECT_EQ(bar.styleSheet(), normal);
}
