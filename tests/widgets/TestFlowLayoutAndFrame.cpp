/*
 * Tests FlowLayout's wrapping arithmetic and its margin, gap and item-access rules. It then checks
 * Ui_BarWidgetFrame's popup geometry, button order and title cutting, and C_WidgetBar built with a
 * picture path that has no images. Each flow case measures with heightForWidth before it places
 * items with setGeometry, and the two must agree on where the last line ends.
 */
#include "C_WidgetBar.h"
#include "FlowLayout.h"
#include "MyButtonAlphaBack.h"
#include "Ui_BarWidgetFrame.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QList>
#include <QStyle>
#include <QTest>
#include <QVector>

namespace {

struct FlowCase
{
    const char* name;
    QVector<int> widths; // item widths, all 20 high
    int lineWidth;
    int gap;
    QVector<QPoint> expected;
    int height;
};

TEST(FlowLayout, PlacesItemsLeftToRightAndWraps)
{
    // In the wrap case, 40 + 5 + 40 ends at 85, and a third 40 would end at 130, past 100, so it
    // starts a new line at y = 20 + 5, for a height of 45. 50 + 49 ends on column 99, which is
    // still inside. A 150-wide item gets a line to itself, but a wide first item stays at the top.
    const QList<FlowCase> cases = {
        { "one line", { 30, 30 }, 100, 5, { { 0, 0 }, { 35, 0 } }, 20 },
        { "wraps at the right edge", { 40, 40, 40 }, 100, 5, { { 0, 0 }, { 45, 0 }, { 0, 25 } }, 45 },
        { "last pixel column is still on the line", { 50, 49 }, 100, 0, { { 0, 0 }, { 50, 0 } }, 20 },
        { "wide item alone on its own line", { 30, 150, 30 }, 100, 5, { { 0, 0 }, { 0, 25 }, { 0, 50 } }, 70 },
        { "wide first item is not pushed down", { 150, 30 }, 100, 5, { { 0, 0 }, { 0, 25 } }, 45 },
    };
    for (const FlowCase& c : cases) {
        QWidget host;
        // The same gap is used both across and down, with no margin.
        auto* flow = new FlowLayout(&host, 0, c.gap, c.gap);
        QList<QWidget*> items;
        for (int w : c.widths) {
            auto* item = new QWidget();
            item->setFixedSize(w, 20);
            flow->addWidget(item);
            items << item;
        }
        EXPECT_EQ(flow->heightForWidth(c.lineWidth), c.height) << c.name;
        // Measuring moved nothing; placing puts the items where measuring counted them.
        flow->setGeometry(QRect(0, 0, c.lineWidth, c.height));
        for (int i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i]->pos(), c.expected[i]) << c.name << " item " << i;
        }
        const QRect last = items.last()->geometry();
        // bottom() is the last row, so +1 gives the total height: in the wrap case, 25 + 20 = 45.
        EXPECT_EQ(last.bottom() + 1, c.height) << c.name;
    }
}

TEST(FlowLayout, MarginsGapsFromTheStyleAndItemAccess)
{
    QWidget host;
    // With a parent widget, -1 gaps are taken from the style's layout spacing.
    auto* flow = new FlowLayout(&host, 7, -1, -1);
    EXPECT_EQ(flow->HorizontalGap(), host.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &host));
    EXPECT_EQ(flow->VerticalGap(), host.style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, &host));
    // Without a parent there is no style to ask, so each gap comes back as it was given.
    FlowLayout orphan(0, -1, 3);
    EXPECT_EQ(orphan.HorizontalGap(), -1);
    EXPECT_EQ(orphan.VerticalGap(), 3);

    auto* item = new QWidget();
    item->setFixedSize(30, 20);
    flow->addWidget(item);
    flow->setGeometry(QRect(0, 0, 200, 100));
    EXPECT_EQ(item->pos(), QPoint(7, 7));
    EXPECT_EQ(flow->heightForWidth(200), 7 + 20 + 7);
    // The 7-pixel margin offsets the first item, and the minimum size adds 7 on each side.
    EXPECT_EQ(flow->minimumSize(), QSize(30 + 14, 20 + 14));
    EXPECT_EQ(flow->itemAt(1), nullptr);
    EXPECT_EQ(flow->itemAt(-1), nullptr);
    // Out-of-range indexes give null, and takeAt leaves the count unchanged.
    EXPECT_EQ(flow->takeAt(3), nullptr);
    EXPECT_EQ(flow->count(), 1);
}

