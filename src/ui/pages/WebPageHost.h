#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "WebUiCallProxy.h"

class QLabel;
class QMovie;
class QUrl;
class QWebView;
class QWidget;
class WebPageNetworkAccess;

// The part every embedded page shares: the web view, the animated loading label over it, the
// loads (local page, remote page with the token) and the two script objects.
//
// Before each document of the main frame runs its script, "ClientDataBrige" (forwarding to the
// bridge singleton) and "ParentWidget" (forwarding to the page's own call handler) are added
// to its window object, but only when the document may use them (WebPageRules::
// IsBridgeAllowed: a local page or a page of the print service); each call checks the frame's
// current document again. Other documents get neither object.
//
// Owned by the page widget, which owns the view and the label too. GUI thread only.
class WebPageHost final : public QObject
{
    Q_OBJECT

public:
    // Builds the view (width x height) and the loading label as children of page and wires
    // them; parentCall answers the script's ParentWidget.WebUIBridgeCall.
    WebPageHost(QWidget* page, int width, int height, WebUiCallProxy::Handler parentCall);
    ~WebPageHost() override;
    Q_DISABLE_COPY_MOVE(WebPageHost)

    QWebView* View() const { return m_view; }
    QLabel* LoadingLabel() const { return m_loadingLabel; }

    // Hides the view and loads applicationDirPath + "/webui/<name>.html".
    void LoadLocalPage(const QString& name);
    // GET with "Authorization: Token  <token>" when the token is not empty; the token never
    // follows a redirect to another origin.
    void LoadWithToken(const QUrl& url, const QString& token);
    // Loads the URL as it is, without a token.
    void LoadPlain(const QUrl& url);
    // The design-link rule of the pages: a design-site link hides the view and loads the
    // site's login redirect with the user's token; true when it did. Any other link: false.
    bool OpenDesignLink(const QUrl& url);

    // Whether the main frame's current document may use the bridge objects.
    bool FrameMayUseBridge() const;
    // Hands an event to the script of the current document, when it may use the bridge:
    // TavrinClient.dispatch(name, detail), detail a JSON object text made by the program.
    void DispatchPageEvent(const QString& name, const QString& detailJson);

public slots:
    void Slot_AddObjectToJs();
    void Slot_loadStarted();
    void Slot_loadFinished(bool ok);

private:
    QWidget* m_page;
    QWebView* m_view;
    QLabel* m_loadingLabel;
    QMovie* m_loadingMovie;
    WebPageNetworkAccess* m_networkAccess;
    WebUiCallProxy::Handler m_parentCall;
    QPointer<WebUiCallProxy> m_bridgeProxy;
    QPointer<WebUiCallProxy> m_parentProxy;
};
