#include <gtest/gtest.h>

#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include "Twins_Process_Caller.h"
#include "TestEntry.h"

namespace {

// A receiver of its own for each test; the program's single instance is left to the
// fixed-port test.
class TwinReceiver final : public Twins_Process_Caller
{
public:
    TwinReceiver() = default;
    ~TwinReceiver() override = default;
};

// A loopback UDP port that is free at the moment of the call.
quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

// Waits until spy has at least n entries; false on time-out.
bool waitForCount(QSignalSpy& spy, int n, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&] { return spy.count() >= n; }, timeoutMs);
}

QString textOf(const QSignalSpy& spy, int i)
{
    return spy.at(i).at(0).toString();
}

class TwinChannel : public ::testing::Test
{
protected:
    TwinChannel()
        : m_port(freePort())
        , m_fallbackPort(freePort())
    {
        while (m_fallbackPort == m_port) {
            m_fallbackPort = freePort();
        }
    }

    quint16 m_port;
    quint16 m_fallbackPort;
};

TEST_F(TwinChannel, EachTextArrivesOnceAndWhole)
{
    const QString chinese = QStringLiteral("打印中文");
    const QString texts[] = {
        QStringLiteral("show cmd from twins call|/external|a|b"),
        QStringLiteral("show cmd from twins call|"),
        QStringLiteral("[{\"cmd\":0}]"),
        QStringLiteral("show cmd from twins call|/external|%1").arg(chinese),
        chinese.repeated(7500), // 60000 bytes in GBK: far above any default read buffer
    };

    TwinReceiver receiver;
    ASSERT_EQ(receiver.bindSocket(m_port, m_fallbackPort), m_port);
    QSignalSpy spy(&receiver, &Twins_Process_Caller::signalMessageAvailable);

    int expected = 0;
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        SendToTwinProcess(text, m_port, m_fallbackPort);
        ++expected;
        ASSERT_TRUE(waitForCount(spy, expected));
        EXPECT_EQ(spy.count(), expected);
        EXPECT_TRUE(textOf(spy, expected - 1) == text);
    }
}

TEST_F(TwinChannel, SendsTheGbkBytesToBothPorts)
{
    QUdpSocket first;
    QUdpSocket second;
    ASSERT_TRUE(first.bind(QHostAddress(QHostAddress::LocalHost), m_port));
    ASSERT_TRUE(second.bind(QHostAddress(QHostAddress::LocalHost), m_fallbackPort));

    SendToTwinProcess(QStringLiteral("show cmd from twins call|打印"), m_port, m_fallbackPort);

    const QByteArray expected = QByteArray("show cmd from twins call|") + QByteArray::fromHex("b4f2d3a1");
    for (QUdpSocket* socket : {&first, &second}) {
        ASSERT_TRUE(QTest::qWaitFor([socket] { return socket->hasPendingDatagrams(); }, 5000));
        QByteArray datagram(static_cast<int>(socket->pendingDatagramSize()), '\0');
        socket->readDatagram(datagram.data(), datagram.size());
        EXPECT_EQ(datagram, expected);
        EXPECT_FALSE(socket->hasPendingDatagrams());
    }
}

TEST_F(TwinChannel, SecondReceiverMovesToTheFallbackPort)
{
    // Whatever holds the first port, and however it bound it, the next receiver must not
    // share it.
    const QAbstractSocket::BindMode occupantModes[] = {
        QAbstractSocket::DefaultForPlatform,
        QAbstractSocket::ShareAddress,
        QAbstractSocket::DontShareAddress,
    };
    for (QAbstractSocket::BindMode mode : occupantModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        QUdpSocket occupant;
        ASSERT_TRUE(occupant.bind(QHostAddress(QHostAddress::LocalHost), m_port, mode));

        TwinReceiver receiver;
        EXPECT_EQ(receiver.bindSocket(m_port, m_fallbackPort), m_fallbackPort);
        QSignalSpy spy(&receiver, &Twins_Process_Caller::signalMessageAvailable);
        SendToTwinProcess(QStringLiteral("[{\"cmd\":0}]"), m_port, m_fallbackPort);
        ASSERT_TRUE(waitForCount(spy, 1));
        EXPECT_EQ(textOf(spy, 0), QStringLiteral("[{\"cmd\":0}]"));
    }
}

