/*
 * Checks C_showMessage, a toast that shows its text escaped as plain text, grows with longer text,
 * fades and closes, and can run a countdown that emits signalUnshow. The fade starts with the
 * first message, and a later ShowMessage does not restart it. RunCountdown returns at once, runs
 * on the event loop, ignores a second call while running and does nothing when called from another
 * thread.
 */
#include "C_showMessage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

TEST(C_showMessage, ShowsTextAsPlainText)
{
    C_showMessage toast;
    toast.ShowMessage(QStringLiteral("<b>名字</b>&"));
    EXPECT_TRUE(toast.isVisible());
    // Markup and the ampersand come back HTML-escaped in MessageText, so the tags are shown rather
    // than applied.
    EXPECT_TRUE(toast.MessageText().contains(QStringLiteral("&lt;b&gt;名字&lt;/b&gt;&amp;")));
    // What a peer or a document said cannot ring, steer or turn the text around.
    toast.ShowMessage(QStringLiteral("a\x1b[2J\x07\nb") + QChar(0x202e) + QStringLiteral("c"));
    // Escape, bell and the right-to-left override are removed and the newline becomes a space,
    // giving a[2J bc between the label's tags.
    EXPECT_TRUE(toast.MessageText().contains(QStringLiteral(">a[2J bc<"))) << toast.MessageText().toStdString();
}

TEST(C_showMessage, ALongerMessageGrowsTheToastAndItsMask)
{
    C_showMessage toast;
    toast.ShowMessage(QStringLiteral("短"));
    const QString longer = QStringLiteral("这是一条比第一条长得多的消息，它需要更宽的提示框才能完整显示");
    toast.ShowMessage(longer);
    // processEvents lets the resize and mask update after the second message before they are
    // measured.
    QCoreApplication::processEvents();
    auto* label = toast.findChild<QLabel*>(QStringLiteral("toastMessageLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->width(), label->sizeHint().width());
    // The mask must cover the whole grown toast, not just the size of the first message.
    EXPECT_EQ(toast.mask().boundingRect(), toast.rect());
}

TEST(C_showMessage, TheFirstFadeToEndClosesTheToast)
{
    C_showMessage toast;
    QElapsedTimer clock;
    clock.start();
    toast.ShowMessage(QStringLiteral("一"));
    // The second message comes one second in; the toast must still close within FADE_MS plus 900
    // ms of the start, so that message does not restart the fade.
    QTimer::singleShot(1000, &toast, [&toast]() { toast.ShowMessage(QStringLiteral("二")); });
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !toast.isVisible(); }, 2 * C_showMessage::FADE_MS));
    EXPECT_LT(clock.elapsed(), C_showMessage::FADE_MS + 900);
}

TEST(C_showMessage, CountdownRunsOnTheEventLoopAndEmitsOnce)
{
    C_showMessage toast;
    QSignalSpy unshow(&toast, &C_showMessage::signalUnshow);
    toast.SetCountdown(1);
    toast.RunCountdown();
    EXPECT_TRUE(toast.isVisible());
    EXPECT_TRUE(toast.IsCountdownRunning());
    EXPECT_EQ(unshow.count(), 0); // returned at once
    toast.RunCountdown(); // already running: not started twice
    ASSERT_TRUE(unshow.wait(3000));
    // Waits a little longer so that a second emission, if any, would be counted.
    QTest::qWait(50);
    EXPECT_EQ(unshow.count(), 1);
    EXPECT_FALSE(toast.IsCountdownRunning());
}

TEST(C_showMessage, CountdownFromAnotherThreadIsRefused)
{
    C_showMessage toast;
    QSignalSpy unshow(&toast, &C_showMessage::signalUnshow);
    // RunCountdown on a worker thread is refused: the toast stays hidden, no countdown runs and
    // nothing is emitted.
    QThread* worker = QThread::create([&toast]() { toast.RunCountdown(); });
    worker->start();
    ASSERT_TRUE(worker->wait(5000));
    delete worker;
    EXPECT_FALSE(toast.isVisible());
    EXPECT_FALSE(toast.IsCountdownRunning());
    EXPECT_EQ(unshow.count(), 0);
}
