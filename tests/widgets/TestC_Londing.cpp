/*
 * Exercises three small panels. C_Londing's SetState picks a message and whether the cancel button
 * shows from its kind argument, and clicking cancel emits this_delete and hides the panel.
 * SyncFolder_ViewTable_ItemRow_Mask sizes itself to its parent row and builds its spinner only
 * once. C_RightMsg is checked for its fixed size and its hideable picture.
 */
#include "C_Londing.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "C_RightMsg.h"
#include "My_button.h"
#include "SyncFolder_ViewTable_ItemRow_Mask.h"

TEST(C_Londing, StatesSetTheMessageAndTheCancelButton)
{
    C_Londing panel;
    auto* cancel = panel.findChild<QPushButton*>(QStringLiteral("waitingCancelButton"));
    // Each case gives a kind, a substring the message must then contain, and whether cancel must
    // show; the same markup text goes in every time, so kinds 3 and 4 show it is inserted
    // HTML-escaped.
    struct
    {
        int kind;
        const char* contains;
        bool cancelShown;
    } const cases[] = {
        { 1, "登录中", false },
        { 0, "正在获取远程数据", true },
        { 3, "&lt;a href=x&gt;", false },
        { 4, "&lt;a href=x&gt;", true },
        { 2, "正在加载用户数据", false },
    };
    for (const auto& c : cases) {
        panel.SetState(QStringLiteral("<a href=x>"), c.kind);
        EXPECT_TRUE(panel.GetText().contains(QString::fromUtf8(c.contains))) << c.kind;
        EXPECT_EQ(!cancel->isHidden(), c.cancelShown) << c.kind;
    }
    // Kind 5 matches no case: the message must stay exactly as it was and cancel must hide.
    const QString before = panel.GetText();
    panel.SetState(QStringLiteral("x"), 5);
    EXPECT_EQ(panel.GetText(), before);
    EXPECT_TRUE(cancel->isHidden());

    QSignalSpy gone(&panel, &C_Londing::this_delete);
    // The panel is shown first so the hide caused by cancel can be observed.
    panel.show();
    cancel->click();
    EXPECT_EQ(gone.count(), 1);
    EXPECT_FALSE(panel.isVisible());
}

TEST(SyncFolder_ViewTable_ItemRow_Mask, StartsOnceAndSpins)
{
    QWidget row;
    row.resize(300, 40);
    SyncFolder_ViewTable_ItemRow_Mask mask(&row);
    // Called twice on purpose: the child counts below show the second call adds no extra button or
    // layout.
    mask.StartMask();
    mask.StartMask();
    EXPECT_EQ(mask.size(), QSize(300, 40));
    EXPECT_EQ(mask.findChildren<My_button*>().size(), 1);
    EXPECT_EQ(mask.findChildren<QGridLayout*>().size(), 1);
    // qWaitFor runs the event loop for up to two seconds, so a state reached later by a timer
    // still counts.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return mask.Spinner()->GetState() == 2; }, 2000));
}

TEST(C_RightMsg, IsAFixedPanelThatHidesItsPicture)
{
    C_RightMsg panel(nullptr, 0);
    EXPECT_EQ(panel.size(), QSize(220, 120));
    panel.ShowPicture(false);
    EXPECT_TRUE(panel.findChild<QWidget*>(QStringLiteral("pictureMessageLabel"))->isHidden());
}
