/*
 * Checks a set of choosers and toggles: MyUiDropChooser's list size, choosing, title colour and
 * shortening; the flipping states of Ui_Tick_Chooser and Ui_GroupButton_Type_B; Ui_GroupButton's
 * held segment; Ui_MyGifButton's overlay; Ui_ButtonLoadingNow's swap between button and animation;
 * and Ui_ShowNoResult's picture. Most widgets are driven by emitting their inner button's clicked
 * signal or through Click, and checked through accessors and signal spies.
 */
#include "MyUiDropChooser.h"
#include "Ui_ButtonLoadingNow.h"
#include "Ui_GroupButton.h"
#include "Ui_ShowNoResult.h"
#include "Ui_Tick_Chooser.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QMovie>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "C_TextButton.h"
#include "MyButtonAlphaBack.h"
#include "My_button_Style_B.h"
#include "WidgetResources.h"

namespace {

void Click(QWidget* widget)
{
    // Press and release at (2, 2), a point inside even small widgets; QTest would otherwise use
    // the widget's centre.
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
}

QMap<int, QString> Items(int n)
{
    // Keys run from 1 to n with texts item 1, item 2 and so on; for n = 3 the keys are 1, 2 and 3.
    QMap<int, QString> items;
    for (int i = 0; i < n; ++i) {
        items.insert(i + 1, QStringLiteral("item %1").arg(i + 1));
    }
    return items;
}

TEST(MyUiDropChooser, ListSizeFollowsTheItems)
{
    // The list grows 30 pixels per item over a base of 16 (one item gives 46, three 106, five
    // 166), and its panel is 6 pixels smaller each way.
    for (const auto& c : QList<QPair<int, int>> { { 3, 106 }, { 5, 166 }, { 1, 46 } }) {
        MyUiDropChooser chooser(nullptr, 1, Items(c.first), QStringLiteral("全部"));
        EXPECT_EQ(chooser.List()->size(), QSize(106, c.second)) << c.first;
        EXPECT_EQ(chooser.List()->Panel()->size(), QSize(100, c.second - 6)) << c.first;
    }
}

TEST(MyUiDropChooser, ChoosingAnItemShowsItAndReportsIt)
{
    MyUiDropChooser chooser(nullptr, 8, Items(3), QStringLiteral("全部"));
    chooser.show();
    QSignalSpy chosen(&chooser, &MyUiDropChooser::signal_choose_new);
    // The first Click opens the list; the second picks the middle of the three buttons.
    Click(&chooser);
    ASSERT_TRUE(chooser.List()->isVisible());
    const QList<C_TextButton*> buttons = chooser.List()->findChildren<C_TextButton*>();
    ASSERT_EQ(buttons.size(), 3);
    Click(buttons.at(1));
    EXPECT_FALSE(chooser.List()->isVisible());
    ASSERT_EQ(chosen.count(), 1);
    // The signal carries the chooser's number, 8, and the chosen key, 2.
    EXPECT_EQ(chosen.first(), (QList<QVariant> { 8, 2 }));
    EXPECT_EQ(chooser.TitleLabel()->text(), QStringLiteral("item 2"));
    EXPECT_EQ(chooser.TitleLabel()->styleSheet(), QStringLiteral("color:rgb(0,98,157);font:14px;"));

    // An unknown key empties the title but keeps the chosen colour; -1 brings back the placeholder
    // given at construction with its own colour.
    chooser.slot_change_title_name_show(42);
    EXPECT_EQ(chooser.TitleLabel()->text(), QString());
    EXPECT_EQ(chooser.TitleLabel()->styleSheet(), QStringLiteral("color:rgb(0,98,157);font:14px;"));
    chooser.slot_change_title_name_show(-1);
    EXPECT_EQ(chooser.TitleLabel()->text(), QStringLiteral("全部"));
    EXPECT_EQ(chooser.TitleLabel()->styleSheet(), QStringLiteral("color:rgb(51,51,51);font:14px;"));
}

TEST(MyUiDropChooser, ALongChoiceStopsLeftOfTheChevron)
{
    const QString longChoice = QStringLiteral("B5信纸（横向，双面）");
    // One short choice and one long enough to need shortening at the chooser's width.
    MyUiDropChooser chooser(nullptr, 1, { { 1, QStringLiteral("B5信纸") }, { 2, longChoice } }, QStringLiteral("全部"));
    chooser.show();
    for (const int key : { 1, 2 }) {
        chooser.slot_change_title_name_show(key);
        chooser.layout()->activate();
        QLabel* title = chooser.TitleLabel();
        // The title must end at least 18 pixels before the right edge, leaving the chevron's room,
        // and its text must fit its width.
        EXPECT_LE(title->geometry().right(), chooser.width() - 18) << key;
        EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width()) << key;
    }
    // Shortened, the whole choice is the tool tip; the short one shows whole.
    EXPECT_NE(chooser.TitleLabel()->text(), longChoice);
    EXPECT_EQ(chooser.TitleLabel()->toolTip(), longChoice);
    chooser.slot_change_title_name_show(1);
    EXPECT_EQ(chooser.TitleLabel()->text(), QStringLiteral("B5信纸"));
}

