#pragma once

#include <QNetworkAccessManager>
#include <QString>

class QNetworkReply;

// The network access manager behind every request the program sends, web views included.
// Each request asks for its body as the server keeps it ("Accept-Encoding: identity"):
// without that header Qt asks for gzip and inflates the body before the caller reads a byte,
// so a small compressed reply would grow in memory past every byte bound. A reply that comes
// encoded all the same is aborted as soon as its head arrives (its bytes are not the resource
// asked for), and EncodedReplyError names the reason for the caller's report. Like any
// manager, used on the thread it lives on.
class IdentityNetworkAccess : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit IdentityNetworkAccess(QObject* parent = nullptr);
    ~IdentityNetworkAccess() override;
    Q_DISABLE_COPY_MOVE(IdentityNetworkAccess)

    // Empty while the reply's body is as sent (no "Content-Encoding", or "identity"; the body
    // of a redirect is never read and passes too); else why the reply was refused.
    static QString EncodedReplyError(const QNetworkReply& reply);
    // Why a reply failed: the refusal of its encoding when it was refused, else its error text.
    static QString FailureReason(const QNetworkReply& reply);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;
};
