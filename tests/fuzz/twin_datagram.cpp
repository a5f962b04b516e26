// The running copy's twin receiver: any local process may send it a datagram. Each input is
// sent as one datagram to a receiver bound on a free loopback port, and the event loop runs
// until the receiver has passed it on.
//
// Checks: every datagram is passed on exactly once, whole, as the text its bytes decode to.

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QString>
#include <QUdpSocket>
#include <QVector>

#include "CodePage.h"
#include "FuzzSupport.h"
#include "Twins_Process_Caller.h"

namespace {

QCoreApplication* g_app = nullptr;
QUdpSocket* g_sender = nullptr;
quint16 g_port = 0;
QVector<QString> g_received;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    g_app = new QCoreApplication(*argc, *argv);
    // A port that is free now: bound once to learn it, then given to the receiver.
    {
        QUdpSocket probe;
        FUZZ_CHECK(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
        g_port = probe.localPort();
    }
    Twins_Process_Caller* receiver = Twins_Process_Caller::instance();
    FUZZ_CHECK(receiver->bindSocket(g_port, g_port) == g_port);
    QObject::connect(
        receiver, &Twins_Process_Caller::signalMessageAvailable, [](const QString& text) { g_received.append(text); });
    g_sender = new QUdpSocket();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Loopback datagrams hold at most 65507 bytes.
    if (size > 65507) {
        return 0;
    }
    const QByteArray datagram(reinterpret_cast<const char*>(data), static_cast<int>(size));
    g_received.clear();
    FUZZ_CHECK(g_sender->writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), g_port) == qint64(size));

    const QDeadlineTimer deadline(5000);
    while (g_received.isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    FUZZ_CHECK(g_received.size() == 1);
    FUZZ_CHECK(g_received.at(0) == platform::fromLocal(datagram));
    return 0;
}
