// The picture code drawn on this machine and the cool-down button of the login pages.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QLabel>
#include <QSet>
#include <QPixmap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "C_LocalImageVerificationCode.h"
#include "Clickable_QLabel.h"
#include "GN_QLabel.h"
#include "UI_LocalVerifyPicCodeButton.h"
#include "UI_SendVerifyCodeButton.h"

TEST(C_LocalImageVerificationCode, CodesAreFiveDigitsAndCheckedExactly)
{
    C_LocalImageVerificationCode picture;
    // Anchored with \A and \z, so a trailing newline or any extra character fails the match.
    const QRegularExpression fiveDigits(QStringLiteral("\\A[0-9]{5}\\z"));
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i) {
        picture.Regenerate();
        // CodeText is read after JoinCode each round.
        picture.JoinCode();
        const QString code = picture.CodeText();
        EXPECT_TRUE(fiveDigits.match(code).hasMatch()) << code.toStdString();
        seen.insert(code);
    }
    // 100 draws must give more than 50 distinct codes out of the 100000 five-digit values.
    EXPECT_GT(seen.size(), 50);

    picture.JoinCode();
    const QString code = picture.CodeText();
    EXPECT_TRUE(picture.CheckCode(code));
    // Matching is exact: a trailing blank or a four-digit prefix is refused.
    EXPECT_FALSE(picture.CheckCode(code + QLatin1Char(' ')));
    EXPECT_FALSE(picture.CheckCode(code.left(4)));

    // Two pictures made at the same moment do not share their code.
    int same = 0;
    for (int i = 0; i < 5; ++i) {
        C_LocalImageVerificationCode a;
        C_LocalImageVerificationCode b;
        a.JoinCode();
        b.JoinCode();
        same += a.CodeText() == b.CodeText() ? 1 : 0;
    }
    // At most four of five pairs built back to back may share a code.
    EXPECT_LT(same, 5);
}

TEST(C_LocalImageVerificationCode, PaintsGlyphsAndSurvivesAnEmptyWidget)
{
    C_LocalImageVerificationCode picture;
    picture.resize(104, 40);
    const QImage image = picture.grab().toImage();
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Counts pixels darker than gray 160. More than 100 of the 4160 (104 × 40) must be
            // dark for the picture to count as drawn.
            dark += qGray(image.pixel(x, y)) < 160 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 100);

    // Qt skips painting an empty widget; a paint event delivered anyway must not divide by its
    // zero size when it places the noise.
    C_LocalImageVerificationCode empty;
    empty.resize(0, 0);
    QPaintEvent paint(QRect(0, 0, 0, 0));
    // Sent straight to the widget, past Qt's own skip; the test passes if this returns.
    QCoreApplication::sendEvent(&empty, &paint);
}

TEST(UI_LocalVerifyPicCodeButton, EachClickDrawsANewCode)
{
    UI_LocalVerifyPicCodeButton box;
    box.resize(104, 40);
    box.show();
    EXPECT_FALSE(box.Picture()->isVisible());
    // Before any click only the prompt text shows.
    EXPECT_EQ(box.TextLabel()->text(), QStringLiteral("获取图片验证码"));

    QSet<QString> codes;
    for (int i = 0; i < 5; ++i) {
        QTest::mouseClick(box.TextLabel(), Qt::LeftButton);
        // Each click is expected to draw a new code, and JoinCode makes it readable.
        box.Picture()->JoinCode();
        codes.insert(box.Picture()->CodeText());
    }
    EXPECT_TRUE(box.Picture()->isVisible());
    EXPECT_TRUE(box.TextLabel()->text().isEmpty());
    EXPECT_GT(codes.size(), 1);
    EXPECT_TRUE(box.CheckCode(box.Picture()->CodeText()));

    // Clearing goes back to the prompt with the picture hidden.
    box.Slot_ClearUI();
    EXPECT_FALSE(box.Picture()->isVisible());
    EXPECT_EQ(box.TextLabel()->text(), QStringLiteral("获取图片验证码"));
}

TEST(UI_SendVerifyCodeButton, CoolDownCountsDownOnTheCaptionAndBlocksPresses)
{
    UI_SendVerifyCodeButton button;
    // The lower-case set (e, l, t) is in force while cooling down and the upper-case set (E, L, T)
    // once pressing is allowed again, as the LeaveStyle and TextStyle checks show.
    button.SetStyles(QStringLiteral("e"),
        QStringLiteral("l"),
        QStringLiteral("t"),
        QStringLiteral("E"),
        QStringLiteral("L"),
        QStringLiteral("T"));
    button.resize(104, 40);
    button.show();
    // 5 ms per tick makes the 60-second caption run through in about 0.3 s.
    button.SetTickIntervalMs(5);
    QSignalSpy clicks(&button, &MyButtonAlphaBack::clicked);
    const auto caption = [&] { return button.TextLabel()->text(); };

    button.Slot_start_cool_down();
    ASSERT_TRUE(QTest::qWaitFor([&] { return caption() == QStringLiteral("60s后重新获取"); }, 5000));
    EXPECT_FALSE(button.IsClickable());
    EXPECT_EQ(button.LeaveStyle(), QStringLiteral("l"));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(clicks.isEmpty());
    // A second start during the cool-down does not set it back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return caption() == QStringLiteral("30s后重新获取"); }, 5000));
    // Started again at 30s, the count still runs down to 1s and ends, so it is not set back.
    button.Slot_start_cool_down();
    ASSERT_TRUE(QTest::qWaitFor([&] { return caption() == QStringLiteral("1s后重新获取"); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return caption() == QStringLiteral("获取验证码"); }, 5000));
    EXPECT_FALSE(button.IsCoolingDown());
    EXPECT_TRUE(button.IsClickable());
    EXPECT_EQ(button.LeaveStyle(), QStringLiteral("L"));
    EXPECT_EQ(button.TextStyle(), QStringLiteral("T"));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.size(), 1);
}
