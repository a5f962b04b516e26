// The frameless window bases: their size and mask, closing by kind, the value animation and
// dragging by the title bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBitmap>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "FakeScreenArea.h"

#include "KZ_From.h"
#include "KZ_From_A.h"
#include "My_button.h"
#include "QDialogtopbar.h"
#include "QDialogtopbar_A.h"

namespace {

// The smallest concrete KZ_From, with empty content. The kind argument picks its closing, dragging
// and title-bar behaviour.
class Window final : public KZ_From
{
public:
    Window(int kind, QWidget* owner = nullptr)
        : KZ_From(300, 200, owner, kind)
    {
    }
    void BuildContent() override {}
};

class WindowA final : public KZ_From_A
{
public:
    WindowA()
        : KZ_From_A(300, 200, nullptr)
    {
    }
    void BuildContent() override {}
};

// Provides a slot named m_FTPlistREF that counts its calls, so a test can see kind 2 connect
// animation steps to the owner.
class Owner final : public QWidget
{
    Q_OBJECT
public slots:
    void m_FTPlistREF() { ++steps; }

public:
    int steps = 0;
};

// Runs the window's animation to its end, recording the value after each step.
QList<int> RunAnimation(KZ_From& window)
{
    // One value is recorded per changeform. The wait is capped at 10 seconds, and the handler is
    // disconnected before return, since the lambda refers to this local list.
    QList<int> values;
    QObject::connect(&window, &KZ_From::changeform, &window, [&] { values << window.GetAnimationValue(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.IsAnimationRunning(); }, 10000));
    QObject::disconnect(&window, &KZ_From::changeform, &window, nullptr);
    return values;
}

TEST(KZ_From, SetSizeFixesTheSizeRoundsTheCornersAndNarrowsTheTitleBar)
{
    Window window(1);
    window.SetSize(400, 300);
    EXPECT_EQ(window.size(), QSize(400, 300));
    // The title bar takes the new width but keeps its height of 23, while the A variant uses 35.
    EXPECT_EQ(window.TitleBar()->size(), QSize(400, 23));
    const QRegion mask = window.mask();
    // The corners (0, 0) and (399, 299) are cut from the mask, while (4, 0) on the top edge and
    // the centre stay in it.
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(399, 299)));
    EXPECT_TRUE(mask.contains(QPoint(4, 0)));
    EXPECT_TRUE(mask.contains(QPoint(200, 150)));
    EXPECT_NE(window.windowTitle(), QStringLiteral("Brindle"));

    WindowA windowA;
    windowA.SetSize(400, 300);
    EXPECT_EQ(windowA.TitleBar()->size(), QSize(400, 35));
    EXPECT_FALSE(windowA.mask().contains(QPoint(0, 0)));
}

TEST(KZ_From, AnimationOpensAndClosesInSteps)
{
    Window window(0);
    window.ToggleAnimation();
    const QList<int> opening = RunAnimation(window);
    ASSERT_GE(opening.size(), 4);
    // Opening runs from 0 to 200 in shrinking steps of 14, 13 and 12, and ends exactly at 200.
    EXPECT_EQ(opening.mid(0, 3), (QList<int>{14, 27, 39}));
    EXPECT_EQ(opening.last(), 200);

    // Closing a window that is not of kind 1 animates to 0 instead.
    QSignalSpy steps(&window, &KZ_From::changeform);
    window.show();
    // A kind-0 window stays visible on m_close and animates back instead: its first value is 186 =
    // 200 - 14.
    window.m_close();
    const QList<int> closing = RunAnimation(window);
    EXPECT_TRUE(window.isVisible());
    ASSERT_FALSE(closing.isEmpty());
    EXPECT_EQ(closing.first(), 186);
    EXPECT_EQ(closing.last(), 0);
    // Every emitted step is recorded once, and each step down is at least 4.
    EXPECT_EQ(steps.count(), closing.size());
    int previous = 200;
    for (int value : closing) {
        EXPECT_GE(previous - value, 4);
        previous = value;
    }
}

TEST(KZ_From, QuickTogglesRunOneAnimationInTheLastDirection)
{
    Window window(0);
    QSignalSpy steps(&window, &KZ_From::changeform);
    window.ToggleAnimation(); // opening
    window.ToggleAnimation(); // closing again, before any step
    window.ToggleAnimation(); // opening
    const QList<int> values = RunAnimation(window);
    // Only the last toggle's direction survives, so the run ends open at 200.
    EXPECT_EQ(values.last(), 200);
    // One run: each step emitted once, values strictly rising.
    EXPECT_EQ(steps.count(), values.size());
    for (int i = 1; i < values.size(); ++i) {
        EXPECT_GT(values[i], values[i - 1]);
    }
}

TEST(KZ_From, AnAnimationEndsWithItsWindow)
{
    auto* window = new Window(0);
    window->ToggleAnimation();
    delete window;
    // Waiting three step intervals lets any pending step fire; the test passes if nothing touches
    // the freed window.
    QTest::qWait(3 * KZ_From::STEP_INTERVAL_MS); // no step may touch the destroyed window
}

