/*
 * Tests the screen-area lookup: by default it reports the primary screen's usable area, and a
 * FakeScreenArea replaces it only while the fake object exists. The fake also counts how often it
 * is queried.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include "FakeScreenArea.h"
#include "ScreenArea.h"

TEST(ScreenArea, DefaultIsThePrimaryScreensAvailableGeometry)
{
    // Reads the area before checking that a primary screen exists. This test holds only where a
    // primary screen with a non-empty usable area is present.
    const QRect area = platform::screenArea().availableGeometry();
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(area, QGuiApplication::primaryScreen()->availableGeometry());
    EXPECT_FALSE(area.isEmpty());
}

TEST(ScreenArea, FakeKeepsTheOriginAndStandsInForItsLifetime)
{
    {
        // A panel along the top: the usable area starts at y = 30.
        FakeScreenArea fake(QRect(0, 30, 1280, 994));
        EXPECT_EQ(platform::screenArea().availableGeometry(), QRect(0, 30, 1280, 994));
        fake.setAvailableGeometry(QRect(1920, 0, 1024, 768));
        EXPECT_EQ(platform::screenArea().availableGeometry().topLeft(), QPoint(1920, 0));
        // Each of the two availableGeometry() calls made through platform::screenArea() while the
        // fake was alive counts as one query.
        EXPECT_EQ(fake.queries(), 2);
    }
    EXPECT_EQ(platform::screenArea().availableGeometry(), QGuiApplication::primaryScreen()->availableGeometry());
}
