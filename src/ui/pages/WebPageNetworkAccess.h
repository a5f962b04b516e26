#pragma once

#include <QUrl>

#include "IdentityNetworkAccess.h"

// The network access of one embedded page. The user's token goes only to the origin (scheme,
// host, port) of the page it was sent for: when the engine follows a redirect to another
// origin it copies the first request's headers, and this manager removes "Authorization" from
// such a request before it leaves. Like every manager of the program it asks for unencoded
// bodies and refuses encoded ones. GUI thread only.
class WebPageNetworkAccess final : public IdentityNetworkAccess
{
    Q_OBJECT

public:
    explicit WebPageNetworkAccess(QObject* parent = nullptr);
    ~WebPageNetworkAccess() override;
    Q_DISABLE_COPY_MOVE(WebPageNetworkAccess)

    // The origin of the page the next token-bearing request is for.
    void SetTokenOrigin(const QUrl& url);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    QUrl m_tokenOrigin;
};