TEST(KZ_From, KindOneClosesAndKindTwoWiresItsExtraButtonsAndOwner)
{
    Window closing(1);
    closing.show();
    closing.m_close();
    // Kind 1 hides on m_close instead of animating.
    EXPECT_FALSE(closing.isVisible());

    struct ShowCounting final : KZ_From
    {
        explicit ShowCounting(QWidget* owner)
            : KZ_From(300, 200, owner, 2)
        {
        }
        void BuildContent() override {}
        void showA() override { ++a; }
        void showB() override { ++b; }
        int a = 0;
        int b = 0;
    };
    Owner owner;
    ShowCounting wired(&owner);
    wired.show();
    My_button* second = wired.TitleBar()->GetButton(2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(wired.TitleBar()->GetButton(2), second); // the same button on every call
    // Buttons 2 and 3 are the extra kind-2 buttons, and there is no button 4.
    EXPECT_EQ(wired.TitleBar()->GetButton(4), nullptr);
    EXPECT_TRUE(second->isVisible());
    QTest::mouseClick(second, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseClick(wired.TitleBar()->GetButton(3), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    // Button 2 runs showA and button 3 runs showB, once each.
    EXPECT_EQ(wired.a, 1);
    EXPECT_EQ(wired.b, 1);

    wired.ToggleAnimation();
    const QList<int> steps = RunAnimation(wired);
    // Kind 2 connects each animation step to the owner's slot, so the owner counts one call per
    // step.
    EXPECT_EQ(owner.steps, steps.size());
}

TEST(QDialogtopbar, NoKindLeavesAWindowBehindAndExtraButtonsAreNotCloseCrosses)
{
    // Counts the top-level windows that are QLabels.
    const auto labelWindows = [] {
        int count = 0;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            count += qobject_cast<QLabel*>(window) != nullptr ? 1 : 0;
        }
        return count;
    };
    const int before = labelWindows();
    for (const int kind : { 0, 1, 2 }) {
        Window window(kind);
        // The count is taken while the window is still alive, so building a window of any kind
        // must not add a top-level label.
        EXPECT_EQ(labelWindows(), before) << kind;
    }

    const QPixmap close(QStringLiteral(":/images/dialog_button_min.png"));
    // The first of the sprite's three frames, to compare against the extra buttons' pictures.
    const QImage closeFrame = close.copy(0, 0, close.width() / 3, close.height()).toImage();
    Window wired(2);
    const QImage second = wired.TitleBar()->GetButton(2)->pixmap(Qt::ReturnByValue).toImage();
    const QImage third = wired.TitleBar()->GetButton(3)->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_FALSE(second.isNull());
    // Neither extra button shows the close picture, and the two differ from each other.
    EXPECT_NE(second.convertToFormat(QImage::Format_ARGB32), closeFrame.convertToFormat(QImage::Format_ARGB32));
    EXPECT_NE(third.convertToFormat(QImage::Format_ARGB32), closeFrame.convertToFormat(QImage::Format_ARGB32));
    EXPECT_NE(second.convertToFormat(QImage::Format_ARGB32), third.convertToFormat(QImage::Format_ARGB32));

    // The A bar's close button cuts the three-frame sprite into three.
    WindowA windowA;
    auto* closeA = windowA.findChild<My_button*>(QStringLiteral("closeButton"));
    ASSERT_NE(closeA, nullptr);
    EXPECT_EQ(closeA->FrameCount(), 3);
    // The button is one third of the sprite wide.
    EXPECT_EQ(closeA->width(), close.width() / 3);
}

TEST(QDialogtopbar_A, ADragAboveTheWorkAreaEndsAtItsTop)
{
    FakeScreenArea area(QRect(0, 30, 800, 570));
    WindowA window;
    window.move(100, 100);
    QWidget* bar = window.TitleBar();
    const auto send = [bar](QEvent::Type type, QPoint global) {
        QMouseEvent event(type, QPointF(5, 5), QPointF(global), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &event);
    };
    send(QEvent::MouseButtonPress, QPoint(105, 105));
    send(QEvent::MouseMove, QPoint(155, 5));
    // The press at global (105, 105), with the window at (100, 100), gives a (5, 5) offset, so
    // (155, 5) puts the window at (150, 0), above the work area.
    EXPECT_EQ(window.pos(), QPoint(150, 0));
    send(QEvent::MouseButtonRelease, QPoint(155, 5));
    // The release moves y down to the area's top at 30 and keeps x.
    EXPECT_EQ(window.pos(), QPoint(150, 30));
}

TEST(QDialogtopbar, OnlyKindOneWindowsAreDragged)
{
    for (int kind : {0, 1}) {
        Window window(kind);
        window.move(100, 100);
        QWidget* bar = window.TitleBar();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(105, 105), Qt::LeftButton, Qt::LeftButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(205, 155), Qt::LeftButton, Qt::LeftButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &move);
        // Kind 0 ignores the title-bar drag, while kind 1 moves by (100, 50), the pointer's
        // travel.
        EXPECT_EQ(window.pos(), kind == 1 ? QPoint(200, 150) : QPoint(100, 100)) << kind;
    }
}

} // namespace

#include "TestFramelessWindows.moc"
