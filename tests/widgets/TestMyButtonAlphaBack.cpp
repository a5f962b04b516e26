/*
 * Tests MyButtonAlphaBack, a button that places a picture cell and a caption label in a grid with
 * rows and columns 0 to 4, and swaps an enter and a leave style sheet on hover. HookedButton
 * records clicked and Iclicked in emission order and counts the hover hooks. The tests cover the
 * constructor defaults and the optional shadow, where picture and caption sit for each layout
 * kind, passing mouse events to the parent, and a held hover that locks the enter style and blocks
 * clicks. They also cover exceptions thrown from slots and the picture and overlay setters.
 */
#include "MyButtonAlphaBack.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QMouseEvent>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "GN_QLabel.h"
#include "ProcessGlobals.h"
#include "PointerEvents.h"

namespace {

// The two sheets use different backgrounds, so styleSheet() shows which one is applied.
const QString ENTER = QStringLiteral(".MyButtonAlphaBack{background: rgb(20,172,213);}");
const QString LEAVE = QStringLiteral(".MyButtonAlphaBack{background: rgb(20,150,185);}");

// Counts the hook calls and records the signals in order.
class HookedButton : public MyButtonAlphaBack
{
public:
    HookedButton()
        : MyButtonAlphaBack(nullptr, 1, false, true)
    {
        SetStyles(ENTER, LEAVE);
        connect(this, &MyButtonAlphaBack::clicked, [this]() { events << QStringLiteral("C"); });
        // Each signal appends its own tag, so events holds the emission order; Iclicked carries
        // the id set by SetId.
        connect(this, &MyButtonAlphaBack::Iclicked, [this](int id) { events << QStringLiteral("I%1").arg(id); });
    }