TEST_F(TwinChannel, TwoRunningReceiversTakeOnePortEach)
{
    TwinReceiver running;
    TwinReceiver other;
    EXPECT_EQ(running.bindSocket(m_port, m_fallbackPort), m_port);
    EXPECT_EQ(other.bindSocket(m_port, m_fallbackPort), m_fallbackPort);

    QSignalSpy runningSpy(&running, &Twins_Process_Caller::signalMessageAvailable);
    QSignalSpy otherSpy(&other, &Twins_Process_Caller::signalMessageAvailable);
    SendToTwinProcess(QStringLiteral("show cmd from twins call|"), m_port, m_fallbackPort);
    ASSERT_TRUE(waitForCount(runningSpy, 1));
    ASSERT_TRUE(waitForCount(otherSpy, 1));
}

TEST_F(TwinChannel, NoFreePortBindsNothing)
{
    QUdpSocket a;
    QUdpSocket b;
    ASSERT_TRUE(a.bind(QHostAddress(QHostAddress::LocalHost), m_port));
    ASSERT_TRUE(b.bind(QHostAddress(QHostAddress::LocalHost), m_fallbackPort));

    TwinReceiver receiver;
    EXPECT_EQ(receiver.bindSocket(m_port, m_fallbackPort), 0);
}

// End to end on the program's own ports, with the text sent by another process as a
// refused second start sends it. ctest runs this in a network namespace of its own
// (test_core_twin_ports), where no other program can hold those ports.
class TwinFixedPorts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TAVRIN_TEST_REQUIRE_GATE("TAVRIN_TEST_FIXED_PORTS",
            "uses UDP ports 38333/38338; run through ctest's test_core_twin_ports")
    }

    static void sendFromChild(const QString& text)
    {
        QProcess child;
        child.start(QStringLiteral(TAVRIN_PROCESS_STUB), {QStringLiteral("--send"), text});
        ASSERT_TRUE(child.waitForFinished(10000));
        EXPECT_EQ(child.exitCode(), 0);
    }
};

TEST_F(TwinFixedPorts, SecondStartReachesTheRunningCopyOnEitherPort)
{
    const QString text = QStringLiteral("show cmd from twins call|/external|a|b");
    {
        TwinReceiver receiver;
        ASSERT_EQ(receiver.bindSocket(), twin::PORT) << "port 38333 is in use by another program";
        QSignalSpy spy(&receiver, &Twins_Process_Caller::signalMessageAvailable);
        sendFromChild(text);
        ASSERT_TRUE(waitForCount(spy, 1));
        EXPECT_EQ(textOf(spy, 0), text);
    }

    // With the first port held elsewhere, the program's receiver takes the fallback port
    // and still gets the message.
    QUdpSocket occupant;
    ASSERT_TRUE(occupant.bind(QHostAddress(QHostAddress::LocalHost), twin::PORT));
    Twins_Process_Caller* caller = Twins_Process_Caller::instance();
    ASSERT_EQ(caller->bindSocket(), twin::FALLBACK_PORT);
    QSignalSpy spy(caller, &Twins_Process_Caller::signalMessageAvailable);
    sendFromChild(QStringLiteral("[{\"cmd\":0}]"));
    ASSERT_TRUE(waitForCount(spy, 1));
    EXPECT_EQ(textOf(spy, 0), QStringLiteral("[{\"cmd\":0}]"));
    EXPECT_TRUE(occupant.hasPendingDatagrams());
}

} // namespace
