// The dialog forms and the message boxes, driven headless: their signals and hooks, where a
// box opens and where a drag leaves it, and the answers of the modal boxes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QValidator>

#include "FakeScreenArea.h"

#include "FormMyDialogTypeA.h"
#include "FormMyDialogTypeB.h"
#include "GN_QLabel.h"
#include "MainWindowAnchor.h"
#include "MarkupProbe.h"
#include "MyButtonAlphaBack.h"
#include "MyMsgBox.h"
#include "MyMsgBox_A.h"
#include "MyMsgBox_A_Input.h"
#include "MyMsgBox_A_Radio.h"
#include "My_button.h"

namespace {

// The helper asserts non-null first, so a missing child fails the test instead of crashing; the
// failed ASSERT only returns from this helper.
void Click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
}

// Wraps either form type and counts calls to its two protected hooks, so a test can see which
// clicks reach them; both forms are built 400 x 300 with no parent.
template<typename Base>
class CountingForm final : public Base
{
public:
    CountingForm()
        : Base(400, 300, nullptr)
    {
    }
    int reloads = 0;
    int oks = 0;

protected:
    void OnReloadThisUI() override { ++reloads; }
    void OnOkClicked() override { ++oks; }
};

template<typename T>
class FormTest : public ::testing::Test
{
};
using FormTypes = ::testing::Types<FormMyDialogTypeA, FormMyDialogTypeB>;
// Each FormTest case runs once for type A and once for type B.
TYPED_TEST_SUITE(FormTest, FormTypes);

TYPED_TEST(FormTest, CloseAndCancelOnlySignalOkOnlyRunsItsHookAndReloadNeedsTheKey)
{
    CountingForm<TypeParam> form;
    form.show();
    QSignalSpy closeClicked(&form, &FormMyDialogBase::signal_close_clicked);

    // Close and cancel both only emit signal_close_clicked: the form stays visible, OnOkClicked is
    // not run, and the count is 2 after the two clicks.
    Click(form.template findChild<My_button*>(QStringLiteral("closeButton")));
    Click(form.template findChild<MyButtonAlphaBack*>(QStringLiteral("cancelButton")));
    EXPECT_EQ(closeClicked.count(), 2);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.oks, 0);

    // OK runs its hook only and does not add to the close count.
    Click(form.template findChild<MyButtonAlphaBack*>(QStringLiteral("okButton")));
    EXPECT_EQ(form.oks, 1);
    EXPECT_EQ(closeClicked.count(), 2);

    // Slot_ReloadThisUI reacts only to the matching key. A wrong key is ignored even with valid
    // JSON, while the right key calls the hook even when the second argument is not JSON.
    form.Slot_ReloadThisUI(QStringLiteral("SomethingElse"), QStringLiteral("{}"));
    EXPECT_EQ(form.reloads, 0);
    form.Slot_ReloadThisUI(QStringLiteral("FormMyDialogBase"), QStringLiteral("not json"));
    EXPECT_EQ(form.reloads, 1);
}

TEST(FormMyDialog, TheTwoLayoutsPlaceTheirButtons)
{
    // Each layout's expectations: the button size, and the horizontal gap between cancel's right
    // edge and OK's left edge.
    struct Case
    {
        FormMyDialogBase* form;
        QSize buttonSize;
        int gap;
    };
    FormMyDialogTypeA a(400, 300, nullptr);
    FormMyDialogTypeB b(400, 300, nullptr);
    for (const Case& c : {Case{&a, QSize(140, 40), 22}, Case{&b, QSize(78, 31), 14}}) {
        c.form->show();
        auto* ok = c.form->findChild<MyButtonAlphaBack*>(QStringLiteral("okButton"));
        auto* cancel = c.form->findChild<MyButtonAlphaBack*>(QStringLiteral("cancelButton"));
        EXPECT_EQ(c.form->size(), QSize(400, 300));
        EXPECT_EQ(ok->size(), c.buttonSize);
        // geometry().right() is the last pixel column, hence the -1. For example, cancel at x 10
        // and 140 wide ends at column 149, so OK at 172 leaves a gap of 22.
        EXPECT_EQ(ok->x() - cancel->geometry().right() - 1, c.gap);
        EXPECT_EQ(ok->y(), cancel->y());
    }
    // Type A centres the pair; type B keeps OK at the left of the last 163 pixels.
    auto* okA = a.findChild<MyButtonAlphaBack*>(QStringLiteral("okButton"));
    auto* cancelA = a.findChild<MyButtonAlphaBack*>(QStringLiteral("cancelButton"));
    // Centring means cancel's left margin equals the space right of OK. Two 140 buttons and a 22
    // gap span 302, which leaves 49 on each side of the 400.
    EXPECT_EQ(cancelA->x(), 400 - okA->geometry().right() - 1);
    EXPECT_EQ(b.findChild<MyButtonAlphaBack*>(QStringLiteral("okButton"))->x(), 400 - 163);
}

