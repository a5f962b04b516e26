/*
 * Checks how three line-edit variants show and hide their child QLabel named "placeholderLabel" as
 * the focus and the text change. FocusWindow puts the field under test beside a second QLineEdit
 * in an active window, so the focus can really move between them. CheckFocusRules runs the focus
 * cases every variant must pass, each time on a fresh window. Each test then adds what its variant
 * has beyond those rules: the default label geometry and text setter, text-change signals and
 * styling, or an icon child.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "MyQLineEdit.h"
#include "MyQLineEdit_B.h"
#include "MyQLineEdit_C.h"

namespace {

// A window holding the field under test and a second field that can take the focus away.
template <typename Edit>
struct FocusWindow
{
    QWidget window;
    // Both fields are created without a parent; the layout built in the constructor reparents them
    // into window, which then deletes them with itself.
    Edit* edit = new Edit();
    QLineEdit* other = new QLineEdit();

    FocusWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(edit);
        layout->addWidget(other);
        window.show();
        // hasFocus only becomes true inside an active window, so the window is activated and
        // waited for before any focus step.
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        // Activation gives the first field the focus; start with it elsewhere.
        other->setFocus();
    }

    // The template keyword is needed because the type of edit depends on the Edit parameter.
    QLabel* placeholder() const { return edit->template findChild<QLabel*>(QStringLiteral("placeholderLabel")); }
    // Uses isHidden rather than isVisible, so the answer is the label's own flag and does not
    // depend on whether its parents are shown.
    bool placeholderShown() const { return !placeholder()->isHidden(); }

    void focusEdit()
    {
        edit->setFocus();
        EXPECT_TRUE(edit->hasFocus());
    }
    void focusOther()
    {
        other->setFocus();
        EXPECT_FALSE(edit->hasFocus());
    }
};

// The focus rules all three fields share.
template <typename Edit>
void CheckFocusRules()
{
    FocusWindow<Edit> w;
    ASSERT_NE(w.placeholder(), nullptr);
    EXPECT_EQ(w.placeholder()->text(), QStringLiteral("请输入想搜索的文字"));

    w.focusEdit();
    EXPECT_FALSE(w.placeholderShown());
    w.focusOther();
    EXPECT_TRUE(w.placeholderShown()); // left empty

    w.focusEdit();
    // keyClicks sends real key events to the focused field, so the text arrives the way typing
    // does, not through setText.
    QTest::keyClicks(w.edit, QStringLiteral("abc"));
    w.focusOther();
    EXPECT_FALSE(w.placeholderShown()); // left with text
}

} // namespace

TEST(MyQLineEdit, PlaceholderFollowsTheFocus)
{
    CheckFocusRules<MyQLineEdit>();

    MyQLineEdit edit;
    const QLabel* placeholder = edit.findChild<QLabel*>(QStringLiteral("placeholderLabel"));
    // A field made on its own, outside any window, still places its label at 10,1 with a size of
    // 120 x 22.
    EXPECT_EQ(placeholder->geometry(), QRect(10, 1, 120, 22));
    edit.SetPlaceholderText(QStringLiteral("打印机名称"));
    EXPECT_EQ(placeholder->text(), QStringLiteral("打印机名称"));
}

TEST(MyQLineEdit_B, PlaceholderFollowsTheFocusAndTheText)
{
    CheckFocusRules<MyQLineEdit_B>();

    FocusWindow<MyQLineEdit_B> w;
    QSignalSpy changed(w.edit, &MyQLineEdit_B::signal_this_txt_changed);

    // Steps: (what happens, placeholder shown afterwards).
    w.edit->setText(QStringLiteral("x"));
    EXPECT_FALSE(w.placeholderShown());
    w.edit->clear(); // cleared by the program while unfocused
    EXPECT_TRUE(w.placeholderShown());

    w.focusEdit();
    w.edit->setText(QStringLiteral("y"));
    w.edit->clear(); // cleared while focused: stays hidden
    EXPECT_FALSE(w.placeholderShown());
    w.focusOther();
    EXPECT_TRUE(w.placeholderShown());

    // Four emissions: setText("x"), clear, setText("y"), clear; each carries the new text as its
    // first argument, so the last one is empty.
    ASSERT_EQ(changed.count(), 4);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("x"));
    EXPECT_EQ(changed.at(3).at(0).toString(), QString());
}

TEST(MyQLineEdit_B, SetPlaceholderAppliesStyleTextAndGeometry)
{
    MyQLineEdit_B edit;
    edit.SetPlaceholder(QStringLiteral("邮箱"), QStringLiteral("color:red"), QRect(30, 2, 90, 20));
    const QLabel* placeholder = edit.findChild<QLabel*>(QStringLiteral("placeholderLabel"));
    EXPECT_EQ(placeholder->text(), QStringLiteral("邮箱"));
    EXPECT_EQ(placeholder->styleSheet(), QStringLiteral("color:red"));
    EXPECT_EQ(placeholder->geometry(), QRect(30, 2, 90, 20));
}

TEST(MyQLineEdit_C, PlaceholderRulesAndIcon)
{
    CheckFocusRules<MyQLineEdit_C>();

    MyQLineEdit_C edit;
    edit.SetIcon(QStringLiteral(":/images/login/icon_user.png"), QRect(4, 5, 16, 16));
    const QWidget* icon = edit.findChild<QWidget*>(QStringLiteral("iconWidget"));
    ASSERT_NE(icon, nullptr);
    // The leading dot makes the rule match a plain QWidget only, not its subclasses.
    EXPECT_EQ(icon->styleSheet(), QStringLiteral(".QWidget{background-image: url(:/images/login/icon_user.png);}"));
    EXPECT_EQ(icon->geometry(), QRect(4, 5, 16, 16));
}
