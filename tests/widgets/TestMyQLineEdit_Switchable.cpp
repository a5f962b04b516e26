/*
 * Drives MyQLineEdit_Switchable, a field that shows its text in a disabled QTextEdit and switches
 * to editing, with ok and cancel buttons, when it is clicked. The fixture finds those three
 * children by object name and gives each test a field 240 x 30 whose text is limited to 10 UTF-16
 * units. The length tests insert text through the editor's own cursor and check where the surplus
 * is cut and where the cursor ends. The mode tests check the click, ok, cancel and lock rules
 * together with the signals they send.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

#include <atomic>

#include "MyQLineEdit_Switchable.h"
#include "My_button.h"
#include "WidgetResources.h"

namespace {

std::atomic<int> g_qtWarnings{0};

// Message handler that counts warning, critical and fatal messages; debug and info output is not
// counted.
void CountWarnings(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        ++g_qtWarnings;
    }
}

class MyQLineEdit_SwitchableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitWidgetResources();
        // The editor is 200 x 30 with a 40-wide strip beside it, and the last argument is the
        // maximum length of 10 that the cut cases rely on; StylesAndWrapping checks the resulting
        // sizes.
        field.SetSize(200, 30, 40, 10);
        editor = field.findChild<QTextEdit*>(QStringLiteral("textEditor"));
        ok = field.findChild<My_button*>(QStringLiteral("okButton"));
        cancel = field.findChild<My_button*>(QStringLiteral("cancelButton"));
        // An ASSERT in SetUp ends the test before any of the three pointers can be used while
        // null.
        ASSERT_TRUE(editor && ok && cancel);
    }

    void insertAt(int position, const QString& text)
    {
        QTextCursor cursor = editor->textCursor();
        // textCursor returns a copy, so the moved cursor has to be set back on the editor before
        // inserting.
        cursor.setPosition(position);
        editor->setTextCursor(cursor);
        editor->textCursor().insertText(text); // as a paste does
    }

    // x 220 lies in the strip to the right of the 200-wide editor, so the click goes to the field
    // itself.
    void clickField() { QTest::mouseClick(&field, Qt::LeftButton, Qt::NoModifier, QPoint(220, 15)); }

    // The two checks are not opposites: a half-switched field, such as an enabled editor with
    // hidden buttons, fails both.
    bool inEditMode() const { return editor->isEnabled() && !ok->isHidden() && !cancel->isHidden(); }
    bool inDisplayMode() const { return !editor->isEnabled() && ok->isHidden() && cancel->isHidden(); }

    MyQLineEdit_Switchable field;
    QTextEdit* editor = nullptr;
    My_button* ok = nullptr;
    My_button* cancel = nullptr;
};

struct CutCase
{
    const char* name;
    int insertAt;
    const char* inserted;
    const char* expectedText;
    int expectedCursor;
};

} // namespace

TEST_F(MyQLineEdit_SwitchableTest, TextBeyondTheMaximumIsCutWhereItCameIn)
{
    // Maximum 10, "abcdefgh" present.
    const CutCase cases[] = {
        {"paste 5 at the end keeps 2", 8, "12345", "abcdefgh12", 10},
        {"paste 3 in the middle keeps 2", 2, "XYZ", "abXYcdefgh", 4},
        {"paste at the start keeps 2", 0, "12345", "12abcdefgh", 2},
        {"exactly up to the maximum is kept", 8, "12", "abcdefgh12", 10},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // SetText restarts every case from the same 8 characters, so no case sees the result of
        // the one before.
        field.SetText(QStringLiteral("abcdefgh"));
        // Example: "XYZ" inserted at 2 makes 11 units; the one extra unit is cut from the end of
        // what came in, leaving "abXYcdefgh" with the cursor after "abXY", at 4.
        insertAt(c.insertAt, QString::fromUtf8(c.inserted));
        EXPECT_EQ(editor->toPlainText(), QString::fromUtf8(c.expectedText));
        EXPECT_EQ(editor->textCursor().position(), c.expectedCursor);
    }
}

TEST_F(MyQLineEdit_SwitchableTest, CutNeverSplitsASurrogatePair)
{
    // Maximum 10 UTF-16 units; U+1F600 takes two. Each cut would end or start between them.
    const QString emoji = QStringLiteral("\U0001F600");
    const struct
    {
        const char* name;
        QString present;
        int insertAt; // -1: SetText, which leaves the cursor in front of the surplus
        QString inserted;
        QString expectedText;
        int expectedCursor;
    } cases[] = {
        {"paste at the end", QStringLiteral("abcdefgh"), 8, QStringLiteral("x") + emoji + QStringLiteral("yz"),
            QStringLiteral("abcdefghx"), 9},
        {"paste in the middle", QStringLiteral("abcdefgh"), 4, QStringLiteral("x") + emoji,
            QStringLiteral("abcdxefgh"), 5},
        {"text set by the program", QString(), -1, QStringLiteral("abcdefghi") + emoji + QStringLiteral("z"),
            QStringLiteral("abcdefghi"), 9},
        {"whole pair up to the maximum is kept", QStringLiteral("abcdefgh"), 8, emoji + QStringLiteral("z"),
            QStringLiteral("abcdefgh") + emoji, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.insertAt < 0) {
            // Example: "abcdefghi", the emoji and "z" make 12 units; keeping 10 would end between
            // the emoji's two halves, so the cut falls back to 9 and the cursor stays at 9.
            field.SetText(c.inserted);
        } else {
            field.SetText(c.present);
            // Example: "x", the emoji and "yz" inserted at 8 make 13 units; keeping 2 of the 5
            // inserted would leave half the emoji, so only "x" stays and the cursor ends at 9.
            insertAt(c.insertAt, c.inserted);
        }
        EXPECT_EQ(editor->toPlainText(), c.expectedText);
        EXPECT_EQ(editor->textCursor().position(), c.expectedCursor);
    }
}

TEST_F(MyQLineEdit_SwitchableTest, OverlongTextSetByTheProgramKeepsItsStartWithoutWarnings)
{
    // SetText leaves the cursor at the start, in front of the surplus.
    g_qtWarnings = 0;
    // The handler is installed only around SetText, so only warnings raised while setting and
    // cutting the text are counted, and the previous handler is back before the checks run.
    const QtMessageHandler previous = qInstallMessageHandler(CountWarnings);
    field.SetText(QStringLiteral("一二三四五六七八九十abcde"));
    qInstallMessageHandler(previous);

    // 15 characters are cut to the first 10; the cursor, which SetText left at the start, ends at
    // the cut, 10.
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("一二三四五六七八九十"));
    EXPECT_EQ(editor->textCursor().position(), 10);
    EXPECT_EQ(g_qtWarnings, 0);
}

TEST_F(MyQLineEdit_SwitchableTest, NegativeMaximumKeepsNothingAndEnds)
{
    // Cutting to a negative maximum would find a surplus in the empty text for ever.
    field.SetSize(200, 30, 40, -1);
    field.SetText(QStringLiteral("abc"));
    // An empty result, with the test returning at all, shows that the cut stops.
    EXPECT_EQ(editor->toPlainText(), QString());
}

TEST_F(MyQLineEdit_SwitchableTest, ClicksSwitchModesAndCancelKeepsEditing)
{
    field.SetText(QStringLiteral("旧名称"));
    // With the lock off, the field shows display mode and the tooltip asking for a click.
    field.SetLocked(false);
    EXPECT_TRUE(inDisplayMode());
    EXPECT_EQ(field.toolTip(), QStringLiteral("鼠标点击修改"));

    clickField();
    EXPECT_TRUE(inEditMode());
    EXPECT_EQ(field.toolTip(), QString());

    editor->setPlainText(QStringLiteral("新名称"));
    // Cancel restores the text saved before editing, but edit mode stays open.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("旧名称"));
    EXPECT_TRUE(inEditMode());

    editor->setPlainText(QStringLiteral("再改"));
    clickField(); // a second click leaves edit mode and drops the edit
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("旧名称"));
    EXPECT_TRUE(inDisplayMode());
}

TEST_F(MyQLineEdit_SwitchableTest, OkReportsOnlyAChangedText)
{
    QSignalSpy changed(&field, &MyQLineEdit_Switchable::signal_this_txt_changed);
    field.SetText(QStringLiteral("abc"));
    clickField();

    // Ok with the text unchanged sends no signal.
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(changed.count(), 0);

    editor->setPlainText(QStringLiteral("abcd"));
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("abcd"));
    // Ok with a new text reports it once and leaves the field in edit mode.
    EXPECT_TRUE(inEditMode());

    // The edited text is now the saved one: leaving edit mode keeps it.
    clickField();
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("abcd"));
}

TEST_F(MyQLineEdit_SwitchableTest, LockedFieldIgnoresClicks)
{
    QSignalSpy clicked(&field, &MyQLineEdit_Switchable::clicked);
    // A locked field still emits clicked for the click, but it neither switches mode nor shows the
    // tooltip.
    field.SetLocked(true);
    EXPECT_TRUE(inDisplayMode());
    EXPECT_EQ(field.toolTip(), QString());

    clickField();
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(inDisplayMode());
    EXPECT_EQ(field.toolTip(), QString());
}

TEST_F(MyQLineEdit_SwitchableTest, StylesAndWrapping)
{
    // The first style is the editor's in edit mode, the second in display mode.
    field.SetStyles(QStringLiteral("background:white;"), QStringLiteral("background:transparent;"));
    field.SetEditMode(true);
    EXPECT_EQ(editor->styleSheet(), QStringLiteral("background:white;"));
    field.SetEditMode(false);
    EXPECT_EQ(editor->styleSheet(), QStringLiteral("background:transparent;"));

    field.SetWordWrap(false);
    // With wrapping off, the editor wraps only at a fixed column width of 1500.
    EXPECT_EQ(editor->lineWrapMode(), QTextEdit::FixedColumnWidth);
    EXPECT_EQ(editor->lineWrapColumnOrWidth(), 1500);
    field.SetWordWrap(true);
    EXPECT_EQ(editor->lineWrapMode(), QTextEdit::WidgetWidth);

    EXPECT_EQ(field.size(), QSize(240, 30));
    EXPECT_EQ(editor->size(), QSize(200, 30));
}
