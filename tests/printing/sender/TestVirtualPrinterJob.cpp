#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "PrintDatagram.h"
#include "SourcePickingSend.h"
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

const QByteArray KEY = "0123456789abcdef0123456789abcdef";
const QByteArray SECRET = "fedcba9876543210fedcba9876543210";
const QByteArray DATAGRAM = "netprinter#0#/x/1.bmp#d#" + KEY + ":" + SECRET + "#e#n#1#220#netprinter#TV#driver0#n";
const QByteArray ANSWER = "netprinter#ack#" + SECRET;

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
        { "the answer", ANSWER, From::TheSocketSentTo, true, 0, SendResult::Acknowledged },
        { "the answer to a copy sent again", ANSWER, From::TheSocketSentTo, true, 1, SendResult::Acknowledged },
        { "an answer without the job's secret", "netprinter#ack", From::TheSocketSentTo, true, 0,
            SendResult::Unacknowledged },
        { "an answer with another secret", "netprinter#ack#" + KEY, From::TheSocketSentTo, true, 0,
            SendResult::Unacknowledged },
        { "the answer with more after it", ANSWER + "0", From::TheSocketSentTo, true, 0, SendResult::Unacknowledged },
        { "the answer from a port not sent to", ANSWER, From::AnotherPort, true, 0, SendResult::Unacknowledged },
        { "the answer from 127.0.0.2", ANSWER, From::AnotherAddress, true, 0, SendResult::Unacknowledged },
        { "the answer from another user's socket", ANSWER, From::TheSocketSentTo, false, 0,
            SendResult::Unacknowledged },
        // Read, but not sent by the program: the backend holds or ends the job with the reason.
        { "no default printer", "netprinter#notsent#" + SECRET + "#nodefault", From::TheSocketSentTo, true, 0,
            SendResult::WaitsForDefaultPrinter },
        { "the printer is gone", "netprinter#notsent#" + SECRET + "#gone", From::TheSocketSentTo, true, 0,
            SendResult::PrinterGone },
        { "not sent, with another secret", "netprinter#notsent#" + KEY + "#nodefault", From::TheSocketSentTo, true, 0,
            SendResult::Unacknowledged },
        { "not sent, from another user's socket", "netprinter#notsent#" + SECRET + "#nodefault",
            From::TheSocketSentTo, false, 0, SendResult::Unacknowledged },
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
        const bool answered = c.result != SendResult::Unacknowledged;
        const int waitMs = answered ? 20000 : virtualprinter::RESEND_INTERVAL_MS + 500;
        EXPECT_EQ(virtualprinter::sendJobDatagram(DATAGRAM, { port }, &error, waitMs, isProgram), c.result);
        if (answered) {
            EXPECT_LT(clock.elapsed(), 10000); // at once, not after the wait
        } else {
            EXPECT_GE(clock.elapsed(), waitMs);
        }
        EXPECT_EQ(program.received(), DATAGRAM);
        // Only an answer from the right address and port is looked up, and only for that port.
        // (an answer of the program's form, with the job's secret)
        const bool looksUp
            = (c.reply.endsWith(SECRET) || c.reply.contains("#" + SECRET + "#")) && c.from == From::TheSocketSentTo;
        EXPECT_EQ(asked, looksUp ? QList<quint16> { port } : QList<quint16> {});
    }

    // Without a stand-in check, the kernel's table decides: the test's own socket is the user's.
    Answerer program(ANSWER, From::TheSocketSentTo);
    const quint16 port = program.port();
    QString error;
    EXPECT_EQ(virtualprinter::sendJobDatagram(DATAGRAM, { port }, &error, 20000), SendResult::Acknowledged);

    // A datagram without a token could not tell the program's answer from a forged one.
    QByteArray tokenless = DATAGRAM;
    tokenless.replace(KEY + ":" + SECRET, "x");
    EXPECT_EQ(virtualprinter::sendJobDatagram(tokenless, { port }, &error, 20000), SendResult::Failed);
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
    // Sent again soon at first (a flood's drops should not cost the job seconds each), then
    // less often: at 0, 50, 150, 350 and 750 ms, and not again before 1550 ms.
    QString error;
    EXPECT_EQ(virtualprinter::sendJobDatagram(DATAGRAM,
                  ports,
                  &error,
                  1200,
                  virtualprinter::AckSourceCheck(),
                  programLeavesFirst),
        virtualprinter::SendResult::Unacknowledged);
    EXPECT_EQ(looks, 5); // the first send and each of the four sent again
    EXPECT_EQ(count(first), 1);
    EXPECT_EQ(count(second), 5);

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

