#pragma once

#include <QString>
#include <QStringList>

class QNetworkRequest;
class QUrl;

// What the embedded web pages may load and reach: the local page folder, the trust rule for
// the script bridge, the design-site redirect and the links handed to the system browser.
// Free functions without state; the print-service root and the design host come from
// ServiceRoots at each call. GUI thread (they read no widget, but the pages are the callers).
namespace WebPageRules {

// The page load text "<code>|<page>" split at "|", empty parts kept.
QStringList SplitLoadText(const QString& text);

// applicationDirPath + "/webui" (no trailing "/").
QString LocalPageFolder();
// The file URL of applicationDirPath + "/webui/<name>.html".
QUrl LocalPageUrl(const QString& name);

// Same scheme (http or https only), host and port (scheme default when none is given).
bool IsSameWebOrigin(const QUrl& a, const QUrl& b);
// Whether a document at this URL gets the bridge objects: a file below the local page folder,
// or a page of the print service's own origin (scheme, host and port of its root).
bool IsBridgeAllowed(const QUrl& url);

// A link to the design web site: its host equals the design host or ends with "." + that host.
// False when no design host is configured.
bool IsDesignLink(const QUrl& url, const QString& designHost);
// "http://<design host>/login/redirect?url=<the clicked URL, percent-encoded>".
QUrl DesignRedirectUrl(const QUrl& clicked, const QString& designHost);

// Only http and https links go to the system browser.
bool MayOpenInBrowser(const QUrl& url);

// A GET request for the URL; with a non-empty token it carries "Authorization: Token  <token>"
// (two blanks, local 8-bit encoding), as the REST requests do.
QNetworkRequest TokenRequest(const QUrl& url, const QString& token);

} // namespace WebPageRules
