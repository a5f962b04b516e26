/*
 * Runs blocking HTTP exchanges with the print-service roots. Each call builds a form request,
 * sends it through a fresh IdentityNetworkAccess manager and waits in a local event loop until the
 * reply finishes, the time-out passes or the body grows too large. The Api*, Post* and Get*
 * helpers differ only in the root, in which parts of the URL pass through EscapeFormBody, in the
 * token and in whether OnReply sees the result. A failed exchange yields an empty body, with
 * status 0 when no usable answer came and -1 when an exception was caught. The time-out is a
 * process-wide value that ScopedThreadTimeout can shorten for the calling thread only.
 */
#include "DataDriver.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include <QByteArray>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include "CodePage.h"
#include "CommonHelpers.h"
#include "IdentityNetworkAccess.h"
#include "LogData.h"
#include "ServiceRoots.h"

namespace {

// The process-wide default for RequestTimeoutMs until SetRequestTimeoutMs changes it.
constexpr int DEFAULT_TIMEOUT_MS = 30000;
// The services answer with short texts; a body beyond this is given up rather than held in memory.
constexpr qint64 MAX_REPLY_BYTES = 32 * 1024 * 1024;
// Atomic, so SetRequestTimeoutMs on one thread and an exchange starting on another need no lock;
// each exchange reads it once, when its timer starts.
std::atomic<int> g_timeoutMs { DEFAULT_TIMEOUT_MS };
// A shorter limit of the calling thread (0: none), set by DataDriver::ScopedThreadTimeout.
thread_local int t_threadTimeoutMs = 0;

// Every request built by makeRequest declares this type, even a GET or DELETE that has no body.
const QByteArray FORM_CONTENT_TYPE = QByteArrayLiteral("application/x-www-form-urlencoded");
// Two spaces after the word; the token follows directly.
const QByteArray TOKEN_PREFIX = QByteArrayLiteral("Token  ");

// What one exchange brought back.
struct Exchange
{
    QByteArray body;
    // 0 when no usable answer came; safeExchange sets -1 for a caught exception.
    int status = 0;
    QList<QNetworkCookie> cookies; // from Set-Cookie
    QByteArray date; // raw "Date" header
};

// Tolerant parsing keeps a URL with stray characters usable instead of rejecting it; for an empty
// token the Authorization header is left out entirely.
QNetworkRequest makeRequest(const QString& url, const QString& token)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, FORM_CONTENT_TYPE);
    if (!token.isEmpty()) {
        request.setRawHeader("Authorization", TOKEN_PREFIX + platform::toLocal(token));
    }
    return request;
}

// Accepts every value from MethodPost to MethodPatch inclusive, so it relies on those enum values
// being consecutive; only Request checks it.
bool isKnownMethod(int method)
{
    return method >= DataDriver::MethodPost && method <= DataDriver::MethodPatch;
}

// Sends the request and waits in a local event loop for the reply or the time-out. A reply
// that has not finished by then, whose body outgrows MAX_REPLY_BYTES, or that came encoded, is
// aborted and counts as no answer at all.
void runExchange(int method, const QNetworkRequest& request, const QByteArray& body, Exchange* out)
{
    // The loop is created first: on a worker thread it sets up the event dispatcher that the
    // manager and the timer need.
    QEventLoop loop;
    // One manager per exchange keeps calls on different threads apart; it is destroyed on return
    // together with the reply it owns.
    auto manager = std::make_unique<IdentityNetworkAccess>();
    QNetworkReply* reply = nullptr;
    switch (method) {
    case DataDriver::MethodPost:
        reply = manager->post(request, body);
        break;
    case DataDriver::MethodGet:
        reply = manager->get(request);
        break;
    case DataDriver::MethodDelete:
        reply = manager->deleteResource(request);
        break;
    case DataDriver::MethodPut:
        reply = manager->put(request, body);
        break;
    // Reached for MethodPatch and for any other value a caller passes to safeExchange, which does
    // not check the method.
    default:
        reply = manager->sendCustomRequest(request, QByteArrayLiteral("PATCH"), body);
        break;
    }

    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Set once the received bytes pass MAX_REPLY_BYTES; the flag keeps later progress reports from
    // quitting the loop again. Only the bytes received are compared, not the announced total.
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
        if (received > MAX_REPLY_BYTES && !tooLarge) {
            tooLarge = true;
            loop.quit();
        }
    });
    // With a thread limit of 3000 ms and a global 30000 ms the timer gets 3000; a thread limit
    // above the global one is capped to the global value.
    timer.start(t_threadTimeoutMs > 0 ? std::min(t_threadTimeoutMs, DataDriver::RequestTimeoutMs())
                                      : DataDriver::RequestTimeoutMs());
    // A reply that finished before the connections were made never emits finished again, so
    // entering the loop would wait out the whole time-out.
    if (!reply->isFinished()) {
        loop.exec();
    }

    const QString refused = IdentityNetworkAccess::EncodedReplyError(*reply);
    // A reply still running here means the timer fired first.
    if (tooLarge || !reply->isFinished() || !refused.isEmpty()) {
        if (!refused.isEmpty()) {
            qWarning().noquote() << "DataDriver:" << refused;
        }
        // The reset leaves an empty body, status 0, no cookies and no date.
        reply->abort();
        *out = Exchange();
        return;
    }
    out->body = reply->readAll();
    out->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An absent Set-Cookie header gives an empty list.
    out->cookies = reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
    // Kept raw for getServerTime, which parses it.
    out->date = reply->rawHeader("Date");
    // The manager owns the reply; destroying it here frees both.
}

