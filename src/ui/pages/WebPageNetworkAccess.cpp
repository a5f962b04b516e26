/*
 * Passes each request of an embedded page to the identity manager. It first drops the
 * Authorization header when the request's origin differs from the one set by SetTokenOrigin.
 */
#include "WebPageNetworkAccess.h"

#include <QNetworkRequest>

#include "WebPageRules.h"

namespace {

const QByteArray AUTHORIZATION = QByteArrayLiteral("Authorization");

} // namespace

WebPageNetworkAccess::WebPageNetworkAccess(QObject* parent)
    : IdentityNetworkAccess(parent)
{
}

WebPageNetworkAccess::~WebPageNetworkAccess() = default;

void WebPageNetworkAccess::SetTokenOrigin(const QUrl& url)
{
    m_tokenOrigin = url;
}

QNetworkReply* WebPageNetworkAccess::createRequest(Operation op,
    const QNetworkRequest& request,
    QIODevice* outgoingData)
{
    if (request.hasRawHeader(AUTHORIZATION) && !WebPageRules::IsSameWebOrigin(request.url(), m_tokenOrigin)) {
        QNetworkRequest withoutToken(request);
        // A null value removes the header, and working on a copy leaves the engine's request
        // unchanged.
        withoutToken.setRawHeader(AUTHORIZATION, QByteArray());
        return IdentityNetworkAccess::createRequest(op, withoutToken, outgoingData);
    }
    return IdentityNetworkAccess::createRequest(op, request, outgoingData);
}
