/*
 * Builds the main window's top bar in the middle part of m_parts: a logo, one tab button per TABS
 * entry, the avatar menu, and the minimise and close buttons, all in nested grids. BuildTabs fills
 * m_tabs keyed by page code, and the constructor connects tab clicks only afterwards, so it must
 * run first. A tab click selects that tab, then asks UiDriverManager to switch pages; the window
 * buttons and logout go straight to the hub. Mouse presses, moves and releases drag the main
 * window when it implements MainWindowCommands. m_tabLock is held around each use of m_tabs.
 */
#include "TopBar.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QMutexLocker>

#include "My_button.h"
#include "QSS_DataDriver.h"
#include "WidgetHelpers.h"

#include "Login_DataDriver.h"

#include "MainWindowCommands.h"
#include "MyButtonOnTopBar.h"
#include "UiDriverManager.h"
#include "UserAvatarMenu.h"

namespace {

// One tab: its page key, a resource picture, a UTF-8 caption and a Latin-1 object name.
struct TabEntry
{
    int key;
    const char* picture;
    const char* caption;
    const char* objectName;
};

// The order here sets each tab's grid column from left to right; m_tabs itself is ordered by key.
const TabEntry TABS[] = {
    { UiDriverManager::UI_PAGE_INDEX, ":images/tavrin/topbar/btn_index.png", "首页", "indexTabButton" },
    { UiDriverManager::UI_PAGE_SEARCH_PRINTER,
        ":images/tavrin/topbar/btn_search_printer.png",
        "查找打印机",
        "searchPrinterTabButton" },
    { UiDriverManager::UI_PAGE_SHARE_PRINTER,
        ":images/tavrin/topbar/btn_share_printer.png",
        "分享打印机",
        "sharePrinterTabButton" },
    { UiDriverManager::UI_PAGE_USER_COMMUNITY,
        ":images/tavrin/topbar/btn_user_community.png",
        "用户中心",
        "userCommunityTabButton" },
};

// Each tab's fixed width, also used as the minimum width of the first three tab columns.
constexpr int TAB_WIDTH = 113;

// Returns null when the window is not a MainWindowCommands; the mouse handlers then do nothing.
MainWindowCommands* dragTarget(QWidget* window)
{
    return dynamic_cast<MainWindowCommands*>(window);
}

} // namespace

