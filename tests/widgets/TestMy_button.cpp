/*
 * Tests My_button, a QLabel that shows one frame of a horizontal sprite and changes frames and
 * sends signals on mouse events, along with its badge drawing and three variants. Sprite builds
 * sprites of solid-coloured frames, so the frame on show can be read from a single pixel.
 * SignalLog records each signal as a short tag in arrival order, so one list comparison checks
 * both which signals came and their order. Mouse input goes through SendEnter, Press, Release and
 * SendLeave, and the parameter tables run the same steps over several frame counts or inputs. The
 * badge tests draw on a plain backdrop and count the pixels that differ from it.
 */
#include "My_button.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "MyButtonStyleHint.h"
#include "My_button_Style_A.h"
#include "My_button_Style_B.h"
#include "ProcessGlobals.h"
#include "WidgetResources.h"
#include "PointerEvents.h"

namespace {

// Frame i uses colour i mod 4, so in sprites of up to four frames every frame has a different
// colour.
const QColor FRAME_COLOURS[] = { Qt::red, Qt::green, Qt::blue, Qt::yellow };
const QColor BADGE_BACKDROP(40, 40, 40);

// N frames of w x h side by side, each a solid colour: frame 1 red, 2 green, 3 blue.
QPixmap Sprite(int frames, int w = 30, int h = 20)
{
    // A new QPixmap has undefined contents; the loop fills every frame, so no pixel is left
    // undefined.
    QPixmap sprite(w * frames, h);
    QPainter painter(&sprite);
    for (int i = 0; i < frames; ++i) {
        painter.fillRect(w * i, 0, w, h, FRAME_COLOURS[i % 4]);
    }
    return sprite;
}

QImage ShownImage(const QLabel& button)
{
    // ReturnByValue gives a copy of the shown pixmap; a button with no picture gives a null pixmap
    // and a null image.
    return button.pixmap(Qt::ReturnByValue).toImage();
}

QColor ShownColour(const QLabel& button)
{
    // Pixel (1,1) lies in the top-left corner, away from the bottom-right circle badge, so the
    // frame colour still reads right when a badge is drawn.
    return ShownImage(button).pixelColor(1, 1);
}

// Records every signal of a button in the order it arrives.
struct SignalLog
{
    explicit SignalLog(My_button* button)
    {
        QObject::connect(button, &My_button::Iclicked, [this](int key) { events << QStringLiteral("I%1").arg(key); });
        QObject::connect(button, &My_button::Dclicked, [this](long id) { events << QStringLiteral("D%1").arg(id); });
        QObject::connect(button, &My_button::clicked, [this]() { events << QStringLiteral("C"); });
        QObject::connect(button, &My_button::dowm_clicked, [this]() { events << QStringLiteral("P"); });
        QObject::connect(button, &My_button::mouseIn, [this]() { events << QStringLiteral("in"); });
        QObject::connect(button, &My_button::mouseOut, [this]() { events << QStringLiteral("out"); });
    }
    QStringList events;
};

struct FrameCase
{
    int requested;
    QColor shown;
};

class ShowFrameTable : public ::testing::TestWithParam<FrameCase>
{
};

TEST_P(ShowFrameTable, OutOfRangeShowsFrameOneButIsRemembered)
{
    const FrameCase& c = GetParam();
    // Three frames, numbered from 1 as the table shows: 1 red, 2 green, 3 blue.
    My_button button(3);
    button.SetSpritePixmap(Sprite(3));
    button.ShowFrame(c.requested);
    EXPECT_EQ(ShownColour(button), c.shown) << "frame " << c.requested;
    // The requested number is kept even when it is out of range, so GetState can differ from the
    // frame shown.
    EXPECT_EQ(button.GetState(), c.requested);
    // Only one 30 x 20 frame is cut from the 90 x 20 sprite.
    EXPECT_EQ(ShownImage(button).size(), QSize(30, 20));
}

// 0, 4 and -2 lie outside 1 to 3, and all of them show frame 1.
INSTANTIATE_TEST_SUITE_P(Frames,
    ShowFrameTable,
    ::testing::Values(FrameCase { 0, Qt::red },
        FrameCase { 1, Qt::red },
        FrameCase { 2, Qt::green },
        FrameCase { 3, Qt::blue },
        FrameCase { 4, Qt::red },
        FrameCase { -2, Qt::red }));

TEST(My_button, SpriteSetsFrameSizeAndResetsTheState)
{
    My_button button(3);
    button.ShowFrame(2);
    // 93 x 24 over 3 frames gives 31 x 24 per frame, and the button's minimum and maximum size are
    // fixed to it; the earlier ShowFrame(2) is reset to 0, which shows frame 1 in red.
    button.SetSpritePixmap(Sprite(3, 31, 24));
    EXPECT_EQ(button.GetState(), 0);
    EXPECT_EQ(button.minimumSize(), QSize(31, 24));
    EXPECT_EQ(button.maximumSize(), QSize(31, 24));
    EXPECT_EQ(ShownColour(button), QColor(Qt::red));

    // A picture that does not load: empty picture, 0 x 0 button.
    button.SetImage(QStringLiteral("/nonexistent/picture.png"));
    // A picture that fails to load leaves both the picture and the button empty.
    EXPECT_EQ(button.maximumSize(), QSize(0, 0));
    EXPECT_TRUE(button.pixmap(Qt::ReturnByValue).isNull());
}

TEST(My_button, FramesFollowTheSpriteAfterAResize)
{
    // A layout (or the text-mode heights) may give the label another size than one frame;
    // the cut must still take whole frames of the sprite.
    My_button button(3);
    button.SetSpritePixmap(Sprite(3));
    button.setFixedSize(80, 40);
    button.ShowFrame(2);
    EXPECT_EQ(ShownImage(button).size(), QSize(30, 20));
    EXPECT_EQ(ShownColour(button), QColor(Qt::green));
    // Frame 2 covers x 30 to 59 of the sprite, and (29,19) is its last pixel, so the cut taken for
    // the 80 x 40 label still ends before frame 3's blue.
    EXPECT_EQ(ShownImage(button).pixelColor(29, 19), QColor(Qt::green));
}

TEST(My_button, NoFramesNeverCutsTheSprite)
{
    // Zero frames would divide by zero; text mode has no sprite to show.
    My_button none(0);
    none.SetSpritePixmap(Sprite(2));
    none.ShowFrame(1);
    SendEnter(&none);
    EXPECT_TRUE(none.pixmap(Qt::ReturnByValue).isNull());
    // With zero frames the requested number is still remembered; only the cut is skipped.
    EXPECT_EQ(none.GetState(), 1);

    My_button text(My_button::TEXT_MODE);
    text.setText(QStringLiteral("设置"));
    text.SetSpritePixmap(Sprite(2));
    text.ShowFrame(2);
    text.SetHintCount(3, false);
    // Text mode keeps its text and shows no picture even after a sprite, a frame and a badge count
    // are given.
    EXPECT_EQ(text.text(), QStringLiteral("设置"));
    EXPECT_TRUE(text.pixmap(Qt::ReturnByValue).isNull());
}

TEST(My_button, TextModeHoverDrawsAPanel)
{
    My_button button(My_button::TEXT_MODE);
    button.setText(QStringLiteral("text"));
    SignalLog log(&button);
    SendEnter(&button);
    // Hover in text mode gives a styled panel and a maximum height of 22; leaving restores no
    // frame and a height of 20.
    EXPECT_EQ(button.frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(button.maximumHeight(), 22);
    SendLeave(&button);
    EXPECT_EQ(button.frameShape(), QFrame::NoFrame);
    EXPECT_EQ(button.maximumHeight(), 20);
    SendEnter(&button);
    // ResetLook drops the hover look without emitting mouseOut, so the log ends with the second
    // "in".
    button.ResetLook();
    EXPECT_EQ(button.frameShape(), QFrame::NoFrame);
    EXPECT_EQ(button.maximumHeight(), 20);
    EXPECT_EQ(log.events, QStringList({ "in", "out", "in" }));
}

struct MouseCase
{
    int frames;
    QColor afterEnter;
    QColor afterPress;
    QColor afterRelease;
    QColor afterLeave;
};

class MouseFramesTable : public ::testing::TestWithParam<MouseCase>
{
};

TEST_P(MouseFramesTable, HoverPressReleaseLeave)
{
    const MouseCase& c = GetParam();
    My_button button(c.frames);
    button.SetSpritePixmap(Sprite(c.frames));
    // With three frames, hover shows frame 2, a press frame 3, the release frame 2 again and
    // leaving frame 1; the other rows give the two- and one-frame cases.
    SendEnter(&button);
    EXPECT_EQ(ShownColour(button), c.afterEnter);
    Press(&button);
    EXPECT_EQ(ShownColour(button), c.afterPress);
    Release(&button);
    EXPECT_EQ(ShownColour(button), c.afterRelease);
    SendLeave(&button);
    EXPECT_EQ(ShownColour(button), c.afterLeave);
}

// A two-frame button never shows a pressed frame; one frame never changes.
INSTANTIATE_TEST_SUITE_P(Frames,
    MouseFramesTable,
    ::testing::Values(MouseCase { 3, Qt::green, Qt::blue, Qt::green, Qt::red },
        MouseCase { 2, Qt::green, Qt::green, Qt::green, Qt::red },
        MouseCase { 1, Qt::red, Qt::red, Qt::red, Qt::red }));

TEST(My_button, ClickEmitsKeyIdAndClickedInOrder)
{
    My_button button(3);
    button.SetSpritePixmap(Sprite(3));
    // SetId sets the number sent with Dclicked; Iclicked sends 0 here because no key is set.
    button.SetId(77);
    SignalLog log(&button);
    Press(&button);
    Release(&button);
    // The press sends P at once; the release sends I, D and C in that order.
    EXPECT_EQ(log.events, QStringList({ "P", "I0", "D77", "C" }));

    // The press was consumed: a second release alone sends nothing.
    log.events.clear();
    Release(&button);
    EXPECT_TRUE(log.events.isEmpty());
}

TEST(My_button, LeavingBetweenPressAndReleaseCancels)
{
    My_button button(3);
    button.SetSpritePixmap(Sprite(3));
    SignalLog log(&button);
    SendEnter(&button);
    Press(&button);
    SendLeave(&button);
    Release(&button);
    // The leave between press and release drops the press, so the release sends nothing after
    // "out".
    EXPECT_EQ(log.events, QStringList({ "in", "P", "out" }));
}

TEST(My_button, UnclickableIgnoresTheMouse)
{
    My_button button(3);
    button.SetSpritePixmap(Sprite(3));
    // Turning clicks off also sets the cursor back to an arrow.
    button.SetClickable(false);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
    SignalLog log(&button);
    SendEnter(&button);
    Press(&button);
    Release(&button);
    SendLeave(&button);
    // No hover or click signal comes, and the frame stays on 1.
    EXPECT_TRUE(log.events.isEmpty());
    EXPECT_EQ(ShownColour(button), QColor(Qt::red));

    button.SetClickable(true);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
}

// Receives what its child buttons leave unhandled.
class PressRecorder : public QWidget
{
public:
    int presses = 0;

protected:
    // Counts the presses that a child button passes up instead of accepting.
    void mousePressEvent(QMouseEvent* /*event*/) override { ++presses; }
};

TEST(My_button, PassThroughLetsTheParentSeeThePress)
{
    PressRecorder parent;
    // The parent owns the button and deletes it.
    auto* button = new My_button(2, &parent);
    button->SetSpritePixmap(Sprite(2));
    SignalLog log(button);
    Press(button);
    // By default the button accepts the press, so the parent sees none.
    EXPECT_EQ(parent.presses, 0);
    button->SetPassMouseEvents(true);
    Press(button);
    EXPECT_EQ(parent.presses, 1);
    // The button still counts the press as its own.
    Release(button);
    // Only one C arrives because one release ends one press, even though the earlier press was
    // kept and the second was passed on.
    EXPECT_EQ(log.events.count(QStringLiteral("C")), 1);
}

TEST(My_button, ExceptionFromASlotIsCaughtAndLogged)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString previousDataDir = g_dataDir;
    // The log file is written under g_dataDir, so it points at a temporary folder and is restored
    // right after the click, before any check can end the test.
    g_dataDir = data.path() + QLatin1Char('/');

    My_button button(2);
    button.SetSpritePixmap(Sprite(2));
    SignalLog log(&button);
    // Connected after SignalLog, so Qt calls the logging slot first and "I0" is recorded before
    // this slot throws.
    QObject::connect(&button, &My_button::Iclicked, []() { throw std::runtime_error("slot failed"); });

    ::testing::internal::CaptureStdout();
    Press(&button);
    Release(&button);
    const std::string out = ::testing::internal::GetCapturedStdout();
    g_dataDir = previousDataDir;

    // The button catches the exception, prints catch_error to standard output and writes a log
    // line; the throw ends the release handling, so neither D nor C is sent.
    EXPECT_EQ(out, "catch_error\n");
    EXPECT_EQ(log.events, QStringList({ "P", "I0" }));
    // The log goes to LOG_TEXT/test_log.kz under the data folder.
    QFile logFile(data.path() + QStringLiteral("/LOG_TEXT/test_log.kz"));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(logFile.readAll());
    EXPECT_TRUE(logged.contains(QStringLiteral("[Warn]@My_button::mouseReleaseEvent#catch_error slot failed")))
        << logged.toStdString();

    // The button is not left pressed.
    log.events.clear();
    Release(&button);
    EXPECT_TRUE(log.events.isEmpty());
}

TEST(My_button, SmallOperations)
{
    My_button button(2);
    button.SetSpritePixmap(Sprite(2));
    button.MoveTo(15, 25);
    // MoveTo sets the position and keeps the one-frame size, 60 / 2 = 30 by 20.
    EXPECT_EQ(button.geometry(), QRect(15, 25, 30, 20));

    EXPECT_FALSE(button.HasHintFlag());
    button.SetWidgetToolTip(QStringLiteral("系统设置"));
    // SetWidgetToolTip sets the tooltip and the hint flag together.
    EXPECT_TRUE(button.HasHintFlag());
    EXPECT_EQ(button.toolTip(), QStringLiteral("系统设置"));
    button.ClearHintFlag();
    EXPECT_FALSE(button.HasHintFlag());

    SendEnter(&button);
    Press(&button);
    // ResetLook shows frame 1 and drops the pending press, so the later release sends no C.
    button.ResetLook();
    EXPECT_EQ(ShownColour(button), QColor(Qt::red));
    // The log is created after the press, so P is not in it; the check only needs C to be absent.
    SignalLog log(&button);
    Release(&button);
    EXPECT_FALSE(log.events.contains(QStringLiteral("C")));

    button.ShowFrame(2);
    // Redraw shows the current frame again, here frame 2 in green.
    button.Redraw();
    EXPECT_EQ(ShownColour(button), QColor(Qt::green));
}

// ---- badges ----

struct BadgeTextCase
{
    int count;
    bool textBadge;
    const char* expected;
};

class BadgeTextTable : public ::testing::TestWithParam<BadgeTextCase>
{
};

TEST_P(BadgeTextTable, TextBadgeCapsAtNinetyNine)
{
    const BadgeTextCase& c = GetParam();
    // BadgeText is static: text badges stop at "99", circle badges show the full number, and 0 and
    // -3 give an empty string.
    EXPECT_EQ(My_button::BadgeText(c.count, c.textBadge), QString::fromLatin1(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Counts,
    BadgeTextTable,
    ::testing::Values(BadgeTextCase { 7, true, "7" },
        BadgeTextCase { 42, true, "42" },
        BadgeTextCase { 150, true, "99" },
        BadgeTextCase { 7, false, "7" },
        BadgeTextCase { 42, false, "42" },
        BadgeTextCase { 150, false, "150" },
        BadgeTextCase { 0, false, "" },
        BadgeTextCase { -3, true, "" }));

class BadgeTest : public ::testing::Test
{
protected:
    void SetUp() override { InitWidgetResources(); }

    // The first frame of a one-frame 40 x 30 dark button with the badge drawn on it.
    static QImage Badged(int count, bool textBadge)
    {
        // A uniform backdrop makes every pixel that differs from it a pixel of the badge.
        QPixmap sprite(40, 30);
        sprite.fill(BADGE_BACKDROP);
        My_button button(1);
        button.SetSpritePixmap(sprite);
        button.SetHintCount(count, textBadge);
        // The image is copied out before the button goes out of scope.
        return ShownImage(button);
    }

    // Pixels that are not the backdrop, within and outside the rectangle.
    static void CountChanged(const QImage& image, const QRect& area, int* inside, int* outside)
    {
        *inside = 0;
        *outside = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y) != BADGE_BACKDROP) {
                    // The conditional picks which of the two counters to increment.
                    ++(area.contains(x, y) ? *inside : *outside);
                }
            }
        }
    }

    static int CountReddish(const QImage& image)
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Counts clearly red pixels: red above 150, and green and blue below 120.
                count += (c.red() > 150 && c.green() < 120 && c.blue() < 120) ? 1 : 0;
            }
        }
        return count;
    }
};

