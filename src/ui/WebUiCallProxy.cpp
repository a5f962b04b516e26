/*
 * Forwards each bridge call to the handler; answers empty when there is no handler or the guard
 * refuses.
 */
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
    return m_handler(text);
}