TopBar::TopBar(QWidget* mainWindow)
    : QWidget(mainWindow)
    , m_mainWindow(mainWindow)
    , m_parts(this, HEIGHT, 1, 1)
    , m_logo(new QLabel(m_parts.middle))
    , m_avatarMenu(new UserAvatarMenu(m_parts.middle))
    , m_minimiseButton(new My_button(2, m_parts.middle))
    , m_closeButton(new My_button(2, m_parts.middle))
{
    setObjectName(QStringLiteral("TopBar"));
    m_logo->setFixedSize(80, 80);
    m_logo->setStyleSheet(QStringLiteral("background:url(:images/tavrin/topbar/topbar_logo.png);"));
    m_minimiseButton->setObjectName(QStringLiteral("minimiseButton"));
    m_minimiseButton->SetImage(QStringLiteral(":/images/Rizovi/bt_window_mini.png"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->SetImage(QStringLiteral(":/images/Rizovi/bt_window_close.png"));

    // The window buttons sit in the top row; logo, tabs and avatar menu span the bar.
    auto* middleGrid = new QGridLayout();
    SetGridLayoutNoSpacing(middleGrid);
    // Row 0 holds the window buttons; mainRow later spans rows 0 and 1, so the buttons overlap it.
    middleGrid->setRowMinimumHeight(0, 30);
    middleGrid->setRowStretch(1, 1);
    auto* buttonRow = new QGridLayout();
    SetGridLayoutNoSpacing(buttonRow);
    // The stretching column 2 pushes the two buttons to the right, with 5-pixel gutters in columns
    // 8 and 11.
    buttonRow->setColumnStretch(2, 1);
    buttonRow->setColumnMinimumWidth(8, 5);
    buttonRow->addWidget(m_minimiseButton, 0, 9, Qt::AlignTop);
    buttonRow->addWidget(m_closeButton, 0, 10, Qt::AlignTop);
    buttonRow->setColumnMinimumWidth(11, 5);
    middleGrid->addLayout(buttonRow, 0, 0);

    auto* mainRow = new QGridLayout();
    SetGridLayoutNoSpacing(mainRow);
    mainRow->setColumnMinimumWidth(0, 20);
    mainRow->addWidget(m_logo, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
    mainRow->setColumnMinimumWidth(2, 50);
    auto* tabGrid = new QGridLayout();
    SetGridLayoutNoSpacing(tabGrid);
    BuildTabs(tabGrid);
    mainRow->addLayout(tabGrid, 0, 3);
    // Four tabs of 113 pixels need 452, slightly more than this minimum.
    mainRow->setColumnMinimumWidth(3, 450);
    mainRow->setColumnStretch(4, 1);
    mainRow->addWidget(m_avatarMenu, 0, 5, Qt::AlignRight | Qt::AlignTop);
    mainRow->setColumnMinimumWidth(5, 250);
    mainRow->setColumnMinimumWidth(6, 8);
    mainRow->setColumnMinimumWidth(7, 72);
    // mainRow is laid over buttonRow in cell (0,0), so the buttons are raised below to stay
    // clickable on top.
    middleGrid->addLayout(mainRow, 0, 0, 2, 1);
    m_parts.middle->setLayout(middleGrid);
    m_minimiseButton->raise();
    m_closeButton->raise();

    UiDriverManager* hub = UiDriverManager::instance();
    connect(hub, &UiDriverManager::Signal_GenericReloadUIByKeyName, this, &TopBar::Slot_ReloadUI);
    connect(m_minimiseButton, &My_button::clicked, hub, &UiDriverManager::WindowShowSmall);
    connect(m_closeButton, &My_button::clicked, hub, &UiDriverManager::WindowCloseHide);
    connect(m_avatarMenu, &UserAvatarMenu::signal_click_logout, hub, &UiDriverManager::slot_logout);
    {
        // The tabs already exist here because BuildTabs ran above; connecting earlier would find
        // m_tabs empty.
        QMutexLocker locker(&m_tabLock);
        for (MyButtonOnTopBar* tab : qAsConst(m_tabs)) {
            connect(tab, &MyButtonOnTopBar::Iclicked, this, &TopBar::slot_btn_tab_clicked);
        }
    }
    // Shows the menu's signed-out state until SetUserInfo is called.
    m_avatarMenu->ResetUser();

    // Registered last, once every child and connection is in place.
    hub->RegisterUi(this, UI_CODE);
}

TopBar::~TopBar() = default;

void TopBar::BuildTabs(QGridLayout* tabGrid)
{
    const QString captionStyle
        = QSS_DataDriver::instance()->GetCacheValue(QStringLiteral("top_tab_button"), QStringLiteral("txt"));
    int column = 0;
    QMutexLocker locker(&m_tabLock);
    for (const TabEntry& entry : TABS) {
        auto* tab = new MyButtonOnTopBar(m_parts.middle);
        tab->setObjectName(QString::fromLatin1(entry.objectName));
        tab->setFixedSize(TAB_WIDTH, HEIGHT);
        tab->SetTextStyle(captionStyle);
        tab->SetPicture(QString::fromLatin1(entry.picture));
        tab->SetText(QString::fromUtf8(entry.caption));
        tab->SetKey(entry.key);
        tabGrid->addWidget(tab, 0, column);
        // With four entries, column 3 gets no minimum width and relies on the button's fixed size.
        if (column < 3) {
            tabGrid->setColumnMinimumWidth(column, TAB_WIDTH);
        }
        // A repeated key would replace the earlier pointer, though the earlier button would still
        // sit in the grid.
        m_tabs.insert(entry.key, tab);
        ++column;
    }
    // The column after the last tab, 4 here, takes any extra width.
    tabGrid->setColumnStretch(column, 1);
}

void TopBar::SelectTab(int key)
{
    QMutexLocker locker(&m_tabLock);
    bool focusGiven = false;
    for (MyButtonOnTopBar* tab : qAsConst(m_tabs)) {
        const bool selected = tab->Key() == key;
        tab->SetSelected(selected);
        // Focus goes to the first unselected tab in ascending key order. If the key matches no
        // tab, every tab is deselected and the lowest-key tab gets focus.
        if (!selected && !focusGiven) {
            tab->setFocus();
            focusGiven = true;
        }
    }
}

void TopBar::SetUserInfo(const std::string& nick, const std::string& avatar)
{
    const QString account = Login_DataDriver::instance()->GetAccount();
    // For example, nick "Ann" with account "a1" gives "Ann(a1)"; an empty account gives "Ann()".
    const QString text = QString::fromStdString(nick) + QStringLiteral("(%1)").arg(account);
    m_avatarMenu->SetUserInfo(text.toStdString(), avatar);
}

void TopBar::ResetAvatarMenu()
{
    m_avatarMenu->ResetUser();
}

MyButtonOnTopBar* TopBar::Tab(int key) const
{
    QMutexLocker locker(&m_tabLock);
    // Returns nullptr for a key with no tab.
    return m_tabs.value(key);
}

void TopBar::Slot_ReloadUI(QString key_name, QString str_json)
{
    // The top bar's keyed content (nick, avatar) arrives through SetUserInfo instead.
    Q_UNUSED(key_name)
    Q_UNUSED(str_json)
}

void TopBar::slot_btn_tab_clicked(int _key)
{
    // The tab is selected before the hub switches pages, so the highlight and the page shown
    // agree.
    SelectTab(_key);
    UiDriverManager::instance()->Slot_TopBar_TabNavigation_Switch(_key);
}

void TopBar::Slot_set_tab_hint_on(int tabType, bool isOn)
{
    Q_UNUSED(tabType)
    Q_UNUSED(isOn)
}

void TopBar::Slot_AvatarClicked() { }

void TopBar::mousePressEvent(QMouseEvent* event)
{
    if (MainWindowCommands* window = dragTarget(m_mainWindow)) {
        window->DragStart(event);
    }
}

void TopBar::mouseMoveEvent(QMouseEvent* event)
{
    if (MainWindowCommands* window = dragTarget(m_mainWindow)) {
        window->DragMove(event);
    }
}

void TopBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (MainWindowCommands* window = dragTarget(m_mainWindow)) {
        window->DragDone(event);
    }
}
