#include "WebPageHost.h"

#include <QByteArray>
#include <QLabel>
#include <QMovie>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>
#include <QWidget>

#include "LogData.h"

#include "Login_DataDriver.h"
#include "ServiceRoots.h"

#include "WebPageNetworkAccess.h"
#include "WebPageRules.h"
#include "WebUI_DataBridge.h"

namespace {

constexpr int LOADING_LABEL_SIZE = 60;
const QString LOADING_MOVIE = QStringLiteral(":/images/control_common/waiting_2.gif");

} // namespace

WebPageHost::WebPageHost(QWidget* page, int width, int height, WebUiCallProxy::Handler parentCall)
    : QObject(page)
    , m_page(page)
    , m_view(new QWebView(page))
    , m_loadingLabel(new QLabel(page))
    , m_loadingMovie(new QMovie(LOADING_MOVIE, QByteArray(), page))
    , m_networkAccess(new WebPageNetworkAccess(page))
    , m_parentCall(std::move(parentCall))
{
    m_view->page()->setNetworkAccessManager(m_networkAccess);
    m_view->settings()->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, true);
    m_view->page()->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->page()->mainFrame()->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
    m_view->setFixedSize(width, height);

    // The fixed 60 x 60 wins over the halved size; the label starts at the view's centre.
    m_loadingLabel->setMovie(m_loadingMovie);
    m_loadingLabel->setGeometry(width / 2, height / 2, LOADING_LABEL_SIZE / 2, LOADING_LABEL_SIZE / 2);
    m_loadingLabel->setFixedSize(LOADING_LABEL_SIZE, LOADING_LABEL_SIZE);
    m_loadingLabel->hide();
    m_loadingLabel->raise();

    connect(m_view->page()->mainFrame(),
        &QWebFrame::javaScriptWindowObjectCleared,
        this,
        &WebPageHost::Slot_AddObjectToJs);
    connect(m_view, &QWebView::loadStarted, this, &WebPageHost::Slot_loadStarted);
    connect(m_view, &QWebView::loadFinished, this, &WebPageHost::Slot_loadFinished);
}

WebPageHost::~WebPageHost()
{
    // A script may have connected its own functions to the objects' signals ("destroyed" is
    // QObject's). They must not run while the page widget is being destroyed, so the objects
    // are cut off from every receiver and deleted before the view and its document go; calls
    // from the document's unload handlers then find them deleted.
    for (WebUiCallProxy* proxy : { m_bridgeProxy.data(), m_parentProxy.data() }) {
        if (proxy != nullptr) {
            proxy->disconnect();
            delete proxy;
        }
    }
}

void WebPageHost::LoadLocalPage(const QString& name)
{
    m_view->hide();
    m_view->load(WebPageRules::LocalPageUrl(name));
}

void WebPageHost::LoadWithToken(const QUrl& url, const QString& token)
{
    m_networkAccess->SetTokenOrigin(url);
    m_view->load(WebPageRules::TokenRequest(url, token), QNetworkAccessManager::GetOperation, QByteArray());
}

void WebPageHost::LoadPlain(const QUrl& url)
{
    m_view->load(url);
}

bool WebPageHost::OpenDesignLink(const QUrl& url)
{
    const QString designHost = ServiceRoots::DesignHost();
    if (!WebPageRules::IsDesignLink(url, designHost)) {
        return false;
    }
    m_view->hide();
    LoadWithToken(WebPageRules::DesignRedirectUrl(url, designHost), Login_DataDriver::instance()->GetToken());
    return true;
}

bool WebPageHost::FrameMayUseBridge() const
{
    return WebPageRules::IsBridgeAllowed(m_view->page()->mainFrame()->url());
}

void WebPageHost::DispatchPageEvent(const QString& name, const QString& detailJson)
{
    if (!FrameMayUseBridge()) {
        return;
    }
    // The name is one of the program's own words; escaped for the script's quotes all the same.
    QString quotedName = name;
    quotedName.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    m_view->page()->mainFrame()->evaluateJavaScript(
        QStringLiteral("window.TavrinClient && typeof window.TavrinClient.dispatch === 'function'"
                       " && window.TavrinClient.dispatch('%1', %2);")
            .arg(quotedName, detailJson));
}

void WebPageHost::Slot_AddObjectToJs()
{
    QWebFrame* frame = m_view->page()->mainFrame();
    if (!FrameMayUseBridge()) {
        return;
    }
    // A script may have deleted a proxy (deleteLater is QObject's); the next document gets
    // a new one.
    const WebUiCallProxy::Guard guard = [this] { return FrameMayUseBridge(); };
    if (!m_bridgeProxy) {
        m_bridgeProxy = new WebUiCallProxy(
            [](const QString& text) { return WebUI_DataBridge::instance()->WebUIBridgeCall(text); }, guard, this);
    }
    if (!m_parentProxy) {
        m_parentProxy = new WebUiCallProxy(m_parentCall, guard, this);
    }
    frame->addToJavaScriptWindowObject(QStringLiteral("ClientDataBrige"), m_bridgeProxy, QWebFrame::QtOwnership);
    frame->addToJavaScriptWindowObject(QStringLiteral("ParentWidget"), m_parentProxy, QWebFrame::QtOwnership);
}

void WebPageHost::Slot_loadStarted()
{
    m_loadingMovie->start();
    m_loadingLabel->show();
    m_loadingLabel->raise();
}

void WebPageHost::Slot_loadFinished(bool ok)
{
    // A failed load shows whatever the engine shows: the loader must not spin on.
    if (!ok) {
        LogData::instance()->WriteLog(
            QStringLiteral("@WebPageHost::Slot_loadFinished#load failed:")
                + m_view->page()->mainFrame()->requestedUrl().toString(QUrl::RemoveQuery),
            2);
    }
    m_loadingMovie->stop();
    m_loadingLabel->hide();
    m_view->show();
}
