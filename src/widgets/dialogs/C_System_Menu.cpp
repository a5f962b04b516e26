#include "C_System_Menu.h"

#include <QLabel>
#include <QVBoxLayout>

#include "My_button.h"
#include "WidgetHelpers.h"

namespace {

// Where the name starts, right of the symbol at the picture's left end.
constexpr int NAME_LEFT = 32;

} // namespace

C_System_Menu::C_System_Menu(QWidget* parent)
    : QWidget(parent, Qt::Popup)
    , m_parent(parent)
{
    SetWidgetColor(this, 63, 153, 39, 0);

    m_layout = new QVBoxLayout(this);
    SetBoxLayoutNoSpacing2(m_layout);

    m_logoutButton = new My_button(1);
    m_logoutButton->setObjectName(QStringLiteral("logoutButton"));
    m_logoutButton->SetImage(QStringLiteral(":/images/control_common/btn_system_logout.png"));
    // The picture alone reads as "shut down": the entry's name stands beside its symbol, and
    // clicks on it reach the button.
    auto* name = new QLabel(QStringLiteral("退出登录"), m_logoutButton);
    name->setObjectName(QStringLiteral("logoutNameLabel"));
    name->setStyleSheet(QStringLiteral("color: rgb(255,255,255);font:13px;"));
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    name->setGeometry(NAME_LEFT, 0, m_logoutButton->width() - NAME_LEFT, m_logoutButton->height());
    m_logoutButton->setToolTip(name->text());
    m_layout->addWidget(m_logoutButton, 0);
    // The menu is exactly its button's picture, so the whole picture shows.
    setFixedSize(m_logoutButton->size());
    connect(m_logoutButton, &My_button::clicked, this, &C_System_Menu::slot_click_logout);
}

C_System_Menu::~C_System_Menu() = default;

void C_System_Menu::slot_click_logout()
{
    emit signal_menu_button_click(1);
}
