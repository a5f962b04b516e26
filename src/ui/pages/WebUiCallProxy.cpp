#include "WebUiCallProxy.h"

#include <utility>

WebUiCallProxy::WebUiCallProxy(Handler handler, Guard guard, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_guard(std::move(guard))
{
}

WebUiCallProxy::~WebUiCallProxy() = default;

QString WebUiCallProxy::WebUIBridgeCall(QString text)
{
    if (!m_handler || (m_guard && !m_guard())) {
        return QString();
    }
    // A script can delete this object (deleteLater) from a timer that runs inside the call,
    // while a bridge command waits in the data layer's event loop: the handler runs from a
    // copy, so that nothing of this object is used once it may be gone.
    const Handler handler = m_handler;
    return handler(text);
}
