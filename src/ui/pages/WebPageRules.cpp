/*
 * Pure URL rules for the embedded web pages, with no state of their own: where local pages live,
 * which documents may use the script bridge, how design-site links are rerouted through that
 * site's login redirect, and which links may leave for the system browser. IsBridgeAllowed
 * combines the local folder test with IsSameWebOrigin against the service root. That root is read
 * from ServiceRoots on each call, so a changed root applies to the next check.
 */
#include "WebPageRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkRequest>
#include <QUrl>

#include "CodePage.h"

#include "ServiceRoots.h"

namespace {

const QString HTTP = QStringLiteral("http");
const QString HTTPS = QStringLiteral("https");

bool isWebScheme(const QString& scheme)
{
    return scheme == HTTP || scheme == HTTPS;
}

int portOf(const QUrl& url)
{
    return url.port(url.scheme().toLower() == HTTPS ? 443 : 80);
}

} // namespace

namespace WebPageRules {

QStringList SplitLoadText(const QString& text)
{
    // Empty parts are kept, so "code|" gives ["code", ""] and the page part keeps index 1.
    return text.split(QLatin1Char('|'), Qt::KeepEmptyParts, Qt::CaseSensitive);
}

QString LocalPageFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/webui");
}

QUrl LocalPageUrl(const QString& name)
{
    return QUrl::fromLocalFile(LocalPageFolder() + QStringLiteral("/%1.html").arg(name));
}

bool IsSameWebOrigin(const QUrl& a, const QUrl& b)
{
    if (!a.isValid() || !b.isValid()) {
        return false;
    }
    const QString scheme = a.scheme().toLower();
    return isWebScheme(scheme) && scheme == b.scheme().toLower() && !a.host().isEmpty()
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

bool IsBridgeAllowed(const QUrl& url)
{
    if (url.isLocalFile()) {
        // cleanPath folds "..", so "webui/../x.html" is judged where it really points.
        const QString folder = QDir::cleanPath(LocalPageFolder()) + QLatin1Char('/');
        // The trailing "/" keeps a sibling folder such as "webui2/x.html" from passing the prefix
        // test.
        return QDir::cleanPath(url.toLocalFile()).startsWith(folder);
    }
    const QUrl root(QString::fromStdString(ServiceRoots::WebUrl()), QUrl::TolerantMode);
    return IsSameWebOrigin(url, root);
}

bool IsDesignLink(const QUrl& url, const QString& designHost)
{
    const QString design = designHost.trimmed().toLower();
    if (design.isEmpty() || !isWebScheme(url.scheme().toLower())) {
        return false;
    }
    const QString host = url.host().toLower();
    // With design host "shop.com", "a.shop.com" matches but "badshop.com" does not, because the
    // suffix must start with a dot.
    return host == design || host.endsWith(QLatin1Char('.') + design);
}

QUrl DesignRedirectUrl(const QUrl& clicked, const QString& designHost)
{
    QUrl redirect(QStringLiteral("http://%1/login/redirect").arg(designHost.trimmed().toLower()));
    // Fully encoded, so the clicked URL's own "&", "=" and "#" stay inside the one parameter.
    const QByteArray encoded = clicked.toString(QUrl::FullyEncoded).toUtf8().toPercentEncoding();
    redirect.setQuery(QStringLiteral("url=") + QString::fromLatin1(encoded), QUrl::StrictMode);
    return redirect;
}

bool MayOpenInBrowser(const QUrl& url)
{
    return url.isValid() && isWebScheme(url.scheme().toLower()) && !url.host().isEmpty();
}

QNetworkRequest TokenRequest(const QUrl& url, const QString& token)
{
    QNetworkRequest request(url);
    if (!token.isEmpty()) {
        request.setRawHeader("Authorization", QByteArrayLiteral("Token  ") + platform::toLocal(token));
    }
    return request;
}

} // namespace WebPageRules
