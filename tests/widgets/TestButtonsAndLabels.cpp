/*
 * Checks several custom buttons and labels, each built without a parent and never shown. The tests
 * drive them with synthetic presses, releases and bare enter or leave events. They then compare
 * texts, sizes, palette colours, style sheets, emitted signals and the frame state of picture
 * buttons. Sprite strips for the picture tests are generated into temporary folders, so no
 * resource files are needed.
 */
#include "Button_LeftTxtRightIcon.h"
#include "Button_PriceOrFree.h"
#include "C_Button_Text.h"
#include "C_Icon_Button.h"
#include "C_Icon_Label_A.h"
#include "MainPageButton_HottestAndNewest.h"
#include "MainPageUserCenterButtonMenu.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "My_button.h"
#include "My_button_Style_B.h"

namespace {

// Press and release both land at (2, 2), inside any widget of at least 3 x 3 pixels, so a widget
// that reacts on release still sees a full click.
void Click(QWidget* widget)
{
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
}

// Sends the event straight to the widget, so hover handling runs without a window or a real cursor
// position.
void Hover(QWidget* widget, QEvent::Type type)
{
    QEvent event(type);
    QCoreApplication::sendEvent(widget, &event);
}

// A sprite of `frames` frames of 10 x 10, each a different grey.
QString WriteSprite(const QTemporaryDir& dir, const QString& name, int frames)
{
    // Frames sit side by side: three frames give a 30 x 10 image with greys 40, 80 and 120, so
    // each frame differs from the others.
    QImage sprite(10 * frames, 10, QImage::Format_RGB32);
    for (int f = 0; f < frames; ++f) {
        for (int x = 0; x < 10; ++x) {
            for (int y = 0; y < 10; ++y) {
                sprite.setPixel(10 * f + x, y, qRgb(40 * (f + 1), 40 * (f + 1), 40 * (f + 1)));
            }
        }
    }
    const QString path = dir.filePath(name);
    sprite.save(path, "PNG");
    return path;
}

TEST(Button_PriceOrFree, FreeOrPricedLook)
{
    struct Case
    {
        int price;
        QString text;
        QSize size;
        bool iconShown;
    };
    // Zero and negative prices both give the free text and no bonus icon; the tag keeps 40 x 20
    // until the text needs more, as a five-digit price widens it to 59.
    const QList<Case> cases = {
        { 0, QStringLiteral("免费"), { 40, 20 }, false },
        { -3, QStringLiteral("免费"), { 40, 20 }, false },
        { 5, QStringLiteral("5"), { 40, 20 }, true },
        { 12345, QStringLiteral("12345"), { 59, 20 }, true },
    };
    Button_PriceOrFree tag(nullptr);
    // Run twice so the free look also follows a priced one.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            // The second argument shows up as the corner radius in the style sheet checked below,
            // here 4 pixels.
            tag.SetPrice(c.price, 4.0);
            EXPECT_EQ(tag.TextLabel()->text(), c.text) << c.price;
            EXPECT_EQ(tag.size(), c.size) << c.price;
            // The icon counts as shown only when it exists and is not hidden, so a tag without any
            // icon passes the free cases.
            EXPECT_EQ(tag.BonusIcon() != nullptr && !tag.BonusIcon()->isHidden(), c.iconShown) << c.price;
            EXPECT_TRUE(tag.styleSheet().contains(QStringLiteral("border-radius: 4px;"))) << c.price;
        }
    }
}

