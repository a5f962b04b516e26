/*
 * Builds the top bar's user corner and wires it together. The constructor lays out the pro icon,
 * the name label and the drop-down button in a three-column grid, and keeps the logout menu hidden
 * as a separate widget. SetUserInfo makes the drop-down clickable and ResetUser makes it
 * unclickable. Clicking the drop-down places and shows the menu. The menu's button signal leads to
 * slot_click_logout, which resets the row and emits signal_click_logout.
 */
#include "UserAvatarMenu.h"

#include <QGridLayout>
#include <QLabel>

#include "C_System_Menu.h"
#include "My_button.h"
#include "TextWidthHelpers.h"
#include "WidgetHelpers.h"

namespace {

const QString NO_USER_TEXT = QStringLiteral("用户名");
constexpr int MENU_GAP = 2;

} // namespace

UserAvatarMenu::UserAvatarMenu(QWidget* parent)
    : QWidget(parent)
    , m_proIcon(new My_button(1, this))
    , m_name(new QLabel(QStringLiteral("你还未登录"), this))
    , m_dropDown(new My_button(2, this))
    , m_menu(new C_System_Menu(this))
    , m_layout(new QGridLayout())
{
    setFixedHeight(HEIGHT);
    m_proIcon->SetImage(QStringLiteral(":images/DM/main/icon_pro.png"));
    m_proIcon->hide();
    m_name->setObjectName(QStringLiteral("userNameLabel"));
    // The nickname is the service's text, never markup.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setStyleSheet(QStringLiteral(".QLabel{color:white;}"));
    m_dropDown->setObjectName(QStringLiteral("userMenuDropDownButton"));
    m_dropDown->SetImage(QStringLiteral(":/images/control_common/btn_drop_system_logout.png"));
    // The menu behind it holds the log-out.
    m_dropDown->setToolTip(QStringLiteral("退出登录"));
    m_menu->hide();

    SetGridLayoutNoSpacing(m_layout);
    // Column 0 takes all spare width, so the icon, name and button stay packed against the right
    // edge.
    m_layout->setColumnStretch(0, 1);
    m_layout->addWidget(m_proIcon, 0, 0, Qt::AlignRight);
    m_layout->addWidget(m_name, 0, 1);
    m_layout->setColumnMinimumWidth(2, 17);
    m_layout->addWidget(m_dropDown, 0, 2);
    setLayout(m_layout);

    connect(m_dropDown, &My_button::clicked, this, &UserAvatarMenu::slot_clicked_btn_drop_down);
    connect(m_menu, &C_System_Menu::signal_menu_button_click, this, &UserAvatarMenu::slot_click_logout);
}

UserAvatarMenu::~UserAvatarMenu() = default;

void UserAvatarMenu::SetUserInfo(const std::string& name, const std::string& avatar)
{
    Q_UNUSED(avatar)
    const QString text = QString::fromStdString(name);
    setToolTip(PlainToolTip(text));
    m_name->setToolTip(PlainToolTip(text));
    // The label is shortened by ElideTextHalfWidth to NAME_HALF_WIDTH_UNITS, while both tool tips
    // keep the full name.
    m_name->setText(ElideTextHalfWidth(text, NAME_HALF_WIDTH_UNITS));
    m_dropDown->SetClickable(true);
}

void UserAvatarMenu::ResetUser()
{
    m_name->setText(NO_USER_TEXT);
    m_dropDown->SetClickable(false);
}

void UserAvatarMenu::SetProIconVisible(bool visible)
{
    m_proIcon->setVisible(visible);
}

void UserAvatarMenu::slot_click_logout(int button)
{
    // The menu has one entry; what it reports does not choose the kind of logout.
    Q_UNUSED(button)
    m_menu->hide();
    // The row is reset before the signal goes out, so receivers already see the signed-out name
    // and an unclickable drop-down.
    ResetUser();
    emit signal_click_logout(0);
}

void UserAvatarMenu::slot_clicked_btn_drop_down()
{
    // Centred under the drop-down button, just below the user's row; the menu keeps its size.
    const QPoint below = m_dropDown->mapToGlobal(QPoint(m_dropDown->width() / 2, height() - m_dropDown->y()));
    m_menu->move(below.x() - m_menu->width() / 2, below.y() + MENU_GAP);
    m_menu->show();
}
