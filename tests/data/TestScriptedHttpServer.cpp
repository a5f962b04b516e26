// The scripted server is what every network test stands on, so its recording and
// its failure modes are checked here once.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "ScriptedHttpServer.h"

namespace {

struct Result
{
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool timedOut = false;
};

Result post(const QUrl& url, const QByteArray& body, int timeoutMs = 5000)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    request.setRawHeader("Authorization", "Token  abc");
    QNetworkReply* reply = manager.post(request, body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    Result result;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        result.timedOut = true;
        loop.quit();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    if (!result.timedOut) {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        result.error = reply->error();
    }
    reply->abort();
    reply->deleteLater();
    return result;
}

} // namespace

TEST(ScriptedHttpServer, RecordsRequestsAndAnswersInOrder)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    server.enqueue(ScriptedHttpServer::Reply::json("{\"status\":1}"));
    server.setHandler([](const ScriptedHttpServer::Request& request) {
        return ScriptedHttpServer::Reply::json("handled " + request.path, 201);
    });

    const QUrl url(server.baseUrl() + QStringLiteral("clogin/?x=1"));
    const Result first = post(url, "email=a%40b&pwd=1%2B2");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, QByteArray("{\"status\":1}"));
    const Result second = post(QUrl(server.baseUrl() + QStringLiteral("spool/add/")), QByteArray());
    EXPECT_EQ(second.status, 201);
    EXPECT_EQ(second.body, QByteArray("handled /spool/add/"));

    const QList<ScriptedHttpServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method, QByteArray("POST"));
    EXPECT_EQ(requests[0].path, QByteArray("/clogin/"));
    EXPECT_EQ(requests[0].query, QByteArray("x=1"));
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Token  abc"));
    EXPECT_EQ(requests[0].body, QByteArray("email=a%40b&pwd=1%2B2"));
}

TEST(ScriptedHttpServer, StalledAndMissingRoutes)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    server.enqueue(ScriptedHttpServer::Reply::stalled());
    const Result stalled = post(QUrl(server.baseUrl() + QStringLiteral("never")), "a=1", 300);
    EXPECT_TRUE(stalled.timedOut);
    EXPECT_TRUE(server.waitForRequests(1));

    // Nothing scripted: 404 with an empty object.
    const Result missing = post(QUrl(server.baseUrl() + QStringLiteral("nothing")), QByteArray());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error, QNetworkReply::ContentNotFoundError);
}
