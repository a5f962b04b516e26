/*
 * Checks C_TBar's click rules and picture choice, and C_select_card's selected state. C_TBar
 * counts a click only after a press on it with no leave in between and only while clickable, and a
 * click also emits Dclicked with the index from SetIndex. SetState chooses the shown picture, and
 * a picture given by SetPictureA replaces the default for states 1 and 2 at index 1.
 */
#include "C_TBar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "C_select_card.h"

namespace {

// Sends a bare enter or leave event straight to the widget, since no real pointer moves in the
// test.
void Hover(QWidget* widget, QEvent::Type type)
{
    QEvent event(type);
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace

TEST(C_TBar, ClicksOnlyWhileClickableAndAfterAPress)
{
    C_TBar bar(0);
    bar.SetIndex(3);
    QSignalSpy clicked(&bar, &C_TBar::clicked);
    QSignalSpy dclicked(&bar, &C_TBar::Dclicked);
    QSignalSpy in(&bar, &C_TBar::mouseIn);

    // A release with no press before it must not count as a click.
    QTest::mouseRelease(&bar, Qt::LeftButton); // no press before
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseClick(&bar, Qt::LeftButton);
    ASSERT_EQ(dclicked.count(), 1);
    // Dclicked carries the index given to SetIndex, 3 here.
    EXPECT_EQ(dclicked.at(0).at(0).toInt(), 3);

    // A leave between press and release cancels the click.
    QTest::mousePress(&bar, Qt::LeftButton);
    Hover(&bar, QEvent::Leave);
    QTest::mouseRelease(&bar, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);

    // With clicking off, an enter emits no mouseIn either, so hover reporting stops too.
    bar.SetClickable(false);
    Hover(&bar, QEvent::Enter);
    QTest::mouseClick(&bar, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(in.count(), 0);
}

TEST(C_TBar, StatePicksThePicture)
{
    C_TBar bar(0);
    EXPECT_EQ(bar.ShownPicture(), QStringLiteral(":/images/transmittal_bar_b.png"));
    bar.SetState(2);
    EXPECT_EQ(bar.ShownPicture(), QStringLiteral(":/images/transmittal_bar_0.png"));
    // After SetIndex(1) and SetPictureA, states 2 and 1 both show the given picture, while state 0
    // still shows the default bar picture.
    bar.SetIndex(1);
    bar.SetPictureA(QStringLiteral(":/images/a.png"));
    bar.SetState(2);
    EXPECT_EQ(bar.ShownPicture(), QStringLiteral(":/images/a.png"));
    bar.SetState(1);
    EXPECT_EQ(bar.ShownPicture(), QStringLiteral(":/images/a.png"));
    EXPECT_EQ(bar.GetState(), 1);
    bar.SetState(0);
    EXPECT_EQ(bar.ShownPicture(), QStringLiteral(":/images/transmittal_bar_b.png"));
}

TEST(C_select_card, ASelectedCardIgnoresHoverAndPresses)
{
    // The card emits clicked with its own number, 4, on the press itself rather than on a release.
    C_select_card card(nullptr, 4);
    QSignalSpy clicked(&card, &C_select_card::clicked);
    Hover(&card, QEvent::Enter);
    EXPECT_EQ(card.ShownPicture(), QStringLiteral(":/images/select_from_card_on_bg.png"));
    QTest::mousePress(&card, Qt::LeftButton);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 4);

    // Once selected, the card keeps its selected picture through a leave and ignores presses;
    // SetUnselected makes presses count again.
    card.SetSelected();
    Hover(&card, QEvent::Leave);
    QTest::mousePress(&card, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(card.ShownPicture(), QStringLiteral(":/images/select_from_card_selectbg.png"));

    card.SetUnselected();
    QTest::mousePress(&card, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 2);
}
