// The scripted server is what every network test stands on, so its recording and
// its failure modes are checked here once.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <zlib.h>

#include "ScriptedHttpServer.h"

namespace {

// Outcome of one post. Status, body and error are filled only when the reply finished before the
// timer fired; after a time-out only timedOut is set, and status stays 0.
struct Result
{
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool timedOut = false;
};

// Posts the body with the form content type and a fixed "Token  abc" header. It spins a local
// event loop until the reply finishes or timeoutMs runs out, whichever comes first.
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
    // The lambda records the time-out before quitting, so a caller can tell a stalled reply from a
    // finished one.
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
    // The abort stops a reply that is still pending after a time-out before the manager and the
    // loop go out of scope.
    reply->abort();
    reply->deleteLater();
    return result;
}

} // namespace

// The queued reply answers the first request and the handler answers the second. The 201 status
// and the echoed path show which of them answered.
TEST(ScriptedHttpServer, RecordsRequestsAndAnswersInOrder)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    server.enqueue(ScriptedHttpServer::Reply::json("{\"status\":1}"));
    server.setHandler([](const ScriptedHttpServer::Request& request) {
        return ScriptedHttpServer::Reply::json("handled " + request.path, 201);
    });

    // The query is split off the URL: the server records the path "/clogin/" and the query "x=1"
    // separately.
    const QUrl url(server.baseUrl() + QStringLiteral("clogin/?x=1"));
    // The percent escapes are expected back byte for byte in the recorded body, not decoded.
    const Result first = post(url, "email=a%40b&pwd=1%2B2");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, QByteArray("{\"status\":1}"));
    const Result second = post(QUrl(server.baseUrl() + QStringLiteral("spool/add/")), QByteArray());
    EXPECT_EQ(second.status, 201);
    EXPECT_EQ(second.body, QByteArray("handled /spool/add/"));

    // Requests are kept in arrival order; only the first is checked field by field.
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
    // A stalled reply never answers, so the 300 ms limit of post ends the wait. waitForRequests
    // then shows the server still recorded that request.
    server.enqueue(ScriptedHttpServer::Reply::stalled());
    const Result stalled = post(QUrl(server.baseUrl() + QStringLiteral("never")), "a=1", 300);
    EXPECT_TRUE(stalled.timedOut);
    EXPECT_TRUE(server.waitForRequests(1));

    // Nothing scripted: 404 with an empty object.
    const Result missing = post(QUrl(server.baseUrl() + QStringLiteral("nothing")), QByteArray());
    // With no queued reply and no handler set, the server answers 404, which Qt reports as
    // ContentNotFoundError.
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error, QNetworkReply::ContentNotFoundError);
}

TEST(ScriptedHttpServer, GzipBombIsASmallStreamOfAHugeBody)
{
    const ScriptedHttpServer::Reply bomb = ScriptedHttpServer::Reply::gzipBomb();
    // The compressed body must lie between half and 110 % of GZIP_BOMB_BYTES. For example, a value
    // of 1000 allows 500 to 1100 bytes, with integer division.
    EXPECT_LE(bomb.body.size(), ScriptedHttpServer::GZIP_BOMB_BYTES * 11 / 10);
    EXPECT_GE(bomb.body.size(), ScriptedHttpServer::GZIP_BOMB_BYTES / 2);

    // Inflated a megabyte at a time: the whole stream is valid and holds exactly the stated size.
    z_stream stream {};
    // Window bits 15 + 16 make zlib expect a gzip header and trailer rather than a bare zlib
    // stream.
    ASSERT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bomb.body.constData()));
    stream.avail_in = static_cast<uInt>(bomb.body.size());
    // One 1 MiB buffer is reused by every inflate call, so only the count of produced bytes is
    // kept, never the inflated body.
    QByteArray out(1024 * 1024, '\0');
    qint64 inflated = 0;
    int result = Z_OK;
    // Z_OK means progress was made and more may follow, so the loop ends at Z_STREAM_END or at any
    // error. Each pass adds out.size() minus the avail_out left over.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        inflated += out.size() - static_cast<qint64>(stream.avail_out);
    }
    inflateEnd(&stream);
    EXPECT_EQ(result, Z_STREAM_END);
    // No input is left over, so nothing trails the single gzip member.
    EXPECT_EQ(stream.avail_in, 0u);
    EXPECT_EQ(inflated, ScriptedHttpServer::GZIP_BOMB_INFLATED_BYTES);
    // Only the header's value is checked, not its name.
    ASSERT_EQ(bomb.headers.size(), 1);
    EXPECT_EQ(bomb.headers.at(0).second, QByteArray("gzip"));
}
