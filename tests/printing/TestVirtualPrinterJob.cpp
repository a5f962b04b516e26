#include <sys/stat.h>
#include <unistd.h>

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

// Where a program stand-in's answer comes from.
enum class From
{
    TheSocketSentTo,
    AnotherPort, // a second socket of the stand-in, on a port the job did not go to
    AnotherAddress, // 127.0.0.2, on the very port the job went to
};

// A program stand-in on a thread of its own (the sender blocks the test's thread): it reads
// the datagrams that arrive on its socket, ignores the first skip of them and answers the next
// with reply, from where from says. Its sockets stay open until it is destroyed, as a running
// program's do.
class Answerer
{
public:
    Answerer(const QByteArray& reply, From from, int skip = 0)
    {
        std::promise<quint16> bound;
        m_port = bound.get_future();
        std::shared_future<void> done = m_done.get_future().share();
        m_thread = std::thread([this, reply, from, skip, done, promise = std::move(bound)]() mutable {
            QUdpSocket socket;
            promise.set_value(socket.bind(QHostAddress(QHostAddress::LocalHost), 0) ? socket.localPort() : 0);
            QNetworkDatagram datagram;
            for (int seen = 0; seen <= skip; ++seen) {
                if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(10000)) {
                    return;
                }
                datagram = socket.receiveDatagram();
            }
            m_received = datagram.data();
            QUdpSocket other;
            if (from == From::AnotherAddress) {
                other.bind(QHostAddress(QStringLiteral("127.0.0.2")), socket.localPort());
            }
            QUdpSocket& sender = from == From::TheSocketSentTo ? socket : other;
            sender.writeDatagram(reply, QHostAddress(QHostAddress::LocalHost), quint16(datagram.senderPort()));
            done.wait();
        });
    }
    ~Answerer()
    {
        m_done.set_value();
        m_thread.join();
    }

    quint16 port() { return m_port.get(); }
    // What arrived; read it only after the sender returned.
    QByteArray received() const { return m_received; }

private:
    std::future<quint16> m_port;
    std::promise<void> m_done;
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
    const QRegularExpression name(QStringLiteral("^\\d{13}-\\d+-([0-9a-f]{32})(-cups\\d+|-uuid[0-9a-f]{32})?$"));
    QSet<QString> randomParts;
    // The scheduler's key of the job goes into the name, and every try of the job shares it.
    const QString keys[]
        = { QString(), QStringLiteral("cups4242424242"), QStringLiteral("uuid1a41df1790483e7c479538dc7eb00928") };
    for (const QString& key : keys) {
        QString error;
        const QString folder = virtualprinter::makeJobFolder(spool, &error, key);
        ASSERT_FALSE(folder.isEmpty()) << error.toStdString();
        EXPECT_EQ(virtualprinter::jobKeyOfFolder(folder), key);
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
    // A key of another form is left out of the name.
    QString error;
    EXPECT_EQ(virtualprinter::jobKeyOfFolder(virtualprinter::makeJobFolder(spool, &error, QStringLiteral("../x"))),
        QString());
    // Only a whole name of that form has a key: nothing after it, not even a final newline.
    const QString random = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString uuid = QStringLiteral("uuid1a41df1790483e7c479538dc7eb00928");
    for (const QString& other : { QStringLiteral("/s/1-2-%1-cups0/").arg(random),
             QStringLiteral("/s/x-cups12/"),
             QStringLiteral("/s/1-2-%1-cups12345678901").arg(random),
             QStringLiteral("/s/1-2-%1-cups7/x").arg(random),
             QStringLiteral("/s/1-2-%1-cups7\n").arg(random),
             QStringLiteral("/s/1-2-%1-cups7\n/").arg(random),
             QStringLiteral("/s/1-2-%1-%2\n").arg(random, uuid),
             QStringLiteral("/s/1-2-%1-%2a").arg(random, uuid),
             QStringLiteral("/s/1-2-%1-uuid1A41DF1790483E7C479538DC7EB00928").arg(random),
             QStringLiteral("/s/1-2-%1-cups٣").arg(random) }) {
        EXPECT_EQ(virtualprinter::jobKeyOfFolder(other), QString()) << other.toStdString();
    }
    EXPECT_EQ(virtualprinter::jobKeyOfFolder(QStringLiteral("/s/1-2-%1-cups7").arg(random)), QStringLiteral("cups7"));
    EXPECT_EQ(virtualprinter::jobKeyOfFolder(QStringLiteral("/s/1-2-%1-%2/").arg(random, uuid)), uuid);
    // Made within the same millisecond by the same process, the names still differ.
    EXPECT_EQ(randomParts.size(), 3);
    EXPECT_EQ(QDir(spool).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 4);
}