// One exchange that never throws; on an exception the status is -1 and the body empty.
Exchange safeExchange(int method, const QNetworkRequest& request, const QByteArray& body)
{
    Exchange result;
    try {
        runExchange(method, request, body, &result);
    } catch (...) {
        // Drops whatever runExchange had filled in before the throw.
        result = Exchange();
        result.status = -1;
    }
    return result;
}

// The root is fetched on every call rather than cached here.
QString webRoot()
{
    return QString::fromStdString(ServiceRoots::WebUrl());
}

QByteArray multipartBoundary()
{
    // Seeded with the current second, so two uploads started within the same second get the same
    // boundary.
    QRandomGenerator generator(static_cast<quint32>(QDateTime::currentSecsSinceEpoch()));
    const quint32 r1 = generator.generate();
    const quint32 r2 = generator.generate();
    const quint32 r3 = generator.generate();
    return QByteArray(27, '-') + QByteArray::number(r3) + QByteArray::number(r2) + QByteArray::number(r1);
}

} // namespace

// Loads the service roots before any derived driver builds a URL from them.
DataDriver::DataDriver()
{
    ServiceRoots::EnsureLoaded();
}

DataDriver::~DataDriver() = default;

// The base ignores the exchange; Request, PostLogin and PostTo call it after each reply, passing
// the body as the caller gave it, before escaping.
void DataDriver::OnReply(const QString& request, const QString& reply)
{
    Q_UNUSED(request)
    Q_UNUSED(reply)
}

QString DataDriver::Request(int method, const QString& url, const QString& body, const QString& token, int* status)
{
    // An unknown method returns an empty text and leaves *status untouched.
    if (!isKnownMethod(method)) {
        return QString();
    }
    try {
        const Exchange exchange = safeExchange(method, makeRequest(url, token), EscapeFormBody(body).toUtf8());
        const QString text = QString::fromUtf8(exchange.body);
        if (status != nullptr) {
            *status = exchange.status;
        }
        // The request text joins URL and body with a slash: a URL ending in "user" and the body
        // "id=1" end in "user/id=1".
        OnReply(url + QLatin1Char('/') + body, text);
        return text;
    } catch (...) {
        if (status != nullptr) {
            *status = -1;
        }
        return QString();
    }
}

QString DataDriver::ApiPost(const QString& path, const QString& body, const QString& token, int* status)
{
    // Only the path is escaped; the root is used as stored.
    return Request(MethodPost, webRoot() + EscapeFormBody(path), body, token, status);
}

QString DataDriver::ApiPost(const QString& path, const QString& body, const QString& token)
{
    return ApiPost(path, body, token, nullptr);
}

QString DataDriver::ApiGet(const QString& path, const QString& query, const QString& token, int* status)
{
    // Here the root and the query are escaped too, so a '+' in the query reaches the server as
    // %2B.
    return Request(MethodGet, EscapeFormBody(webRoot() + path + query), QString(), token, status);
}

QString DataDriver::ApiGet(const QString& path, const QString& query, const QString& token)
{
    return ApiGet(path, query, token, nullptr);
}

QString DataDriver::ApiDelete(const QString& path, const QString& query, const QString& token, int* status)
{
    // Path and query are escaped; the root is not.
    return Request(MethodDelete, webRoot() + EscapeFormBody(path + query), QString(), token, status);
}

