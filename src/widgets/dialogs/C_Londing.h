#pragma once

#include <QWidget>

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;

// A waiting panel: a message, a busy bar and a cancel button that hides the panel and emits
// this_delete(). Kinds 0 to 2 show fixed messages, 3 and 4 the caller's text (as plain
// text) without or with the cancel button. GUI thread only.
class C_Londing final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_Londing)

public:
    explicit C_Londing(QWidget* parent = nullptr);

    // Other kinds change nothing.
    void SetState(const QString& text, int kind);
    QString GetText() const;

signals:
    void this_delete();

public slots:
    void slot_click();

private:
    QGridLayout* m_layout = nullptr;
    QLabel* m_messageLabel = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QProgressBar* m_busyBar = nullptr;
};
