/*
 * Drives MyHttpUploader against a ScriptedHttpServer, which records each request, then checks the
 * recorded request and the uploader's signals and state. Multipart bodies are split back into
 * parts by decodeMultipart, so the tests compare exact header lines and bytes instead of
 * substrings. Most tests go through uploadAndWait, which wires signal_loop_quit to a local event
 * loop before calling UploadFile and guards the wait with a 10 s timer. SetUp starts the server
 * and a temporary folder for the uploaded files, and each test enqueues its replies before it
 * starts an upload.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "MyHttpUploader.h"
#include "ScriptedHttpServer.h"

namespace {

using Reply = ScriptedHttpServer::Reply;
using Recorded = ScriptedHttpServer::Request;

// One part of a multipart body: its header lines and its bytes.
struct Part
{
    // Header lines after trimming, so each lacks its trailing CR and can be compared as a whole
    // line.
    QList<QByteArray> headers;
    QByteArray content;
};

// Splits a body by its boundary as a server would; false when the framing is wrong.
bool decodeMultipart(const QByteArray& body, const QByteArray& boundary, QList<Part>* parts)
{
    // The three framings differ only in where CRLF sits and in the closing's extra "--": with
    // boundary B the body must read --B CRLF part CRLF --B CRLF part CRLF --B-- CRLF.
    const QByteArray opening = "--" + boundary + "\r\n";
    const QByteArray separator = "\r\n--" + boundary + "\r\n";
    const QByteArray closing = "\r\n--" + boundary + "--\r\n";
    if (!body.startsWith(opening) || !body.endsWith(closing)) {
        return false;
    }
    // Strips the opening and closing so that only parts joined by separators remain; with a single
    // part no separator is found and the loop takes all of it.
    QByteArray rest = body.mid(opening.size(), body.size() - opening.size() - closing.size());
    while (true) {
        // Matching the full separator, boundary and CRLF included, keeps content such as
        // "\r\n--not a boundary" inside its part.
        const int next = rest.indexOf(separator);
        const QByteArray raw = next < 0 ? rest : rest.left(next);
        // The first blank line ends a part's headers; a part without one fails the decode. Content
        // is everything after those four bytes, so binary data with its own CRLFs stays whole.
        const int blank = raw.indexOf("\r\n\r\n");
        if (blank < 0) {
            return false;
        }
        // Headers are split on LF only; the trim below removes the CR left at the end of each
        // line.
        parts->append({ raw.left(blank).split('\n'), raw.mid(blank + 4) });
        for (QByteArray& header : parts->last().headers) {
            header = header.trimmed();
        }
        if (next < 0) {
            return true;
        }
        rest = rest.mid(next + separator.size());
    }
}

class MyHttpUploaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT here stops the test before any upload if the server cannot start or the
        // temporary folder was not created.
        ASSERT_TRUE(m_server.start());
        ASSERT_TRUE(m_dir.isValid());
    }

    // Returns the path even when the file could not be opened; the failed EXPECT marks the test
    // instead.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // The base URL ends with a slash, as the test expecting "/upload/path" from url("upload/path")
    // shows, so callers pass paths without a leading slash.
    QUrl url(const char* path) const { return QUrl(m_server.baseUrl() + QLatin1String(path)); }

    // Runs the upload the way callers do: a local loop until signal_loop_quit (10 s at most).
    bool uploadAndWait(MyHttpUploader* uploader,
        const QMap<QString, QString>& fields,
        const QMap<QString, QString>& files,
        const QString& token = QString(),
        bool patch = false)
    {
        QEventLoop loop;
        // Connected before UploadFile because a refused upload emits signal_loop_quit
        // synchronously inside the call; that case returns false below without running the loop.
        QObject::connect(uploader, &iHttpUploadS::signal_loop_quit, &loop, &QEventLoop::quit);
        QTimer guard;
        guard.setSingleShot(true);
        bool timedOut = false;
        // The guard ends a hung upload after 10 s and flags it, so a missing signal fails the test
        // instead of blocking it.
        QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        if (!uploader->UploadFile(url("upload/path"), fields, files, token, patch)) {
            return false;
        }
        guard.start(10000);
        loop.exec();
        EXPECT_FALSE(timedOut) << "signal_loop_quit never came";
        return true;
    }

    ScriptedHttpServer m_server;
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(MyHttpUploaderTest, BodyHoldsFieldsThenFilesBetweenBoundaries)
{
    // Bytes with a CRLF and a line that starts like a boundary check that the file is copied raw
    // into its part.
    const QByteArray fileBytes("PK\x03\x04\x00\xff binary\r\n--not a boundary", 33);
    const QString path = writeFile(QStringLiteral("job.zip"), fileBytes);
    m_server.enqueue(Reply::json(R"({"code":0})"));

    MyHttpUploader uploader;
    // Id 7 comes back as the first argument of every signal checked below.
    uploader.SetUploadId(7, QStringLiteral("job"));
    QSignalSpy all(&uploader, &MyHttpUploader::LoadAllFinished);
    QSignalSpy one(&uploader, &MyHttpUploader::Signal_one_thing_load_finished);
    QSignalSpy progress(&uploader, &MyHttpUploader::Signal_ProgressChanged);
    // QMap orders the keys as a, detail, uid, so the parts are expected in that order with detail
    // dropped for its empty value, and files follow all fields.
    const QMap<QString, QString> fields { { QStringLiteral("uid"), QStringLiteral("0") },
        { QStringLiteral("detail"), QString() },
        { QStringLiteral("a"), QStringLiteral("x&y 中") } };
    ASSERT_TRUE(uploadAndWait(&uploader, fields, { { QStringLiteral("file"), path } }));

    ASSERT_EQ(m_server.requests().size(), 1);
    const Recorded request = m_server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/upload/path");
    // Without a token the request carries no Authorization header at all.
    EXPECT_TRUE(request.header("Authorization").isEmpty());
    EXPECT_EQ(request.header("Content-Length").toInt(), request.body.size());

    const QByteArray contentType = request.header("Content-Type");
    const QByteArray prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(contentType.startsWith(prefix)) << contentType.constData();
    const QByteArray boundary = contentType.mid(prefix.size());
    // The boundary must be exactly 27 dashes followed by digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^-{27}[0-9]+$")).match(QString::fromLatin1(boundary)).hasMatch())
        << boundary.constData();

    QList<Part> parts;
    ASSERT_TRUE(decodeMultipart(request.body, boundary, &parts)) << request.body.constData();
    ASSERT_EQ(parts.size(), 3); // the empty "detail" is left out
    const QByteArray encoding = "Content-Transfer-Encoding: 8bit";
    EXPECT_EQ(parts[0].headers, (QList<QByteArray> { "Content-Disposition: form-data; name=\"a\"", encoding }));
    EXPECT_EQ(parts[0].content, QStringLiteral("x&y 中").toUtf8());
    EXPECT_EQ(parts[1].headers, (QList<QByteArray> { "Content-Disposition: form-data; name=\"uid\"", encoding }));
    EXPECT_EQ(parts[1].content, "0");
    EXPECT_EQ(parts[2].headers,
        (QList<QByteArray> {
            "Content-Disposition: form-data; name=\"file\"; filename=\"" + path.toLatin1() + "\"", encoding }));
    EXPECT_EQ(parts[2].content, fileBytes);

    EXPECT_EQ(uploader.GetReplyData(), R"({"code":0})");
    ASSERT_EQ(all.size(), 1);
    // On success LoadAllFinished carries false and Signal_one_thing_load_finished carries true;
    // the failure tests below expect the opposite pair.
    EXPECT_EQ(all[0], (QList<QVariant> { 7, false }));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0], (QList<QVariant> { 7, true }));
    ASSERT_FALSE(progress.isEmpty());
    const QList<QVariant> last = progress.last();
    EXPECT_EQ(last[0].toInt(), 7);
    // The last progress report has done equal to total, and that total is nonzero.
    EXPECT_EQ(last[1].toLongLong(), last[2].toLongLong());
    EXPECT_GT(last[1].toLongLong(), 0);
}

TEST_F(MyHttpUploaderTest, VerbAndTokenHeaderFollowTheCall)
{
    const QString path = writeFile(QStringLiteral("f.bin"), "x");
    struct Case
    {
        bool patch;
        QString token;
        QByteArray method;
        QByteArray authorization;
    };
    // The PATCH case also pins the header's exact form: the word Token, two spaces, then the
    // token.
    const Case cases[] = {
        { false, QString(), "POST", QByteArray() },
        { true, QStringLiteral("T0k"), "PATCH", "Token  T0k" },
    };
    for (const Case& c : cases) {
        // Each case enqueues its own reply and uses a fresh uploader; the server's list keeps
        // growing, so last() is this case's request.
        m_server.enqueue(Reply::json("{}"));
        MyHttpUploader uploader;
        ASSERT_TRUE(uploadAndWait(&uploader, {}, { { QStringLiteral("file"), path } }, c.token, c.patch));
        const Recorded request = m_server.requests().last();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.header("Authorization"), c.authorization);
        // Even with no fields the file part has its header block and is followed by a boundary.
        EXPECT_TRUE(request.body.contains("\r\n\r\nx\r\n--"));
    }
}

TEST_F(MyHttpUploaderTest, RefusedUploadsSendNothingAndReleaseTheWaiter)
{
    const QString empty = writeFile(QStringLiteral("empty.bin"), QByteArray());
    const QString good = writeFile(QStringLiteral("good.bin"), "data");
    struct Case
    {
        const char* name;
        QUrl url;
        QString file;
        QString message;
    };
    // The first three are refused on the URL alone and the last three on the file: an empty file
    // gets the same message as a missing one, while a folder passes that check and fails on open.
    const Case cases[] = {
        { "invalid url", QUrl(), good, QStringLiteral("Error:URL has specify a invalid name.") },
        { "https",
            QUrl(QStringLiteral("https://127.0.0.1/up")),
            good,
            QStringLiteral("Error:URL must start with 'http:'") },
        { "no path", QUrl(QStringLiteral("http://127.0.0.1:1")), good, QStringLiteral("Error:URL's path is empty.") },
        { "missing file", url("up"), m_dir.filePath(QStringLiteral("none")), QStringLiteral("Error:error file path") },
        { "empty file", url("up"), empty, QStringLiteral("Error:error file path") },
        { "folder", url("up"), m_dir.path(), QStringLiteral("Error:error file open") },
    };
    // Every refusal returns false, emits signal_loop_quit exactly once during the call and never
    // emits LoadAllFinished, so a waiting loop is released without a result.
    for (const Case& c : cases) {
        MyHttpUploader uploader;
        QSignalSpy quit(&uploader, &iHttpUploadS::signal_loop_quit);
        QSignalSpy finished(&uploader, &MyHttpUploader::LoadAllFinished);
        EXPECT_FALSE(uploader.UploadFile(c.url, {}, { { QStringLiteral("file"), c.file } }, QString(), false))
            << c.name;
        EXPECT_EQ(quit.size(), 1) << c.name;
        EXPECT_EQ(uploader.GetErrorMessage(), c.message) << c.name;
        EXPECT_TRUE(finished.isEmpty()) << c.name;
    }
    // Not even the no-path case with port 1 reaches the network, so the server records nothing.
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(MyHttpUploaderTest, ProgressIsSignalledOnlyForMoreThanOnePoint)
{
    struct Step
    {
        qint64 done;
        qint64 total;
        bool signalled;
    };
    // Checked in order on one uploader: 0/0 stays silent; 5/1000 is half a point; 100/1000 moves
    // ten points; 105 and 155 are half a point past a signalled value; 150 is five points on;
    // 1000/1000 signals even when repeated.
    const Step steps[] = {
        { 0, 0, false }, // nothing known yet
        { 5, 1000, false }, // half a point
        { 100, 1000, true }, // 10 %
        { 105, 1000, false }, // half a point more
        { 150, 1000, true }, // five points more
        { 155, 1000, false },
        { 1000, 1000, true }, // the end is always signalled
        { 1000, 1000, true },
    };
    MyHttpUploader uploader;
    uploader.SetUploadId(3, QString());
    QSignalSpy progress(&uploader, &MyHttpUploader::Signal_ProgressChanged);
    for (const Step& step : steps) {
        // Cleared per step so that the count reflects this call alone.
        progress.clear();
        uploader.OnProgress(step.done, step.total);
        ASSERT_EQ(progress.size(), step.signalled ? 1 : 0) << step.done << "/" << step.total;
        if (step.signalled) {
            EXPECT_EQ(progress[0], (QList<QVariant> { 3, step.done, step.total }));
        }
    }
}

TEST_F(MyHttpUploaderTest, SilentServerEndsTheUploadAfterTheTimeOut)
{
    const QString path = writeFile(QStringLiteral("f.bin"), "payload");
    // A stalled reply takes the request but never answers, so only the time-out can end the
    // upload.
    m_server.enqueue(Reply::stalled());
    MyHttpUploader uploader;
    // The unit is seconds: 1 here must hold the upload for at least 900 ms, with 100 ms left for
    // timer slack.
    uploader.SetTimeout(1);
    uploader.SetUploadId(9, QString());
    QSignalSpy quit(&uploader, &iHttpUploadS::signal_loop_quit);
    QSignalSpy all(&uploader, &MyHttpUploader::LoadAllFinished);
    QSignalSpy one(&uploader, &MyHttpUploader::Signal_one_thing_load_finished);

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(uploadAndWait(&uploader, {}, { { QStringLiteral("file"), path } }));
    EXPECT_GE(clock.elapsed(), 900);
    ASSERT_EQ(all.size(), 1);
    // A time-out is a failure: LoadAllFinished carries true, the per-item signal false, and no
    // reply data is kept.
    EXPECT_EQ(all[0], (QList<QVariant> { 9, true }));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0], (QList<QVariant> { 9, false }));
    EXPECT_TRUE(uploader.GetReplyData().isEmpty());

    // The abandoned request cannot finish the upload a second time.
    QEventLoop settle;
    // The 300 ms wait lets any late event from the dropped reply arrive before the counts are
    // checked again.
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    EXPECT_EQ(quit.size(), 1);
    EXPECT_EQ(all.size(), 1);
}

TEST_F(MyHttpUploaderTest, ServerErrorFailsButKeepsTheAnswer)
{
    const QString path = writeFile(QStringLiteral("f.bin"), "payload");
    // A 500 status with a JSON body: the upload fails, but GetReplyData still returns that body.
    m_server.enqueue(Reply::json(R"({"code":500,"errMsg":"broken"})", 500));
    MyHttpUploader uploader;
    QSignalSpy all(&uploader, &MyHttpUploader::LoadAllFinished);
    QSignalSpy one(&uploader, &MyHttpUploader::Signal_one_thing_load_finished);
    ASSERT_TRUE(uploadAndWait(&uploader, {}, { { QStringLiteral("file"), path } }));
    ASSERT_EQ(all.size(), 1);
    EXPECT_TRUE(all[0][1].toBool());
    EXPECT_FALSE(one[0][1].toBool());
    EXPECT_EQ(uploader.GetReplyData(), R"({"code":500,"errMsg":"broken"})");
}

// An answer the uploader will not read whole, a compressed one or one over its bound, fails
// the upload unread, with its reason.
TEST_F(MyHttpUploaderTest, AnAnswerItWillNotReadFailsTheUploadWithItsReason)
{
    struct Case
    {
        const char* name;
        Reply reply;
        const char* reason;
    };
    // The second body is one MiB past MAX_REPLY_BYTES so it is clearly over the bound; the gzip
    // case expects the reason to name the encoding in quotes.
    const Case cases[] = {
        { "compressed", Reply::gzipBomb(), "\"gzip\"" },
        { "over the bound",
            Reply::json(QByteArray(int(iHttpUploadS::MAX_REPLY_BYTES) + 1024 * 1024, 'x')),
            "larger than" },
    };
    const QString path = writeFile(QStringLiteral("f.bin"), "payload");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's request list is shared by all cases, so this case's request is found at
        // index before.
        const int before = m_server.requests().size();
        m_server.enqueue(c.reply);
        MyHttpUploader uploader;
        QSignalSpy all(&uploader, &MyHttpUploader::LoadAllFinished);
        // The reason is there while the end is reported; the uploader clears it afterwards.
        QString reason;
        QObject::connect(&uploader, &MyHttpUploader::LoadAllFinished, [&] { reason = uploader.GetErrorMessage(); });
        ASSERT_TRUE(uploadAndWait(&uploader, {}, { { QStringLiteral("file"), path } }));
        ASSERT_EQ(all.size(), 1);
        EXPECT_TRUE(all[0][1].toBool());
        EXPECT_TRUE(uploader.GetReplyData().isEmpty());
        EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
        ASSERT_EQ(m_server.requests().size(), before + 1);
        // The request asks for identity encoding, whatever the reply then sends.
        EXPECT_EQ(m_server.requests().at(before).header("accept-encoding"), QByteArray("identity"));
    }
}

TEST_F(MyHttpUploaderTest, RawUploadPostsTheFileAsTheBody)
{
    const QString path = writeFile(QStringLiteral("raw.bin"), "raw-bytes");
    m_server.enqueue(Reply::json("{}"));
    MyHttpUploader uploader;
    QEventLoop loop;
    QObject::connect(&uploader, &iHttpUploadS::signal_loop_quit, &loop, &QEventLoop::quit);
    // A plain single-shot guard with no flag; a hang here shows up as the missing request or reply
    // data below.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // UploadRaw sends the file's bytes as the whole body, typed application/octet-stream, with no
    // multipart framing.
    ASSERT_TRUE(uploader.UploadRaw(url("raw"), path));
    loop.exec();
    ASSERT_EQ(m_server.requests().size(), 1);
    EXPECT_EQ(m_server.requests().first().header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(m_server.requests().first().body, "raw-bytes");
    EXPECT_EQ(uploader.GetReplyData(), "{}");

    // Failures are reported without the signal.
    QSignalSpy quit(&uploader, &iHttpUploadS::signal_loop_quit);
    // Unlike refused UploadFile calls, these failures set the message and return false without
    // emitting signal_loop_quit; an empty path and a missing file give different messages.
    EXPECT_FALSE(uploader.UploadRaw(url("raw"), QString()));
    EXPECT_EQ(uploader.GetErrorMessage(), QStringLiteral("Error:invalid filePath."));
    EXPECT_FALSE(uploader.UploadRaw(url("raw"), m_dir.filePath(QStringLiteral("none"))));
    EXPECT_EQ(uploader.GetErrorMessage(), QStringLiteral("Error:Cannot open file."));
    EXPECT_TRUE(quit.isEmpty());
}

TEST_F(MyHttpUploaderTest, ReadyReadKeepsASlowAnswerAliveAndWhole)
{
    // The answer trickles in for about 2 s, twice the time-out: each call of the ready-read
    // slot restarts the time-out, and with no file open the bytes stay for the finish.
    const QString path = writeFile(QStringLiteral("f.bin"), "payload");
    // Ten bytes at one chunk per 200 ms take about 2 s.
    Reply slow = Reply::json("0123456789");
    slow.chunkIntervalMs = 200;
    m_server.enqueue(slow);
    MyHttpUploader uploader;
    uploader.SetTimeout(1);
    QSignalSpy all(&uploader, &MyHttpUploader::LoadAllFinished);
    QTimer poke;
    // slotReadyRead is called by name through the meta-object; if that name stops resolving,
    // invokeMethod does nothing, the upload times out and the check below fails.
    QObject::connect(&poke, &QTimer::timeout, &uploader, [&] {
        QMetaObject::invokeMethod(&uploader, "slotReadyRead", Qt::DirectConnection);
    });
    // Every 150 ms, shorter than both the chunk interval and the one-second time-out, so the
    // time-out is restarted before it can fire.
    poke.start(150);
    ASSERT_TRUE(uploadAndWait(&uploader, {}, { { QStringLiteral("file"), path } }));
    ASSERT_EQ(all.size(), 1);
    // False means success, so the time-out never ended the upload.
    EXPECT_FALSE(all[0][1].toBool()) << uploader.GetErrorMessage().toStdString();
    EXPECT_EQ(uploader.GetReplyData(), "0123456789");
}
