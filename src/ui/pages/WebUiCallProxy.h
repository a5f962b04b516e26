#pragma once

#include <functional>

#include <QObject>
#include <QString>

// What a page script sees under "ClientDataBrige" or "ParentWidget": an object whose only
// slot of its own is WebUIBridgeCall, forwarding the text to a handler. The script never
// reaches the bridge singleton or the page widget, so it cannot call their other slots or
// delete them; if it deletes this proxy (deleteLater is QObject's), the page makes a new one
// for the next document.
//
// Every call first asks the guard whether the frame still shows a document that may use the
// bridge; when it does not, the call does nothing and returns the empty text. GUI thread only.
class WebUiCallProxy final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<QString(const QString& text)>;
    using Guard = std::function<bool()>;

    WebUiCallProxy(Handler handler, Guard guard, QObject* parent);
    ~WebUiCallProxy() override;
    Q_DISABLE_COPY_MOVE(WebUiCallProxy)

public slots:
    QString WebUIBridgeCall(QString text);

private:
    Handler m_handler;
    Guard m_guard;
};
