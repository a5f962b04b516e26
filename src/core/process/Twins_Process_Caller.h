#pragma once

#include <QObject>
#include <QString>

#include "MMSCMibSingleton.h"

class QUdpSocket;

// The twin-message channel between copies of the program: a refused second start hands its
// command line to the running copy as one UDP datagram on the loopback address. The payload
// is the text in the local code page (GBK), without terminator.
//
// Any local process can send such a datagram: receivers pass the text on and must never act
// on its content beyond showing the running copy.
namespace twin {
constexpr quint16 PORT = 38333;
constexpr quint16 FALLBACK_PORT = 38338;
} // namespace twin

// Sends text as one datagram to 127.0.0.1 port, then the same datagram to fallbackPort, from
// a socket of its own. Send errors are not examined: when no copy listens the text is lost.
void SendToTwinProcess(const QString& text,
                       quint16 port = twin::PORT,
                       quint16 fallbackPort = twin::FALLBACK_PORT);

// The running copy's receiver. Owns the receiving socket, which lives on the GUI thread's
// event loop until the process ends.
class Twins_Process_Caller : public QObject, public MMSCMibSingleton<Twins_Process_Caller>
{
    Q_OBJECT

public:
    // Creates the socket and binds it to 127.0.0.1 port, or fallbackPort when port is taken
    // (by another copy, or by another program). The port is never shared with another socket.
    // Returns the bound port, 0 when neither could be bound (no twin message reaches this
    // copy then). A second call replaces the socket.
    quint16 bindSocket(quint16 port = twin::PORT, quint16 fallbackPort = twin::FALLBACK_PORT);

signals:
    // Once per received datagram, with the payload decoded from the local code page.
    void signalMessageAvailable(QString text);

private slots:
    void slotReceiveMessage();

protected:
    Twins_Process_Caller();
    ~Twins_Process_Caller() override;

private:
    friend class MMSCMibSingleton<Twins_Process_Caller>;

    QUdpSocket* m_socket = nullptr; // child of this object
};
