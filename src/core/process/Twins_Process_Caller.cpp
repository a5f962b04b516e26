#include "Twins_Process_Caller.h"

#include <QByteArray>
#include <QHostAddress>
#include <QUdpSocket>

#include "CodePage.h"

void SendToTwinProcess(const QString& text, quint16 port, quint16 fallbackPort)
{
    const QByteArray payload = platform::toLocal(text);
    QUdpSocket socket;
    socket.writeDatagram(payload, QHostAddress(QHostAddress::LocalHost), port);
    socket.writeDatagram(payload, QHostAddress(QHostAddress::LocalHost), fallbackPort);
}

Twins_Process_Caller::Twins_Process_Caller() = default;

Twins_Process_Caller::~Twins_Process_Caller() = default;

quint16 Twins_Process_Caller::bindSocket(quint16 port, quint16 fallbackPort)
{
    delete m_socket;
    m_socket = new QUdpSocket(this);

    // A port that another socket holds must make this bind fail, so that a second receiver
    // moves to the fallback port instead of sharing 38333 (each datagram would reach only one
    // of the two, and 38338 would never be used). On Linux a UDP bind to a held port succeeds
    // only when both sockets set SO_REUSEADDR. Qt 5.15 there leaves the option off in its
    // default mode and in DontShareAddress alike (only ShareAddress and ReuseAddressHint set
    // it), so on Linux this mode only spells out what the fallback relies on: the receiver
    // never offers its port for sharing.
    const QHostAddress loopback(QHostAddress::LocalHost);
    quint16 bound = 0;
    if (m_socket->bind(loopback, port, QAbstractSocket::DontShareAddress)) {
        bound = port;
    } else if (m_socket->bind(loopback, fallbackPort, QAbstractSocket::DontShareAddress)) {
        bound = fallbackPort;
    }
    connect(m_socket, &QUdpSocket::readyRead, this, &Twins_Process_Caller::slotReceiveMessage);
    return bound;
}

void Twins_Process_Caller::slotReceiveMessage()
{
    while (m_socket->hasPendingDatagrams()) {
        // The buffer takes the datagram's own size, so a long text arrives whole.
        const qint64 size = m_socket->pendingDatagramSize();
        QByteArray datagram(static_cast<int>(qMax<qint64>(size, 0)), Qt::Uninitialized);
        const qint64 got = m_socket->readDatagram(datagram.data(), datagram.size());
        if (got < 0) {
            break;
        }
        datagram.truncate(static_cast<int>(got));
        emit signalMessageAvailable(platform::fromLocal(datagram));
    }
}
