/*
 * Checks the signal order of C_TextButton and C_TextButton_A through SignalLog, which records each
 * signal as a short token in arrival order. C_TextButton underlines its text while hovered and, on
 * a press then release, emits dowm_clicked, clicked and Dclicked with its id; a leave between
 * press and release drops the click. C_TextButton_A emits the same signals but leaves its text
 * unchanged on hover.
 */
#include "C_TextButton.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QStringList>
#include <QTest>

#include "C_TextButton_A.h"
#include "PointerEvents.h"

namespace {

// Tokens: P for dowm_clicked, C for clicked, D plus the id for Dclicked, in and out for hover, so
// a whole sequence compares as one list.
struct SignalLog
{
    explicit SignalLog(C_TextButton* button)
    {
        QObject::connect(button, &C_TextButton::clicked, [this]() { events << QStringLiteral("C"); });
        QObject::connect(button, &C_TextButton::Dclicked, [this](int id) { events << QStringLiteral("D%1").arg(id); });
        QObject::connect(button, &C_TextButton::dowm_clicked, [this]() { events << QStringLiteral("P"); });
        QObject::connect(button, &C_TextButton::mouseIn, [this]() { events << QStringLiteral("in"); });
        QObject::connect(button, &C_TextButton::mouseOut, [this]() { events << QStringLiteral("out"); });
    }
    QStringList events;
};

TEST(C_TextButton, UnderlinesWhileHovered)
{
    C_TextButton button;
    button.SetText(QStringLiteral("忘记密码"));
    EXPECT_EQ(button.text(), QStringLiteral("忘记密码"));
    SignalLog log(&button);
    SendEnter(&button);
    // The underline is rich-text markup wrapped around the text, so text() returns the tags while
    // hovered.
    EXPECT_EQ(button.text(), QStringLiteral("<u>忘记密码</u>"));
    SendLeave(&button);
    EXPECT_EQ(button.text(), QStringLiteral("忘记密码"));
    EXPECT_EQ(log.events, QStringList({ "in", "out" }));
}

TEST(C_TextButton, ClickSendsClickedThenTheId)
{
    C_TextButton button;
    button.SetId(12);
    EXPECT_EQ(button.GetId(), 12);
    SignalLog log(&button);
    Press(&button);
    Release(&button);
    EXPECT_EQ(log.events, QStringList({ "P", "C", "D12" }));

    log.events.clear();
    // A release with no press is ignored, and a leave after a press cancels the click while still
    // emitting mouseOut.
    Release(&button);
    Press(&button);
    SendLeave(&button);
    Release(&button);
    EXPECT_EQ(log.events, QStringList({ "P", "out" }));
}

TEST(C_TextButton, NotClickableDoesNothing)
{
    C_TextButton button;
    button.SetText(QStringLiteral("注册"));
    // Turning clicking off also sets the arrow cursor and stops the underline and all signals,
    // hover included.
    button.SetClickable(false);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
    SignalLog log(&button);
    SendEnter(&button);
    EXPECT_EQ(button.text(), QStringLiteral("注册"));
    Press(&button);
    Release(&button);
    SendLeave(&button);
    EXPECT_TRUE(log.events.isEmpty());
}

TEST(C_TextButton_A, NeverUnderlines)
{
    C_TextButton_A button;
    button.SetText(QStringLiteral("link"));
    SignalLog log(&button);
    SendEnter(&button);
    EXPECT_EQ(button.text(), QStringLiteral("link"));
    Press(&button);
    SendLeave(&button);
    Release(&button);
    EXPECT_EQ(button.text(), QStringLiteral("link"));
    EXPECT_EQ(log.events, QStringList({ "in", "P", "out" }));
    Press(&button);
    Release(&button);
    // The second click's tokens follow the first three; with no SetId the id is 0, giving D0.
    EXPECT_EQ(log.events.mid(3), QStringList({ "P", "C", "D0" }));
}

} // namespace
