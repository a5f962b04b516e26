// Every manager of the program asks for unencoded bodies and refuses encoded ones, so that a
// byte bound always counts the bytes that arrive.
#include "IdentityNetworkAccess.h"

#include <gtest/gtest.h>

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>

#include <memory>

#include "ScriptedHttpServer.h"

namespace {

using Reply = ScriptedHttpServer::Reply;

// The outcome of one request: the reply it owns, whether it finished within the wait, and how many
// body bytes were read.
struct Fetched
{
    std::unique_ptr<QNetworkReply> reply;
    bool finished = false;
    qint64 received = 0; // bytes handed to the reader, read as they arrive
};

Fetched fetch(IdentityNetworkAccess& manager, const QNetworkRequest& request)
{
    Fetched out;
    // get hands back a reply that the unique_ptr now owns and deletes when the Fetched value goes
    // away.
    out.reply.reset(manager.get(request));
    QNetworkReply* reply = out.reply.get();
    // The handler counts bytes as they arrive. Using the reply as the context object ties the
    // connection to the reply's lifetime.
    QObject::connect(
        reply, &QNetworkReply::readyRead, reply, [&out, reply] { out.received += reply->readAll().size(); });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply that is already finished skips the wait. Otherwise the spy runs the event loop for
    // up to 10000 ms, which also delivers readyRead.
    out.finished = reply->isFinished() || finished.wait(10000);
    // Picks up any bytes that were not read by the readyRead handler.
    if (reply->isOpen()) {
        out.received += reply->readAll().size();
    }
    return out;
}

Reply withEncoding(const QByteArray& encoding, int status = 200)
{
    // The JSON body {"status":1} is 12 bytes, the count expected by the first test.
    Reply reply = Reply::json("{\"status\":1}", status);
    reply.headers.append(qMakePair(QByteArray("Content-Encoding"), encoding));
    return reply;
}

} // namespace

TEST(IdentityNetworkAccess, AsksForTheBodyAsKeptWhateverTheCallerAsked)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    server.enqueue(Reply::json("{\"status\":1}"));
    IdentityNetworkAccess manager;
    QNetworkRequest request(QUrl(server.baseUrl() + QStringLiteral("list")));
    // The caller asks for gzip and deflate, yet the server must see "identity", as checked below.
    request.setRawHeader("Accept-Encoding", "gzip, deflate");

    const Fetched fetched = fetch(manager, request);

    ASSERT_TRUE(fetched.finished);
    EXPECT_EQ(fetched.reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(fetched.received, 12);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().at(0).header("accept-encoding"), QByteArray("identity"));
}

TEST(IdentityNetworkAccess, RefusesACompressedBodyBeforeItInflates)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    // The server answers with a gzip-encoded body, as the reason text checked below confirms.
    server.enqueue(Reply::gzipBomb());
    IdentityNetworkAccess manager;

    const Fetched fetched = fetch(manager, QNetworkRequest(QUrl(server.baseUrl() + QStringLiteral("avatar.png"))));

    ASSERT_TRUE(fetched.finished);
    // The reply ends as cancelled, not with a decode error.
    EXPECT_EQ(fetched.reply->error(), QNetworkReply::OperationCanceledError);
    // Nothing reaches the reader: neither the compressed bytes nor what they inflate to.
    EXPECT_EQ(fetched.received, 0);
    const QString reason = IdentityNetworkAccess::EncodedReplyError(*fetched.reply);
    EXPECT_TRUE(reason.contains(QStringLiteral("\"gzip\""))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("/avatar.png"))) << reason.toStdString();
    // For a refused reply, FailureReason gives the same text as EncodedReplyError.
    EXPECT_EQ(IdentityNetworkAccess::FailureReason(*fetched.reply), reason);
}

TEST(IdentityNetworkAccess, TellsEncodedRepliesFromPlainOnes)
{
    struct Case
    {
        QByteArray encoding;
        int status;
        bool refused;
    };
    // "identity" is accepted in any case and with a trailing space. Any other value is refused,
    // unknown or with control characters, and on an error status too. A 302 is not refused.
    const Case cases[] = {
        { "identity", 200, false },
        { "IDENTITY ", 200, false },
        { "gzip", 200, true },
        { "deflate", 404, true },
        { "br", 200, true },
        { "x-\x01odd", 200, true },
        { "gzip", 302, false }, // a redirect's body is never read
    };
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    IdentityNetworkAccess manager;
    for (const Case& c : cases) {
        server.enqueue(withEncoding(c.encoding, c.status));
        const Fetched fetched = fetch(manager, QNetworkRequest(QUrl(server.baseUrl() + QStringLiteral("x"))));
        ASSERT_TRUE(fetched.finished) << c.encoding.constData();
        const QString reason = IdentityNetworkAccess::EncodedReplyError(*fetched.reply);
        // An empty reason means the reply was not refused.
        EXPECT_EQ(!reason.isEmpty(), c.refused) << c.encoding.constData();
        EXPECT_EQ(fetched.reply->error() == QNetworkReply::OperationCanceledError, c.refused) << c.encoding.constData();
        // The server's text is repeated as printable characters only.
        for (const QChar ch : reason) {
            EXPECT_TRUE(ch.isPrint()) << c.encoding.constData();
        }
    }
    // No reply is queued for this last request; its reason must contain the status phrase "Not
    // Found".
    EXPECT_TRUE(IdentityNetworkAccess::FailureReason(*fetch(manager, QNetworkRequest(QUrl(server.baseUrl()))).reply)
                    .contains(QStringLiteral("Not Found")));
}
