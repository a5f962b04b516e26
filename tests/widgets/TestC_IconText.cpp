/*
 * Checks C_IconText, an item of icon, title and note labels laid out by the type given to its
 * constructor, and C_Table_Item, a cell holding one child widget whose width it passes on. The
 * tests cover how much room the title gets per type, escaping of texts, refusal of oversized icon
 * pictures built from generated GIF bytes, clicks arriving through child labels, where the check
 * box lives, and deletion of every type. Expected elisions are computed from the default font.
 */
#include "C_IconText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "C_Table_Item.h"
#include "KZ_Label.h"
#include "PictureBytes.h"

namespace {

// Long enough to be elided within 80 or 100 pixels of the default font.
const QString LONG_TITLE = QStringLiteral("A title that is certainly wider than one hundred pixels");

} // namespace

TEST(C_IconText, CaptionWidthElidesByType)
{
    // Expectations use the application's default font, so they hold only while the title label
    // uses it too.
    const QFontMetrics metrics { QFont() };
    struct
    {
        int type;
        int room; // -1: the text stays whole
    } const cases[] = { { 0, 100 }, { 1, 80 }, { 2, -1 } };
    for (const auto& c : cases) {
        C_IconText item(0, c.type);
        item.SetTitle(LONG_TITLE);
        // The call returns the item's type; from a caption width of 155, type 0 leaves 100 pixels
        // for the title, type 1 leaves 80, and type 2 does not elide.
        EXPECT_EQ(item.SetCaptionWidth(155), c.type);
        const QString shown = item.TitleLabel()->text();
        if (c.room < 0) {
            EXPECT_EQ(shown, LONG_TITLE);
        } else {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << c.type;
            EXPECT_EQ(shown, metrics.elidedText(LONG_TITLE, Qt::ElideRight, c.room)) << c.type;
        }
    }
}

TEST(C_IconText, TextsAreNeverTakenAsMarkup)
{
    C_IconText item(0, 0);
    item.SetNote(QStringLiteral("<img src=x>"));
    EXPECT_TRUE(item.NoteLabel()->text().contains(QStringLiteral("&lt;img src=x&gt;")));
    item.SetTitle(QStringLiteral("<b>x</b>"));
    // Wide enough that nothing is elided, so the escaping below is checked on the whole title.
    item.SetCaptionWidth(600);
    EXPECT_EQ(item.TitleLabel()->textFormat(), Qt::PlainText);
    // Underlining switches the title to markup, so the text is escaped inside the u tags.
    item.SetUnderline(true);
    EXPECT_EQ(item.TitleLabel()->text(), QStringLiteral("<u>&lt;b&gt;x&lt;/b&gt;</u>"));
}

TEST(C_IconText, AnIconFileIsReadWithinThePictureLimits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString small = dir.filePath(QStringLiteral("small.gif"));
    const QString huge = dir.filePath(QStringLiteral("huge.gif")); // 35 bytes, 65535 x 4000 pixels
    ASSERT_TRUE(PictureBytes::write(small, PictureBytes::gif(QSize(20, 10), QPoint(0, 0), QSize(20, 10))));
    ASSERT_TRUE(PictureBytes::write(huge, PictureBytes::gif(QSize(65535, 4000), QPoint(0, 0), QSize(100, 100))));
    C_IconText item(0, 0);
    auto* icon = item.findChild<QWidget*>(QStringLiteral("iconPicture"));
    ASSERT_NE(icon, nullptr);
    // The icon is read back as the texture of its background brush; a null texture means no
    // picture is shown.
    const auto shown = [icon] { return icon->palette().brush(icon->backgroundRole()).texture(); };

    item.SetIconFile(small);
    EXPECT_FALSE(shown().isNull());
    // The header declares 65535 x 4000 pixels in 35 bytes; the file is refused and the small icon
    // shown before is cleared, not kept.
    item.SetIconFile(huge);
    EXPECT_TRUE(shown().isNull());
    item.SetIconFile(dir.filePath(QStringLiteral("missing.png")));
    EXPECT_TRUE(shown().isNull());
}

TEST(C_IconText, AReleaseOnALabelClicksTheItem)
{
    C_IconText item(0, 1);
    QSignalSpy clicked(&item, &C_IconText::clicked);
    // Gives the label room so that (5, 5) lies inside it.
    item.TitleLabel()->resize(50, 20);
    QTest::mouseClick(item.TitleLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(clicked.count(), 1);
}

TEST(C_IconText, AShownCheckBoxIsPartOfTheItemOfEveryType)
{
    for (const int type : { 0, 1, 2, 3 }) {
        C_IconText item(0, type);
        item.SetCheckBoxShown(true);
        // The check box must never become a separate top-level window, for any type.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            EXPECT_EQ(qobject_cast<QCheckBox*>(window), nullptr) << type;
        }
        auto* box = item.findChild<QCheckBox*>();
        ASSERT_NE(box, nullptr) << type;
        EXPECT_TRUE(box->isVisibleTo(&item)) << type;
    }
}

TEST(C_IconText, EveryTypeIsFreedCleanly)
{
    // Type 0 nests the second-line grid in the main grid; types 1 and 2 leave widgets unplaced.
    for (int type : { 0, 1, 2, 7 }) {
        auto* item = new C_IconText(0, type);
        item->SetCheckBoxShown(true);
        // Type 7 lies outside the types used elsewhere; the test only requires construction and
        // deletion to complete.
        delete item;
    }
    SUCCEED();
}

TEST(C_Table_Item, SettingTheSameChildAgainKeepsIt)
{
    C_Table_Item cell(nullptr, true);
    QPointer<QLabel> first = new QLabel(QStringLiteral("first label text that is long enough to be cut"));
    // Setting the same widget twice must neither delete nor replace it.
    cell.SetItemWidget(first, 1);
    cell.SetItemWidget(first, 1);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(cell.GetItemWidget(), first.data());

    // A cell width of 60 leaves 50 pixels for the text, and FullText keeps the uncut original that
    // the elision starts from.
    cell.SetItemWidth(60);
    EXPECT_EQ(first->text(), QFontMetrics(QFont()).elidedText(cell.FullText(), Qt::ElideRight, 50));

    auto* second = new C_IconText(0, 1);
    // A different widget replaces the first, which is deleted; the cell width then reaches the
    // C_IconText, whose type 1 leaves 80 pixels of 155.
    cell.SetItemWidget(second, 2);
    EXPECT_TRUE(first.isNull());
    second->SetTitle(LONG_TITLE);
    cell.SetItemWidth(155);
    EXPECT_EQ(second->TitleLabel()->text(), QFontMetrics(QFont()).elidedText(LONG_TITLE, Qt::ElideRight, 80));
}
