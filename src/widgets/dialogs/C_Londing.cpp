/*
 * A waiting panel, created hidden, whose message, indeterminate bar and cancel button sit in one
 * centred column. SetState swaps the message and the cancel button's visibility. A cancel click
 * hides the panel before emitting this_delete, so receivers find it already hidden.
 */
#include "C_Londing.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>

namespace {

// Wraps message HTML in a bold 12-pixel div; GetText returns this wrapped form, not the bare
// message.
QString Message(const QString& html)
{
    return QStringLiteral("<div style='  font-weight:600; font-size:12px;'><b>") + html + QStringLiteral("</b></div>");
}

} // namespace

C_Londing::C_Londing(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("waitingPanel"));
    setWindowFlags(Qt::CustomizeWindowHint | Qt::FramelessWindowHint);
    // Starts hidden; the owner decides when to show it.
    hide();
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setBrush(backgroundRole(), QBrush(QPixmap(QStringLiteral(":/images/loading_bg.png"))));
    setPalette(palette);

    m_messageLabel = new QLabel(Message(QStringLiteral("正在获取远程数据，请稍等……")));
    m_messageLabel->setObjectName(QStringLiteral("waitingMessage"));
    m_cancelButton = new QPushButton(QStringLiteral("取消"));
    m_cancelButton->setObjectName(QStringLiteral("waitingCancelButton"));
    m_busyBar = new QProgressBar();
    // A 0..0 range makes the bar an indeterminate busy indicator with no percentage.
    m_busyBar->setRange(0, 0);
    m_busyBar->setFixedSize(200, 20);
    m_busyBar->setTextVisible(false);

    m_layout = new QGridLayout(this);
    m_layout->setColumnStretch(0, 1);
    m_layout->setColumnStretch(1, 0);
    // Rows 0 and 4 and columns 0 and 2 take the spare space, keeping the three parts centred; the
    // 200-pixel column matches the bar's fixed width.
    m_layout->setColumnMinimumWidth(1, 200);
    m_layout->setColumnStretch(2, 1);
    m_layout->setRowStretch(0, 1);
    m_layout->setRowMinimumHeight(1, 30);
    m_layout->setRowMinimumHeight(2, 25);
    m_layout->setRowMinimumHeight(3, 30);
    m_layout->setRowStretch(4, 1);
    m_layout->addWidget(m_messageLabel, 1, 1, Qt::AlignCenter);
    m_layout->addWidget(m_busyBar, 2, 1, Qt::AlignCenter);
    m_layout->addWidget(m_cancelButton, 3, 1, Qt::AlignCenter);
    connect(m_cancelButton, &QPushButton::clicked, this, &C_Londing::slot_click);
}

void C_Londing::SetState(const QString& text, int kind)
{
    switch (kind) {
    case 0:
        m_messageLabel->setText(Message(QStringLiteral("正在获取远程数据，请稍等……")));
        m_cancelButton->show();
        break;
    case 1:
        m_messageLabel->setText(Message(QStringLiteral("登录中，请稍等……")));
        m_cancelButton->hide();
        break;
    case 2:
        m_messageLabel->setText(Message(QStringLiteral("正在加载用户数据，请稍等……")));
        m_cancelButton->hide();
        break;
    case 3:
    case 4:
        // Escaping makes markup in the caller's text show literally, for example "<b>" appears as
        // those three characters inside the bold div.
        m_messageLabel->setText(Message(text.toHtmlEscaped()));
        m_cancelButton->setVisible(kind == 4);
        break;
    default:
        break;
    }
}

QString C_Londing::GetText() const
{
    return m_messageLabel->text();
}

void C_Londing::slot_click()
{
    hide();
    emit this_delete();
}
