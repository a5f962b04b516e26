#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The stage form shown after the service ended the login from elsewhere: a message and one
// button. The button asks the overlay to close (signal_close_clicked) and puts the login
// window in place of the main window through the UI hub. GUI thread only.
class FormUserKickedLogout final : public QWidget
{
    Q_OBJECT

public:
    explicit FormUserKickedLogout(QWidget* parent = nullptr);
    ~FormUserKickedLogout() override;
    Q_DISABLE_COPY_MOVE(FormUserKickedLogout)

signals:
    void signal_close_clicked();

private:
    void OnConfirm();

    QLabel* m_message;
    QPushButton* m_confirmButton;
};
