/*
 * Checks four small wrappers that turn Qt input into custom signals: the text edit's send key in
 * each mode, the action's value read at trigger time, the menu's signal on hiding, and the
 * widget's press and release signals.
 */
#include "EventSignalWidgets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QSignalSpy>
#include <QTest>

TEST(C_KZTextEdit, SendKeyDependsOnTheMode)
{
    struct
    {
        int mode;
        Qt::KeyboardModifiers modifiers;
        bool sends;
    } const cases[] = {
        { 2, Qt::ControlModifier, true },
        { 2, Qt::NoModifier, false },
        { 1, Qt::NoModifier, true },
    };
    // Mode 2 sends only on Ctrl+Return, and mode 1 sends on a plain Return. A Return that sends is
    // swallowed, so the text stays "ab"; one that does not send inserts a newline.
    for (const auto& c : cases) {
        C_KZTextEdit edit;
        edit.SetSendMode(c.mode);
        QSignalSpy trigger(&edit, &C_KZTextEdit::triggerSignal);
        QTest::keyClicks(&edit, QStringLiteral("ab"));
        QTest::keyClick(&edit, Qt::Key_Return, c.modifiers);
        EXPECT_EQ(trigger.count(), c.sends ? 1 : 0) << c.mode;
        EXPECT_EQ(edit.GetText(), c.sends ? QStringLiteral("ab") : QStringLiteral("ab\n")) << c.mode;
    }
}

TEST(C_QAction, TriggerCarriesTheCurrentValue)
{
    C_QAction action(QStringLiteral("打开"), "first");
    std::vector<std::string> values;
    QObject::connect(&action, &C_QAction::triggered_signals, [&values](const std::string& v) { values.push_back(v); });
    // The value is read when the action triggers, so SetValue after construction replaces "first".
    action.SetValue("second");
    action.trigger();
    EXPECT_EQ(values, std::vector<std::string> { "second" });
}

TEST(C_QMenu, HidingEmitsSignalDelete)
{
    C_QMenu menu;
    QSignalSpy spy(&menu, &C_QMenu::signalDelete);
    menu.SetMenuHidden(false);
    menu.SetMenuHidden(true);
    // Across a show and a hide, exactly one signalDelete is counted.
    EXPECT_EQ(spy.count(), 1);
}

TEST(C_QWidget, MouseEventsBecomeSignals)
{
    C_QWidget widget;
    QSignalSpy pressed(&widget, &C_QWidget::signalsMousePEvent);
    QSignalSpy released(&widget, &C_QWidget::signalsMouseREvent);
    QTest::mouseClick(&widget, Qt::LeftButton);
    EXPECT_EQ(pressed.count(), 1);
    // One click yields one press signal and one release signal.
    EXPECT_EQ(released.count(), 1);
}
