/*
 * Checks that ActivateWindow restores and shows a window even when called on its child, and that
 * ActivateWindowTopMost sets and clears the stays-on-top flag while keeping the window visible.
 * Both functions must return false for a null widget.
 */
#include "WindowActivation.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

namespace {

TEST(ActivateWindow, RestoresAndShowsTheWindow)
{
    QWidget window;
    QWidget* child = new QWidget(&window);
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());

    // Called on a child: the whole window comes back.
    EXPECT_TRUE(ActivateWindow(child, true));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());

    // "Bottom" still shows the window.
    window.hide();
    EXPECT_TRUE(ActivateWindow(&window, false));
    EXPECT_TRUE(window.isVisible());

    EXPECT_FALSE(ActivateWindow(nullptr, true));
}

TEST(ActivateWindowTopMost, TogglesStaysOnTopAndStaysShown)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_TRUE(ActivateWindowTopMost(&window, true));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.isVisible());

    // A second top-most call on a window that already has the flag must succeed and keep the flag.
    EXPECT_TRUE(ActivateWindowTopMost(&window, true));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    EXPECT_TRUE(ActivateWindowTopMost(&window, false));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.isVisible());

    EXPECT_FALSE(ActivateWindowTopMost(nullptr, true));
}

} // namespace