    QStringList events;
    int hoverOn = 0;
    int hoverOff = 0;

protected:
    void HoverOnHook() override { ++hoverOn; }
    void HoverOffHook() override { ++hoverOff; }
};

TEST(MyButtonAlphaBack, ConstructorsSetTheStyles)
{
    MyButtonAlphaBack styled(nullptr, 1, false);
    EXPECT_EQ(styled.EnterStyle(),
        QStringLiteral(".MyButtonAlphaBack{background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0.2 "
                       "rgba(255,255,255,200),stop: 1 rgba(255,255,255,1));\t\t\t\t   border:1px solid "
                       "white;border-radius: 3px;}"));
    EXPECT_EQ(styled.LeaveStyle(), QStringLiteral(".MyButtonAlphaBack{border:1px solid white;border-radius: 3px;}"));
    // The leave style is the one applied at construction.
    EXPECT_EQ(styled.styleSheet(), styled.LeaveStyle());
    EXPECT_TRUE(styled.TextStyle().isEmpty());
    // A false third argument installs no effect; true, below, installs a gray drop shadow.
    EXPECT_EQ(styled.graphicsEffect(), nullptr);

    MyButtonAlphaBack plain(nullptr, 0, true, false);
    EXPECT_TRUE(plain.EnterStyle().isEmpty());
    EXPECT_TRUE(plain.LeaveStyle().isEmpty());
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(plain.graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->offset(), QPointF(1, 3));
    EXPECT_EQ(shadow->blurRadius(), 5);
    EXPECT_EQ(shadow->color(), QColor(Qt::gray));
    // The setters change the existing effect in place, so the pointer taken earlier sees the new
    // values.
    plain.SetShadowOffset(1, 1);
    plain.SetShadowBlur(8.5);
    EXPECT_EQ(shadow->offset(), QPointF(1, 1));
    EXPECT_EQ(shadow->blurRadius(), 8.5);

    // Without a shadow the shadow setters do nothing.
    styled.SetShadowOffset(4, 4);
    styled.SetShadowBlur(2);
    EXPECT_EQ(styled.graphicsEffect(), nullptr);
}

// One row of the layout table: the picture and caption cells as (row, column), and the stretch
// expected on row 0 and column 0.
struct LayoutCase
{
    int kind;
    bool pictureFirst;
    QPoint picture; // (row, column)
    QPoint caption;
    int outerStretch;
};

class LayoutKindTable : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(LayoutKindTable, PlacesPictureAndCaption)
{
    const LayoutCase& c = GetParam();
    MyButtonAlphaBack button(nullptr, c.kind, false, c.pictureFirst);
    QGridLayout* grid = button.Grid();
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    // getItemPosition fills in the row, column and spans of the item at the index that indexOf
    // finds.
    grid->getItemPosition(grid->indexOf(button.PictureCell()), &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(QPoint(row, column), c.picture) << "kind " << c.kind;
    grid->getItemPosition(grid->indexOf(button.TextLabel()), &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(QPoint(row, column), c.caption) << "kind " << c.kind;
    EXPECT_EQ(grid->itemAt(grid->indexOf(button.PictureCell()))->alignment(), Qt::AlignCenter);

    // Kinds 1 and 2 stretch row 0 and column 0 like row and column 4, which centres the content.
    // Kinds 0 and 3 give stretch only to row and column 4, which pushes the content to the top
    // left.
    EXPECT_EQ(grid->rowStretch(0), c.outerStretch);
    EXPECT_EQ(grid->columnStretch(0), c.outerStretch);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(grid->rowStretch(i), 0);
        EXPECT_EQ(grid->columnStretch(i), 0);
    }
    EXPECT_EQ(grid->rowStretch(4), 1);
    EXPECT_EQ(grid->columnStretch(4), 1);
    EXPECT_EQ(grid->horizontalSpacing(), 0);
    EXPECT_EQ(grid->contentsMargins(), QMargins(0, 0, 0, 0));

    // The icon space goes between picture and caption.
    button.SetIconSpace(6);
    // Kinds 1 and 3 put picture and caption in one row, so the space widens column 2 between them.
    // Kinds 0 and 2 stack them, so it heightens row 2 instead.
    if (c.kind == 1 || c.kind == 3) {
        EXPECT_EQ(grid->columnMinimumWidth(2), 6);
        EXPECT_EQ(grid->rowMinimumHeight(2), 0);
    } else {
        EXPECT_EQ(grid->rowMinimumHeight(2), 6);
        EXPECT_EQ(grid->columnMinimumWidth(2), 0);
    }
}

// With the picture last the two cells swap: kind 1 puts the caption in column 1 and the picture in
// column 3, and kind 2 does the same with rows.
INSTANTIATE_TEST_SUITE_P(Kinds,
    LayoutKindTable,
    ::testing::Values(LayoutCase { 0, true, { 1, 1 }, { 3, 1 }, 0 },
        LayoutCase { 1, true, { 1, 1 }, { 1, 3 }, 1 },
        LayoutCase { 2, true, { 1, 1 }, { 3, 1 }, 1 },
        LayoutCase { 3, true, { 1, 1 }, { 1, 3 }, 0 },
        LayoutCase { 1, false, { 1, 3 }, { 1, 1 }, 1 },
        LayoutCase { 2, false, { 3, 1 }, { 1, 1 }, 1 }));

TEST(MyButtonAlphaBack, HoverSwitchesStylesAndCallsTheHooks)
{
    HookedButton button;
    SendEnter(&button);
    EXPECT_EQ(button.styleSheet(), ENTER);
    EXPECT_EQ(button.hoverOn, 1);
    SendLeave(&button);
    EXPECT_EQ(button.styleSheet(), LEAVE);
    EXPECT_EQ(button.hoverOff, 1);
}

TEST(MyButtonAlphaBack, ClickEmitsClickedThenIclicked)
{
    HookedButton button;
    button.SetId(42);
    Click(&button);
    EXPECT_EQ(button.events, QStringList({ "C", "I42" }));
    // A release alone sends nothing.
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(button.events.size(), 2);
}

// Counts the mouse presses and releases that reach it.
class RecordingParent : public QWidget
{
public:
    int presses = 0;
    int releases = 0;

protected:
    // The counters do not call the base handlers, so nothing is passed further up.
    void mousePressEvent(QMouseEvent* /*event*/) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent* /*event*/) override { ++releases; }
};

TEST(MyButtonAlphaBack, ParentGetsPressAndReleaseOnlyWithPassThrough)
{
    for (const bool pass : {false, true}) {
        SCOPED_TRACE(pass ? "pass-through on" : "pass-through off");
        RecordingParent parent;
        // The button is a child of parent, so pass-through has a parent to reach; parent deletes
        // the button at the end of each round.
        auto* button = new MyButtonAlphaBack(&parent, 1, false);
        button->resize(40, 20);
        button->SetPassMouseEvents(pass);
        int clicks = 0;
        QObject::connect(button, &MyButtonAlphaBack::clicked, [&clicks]() { ++clicks; });

        Click(button);
        EXPECT_EQ(parent.presses, pass ? 1 : 0);
        EXPECT_EQ(parent.releases, pass ? 1 : 0);
        // The button's own click fires whether or not events pass through.
        EXPECT_EQ(clicks, 1);
    }
}

TEST(MyButtonAlphaBack, HeldHoverIgnoresEnterLeaveAndClicks)
{
    HookedButton button;
    button.SetId(3);
    // Holding hover applies the enter style and calls the on-hook at once, without any enter
    // event.
    button.SetHoverState(true);
    EXPECT_TRUE(button.IsHoverHeld());
    EXPECT_EQ(button.styleSheet(), ENTER);
    EXPECT_EQ(button.hoverOn, 1);

    SendLeave(&button);
    SendEnter(&button);
    EXPECT_EQ(button.styleSheet(), ENTER);
    EXPECT_EQ(button.hoverOn, 1);
    EXPECT_EQ(button.hoverOff, 0);

    Click(&button);
    // Clicks are blocked while hover is held, unless SetClickableWhileHeld allows them.
    EXPECT_TRUE(button.events.isEmpty());

    button.SetClickableWhileHeld(true);
    Click(&button);
    EXPECT_EQ(button.events, QStringList({ "C", "I3" }));

    // Releasing the hold restores the leave style and calls the off-hook once, after which normal
    // hover works again.
    button.SetHoverState(false);
    EXPECT_EQ(button.styleSheet(), LEAVE);
    EXPECT_EQ(button.hoverOff, 1);
    SendEnter(&button);
    EXPECT_EQ(button.styleSheet(), ENTER);
}

TEST(MyButtonAlphaBack, PressWhileHeldDoesNotCountAfterRelease)
{
    HookedButton button;
    button.SetHoverState(true);
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    button.SetHoverState(false);
    // The press happened while hover was held, so its release after the hold ends must not
    // complete a click.
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_TRUE(button.events.isEmpty());
}

TEST(MyButtonAlphaBack, SetStylesAppliesOnlyAChangedLeaveStyle)
{
    HookedButton button;
    button.SetHoverState(true);
    const QString newEnter = QStringLiteral(".MyButtonAlphaBack{background: rgb(1,2,3);}");
    // Same leave style: the held enter look stays on the button.
    button.SetStyles(newEnter, LEAVE);
    // Only a changed leave style is applied to the sheet; the new enter style is just stored.
    EXPECT_EQ(button.styleSheet(), ENTER);
    EXPECT_EQ(button.EnterStyle(), newEnter);

    const QString newLeave = QStringLiteral(".MyButtonAlphaBack{background: rgb(4,5,6);}");
    button.SetStyles(newEnter, newLeave);
    // A new leave style replaces the sheet even while hover is held.
    EXPECT_EQ(button.styleSheet(), newLeave);
    EXPECT_EQ(button.LeaveStyle(), newLeave);
}

TEST(MyButtonAlphaBack, ExceptionFromASlotIsCaught)
{
    // The warning goes to the running log of a private data folder.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // g_dataDir is shared by the whole process, so its previous value is saved here and put back
    // after the click.
    const QString previousDataDir = g_dataDir;
    g_dataDir = data.path() + QLatin1Char('/');

    HookedButton button;
    // This throwing slot runs after HookedButton's own handler; the test expects the button to
    // catch the exception.
    QObject::connect(&button, &MyButtonAlphaBack::clicked, []() { throw std::logic_error("bad"); });
    ::testing::internal::CaptureStdout();
    Click(&button);
    // On the catch, exactly catch_error and a newline go to stdout.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "catch_error\n");
    g_dataDir = previousDataDir;
    // The catch also writes a log file under LOG_TEXT in the data folder.
    EXPECT_TRUE(QFile::exists(data.path() + QStringLiteral("/LOG_TEXT/test_log.kz")));
}

TEST(MyButtonAlphaBack, TextPictureAndOverlay)
{
    MyButtonAlphaBack button(nullptr, 1, false);
    button.SetText(QStringLiteral("保存"));
    button.SetTextStyle(QStringLiteral("color: rgb(51,51,51);"));
    EXPECT_EQ(button.TextLabel()->text(), QStringLiteral("保存"));
    EXPECT_EQ(button.TextLabel()->styleSheet(), QStringLiteral("color: rgb(51,51,51);"));
    button.SetToolTipText(QStringLiteral("tip"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("tip"));

    // SetPicture(false, path) stores the image but hides the cell; SetPicture(true, empty) shows
    // the cell and keeps the earlier image.
    button.SetPicture(false, QStringLiteral(":/images/x.png"));
    EXPECT_TRUE(button.PictureCell()->isHidden());
    EXPECT_EQ(button.PictureCell()->styleSheet(), QStringLiteral("background-image:url(:/images/x.png);"));
    button.SetPicture(true, QString());
    EXPECT_FALSE(button.PictureCell()->isHidden());
    EXPECT_EQ(button.PictureCell()->styleSheet(), QStringLiteral("background-image:url(:/images/x.png);"));

    // An empty path gives a transparent background, and the width and height cap the cell's size.
    button.SetPictureSized(QString(), 12, 10);
    EXPECT_EQ(button.PictureCell()->maximumSize(), QSize(12, 10));
    EXPECT_EQ(button.PictureCell()->styleSheet(), QStringLiteral("background: transparent;"));

    QPixmap picture(16, 14);
    picture.fill(Qt::red);
    button.SetPicturePixmap(picture);
    EXPECT_EQ(button.PictureCell()->maximumSize(), QSize(16, 14));
    // A pixmap caps the cell at the pixmap's own size and turns on background filling.
    EXPECT_TRUE(button.PictureCell()->autoFillBackground());

    EXPECT_EQ(button.Overlay(), nullptr);
    button.SetOverlayHidden(true); // no overlay yet: nothing happens
    // The first overlay call creates the overlay at x 3 and y 4 with size 10x8; QRect takes x, y,
    // width and height.
    button.SetOverlayPicture(QStringLiteral(":/images/y.png"), 10, 8, 3, 4);
    QWidget* overlay = button.Overlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->geometry(), QRect(3, 4, 10, 8));
    EXPECT_EQ(overlay->styleSheet(), QStringLiteral("background-image:url(:/images/y.png);"));
    button.SetOverlayPicture(QString(), 5, 5, 0, 0);
    // A second call reuses the same overlay widget instead of creating another.
    EXPECT_EQ(button.Overlay(), overlay);
    EXPECT_EQ(overlay->styleSheet(), QStringLiteral("background: transparent;"));
    button.SetOverlayHidden(true);
    EXPECT_TRUE(overlay->isHidden());
}

} // namespace
