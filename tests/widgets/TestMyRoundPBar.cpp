#include "MyRoundPBar.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

const QColor SECTOR(20, 172, 213);

// True when the pixel is the value sector's colour (within antialiasing noise).
bool IsSector(const QImage& image, QPoint p)
{
    const QColor c = image.pixelColor(p);
    return std::abs(c.red() - SECTOR.red()) < 8 && std::abs(c.green() - SECTOR.green()) < 8
        && std::abs(c.blue() - SECTOR.blue()) < 8;
}

} // namespace

TEST(MyRoundPBar, ValueFillsAClockwiseSectorFromTwelveOClock)
{
    MyRoundPBar gauge(nullptr, 100, 80);
    EXPECT_EQ(gauge.Radius(), 40);
    EXPECT_EQ(gauge.ValueFont().pointSize(), 10);
    EXPECT_TRUE(gauge.ValueFont().bold());

    // Points between the centre disc (19.6) and the sector's edge (28), 24 from the centre.
    const QPoint upperRight(50 + 17, 40 - 17);
    const QPoint lowerRight(50 + 17, 40 + 17);
    const QPoint upperLeft(50 - 17, 40 - 17);
    struct
    {
        const char* text;
        bool upperRight;
        bool lowerRight;
        bool upperLeft;
    } const cases[] = {
        { "25", true, false, false },
        { "50", true, true, false },
        { "100", true, true, true },
        { "abc", false, false, false },
        // Out of 0-100, and the words toDouble takes for infinity and not-a-number.
        { "-25", false, false, false },
        { "150", true, true, true },
        { "nan", false, false, false },
        { "inf", true, true, true },
        { "-inf", false, false, false },
    };
    for (const auto& c : cases) {
        gauge.SetValueText(QString::fromLatin1(c.text));
        const QImage shown = gauge.grab().toImage();
        EXPECT_EQ(IsSector(shown, upperRight), c.upperRight) << c.text;
        EXPECT_EQ(IsSector(shown, lowerRight), c.lowerRight) << c.text;
        EXPECT_EQ(IsSector(shown, upperLeft), c.upperLeft) << c.text;
    }
}