QString DataDriver::ApiDelete(const QString& path, const QString& query, const QString& token)
{
    return ApiDelete(path, query, token, nullptr);
}

QString DataDriver::ApiPut(const QString& path, const QString& body, const QString& token, int* status)
{
    return Request(MethodPut, webRoot() + EscapeFormBody(path), body, token, status);
}

QString DataDriver::ApiPut(const QString& path, const QString& body, const QString& token)
{
    return ApiPut(path, body, token, nullptr);
}

QString DataDriver::ApiPatch(const QString& path, const QString& body, const QString& token, int* status)
{
    return Request(MethodPatch, webRoot() + EscapeFormBody(path), body, token, status);
}

QString DataDriver::ApiPatch(const QString& path, const QString& body, const QString& token)
{
    return ApiPatch(path, body, token, nullptr);
}

// Posts with no token and without OnReply; a failed exchange returns an empty text.
QString DataDriver::PostForm(const QString& path, const QString& body)
{
    const Exchange exchange =
        safeExchange(MethodPost, makeRequest(webRoot() + path, QString()), EscapeFormBody(body).toUtf8());
    return QString::fromUtf8(exchange.body);
}

QString DataDriver::PostLogin(const QString& path, const QString& body)
{
    // Uses the login root; OnReply gets path and body joined without a separator.
    const QString url = QString::fromStdString(ServiceRoots::LoginUrl()) + path;
    const Exchange exchange = safeExchange(MethodPost, makeRequest(url, QString()), EscapeFormBody(body).toUtf8());
    const QString text = QString::fromUtf8(exchange.body);
    OnReply(path + body, text);
    return text;
}

QString DataDriver::PostTo(const QString& path, const QString& body, const std::string& base)
{
    const QString url = QString::fromStdString(base) + path;
    const Exchange exchange = safeExchange(MethodPost, makeRequest(url, QString()), EscapeFormBody(body).toUtf8());
    const QString text = QString::fromUtf8(exchange.body);
    OnReply(path + body, text);
    return text;
}

QString DataDriver::PostTo(const QString& path, const QString& body, const char* base)
{
    // A null base counts as an empty one, so the path alone becomes the URL.
    return PostTo(path, body, std::string(base != nullptr ? base : ""));
}

QString DataDriver::GetFrom(const QString& path, const QString& query, const std::string& base)
{
    // The '?' is added even for an empty query, the whole URL including the root passes through
    // EscapeFormBody, and no token is sent.
    const QString url = EscapeFormBody(QString::fromStdString(base) + path + QLatin1Char('?') + query);
    return Request(MethodGet, url, QString(), QString(), nullptr);
}

QString DataDriver::GetFrom(const QString& path, const QString& query, const char* base)
{
    return GetFrom(path, query, std::string(base != nullptr ? base : ""));
}

QString DataDriver::PostWithCookies(const QString& path,
    const QString& body,
    const std::string& base,
    const QList<QNetworkCookie>& send,
    QList<QNetworkCookie>* received)
{
    QNetworkRequest request = makeRequest(QString::fromStdString(base) + path, QString());
    // Cookies go out only when some were given; *received gets the Set-Cookie list, which is empty
    // when the exchange failed.
    if (!send.isEmpty()) {
        request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(send));
    }
    const Exchange exchange = safeExchange(MethodPost, request, EscapeFormBody(body).toUtf8());
    if (received != nullptr) {
        *received = exchange.cookies;
    }
    return QString::fromUtf8(exchange.body);
}