namespace {

// A socket of another user (uid), bound to address:port, that sends each datagram with the
// source address it picks (IP_PKTINFO), as any user may. Needs root to play the other user.
// When it cannot be set up, failure() names the call that failed and its error.
class SourcePicker
{
public:
    SourcePicker(uid_t uid, const char* address, quint16 port)
    {
        if (::seteuid(uid) != 0) {
            fail(QStringLiteral("seteuid(%1)").arg(uid));
            return;
        }
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            fail(QStringLiteral("socket() as uid %1").arg(uid));
        } else {
            sockaddr_in self {};
            self.sin_family = AF_INET;
            self.sin_port = htons(port);
            ::inet_pton(AF_INET, address, &self.sin_addr);
            m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0;
            if (!m_bound) {
                fail(QStringLiteral("bind(%1:%2) as uid %3").arg(QLatin1String(address)).arg(port).arg(uid));
            }
        }
        if (::seteuid(0) != 0) {
            fail(QStringLiteral("seteuid(0)"));
            m_bound = false;
        }
    }
    ~SourcePicker()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    SourcePicker(const SourcePicker&) = delete;
    SourcePicker& operator=(const SourcePicker&) = delete;

    bool bound() const { return m_bound; }
    // The first call that failed while it was set up, with its error; empty when none did.
    QString failure() const { return m_failure; }
    // Whether that failure was a bind to an address and port another socket holds.
    bool addressInUse() const { return m_errno == EADDRINUSE; }

    // Sends data to 127.0.0.1:port with the source address from.
    bool send(const QByteArray& data, const char* from, quint16 port)
    {
        in_addr source {};
        ::inet_pton(AF_INET, from, &source);
        return sendWithPickedSource(m_fd, data.constData(), size_t(data.size()), ntohl(source.s_addr), port)
            == data.size();
    }

private:
    void fail(const QString& call)
    {
        if (m_failure.isEmpty()) {
            m_errno = errno;
            m_failure = call + QStringLiteral(" failed: ") + QString::fromLocal8Bit(std::strerror(m_errno));
        }
    }

    int m_fd = -1;
    bool m_bound = false;
    int m_errno = 0;
    QString m_failure;
};

} // namespace

