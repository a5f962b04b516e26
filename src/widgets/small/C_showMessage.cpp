#include "C_showMessage.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegion>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include "PlainText.h"

namespace {

const int STEP_MS = 1000;

} // namespace

C_showMessage::C_showMessage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("toastMessage"));
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    setFixedHeight(21);
    m_layout = new QGridLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    m_leftPiece = new QLabel();
    m_leftPiece->setStyleSheet(QStringLiteral("background-image:url(:/images/sys_message_left.png)"));
    m_layout->addWidget(m_leftPiece, 0, 0);
    m_layout->setColumnStretch(0, 0);
    m_layout->setColumnMinimumWidth(0, 33);
    m_messageLabel = new QLabel(QStringLiteral("共享成功"));
    m_messageLabel->setObjectName(QStringLiteral("toastMessageLabel"));
    m_messageLabel->setStyleSheet(QStringLiteral("background-image:url(:/images/sys_message_middle.png)"));
    m_layout->addWidget(m_messageLabel, 0, 1);
    m_layout->setColumnStretch(1, 1);
    m_rightPiece = new QLabel();
    m_rightPiece->setStyleSheet(QStringLiteral("background-image:url(:/images/sys_message_right.png)"));
    m_layout->addWidget(m_rightPiece, 0, 2);
    m_layout->setColumnStretch(2, 0);
    m_layout->setColumnMinimumWidth(2, 8);

    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setInterval(STEP_MS);
    connect(m_countdownTimer, &QTimer::timeout, this, &C_showMessage::CountdownStep);
    connect(this, &C_showMessage::signalUnshow, this, &C_showMessage::slotUnshow);
}

// The countdown timer and the fades are children and stop with the toast, so a running
// countdown ends without signalUnshow().
C_showMessage::~C_showMessage() = default;

void C_showMessage::ShowMessage(const QString& text)
{
    m_messageLabel->setText(QStringLiteral("<font color='#114375' style=' font-weight:600; font-size:12px; '>")
        + plainText(text).toHtmlEscaped() + QStringLiteral("</font>"));
    // The toast takes the size of its new text before it shows and the mask follows it, so a
    // longer message is neither cut by the old mask nor by the old size.
    adjustSize();
    show();
    ApplyRoundedMask();

    // A new fade of the same property takes over the running one, so each show also keeps
    // its own end: the first show to reach it closes the toast.
    auto* fade = new QPropertyAnimation(this, QByteArrayLiteral("windowOpacity"), this);
    fade->setDuration(FADE_MS);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    QTimer::singleShot(FADE_MS, this, &QWidget::close);
}

void C_showMessage::ApplyRoundedMask()
{
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 3, 3);
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

void C_showMessage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!mask().isEmpty()) {
        ApplyRoundedMask();
    }
}

QString C_showMessage::MessageText() const
{
    return m_messageLabel->text();
}

void C_showMessage::SetCountdown(int seconds)
{
    m_countdown = seconds;
}

int C_showMessage::Countdown() const
{
    return m_countdown;
}

bool C_showMessage::IsCountdownRunning() const
{
    return m_running;
}

void C_showMessage::RunCountdown()
{
    // A widget may be shown and timed only on the GUI thread.
    if (QThread::currentThread() != thread() || thread() != QApplication::instance()->thread()) {
        qWarning() << "C_showMessage::RunCountdown called off the GUI thread; ignored";
        return;
    }
    if (m_running) {
        return;
    }
    show();
    m_running = true;
    if (m_countdown <= 0) {
        CountdownStep();
        return;
    }
    m_countdownTimer->start();
}

void C_showMessage::CountdownStep()
{
    if (m_countdown > 0) {
        --m_countdown;
    }
    if (m_countdown > 0) {
        return;
    }
    m_countdownTimer->stop();
    m_running = false;
    emit signalUnshow();
}

void C_showMessage::slotUnshow() { }
