/*
 * Drives C_Name_Edit through its rename cycle: slot_start_edit opens the line edit, the save
 * button commits, and an accepted new name emits signal_edit_name. While a commit is pending the
 * edit button's cell shows a spinner; FinishCommit ends it, keeping the new name on success and
 * restoring the old one on failure. The NameEditor fixture seeds each editor with the same
 * starting name and finds its children by object name, so those names must match the widget's.
 */
#include "C_Name_Edit.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "My_button.h"

namespace {

// Each test builds a fresh fixture, so a pending commit from one case cannot carry into the next.
struct NameEditor
{
    NameEditor()
    {
        editor.SetName(QStringLiteral("打印机A"));
        edit = editor.findChild<QLineEdit*>(QStringLiteral("nameLineEdit"));
        save = editor.findChild<QPushButton*>(QStringLiteral("saveNameButton"));
        editButton = editor.findChild<My_button*>(QStringLiteral("editNameButton"));
        spinner = editor.findChild<My_button*>(QStringLiteral("renameSpinner"));
    }

    // Starts editing, types the name and presses save.
    void Rename(const QString& name)
    {
        editor.slot_start_edit();
        edit->setText(name);
        QTest::mouseClick(save, Qt::LeftButton);
    }

    C_Name_Edit editor;
    QLineEdit* edit;
    QPushButton* save;
    My_button* editButton;
    My_button* spinner;
};

} // namespace

TEST(C_Name_Edit, ShowsAMarkupLikeNameAsPlainText)
{
    NameEditor n;
    auto* label = n.editor.findChild<QLabel*>(QStringLiteral("nameLabel"));
    ASSERT_NE(label, nullptr);
    // The string holds a heading and an image tag pointing at a local file; with plain text format
    // neither is rendered or loaded.
    const QString markup = QStringLiteral("<h1>big</h1><img src=\"/etc/hostname\">");
    n.editor.SetName(markup);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Shown as typed: as wide as the characters, one line high, and editable as such.
    EXPECT_NEAR(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(markup), 2);
    EXPECT_LT(label->sizeHint().height(), 2 * label->fontMetrics().height());
    n.editor.slot_start_edit();
    EXPECT_EQ(n.edit->text(), markup);
}

TEST(C_Name_Edit, RefusedNamesEmitNothingButSaveStillLeavesEditing)
{
    // Four refusals: the current name, empty, whitespace only, and one character past
    // MAXIMUM_LENGTH; each must leave the name and the edit button as they were.
    const QString refused[] = {
        QStringLiteral("打印机A"), // unchanged
        QString(),
        QStringLiteral("   "),
        QString(C_Name_Edit::MAXIMUM_LENGTH + 1, QLatin1Char('x')),
    };
    for (const QString& name : refused) {
        NameEditor f;
        QSignalSpy spy(&f.editor, &C_Name_Edit::signal_edit_name);
        f.Rename(name);
        EXPECT_EQ(spy.count(), 0) << name.size();
        // Save closes editing even when the name is refused, so the widget does not stay open.
        EXPECT_FALSE(f.editor.IsEditing());
        EXPECT_EQ(f.editor.GetName(), QStringLiteral("打印机A"));
        EXPECT_FALSE(f.editButton->isHidden());
    }
}

TEST(C_Name_Edit, CommitShowsTheNameAndSpinsUntilFinished)
{
    NameEditor f;
    QSignalSpy spy(&f.editor, &C_Name_Edit::signal_edit_name);
    // Exactly MAXIMUM_LENGTH characters is accepted, the boundary beside the refused
    // length-plus-one case.
    f.Rename(QString(C_Name_Edit::MAXIMUM_LENGTH, QLatin1Char('n')));
    ASSERT_EQ(spy.count(), 1);
    // The signal carries the name being replaced, not the new one.
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("打印机A"));
    EXPECT_EQ(f.editor.GetName().size(), C_Name_Edit::MAXIMUM_LENGTH);
    // Leaving the editor keeps the spinner in the button's cell while the rename is pending.
    EXPECT_FALSE(f.spinner->isHidden());
    EXPECT_TRUE(f.editButton->isHidden());
    // qWaitFor runs the event loop so the spinner can move off state 5 within two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return f.spinner->GetState() != 5; }, 2000));

    // A successful finish hides the spinner, brings back the edit button and keeps the new name.
    f.editor.FinishCommit(true);
    EXPECT_TRUE(f.spinner->isHidden());
    EXPECT_FALSE(f.editButton->isHidden());
    EXPECT_EQ(f.editor.GetName().size(), C_Name_Edit::MAXIMUM_LENGTH);
}

TEST(C_Name_Edit, FailedCommitShowsTheOldNameAgain)
{
    NameEditor f;
    f.Rename(QStringLiteral("新名字"));
    ASSERT_TRUE(f.editor.IsCommitPending());
    // A second commit while the first waits is refused.
    f.editor.SetEditing(true);
    f.edit->setText(QStringLiteral("又一个"));
    // SetEditing forces edit mode around a direct CommitName call, whose false result is the
    // refusal.
    EXPECT_FALSE(f.editor.CommitName());
    f.editor.SetEditing(false);

    // A failed finish rolls the shown name back to the one held before Rename and clears the
    // pending flag.
    f.editor.FinishCommit(false);
    EXPECT_EQ(f.editor.GetName(), QStringLiteral("打印机A"));
    EXPECT_FALSE(f.editor.IsCommitPending());
    EXPECT_FALSE(f.editButton->isHidden());
}

TEST(C_Name_Edit, CancelLeavesTheNameAsItWas)
{
    NameEditor f;
    f.editor.slot_start_edit();
    // Starting an edit hides the edit button; cancel must then drop the typed text and hide the
    // line edit.
    EXPECT_TRUE(f.editButton->isHidden());
    f.edit->setText(QStringLiteral("别的"));
    f.editor.slot_cancel_edit();
    EXPECT_FALSE(f.editor.IsEditing());
    EXPECT_EQ(f.editor.GetName(), QStringLiteral("打印机A"));
    EXPECT_TRUE(f.edit->isHidden());
}
