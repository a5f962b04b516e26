#include <sys/stat.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "PrintDatagram.h"
#include "VirtualPrinterJob.h"

// The virtual printer's side of a job: the job folder it makes and the datagram it sends and
// keeps its socket open for until the program answers.
namespace {

// A program stand-in on a thread of its own (the sender blocks the test's thread): it reads the
// first datagram that arrives on its socket and answers it with reply, from its own socket or,
// with fromOtherSocket, from a second one on another port.
class Answerer
{
public:
    Answerer(const QByteArray& reply, bool fromOtherSocket)
    {
        std::promise<quint16> bound;
        m_port = bound.get_future();
        m_thread = std::thread([this, reply, fromOtherSocket, promise = std::move(bound)]() mutable {
            QUdpSocket socket;
            promise.set_value(socket.bind(QHostAddress(QHostAddress::LocalHost), 0) ? socket.localPort() : 0);
            if (!socket.waitForReadyRead(10000)) {
                return;
            }
            const QNetworkDatagram datagram = socket.receiveDatagram();
            m_received = datagram.data();
            QUdpSocket other;
            QUdpSocket& from = fromOtherSocket ? other : socket;
            from.writeDatagram(reply, datagram.senderAddress(), quint16(datagram.senderPort()));
        });
    }
    ~Answerer() { m_thread.join(); }

    quint16 port() { return m_port.get(); }
    // What arrived; read it only after the sender returned.
    QByteArray received() const { return m_received; }

private:
    std::future<quint16> m_port;
    QByteArray m_received;
    std::thread m_thread;
};

const QByteArray DATAGRAM = "netprinter#0#/x/1.bmp#d#x#e#n#1#220#netprinter#TV#driver0#n";

} // namespace

TEST(VirtualPrinterJob, JobFoldersAreNewPrivateAndNamedWithARandomPart)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString spool = temp.path() + QStringLiteral("/spool/");
    const QRegularExpression name(QStringLiteral("^\\d{13}-\\d+-([0-9a-f]{32})$"));
    QSet<QString> randomParts;
    for (int i = 0; i < 3; ++i) {
        QString error;
        const QString folder = virtualprinter::makeJobFolder(spool, &error);
        ASSERT_FALSE(folder.isEmpty()) << error.toStdString();
        ASSERT_TRUE(folder.startsWith(spool) && folder.endsWith(QLatin1Char('/')));
        const QString leaf = folder.mid(spool.size()).chopped(1);
        const QRegularExpressionMatch match = name.match(leaf);
        ASSERT_TRUE(match.hasMatch()) << leaf.toStdString();
        EXPECT_LE(leaf.size(), virtualprinter::longestJobFolderName().size());
        randomParts.insert(match.captured(1));
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
    // Made within the same millisecond by the same process, the names still differ.
    EXPECT_EQ(randomParts.size(), 3);
    EXPECT_EQ(QDir(spool).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 3);
}

TEST(VirtualPrinterJob, TheSenderReturnsOnTheProgramsAnswerOnly)
{
    const struct
    {
        const char* name;
        QByteArray reply;
        bool fromOtherSocket;
        virtualprinter::SendResult result;
    } cases[] = {
        { "the answer", "netprinter#ack", false, virtualprinter::SendResult::Acknowledged },
        { "something else", "netprinter#ack2", false, virtualprinter::SendResult::Unacknowledged },
        { "the answer from a port not sent to", "netprinter#ack", true, virtualprinter::SendResult::Unacknowledged },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answerer program(c.reply, c.fromOtherSocket);
        const quint16 port = program.port();
        ASSERT_NE(port, 0);
        QString error;
        QElapsedTimer clock;
        clock.start();
        const int waitMs = c.result == virtualprinter::SendResult::Acknowledged ? 20000 : 300;
        EXPECT_EQ(virtualprinter::sendJobDatagram(DATAGRAM, { port }, &error, waitMs), c.result);
        if (c.result == virtualprinter::SendResult::Acknowledged) {
            EXPECT_LT(clock.elapsed(), 10000); // at once, not after the wait
        } else {
            EXPECT_GE(clock.elapsed(), waitMs);
        }
        EXPECT_EQ(program.received(), DATAGRAM);
    }
}

TEST(VirtualPrinterJob, OneSocketSendsToEveryPortEvenPastAClosedOne)
{
    QUdpSocket closed;
    ASSERT_TRUE(closed.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 closedPort = closed.localPort();
    closed.close();
    QUdpSocket first;
    QUdpSocket second;
    ASSERT_TRUE(first.bind(QHostAddress(QHostAddress::LocalHost), 0));
    ASSERT_TRUE(second.bind(QHostAddress(QHostAddress::LocalHost), 0));

    QString error;
    EXPECT_EQ(virtualprinter::sendJobDatagram(
                  DATAGRAM, { closedPort, first.localPort(), closedPort, second.localPort() }, &error, 100),
        virtualprinter::SendResult::Unacknowledged)
        << error.toStdString();
    ASSERT_TRUE(first.hasPendingDatagrams() || first.waitForReadyRead(5000));
    ASSERT_TRUE(second.hasPendingDatagrams() || second.waitForReadyRead(5000));
    const QNetworkDatagram atFirst = first.receiveDatagram();
    const QNetworkDatagram atSecond = second.receiveDatagram();
    EXPECT_EQ(atFirst.data(), DATAGRAM);
    EXPECT_EQ(atSecond.data(), DATAGRAM);
    // The program finds one sending socket, whichever port it reads.
    EXPECT_EQ(atFirst.senderPort(), atSecond.senderPort());
    EXPECT_TRUE(atFirst.senderAddress().isLoopback());
}

TEST(VirtualPrinterJob, ALongDocumentNameIsShortenedByWholeCharactersToFit)
{
    virtualprinter::JobSettings settings;
    const QString folder = QStringLiteral("/home/u/.cache/netprinter/") + virtualprinter::longestJobFolderName()
        + QLatin1Char('/');
    // Each "😀" is a surrogate pair of four UTF-8 bytes; "#" becomes a three-byte character, so
    // the name shrinks further than its own length says.
    for (const QString& name : { QString(1000, QLatin1Char('#')), QStringLiteral("ab") + QString::fromUtf8("a😀").repeated(300) }) {
        settings.document = name;
        const QByteArray datagram = virtualprinter::fittingJobDatagram(settings, folder, 7);
        ASSERT_TRUE(virtualprinter::fitsTextLimit(datagram));
        const PrintDatagram job = parsePrintDatagram(datagram, QStringLiteral("/home/u/.cache/netprinter/"));
        ASSERT_EQ(job.result, PrintDatagram::Result::Accepted);
        EXPECT_FALSE(job.documentName.isEmpty());
        EXPECT_TRUE(printDatagramField(name).startsWith(job.documentName));
        EXPECT_EQ(job.imageCount, 7);
    }
    settings.document.clear();
    settings.email = QString(1100, QLatin1Char('e'));
    EXPECT_TRUE(virtualprinter::fittingJobDatagram(settings, folder, 7).isEmpty());
}