TEST_F(BadgeTest, TextBadgeIsWhiteTextAtTheTop)
{
    for (int count : { 7, 42, 150 }) {
        const QImage image = Badged(count, true);
        int inside = 0;
        int outside = 0;
        // Text drawn with its baseline at y 11 from x 12 or 15.
        CountChanged(image, QRect(10, 0, 30, 14), &inside, &outside);
        EXPECT_GT(inside, 5) << count;
        // No pixel outside that strip changes.
        EXPECT_EQ(outside, 0) << count;
    }
    // Above 99 the text badge shows "99".
    EXPECT_EQ(Badged(150, true), Badged(99, true));
    EXPECT_NE(Badged(42, true), Badged(99, true));
    // No badge for 0.
    EXPECT_EQ(Badged(0, true).pixelColor(15, 5), BADGE_BACKDROP);
}

TEST_F(BadgeTest, CircleBadgeSitsInTheBottomRightCorner)
{
    for (int count : { 7, 42, 150 }) {
        const QImage image = Badged(count, false);
        int inside = 0;
        int outside = 0;
        // The bottom-right 18 x 18 corner of the 40 x 30 button, starting at (22,12).
        CountChanged(image, QRect(40 - 18, 30 - 18, 18, 18), &inside, &outside);
        EXPECT_GT(inside, 100) << count;
        EXPECT_EQ(outside, 0) << count;
        // The circle is red, with more than 50 such pixels in every case.
        EXPECT_GT(CountReddish(image), 50) << count;
    }
    // The circle shows the full number.
    EXPECT_NE(Badged(150, false), Badged(99, false));
}

