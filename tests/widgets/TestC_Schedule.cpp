/*
 * Checks how C_Schedule turns a progress value into a percentage label and three fill pieces, and
 * how its width follows the track width. The label is clamped to 0% and 100%, the full 100% label
 * must fit beside the fill without overlapping it, and SetTrackWidth ignores zero and negative
 * widths. The strip is always the track width plus 18 and 36 pixels in the cases shown.
 */
#include "C_Schedule.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QLayout>

namespace {

struct Expected
{
    int value;
    const char* text;
    bool left;
    bool middle;
    bool right;
};

// Reads isHidden, which is true only for an explicitly hidden child, so the result does not depend
// on the strip being shown.
bool Shown(const C_Schedule& strip, const char* name)
{
    return !strip.findChild<QWidget*>(QString::fromLatin1(name))->isHidden();
}

QString Percent(const C_Schedule& strip)
{
    return strip.findChild<QLabel*>(QStringLiteral("percentLabel"))->text();
}

} // namespace

TEST(C_Schedule, ProgressShowsPercentAndFillPieces)
{
    // Cases cover both clamps (-1 shows 0% and no fill, 120 shows 100%) and the sampled points
    // where pieces appear: left by 2, right by 5, middle by 50.
    const Expected cases[] = {
        { -1, "0%", false, false, false },
        { 2, "2%", true, false, false },
        { 5, "5%", true, false, true },
        { 50, "50%", true, true, true },
        { 120, "100%", true, true, true },
    };
    C_Schedule strip(0);
    // Default track 100 plus 18 plus 36 gives the 154-pixel strip.
    EXPECT_EQ(strip.width(), 154);
    for (const Expected& c : cases) {
        strip.SetProgress(c.value);
        EXPECT_EQ(Percent(strip), QString::fromLatin1(c.text)) << c.value;
        EXPECT_EQ(Shown(strip, "fillLeft"), c.left) << c.value;
        EXPECT_EQ(Shown(strip, "fillMiddle"), c.middle) << c.value;
        EXPECT_EQ(Shown(strip, "fillRight"), c.right) << c.value;
    }
}

TEST(C_Schedule, TheFullPercentageShowsWholeBesideTheFill)
{
    C_Schedule strip(0);
    strip.SetProgress(100);
    strip.show();
    // Layouts are activated by hand so geometries are final before they are measured, without
    // waiting on the event loop.
    strip.layout()->activate();
    strip.findChild<QWidget*>(QStringLiteral("progressFill"))->layout()->activate();
    auto* label = strip.findChild<QLabel*>(QStringLiteral("percentLabel"));
    const QFontMetrics metrics(label->font());
    EXPECT_LE(metrics.height(), label->height());
    EXPECT_LE(label->height(), strip.height());
    EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("100%")), label->width());
    for (const char* piece : { "fillLeft", "fillMiddle", "fillRight" }) {
        EXPECT_FALSE(strip.findChild<QWidget*>(QString::fromLatin1(piece))->geometry().intersects(label->geometry()))
            << piece;
    }
}

TEST(C_Schedule, TrackWidthSetsTheStripAndIgnoresZero)
{
    C_Schedule strip(0);
    strip.SetTrackWidth(0);
    strip.SetTrackWidth(-5);
    EXPECT_EQ(strip.TrackWidth(), 100);
    strip.SetProgress(30);
    EXPECT_EQ(Percent(strip), QStringLiteral("30%"));

    strip.SetTrackWidth(200);
    EXPECT_EQ(strip.width(), 200 + 18 + 36);
    strip.SetProgress(50);
    // The label shows progress over track width: 30 of the default 100 is 30%, and 50 of 200 is
    // 25%.
    EXPECT_EQ(Percent(strip), QStringLiteral("25%"));
}