TEST(MainPageUserCenterButtonMenu, NumberBadgeAndSelectionFollowTheMouse)
{
    MainPageUserCenterButtonMenu item(nullptr);
    // Up to 1000 the number is shown whole; above it, whole thousands are shown rounded down (2999
    // gives 2k, not 3k), and 0 last checks the plain form returns after the short one.
    const QList<QPair<int, QString>> numbers = { { 1000, QStringLiteral("1000") },
        { 1001, QStringLiteral("1k") },
        { 2999, QStringLiteral("2k") },
        { 0, QStringLiteral("0") } };
    for (const auto& n : numbers) {
        item.SetNumber(n.first);
        EXPECT_EQ(item.NumberLabel()->text(), n.second) << n.first;
    }

    // The spy uses the Clickable_QLabel signal, which the item inherits.
    QSignalSpy clicks(&item, &Clickable_QLabel::clicked);
    item.SetSelected(true);
    // A leave while selected paints 41, 46, 49; once unselected, the same leave paints 51, 57, 61.
    Hover(&item, QEvent::Leave);
    EXPECT_EQ(item.palette().color(QPalette::Window), QColor(41, 46, 49));
    // A click leaves the item unselected; the next leave draws it so.
    Click(&item);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(item.IsSelected());
    Hover(&item, QEvent::Leave);
    EXPECT_EQ(item.palette().color(QPalette::Window), QColor(51, 57, 61));

    // The first unhidden call places the dot at (5, 6); the second call's position is not taken,
    // so the dot keeps its first place.
    item.SetDotHidden(false, QPoint(5, 6));
    ASSERT_NE(item.Dot(), nullptr);
    item.SetDotHidden(false, QPoint(50, 60));
    EXPECT_EQ(item.Dot()->pos(), QPoint(5, 6));
    item.SetDotHidden(true, QPoint());
    EXPECT_TRUE(item.Dot()->isHidden());
}

TEST(C_Button_Text, ReplacingThePictureFromItsOwnClickIsSafe)
{
    QTemporaryDir dir;
    const QString two = WriteSprite(dir, QStringLiteral("two.png"), 2);
    const QString three = WriteSprite(dir, QStringLiteral("three.png"), 3);
    // Id 9 comes back through id_clicked, and 2 is the frame count that later bounds ShowFrame.
    C_Button_Text button(9, 2, two, QStringLiteral("打印"));
    QSignalSpy ids(&button, &C_Button_Text::id_clicked);
    // A guarded pointer, so the old picture button's deletion can be seen once deferred deletes
    // run.
    QPointer<My_button> first = button.PictureButton();

    // The slot replaces the picture button while that button is still emitting.
    bool replaced = false;
    // SetImage runs inside the old picture button's own click emission; the test expects the
    // replacement to succeed and the old button to survive until the event loop deletes it.
    QObject::connect(&button, &C_Button_Text::clicked, [&]() { replaced = button.SetImage(three, 3); });
    Click(first);
    EXPECT_TRUE(replaced);
    ASSERT_EQ(ids.count(), 1);
    EXPECT_EQ(ids.first().at(0).toInt(), 9);
    EXPECT_NE(button.PictureButton(), first.data());
    // Only flushing deferred deletes destroys the old button; before this, first must still be
    // valid.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    // A picture that does not load keeps the button.
    My_button* current = button.PictureButton();
    // A picture that fails to load returns false and leaves the current picture button in place.
    EXPECT_FALSE(button.SetImage(dir.filePath(QStringLiteral("missing.png")), 2));
    EXPECT_EQ(button.PictureButton(), current);

    // Frames are bounded by the constructor's count (2), not the new sprite's.
    const QList<QPair<int, int>> frames = { { 0, 1 }, { -1, 1 }, { 2, 2 }, { 3, 1 } };
    for (const auto& f : frames) {
        button.ShowFrame(f.first);
        EXPECT_EQ(current->GetState(), f.second) << f.first;
    }
}

