/*
 * A clickable label that shows the chosen login source's icon and, on a click, drops a popup list
 * with two source buttons just below it. A button in the list hides the list and emits the source
 * code (3 for the own accounts, 2 for the forum); the chooser hands the code to its
 * LoginSourceStore and then shows the matching icon. The store is either the caller's or, when
 * none is given, one backed by the account driver that the chooser creates and deletes itself.
 */
#include "Ui_LoginSourceChooser.h"

#include <QGridLayout>

#include "Login2_DataDriver.h"
#include "My_button.h"
#include "WidgetHelpers.h"

namespace {

// The two source codes sent through signal_click_btn_login_from and passed to the store;
// SetSourceIcon picks the own-accounts icon only for 3.
const int SOURCE_OWN_ACCOUNTS = 3;
const int SOURCE_FORUM = 2;
const QString OWN_ICON = QStringLiteral(":images/Halm/login_2/icon_from_Halm.png");
const QString FORUM_ICON = QStringLiteral(":images/Halm/login_2/icon_from_bbs.png");

// The account driver; its SetLoginFromForum stores the own accounts despite its name.
class DriverLoginSourceStore : public LoginSourceStore
{
public:
    // Does nothing when the driver instance is null, so a choice made before the driver exists is
    // not stored anywhere.
    void StoreSource(int source) override
    {
        if (Login2_DataDriver* driver = Login2_DataDriver::instance()) {
            driver->SetLoginFrom(source);
        }
    }
    // Reached from SelectDefaultSource, not from the list; it stores the own accounts without a
    // source number.
    void StoreOwnAccounts() override
    {
        if (Login2_DataDriver* driver = Login2_DataDriver::instance()) {
            driver->SetLoginFromForum();
        }
    }
};

} // namespace

LoginSourceStore::~LoginSourceStore() = default;

// Qt::Popup makes the list its own top-level window, which Qt closes when the user clicks outside
// it, so the chooser never has to hide it then.
Ui_LoginSourceChooser_List::Ui_LoginSourceChooser_List(QWidget* owner)
    : QWidget(owner, Qt::Popup)
    , m_owner(owner)
{
    setFixedSize(222, 80);
    SetWidgetRoundedMask(this, 13);
    m_ownService = new My_button(2, this);
    m_ownService->SetImage(QStringLiteral(":images/Halm/login_2/btn_from_Halm.png"));
    m_forum = new My_button(2, this);
    m_forum->SetImage(QStringLiteral(":images/Halm/login_2/btn_from_bbs.png"));
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    // Two rows with equal stretch split the 80-pixel height between the two buttons, both in
    // column 1.
    m_grid->setRowStretch(0, 1);
    m_grid->setRowStretch(1, 1);
    m_grid->addWidget(m_ownService, 0, 1, Qt::AlignVCenter);
    m_grid->addWidget(m_forum, 1, 1, Qt::AlignVCenter);
    connect(m_ownService, &My_button::clicked, this, &Ui_LoginSourceChooser_List::Slot_click_mbtn_login_from_Halm);
    connect(m_forum, &My_button::clicked, this, &Ui_LoginSourceChooser_List::Slot_click_mbtn_login_from_bbs);
}

My_button* Ui_LoginSourceChooser_List::OwnServiceButton() const
{
    return m_ownService;
}

My_button* Ui_LoginSourceChooser_List::ForumButton() const
{
    return m_forum;
}

void Ui_LoginSourceChooser_List::Slot_click_mbtn_login_from_Halm()
{
    // Hidden before the emit, so the list is already gone when the chooser stores the choice and
    // changes its icon.
    hide();
    emit signal_click_btn_login_from(SOURCE_OWN_ACCOUNTS);
}

void Ui_LoginSourceChooser_List::Slot_click_mbtn_login_from_bbs()
{
    hide();
    emit signal_click_btn_login_from(SOURCE_FORUM);
}

