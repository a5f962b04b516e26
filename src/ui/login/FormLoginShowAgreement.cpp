/*
 * Shows the user agreement as an overlay. A dimmed backdrop holds a grid that centres a rounded
 * content box. The box holds a title bar, a web view of the agreement file and an agree button,
 * with a close button floating at its top right. LoadAgreementPage fills the view, and FitInto
 * shrinks the box to fit a given area. Each button emits its signal and then hides the overlay.
 */
#include "FormLoginShowAgreement.h"

#include <algorithm>

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QUrl>
#include <QWebView>

#include "AppSetting.h"
#include "IdentityNetworkAccess.h"
#include "LogData.h"

#include "My_button.h"
#include "WidgetHelpers.h"

const QString FormLoginShowAgreement::AGREEMENT_FILE = QStringLiteral("etc/agreement.html");

namespace {

// Room above the content box when the viewer is large enough, and the least margin kept
// around it otherwise.
constexpr int TOP_BAND = 65;
constexpr int MARGIN = 10;
constexpr int TITLE_HEIGHT = 30;
constexpr int BUTTON_ROW_HEIGHT = 78;

} // namespace

FormLoginShowAgreement::FormLoginShowAgreement(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("agreementViewer"));
    SetWidgetColorAlpha(this, 3, 3, 3, 100, 0);

    m_outerGrid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_outerGrid);
    // Row 0 keeps the band above the box, while row 2 and columns 0 and 2 absorb the rest, so the
    // box in cell (1, 1) sits centred horizontally below the band.
    m_outerGrid->setRowMinimumHeight(0, TOP_BAND);
    m_outerGrid->setRowStretch(2, 1);
    m_outerGrid->setColumnStretch(0, 1);
    m_outerGrid->setColumnStretch(2, 1);

    m_content = new QWidget();
    m_content->setObjectName(QStringLiteral("agreementContent"));
    m_content->setFixedSize(m_contentWidth, m_contentHeight);
    SetWidgetColor(m_content, 238, 243, 245, 0);
    SetWidgetRoundedMask(m_content, 1.5);
    m_outerGrid->addWidget(m_content, 1, 1);

    m_contentGrid = new QGridLayout(m_content);
    SetGridLayoutNoSpacing(m_contentGrid);
    m_contentGrid->setRowMinimumHeight(0, TITLE_HEIGHT);
    m_contentGrid->setRowStretch(1, 1);
    m_contentGrid->setRowMinimumHeight(2, BUTTON_ROW_HEIGHT);

    m_titleBar = new QWidget(this);
    m_titleBar->setFixedHeight(TITLE_HEIGHT);
    SetWidgetColor(m_titleBar, 255, 255, 255, 0);
    auto* title = new QLabel(QStringLiteral("Orvanta用户协议"), m_titleBar);
    title->setObjectName(QStringLiteral("agreementTitleLabel"));
    title->setStyleSheet(QStringLiteral("color:rgb(68,68,68);font:14px;"));
    title->setGeometry(15, 8, 118, 14);
    m_contentGrid->addWidget(m_titleBar, 0, 0);

    m_view = new QWebView();
    m_view->setObjectName(QStringLiteral("agreementPageView"));
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->page()->setNetworkAccessManager(new IdentityNetworkAccess(m_view->page()));
    m_contentGrid->addWidget(m_view, 1, 0);

    m_agreeButton = new My_button(2);
    m_agreeButton->setObjectName(QStringLiteral("agreeButton"));
    m_agreeButton->SetImage(QStringLiteral(":images/Rizovi/login/v1/btn_confirm_agreement.png"));
    m_contentGrid->addWidget(m_agreeButton, 2, 0, Qt::AlignCenter);

    m_closeButton = new My_button(2, m_content);
    m_closeButton->setObjectName(QStringLiteral("agreementCloseButton"));
    m_closeButton->SetImage(QStringLiteral(":images/Rizovi/login/v1/btn_close_agree.png"));
    // The close button is a direct child of the content box, outside its grid. It sits 10 pixels
    // in from the top right and is raised so the title bar does not cover it.
    m_closeButton->move(m_contentWidth - m_closeButton->width() - 10, 10);
    m_closeButton->raise();

    connect(m_closeButton, &My_button::clicked, this, &FormLoginShowAgreement::slot_btn_window_close_clicked);
    connect(m_agreeButton, &My_button::clicked, this, &FormLoginShowAgreement::slot_btn_agree_clicked);
}

FormLoginShowAgreement::~FormLoginShowAgreement() = default;

bool FormLoginShowAgreement::LoadAgreementPage()
{
    const QString path = AppSetting::instance()->appDir() + AGREEMENT_FILE;
    // A missing file is logged at level 2, and the view shows a message in its place. The path is
    // HTML-escaped so any markup characters in it show as text. The result tells the caller
    // whether a page load was started.
    if (!QFileInfo(path).isFile()) {
        LogData::instance()->WriteLog(QStringLiteral("@FormLoginShowAgreement::LoadAgreementPage#missing:") + path, 2);
        m_view->setHtml(QStringLiteral("<p>") + QStringLiteral("无法打开用户协议：%1").arg(path).toHtmlEscaped()
            + QStringLiteral("</p>"));
        return false;
    }
    m_view->load(QUrl::fromLocalFile(path));
    return true;
}

void FormLoginShowAgreement::FitInto(const QSize& area)
{
    // Each side is the box's set size or the area less a 10-pixel margin on both sides, whichever
    // is smaller, and never below 0. Example: a 600 x 450 box in a 500 x 400 area becomes 480 x
    // 380, and the band above becomes min(65, 400 - 380 - 10) = 10.
    const int width = std::max(0, std::min(m_contentWidth, area.width() - 2 * MARGIN));
    const int height = std::max(0, std::min(m_contentHeight, area.height() - 2 * MARGIN));
    m_outerGrid->setRowMinimumHeight(0, std::max(0, std::min(TOP_BAND, area.height() - height - MARGIN)));
    m_content->setFixedSize(width, height);
    // The mask is rebuilt for the new size, and the close button moves back to the new top-right
    // corner.
    SetWidgetRoundedMask(m_content, 1.5);
    m_closeButton->move(width - m_closeButton->width() - 10, 10);
    m_closeButton->raise();
}

void FormLoginShowAgreement::Slot_ReloadThisUI(QString ui_key_name, QString str_json)
{
    Q_UNUSED(ui_key_name)
    Q_UNUSED(str_json)
}

void FormLoginShowAgreement::slot_btn_window_close_clicked()
{
    // The signal goes out before the overlay hides, so receivers run while it is still visible.
    emit signal_close_clicked();
    hide();
}

void FormLoginShowAgreement::slot_btn_agree_clicked()
{
    emit signal_user_agreement_confirmed();
    hide();
}
