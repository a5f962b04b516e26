/*
 * Drives Ui_LoginSourceChooser with a store that records every source it is handed. A click opens
 * the source list, and pressing a source button closes it, swaps the icon picture and stores the
 * choice. A default selection then stores once more.
 */
#include "Ui_LoginSourceChooser.h"

#include <gtest/gtest.h>

#include <QList>
#include <QTest>

#include "My_button.h"

namespace {

class RecordingSourceStore : public LoginSourceStore
{
public:
    void StoreSource(int source) override { stored << source; }
    void StoreOwnAccounts() override { stored << 3; }
    QList<int> stored;
};

TEST(Ui_LoginSourceChooser, StoresAndShowsTheChosenSource)
{
    RecordingSourceStore store;
    Ui_LoginSourceChooser chooser(nullptr, &store);
    EXPECT_EQ(chooser.size(), QSize(224, 30));
    chooser.show();

    QTest::mouseClick(&chooser, Qt::LeftButton);
    EXPECT_TRUE(chooser.List()->isVisible());
    emit chooser.List()->ForumButton()->clicked();
    EXPECT_FALSE(chooser.List()->isVisible());
    EXPECT_EQ(chooser.SourceIconPicture(), QStringLiteral(":images/Halm/login_2/icon_from_bbs.png"));

    QTest::mouseClick(&chooser, Qt::LeftButton);
    emit chooser.List()->OwnServiceButton()->clicked();
    EXPECT_EQ(chooser.SourceIconPicture(), QStringLiteral(":images/Halm/login_2/icon_from_Halm.png"));

    chooser.SetSourceIcon(2);
    chooser.SelectDefaultSource();
    // One entry per store call, in call order. This recorder writes StoreOwnAccounts as 3, so it
    // cannot tell that call apart from StoreSource(3).
    EXPECT_EQ(store.stored, (QList<int> { 2, 3, 3 }));
    EXPECT_EQ(chooser.SourceIconPicture(), QStringLiteral(":images/Halm/login_2/icon_from_Halm.png"));
}

} // namespace