// The main window's position for the boxes, set by each test.
QPoint g_mainWindowPos;
// The function passed to MainWindowAnchor reads the global on each call, so a case can change the
// position without registering again.
QPoint MainWindowPos()
{
    return g_mainWindowPos;
}

class MsgBoxTest : public ::testing::Test
{
protected:
    // The anchor is registered before each test and cleared after it, so no other test sees a
    // function that reads this file's global.
    void SetUp() override { MainWindowAnchor::set(&MainWindowPos); }
    void TearDown() override { MainWindowAnchor::set(nullptr); }
};

TEST_F(MsgBoxTest, OpensCentredOverTheMainWindowInsideTheWorkArea)
{
    struct Case
    {
        const char* name;
        QRect area;
        QPoint mainWindow;
        QSize box;
        QPoint expected;
    };
    // The second-screen case is the centred case shifted by 1800 in x, as is its main window. In
    // the pulled-back case, the requested 300 x 200 ends exactly at the area's 800, 600 corner.
    // Both the panel case and the oversized box fall back to the area's top-left, 60, 40.
    const Case cases[] = {
        {"centred", QRect(0, 0, 800, 600), QPoint(100, 100), QSize(300, 200), QPoint(410, 340)},
        {"pulled back from the right and bottom", QRect(0, 0, 800, 600), QPoint(400, 300), QSize(300, 200),
            QPoint(500, 400)},
        {"panel at the left and top", QRect(60, 40, 800, 600), QPoint(-300, -300), QSize(300, 200), QPoint(60, 40)},
        {"second screen", QRect(1920, 0, 1280, 1024), QPoint(1900, 100), QSize(300, 200), QPoint(2210, 340)},
        {"larger than the area", QRect(60, 40, 800, 600), QPoint(0, 0), QSize(1000, 700), QPoint(60, 40)},
    };
    for (const Case& c : cases) {
        // The fake work area must exist while the box is built, because the position is checked
        // straight after construction.
        FakeScreenArea area(c.area);
        g_mainWindowPos = c.mainWindow;
        MyMsgBox box(c.box.width(), c.box.height(), nullptr);
        EXPECT_EQ(box.pos(), c.expected) << c.name;
        // The window comes out 10 pixels larger in each direction than the requested size.
        EXPECT_EQ(box.size(), c.box + QSize(10, 10)) << c.name;
    }
}