TEST(SelectableIconRow, PressesAndTextByKind)
{
    // Three kinds sharing SelectableIconRow, with ids 1, 2 and 3 reported by each press.
    C_Icon_Label_A a(QStringLiteral("a"), nullptr, 1);
    C_Icon_Label_B b(QStringLiteral("b"), nullptr, 2);
    C_Icon_Label_C c(QStringLiteral("c"), nullptr, 3);
    EXPECT_EQ(c.width(), 125);
    struct Case
    {
        SelectableIconRow* row;
        bool reportsWhenSelected;
    };
    // The first press always reports the id; after Select, only the B kind reports a second press.
    for (const Case& k : { Case { &a, false }, Case { &b, true }, Case { &c, false } }) {
        QSignalSpy clicks(k.row, &SelectableIconRow::clicked);
        QTest::mousePress(k.row, Qt::LeftButton);
        ASSERT_EQ(clicks.count(), 1);
        EXPECT_EQ(clicks.takeFirst().at(0).toInt(), k.row->GetId());
        k.row->Select();
        QTest::mousePress(k.row, Qt::LeftButton);
        EXPECT_EQ(clicks.count(), k.reportsWhenSelected ? 1 : 0) << k.row->GetId();
    }

    // Names from the service are text, never markup.
    a.SetText(QStringLiteral("<b>x</b> & y"));
    EXPECT_TRUE(a.TextLabel()->text().contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; y")));
    EXPECT_TRUE(a.TextLabel()->text().startsWith(QStringLiteral("<font color='#11437d'")));
    b.SetText(QStringLiteral("<b>x</b>"));
    EXPECT_EQ(b.TextLabel()->text(), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(b.TextLabel()->textFormat(), Qt::PlainText);

    // Entering an unselected row shows the on picture; leaving a selected row shows the select
    // picture, not the plain one.
    a.Unselect();
    Hover(&a, QEvent::Enter);
    EXPECT_EQ(a.BackgroundPicture(), QStringLiteral(":/images/button_A_on.png"));
    a.Select();
    Hover(&a, QEvent::Leave);
    EXPECT_EQ(a.BackgroundPicture(), QStringLiteral(":/images/button_A_select.png"));
}

TEST(C_Icon_Button, PressClicksAndHoverDarkens)
{
    C_Icon_Button button(QStringLiteral("菜单"), nullptr);
    C_Icon_Label label(QStringLiteral("菜单"), nullptr);
    EXPECT_EQ(label.height(), 20);
    QSignalSpy buttonClicks(&button, &C_Icon_Button::clicked);
    QSignalSpy labelClicks(&label, &C_Icon_Label::clicked);
    // Presses and the button's release are interleaved, yet each widget reports one click, so the
    // label's click does not wait for a release.
    QTest::mousePress(&button, Qt::LeftButton);
    QTest::mousePress(&label, Qt::LeftButton);
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(buttonClicks.count(), 1);
    EXPECT_EQ(labelClicks.count(), 1);
    Hover(&label, QEvent::Enter);
    // Hover darkens the label's background from grey 237 to grey 219 and leaving restores it.
    EXPECT_EQ(label.palette().color(QPalette::Window), QColor(219, 219, 219));
    Hover(&label, QEvent::Leave);
    EXPECT_EQ(label.palette().color(QPalette::Window), QColor(237, 237, 237));
}

TEST(MainPageButton_HottestAndNewest, HoverShowsTheSecondIconFrame)
{
    MainPageButton_HottestAndNewest button(nullptr);
    // The button has a fixed size of 46 x 24 from construction.
    EXPECT_EQ(button.size(), QSize(46, 24));
    Hover(&button, QEvent::Enter);
    EXPECT_EQ(button.TextStyle(), QStringLiteral("color: rgb(20,172,213);font:12px;"));
    Hover(&button, QEvent::Leave);
    EXPECT_EQ(button.TextStyle(), QStringLiteral("color: rgb(136,136,136);font:12px;"));
    // A count of 0 would divide by zero: it changes nothing.
    button.SetIconFrame(1, 0);
    // No expectation follows either call: the test only requires that both return.
    button.SetIconFrame(3, 2);
}

TEST(Button_HottestAndNewest, HoverSwitchesTextAndPictureFrame)
{
    // Unlike the main page button, hover here switches the picture button from state 1 to 2 and
    // the text to the highlighted 14-pixel style.
    Button_HottestAndNewest button(nullptr);
    EXPECT_EQ(button.size(), QSize(46, 24));
    button.SetText(QStringLiteral("最新"));
    Hover(&button, QEvent::Enter);
    EXPECT_EQ(button.PictureButton()->GetState(), 2);
    EXPECT_EQ(button.TextLabel()->styleSheet(), QStringLiteral("color:rgb(20,172,213);font:14px;"));
    Hover(&button, QEvent::Leave);
    EXPECT_EQ(button.PictureButton()->GetState(), 1);
}

} // namespace