QString DataDriver::UploadFile(const QString& path,
    const QMap<QString, QString>& fields,
    const QMap<QString, QString>& files,
    const QString& token)
{
    // Builds the entire multipart body in memory, file contents included, then posts it with an
    // explicit Content-Length.
    try {
        const QByteArray boundary = multipartBoundary();
        const QByteArray crlf = QByteArrayLiteral("\r\n");
        QByteArray body;
        bool first = true;
        // Every part after the first is preceded by CRLF: with one field a=1 and boundary B the
        // body is "--B" CRLF, the two headers, CRLF, "1", CRLF, "--B--" CRLF; with no parts it is
        // just "--B--" CRLF.
        auto startPart = [&] {
            body += first ? QByteArray() : crlf;
            body += "--" + boundary + crlf;
            first = false;
        };

        // Fields are written even when their value is empty; both groups follow QMap's ascending
        // key order.
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            startPart();
            body += "Content-Disposition: form-data; name=\"" + it.key().toLatin1() + "\"" + crlf;
            body += "Content-Transfer-Encoding: 8bit" + crlf + crlf;
            body += it.value().toUtf8();
        }
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QFileInfo info(it.value());
            // A missing or empty file stops the upload before anything is sent and returns this
            // text in place of a reply.
            if (!info.exists() || info.size() == 0) {
                return QStringLiteral("error file path");
            }
            QFile file(it.value());
            if (!file.open(QIODevice::ReadOnly)) {
                return QStringLiteral("error file open");
            }
            startPart();
            body += "Content-Disposition: form-data; name=\"" + it.key().toLatin1() + "\"; filename=\""
                + it.value().toLatin1() + "\"" + crlf;
            body += "Content-Transfer-Encoding: 8bit" + crlf + crlf;
            body += file.readAll();
        }
        body += (first ? QByteArray() : crlf) + "--" + boundary + "--" + crlf;

        QNetworkRequest request(QUrl(webRoot() + path, QUrl::TolerantMode));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("multipart/form-data; boundary=" + boundary));
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        // Unlike makeRequest, this sets the Authorization header whatever the token.
        request.setRawHeader("Authorization", TOKEN_PREFIX + platform::toLocal(token));
        const Exchange exchange = safeExchange(MethodPost, request, body);
        return QString::fromUtf8(exchange.body);
    } catch (...) {
        // Catches any throw while reading files, building the body or sending.
        return QStringLiteral("error try chtch");
    }
}

QDateTime DataDriver::getServerTime(const std::string& base)
{
    try {
        const QString url = QString::fromStdString(base) + QStringLiteral("/getServerTime");
        const Exchange exchange = safeExchange(MethodPost, makeRequest(url, QString()), QByteArray());
        // " GMT" is removed because the format below has no zone field; the English locale lets
        // the day and month names parse whatever the system locale is.
        QString date = QString::fromLatin1(exchange.date);
        date.remove(QStringLiteral(" GMT"), Qt::CaseInsensitive);
        QDateTime time = QLocale(QLocale::English, QLocale::UnitedStates)
                             .toDateTime(date.trimmed(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
        // No answer leaves the Date header empty, which parses as invalid, so the local clock is
        // used instead.
        if (!time.isValid()) {
            return QDateTime::currentDateTime();
        }
        // The header is GMT: read it as UTC and show it in the local zone.
        time.setTimeSpec(Qt::UTC);
        const QDateTime local = time.toLocalTime();
        // Logged only when the server's time was used.
        LogData::instance()->WriteLog(
            QStringLiteral("###") + local.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), 2);
        return local;
    } catch (...) {
        return QDateTime::currentDateTime();
    }
}

QString DataDriver::EscapeFormBody(const QString& text)
{
    QString escaped = text;
    // Only '+' changes, so "a+b=c" becomes "a%2Bb=c"; spaces, '&' and '%' pass unchanged, and a
    // '+' is not read by the server as a space.
    escaped.replace(QLatin1Char('+'), QStringLiteral("%2B"));
    return escaped;
}

bool DataDriver::IsHttpOk(int status)
{
    // Any other status, 204 included, counts as failure.
    return status == 200 || status == 201;
}

QString DataDriver::UrlEncode(const QString& text)
{
    return UrlPercentEncode(text);
}

QString DataDriver::FormField(const char* name, const QString& value)
{
    // The name is taken as Latin-1 without encoding; only the value is percent-encoded.
    return QLatin1String(name) + QLatin1Char('=') + UrlPercentEncode(value);
}

int DataDriver::RequestTimeoutMs()
{
    return g_timeoutMs.load();
}

DataDriver::ScopedThreadTimeout::ScopedThreadTimeout(int milliseconds)
    : m_previous(t_threadTimeoutMs)
{
    // A value of 0 or below becomes 1 ms, because 0 would mean no limit; the destructor restores
    // the previous value, so nested scopes unwind in order.
    t_threadTimeoutMs = std::max(milliseconds, 1);
}

DataDriver::ScopedThreadTimeout::~ScopedThreadTimeout()
{
    t_threadTimeoutMs = m_previous;
}

void DataDriver::SetRequestTimeoutMs(int milliseconds)
{
    // Stored as given, with no range check; it applies to exchanges whose timer starts afterwards.
    g_timeoutMs.store(milliseconds);
}
