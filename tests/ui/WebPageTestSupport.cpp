#include "WebPageTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QUuid>
#include <QVariant>
#include <QWebFrame>
#include <QWebView>

#include "ScriptedHttpServer.h"

#include "Follow_DataDriver.h"
#include "LocalPrinter_DataDriver.h"
#include "Login_DataDriver.h"
#include "PersonPrinter_DataDriver.h"
#include "Search_DataDriver.h"

#include "PrinterPropConfig_DataDriver.h"

#include "WebPageRules.h"
#include "WebUI_DataBridge.h"

namespace {

// The empty page that stands in for an outside server: an answer for the address asked, which no
// cache may keep. The engine keeps the pages it may reuse (a data: page among them) in a memory
// cache for the whole process and would answer the next request for the same address from
// there, in a later test too, without asking the network again.
class EmptyPageReply final : public QNetworkReply
{
public:
    // Sets up a finished GET of status 200 with a zero-length HTML body and a no-store header,
    // then opens the device read-only so the engine may read from it.
    EmptyPageReply(const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/html"));
        setHeader(QNetworkRequest::ContentLengthHeader, 0);
        setRawHeader("Cache-Control", "no-store");
        open(QIODevice::ReadOnly);
        // Queued, so the signals fire only after createRequest has returned and the engine has
        // connected to the reply; emitted here in the constructor, they would reach no receiver.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit metaDataChanged();
                emit readChannelFinished();
                // setFinished comes before finished() so that isFinished() is already true in the
                // handlers of that signal.
                setFinished(true);
                emit finished();
            },
            Qt::QueuedConnection);
    }

    // Nothing is pending on this reply, so abort has nothing to stop.
    void abort() override { }

protected:
    // The body is empty, so every read reports the end of the data.
    qint64 readData(char*, qint64) override { return -1; }
};

} // namespace

namespace WebPageTest {

// For a name of "probe" this gives "probe_<32 hex digits>_1", then "probe_<same digits>_2". The
// digits are fixed per process, and the atomic counter keeps the numbers distinct even when
// fixtures are made on different threads.
QString FixturePage::OwnPageName(const QString& name)
{
    // The page folder is the build's, shared by every copy of the suite that runs at once (each
    // in namespaces of its own, where process ids repeat): a random mark of the process and a
    // count of its fixtures make each page's file its own.
    static const QString process = QUuid::createUuid().toString(QUuid::Id128);
    static std::atomic<int> made { 0 };
    return QStringLiteral("%1_%2_%3").arg(name, process).arg(++made);
}

FixturePage::FixturePage(const QString& name, const QString& html)
    : m_name(OwnPageName(name))
    , m_path(WebPageRules::LocalPageFolder() + QStringLiteral("/%1.html").arg(m_name))
{
    QDir folder(WebPageRules::LocalPageFolder());
    if (!folder.exists()) {
        // m_createdFolder is true only when this fixture made the folder, so the destructor never
        // removes a folder that existed before.
        m_createdFolder = QDir().mkpath(folder.path());
    }
    QFile file(m_path);
    // A failed open is recorded as a test failure, and the write still runs; the failure message
    // names the path.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(m_path);
    file.write(html.toUtf8());
}

FixturePage::~FixturePage()
{
    QFile::remove(m_path);
    if (m_createdFolder) {
        // rmdir removes only an empty folder, so a folder that still holds another fixture's page
        // stays.
        QDir().rmdir(WebPageRules::LocalPageFolder());
    }
}

// All four roots are saved, but only the web root is replaced; the destructor puts back all four.
ScopedWebRoot::ScopedWebRoot(const QString& root)
    : m_saved { ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(),
        ServiceRoots::RegisterApiUrl() }
{
    ServiceRoots::Roots roots = m_saved;
    roots.web = root.toStdString();
    ServiceRoots::SetRoots(roots);
}

ScopedWebRoot::~ScopedWebRoot()
{
    ServiceRoots::SetRoots(m_saved);
}

QString ProbePage(const QString& body)
{
    // Each typeof yields "object" when that bridge object is injected and "undefined" otherwise,
    // so the title reads, for example, "object,undefined".
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>"
                          "document.title = typeof window.ClientDataBrige + ',' + typeof window.ParentWidget;"
                          "</script></head><body>%1</body></html>")
        .arg(body);
}