TEST_F(MsgBoxTest, AReleasedDragIsPulledBackIntoTheWorkArea)
{
    FakeScreenArea area(QRect(60, 40, 800, 600));
    g_mainWindowPos = QPoint(100, 100);
    MyMsgBox box(300, 200, nullptr);
    // The press lands at start + (20, 20), which makes the grab offset (20, 20).
    const QPoint start = box.pos();

    const auto send = [&box](QEvent::Type type, QPoint global, Qt::MouseButton button) {
        QMouseEvent event(type, QPointF(20, 20), QPointF(global), button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(&box, &event);
    };
    send(QEvent::MouseButtonPress, start + QPoint(20, 20), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(-100, -50), Qt::LeftButton);
    // While dragging, the box follows freely, even off the area: global (-100, -50) minus the (20,
    // 20) offset gives (-120, -70).
    EXPECT_EQ(box.pos(), QPoint(-120, -70));
    send(QEvent::MouseButtonRelease, QPoint(-100, -50), Qt::LeftButton);
    // The release clamps the box into the area, here to its top-left 60, 40.
    EXPECT_EQ(box.pos(), QPoint(60, 40));

    // A move after the release no longer drags.
    send(QEvent::MouseMove, QPoint(300, 300), Qt::NoButton);
    EXPECT_EQ(box.pos(), QPoint(60, 40));
}

TEST_F(MsgBoxTest, MessageWidthAndButtonTexts)
{
    MyMsgBox box(300, 200, nullptr);
    auto* label = box.findChild<QLabel*>(QStringLiteral("msgLabel"));
    box.SetMsgText(QStringLiteral("ignored"), QStringLiteral("打印完成!!")); // 10 bytes in GBK
    // The label's width works out at 8 pixels per byte: 10 bytes give 80.
    EXPECT_EQ(label->width(), 80);
    box.SetMsgText(QString(), QString(100, QLatin1Char('x')));
    // 100 characters would give 800 at that rate, but the width stops at 240 and the text wraps
    // instead.
    EXPECT_EQ(label->width(), 240);
    EXPECT_TRUE(label->wordWrap());

    // An empty string leaves OK with its default text, while a given text replaces cancel's.
    box.SetButtonText(QString(), QStringLiteral("X"));
    EXPECT_EQ(box.findChild<MyButtonAlphaBack*>(QStringLiteral("okButton"))->TextLabel()->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.findChild<MyButtonAlphaBack*>(QStringLiteral("cancelButton"))->TextLabel()->text(), QStringLiteral("X"));
}

TEST_F(MsgBoxTest, TextsShowAsTheyStandNeverAsMarkup)
{
    // A message may carry a service's or a peer's text; markup in it must not draw a local file.
    const MarkupProbe probe;
    MyMsgBox box(400, 200, nullptr);
    box.SetMsgText(QString(), probe.text());
    MyMsgBox_A overlay(400, 160, nullptr);
    overlay.SetMsgText(QString(), probe.text(), probe.text());
    const QList<QLabel*> labels = { box.findChild<QLabel*>(QStringLiteral("msgLabel")),
        overlay.findChild<QLabel*>(QStringLiteral("firstTextLabel")),
        overlay.findChild<QLabel*>(QStringLiteral("secondTextLabel")) };
    for (QLabel* label : labels) {
        ASSERT_NE(label, nullptr);
        label->setFixedWidth(400);
        // A fixed width and adjustSize force a layout pass, so any picture from rendered markup
        // would be laid out where DrawsPicture can detect it.
        label->adjustSize();
        EXPECT_FALSE(MarkupProbe::DrawsPicture(label)) << label->objectName().toStdString();
        EXPECT_EQ(label->text(), probe.text());
    }
}

// Runs the box modally and clicks the named button once it is up.
template<typename Box>
int ExecAndClick(Box& box, const QString& button)
{
    // The zero-delay timer only fires once exec has started its event loop, so the click reaches a
    // box that is already showing.
    QTimer::singleShot(0, &box, [&box, button] {
        QWidget* target = box.template findChild<QWidget*>(button);
        Click(target);
        // A box that did not close on the click is closed here, so exec always returns.
        QTimer::singleShot(50, &box, [&box] {
            if (box.isVisible()) {
                // -1 sets this forced close apart from Accepted and Rejected, which the name-box
                // test relies on.
                box.done(-1);
            }
        });
    });
    return box.exec();
}

TEST_F(MsgBoxTest, OkAcceptsCloseAndCancelReject)
{
    for (const char* button : {"okButton", "cancelButton", "closeButton"}) {
        // Only OK accepts; cancel and the close button both reject.
        const int expected = QString::fromLatin1(button) == QLatin1String("okButton") ? QDialog::Accepted
                                                                                     : QDialog::Rejected;
        MyMsgBox box(300, 200, nullptr);
        EXPECT_EQ(ExecAndClick(box, QString::fromLatin1(button)), expected) << button;
        MyMsgBox_A overlay(300, 160, nullptr);
        EXPECT_EQ(ExecAndClick(overlay, QString::fromLatin1(button)), expected) << button;
    }
}

TEST_F(MsgBoxTest, TheOverlayCoversTheMainWindowAndKeepsItsButtonsInPlace)
{
    g_mainWindowPos = QPoint(100, 100);
    MyMsgBox_A overlay(300, 160, nullptr);
    // With the main window at (100, 100), the overlay sits at (105, 106) and is 920 x 680,
    // whatever the requested 300 x 160.
    EXPECT_EQ(overlay.geometry(), QRect(105, 106, 920, 680));
    EXPECT_EQ(overlay.findChild<QWidget*>(QStringLiteral("cancelButton"))->pos(), QPoint(94, 120));
    // The buttons keep fixed places inside the overlay: cancel at (94, 120), and OK 129 pixels to
    // its right on the same row.
    EXPECT_EQ(overlay.findChild<QWidget*>(QStringLiteral("okButton"))->pos(), QPoint(223, 120));
}

TEST_F(MsgBoxTest, TheNameBoxTakesOnlyAcceptableNames)
{
    MyMsgBox_A_Input box(300, 160, nullptr);
    auto* edit = box.findChild<QLineEdit*>(QStringLiteral("nameLineEdit"));
    ASSERT_NE(edit, nullptr);
    struct Case
    {
        QString text;
        QValidator::State state;
    };
    // Two characters are only Intermediate. Mixed CJK characters and digits, or letters, digits
    // and an underscore, are Acceptable. Spaces between single letters, or a '!', make the text
    // Invalid.
    const Case cases[] = {
        {QStringLiteral("ab"), QValidator::Intermediate},
        {QStringLiteral("打印12机"), QValidator::Acceptable},
        {QStringLiteral("name_01"), QValidator::Acceptable},
        {QStringLiteral("a b c d"), QValidator::Invalid},
        {QStringLiteral("abcd!"), QValidator::Invalid},
    };
    for (const Case& c : cases) {
        QString text = c.text;
        int position = 0;
        EXPECT_EQ(edit->validator()->validate(text, position), c.state) << c.text.toStdString();
    }

    QTest::keyClicks(edit, QString(19, QLatin1Char('a')));
    // Typing 19 characters leaves 18, the edit's length cap.
    EXPECT_EQ(edit->text().size(), 18);

    // Too short: OK leaves the box open.
    edit->setText(QStringLiteral("ab"));
    // Two characters are too short, so OK does not close the box and the helper's timer returns
    // -1; four characters are accepted.
    EXPECT_EQ(ExecAndClick(box, QStringLiteral("okButton")), -1);
    edit->setText(QStringLiteral("abcd"));
    EXPECT_EQ(ExecAndClick(box, QStringLiteral("okButton")), QDialog::Accepted);

    edit->setText(QStringLiteral("  打印   机 "));
    // GetInputText trims both ends and collapses the inner run of spaces to one.
    EXPECT_EQ(box.GetInputText(), QStringLiteral("打印 机"));
}

TEST_F(MsgBoxTest, TheOptionBoxAnswersTheChosenOption)
{
    MyMsgBox_A_Radio box(300, 160, nullptr);
    box.show();
    // The private option is checked at first. Each click lands 5 pixels from the option's left
    // edge, midway down.
    EXPECT_EQ(box.GetCheckedText(), QStringLiteral("对内"));
    auto* publicOption = box.findChild<QRadioButton*>(QStringLiteral("publicRadioButton"));
    QTest::mouseClick(publicOption, Qt::LeftButton, Qt::NoModifier, QPoint(5, publicOption->height() / 2));
    EXPECT_EQ(box.GetCheckedText(), QStringLiteral("公开"));
    auto* privateOption = box.findChild<QRadioButton*>(QStringLiteral("privateRadioButton"));
    QTest::mouseClick(privateOption, Qt::LeftButton, Qt::NoModifier, QPoint(5, privateOption->height() / 2));
    EXPECT_EQ(box.GetCheckedText(), QStringLiteral("对内"));
}

} // namespace
