#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "ServiceRoots.h"

class QWebView;

// Helpers for the tests of the embedded web pages.
namespace WebPageTest {

// Writes a fixture page into the program's local page folder (bin/webui, beside the test
// binary) and removes it again when destroyed. Its file is "<Name()>.html": name made the
// fixture's own, since other copies of the suite may write pages of that name meanwhile.
class FixturePage
{
public:
    FixturePage(const QString& name, const QString& html);
    ~FixturePage();
    FixturePage(const FixturePage&) = delete;
    FixturePage& operator=(const FixturePage&) = delete;

    QString Name() const { return m_name; }
    QString Path() const { return m_path; }

private:
    static QString OwnPageName(const QString& name);

    QString m_name;
    QString m_path;
    bool m_createdFolder = false;
};

// Points the print-service root at root for the object's lifetime.
class ScopedWebRoot
{
public:
    explicit ScopedWebRoot(const QString& root);
    ~ScopedWebRoot();
    ScopedWebRoot(const ScopedWebRoot&) = delete;
    ScopedWebRoot& operator=(const ScopedWebRoot&) = delete;

private:
    ServiceRoots::Roots m_saved;
};

// A head script that writes what the document sees of the two bridge objects into its title:
// "<typeof ClientDataBrige>,<typeof ParentWidget>".
QString ProbePage(const QString& body = QString());

// Runs fn and waits for the view's next loadFinished; false on time-out.
bool LoadAndWait(QWebView* view, const std::function<void()>& fn, int timeoutMs = 10000);
// The main frame's title.
QString Title(QWebView* view);
// Evaluates script in the main frame and returns the result as text.
QString Eval(QWebView* view, const QString& script);

// From now on, each document of the view's main frame records its uncaught script errors
// (window.onerror, set before the document's own scripts run).
void RecordScriptErrors(QWebView* view);
// The errors the current document recorded, one a line; "no error hook" when the document
// was loaded without RecordScriptErrors.
QString ScriptErrors(QWebView* view);

// Empties the caches the printer pages read: the followed, LAN, department, shared, local and
// search lists, the property configurations and what the bridge's popup openers left.
void ClearPrinterCaches();

// Logs the user in against a scripted reply so that Login_DataDriver holds the token; the
// destructor logs out again.
class ScopedToken
{
public:
    explicit ScopedToken(const QString& token);
    ~ScopedToken();
    ScopedToken(const ScopedToken&) = delete;
    ScopedToken& operator=(const ScopedToken&) = delete;
};

// A network access manager for a page that records each request (URL and Authorization
// header) and answers every request that does not go to 127.0.0.1 with an empty page that no
// cache keeps, so tests of outside links never leave the machine and each run asks again.
class RecordingNetworkAccess final : public QNetworkAccessManager
{
public:
    struct Sent
    {
        QUrl url;
        QByteArray authorization;
    };

    using QNetworkAccessManager::QNetworkAccessManager;
    QList<Sent> sent;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override;
};

} // namespace WebPageTest
