/*
 * Lays out a name label with an edit button and swaps them for a line edit with save and cancel
 * buttons, all in one grid row. The label and the line edit share cell (0, 0); the edit button,
 * save button and spinner share cell (0, 2). Save runs slot_edit_printername, which tries
 * CommitName and then always leaves editing. A started rename is tracked only by the spinner's
 * timer id: CommitName sets it, FinishCommit clears it, and SetEditing reads it to keep the edit
 * button hidden meanwhile.
 */
#include "C_Name_Edit.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimerEvent>

#include "My_button.h"
#include "WidgetHelpers.h"

namespace {

const int SPINNER_FRAMES = 5;
// Each tick moves the spinner one frame, so a full turn of five frames takes one second.
const int SPINNER_STEP_MS = 200;

} // namespace

C_Name_Edit::C_Name_Edit(QWidget* parent)
    : QWidget(parent)
    , m_parent(parent)
{
    setObjectName(QStringLiteral("nameEdit"));
    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
    for (int column = 0; column < 5; ++column) {
        m_layout->setColumnStretch(column, 0);
    }
    // Columns 1 and 3 are 5-pixel gaps on either side of the button cell.
    m_layout->setColumnMinimumWidth(1, 5);
    m_layout->setColumnMinimumWidth(3, 5);

    m_nameLabel = new QLabel();
    m_nameLabel->setObjectName(QStringLiteral("nameLabel"));
    // A name is text, whatever it looks like: never markup that could load files or restyle.
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_layout->addWidget(m_nameLabel, 0, 0);
    m_lineEdit = new QLineEdit();
    m_lineEdit->setObjectName(QStringLiteral("nameLineEdit"));
    m_lineEdit->setFrame(false);
    m_lineEdit->setStyleSheet(QStringLiteral("background-color: rgb(255,255,255);color: rgb(0,0,0);"
                                             "border:1px solid lightgray;border-radius:3px;padding:2px 4px;"));
    m_lineEdit->hide();
    m_layout->addWidget(m_lineEdit, 0, 0);

    m_editButton = new My_button(1);
    m_editButton->setObjectName(QStringLiteral("editNameButton"));
    m_editButton->SetImage(QStringLiteral(":/images/commons/btn_edit.png"));
    m_layout->addWidget(m_editButton, 0, 2);
    m_saveButton = new QPushButton(QStringLiteral("保存"));
    m_saveButton->setObjectName(QStringLiteral("saveNameButton"));
    m_saveButton->setFixedSize(35, 20);
    m_saveButton->hide();
    m_layout->addWidget(m_saveButton, 0, 2);
    m_cancelButton = new QPushButton(QStringLiteral("取消"));
    m_cancelButton->setObjectName(QStringLiteral("cancelNameButton"));
    m_cancelButton->setFixedSize(35, 20);
    m_cancelButton->hide();
    m_layout->addWidget(m_cancelButton, 0, 4);
    m_spinner = new My_button(SPINNER_FRAMES);
    m_spinner->setObjectName(QStringLiteral("renameSpinner"));
    m_spinner->SetImage(QStringLiteral(":/images/sys_circle.png"));
    m_spinner->SetClickable(false);
    m_spinner->hide();
    m_layout->addWidget(m_spinner, 0, 2);

    connect(m_editButton, &My_button::clicked, this, &C_Name_Edit::slot_start_edit);
    connect(m_saveButton, &QPushButton::clicked, this, &C_Name_Edit::slot_edit_printername);
    connect(m_cancelButton, &QPushButton::clicked, this, &C_Name_Edit::slot_cancel_edit);
}

// The timer stops with the object; the children belong to the layout tree.
C_Name_Edit::~C_Name_Edit()
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
    }
}

void C_Name_Edit::SetName(const QString& name)
{
    m_nameLabel->setText(name);
}

QString C_Name_Edit::GetName() const
{
    return m_nameLabel->text();
}

bool C_Name_Edit::IsEditing() const
{
    return m_editing;
}

bool C_Name_Edit::IsCommitPending() const
{
    return m_timerId != 0;
}

void C_Name_Edit::SetEditing(bool editing)
{
    if (editing == m_editing) {
        return;
    }
    m_editing = editing;
    if (editing) {
        // Each edit starts from the shown name, so text left over from a cancel or a refused
        // commit is dropped.
        m_lineEdit->setText(m_nameLabel->text());
        m_lineEdit->setFixedWidth(m_nameLabel->width() + 80);
        m_nameLabel->hide();
        m_editButton->hide();
        m_lineEdit->show();
        m_saveButton->show();
        m_cancelButton->show();
        return;
    }
    m_nameLabel->show();
    // The spinner holds the edit button's cell until the pending rename is finished.
    m_editButton->setVisible(!IsCommitPending());
    m_lineEdit->hide();
    m_saveButton->hide();
    m_cancelButton->hide();
}

void C_Name_Edit::HideEditButton()
{
    m_editButton->hide();
}

bool C_Name_Edit::CommitName()
{
    const QString name = m_lineEdit->text();
    const QString old = m_nameLabel->text();
    // A whitespace-only text simplifies to empty and is refused. A second rename is also refused
    // while one is still pending.
    if (IsCommitPending() || name.simplified().isEmpty() || name.size() > MAXIMUM_LENGTH || name == old) {
        return false;
    }
    m_previousName = old;
    m_nameLabel->setText(name);
    m_editButton->hide();
    m_saveButton->hide();
    m_spinnerFrame = 0;
    // The spinner starts on its last frame; timerEvent then shows frames 1 to 5 in turn.
    m_spinner->ShowFrame(SPINNER_FRAMES);
    m_spinner->show();
    m_timerId = startTimer(SPINNER_STEP_MS, Qt::CoarseTimer);
    // The state is set before the signal, so a slot that answers at once with FinishCommit finds
    // the rename pending.
    emit signal_edit_name(old, name);
    return true;
}

void C_Name_Edit::FinishCommit(bool ok)
{
    if (!IsCommitPending()) {
        return;
    }
    killTimer(m_timerId);
    m_timerId = 0;
    m_spinner->hide();
    if (!ok) {
        m_nameLabel->setText(m_previousName);
    }
    // If editing began during the rename, the button stays hidden; SetEditing(false) shows it
    // later.
    m_editButton->setVisible(!m_editing);
}

void C_Name_Edit::slot_start_edit()
{
    SetEditing(true);
}

void C_Name_Edit::slot_cancel_edit()
{
    SetEditing(false);
}

void C_Name_Edit::slot_edit_printername()
{
    if (!m_editing) {
        return;
    }
    // The result is not checked: a refused name simply ends editing with the old name still shown.
    CommitName();
    SetEditing(false);
}

void C_Name_Edit::timerEvent(QTimerEvent* event)
{
    // Timers other than the spinner's go to the base class.
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    // After frame 5 the count wraps: with m_spinnerFrame at 5 it resets to 0, and frame 1 shows
    // next.
    if (m_spinnerFrame > SPINNER_FRAMES - 1) {
        m_spinnerFrame = 0;
    }
    m_spinner->ShowFrame(m_spinnerFrame + 1);
    ++m_spinnerFrame;
}
