#pragma once

#include <QWidget>

class QGridLayout;
class QLabel;
class QResizeEvent;
class QTimer;

// A small toast with a painted frame. ShowMessage shows a text and fades the toast out over
// 3000 ms, then closes it. RunCountdown keeps it shown for a number of seconds and then
// emits signalUnshow(). Everything, the countdown included, runs on the GUI thread.
class C_showMessage final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_showMessage)

public:
    static constexpr int FADE_MS = 3000;

    explicit C_showMessage(QWidget* parent = nullptr);
    ~C_showMessage() override;

    // Shows the text (plain text, never markup) and starts a fade; each call runs its own
    // fade, and the first to end closes the toast.
    void ShowMessage(const QString& text);
    QString MessageText() const;
    // The countdown's length in whole seconds (0 at construction).
    void SetCountdown(int seconds);
    int Countdown() const;
    // Shows the toast and counts the countdown down in one-second steps on the GUI thread's
    // event loop, without blocking it; at 0 emits signalUnshow(). A countdown already running
    // is not started again. Called from any other thread it does nothing but warn.
    void RunCountdown();
    bool IsCountdownRunning() const;

signals:
    void signalUnshow();

public slots:
    void slotUnshow();

protected:
    // Keeps the rounded window mask on the toast's whole, current rectangle.
    void resizeEvent(QResizeEvent* event) override;

private:
    void CountdownStep();
    void ApplyRoundedMask();

    QLabel* m_messageLabel = nullptr;
    QLabel* m_leftPiece = nullptr;
    QLabel* m_rightPiece = nullptr;
    QGridLayout* m_layout = nullptr;
    bool m_running = false;
    int m_countdown = 0;
    QTimer* m_countdownTimer = nullptr;
};
