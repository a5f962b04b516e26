/*
 * A QWebView that covers its content with a translucent loading overlay from the start of each
 * load to its end. It can also carry a close button that hides the view. It answers a page's
 * request for a new window with one off-screen view that it owns. The overlay's visibility and
 * m_overlayShown change together in the load slots, and the pop-up pointer is replaced on each new
 * window.
 */
#include "My_Webview.h"

#include <QGridLayout>
#include <QLabel>
#include <QWebSettings>

#include "IdentityNetworkAccess.h"
#include "My_button.h"
#include "WidgetHelpers.h"

My_Webview::My_Webview(QWidget* parent)
    : QWebView(parent)
{
    setObjectName(QStringLiteral("loadingWebView"));
    // The manager is parented to the page, so it goes with the page. Allowing scripts to open
    // windows is what makes the engine call createWindow.
    page()->setNetworkAccessManager(new IdentityNetworkAccess(page()));
    settings()->setAttribute(QWebSettings::JavascriptCanOpenWindows, true);
    m_overlayLayout = new QGridLayout();
    SetGridLayoutNoSpacing(m_overlayLayout);
    m_overlay = new QWidget(this);
    m_overlay->setObjectName(QStringLiteral("loadingOverlay"));
    SetWidgetColorAlpha(m_overlay, 253, 253, 253, 150, 0);
    m_overlay->setLayout(m_overlayLayout);
    m_loadingLabel = new QLabel(m_overlay);
    m_loadingLabel->setAlignment(Qt::AlignCenter);
    m_loadingLabel->setStyleSheet(
        QStringLiteral("background:rgba(203,203,203);color:rgb(108,108,108);font:bold 20px;"));
    m_loadingLabel->setFixedSize(150, 30);
    m_loadingLabel->setText(QStringLiteral("LOADING..."));
    m_overlayLayout->addWidget(m_loadingLabel, 0, 0, Qt::AlignCenter);
    connect(this, &QWebView::loadStarted, this, &My_Webview::Slot_WebView_LoadStarted);
    connect(this, &QWebView::loadFinished, this, &My_Webview::Slot_WebView_LoadFinished);
    m_overlay->raise();
    m_overlay->hide();
}

// The pop-up view is not a child (a child view would show inside this one).
My_Webview::~My_Webview()
{
    delete m_popup;
}

void My_Webview::AddCloseButton()
{
    if (m_closeButton != nullptr) {
        return;
    }
    m_closeButton = new My_button(2, this);
    m_closeButton->setObjectName(QStringLiteral("webViewCloseButton"));
    m_closeButton->SetImage(QStringLiteral(":images/Halm/common/btn_close_window_2.png"));
    // The position comes from the width at this moment. A view 800 wide with a 30-wide button puts
    // the button at x 767, y 1, and a later resize does not move it.
    m_closeButton->move(width() - m_closeButton->width() - 3, 1);
    m_closeButton->raise();
    m_closeButton->show();
    connect(m_closeButton, &My_button::clicked, this, &My_Webview::Slot_btn_my_close_clicked);
}

bool My_Webview::IsOverlayShown() const
{
    return m_overlayShown;
}

QWidget* My_Webview::Overlay() const
{
    return m_overlay;
}

QWebView* My_Webview::PopupView() const
{
    return m_popup;
}

void My_Webview::Slot_WebView_LoadStarted()
{
    // The view may have been resized since construction, so the overlay takes the current size at
    // each load start.
    m_overlay->resize(size());
    m_overlay->move(0, 0);
    m_overlay->show();
    m_overlayShown = true;
}

void My_Webview::Slot_WebView_LoadFinished(bool)
{
    if (!m_overlayShown) {
        return;
    }
    m_overlay->hide();
    m_overlayShown = false;
}

void My_Webview::Slot_btn_my_close_clicked()
{
    hide();
}

QWebView* My_Webview::createWindow(QWebPage::WebWindowType)
{
    // One pop-up at a time: the page may open windows in a loop.
    if (m_popup != nullptr) {
        // The old pop-up is queued for deletion, and from here on PopupView returns only the new
        // one.
        m_popup->deleteLater();
    }
    m_popup = new QWebView();
    m_popup->setObjectName(QStringLiteral("webViewPopup"));
    m_popup->page()->setNetworkAccessManager(new IdentityNetworkAccess(m_popup->page()));
    // The engine shows a new window's view; this one stays off the screen.
    m_popup->setAttribute(Qt::WA_DontShowOnScreen);
    return m_popup;
}
