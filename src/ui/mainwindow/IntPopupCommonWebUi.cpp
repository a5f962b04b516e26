/*
 * Builds a fixed-size popup: a grey title bar and two divider lines above a web view owned by a
 * WebPageHost. Slot_ReloadThisUI takes "<title>|<page>", sets the title and loads the page through
 * the host, either as a plain URL or as a local page. The close button,
 * slot_btn_window_close_clicked and a page's "CloseWidget" bridge call all end in
 * signal_close_clicked. Clicked links in the view go to the host's OpenDesignLink.
 */
#include "IntPopupCommonWebUi.h"

#include <QGridLayout>
#include <QLabel>
#include <QUrl>
#include <QWebView>

#include "My_button.h"
#include "WidgetHelpers.h"

#include "WebPageHost.h"
#include "WebPageRules.h"

namespace {

const QString FORM_KEY = QStringLiteral("PopupCommonWebUi");
const QString CLOSE_WIDGET = QStringLiteral("CloseWidget");
const QString CLOSE_BUTTON_IMAGE = QStringLiteral(":images/Halm/common/btn_close_window.png");
constexpr int CLOSE_BUTTON_MARGIN = 14;
constexpr int TITLE_X = 20;
constexpr int TITLE_Y = 10;
constexpr int TITLE_WIDTH = 250;

} // namespace

// The view's height is what the title bar and both lines leave: 651 - 41 - 2 * 2 = 606 pixels. The
// lambda routes a page script's bridge text to WebUIBridgeCall.
IntPopupCommonWebUi::IntPopupCommonWebUi(QWidget* parent)
    : QWidget(parent)
    , m_host(new WebPageHost(this,
          POPUP_WIDTH,
          POPUP_HEIGHT - TITLE_BAR_HEIGHT - 2 * LINE_HEIGHT,
          [this](const QString& text) { return WebUIBridgeCall(text); }))
    , m_titleBar(new QWidget())
    , m_closeButton(nullptr)
    , m_titleLabel(nullptr)
{
    setFixedSize(POPUP_WIDTH, POPUP_HEIGHT);
    SetWidgetColor(this, 255, 255, 255, 0);

    m_titleBar->setFixedSize(POPUP_WIDTH, TITLE_BAR_HEIGHT);
    SetWidgetColor(m_titleBar, 187, 194, 202, 0);
    auto* upperLine = new QWidget();
    upperLine->setFixedHeight(LINE_HEIGHT);
    upperLine->setStyleSheet(
        QStringLiteral("border-top:1px solid rgb(208,215,223);border-bottom:1px solid rgb(191,198,206);"));
    auto* lowerLine = new QWidget();
    lowerLine->setFixedHeight(LINE_HEIGHT);
    lowerLine->setStyleSheet(
        QStringLiteral("border-top:1px solid rgb(182,189,197);border-bottom:1px solid rgb(190,197,205);"));

    auto* layout = new QGridLayout();
    SetGridLayoutNoSpacing(layout);
    layout->addWidget(m_titleBar, 0, 0);
    layout->addWidget(upperLine, 1, 0);
    layout->addWidget(lowerLine, 2, 0);
    // Rows 3 and 4 stay empty; row 6 alone stretches, so any extra height gathers below the view
    // instead of growing it.
    layout->addWidget(m_host->View(), 5, 0);
    for (int row = 0; row < 6; ++row) {
        layout->setRowStretch(row, 0);
    }
    layout->setRowStretch(6, 1);
    setLayout(layout);
    // Raised so the host's loading label is drawn over the view, which the layout placed later.
    m_host->LoadingLabel()->raise();

    // Created after the layout is set and placed by move inside the title bar, not by a layout.
    m_closeButton = new My_button(2, m_titleBar);
    m_closeButton->setObjectName(QStringLiteral("popupCloseButton"));
    m_closeButton->SetImage(CLOSE_BUTTON_IMAGE);
    // Keeps the button 14 pixels from the title bar's right and top edges; a 30-pixel-wide button
    // would sit at x = 843 - 30 - 14 = 799.
    m_closeButton->move(POPUP_WIDTH - m_closeButton->width() - CLOSE_BUTTON_MARGIN, CLOSE_BUTTON_MARGIN);
    m_closeButton->raise();

    // The title comes from a page script's request: it is shown as text, never as markup.
    m_titleLabel = new QLabel(m_titleBar);
    m_titleLabel->setObjectName(QStringLiteral("popupTitleLabel"));
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setStyleSheet(QStringLiteral("color:rgb(30,40,42);font:bold 18px;"));
    m_titleLabel->move(TITLE_X, TITLE_Y);
    m_titleLabel->setFixedWidth(TITLE_WIDTH);
    m_titleLabel->raise();

    connect(m_closeButton, &My_button::clicked, this, &IntPopupCommonWebUi::signal_close_clicked);
    connect(m_host->View(), &QWebView::linkClicked, this, &IntPopupCommonWebUi::Slot_OpenNewUrl);
}

IntPopupCommonWebUi::~IntPopupCommonWebUi() = default;

void IntPopupCommonWebUi::Slot_ReloadThisUI(QString key, QString text)
{
    // The reload signal reaches every listening form, so keys meant for other forms are dropped
    // here.
    if (key != FORM_KEY) {
        return;
    }
    const QStringList parts = WebPageRules::SplitLoadText(text);
    // A text that splits into fewer than two parts, such as a bare title, leaves the title and the
    // page as they were.
    if (parts.size() < 2) {
        return;
    }
    m_titleLabel->setText(parts.at(0));
    // The old page is hidden before the new load starts, so it is not seen under the new title.
    m_host->View()->hide();
    const QString page = parts.at(1);
    if (page.startsWith(QLatin1String("http"), Qt::CaseSensitive)) {
        m_host->LoadPlain(QUrl(page, QUrl::TolerantMode));
    } else {
        m_host->LoadLocalPage(page);
    }
}

void IntPopupCommonWebUi::slot_btn_window_close_clicked()
{
    // Hides the popup itself as well, unlike the close button, which only emits the signal.
    hide();
    emit signal_close_clicked();
}

void IntPopupCommonWebUi::Slot_OpenNewUrl(QUrl url)
{
    m_host->OpenDesignLink(url);
}

QString IntPopupCommonWebUi::WebUIBridgeCall(QString text)
{
    // Any other bridge text is ignored; the page always gets the empty string back.
    if (text == CLOSE_WIDGET) {
        emit signal_close_clicked();
    }
    return QString();
}
