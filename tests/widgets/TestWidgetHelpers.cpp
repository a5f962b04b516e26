/*
 * Checks the WidgetHelpers functions against their observable results. A parameter table runs both
 * colour setters for each mode. Further tests check the background setters for a picture, a pixmap
 * and a style sheet, the layout helpers that clear spacing and margins, and the rounded and
 * ellipse masks. The picture tests register the widget resources first so that ":/images/..."
 * paths load.
 */
#include "WidgetHelpers.h"

#include <gtest/gtest.h>

#include <QBitmap>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPalette>
#include <QPixmap>
#include <QRegion>
#include <QVBoxLayout>
#include <QWidget>

#include "WidgetResources.h"

namespace {

// One table row: the mode passed to the setters and the palette role the test expects that mode to
// colour.
struct ColourCase
{
    int mode;
    QPalette::ColorRole role; // QPalette::NoRole: no colour is set
};

// Modes 0 to 2 colour Window, Base and Dark. Mode 3 and mode -1 are expected to colour no role, so
// the palette must come back fully default.
const ColourCase COLOUR_CASES[] = {
    { 0, QPalette::Window },
    { 1, QPalette::Base },
    { 2, QPalette::Dark },
    { 3, QPalette::NoRole },
    { -1, QPalette::NoRole },
};

class SetWidgetColorTable : public ::testing::TestWithParam<ColourCase>
{
};

TEST_P(SetWidgetColorTable, SetsTheModeRoleOnAFreshPalette)
{
    const ColourCase& c = GetParam();
    QWidget widget;
    // An earlier colour on another role must not survive: every call starts afresh.
    QPalette old = widget.palette();
    old.setColor(QPalette::Button, QColor(1, 2, 3));
    old.setColor(QPalette::Window, QColor(4, 5, 6));
    widget.setPalette(old);
    widget.setAutoFillBackground(false);

    // Comparing with a default QPalette that has only one role set proves that the Button and
    // Window colours set above were dropped. Auto-fill is expected to be switched on even when no
    // role gets a colour.
    ASSERT_TRUE(SetWidgetColor(&widget, 10, 20, 30, c.mode));
    EXPECT_TRUE(widget.autoFillBackground());
    QPalette expected;
    if (c.role != QPalette::NoRole) {
        expected.setColor(c.role, QColor(10, 20, 30));
    }
    EXPECT_EQ(widget.palette(), expected) << "mode " << c.mode;

    // The alpha variant must carry 40 into the colour's alpha on the same role. With no role, the
    // palette must still be the default one.
    ASSERT_TRUE(SetWidgetColorAlpha(&widget, 10, 20, 30, 40, c.mode));
    if (c.role != QPalette::NoRole) {
        EXPECT_EQ(widget.palette().color(c.role), QColor(10, 20, 30, 40));
    } else {
        EXPECT_EQ(widget.palette(), QPalette());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SetWidgetColorTable, ::testing::ValuesIn(COLOUR_CASES));

TEST(SetWidgetBackgroundImage, PictureEmptyPathAndFailure)
{
    InitWidgetResources();
    QWidget widget;
    // With the last argument true, the widget is expected to be fixed to the picture's size: 21×21
    // for circle_bg.png, as both minimum and maximum.
    ASSERT_TRUE(SetWidgetBackgroundImage(&widget, QStringLiteral(":/images/circle_bg.png"), 1, true));
    EXPECT_EQ(widget.minimumSize(), QSize(21, 21));
    EXPECT_EQ(widget.maximumSize(), QSize(21, 21));
    EXPECT_TRUE(widget.autoFillBackground());
    EXPECT_EQ(widget.palette().brush(QPalette::Base).texture().size(), QSize(21, 21));

    // A picture that does not load changes nothing.
    const QPalette before = widget.palette();
    // A picture that fails to load returns false. The palette and the fixed size from the earlier
    // call must stay as they were.
    EXPECT_FALSE(SetWidgetBackgroundImage(&widget, QStringLiteral(":/images/no_such_picture.png"), 0, true));
    EXPECT_EQ(widget.palette(), before);
    EXPECT_EQ(widget.maximumSize(), QSize(21, 21));

    // An empty path makes the role transparent and leaves filling alone.
    QWidget plain;
    plain.setAutoFillBackground(false);
    // An empty path still returns true. It turns Window transparent but leaves auto-fill off.
    EXPECT_TRUE(SetWidgetBackgroundImage(&plain, QString(), 0, true));
    EXPECT_FALSE(plain.autoFillBackground());
    EXPECT_EQ(plain.palette().color(QPalette::Window), QColor(Qt::transparent));
}

TEST(SetWidgetBackgroundPixmap, UsesTheBackgroundRole)
{
    QWidget widget;
    // Base is chosen so that the texture landing on Base shows the pixmap follows backgroundRole
    // rather than a fixed role.
    widget.setBackgroundRole(QPalette::Base);
    QPixmap pixmap(7, 5);
    pixmap.fill(Qt::red);
    ASSERT_TRUE(SetWidgetBackgroundPixmap(&widget, pixmap));
    EXPECT_TRUE(widget.autoFillBackground());
    EXPECT_EQ(widget.palette().brush(QPalette::Base).texture().size(), QSize(7, 5));
}

TEST(SetWidgetBackgroundStyle, StyleSheetAndSize)
{
    InitWidgetResources();
    QWidget widget;
    SetWidgetBackgroundStyle(&widget, QStringLiteral(":/images/circle_bg.png"), true);
    EXPECT_EQ(widget.styleSheet(), QStringLiteral("background-image:url(:/images/circle_bg.png);"));
    EXPECT_EQ(widget.maximumSize(), QSize(21, 21));
    // An empty path must keep the style sheet set by the earlier call.
    SetWidgetBackgroundStyle(&widget, QString(), true);
    EXPECT_EQ(widget.styleSheet(), QStringLiteral("background-image:url(:/images/circle_bg.png);"));
}

TEST(LayoutNoSpacing, ClearsSpacingAndMargins)
{
    QWidget widget;
    auto* grid = new QGridLayout(&widget);
    grid->setHorizontalSpacing(7);
    grid->setVerticalSpacing(8);
    grid->setContentsMargins(3, 4, 5, 6);
    ASSERT_TRUE(SetGridLayoutNoSpacing(grid));
    EXPECT_EQ(grid->horizontalSpacing(), 0);
    EXPECT_EQ(grid->verticalSpacing(), 0);
    EXPECT_EQ(grid->contentsMargins(), QMargins(0, 0, 0, 0));

    QHBoxLayout row;
    QVBoxLayout column;
    row.setSpacing(9);
    column.setContentsMargins(1, 1, 1, 1);
    ASSERT_TRUE(SetBoxLayoutNoSpacing(&row));
    // Both box variants must clear spacing and margins, whichever of the two was set.
    ASSERT_TRUE(SetBoxLayoutNoSpacing2(&column));
    EXPECT_EQ(row.spacing(), 0);
    EXPECT_EQ(row.contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(column.spacing(), 0);
    EXPECT_EQ(column.contentsMargins(), QMargins(0, 0, 0, 0));
}

TEST(WidgetMasks, RoundedAndEllipse)
{
    QWidget widget;
    widget.resize(100, 50);
    // A radius of 10 on 100×50 cuts the corners (0,0) and (99,49) but keeps the edge midpoints and
    // the centre.
    SetWidgetRoundedMask(&widget, 10);
    const QRegion rounded = widget.mask();
    EXPECT_FALSE(rounded.contains(QPoint(0, 0)));
    EXPECT_FALSE(rounded.contains(QPoint(99, 49)));
    EXPECT_TRUE(rounded.contains(QPoint(50, 25)));
    EXPECT_TRUE(rounded.contains(QPoint(50, 0)));
    EXPECT_TRUE(rounded.contains(QPoint(0, 25)));

    // The ellipse mask replaces the rounded one. The centre (25,25) is inside, the near-corner
    // point (2,2) is outside, and (75,25) lies beyond the 50-pixel rectangle.
    SetWidgetEllipseMask(&widget, 0, 0, 50, 50);
    const QRegion ellipse = widget.mask();
    EXPECT_TRUE(ellipse.contains(QPoint(25, 25)));
    EXPECT_FALSE(ellipse.contains(QPoint(2, 2)));
    EXPECT_FALSE(ellipse.contains(QPoint(75, 25)));
}

} // namespace
