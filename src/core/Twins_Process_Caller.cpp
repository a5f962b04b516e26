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

    // DontShareAddress: a port that another socket holds must make this bind fail, so that
    // a second receiver moves to the fallback port instead of sharing the first one. Linux
    // needs it: Qt's default mode there sets SO_REUSEADDR, with which a second UDP socket
    // binds a port already held by a socket that also set it; the second receiver would then
    // share 38333 (each datagram reaching only one of the two) and never move to 38338.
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
