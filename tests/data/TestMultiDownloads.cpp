/*
 * Tests MultiDownloadsMaster and a single MultiDownloads part against a ScriptedHttpServer whose
 * handler, built by serve, answers a HEAD with the file's size and each ranged GET as a RangeMode
 * dictates. The master is expected to send one HEAD and then one GET per part, in order, and to
 * write the whole file and emit FileDownloadFinished once. Any misbehaving part must leave no file
 * and no finish, after the HEAD and the first part only. A missing size ends things after the
 * HEAD. Requests are compared as "METHOD range" strings, and a part is checked on which
 * Content-Range values it takes.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include "MultiDownloads.h"
#include "MultiDownloadsMaster.h"
#include "ScriptedHttpServer.h"

namespace {

using Reply = ScriptedHttpServer::Reply;
using Recorded = ScriptedHttpServer::Request;

// Repeats the alphabet over size bytes, so bytes 26 apart match but neighbours differ and a range
// written at the wrong offset fails the comparison; a size of 0 gives an empty array.
QByteArray content(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i) {
        bytes += char('a' + i % 26);
    }
    return bytes;
}

// How the file server answers a ranged GET.
enum class RangeMode {
    // Serves exactly the asked bytes, with the last one clamped to the file's final byte.
    Honour,
    Ignore, // the whole file with 200
    Stall, // never answers a GET
    TooMany, // 206 with the right header but more bytes than the range
    Short, // 206 with at most 100 bytes of each range, its header naming just those
    OtherTotal, // 206 with the range, but of a file one byte larger
    NoTotal, // 206 with the range of a file of unknown size ("/*")
    Compressed, // 206 with the right header, the body gzip that inflates to a gigabyte
};

// A HEAD gets no body, only the announced length: the file's size, or -2 when announceSize is
// false, which the no-size test expects to stop the download. Each GET is answered from its
// "bytes=start-last" header according to mode; Stall and Ignore return before the header is read.
Reply serve(const Recorded& request, const QByteArray& file, RangeMode mode, bool announceSize = true)
{
    Reply reply;
    reply.contentType = "application/octet-stream";
    if (request.method == "HEAD") {
        reply.announcedLength = announceSize ? file.size() : -2;
        return reply;
    }
    if (mode == RangeMode::Stall) {
        return Reply::stalled();
    }
    if (mode == RangeMode::Ignore) {
        reply.body = file;
        return reply;
    }
    // The bomb's body is kept as it is; only the status and Content-Range are set on it below, so
    // the header looks valid while the body is not the range.
    if (mode == RangeMode::Compressed) {
        reply = Reply::gzipBomb();
        reply.status = 206;
    }
    // A range header that does not match the pattern leaves both captures empty, which parse to 0,
    // so the reply is then built for bytes 0-0.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^bytes=(\\d+)-(\\d+)$"))
                                              .match(QString::fromLatin1(request.header("range")));
    const qint64 start = match.captured(1).toLongLong();
    // The requested end may be the file size itself: "bytes=499-1000" on a 1000-byte file gives
    // last 999, a 501-byte body and the header "bytes 499-999/1000".
    qint64 last = qMin<qint64>(match.captured(2).toLongLong(), file.size() - 1);
    if (mode == RangeMode::Short) {
        // For a request of bytes 0-500 this sends only bytes 0-99 and names 0-99 in the header.
        last = qMin<qint64>(last, start + 99);
    }
    reply.status = 206;
    if (mode != RangeMode::Compressed) {
        reply.body = file.mid(int(start), int(last - start + 1));
    }
    if (mode == RangeMode::TooMany) {
        reply.body += "extra";
    }
    const QString total = mode == RangeMode::NoTotal ? QStringLiteral("*")
                                                     : QString::number(file.size() + (mode == RangeMode::OtherTotal));
    reply.headers.append(
        { "Content-Range", QStringLiteral("bytes %1-%2/%3").arg(start).arg(last).arg(total).toLatin1() });
    return reply;
}

class MultiDownloadsTest : public ::testing::Test
{
protected:
    // Each test starts the fixture's server afresh; the target lives in a temporary folder, so its
    // absence after a failure is meaningful.
    void SetUp() override { ASSERT_TRUE(m_server.start()); }
    QString target() const { return m_dir.filePath(QStringLiteral("model.skp")); }
    QByteArray downloaded() const
    {
        QFile file(target());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A HEAD carries no range, so it shows as "HEAD " with its trailing space.
    QList<QByteArray> ranges() const
    {
        QList<QByteArray> result;
        for (const Recorded& request : m_server.requests()) {
            result << request.method + " " + request.header("range");
        }
        return result;
    }

    ScriptedHttpServer m_server;
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(MultiDownloadsTest, DownloadsTheFileInOverlappingRangesOneAfterTheOther)
{
    struct Case
    {
        int size;
        int parts;
        QList<QByteArray> requests;
    };
    // Expected requests: each part after the first starts one byte before the previous part's end,
    // and the last names the file size as its end, which serve clamps to the final byte; one part
    // asks for the whole file in a single GET.
    const Case cases[] = {
        { 1000, 2, { "HEAD ", "GET bytes=0-500", "GET bytes=499-1000" } },
        { 10, 3, { "HEAD ", "GET bytes=0-3", "GET bytes=2-6", "GET bytes=5-10" } },
        { 5, 1, { "HEAD ", "GET bytes=0-5" } },
    };
    for (const Case& c : cases) {
        // A server of its own per case, so the recorded requests hold only this case's.
        ScriptedHttpServer server;
        ASSERT_TRUE(server.start());
        const QByteArray file = content(c.size);
        server.setHandler([file](const Recorded& request) { return serve(request, file, RangeMode::Honour); });
        MultiDownloadsMaster master(c.parts);
        int finished = 0;
        QObject::connect(&master, &MultiDownloadsMaster::FileDownloadFinished, [&finished] { ++finished; });

        // The checks that follow expect the call to return only once the download has ended, with
        // the file in place.
        EXPECT_TRUE(master.StartFileDownload(server.baseUrl() + QStringLiteral("m.skp"), target())) << c.size;
        EXPECT_EQ(downloaded(), file) << c.size;
        EXPECT_EQ(finished, 1);
        QList<QByteArray> seen;
        for (const Recorded& request : server.requests()) {
            seen << request.method + " " + request.header("range");
        }
        EXPECT_EQ(seen, c.requests) << c.size;
    }
}

TEST_F(MultiDownloadsTest, AFailingPartKeepsNoFileAndStopsTheDownload)
{
    const QByteArray file = content(1000);
    // Every mode here must make the first part fail; Honour is the only one left out.
    for (RangeMode mode : { RangeMode::Ignore,
             RangeMode::Stall,
             RangeMode::TooMany,
             RangeMode::Short,
             RangeMode::OtherTotal,
             RangeMode::NoTotal,
             RangeMode::Compressed }) {
        SCOPED_TRACE(int(mode));
        // The fixture's server is shared by all modes, so before marks where this mode's requests
        // begin.
        m_server.setHandler([file, mode](const Recorded& request) { return serve(request, file, mode); });
        const int before = m_server.requests().size();
        MultiDownloadsMaster master(2);
        // A short time-out so that the Stall mode fails in half a second rather than hanging.
        master.SetTimeout(500);
        int finished = 0;
        QObject::connect(&master, &MultiDownloadsMaster::FileDownloadFinished, [&finished] { ++finished; });

        EXPECT_FALSE(master.StartFileDownload(m_server.baseUrl() + QStringLiteral("m.skp"), target()));
        EXPECT_FALSE(QFileInfo::exists(target()));
        EXPECT_EQ(finished, 0);
        // The HEAD and the first part only, each asking for the bytes as they are kept.
        ASSERT_EQ(m_server.requests().size() - before, 2);
        for (int i = before; i < m_server.requests().size(); ++i) {
            // Each request, the HEAD included, must ask for no content coding.
            EXPECT_EQ(m_server.requests().at(i).header("accept-encoding"), QByteArray("identity"));
        }
    }
}

TEST_F(MultiDownloadsTest, NoSizeMeansNoDownload)
{
    const QByteArray file = content(100);
    // The HEAD announces no size (-2).
    m_server.setHandler([file](const Recorded& request) { return serve(request, file, RangeMode::Honour, false); });
    MultiDownloadsMaster master(2);

    EXPECT_FALSE(master.StartFileDownload(m_server.baseUrl() + QStringLiteral("m.skp"), target()));
    // Nothing beyond the HEAD is requested once no size is known.
    EXPECT_EQ(ranges(), QList<QByteArray> { "HEAD " });
    EXPECT_FALSE(QFileInfo::exists(target()));
}

TEST_F(MultiDownloadsTest, APartTakesOnlyAContentRangeThatNamesItsRangeInNumbersThatFit)
{
    // The part asks for bytes 0-9 of a file of 10 bytes (fileSize -1: of a size not known);
    // the server sends those 10 bytes with the given Content-Range.
    struct Case
    {
        const char* range;
        qint64 fileSize;
        bool accepted;
    };
    // The server always sends the same 10 bytes; only the header differs, and the size given to
    // the part is either 10 or unknown. The oversized numbers exceed a 64-bit integer and must be
    // refused rather than wrap.
    const Case cases[] = {
        { "bytes 0-9/10", 10, true },
        { "bytes 0-9/*", -1, true },
        { "bytes 99999999999999999999-9/10", 10, false }, // the start does not fit
        { "bytes 18446744073709551616-9/10", 10, false }, // 2^64
        { "bytes 0-99999999999999999999/10", -1, false }, // the end does not fit
        { "bytes 0-9/99999999999999999999", -1, false }, // the size does not fit
        { "bytes 0-9/5", -1, false }, // beyond the file's end
        { "bytes 9-0/10", 10, false }, // inverted
        { "bytes -1-9/10", 10, false },
        { "bytes 0-9", 10, false },
    };
    const QByteArray body = content(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const QByteArray range = c.range;
        m_server.setHandler([body, range](const Recorded&) {
            Reply reply;
            reply.status = 206;
            reply.contentType = "application/octet-stream";
            reply.body = body;
            reply.headers.append({ "Content-Range", range });
            return reply;
        });
        QFile file(target());
        // Truncated first, so a size of 0 afterwards means the part wrote nothing.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        MultiDownloads part(1);
        part.SetTimeout(5000);
        QSignalSpy finished(&part, &MultiDownloads::DownloadFinished);
        // Asks for bytes 0-9 of the file, with c.fileSize as the expected total.
        part.StartDownload(QUrl(m_server.baseUrl() + QStringLiteral("m.skp")), &file, 0, 9, c.fileSize);
        // Waits for DownloadFinished before reading Succeeded, which holds the part's outcome.
        ASSERT_TRUE(finished.wait(10000));
        EXPECT_EQ(part.Succeeded(), c.accepted);
        // A refused range writes none of its 10 bytes.
        EXPECT_EQ(file.size(), c.accepted ? 10 : 0);
    }
}