// Records each confirm and whether the frame was still visible at that moment, so the test can
// check that saving hides the frame first.
class RecordingFrame : public Ui_BarWidgetFrame
{
public:
    RecordingFrame()
        : Ui_BarWidgetFrame(400, 300, QStringLiteral("标题"), QStringLiteral(":/images/none/"), nullptr)
    {
    }
    void OnConfirm() override
    {
        ++confirms;
        visibleAtConfirm = isVisible();
    }
    int confirms = 0;
    bool visibleAtConfirm = true;
};

void Click(QWidget* widget)
{
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
}

TEST(Ui_BarWidgetFrame, SaveHidesBeforeConfirmingAndCloseOnlyHides)
{
    RecordingFrame frame;
    EXPECT_EQ(frame.windowFlags() & Qt::Popup, Qt::Popup);
    EXPECT_EQ(frame.size(), QSize(400, 300));
    // Both buttons end 7 above the 300 bottom (267 + 26 = 293). Close ends at 395, 5 from the
    // right, and Save ends 5 pixels left of Close.
    EXPECT_EQ(frame.SaveButton()->geometry(), QRect(250, 267, 70, 26));
    EXPECT_EQ(frame.CloseButton()->geometry(), QRect(325, 267, 70, 26));
    EXPECT_EQ(frame.TitleLabel()->geometry(), QRect(10, 5, 200, 20));

    frame.show();
    Click(frame.SaveButton());
    EXPECT_EQ(frame.confirms, 1);
    // OnConfirm already saw the frame hidden, so Save hides the frame before it confirms.
    EXPECT_FALSE(frame.visibleAtConfirm);

    frame.show();
    Click(frame.CloseButton());
    EXPECT_FALSE(frame.isVisible());
    // Close hides the frame without confirming.
    EXPECT_EQ(frame.confirms, 1);

    frame.SetOkButtonHidden(true);
    EXPECT_TRUE(frame.SaveButton()->isHidden());
}

TEST(Ui_BarWidgetFrame, TitleIsCutAtSixtyWidthUnits)
{
    RecordingFrame frame;
    const QString latin60(60, QLatin1Char('a'));
    // A Latin character counts as one unit and a CJK character as two. So 60 letters fit, 61 are
    // cut to 60 plus "...", and 31 CJK characters, 62 units, are cut to 30.
    frame.SetTitle(latin60);
    EXPECT_EQ(frame.TitleLabel()->text(), latin60);
    frame.SetTitle(latin60 + QStringLiteral("b"));
    EXPECT_EQ(frame.TitleLabel()->text(), latin60 + QStringLiteral("..."));
    frame.SetTitle(QString(31, QChar(0x4E2D)));
    EXPECT_EQ(frame.TitleLabel()->text(), QString(30, QChar(0x4E2D)) + QStringLiteral("..."));
}

TEST(C_WidgetBar, PiecesTakeTheirPictureSizes)
{
    C_WidgetBar missing(QStringLiteral(":/images/none/"), 200, 30);
    EXPECT_EQ(missing.size(), QSize(200, 30));
    // Without pictures, the bar keeps the requested 200 x 30 and the left piece does not fill its
    // background.
    EXPECT_FALSE(missing.LeftPiece()->autoFillBackground());
}

} // namespace