TEST(Toggles, EachClickFlipsTheState)
{
    Ui_Tick_Chooser tick(nullptr, 4);
    QSignalSpy tickSpy(&tick, &Ui_Tick_Chooser::signal_btn_clicked);
    // Two clicks flip the state to 2 and back to 1, each reported with the chooser's number, 4.
    emit tick.TickButton()->clicked();
    emit tick.TickButton()->clicked();
    EXPECT_EQ(tickSpy.at(0), (QList<QVariant> { 4, 2 }));
    EXPECT_EQ(tickSpy.at(1), (QList<QVariant> { 4, 1 }));
    emit tick.TickButton()->clicked();
    // Reset puts chooser and button back to 1 without emitting, so the count stays at the three
    // clicks.
    tick.Reset();
    EXPECT_EQ(tick.State(), 1);
    EXPECT_EQ(tick.TickButton()->GetState(), 1);
    EXPECT_EQ(tickSpy.count(), 3);

    Ui_GroupButton_Type_B toggle(nullptr, 6);
    QSignalSpy toggleSpy(&toggle, &Ui_GroupButton_Type_B::signal_btn_clicked);
    // The type-B toggle starts at 2, so one click reports 6 and 1.
    EXPECT_EQ(toggle.State(), 2);
    emit toggle.ToggleButton()->clicked();
    EXPECT_EQ(toggleSpy.takeFirst(), (QList<QVariant> { 6, 1 }));
}

TEST(Ui_GroupButton, HeldSegmentIgnoresClicks)
{
    Ui_GroupButton group(nullptr);
    group.show();
    QTest::qWait(20);
    // Each segment is drawn blue while held and grey while released.
    const auto look = [](QWidget* segment) { return segment->grab().toImage().pixelColor(segment->width() / 2, 2); };
    const QColor firstHeld = look(group.FirstSegment());
    const QColor secondReleased = look(group.SecondSegment());
    EXPECT_GT(firstHeld.blue(), firstHeld.red() + 50);
    EXPECT_LT(qAbs(secondReleased.blue() - secondReleased.red()), 10);
    QSignalSpy chosen(&group, &Ui_GroupButton::signal_btn_clicked);
    // The first segment starts held, so clicking it emits nothing; clicking the second emits 2 and
    // moves the hold to it.
    Click(group.FirstSegment());
    EXPECT_EQ(chosen.count(), 0);
    Click(group.SecondSegment());
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.takeFirst().at(0).toInt(), 2);
    EXPECT_TRUE(group.SecondSegment()->IsHoverHeld());
    EXPECT_LT(qAbs(look(group.FirstSegment()).blue() - look(group.FirstSegment()).red()), 10);
    EXPECT_GT(look(group.SecondSegment()).blue(), look(group.SecondSegment()).red() + 50);

    // The look only: the second segment still counts as current and holds clicks off.
    group.ShowSelected(1);
    EXPECT_TRUE(group.FirstSegment()->IsHoverHeld());
    // After ShowSelected(1) the first segment is held and ignores a click, while the second still
    // emits 2.
    EXPECT_EQ(group.Current(), 2);
    Click(group.FirstSegment());
    EXPECT_EQ(chosen.count(), 0);
    Click(group.SecondSegment());
    EXPECT_EQ(chosen.takeFirst().at(0).toInt(), 2);
}

TEST(Ui_MyGifButton, NewAnimationReplacesTheOldOverlay)
{
    Ui_MyGifButton button(1, nullptr);
    // Playing before any gif is set creates no overlay.
    button.SetGifPlaying(true);
    EXPECT_EQ(button.Overlay(), nullptr);
    button.SetGif(QStringLiteral(":/none/a.gif"));
    QPointer<QLabel> first = button.Overlay();
    button.SetGifPlaying(true);
    // A new gif deletes the old overlay label, which the QPointer shows, and leaves one hidden
    // label until playing is switched on again.
    button.SetGif(QStringLiteral(":/none/b.gif"));
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(button.findChildren<QLabel*>().size(), 1);
    EXPECT_TRUE(button.Overlay()->isHidden());
    button.SetGifPlaying(true);
    EXPECT_FALSE(button.Overlay()->isHidden());
}

TEST(Ui_ButtonLoadingNow, LoadingSwapsTheButtonForTheAnimation)
{
    Ui_ButtonLoadingNow button(QStringLiteral(":/none/loading"), nullptr);
    QSignalSpy clicks(&button, &Ui_ButtonLoadingNow::signal_btn_clicked);
    // The inner button's clicked is passed on as signal_btn_clicked.
    emit button.Button()->clicked();
    EXPECT_EQ(clicks.count(), 1);
    // Loading hides the button and shows the animation label; switching it off restores the button
    // and leaves the movie not running.
    button.SetLoading(true);
    EXPECT_TRUE(button.Button()->isHidden());
    EXPECT_FALSE(button.AnimationLabel()->isHidden());
    button.SetLoading(false);
    EXPECT_FALSE(button.Button()->isHidden());
    EXPECT_TRUE(button.AnimationLabel()->isHidden());
    EXPECT_EQ(button.Animation()->state(), QMovie::NotRunning);
}

TEST(Ui_ButtonLoadingNow, TheLoadingPicturesComeInPairs)
{
    InitWidgetResources();
    // Each base path must yield both a sized button picture and a valid animation once
    // InitWidgetResources has run.
    for (const char* base : { ":/images/control_common/waiting_2", ":/images/control_common/waiting_3" }) {
        Ui_ButtonLoadingNow button(QString::fromLatin1(base), nullptr);
        EXPECT_FALSE(button.Button()->size().isEmpty()) << base;
        EXPECT_TRUE(button.Animation()->isValid()) << base;
    }
}

TEST(Ui_ShowNoResult, ShowsThePictureAtItsOwnSize)
{
    Ui_ShowNoResult picture(nullptr);
    // The widget takes its picture's own size, 200 by 160, and ReloadPicture must return true.
    EXPECT_EQ(picture.size(), QSize(200, 160));
    EXPECT_TRUE(picture.ReloadPicture());
}

} // namespace