TEST_F(BadgeTest, HintCountRedrawsTheCurrentFrame)
{
    My_button button(2);
    button.SetSpritePixmap(Sprite(2, 40, 30));
    button.ShowFrame(2);
    button.SetHintCount(5, false);
    const QImage image = ShownImage(button);
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::green));
    // (31,21) lies inside the bottom-right badge, while (1,1) still shows frame 2's green.
    EXPECT_NE(image.pixelColor(40 - 9, 30 - 9), QColor(Qt::green));
    button.SetHintCount(0, false);
    // A count of 0 redraws the frame without any badge.
    EXPECT_EQ(ShownImage(button).pixelColor(40 - 9, 30 - 9), QColor(Qt::green));
}

// ---- style variants ----

template <class Button>
void ExpectPlainMouseHandling(Button* button)
{
    button->SetSpritePixmap(Sprite(3));
    button->ShowFrame(1);
    button->SetId(9);
    button->SetClickable(false); // the variants do not look at it
    SignalLog log(button);
    SendEnter(button);
    Press(button);
    EXPECT_EQ(ShownColour(*button), QColor(Qt::red));
    SendLeave(button); // does not cancel
    Release(button);
    EXPECT_EQ(ShownColour(*button), QColor(Qt::red));
    EXPECT_EQ(button->GetState(), 1);
    EXPECT_EQ(log.events, QStringList({ "in", "P", "out", "D9", "C" }));
}

