/*
 * A fixed 360 by 170 white form with a word-wrapped message over one centred button. A click on
 * the button first emits signal_close_clicked, for the overlay to close, and then has the UI hub
 * show the login window.
 */
#include "FormUserKickedLogout.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "WidgetHelpers.h"

#include "UiDriverManager.h"

namespace {

constexpr int FORM_WIDTH = 360;
constexpr int FORM_HEIGHT = 170;

} // namespace

// The message and button have no parent when created; setLayout below reparents them to this form,
// which then owns them.
FormUserKickedLogout::FormUserKickedLogout(QWidget* parent)
    : QWidget(parent)
    , m_message(new QLabel(QStringLiteral("您的帐号已在其他电脑登录，本机已退出登录。")))
    , m_confirmButton(new QPushButton(QStringLiteral("重新登录")))
{
    setFixedSize(FORM_WIDTH, FORM_HEIGHT);
    SetWidgetColor(this, 255, 255, 255, 0);
    m_message->setObjectName(QStringLiteral("kickedMessageLabel"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setStyleSheet(QStringLiteral("color:rgb(30,40,42);font:16px;"));
    m_confirmButton->setObjectName(QStringLiteral("kickedConfirmButton"));
    m_confirmButton->setFixedSize(120, 34);

    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    // Stretch 1 gives the message all spare height, and the button stays at its fixed 120 by 34
    // size.
    layout->addWidget(m_message, 1);
    layout->addWidget(m_confirmButton, 0, Qt::AlignHCenter);
    setLayout(layout);

    connect(m_confirmButton, &QPushButton::clicked, this, &FormUserKickedLogout::OnConfirm);
}

FormUserKickedLogout::~FormUserKickedLogout() = default;

void FormUserKickedLogout::OnConfirm()
{
    // Emitted before the hub is called, so the overlay holding the form is asked to close before
    // the login window is shown.
    emit signal_close_clicked();
    UiDriverManager::instance()->ShowLoginWindowAfterLogout();
}