TEST(VirtualPrinterJob, AnAnswerAnotherUserSendsFromTheProgramsAddressAndPortDoesNotEndTheJob)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "binds a socket as another user, which needs root";
    }
    const uid_t other = 65534;
    // The user's program, and the other user's socket on the same port of 127.0.0.2 (no clash).
    // The port is the kernel's choice for 127.0.0.1; another process's socket may hold it on
    // 127.0.0.2 (this test's forger in another run, say), so a clash there picks another one.
    QUdpSocket program;
    std::unique_ptr<SourcePicker> forger;
    for (int attempt = 0; attempt < 20 && !(forger && forger->bound()); ++attempt) {
        program.close();
        ASSERT_TRUE(program.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress))
            << program.errorString().toStdString();
        forger = std::make_unique<SourcePicker>(other, "127.0.0.2", program.localPort());
        if (!forger->bound() && !forger->addressInUse()) {
            break;
        }
    }
    ASSERT_TRUE(forger->bound()) << forger->failure().toStdString();
    const quint16 port = program.localPort();

    // What the other user sends arrives from the program's own address and port.
    QUdpSocket probe;
    ASSERT_TRUE(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
    ASSERT_TRUE(forger->send("probe", "127.0.0.1", probe.localPort()));
    ASSERT_TRUE(probe.hasPendingDatagrams() || probe.waitForReadyRead(5000));
    const QNetworkDatagram probed = probe.receiveDatagram();
    EXPECT_EQ(probed.senderAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(probed.senderPort(), port);

    // The job goes out; the other user answers it, as the program would, before the program.
    for (const bool programAnswers : { false, true }) {
        SCOPED_TRACE(programAnswers ? "then the program answers" : "only the other user answers");
        std::promise<virtualprinter::SendResult> result;
        std::thread sender([&] {
            QString error;
            result.set_value(virtualprinter::sendJobDatagram(DATAGRAM, { port }, &error, 3000));
        });
        ASSERT_TRUE(program.hasPendingDatagrams() || program.waitForReadyRead(5000));
        const QNetworkDatagram job = program.receiveDatagram();
        const quint16 backend = quint16(job.senderPort());
        for (const QByteArray& forged : { QByteArray("netprinter#ack"), QByteArray("netprinter#ack#") + KEY }) {
            EXPECT_TRUE(forger->send(forged, "127.0.0.1", backend));
        }
        if (programAnswers) {
            program.writeDatagram(ANSWER, job.senderAddress(), backend);
        }
        sender.join();
        EXPECT_EQ(result.get_future().get(),
            programAnswers ? virtualprinter::SendResult::Acknowledged : virtualprinter::SendResult::Unacknowledged);
        while (program.hasPendingDatagrams()) {
            program.receiveDatagram();
        }
    }
}

// A refusal travels as a job's datagram does (its token where a job's is) and reads back whole;
// a document name cannot add a field, and a long one is cut to fit.
TEST(VirtualPrinterJob, ARefusalReadsBackWithItsReasonCountAndDocument)
{
    using virtualprinter::Refusal;
    const QString token = virtualprinter::senderToken(virtualprinter::newSecret());
    for (const Refusal reason : { Refusal::TooManyPages, Refusal::Unreadable, Refusal::Locked, Refusal::NoPages,
             Refusal::PageTooLarge, Refusal::Failed }) {
        virtualprinter::JobRefusal sent;
        sent.reason = reason;
        sent.count = 2500;
        sent.document = QStringLiteral("相册 #2 😀");
        const QByteArray datagram = virtualprinter::refusalDatagram(sent, token);
        ASSERT_TRUE(datagram.startsWith(virtualprinter::REFUSAL_PREFIX));
        QByteArray key;
        QByteArray secret;
        ASSERT_TRUE(virtualprinter::senderTokenOf(datagram, &key, &secret));
        EXPECT_EQ(QString::fromLatin1(key + ':' + secret), token);
        virtualprinter::JobRefusal read;
        ASSERT_TRUE(virtualprinter::parseRefusalDatagram(datagram, &read)) << datagram.constData();
        EXPECT_EQ(read.reason, reason);
        EXPECT_EQ(read.count, 2500);
        EXPECT_EQ(read.document, QStringLiteral("相册 ＃2 😀"));
    }
    virtualprinter::JobRefusal longName;
    longName.document = QString(600, QChar(0x6587));
    const QByteArray cut = virtualprinter::refusalDatagram(longName, token);
    EXPECT_LE(cut.size(), virtualprinter::MAX_TEXT_BYTES);
    virtualprinter::JobRefusal read;
    ASSERT_TRUE(virtualprinter::parseRefusalDatagram(cut, &read));
    EXPECT_TRUE(read.document.startsWith(QString(100, QChar(0x6587))));
    EXPECT_TRUE(virtualprinter::refusalDatagram(longName, QStringLiteral("no token")).isEmpty());

    const QByteArray good = virtualprinter::refusalDatagram(virtualprinter::JobRefusal(), token);
    const QByteArray tokenBytes = token.toLatin1();
    for (const QByteArray& bad : {
             QByteArray("netprinter#0#failed#0#") + tokenBytes + "#doc",
             QByteArray("netprinter#refused#pages#-1#") + tokenBytes + "#doc",
             QByteArray("netprinter#refused#pages#1x#") + tokenBytes + "#doc",
             QByteArray("netprinter#refused#pages#1234567890#") + tokenBytes + "#doc",
             QByteArray("netprinter#refused#pages#1#") + tokenBytes + "#doc#more",
             QByteArray("netprinter#refused#pages#1#") + tokenBytes,
             good + QByteArray(virtualprinter::MAX_TEXT_BYTES, 'x'),
         }) {
        EXPECT_FALSE(virtualprinter::parseRefusalDatagram(bad, &read)) << bad.left(80).constData();
    }
    // A reason a newer printer may give reads as a failure.
    ASSERT_TRUE(virtualprinter::parseRefusalDatagram(
        QByteArray("netprinter#refused#ink#0#") + tokenBytes + "#doc", &read));
    EXPECT_EQ(read.reason, Refusal::Failed);
    EXPECT_EQ(read.cause, QString());

    // The room and the upload refusals carry their two figures in the reason's field, where an
    // older program reads a reason it does not know.
    for (const Refusal reason : { Refusal::NoRoom, Refusal::TooLargeForUpload }) {
        virtualprinter::JobRefusal sent;
        sent.reason = reason;
        sent.count = 2000;
        sent.bytes = 13080LL << 20;
        sent.limit = virtualprinter::MAX_FIGURE;
        sent.estimatedFrom = 8;
        sent.document = QStringLiteral("文本");
        const QByteArray datagram = virtualprinter::refusalDatagram(sent, token);
        ASSERT_TRUE(virtualprinter::parseRefusalDatagram(datagram, &read)) << datagram.constData();
        EXPECT_EQ(read.reason, reason);
        EXPECT_EQ(read.count, 2000);
        EXPECT_EQ(read.bytes, sent.bytes);
        EXPECT_EQ(read.limit, sent.limit);
        // Only the upload's figure is an estimate, from so many pages.
        EXPECT_EQ(read.estimatedFrom, reason == Refusal::TooLargeForUpload ? 8 : 0);
        EXPECT_EQ(datagram.split('#').at(2).count(':'), reason == Refusal::TooLargeForUpload ? 3 : 2)
            << datagram.constData();
    }
    // An older printer's upload refusal does not say how many pages its figure is from.
    ASSERT_TRUE(virtualprinter::parseRefusalDatagram(
        QByteArray("netprinter#refused#upload:300:200#9#") + tokenBytes + "#doc", &read));
    EXPECT_EQ(read.reason, Refusal::TooLargeForUpload);
    EXPECT_EQ(read.bytes, 300);
    EXPECT_EQ(read.estimatedFrom, 0);
    // A reason the program cannot read, whatever its parts, is a failure without figures: the job
    // was refused all the same, and its user is told.
    for (const QByteArray& reason : { QByteArray("room:5"),
             QByteArray("pages:1"),
             QByteArray("pages:1:2"),
             QByteArray("room"),
             QByteArray("room:1:2:3"),
             QByteArray("room:-1:2"),
             QByteArray("upload:1:1234567890123456789"),
             QByteArray("upload::2"),
             QByteArray("upload:1:2:x"),
             QByteArray("upload:1:2:3:4"),
             QByteArray("ink:1:2:3:4:5") }) {
        ASSERT_TRUE(virtualprinter::parseRefusalDatagram(
            QByteArray("netprinter#refused#") + reason + "#1#" + tokenBytes + "#doc", &read))
            << reason.constData();
        EXPECT_EQ(read.reason, Refusal::Failed) << reason.constData();
        EXPECT_EQ(read.bytes, 0);
        EXPECT_EQ(read.limit, 0);
        EXPECT_EQ(read.count, 1);
        EXPECT_EQ(read.document, QStringLiteral("doc"));
    }
}

// A failure carries its cause in its reason field, where a program that knows no cause reads a
// failure; the cause cannot add a field, and a long one is cut to its bound.
TEST(VirtualPrinterJob, AFailedRefusalCarriesItsCause)
{
    using virtualprinter::Refusal;
    const QString token = virtualprinter::senderToken(virtualprinter::newSecret());
    virtualprinter::JobRefusal sent;
    sent.document = QStringLiteral("报告.pdf");
    sent.cause = QStringLiteral("Ghostscript exit code 1: Error: /undefined in #x: 50%");
    const QByteArray datagram = virtualprinter::refusalDatagram(sent, token);
    const QList<QByteArray> fields = datagram.mid(int(qstrlen(virtualprinter::REFUSAL_PREFIX))).split('#');
    ASSERT_EQ(fields.size(), 4) << datagram.constData();
    EXPECT_TRUE(fields.at(0).startsWith("failed:")) << fields.at(0).constData();
    virtualprinter::JobRefusal read;
    ASSERT_TRUE(virtualprinter::parseRefusalDatagram(datagram, &read)) << datagram.constData();
    EXPECT_EQ(read.reason, Refusal::Failed);
    EXPECT_EQ(read.cause, QStringLiteral("Ghostscript exit code 1: Error: /undefined in ＃x: 50%"));
    EXPECT_EQ(read.document, sent.document);

    // Only a failure has a cause; a long one is cut, whole characters, and the name still fits.
    sent.reason = Refusal::Locked;
    ASSERT_TRUE(virtualprinter::parseRefusalDatagram(virtualprinter::refusalDatagram(sent, token), &read));
    EXPECT_EQ(read.reason, Refusal::Locked);
    EXPECT_EQ(read.cause, QString());
    sent.reason = Refusal::Failed;
    sent.cause = QString(400, QChar(0x9519));
    sent.document = QString(600, QChar(0x6587));
    const QByteArray cut = virtualprinter::refusalDatagram(sent, token);
    EXPECT_LE(cut.size(), virtualprinter::MAX_TEXT_BYTES);
    ASSERT_TRUE(virtualprinter::parseRefusalDatagram(cut, &read));
    EXPECT_EQ(read.cause, QString(virtualprinter::MAX_REFUSAL_CAUSE_BYTES / 9, QChar(0x9519)));
    EXPECT_FALSE(read.document.isEmpty());
    // A cut takes whole characters, also where a lone half of a pair follows a whole pair: the
    // cut text keeps the pair before it.
    const QString pair = QString::fromUtf8("\xF0\x9F\x96\xA8");
    const QString lone(QChar(0xDC00));
    sent.document = QStringLiteral("d");
    const QString causeFill(
        virtualprinter::MAX_REFUSAL_CAUSE_BYTES - pair.toUtf8().toPercentEncoding().size(), QLatin1Char('c'));
    sent.cause = causeFill + pair + lone;
    const int headBytes = virtualprinter::refusalDatagram(sent, token).size() - 1;
    const QString documentFill(virtualprinter::MAX_TEXT_BYTES - headBytes - pair.toUtf8().size(), QLatin1Char('d'));
    sent.document = documentFill + pair + lone;
    ASSERT_TRUE(virtualprinter::parseRefusalDatagram(virtualprinter::refusalDatagram(sent, token), &read));
    EXPECT_EQ(read.cause, causeFill + pair);
    EXPECT_EQ(read.document, documentFill + pair);
    // A cause past its bound is not read.
    const QByteArray tooLong = QByteArray("netprinter#refused#failed:")
        + QByteArray(virtualprinter::MAX_REFUSAL_CAUSE_BYTES + 1, 'x') + "#0#" + token.toLatin1() + "#doc";
    ASSERT_TRUE(virtualprinter::parseRefusalDatagram(tooLong, &read));
    EXPECT_EQ(read.reason, Refusal::Failed);
    EXPECT_EQ(read.cause, QString());
}

TEST(VirtualPrinterJob, OnlyTheUsersOwnPrivateFileIsReadAsTheUploadLimit)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString spool = temp.path() + QStringLiteral("/cache/netprinter/");
    EXPECT_EQ(virtualprinter::readUploadLimit(spool), 0); // an older program writes none
    QString error;
    ASSERT_TRUE(virtualprinter::writeUploadLimit(spool, 256LL << 20, &error)) << error.toStdString();
    EXPECT_EQ(virtualprinter::readUploadLimit(spool), 256LL << 20);
    EXPECT_FALSE(virtualprinter::writeUploadLimit(spool, 0, &error));
    const QString file = spool + QLatin1String(virtualprinter::UPLOAD_LIMIT_FILE);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    EXPECT_EQ(virtualprinter::readUploadLimit(spool), 0);
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(virtualprinter::writeUploadLimit(temp.path() + QStringLiteral("/other/"), 5, &error));
    ASSERT_TRUE(
        QFile::link(temp.path() + QStringLiteral("/other/") + QLatin1String(virtualprinter::UPLOAD_LIMIT_FILE), file));
    EXPECT_EQ(virtualprinter::readUploadLimit(spool), 0);
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_FALSE(virtualprinter::writeUploadLimit(spool, virtualprinter::MAX_FIGURE + 1, &error));
    EXPECT_FALSE(QFileInfo::exists(file));
    for (const QByteArray& text : { QByteArray("12x"), QByteArray("-5"), QByteArray(19, '9') }) {
        QFile bad(file);
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write(text);
        bad.close();
        ::chmod(QFile::encodeName(file).constData(), 0600);
        EXPECT_EQ(virtualprinter::readUploadLimit(spool), 0) << text.constData();
    }
}

