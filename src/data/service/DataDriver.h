#pragma once

#include <string>

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QNetworkCookie>
#include <QString>

// Base of every driver that talks to a web service. Each call is one blocking HTTP exchange:
// it builds its own IdentityNetworkAccess and waits in a local event loop on the calling
// thread (GUI or worker) until the reply has finished or the time-out has passed, then
// returns the reply body decoded as UTF-8. The class holds no request state, so calls may run
// at the same time on several threads or nested inside each other's event loops.
//
// Every request carries "Content-Type: application/x-www-form-urlencoded"; a non-empty token
// is sent as "Authorization: Token  <token>" (two blanks) in GBK. Bodies are form texts that
// the caller builds with percent-encoded values; every "+" is sent as "%2B". A reply that comes
// encoded (gzip and the like), although the request asked for none, counts as no answer.
//
// On time-out the request is aborted and the call returns an empty body with status 0, so a
// half-received body never looks like an answer; a body beyond 32 MiB is treated the same way.
// Nothing throws out of these calls.
//
// The print-service root is ServiceRoots::WebUrl(); base URLs of the account services are
// passed in by the derived drivers.
class DataDriver
{
public:
    enum Method
    {
        MethodPost = 0,
        MethodGet = 1,
        MethodDelete = 2,
        MethodPut = 3,
        MethodPatch = 4,
    };

    DataDriver();
    virtual ~DataDriver();
    DataDriver(const DataDriver&) = delete;
    DataDriver& operator=(const DataDriver&) = delete;

    // POSTs an empty body to base + "/getServerTime" and reads the reply's "Date" header
    // (GMT), returned in local time; the local clock when there is no usable header.
    virtual QDateTime getServerTime(const std::string& base);
    // Called after most calls with the URL and body joined by "/", and the reply text.
    virtual void OnReply(const QString& request, const QString& reply);

    // One exchange with method code 0 POST, 1 GET, 2 DELETE, 3 PUT, 4 PATCH. status (may be
    // null) receives the HTTP status, 0 when none arrived; any other code returns an empty
    // text at once and leaves the status untouched.
    QString Request(int method, const QString& url, const QString& body, const QString& token, int* status);

    // The print-service root + path (+ query, which carries its own leading "?").
    QString ApiPost(const QString& path, const QString& body, const QString& token, int* status);
    QString ApiPost(const QString& path, const QString& body, const QString& token);
    QString ApiGet(const QString& path, const QString& query, const QString& token, int* status);
    QString ApiGet(const QString& path, const QString& query, const QString& token);
    QString ApiDelete(const QString& path, const QString& query, const QString& token, int* status);
    QString ApiDelete(const QString& path, const QString& query, const QString& token);
    QString ApiPut(const QString& path, const QString& body, const QString& token, int* status);
    QString ApiPut(const QString& path, const QString& body, const QString& token);
    QString ApiPatch(const QString& path, const QString& body, const QString& token, int* status);
    QString ApiPatch(const QString& path, const QString& body, const QString& token);

    // POST to the print-service root + path, without token.
    QString PostForm(const QString& path, const QString& body);
    // POST to the login service's root + path (the path begins with "/"), without token.
    QString PostLogin(const QString& path, const QString& body);
    // POST to base + path, without token; no separator is added.
    QString PostTo(const QString& path, const QString& body, const std::string& base);
    QString PostTo(const QString& path, const QString& body, const char* base);
    // GET base + path + "?" + query, without token.
    QString GetFrom(const QString& path, const QString& query, const std::string& base);
    QString GetFrom(const QString& path, const QString& query, const char* base);
    // POST to base + path sending the cookies of send; *received (may be null) is replaced by
    // the cookies the reply sets, empty when it sets none.
    QString PostWithCookies(const QString& path,
        const QString& body,
        const std::string& base,
        const QList<QNetworkCookie>& send,
        QList<QNetworkCookie>* received);

    // Multipart POST to the print-service root + path: form fields (name -> value), then
    // files (name -> local path), each in name order; "Authorization" is always sent. Returns
    // the reply body, or "error file path" (missing or empty file), "error file open" or
    // "error try chtch".
    QString UploadFile(const QString& path,
        const QMap<QString, QString>& fields,
        const QMap<QString, QString>& files,
        const QString& token);

    // Every "+" replaced by "%2B".
    static QString EscapeFormBody(const QString& text);
    // True for 200 and 201 only.
    static bool IsHttpOk(int status);
    // The UTF-8 bytes percent-encoded (letters, digits and "-._~" stay).
    static QString UrlEncode(const QString& text);
    // One form field: name + "=" + the value percent-encoded.
    static QString FormField(const char* name, const QString& value);

    // Milliseconds a call waits for its reply; 30000 unless a test changes it. Any thread.
    static int RequestTimeoutMs();
    static void SetRequestTimeoutMs(int milliseconds);

    // While it lives, the calls of the thread that made it wait at most milliseconds (and
    // never longer than RequestTimeoutMs), for a caller that must answer someone in time.
    class ScopedThreadTimeout
    {
    public:
        explicit ScopedThreadTimeout(int milliseconds);
        ~ScopedThreadTimeout();
        ScopedThreadTimeout(const ScopedThreadTimeout&) = delete;
        ScopedThreadTimeout& operator=(const ScopedThreadTimeout&) = delete;

    private:
        int m_previous;
    };
};
