/*
 * Tests Ui_LongTxtEditer, a one-line preview of a long text with a link that opens a
 * Ui_LongTxtEditer_Detail popup for reading or editing. The preview shows the text with its blanks
 * simplified and is cut only when it is too wide, while Text() keeps the original; the link hides
 * only for short read-only texts. Saving from the popup emits signal_this_txt_changed with the
 * edited text and leaves both the preview and Text() as they were. The popup's editor refuses
 * input past the maximum length given to the constructor, yet it still shows and returns a longer
 * text set from outside.
 */
#include "Ui_LongTxtEditer.h"
#include "Ui_LongTxtEditer_Detail.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

#include "C_TextButton.h"
#include "MyButtonAlphaBack.h"

namespace {

void Click(QWidget* widget)
{
    // A press and a release at (2, 2) inside the widget make one full click; widgets that act on
    // release need both.
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
}

QString Repeat(const QString& piece, int times)
{
    // Builds times copies of piece; a times of zero or less yields an empty string.
    QString text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

TEST(Ui_LongTxtEditer, PreviewShortensOnlyTooWideTextsAndHidesTheLinkOnlyForShortReadOnlyTexts)
{
    const QString cjk150 = Repeat(QStringLiteral("字"), 150);
    const QString latin150 = Repeat(QStringLiteral("a"), 150);
    struct Case
    {
        const char* name;
        bool readOnly;
        QString text;
        QString shown;
        bool linkHidden;
    };
    // Expected previews for a maximum of 100. Short texts stay whole. 150 CJK characters are too
    // wide and become their first 97 characters plus three dots, 100 in all. 150 Latin letters
    // exceed the length but not the width, so they stay whole.
    const Case cases[] = {
        { "short read-only", true, Repeat(QStringLiteral("b"), 40), Repeat(QStringLiteral("b"), 40), true },
        { "short editable", false, Repeat(QStringLiteral("b"), 40), Repeat(QStringLiteral("b"), 40), false },
        { "blanks simplified", true, QStringLiteral("  a \n\t b  "), QStringLiteral("a b"), true },
        { "simplified length at the maximum",
            true,
            Repeat(QStringLiteral("c"), 100),
            Repeat(QStringLiteral("c"), 100),
            false },
        { "wide CJK is cut to 97 characters", true, cjk150, cjk150.left(97) + QStringLiteral("..."), false },
        { "long but narrow Latin stays whole", true, latin150, latin150, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh editor for each case keeps the mode and text of one case out of the next; 100 is
        // the maximum length.
        Ui_LongTxtEditer editor(nullptr, 100);
        editor.SetReadOnly(c.readOnly);
        editor.SetText(c.text);
        EXPECT_EQ(editor.TextLabel()->text(), c.shown);
        EXPECT_EQ(editor.LinkButton()->isHidden(), c.linkHidden);
        // Text() must return the input unchanged, even when the preview was simplified or cut.
        EXPECT_EQ(editor.Text(), c.text);
    }
}

TEST(Ui_LongTxtEditer, LinkTextsFollowTheModeAndPlaceTheLinkByItsWidth)
{
    Ui_LongTxtEditer editor(nullptr, 100);
    // The default geometry is a 680x60 editor with the 40x26 link at (620, 29): 680 - 620 - 40
    // leaves 20 pixels on the right, and 60 - 29 - 26 leaves 5 at the bottom.
    EXPECT_EQ(editor.size(), QSize(680, 60));
    EXPECT_EQ(editor.LinkButton()->geometry(), QRect(620, 29, 40, 26));
    EXPECT_EQ(editor.Popup()->TitleLabel()->text(), QStringLiteral("项目介绍-详情:"));

    editor.SetReadOnly(true);
    EXPECT_EQ(editor.LinkButton()->Text(), QStringLiteral("详情>>"));
    // Read-only mode hides the popup's save button, and editable mode shows it again.
    EXPECT_TRUE(editor.Popup()->SaveButton()->isHidden());
    editor.SetReadOnly(false);
    EXPECT_EQ(editor.LinkButton()->Text(), QStringLiteral("编辑>>"));
    EXPECT_FALSE(editor.Popup()->SaveButton()->isHidden());

    Ui_LongTxtEditer sized(nullptr, QStringLiteral("T"), 300, 80, 10);
    sized.SetButtonTexts(QStringLiteral("改动"), QStringLiteral("看看"));
    EXPECT_EQ(sized.LinkButton()->Text(), QStringLiteral("改动>>"));
    // The link is placed from the given size: 300 - 49 = 251 and 80 - 31 = 49. Its width follows
    // the link text and is 39 here instead of 40.
    EXPECT_EQ(sized.LinkButton()->geometry(), QRect(300 - 49, 80 - 31, 39, 26));
    sized.SetReadOnly(true);
    EXPECT_EQ(sized.LinkButton()->Text(), QStringLiteral("看看>>"));
}

TEST(Ui_LongTxtEditer, SaveReportsTheEditedTextAndLeavesThePreview)
{
    QWidget screen;
    // Moving the window gives non-zero global offsets, so the popup position check really depends
    // on mapToGlobal.
    screen.move(100, 50);
    auto* editor = new Ui_LongTxtEditer(&screen, 100);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    editor->SetText(QStringLiteral("first  text"));
    // The spy starts after SetText, so only the save below is counted.
    QSignalSpy changed(editor, &Ui_LongTxtEditer::signal_this_txt_changed);

    Click(editor->LinkButton());
    Ui_LongTxtEditer_Detail* popup = editor->Popup();
    ASSERT_TRUE(popup->isVisible());
    // The popup gets the full text, not the simplified preview.
    EXPECT_EQ(popup->Text(), QStringLiteral("first  text"));
    // The 500x300 popup opens 5 pixels right of and 65 below the preview label's origin, in global
    // coordinates.
    EXPECT_EQ(popup->geometry(), QRect(editor->TextLabel()->mapToGlobal(QPoint(5, 65)), QSize(500, 300)));

    auto* edit = popup->findChild<QTextEdit*>(QStringLiteral("detailEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setPlainText(QStringLiteral("second"));
    Click(popup->SaveButton());
    EXPECT_FALSE(popup->isVisible());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("second"));
    // Saving only emits the new text; the preview still shows the simplified old text.
    EXPECT_EQ(editor->TextLabel()->text(), QStringLiteral("first text"));
    EXPECT_EQ(editor->Text(), QStringLiteral("first  text"));
}

TEST(Ui_LongTxtEditer, EditorNeverHoldsMoreThanTheMaximumLength)
{
    Ui_LongTxtEditer editor(nullptr, 5);
    Ui_LongTxtEditer_Detail* popup = editor.Popup();
    auto* edit = popup->findChild<QTextEdit*>(QStringLiteral("detailEdit"));
    ASSERT_NE(edit, nullptr);
    QSignalSpy changed(&editor, &Ui_LongTxtEditer::signal_this_txt_changed);

    // Typing 7 characters against a maximum of 5 keeps only the first 5.
    QTest::keyClicks(edit, QStringLiteral("abcdefg"));
    EXPECT_EQ(popup->Text(), QStringLiteral("abcde"));
    // Typing goes on at the end, and is refused there too.
    QTest::keyClicks(edit, QStringLiteral("h"));
    EXPECT_EQ(popup->Text(), QStringLiteral("abcde"));
    // A surrogate pair at the cut is not split.
    popup->SetText(QStringLiteral("abcd"));
    edit->moveCursor(QTextCursor::End);
    // U+1F600 takes two UTF-16 units. After abcd only one unit still fits, so the whole character
    // is refused rather than half of it kept.
    edit->insertPlainText(QString::fromUcs4(U"\U0001F600"));
    EXPECT_EQ(popup->Text(), QStringLiteral("abcd"));

    // Calling the save slot directly needs no visible popup.
    popup->slot_mbtn_ok_clicked();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("abcd"));
}

TEST(Ui_LongTxtEditer, PopupShowsAndKeepsATextLongerThanTheMaximum)
{
    const QString text = Repeat(QStringLiteral("a"), 150);
    for (const bool readOnly : { true, false }) {
        Ui_LongTxtEditer editor(nullptr, 100);
        editor.SetReadOnly(readOnly);
        editor.SetText(text);
        QSignalSpy changed(&editor, &Ui_LongTxtEditer::signal_this_txt_changed);
        // Opening the popup through the slot hands it all 150 characters, despite the maximum of
        // 100.
        editor.slot_clicked_btn_edit();
        Ui_LongTxtEditer_Detail* popup = editor.Popup();
        EXPECT_EQ(popup->Text(), text) << readOnly;
        if (readOnly) {
            // A read-only popup has no save path to check.
            continue;
        }
        // Saved unedited, the whole text comes back; typing may not lengthen it.
        popup->slot_mbtn_ok_clicked();
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.at(0).at(0).toString(), text);
        auto* edit = popup->findChild<QTextEdit*>(QStringLiteral("detailEdit"));
        edit->moveCursor(QTextCursor::End);
        // A key typed at the end of the over-long text is refused, so the text stays at 150
        // characters.
        QTest::keyClicks(edit, QStringLiteral("b"));
        EXPECT_EQ(popup->Text(), text);
    }
}

} // namespace