TEST(VirtualPrinterJob, OnlyTheUsersOwnPrivateKeyFileIsReadAsTheIntakeKey)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString spool = temp.path() + QStringLiteral("/cache/netprinter/");
    const QString key = virtualprinter::newSecret();
    QString error;
    ASSERT_TRUE(virtualprinter::writeIntakeKey(spool, key, &error)) << error.toStdString();
    EXPECT_EQ(virtualprinter::readIntakeKey(spool, &error), key);
    const QString file = spool + QLatin1String(virtualprinter::INTAKE_KEY_FILE);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(spool).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // A new key replaces the old one whole, and nothing else stays beside it.
    const QString next = virtualprinter::newSecret();
    ASSERT_TRUE(virtualprinter::writeIntakeKey(spool, next, &error));
    EXPECT_EQ(virtualprinter::readIntakeKey(spool, &error), next);
    EXPECT_EQ(QDir(spool).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QLatin1String(virtualprinter::INTAKE_KEY_FILE) });
    EXPECT_FALSE(virtualprinter::writeIntakeKey(spool, QStringLiteral("not a key"), &error));

    // Readable by others, a link, or not of the key's form: none is the user's key.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    EXPECT_TRUE(virtualprinter::readIntakeKey(spool, &error).isEmpty());
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(virtualprinter::writeIntakeKey(temp.path() + QStringLiteral("/other/"), key, &error));
    ASSERT_TRUE(QFile::link(temp.path() + QStringLiteral("/other/") + QLatin1String(virtualprinter::INTAKE_KEY_FILE), file));
    EXPECT_TRUE(virtualprinter::readIntakeKey(spool, &error).isEmpty());
    ASSERT_TRUE(QFile::remove(file));
    for (const QByteArray& text : { QByteArray("short"), key.toLatin1() + "0", key.toUpper().toLatin1() }) {
        QFile bad(file);
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write(text);
        bad.close();
        ::chmod(QFile::encodeName(file).constData(), 0600);
        EXPECT_TRUE(virtualprinter::readIntakeKey(spool, &error).isEmpty()) << text.constData();
    }

    // The token travels in the spare field, where an older reader ignores it.
    virtualprinter::JobSettings settings;
    settings.senderToken = virtualprinter::senderToken(key);
    const QByteArray datagram = virtualprinter::jobDatagram(settings, spool + QStringLiteral("1-2-x/"), 1);
    QByteArray carried;
    QByteArray secret;
    ASSERT_TRUE(virtualprinter::senderTokenOf(datagram, &carried, &secret));
    EXPECT_EQ(carried, key.toLatin1());
    EXPECT_EQ(settings.senderToken, key + QLatin1Char(':') + QString::fromLatin1(secret));
    EXPECT_EQ(parsePrintDatagram(datagram, spool).spare, settings.senderToken);
    EXPECT_EQ(virtualprinter::answerFor(secret), "netprinter#ack#" + secret);
    // Every job its own secret.
    EXPECT_NE(virtualprinter::senderToken(key), settings.senderToken);
    EXPECT_FALSE(virtualprinter::senderTokenOf(QByteArray("netprinter#0#a#b#") + key.toLatin1() + "#c", &carried, &secret));
}

