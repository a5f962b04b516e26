/*
 * Tests MyHttpDownloader, and its base iHttpDownloadS, against a ScriptedHttpServer that replays
 * queued or computed replies and records each request. The fixture's download helper sets id 7 and
 * a caller path, starts a download and waits for DownAllFinished, whose arguments are id, path and
 * an error flag. The cases cover whole bodies, failed transfers, a byte bound, a full disk,
 * compressed bodies, back-pressure, refused starts, ranges, the ranged URL form, redirects,
 * time-outs, cancelling, concurrent downloads, a progress bar and network loss. Almost every case
 * also checks that the file at WorkingPath(target) is gone at the end and that a failure leaves
 * the old target untouched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "MyHttpDownloader.h"
#include "ScopedTinyDisk.h"
#include "ScriptedHttpServer.h"

namespace {

using Reply = ScriptedHttpServer::Reply;
using Recorded = ScriptedHttpServer::Request;

// A 200 reply by default, carrying the given bytes as an octet stream rather than JSON.
Reply body(const QByteArray& bytes, int status = 200)
{
    Reply reply = Reply::json(bytes, status);
    reply.contentType = "application/octet-stream";
    return reply;
}

// A 302 to location; its own body, empty by default, must never reach the file.
Reply redirect(const QByteArray& location, const QByteArray& bytes = QByteArray())
{
    Reply reply = body(bytes, 302);
    reply.headers << qMakePair(QByteArray("Location"), location);
    return reply;
}

// Returns "<missing>" when the file cannot be opened, so an absent file differs from an empty one
// in comparisons.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// True only when the file opened and every byte was written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class MyHttpDownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start());
        ASSERT_TRUE(m_dir.isValid());
        m_target = m_dir.filePath(QStringLiteral("file.bin"));
    }

    QUrl url(const QString& path = QStringLiteral("file.bin")) const { return QUrl(m_server.baseUrl() + path); }

    // Starts the download and waits for its end; the finish arguments, or failed on a stuck run.
    struct Outcome
    {
        bool started = false;
        bool finished = false;
        int id = 0;
        QString path;
        bool failed = true;
    };

    // The spy is made before the start because a refused start emits its finish before
    // StartDownload returns; count() > 0 catches that, otherwise it waits up to timeoutMs. With no
    // finish, failed keeps its default true and id and path stay empty.
    Outcome download(const QUrl& from, int timeoutMs = 10000)
    {
        QSignalSpy spy(&m_loader, &MyHttpDownloader::DownAllFinished);
        m_loader.SetDownloadId(7, QStringLiteral("caller path"));
        Outcome outcome;
        outcome.started = m_loader.StartDownload(from, m_target);
        outcome.finished = spy.count() > 0 || spy.wait(timeoutMs);
        if (outcome.finished) {
            outcome.id = spy.at(0).at(0).toInt();
            outcome.path = spy.at(0).at(1).toString();
            outcome.failed = spy.at(0).at(2).toBool();
        }
        return outcome;
    }

    ScriptedHttpServer m_server;
    QTemporaryDir m_dir;
    QString m_target;
    MyHttpDownloader m_loader;
};

} // namespace

TEST_F(MyHttpDownloaderTest, CompleteBodiesAreStoredWithOrWithoutLength)
{
    // A 300 KiB body whose first byte differs from the rest, so a shifted or truncated copy does
    // not compare equal.
    QByteArray large(300 * 1024, 'x');
    large[0] = 'a';
    struct Case
    {
        const char* name;
        QByteArray bytes;
        qint64 announced;
    };
    // -1 is the announced length of the case with a length, -2 that of the two without one.
    const Case cases[] = {
        { "with length", "0123456789", -1 },
        { "without length", "abcdefghij", -2 },
        { "large body without length", large, -2 },
    };
    // Each case has a path of its own, answered the same however often it is asked for: Qt's
    // HTTP stack sends a GET once more when the server ends a body without length by closing
    // the connection, and that repeat must not take the next case's answer.
    QMap<QByteArray, Reply> replies;
    for (const Case& c : cases) {
        Reply reply = body(c.bytes);
        reply.announcedLength = c.announced;
        // Paths come from the names with spaces turned into dashes, e.g.
        // "/large-body-without-length".
        replies.insert("/" + QByteArray(c.name).replace(' ', '-'), reply);
    }
    m_server.setHandler(
        [replies](const Recorded& request) { return replies.value(request.path, Reply::json("{}", 404)); });
    // An existing longer file is replaced as a whole, not overwritten from its start.
    ASSERT_TRUE(writeFile(m_target, QByteArray(40, 'z')));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh spy per case; its last report's second argument must equal that case's body
        // size.
        QSignalSpy progress(&m_loader, &MyHttpDownloader::Signal_ProgressChanged);

        const Outcome outcome = download(url(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'))));
        ASSERT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.started);
        EXPECT_FALSE(outcome.failed);
        EXPECT_EQ(outcome.id, 7);
        EXPECT_EQ(outcome.path, QStringLiteral("caller path"));
        EXPECT_EQ(readAll(m_target), c.bytes);
        EXPECT_FALSE(QFile::exists(MyHttpDownloader::WorkingPath(m_target)));
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last().at(1).toLongLong(), c.bytes.size());
    }
    // Once the download has finished, the id is expected back at 0.
    EXPECT_EQ(m_loader.GetDownloadId(), 0);
    // The downloader itself asks once: a body with a length is fetched by one request.
    const QList<Recorded> requests = m_server.requests();
    EXPECT_EQ(
        std::count_if(
            requests.begin(), requests.end(), [](const Recorded& request) { return request.path == "/with-length"; }),
        1);
}

TEST_F(MyHttpDownloaderTest, FailedTransfersLeaveTheOldFileAlone)
{
    struct Case
    {
        const char* name;
        Reply reply;
    };
    // Announces 50 bytes but sends 5, so the transfer ends short.
    Reply shortBody = body("12345");
    shortBody.announcedLength = 50;
    // An empty 200 body and error statuses count as failures too, just as a short body does.
    const Case cases[] = {
        { "short body", shortBody },
        { "empty body", body(QByteArray()) },
        { "not found", body("missing", 404) },
        { "server error", body("boom", 500) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(m_target, "old content"));
        // One queued reply per case, taken by that case's single request.
        m_server.enqueue(c.reply);

        const Outcome outcome = download(url());
        ASSERT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.started);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(readAll(m_target), QByteArray("old content"));
        EXPECT_FALSE(QFile::exists(MyHttpDownloader::WorkingPath(m_target)));
    }
}

TEST_F(MyHttpDownloaderTest, ABodyBeyondTheBoundFailsAndLeavesNothing)
{
    constexpr qint64 BOUND = 64 * 1024;
    // One byte over the bound, with its length announced.
    Reply announced = body(QByteArray(BOUND + 1, 'a'));
    // Four times the bound with no length, so only the bytes counted as they arrive can reveal it.
    Reply unannounced = body(QByteArray(4 * BOUND, 'b'));
    unannounced.announcedLength = -2;
    // 65546 bytes in 8192-byte chunks 1 ms apart: eight chunks reach exactly 65536, the bound, and
    // the ninth carries the 10 bytes that pass it.
    Reply trickled = body(QByteArray(BOUND + 10, 'c'));
    trickled.announcedLength = -2;
    trickled.chunkIntervalMs = 1;
    trickled.chunkSize = 8192;
    const struct
    {
        const char* name;
        Reply reply;
        bool failed;
    } cases[] = {
        { "announced larger", announced, true },
        { "larger, without length", unannounced, true },
        { "larger, in pieces", trickled, true },
        { "exactly the bound", body(QByteArray(BOUND, 'd')), false },
    };
    // Each case has a path of its own: Qt sends a GET again on a new connection when the body
    // of one without length was cut off, and that repeat must not take the next case's reply.
    const auto pathOf = [](const char* name) {
        // Dashes for spaces and no commas, e.g. "larger, in pieces" becomes "larger-in-pieces".
        return QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(','));
    };
    QMap<QByteArray, Reply> replies;
    for (const auto& c : cases) {
        replies.insert("/" + pathOf(c.name).toLatin1(), c.reply);
    }
    m_server.setHandler(
        [replies](const Recorded& request) { return replies.value(request.path, body("missing", 404)); });
    m_loader.SetMaxBytes(BOUND);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, so the file's existence afterwards reflects this case alone.
        QFile::remove(m_target);
        const Outcome outcome = download(url(pathOf(c.name)));
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.failed, c.failed);
        EXPECT_EQ(QFile::exists(m_target), !c.failed);
        EXPECT_FALSE(QFile::exists(MyHttpDownloader::WorkingPath(m_target)));
        if (c.failed) {
            // The failure must be reported both as a message and as Failure::TooLarge.
            EXPECT_TRUE(m_loader.GetErrorMessage().contains(QStringLiteral("larger than")))
                << m_loader.GetErrorMessage().toStdString();
            EXPECT_EQ(m_loader.LastFailure(), MyHttpDownloader::Failure::TooLarge);
        }
    }
}

TEST_F(MyHttpDownloaderTest, ADiskThatFillsFailsTheDownloadAndPlacesNoShortFile)
{
    // The target's folder is a disk of one page: a small body fills it when the last bytes are
    // flushed as the file closes, a large one at a write on the way.
    const QString folder = m_dir.filePath(QStringLiteral("tiny"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A disk of 4096 bytes mounted on the folder; where none can be made the test is skipped
    // rather than failed.
    const ScopedTinyDisk disk(folder, 4096);
    if (!disk.isMounted()) {
        GTEST_SKIP() << "no small file system can be made here: " << disk.error().toStdString();
    }
    // The target moves onto the tiny disk for these cases only.
    m_target = folder + QStringLiteral("/file.bin");
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool failed;
    } cases[] = {
        { "fits", QByteArray(1024, 'a'), false },
        { "full at the flush", QByteArray(10 * 1024, 'b'), true },
        { "full at a write", QByteArray(1024 * 1024, 'c'), true },
    };
    QMap<QByteArray, Reply> replies;
    for (const auto& c : cases) {
        replies.insert("/" + QByteArray(c.name).replace(' ', '-'), body(c.bytes));
    }
    m_server.setHandler(
        [replies](const Recorded& request) { return replies.value(request.path, body("missing", 404)); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_target);
        const Outcome outcome = download(url(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'))));
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.failed, c.failed);
        EXPECT_EQ(readAll(m_target), c.failed ? QByteArray("<missing>") : c.bytes);
        EXPECT_FALSE(QFile::exists(MyHttpDownloader::WorkingPath(m_target)));
        // A disk that fills must be reported as DiskFull, a fitting body as None.
        EXPECT_EQ(m_loader.LastFailure(), c.failed ? MyHttpDownloader::Failure::DiskFull : MyHttpDownloader::Failure::None);
    }
}

TEST_F(MyHttpDownloaderTest, ACompressedBodyIsRefusedBeforeItInflates)
{
    // The host's bound on a job archive, and none at all: a megabyte of gzip that inflates to a
    // gigabyte passes neither, and leaves nothing behind.
    for (const qint64 bound : { qint64(64) * 1024 * 1024, qint64(0) }) {
        SCOPED_TRACE(bound);
        m_server.enqueue(Reply::gzipBomb());
        m_loader.SetMaxBytes(bound);
        const Outcome outcome = download(url());
        ASSERT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.failed);
        EXPECT_FALSE(QFile::exists(m_target));
        EXPECT_FALSE(QFile::exists(MyHttpDownloader::WorkingPath(m_target)));
        // The message must name the "gzip" coding that was refused.
        EXPECT_TRUE(m_loader.GetErrorMessage().contains(QStringLiteral("\"gzip\"")))
            << m_loader.GetErrorMessage().toStdString();
    }
    // One request per download: a refused body is not requested again.
    ASSERT_EQ(m_server.requests().size(), 2);
    // The request must ask for no content coding.
    EXPECT_EQ(m_server.requests().at(0).header("accept-encoding"), QByteArray("identity"));
}

TEST_F(MyHttpDownloaderTest, AnEndlessBodyWaitsInTheNetworkWhileTheDownloaderIsBusy)
{
    // The server sends without end, as fast as it is taken. While the downloader's thread is
    // busy elsewhere, what arrives must wait in the network rather than pile up in memory:
    // the server can then send no more than the socket buffers and the reply's bound hold.
    Reply endless = body("start");
    // No length and filler of about half the qint64 range, so the body does not end during the
    // test.
    endless.announcedLength = -2;
    endless.fillerBytes = std::numeric_limits<qint64>::max() / 2;
    m_server.enqueue(endless);
    QSignalSpy progress(&m_loader, &MyHttpDownloader::Signal_ProgressChanged);
    QSignalSpy finished(&m_loader, &MyHttpDownloader::DownAllFinished);
    ASSERT_TRUE(m_loader.StartDownload(url(), m_target));
    // The first progress report shows that the body is flowing before the test thread starts to
    // block.
    ASSERT_TRUE(progress.wait(10000));

    constexpr qint64 IN_FLIGHT_BOUND = 64LL * 1024 * 1024;
    const qint64 before = m_server.fillerBytesSent();
    // While this thread sleeps it handles no events, so the downloader, which lives on it, reads
    // nothing; the loop stops after 3 s or once more than twice the bound has been sent.
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < 3000 && m_server.fillerBytesSent() - before <= 2 * IN_FLIGHT_BOUND) {
        QThread::msleep(10);
    }
    const qint64 sentWhileBusy = m_server.fillerBytesSent() - before;
    // What the server managed to send in that time must stay below the in-flight bound.
    EXPECT_LT(sentWhileBusy, IN_FLIGHT_BOUND);

    // Once the thread is free again the download goes on, and ends when cancelled.
    const qint64 resumedFrom = m_server.fillerBytesSent();
    // qWaitFor runs the event loop, so the downloader reads again; more than 1 MiB must flow
    // within 10 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_server.fillerBytesSent() > resumedFrom + 1024 * 1024; }, 10000));
    // Cancelling must end the download as failed and remove both the target and the working file.
    m_loader.cancelDownload();
    ASSERT_TRUE(finished.count() == 1 || finished.wait(5000));
    EXPECT_TRUE(finished.at(0).at(2).toBool());
    EXPECT_FALSE(QFile::exists(m_target));
    EXPECT_FALSE(QFile::exists(MyHttpDownloader::WorkingPath(m_target)));
}

TEST_F(MyHttpDownloaderTest, RefusedStartsFinishBeforeReturning)
{
    struct Case
    {
        const char* name;
        QUrl url;
        QString folder;
        QString path;
        QString message;
    };
    // The ".." parts climb out of the temporary folder, one level above it.
    const QString outside = m_dir.filePath(QStringLiteral("sub/../../escaped.bin"));
    // Each case is refused before any request: the https scheme, an empty URL path, no local path,
    // a path outside the set target folder, and a folder that does not exist, each with its own
    // message.
    const Case cases[] = {
        { "https",
            QUrl(QStringLiteral("https://127.0.0.1/file.bin")),
            QString(),
            m_target,
            QStringLiteral("Error:URL must start with 'http:'") },
        { "empty path",
            QUrl(QStringLiteral("http://127.0.0.1")),
            QString(),
            m_target,
            QStringLiteral("Error:URL's path is empty.") },
        { "no local path", url(), QString(), QString(), QStringLiteral("Error:invalid filePath.") },
        { "outside the folder", url(), m_dir.path(), outside, QStringLiteral("Error:invalid filePath.") },
        { "missing folder",
            url(),
            QString(),
            m_dir.filePath(QStringLiteral("none/file.bin")),
            QStringLiteral("Error:Cannot open file.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the "outside the folder" case sets a target folder; the others pass an empty one.
        m_loader.SetTargetFolder(c.folder);
        QSignalSpy spy(&m_loader, &MyHttpDownloader::DownAllFinished);
        m_loader.SetDownloadId(3, QStringLiteral("p"));
        EXPECT_FALSE(m_loader.StartDownload(c.url, c.path));
        // A refused start emits exactly one finish before StartDownload returns, carrying the id
        // set just before.
        ASSERT_EQ(spy.count(), 1);
        EXPECT_TRUE(spy.at(0).at(2).toBool());
        EXPECT_EQ(spy.at(0).at(0).toInt(), 3);
        EXPECT_EQ(m_loader.GetErrorMessage(), c.message);
    }
    // The escaping path must not have created a file outside the folder.
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("../escaped.bin"))));
    // No refused start may reach the server.
    EXPECT_TRUE(m_server.requests().isEmpty());

    // Inside the folder the confined downloader works as before.
    m_server.enqueue(body("inside"));
    const Outcome outcome = download(url());
    EXPECT_FALSE(outcome.failed);
}

TEST_F(MyHttpDownloaderTest, RangesAreAskedAndWrittenAtTheirOffset)
{
    // Eight bytes exist already; the slice must replace only bytes 4 to 7.
    ASSERT_TRUE(writeFile(m_target, "abcdXXXX"));
    Reply partial = body("efgh", 206);
    partial.headers << qMakePair(QByteArray("Content-Range"), QByteArray("bytes 4-7/8"));
    m_server.enqueue(partial);
    QSignalSpy spy(&m_loader, &MyHttpDownloader::DownAllFinished);
    // Asks for bytes 4-7 and writes the 206 body at offset 4, giving "abcdefgh".
    ASSERT_TRUE(m_loader.StartSliceDownload(url(), m_target, 4, 7));
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_FALSE(spy.at(0).at(2).toBool());
    EXPECT_EQ(readAll(m_target), QByteArray("abcdefgh"));
    EXPECT_EQ(m_server.requests().value(0).header("range"), QByteArray("bytes=4-7"));

    // A server that ignores the range sends the whole file, which replaces the old one.
    m_server.enqueue(body("whole"));
    // An end of -1 asks for an open range, "bytes=4-"; the plain 200 reply then replaces the whole
    // file.
    ASSERT_TRUE(m_loader.StartSliceDownload(url(), m_target, 4, -1));
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_FALSE(spy.at(1).at(2).toBool());
    EXPECT_EQ(readAll(m_target), QByteArray("whole"));
    EXPECT_EQ(m_server.requests().value(1).header("range"), QByteArray("bytes=4-"));

    // A range that arrives in many chunks: each lands after the ones before it.
    QByteArray range(400 * 1024, '\0');
    for (int i = 0; i < range.size(); ++i) {
        range[i] = static_cast<char>(i * 7 % 251);
    }
    ASSERT_TRUE(writeFile(m_target, "01234567"));
    Reply chunked = body(range, 206);
    chunked.headers << qMakePair(QByteArray("Content-Range"),
        QStringLiteral("bytes 8-%1/%2").arg(8 + range.size() - 1).arg(8 + range.size()).toLatin1());
    m_server.enqueue(chunked);
    ASSERT_TRUE(m_loader.StartSliceDownload(url(), m_target, 8, 8 + range.size() - 1));
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_FALSE(spy.at(2).at(2).toBool());
    // The eight old bytes stay, and the range follows them.
    EXPECT_TRUE(readAll(m_target) == QByteArray("01234567") + range);
}

TEST_F(MyHttpDownloaderTest, RangedUrlFormSendsTheRangeToTheInnerUrl)
{
    const struct
    {
        const char* prefix;
        QByteArray range;
    } cases[] = { { "10,19", "bytes=10-19" }, { "20", "bytes=0-" } };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        QFile::remove(m_target);
        m_server.enqueue(body("0123456789", 206));
        const Outcome outcome = download(
            QUrl(QStringLiteral("http:") + QLatin1String(c.prefix) + url(QStringLiteral("inner.bin")).toString()));
        ASSERT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.failed);
        // The requests of both cases pile up on one server, so index picks this case's.
        const Recorded request = m_server.requests().value(index++);
        EXPECT_EQ(request.path, QByteArray("/inner.bin"));
        EXPECT_EQ(request.header("range"), c.range);
    }
}

TEST_F(MyHttpDownloaderTest, RedirectsAreFollowedUpToNine)
{
    // The redirect answers' own bodies never reach the file.
    m_server.enqueue(redirect(url(QStringLiteral("second.bin")).toEncoded(), "redirect page"));
    m_server.enqueue(redirect("/third.bin"));
    m_server.enqueue(body("payload"));
    Outcome outcome = download(url());
    ASSERT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(readAll(m_target), QByteArray("payload"));
    QList<Recorded> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests.at(1).path, QByteArray("/second.bin"));
    EXPECT_EQ(requests.at(2).path, QByteArray("/third.bin"));

    // A chain that never ends stops after the ninth redirect, as a failure.
    m_server.setHandler([](const Recorded&) { return redirect("/again.bin", "loop"); });
    outcome = download(url());
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.failed);
    // Ten requests for the loop: the first and the nine redirects followed, after which the
    // download fails.
    EXPECT_EQ(m_server.requests().size(), 3 + 10);
    // The failed chain leaves the file from the first download unchanged.
    EXPECT_EQ(readAll(m_target), QByteArray("payload"));

    // A redirect to https is refused by the same check as a first URL.
    m_server.setHandler(nullptr);
    m_server.enqueue(redirect("https://127.0.0.1/secure.bin"));
    outcome = download(url());
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(m_loader.GetErrorMessage(), QStringLiteral("Error:URL must start with 'http:'"));
}

TEST_F(MyHttpDownloaderTest, TimeOutCountsFromTheLastChunk)
{
    // A 1 s time-out against a reply that never comes must end as failed with no files left.
    m_loader.SetTimeoutMs(1000);
    m_server.enqueue(Reply::stalled());
    Outcome outcome = download(url());
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.failed);
    EXPECT_FALSE(QFile::exists(m_target));
    EXPECT_FALSE(QFile::exists(MyHttpDownloader::WorkingPath(m_target)));

    // Chunks 200 ms apart keep a 1 s time-out from firing, however long the whole takes (2 s;
    // the gaps leave room for a busy machine).
    Reply trickle = body("0123456789");
    // Ten bytes, one at a time, 200 ms apart.
    trickle.chunkSize = 1;
    trickle.chunkIntervalMs = 200;
    m_server.enqueue(trickle);
    outcome = download(url());
    ASSERT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(readAll(m_target), QByteArray("0123456789"));
}

TEST_F(MyHttpDownloaderTest, CancelEndsARunningDownloadAsFailed)
{
    m_server.enqueue(Reply::stalled());
    QSignalSpy spy(&m_loader, &MyHttpDownloader::DownAllFinished);
    m_loader.SetDownloadId(9, QStringLiteral("p"));
    ASSERT_TRUE(m_loader.StartDownload(url(), m_target));
    // Waiting for the request makes the cancel hit a transfer in progress.
    ASSERT_TRUE(m_server.waitForRequests(1));
    m_loader.cancelDownload();
    // The finish may come inside cancelDownload or a little later.
    if (spy.isEmpty()) {
        ASSERT_TRUE(spy.wait(5000));
    }
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(2).toBool());
    EXPECT_EQ(m_loader.GetErrorMessage(), QStringLiteral("Error:NetworkError code:user cancel..."));
    // No second finish may follow within 300 ms.
    EXPECT_FALSE(spy.wait(300));
}

TEST_F(MyHttpDownloaderTest, DownloadsOfOneTargetAtOnceFromSeveralThreadsAllArriveWhole)
{
    // Slow bodies, so that every download starts while the others still write.
    const QByteArray content(4000, 'c');
    // 4000 bytes in 200-byte chunks 20 ms apart: 20 chunks over about 400 ms.
    m_server.setHandler([content](const Recorded&) {
        Reply reply = body(content);
        reply.chunkIntervalMs = 20;
        reply.chunkSize = 200;
        return reply;
    });
    constexpr int DOWNLOADS = 4;
    std::atomic<int> succeeded { 0 };
    const QUrl from = url();
    const QString target = m_target;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < DOWNLOADS; ++i) {
        // Each thread has its own downloader and event loop; a 15 s timer quits the loop if no
        // finish ever comes.
        threads.emplace_back(QThread::create([&succeeded, from, target] {
            MyHttpDownloader loader;
            QEventLoop loop;
            bool finished = false;
            bool failed = true;
            QObject::connect(&loader,
                &MyHttpDownloader::DownAllFinished,
                &loop,
                [&](int, const QString&, bool hasError, MyHttpDownloader*) {
                    finished = true;
                    failed = hasError;
                    loop.quit();
                });
            QTimer::singleShot(15000, &loop, &QEventLoop::quit);
            // The loop is entered only if the start was accepted and has not already finished.
            if (loader.StartDownload(from, target) && !finished) {
                loop.exec();
            }
            if (finished && !failed) {
                ++succeeded;
            }
        }));
        threads.back()->start();
    }
    for (const auto& thread : threads) {
        // Each thread is given up to 20 s to end.
        ASSERT_TRUE(thread->wait(20000));
    }
    EXPECT_EQ(succeeded.load(), DOWNLOADS);
    EXPECT_EQ(readAll(m_target), content);
    // Hidden files are listed too, so no working file of any of the four may remain beside the
    // target.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({ "file.bin" }));
    // Exactly one request per download, none repeated.
    EXPECT_EQ(m_server.requests().size(), DOWNLOADS);
}

namespace {

// The bare downloader with a progress view, as a window would build one.
class ViewedDownloader final : public iHttpDownloadS
{
public:
    explicit ViewedDownloader(QObject* progressBar)
        : iHttpDownloadS(nullptr, progressBar)
    {
    }
    int finishes = 0;
    int lastError = -1;

protected:
    void DecorateRequest(QNetworkRequest&) override { }
    void OnFinished(int error) override
    {
        ++finishes;
        lastError = error;
    }
    void OnProgress(qint64, qint64) override { }
};

} // namespace

TEST_F(MyHttpDownloaderTest, AProgressBarGivenToTheDownloaderFollowsTheBytes)
{
    m_server.enqueue(body(QByteArray(3000, 'p')));
    QProgressBar bar;
    ViewedDownloader loader(&bar);
    ASSERT_TRUE(loader.StartDownload(url(), m_target));
    ASSERT_TRUE(QTest::qWaitFor([&loader] { return loader.finishes > 0; }, 10000));
    EXPECT_EQ(loader.lastError, 0);
    // The bar's maximum and value must both equal the body's 3000 bytes.
    EXPECT_EQ(bar.maximum(), 3000);
    EXPECT_EQ(bar.value(), 3000);

    // A bar that is gone by the time the bytes arrive is left alone.
    m_server.enqueue(body(QByteArray(3000, 'q')));
    // The bar is deleted before the download starts; the download must still end with error 0.
    auto* gone = new QProgressBar;
    ViewedDownloader orphan(gone);
    delete gone;
    ASSERT_TRUE(orphan.StartDownload(url(), m_target));
    ASSERT_TRUE(QTest::qWaitFor([&orphan] { return orphan.finishes > 0; }, 10000));
    EXPECT_EQ(orphan.lastError, 0);
}

TEST_F(MyHttpDownloaderTest, LosingTheNetworkEndsTheRunningDownloadOnce)
{
    // The downloader's own access manager, found among its children, whose signal is emitted by
    // hand below.
    auto* manager = m_loader.findChild<QNetworkAccessManager*>();
    ASSERT_NE(manager, nullptr);
    QSignalSpy finished(&m_loader, &MyHttpDownloader::DownAllFinished);
    // networkAccessibleChanged is deprecated in Qt, so the warning is silenced around its uses.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    // An idle downloader has nothing to end.
    emit manager->networkAccessibleChanged(QNetworkAccessManager::NotAccessible);
    QCoreApplication::processEvents();
    EXPECT_TRUE(finished.isEmpty());

    ASSERT_TRUE(writeFile(m_target, "old content"));
    m_server.enqueue(Reply::stalled());
    m_loader.SetDownloadId(3, QStringLiteral("p"));
    ASSERT_TRUE(m_loader.StartDownload(url(), m_target));
    ASSERT_TRUE(m_server.waitForRequests(1));
    // Regaining the network must not end the download.
    emit manager->networkAccessibleChanged(QNetworkAccessManager::Accessible);
    QCoreApplication::processEvents();
    EXPECT_TRUE(finished.isEmpty()) << "only a loss ends the download";
    // A loss while running ends the download at once: the count is checked with no further event
    // processing.
    emit manager->networkAccessibleChanged(QNetworkAccessManager::NotAccessible);
    QT_WARNING_POP
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().at(0).toInt(), 3);
    EXPECT_TRUE(finished.first().at(2).toBool());
    EXPECT_EQ(m_loader.GetErrorMessage(), QStringLiteral("Error:NetworkError code:NetworkAccessibility:no..."));
    EXPECT_EQ(readAll(m_target), QByteArray("old content"));
    EXPECT_FALSE(QFile::exists(MyHttpDownloader::WorkingPath(m_target)));
    // 200 ms later there must still be only the one finish.
    QTest::qWait(200);
    EXPECT_EQ(finished.size(), 1);
}