Ui_LoginSourceChooser::Ui_LoginSourceChooser(QWidget* parent, LoginSourceStore* store)
    : Clickable_QLabel(parent)
    , m_parent(parent)
    , m_store(store)
{
    // Only a store made here is recorded in m_ownStore; that keeps the destructor from deleting a
    // store the caller passed in.
    if (m_store == nullptr) {
        m_ownStore = new DriverLoginSourceStore();
        m_store = m_ownStore;
    }
    InitUi();
}

Ui_LoginSourceChooser::~Ui_LoginSourceChooser()
{
    // Deletes only the store this chooser created; m_ownStore is null when a store was passed in,
    // and deleting null does nothing.
    delete m_ownStore;
}

void Ui_LoginSourceChooser::InitUi()
{
    setFixedSize(224, 30);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral(".Ui_LoginSourceChooser{background:rgb(235,235,235);background-image: "
                                 "url(:images/Halm/login_2/bg_login_source.png);border: 1px solid "
                                 "rgb(6,10,19);border-radius: 10px;}"));
    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    // Column 0 is a 13-pixel left margin, 1 the icon, 2 stretches, 3 the arrow and 4 a 10-pixel
    // right margin, which keeps the icon left and the arrow right.
    m_grid->setColumnStretch(0, 0);
    m_grid->setColumnMinimumWidth(0, 13);
    m_grid->setColumnStretch(1, 0);
    m_grid->setColumnStretch(2, 1);
    m_grid->setColumnStretch(3, 0);
    m_grid->setColumnStretch(4, 0);
    m_grid->setColumnMinimumWidth(4, 10);
    m_sourceIcon = new QWidget(this);
    // Starts with the forum icon until SetSourceIcon or SelectDefaultSource changes it.
    m_iconPicture = FORUM_ICON;
    SetWidgetBackgroundImage(m_sourceIcon, m_iconPicture, 0, true);
    m_grid->addWidget(m_sourceIcon, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
    m_arrow = new QWidget(this);
    SetWidgetBackgroundImage(m_arrow, QStringLiteral(":images/Halm/login_2/icon_drop_down.png"), 0, true);
    m_grid->addWidget(m_arrow, 0, 3, Qt::AlignVCenter);
    // The list is created once and reused; its owner is this chooser, so it goes when the chooser
    // goes.
    m_list = new Ui_LoginSourceChooser_List(this);
    connect(this, &Clickable_QLabel::clicked, this, &Ui_LoginSourceChooser::Slot_click_this);
    connect(m_list,
        &Ui_LoginSourceChooser_List::signal_click_btn_login_from,
        this,
        &Ui_LoginSourceChooser::Slot_login_source_choosed);
}

void Ui_LoginSourceChooser::SetSourceIcon(int source)
{
    // Any source other than 3 shows the forum icon; for example 2, 0 or 7 all show it.
    m_iconPicture = source == SOURCE_OWN_ACCOUNTS ? OWN_ICON : FORUM_ICON;
    SetWidgetBackgroundImage(m_sourceIcon, m_iconPicture, 0, true);
}

void Ui_LoginSourceChooser::SelectDefaultSource()
{
    m_store->StoreOwnAccounts();
    SetSourceIcon(SOURCE_OWN_ACCOUNTS);
}

QString Ui_LoginSourceChooser::SourceIconPicture() const
{
    return m_iconPicture;
}

Ui_LoginSourceChooser_List* Ui_LoginSourceChooser::List() const
{
    return m_list;
}

void Ui_LoginSourceChooser::Slot_click_this()
{
    // A click while the list is already open changes nothing, so it is not placed again.
    if (!m_list->isHidden()) {
        return;
    }
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    // Puts the list 1 pixel right of the chooser's left edge and 30 pixels below its top, which is
    // just under the 30-pixel-high chooser, in screen coordinates because the popup is a top-level
    // window.
    m_list->setGeometry(origin.x() + 1, origin.y() + 30, m_list->width(), m_list->height());
    m_list->show();
}

void Ui_LoginSourceChooser::Slot_login_source_choosed(int source)
{
    // The store is told first and the icon follows, so the icon never shows a source the store did
    // not get.
    m_store->StoreSource(source);
    SetSourceIcon(source);
}