TEST(VirtualPrinterJob, OnlyJobFoldersNobodyHoldsAreRemovedAsAbandoned)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString spool = temp.path() + QStringLiteral("/netprinter/");
    const qint64 old = QDateTime::currentMSecsSinceEpoch() - virtualprinter::ABANDONED_GRACE_MS - 1000;
    const QString random = QStringLiteral("0123456789abcdef0123456789abcdef");
    const auto make = [&](const QString& name) {
        const QString folder = spool + name + QLatin1Char('/');
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile page(folder + QStringLiteral("1.bmp"));
        EXPECT_TRUE(page.open(QIODevice::WriteOnly));
        return folder;
    };
    // A backend killed while it waited, one still running (its hold), one just made (not held
    // yet), and what is not a job folder of ours.
    const QString killed = make(QStringLiteral("%1-77-%2-cups12").arg(old).arg(random));
    const QString running = make(QStringLiteral("%1-78-%2").arg(old).arg(random));
    const QString young = make(QStringLiteral("%1-79-%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(random));
    const QString other = make(QStringLiteral("keep-me"));
    QFile archive(spool + QStringLiteral("%1-80-%2.zip").arg(old).arg(random));
    ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
    archive.close();
    const int hold = virtualprinter::holdJobFolder(running);
    ASSERT_GE(hold, 0);
    // A second holder (the program that took the job) shares the hold.
    const int taken = virtualprinter::holdJobFolder(running);
    ASSERT_GE(taken, 0);

    EXPECT_EQ(virtualprinter::removeAbandonedJobFolders(spool), 1);
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_TRUE(QFileInfo::exists(running + QStringLiteral("1.bmp")));
    EXPECT_TRUE(QFileInfo::exists(young));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_TRUE(archive.exists());

    // The backend ended once the program answered: the program's hold keeps it.
    virtualprinter::releaseJobFolder(hold);
    EXPECT_EQ(virtualprinter::removeAbandonedJobFolders(spool), 0);
    virtualprinter::releaseJobFolder(taken);
    EXPECT_EQ(virtualprinter::removeAbandonedJobFolders(spool), 1);
    EXPECT_FALSE(QFileInfo::exists(running));
    EXPECT_EQ(virtualprinter::holdJobFolder(running), -1);
}
