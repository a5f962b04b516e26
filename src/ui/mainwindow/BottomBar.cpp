/*
 * Builds the main window's bottom bar in the middle of its BarParts and wires its links and
 * settings button to the UI hub's slots. Registering with the hub under UI code 2 lets the hub
 * reach ShowConnectionError through BottomBarCommands. The error strip and the customer-service
 * link start hidden; only ShowConnectionError shows or hides the strip.
 */
#include "BottomBar.h"

#include <QGridLayout>
#include <QLabel>

#include "Clickable_QLabel.h"
#include "My_button.h"
#include "WidgetHelpers.h"

#include "UiDriverManager.h"

namespace {

const QString LINK_STYLE
    = QStringLiteral("border:1px solid rgb(245,245,245);border-radius: 3px;color: rgb(245,245,245);font:12px;");
const QString ERROR_STYLE
    = QStringLiteral("border:1px solid rgb(255,255,21);border-radius: 3px;color: rgb(255,255,21);font:12px;");
const QString ERROR_MARK = QStringLiteral("！");

// Makes one styled, named clickable label for the bar; the object name lets it be found by name,
// and the caller's parent owns it.
Clickable_QLabel* link(QWidget* parent, const QString& text, const QString& style, const QString& name)
{
    auto* label = new Clickable_QLabel(parent);
    label->setText(text);
    label->setStyleSheet(style);
    label->setObjectName(name);
    return label;
}

} // namespace

// m_parts is declared before the labels, so the middle part already exists when the labels below
// are created inside it; the edges are 3 and 12 pixels wide.
BottomBar::BottomBar(QWidget* mainWindow)
    : QWidget(mainWindow)
    , m_mainWindow(mainWindow)
    , m_parts(this, HEIGHT, 3, 12)
    , m_version(new QLabel(QStringLiteral("当前版本:") + QStringLiteral("正式版1.26"), m_parts.middle))
    , m_checkVersion(
          link(m_parts.middle, QStringLiteral("检查新版本"), LINK_STYLE, QStringLiteral("checkVersionLabel")))
    , m_errorStrip(link(m_parts.middle,
          ERROR_MARK + QStringLiteral("和服务器的通讯中断了,需修复"),
          ERROR_STYLE,
          QStringLiteral("connectionErrorLabel")))
    , m_customerService(
          link(m_parts.middle, QStringLiteral("联系客服"), LINK_STYLE, QStringLiteral("customerServiceLabel")))
    , m_settingsButton(new My_button(1, m_parts.middle))
{
    setObjectName(QStringLiteral("BottomBar"));
    m_version->setObjectName(QStringLiteral("versionLabel"));
    m_version->setStyleSheet(QStringLiteral("color: rgb(245,245,245);font:12px;"));
    // The strip stays hidden until the hub reports a connection error.
    m_errorStrip->hide();
    // The customer-service link is hidden here and nothing in this file shows it again, though its
    // click is still connected.
    m_customerService->hide();
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->SetImage(QStringLiteral(":images/control_common/btn_settings.png"));
    m_settingsButton->SetWidgetToolTip(QStringLiteral("系统设置"));

    // Fixed-width gaps separate the items; column 6 is the only stretch, so the version and
    // new-version link stay left and the customer-service link and settings button are pushed
    // right.
    auto* grid = new QGridLayout();
    SetGridLayoutNoSpacing(grid);
    grid->setColumnMinimumWidth(0, 10);
    grid->addWidget(m_version, 0, 1, Qt::AlignCenter);
    grid->setColumnMinimumWidth(2, 8);
    grid->addWidget(m_checkVersion, 0, 3, Qt::AlignCenter);
    grid->setColumnMinimumWidth(4, 18);
    grid->addWidget(m_errorStrip, 0, 5, Qt::AlignCenter);
    grid->setColumnStretch(6, 1);
    grid->setColumnMinimumWidth(7, 8);
    grid->addWidget(m_customerService, 0, 8, Qt::AlignCenter);
    grid->setColumnMinimumWidth(9, 18);
    grid->addWidget(m_settingsButton, 0, 10, Qt::AlignCenter);
    grid->setColumnMinimumWidth(11, 10);
    m_parts.middle->setLayout(grid);

    // The clicks go straight to the hub, so the bar holds no logic of its own for them.
    UiDriverManager* hub = UiDriverManager::instance();
    connect(m_checkVersion, &Clickable_QLabel::clicked, hub, &UiDriverManager::Slot_clicked_checkNewVersion);
    connect(m_customerService, &Clickable_QLabel::clicked, hub, &UiDriverManager::Slot_clicked_customerService);
    connect(m_settingsButton, &My_button::clicked, hub, &UiDriverManager::Slot_mbtn_config);

    // Registered last, once every child exists, so a call from the hub never finds the bar half
    // built.
    hub->RegisterUi(this, UI_CODE);
}

BottomBar::~BottomBar() = default;

void BottomBar::ShowConnectionError(bool show, int type, const QString& text)
{
    Q_UNUSED(type)
    if (!show) {
        m_errorStrip->hide();
        return;
    }
    // The mark is put in front each time, so text "abc" shows as "！abc" and the caller passes no
    // mark.
    m_errorStrip->setText(ERROR_MARK + text);
    m_errorStrip->show();
}

void BottomBar::slot_btn_test_clicked()
{
    UiDriverManager::instance()->Slot_ExexuteTest();
}
