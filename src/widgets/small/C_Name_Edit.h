#pragma once

#include <QString>
#include <QWidget>

class My_button;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimerEvent;

// A name shown as a label with an edit button; editing swaps in a line edit with save and
// cancel. A committed rename is reported with signal_edit_name(old, new) and shown at once
// with a spinner; the caller ends it with FinishCommit, which on failure shows the old name
// again. GUI thread only.
class C_Name_Edit final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_Name_Edit)

public:
    static constexpr int MAXIMUM_LENGTH = 200;

    explicit C_Name_Edit(QWidget* parent = nullptr);
    ~C_Name_Edit() override;

    void SetName(const QString& name);
    QString GetName() const;
    // Switches between showing and editing; a call with the current state does nothing.
    void SetEditing(bool editing);
    bool IsEditing() const;
    void HideEditButton();
    // Takes the line edit's text as the new name when it has 1 to 200 characters, is not
    // blank and differs from the shown name: shows it, starts the spinner and emits
    // signal_edit_name. False, with nothing changed, otherwise (also while a rename waits).
    bool CommitName();
    // Ends a pending rename: stops the spinner and shows the edit button again; with ok
    // false the name shown before the rename comes back. Without a pending rename nothing
    // happens.
    void FinishCommit(bool ok);
    bool IsCommitPending() const;

signals:
    void signal_edit_name(QString _old_printername, QString _new_printername);

public slots:
    void slot_edit_printername();
    void slot_start_edit();
    void slot_cancel_edit();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QLabel* m_nameLabel = nullptr;
    QLineEdit* m_lineEdit = nullptr;
    My_button* m_editButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    My_button* m_spinner = nullptr;
    QGridLayout* m_layout = nullptr;
    QWidget* m_parent;
    bool m_editing = false;
    int m_spinnerFrame = 0;
    int m_timerId = 0;
    QString m_previousName;
};