bool LoadAndWait(QWebView* view, const std::function<void()>& fn, int timeoutMs)
{
    // The spy exists before fn runs, so a loadFinished emitted synchronously inside fn is counted;
    // the count check then skips the wait.
    QSignalSpy finished(view, &QWebView::loadFinished);
    fn();
    return finished.count() > 0 || finished.wait(timeoutMs);
}

QString Title(QWebView* view)
{
    return view->page()->mainFrame()->title();
}

QString Eval(QWebView* view, const QString& script)
{
    return view->page()->mainFrame()->evaluateJavaScript(script).toString();
}

void RecordScriptErrors(QWebView* view)
{
    QWebFrame* frame = view->page()->mainFrame();
    // The engine emits this signal for each new document before that document's scripts run, so
    // the hook covers every later load. The view is the connection's context, so the connection
    // ends with the view.
    QObject::connect(frame, &QWebFrame::javaScriptWindowObjectCleared, view, [frame] {
        frame->evaluateJavaScript(QStringLiteral("window.__scriptErrors = [];"
                                                 "window.onerror = function (message, source, line) {"
                                                 "    window.__scriptErrors.push(message + ' at ' + source + ':' + line);"
                                                 "};"));
    });
}

QString ScriptErrors(QWebView* view)
{
    // Returns an empty string when the document recorded no errors.
    return Eval(view, QStringLiteral("window.__scriptErrors ? window.__scriptErrors.join('\\n') : 'no error hook'"));
}

// Each cache is reset by storing a null Json::Value under its group and key.
void ClearPrinterCaches()
{
    const QString followGroup = QStringLiteral("Follow_DataDriver");
    for (const char* key : { "LoadMyLanPrinterList", "LoadMyFollowPrinterList", "LoadMyDepartmentPrinterList" }) {
        Follow_DataDriver::instance()->SetJsonCache(followGroup, QLatin1String(key), Json::Value());
    }
    PersonPrinter_DataDriver::instance()->SetJsonCache(
        QStringLiteral("PersonPrinter_DataDriver"), QStringLiteral("ApiLoadPersonPrinterList"), Json::Value());
    LocalPrinter_DataDriver::instance()->SetJsonCache(
        QStringLiteral("LocalPrinter_DataDriver"), QStringLiteral("GetUsefulLocalPrinter"), Json::Value());
    Search_DataDriver::instance()->SetJsonCache(
        QStringLiteral("Search_DataDriver"), QStringLiteral("ApiLoadPrinterOwners"), Json::Value());
    for (const char* key : { "ApiLoadMyPrinterPropList", "ApiLoadMyPrinterPropRelList" }) {
        PrinterPropConfig_DataDriver::instance()->SetJsonCache(
            QStringLiteral("PrinterPropConfig_DataDriver"), QLatin1String(key), Json::Value());
    }
    for (const char* key : { "lastSearchKey", "lastPrinterId", "lastLocalPrinter" }) {
        WebUI_DataBridge::instance()->SetJsonCache(
            QLatin1String(WebUI_DataBridge::CACHE_GROUP), QLatin1String(key), Json::Value());
    }
}

ScopedToken::ScopedToken(const QString& token)
{
    // The server, the root and the scripted reply live only inside the constructor. The roots are
    // restored as soon as the login has run, while the token stays in Login_DataDriver until the
    // destructor resets the user.
    ScriptedHttpServer server;
    EXPECT_TRUE(server.start());
    server.enqueue(ScriptedHttpServer::Reply::json(
        QStringLiteral("{\"status\":1,\"token\":\"%1\",\"nick\":\"n\"}").arg(token).toUtf8()));
    ScopedWebRoot root(server.baseUrl());
    EXPECT_TRUE(Login_DataDriver::instance()->DoLogin(QStringLiteral("a@example.com"), QStringLiteral("pw")));
    EXPECT_EQ(Login_DataDriver::instance()->GetToken(), token);
}

ScopedToken::~ScopedToken()
{
    Login_DataDriver::instance()->ResetUser();
}

QNetworkReply* RecordingNetworkAccess::createRequest(Operation op, const QNetworkRequest& request, QIODevice* data)
{
    // Every request is recorded first, including those that go on to the real manager.
    sent.append({ request.url(), request.rawHeader("Authorization") });
    if (request.url().host() == QLatin1String("127.0.0.1") || request.url().isLocalFile()) {
        return QNetworkAccessManager::createRequest(op, request, data);
    }
    return new EmptyPageReply(request, this);
}

} // namespace WebPageTest
