/*
 * Builds a text field that switches between display and edit, from a QTextEdit and two image
 * buttons. A click on the widget itself runs slot_this_clicked, which toggles edit mode unless the
 * field is locked; leaving edit mode puts the saved text back. OK stores the editor's text as the
 * saved text and emits it when it differs, while cancel restores the saved text but stays in edit
 * mode. Once SetSize has run, every editor change passes through the length check.
 */
#include "MyQLineEdit_Switchable.h"

#include <algorithm>

#include <QGridLayout>
#include <QTextCursor>
#include <QTextEdit>

#include "My_button.h"
#include "WidgetHelpers.h"

MyQLineEdit_Switchable::MyQLineEdit_Switchable(QWidget* parent)
    : MyQLineEdit_Switchable(QStringLiteral(":images/control_common/"), 1, parent)
{
}

MyQLineEdit_Switchable::MyQLineEdit_Switchable(const QString& imageFolder, int buttonFrames, QWidget* parent)
    : QWidget(parent)
    , m_imageFolder(imageFolder)
    , m_buttonFrames(buttonFrames)
{
    Build();
}

MyQLineEdit_Switchable::~MyQLineEdit_Switchable() = default;

void MyQLineEdit_Switchable::Build()
{
    m_editor = new QTextEdit(this);
    m_editor->setObjectName(QStringLiteral("textEditor"));
    m_editor->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_okButton = new My_button(m_buttonFrames, this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->SetImage(m_imageFolder + QStringLiteral("btn_ok.png"));
    m_okButton->setToolTip(QStringLiteral("保存"));

    m_cancelButton = new My_button(m_buttonFrames, this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->SetImage(m_imageFolder + QStringLiteral("btn_cancel.png"));
    m_cancelButton->setToolTip(QStringLiteral("取消"));

    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
    // Columns: the stretching editor, OK, a 5-pixel gap, then cancel.
    m_layout->addWidget(m_editor, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_layout->setColumnStretch(0, 1);
    m_layout->addWidget(m_okButton, 0, 1, Qt::AlignCenter);
    m_layout->setColumnStretch(1, 0);
    m_layout->setColumnStretch(2, 0);
    m_layout->setColumnMinimumWidth(2, 5);
    m_layout->addWidget(m_cancelButton, 0, 3, Qt::AlignCenter);
    m_layout->setColumnStretch(3, 0);

    connect(m_okButton, &My_button::clicked, this, &MyQLineEdit_Switchable::slot_mbtn_editer_clicked);
    connect(m_cancelButton, &My_button::clicked, this, &MyQLineEdit_Switchable::slot_mbtn_editer_cancel_clicked);
    // The widget's own clicked() drives the mode switch, so the toggle follows a press and release
    // on this widget.
    connect(this, &MyQLineEdit_Switchable::clicked, this, &MyQLineEdit_Switchable::slot_this_clicked);
}

void MyQLineEdit_Switchable::SetText(const QString& text)
{
    m_savedText = text;
    m_editor->setPlainText(text);
}

void MyQLineEdit_Switchable::SetStyles(const QString& editStyleSheet, const QString& displayStyleSheet)
{
    m_editStyleSheet = editStyleSheet;
    m_displayStyleSheet = displayStyleSheet;
}

void MyQLineEdit_Switchable::SetSize(int width, int height, int extraWidth, int maxLength)
{
    setFixedSize(width + extraWidth, height);
    m_editor->setFixedSize(width, height);
    // Below zero even the empty text would have a surplus to cut, again on every change.
    m_maxLength = std::max(0, maxLength);
    // UniqueConnection keeps a second SetSize call from running the length check twice per change.
    connect(m_editor,
            &QTextEdit::textChanged,
            this,
            &MyQLineEdit_Switchable::slot_this_txt_changed,
            Qt::UniqueConnection);
}

void MyQLineEdit_Switchable::SetWordWrap(bool wrap)
{
    if (wrap) {
        m_editor->setLineWrapMode(QTextEdit::WidgetWidth);
    } else {
        m_editor->setLineWrapMode(QTextEdit::FixedColumnWidth);
        m_editor->setLineWrapColumnOrWidth(1500);
    }
}

void MyQLineEdit_Switchable::SetLocked(bool locked)
{
    m_locked = locked;
    SetEditMode(false);
}

void MyQLineEdit_Switchable::SetEditMode(bool on)
{
    m_editor->setEnabled(on);
    m_editor->setStyleSheet(on ? m_editStyleSheet : m_displayStyleSheet);
    m_okButton->setVisible(on);
    m_cancelButton->setVisible(on);
    // The click hint shows only in display mode of an unlocked field.
    if (on || m_locked) {
        setToolTip(QString());
    } else {
        setToolTip(QStringLiteral("鼠标点击修改"));
    }
}

void MyQLineEdit_Switchable::slot_this_txt_changed()
{
    const QString text = m_editor->toPlainText();
    const int surplus = text.size() - m_maxLength;
    if (surplus <= 0) {
        return;
    }
    // The surplus is the text just typed or pasted in front of the cursor. When the cursor
    // stands before it (text set by the program leaves the cursor at the start), there is
    // nothing in front to cut: keep the first characters that fit instead.
    // A cut that would fall between the two halves of a surrogate pair takes the whole
    // character instead, leaving the text one unit short of the maximum.
    const auto splitsPair = [&text](int at) {
        return at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate() && text.at(at).isLowSurrogate();
    };
    // Example: with maximum 5, "abcde" and the cursor at 5, typing "fg" gives 7 units and surplus
    // 2; the cursor at 7 gives cursorPos 5, and removing 2 from there leaves "abcde" with the
    // cursor at 5.
    int cursorPos = m_editor->textCursor().position() - surplus;
    QString shortened = text;
    if (cursorPos < 0) {
        // For program-set text, cursor 0 and surplus 2 give -2, so "abcdefg" is truncated to
        // "abcde"; if units 4 and 5 formed one pair, only 4 units would remain.
        shortened.truncate(splitsPair(m_maxLength) ? m_maxLength - 1 : m_maxLength);
        cursorPos = shortened.size();
    } else if (splitsPair(cursorPos)) {
        --cursorPos;
        // Starting one unit earlier removes the high half as well as the surplus.
        shortened.remove(cursorPos, surplus + 1);
    } else {
        shortened.remove(cursorPos, surplus);
    }
    // Setting the text runs this slot again, which then finds nothing to cut.
    m_editor->setPlainText(shortened);
    // Setting the text moves the cursor, so it is put back where the cut ended.
    QTextCursor cursor = m_editor->textCursor();
    cursor.setPosition(cursorPos);
    m_editor->setTextCursor(cursor);
}

void MyQLineEdit_Switchable::slot_mbtn_editer_clicked()
{
    const QString text = m_editor->toPlainText();
    // Nothing is emitted when OK is pressed on unchanged text.
    if (text != m_savedText) {
        m_savedText = text;
        emit signal_this_txt_changed(m_savedText);
    }
}

void MyQLineEdit_Switchable::slot_mbtn_editer_cancel_clicked()
{
    // Edit mode stays on; only the editor's text goes back.
    m_editor->setPlainText(m_savedText);
}

void MyQLineEdit_Switchable::slot_this_clicked()
{
    if (m_locked) {
        return;
    }
    if (m_editing) {
        // Leaving edit mode by a click drops unsaved edits.
        m_editor->setPlainText(m_savedText);
        m_editing = false;
        SetEditMode(false);
    } else {
        m_editing = true;
        SetEditMode(true);
    }
}

void MyQLineEdit_Switchable::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    m_pressed = true;
}

void MyQLineEdit_Switchable::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (m_pressed) {
        // Qt sends the release to the widget that took the press, so releasing outside the widget
        // still emits clicked().
        emit clicked();
    }
    m_pressed = false;
}

void MyQLineEdit_Switchable::enterEvent(QEvent* /*event*/)
{
}

void MyQLineEdit_Switchable::leaveEvent(QEvent* /*event*/)
{
}
