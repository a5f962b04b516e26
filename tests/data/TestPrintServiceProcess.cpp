// Smoke test of the test helper that runs the local fake print service: it starts, answers a
// sign-in of a seeded user, and is gone once the helper is destroyed. Also how both server
// launchers report a missing node.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include <signal.h>

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "PomeloServerProcess.h"
#include "PrintServiceProcess.h"

namespace
{
struct HttpResult
{
    int status = 0;
    QJsonObject json;
};

// One request with a local event loop and a time-out; status 0 when nothing came back.
HttpResult send(const QByteArray& verb, const QUrl& url, const QByteArray& body, const QByteArray& token = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (!token.isEmpty()) {
        request.setRawHeader("Authorization", "Token  " + token);
    }
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    HttpResult result;
    if (reply->isFinished()) {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.json = QJsonDocument::fromJson(reply->readAll()).object();
    }
    delete reply;
    return result;
}

bool processExists(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}
} // namespace

TEST(PrintServiceProcess, SignsInSeededUserAndStopsWithTheHelper)
{
    auto service = std::make_unique<PrintServiceProcess>();
    if (!service->startOrSkip()) {
        return;
    }
    ASSERT_NE(service->port(), 0);
    EXPECT_EQ(service->baseUrl(), QStringLiteral("http://127.0.0.1:%1/").arg(service->port()));
    const qint64 pid = service->pid();
    ASSERT_GT(pid, 0);

    const QString base = service->baseUrl();
    const HttpResult login = send("POST",
        QUrl(base + QStringLiteral("clogin/")),
        QByteArrayLiteral("email=alice%40example.com&password=alice-pass&login_code=smoke-test"));
    ASSERT_EQ(login.status, 200);
    EXPECT_EQ(login.json.value(QStringLiteral("status")).toInt(), 1);
    EXPECT_EQ(login.json.value(QStringLiteral("nick")).toString(), QStringLiteral("Alice"));
    const QByteArray token = login.json.value(QStringLiteral("token")).toString().toUtf8();
    ASSERT_FALSE(token.isEmpty());

    // The token is accepted in the "Token  <token>" header and refused without it.
    EXPECT_EQ(send("GET", QUrl(base + QStringLiteral("user/vip_verify")), {}, token).status, 200);
    EXPECT_EQ(send("GET", QUrl(base + QStringLiteral("user/vip_verify")), {}).status, 401);

    service.reset();
    EXPECT_FALSE(processExists(pid));
}

namespace {
// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_wasSet) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_old;
};
} // namespace

// Without node both launchers report it; the tests may skip for it only while the servers
// are not required (scripts/test and CI require them).
TEST(TestServerLaunchers, MissingNodeSkipsOnlyWhileServersAreNotRequired)
{
    const QTemporaryDir emptyPath;
    ASSERT_TRUE(emptyPath.isValid());
    const ScopedEnv path("PATH", QFile::encodeName(emptyPath.path()));
    struct Case
    {
        const char* required;
        bool skips;
    };
    const Case cases[] = { { "", true }, { "0", true }, { "1", false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.required);
        const ScopedEnv required("TAVRIN_TESTS_REQUIRE_SERVERS", c.required);
        QString error;
        PrintServiceProcess service;
        EXPECT_FALSE(service.start(&error));
        EXPECT_EQ(service.nodeMissing(), c.skips);
        EXPECT_TRUE(error.startsWith(QStringLiteral("node was not found"))) << error.toStdString();
        PomeloServerProcess chat;
        error.clear();
        EXPECT_FALSE(chat.start(false, &error));
        EXPECT_EQ(chat.nodeMissing(), c.skips);
        EXPECT_TRUE(error.startsWith(QStringLiteral("node was not found"))) << error.toStdString();
    }
}
