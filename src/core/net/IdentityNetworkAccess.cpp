/*
 * Makes every request sent through this manager ask for an unencoded body, and aborts a reply
 * whose Content-Encoding says otherwise. createRequest rewrites the header and hooks
 * metaDataChanged. The hook and FailureReason both call EncodedReplyError, so the abort and the
 * report give the same reason.
 */
#include "IdentityNetworkAccess.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

const QByteArray ACCEPT_ENCODING = QByteArrayLiteral("Accept-Encoding");
const QByteArray CONTENT_ENCODING = QByteArrayLiteral("Content-Encoding");
const QByteArray IDENTITY = QByteArrayLiteral("identity");
// The most of a server's encoding name a report repeats.
constexpr int MAX_NAMED_ENCODING = 40;

} // namespace

IdentityNetworkAccess::IdentityNetworkAccess(QObject* parent)
    : QNetworkAccessManager(parent)
{
}

IdentityNetworkAccess::~IdentityNetworkAccess() = default;

QString IdentityNetworkAccess::EncodedReplyError(const QNetworkReply& reply)
{
    const QByteArray encoding = reply.rawHeader(CONTENT_ENCODING).trimmed();
    // The header value is trimmed and compared without case, so " Identity" passes.
    if (encoding.isEmpty() || encoding.compare(IDENTITY, Qt::CaseInsensitive) == 0) {
        return QString();
    }
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 3xx reply passes whatever its encoding. Status 0, meaning no status yet, is still checked.
    if (status >= 300 && status <= 399) {
        return QString();
    }
    // At most 40 bytes are quoted, and unprintable characters become "?", so the report stays one
    // short printable line.
    QString named = QString::fromLatin1(encoding.left(MAX_NAMED_ENCODING));
    for (QChar& c : named) {
        if (!c.isPrint()) {
            c = QLatin1Char('?');
        }
    }
    // User info and query are left out of the quoted address.
    return QStringLiteral("the reply from %1 came encoded as \"%2\" although the request asked for none; refused")
        .arg(reply.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery), named);
}

QString IdentityNetworkAccess::FailureReason(const QNetworkReply& reply)
{
    const QString refused = EncodedReplyError(reply);
    return refused.isEmpty() ? reply.errorString() : refused;
}

QNetworkReply*
IdentityNetworkAccess::createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData)
{
    // The copy is needed because request is const; an Accept-Encoding the caller set is
    // overwritten.
    QNetworkRequest identity(request);
    identity.setRawHeader(ACCEPT_ENCODING, IDENTITY);
    QNetworkReply* reply = QNetworkAccessManager::createRequest(op, identity, outgoingData);
    // Connected before anyone else can connect, so the refusal comes before any reader sees
    // the head or the body.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        // metaDataChanged can fire more than once; isRunning keeps a reply that already ended from
        // being aborted.
        if (reply->isRunning() && !EncodedReplyError(*reply).isEmpty()) {
            reply->abort();
        }
    });
    return reply;
}