TEST(VirtualPrinterJob, TheSenderReturnsOnTheProgramsAnswerOnly)
{
    using virtualprinter::SendResult;
    const struct
    {
        const char* name;
        QByteArray reply;
        From from;
        bool programsSocket; // what the kernel's table says of the answering socket
        int skip;
        SendResult result;
    } cases[] = {
        { "the answer", "netprinter#ack", From::TheSocketSentTo, true, 0, SendResult::Acknowledged },
        { "the answer to a copy sent again", "netprinter#ack", From::TheSocketSentTo, true, 1, SendResult::Acknowledged },
        { "something else", "netprinter#ack2", From::TheSocketSentTo, true, 0, SendResult::Unacknowledged },
        { "the answer from a port not sent to", "netprinter#ack", From::AnotherPort, true, 0, SendResult::Unacknowledged },
        { "the answer from 127.0.0.2", "netprinter#ack", From::AnotherAddress, true, 0, SendResult::Unacknowledged },
        { "the answer from another user's socket", "netprinter#ack", From::TheSocketSentTo, false, 0,
            SendResult::Unacknowledged },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answerer program(c.reply, c.from, c.skip);
        const quint16 port = program.port();
        ASSERT_NE(port, 0);
        QList<quint16> asked;
        const virtualprinter::AckSourceCheck isProgram = [&](quint16 from) {
            asked.append(from);
            return c.programsSocket;
        };
        QString error;
        QElapsedTimer clock;
        clock.start();
        const bool answered = c.result == SendResult::Acknowledged;
        const int waitMs = answered ? 20000 : virtualprinter::RESEND_INTERVAL_MS + 500;
        EXPECT_EQ(virtualprinter::sendJobDatagram(DATAGRAM, { port }, &error, waitMs, isProgram), c.result);
        if (answered) {
            EXPECT_LT(clock.elapsed(), 10000); // at once, not after the wait
        } else {
            EXPECT_GE(clock.elapsed(), waitMs);
        }
        EXPECT_EQ(program.received(), DATAGRAM);
        // Only an answer from the right address and port is looked up, and only for that port.
        const bool looksUp = c.reply == "netprinter#ack" && c.from == From::TheSocketSentTo;
        EXPECT_EQ(asked, looksUp ? QList<quint16> { port } : QList<quint16> {});
    }

    // Without a stand-in check, the kernel's table decides: the test's own socket is the user's.
    Answerer program("netprinter#ack", From::TheSocketSentTo);
    const quint16 port = program.port();
    QString error;
    EXPECT_EQ(virtualprinter::sendJobDatagram(DATAGRAM, { port }, &error, 20000), SendResult::Acknowledged);
}

TEST(VirtualPrinterJob, JobsGoOnlyToPortsTheUserHoldsOnLoopback)
{
    QUdpSocket program;
    ASSERT_TRUE(program.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QUdpSocket wildcard;
    ASSERT_TRUE(wildcard.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    QUdpSocket closed;
    ASSERT_TRUE(closed.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 closedPort = closed.localPort();
    closed.close();
    const QVector<quint16> ports { wildcard.localPort(), program.localPort(), closedPort, program.localPort() };
    EXPECT_EQ(virtualprinter::programPorts(ports, ::geteuid()), QVector<quint16> { program.localPort() });
    EXPECT_TRUE(virtualprinter::programPorts(ports, ::geteuid() + 1).isEmpty());
}

TEST(VirtualPrinterJob, EverySendGoesOnlyToThePortsTheProgramHoldsAtThatMoment)
{
    QUdpSocket first;
    QUdpSocket second;
    ASSERT_TRUE(first.bind(QHostAddress(QHostAddress::LocalHost), 0));
    ASSERT_TRUE(second.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const QVector<quint16> ports { first.localPort(), second.localPort() };
    const auto count = [](QUdpSocket& socket) {
        int datagrams = 0;
        while (socket.hasPendingDatagrams() || socket.waitForReadyRead(200)) {
            datagrams += socket.receiveDatagram().data() == DATAGRAM ? 1 : 0;
        }
        return datagrams;
    };

    // The program gives up the first port after the first send (another user may bind it then):
    // the copies sent again go to the second port only.
    int looks = 0;
    const virtualprinter::PortCheck programLeavesFirst = [&](const QVector<quint16>& asked) {
        EXPECT_EQ(asked, ports);
        return ++looks == 1 ? ports : QVector<quint16> { ports[1] };
    };
    QString error;
    EXPECT_EQ(virtualprinter::sendJobDatagram(DATAGRAM,
                  ports,
                  &error,
                  2 * virtualprinter::RESEND_INTERVAL_MS + 500,
                  virtualprinter::AckSourceCheck(),
                  programLeavesFirst),
        virtualprinter::SendResult::Unacknowledged);
    EXPECT_EQ(looks, 3); // the first send and each of the two sent again
    EXPECT_EQ(count(first), 1);
    EXPECT_EQ(count(second), 3);

    // No port is the program's when the job is to go out: nothing goes, at once.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(virtualprinter::sendJobDatagram(DATAGRAM,
                  ports,
                  &error,
                  20000,
                  virtualprinter::AckSourceCheck(),
                  [](const QVector<quint16>&) { return QVector<quint16>(); }),
        virtualprinter::SendResult::NoProgram);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(count(first) + count(second), 0);
    // Without a stand-in, the kernel's table decides: a port nobody holds gets nothing.
    QUdpSocket closed;
    ASSERT_TRUE(closed.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 closedPort = closed.localPort();
    closed.close();
    EXPECT_EQ(virtualprinter::sendJobDatagram(DATAGRAM, { closedPort }, &error, 20000),
        virtualprinter::SendResult::NoProgram);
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