TEST(My_button_Style_B, MouseOnlySignalsAndNeverChangesTheFrame)
{
    My_button_Style_B button(3);
    ExpectPlainMouseHandling(&button);
}

TEST(My_button_Style_B, DropShadow)
{
    My_button_Style_B button(2);
    EXPECT_EQ(button.graphicsEffect(), nullptr);
    button.AddDropShadow();
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(button.graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->offset(), QPointF(1, 3));
    EXPECT_EQ(shadow->color(), QColor(Qt::gray));
    EXPECT_EQ(shadow->blurRadius(), 5);
}

TEST(My_button_Style_A, MouseOnlySignalsAndNeverChangesTheFrame)
{
    My_button_Style_A button(QStringLiteral("caption"), 3);
    ExpectPlainMouseHandling(&button);
}

TEST(My_button_Style_A, ClickTogglesBetweenTwoAndThree)
{
    My_button_Style_A button(3);
    button.SetSpritePixmap(Sprite(3));
    // ShowFrameIfChanged stores the frame that the clicks toggle and shows it.
    button.ShowFrameIfChanged(2);
    EXPECT_EQ(ShownColour(button), QColor(Qt::green));
    Press(&button);
    Release(&button);
    // Each click swaps between 2 and 3 and shows the new frame.
    EXPECT_EQ(button.ToggledFrame(), 3);
    EXPECT_EQ(ShownColour(button), QColor(Qt::blue));
    Press(&button);
    Release(&button);
    EXPECT_EQ(button.ToggledFrame(), 2);
    EXPECT_EQ(ShownColour(button), QColor(Qt::green));

    // Below 2 a click leaves the frame alone.
    button.ShowFrameIfChanged(1);
    Press(&button);
    Release(&button);
    EXPECT_EQ(button.ToggledFrame(), 1);
    EXPECT_EQ(ShownColour(button), QColor(Qt::red));

    // An unchanged frame is not shown again.
    button.ShowFrame(3);
    // ShowFrameIfChanged compares with the number it last stored (1, from the step above), not
    // with the frame ShowFrame put on screen, so blue stays.
    button.ShowFrameIfChanged(1);
    EXPECT_EQ(ShownColour(button), QColor(Qt::blue));
}

TEST(My_button_Style_A, TextConstructorDoesNotToggle)
{
    My_button_Style_A button(QStringLiteral("caption"), 3);
    button.SetSpritePixmap(Sprite(3));
    button.ShowFrameIfChanged(2);
    Press(&button);
    Release(&button);
    // A button built with a caption keeps frame 2 after a click.
    EXPECT_EQ(button.ToggledFrame(), 2);
}

TEST(MyButtonStyleHint, HintPictureOverTheButton)
{
    InitWidgetResources();
    // The hint picture is 21 x 21, placed at (10,2) over the button, as the geometry check reads.
    MyButtonStyleHint button(2, nullptr, QStringLiteral(":/images/circle_bg.png"), 21, 21, 10, 2);
    button.SetSpritePixmap(Sprite(2));
    QWidget* hint = button.HintWidget();
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->geometry(), QRect(10, 2, 21, 21));
    EXPECT_TRUE(hint->autoFillBackground());
    button.SetHintHidden(true);
    // SetHintHidden hides the hint widget and shows it again.
    EXPECT_TRUE(hint->isHidden());
    button.SetHintHidden(false);
    EXPECT_FALSE(hint->isHidden());
}

} // namespace
