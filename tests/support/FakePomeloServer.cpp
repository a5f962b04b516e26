/*
 * Runs a scripted server on its own QThread, with a ThreadCallRunner living there. Each operation
 * that touches sockets is sent to that thread through runAndWait, so test-thread calls block until
 * the work is done. Incoming bytes are cut into packages, which are decoded, recorded under the
 * State mutex and answered as the current Script says. The condition variable is signalled on
 * every recorded package and every connection change; waitFor and waitForConnections block on it.
 * Lambdas sent to the server thread capture the shared State by copy.
 */
#include "FakePomeloServer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "ThreadCallRunner.h"

namespace {

// Per-socket data, touched only on the server thread. buffer holds received bytes that do not yet
// make a whole package. The QPointer reads null once the socket object is deleted, and handlers
// check that before use.
struct Connection
{
    QPointer<QTcpSocket> socket;
    int index = 0;
    QByteArray buffer;
    bool acked = false;
};

// Message layer of a data package from the client; false when undecodable.
bool decodeMessage(const QByteArray& data, const QMap<QByteArray, quint16>& routeToCode, FakePomeloServer::Packet* out)
{
    if (data.isEmpty()) {
        return false;
    }
    // The flag byte holds the compression bit in bit 0 and the message type in bits 1 to 3. Only
    // requests (0) and notifies (1) pass, and any high-nibble bit rejects the data. For example,
    // 0x00 is an uncompressed request and 0x03 a compressed notify.
    const quint8 flag = quint8(data[0]);
    const int type = (flag >> 1) & 0x07;
    if ((flag & 0xF0) != 0 || type > 1) {
        return false;
    }
    int pos = 1;
    quint32 id = 0;
    if (type == 0) {
        // Only requests carry an id, written as a little-endian base-128 varint; a clear top bit
        // ends it. Bytes 96 01 give 0x16 + (1 << 7) = 150. More than five bytes, or running past
        // the end, fails.
        int shift = 0;
        for (;;) {
            if (pos >= data.size() || shift > 28) {
                return false;
            }
            const quint8 byte = quint8(data[pos++]);
            id |= quint32(byte & 0x7F) << shift;
            shift += 7;
            if ((byte & 0x80) == 0) {
                break;
            }
        }
    }
    QByteArray route;
    const bool compressed = (flag & 0x01) != 0;
    if (compressed) {
        if (data.size() - pos < 2) {
            return false;
        }
        // A compressed route is a big-endian 16-bit code looked up in reverse through routeToCode.
        // A code with no route gets an empty key from QMap::key and fails.
        const quint16 code = quint16((quint8(data[pos]) << 8) | quint8(data[pos + 1]));
        pos += 2;
        route = routeToCode.key(code);
        if (route.isEmpty()) {
            return false;
        }
    } else {
        if (pos >= data.size()) {
            return false;
        }
        // An uncompressed route follows a single length byte. A length that runs past the data
        // fails.
        const int length = quint8(data[pos++]);
        if (data.size() - pos < length) {
            return false;
        }
        route = data.mid(pos, length);
        pos += length;
    }
    // Fields are written only after a full decode, so an undecodable package keeps the Packet
    // default messageType -1.
    out->messageType = type;
    out->id = id;
    out->route = route;
    out->routeCompressed = compressed;
    out->message = data.mid(pos);
    return true;
}

// Builds raw JSON members for the handshake's sys object. The route-to-code map appears under both
// "dict" and "routeToCode", and its inverse under "codeToRoute" with codes as string keys. A map
// {"chat.send":3} gives "codeToRoute":{"3":"chat.send"}.
QByteArray dictionaryMembers(const FakePomeloServer::Script& script)
{
    QJsonObject routeToCode;
    QJsonObject codeToRoute;
    for (auto it = script.routeToCode.cbegin(); it != script.routeToCode.cend(); ++it) {
        routeToCode.insert(QString::fromUtf8(it.key()), int(it.value()));
        codeToRoute.insert(QString::number(it.value()), QString::fromUtf8(it.key()));
    }
    const QByteArray r2c = QJsonDocument(routeToCode).toJson(QJsonDocument::Compact);
    return "\"dict\":" + r2c + ",\"routeToCode\":" + r2c + ",\"codeToRoute\":"
        + QJsonDocument(codeToRoute).toJson(QJsonDocument::Compact) + ",\"dictVersion\":\"" + script.dictVersion + "\"";
}

} // namespace

// Shared by the test thread and the server thread. script, packets, accepted and open are guarded
// by mutex. changed is notified whenever packets, accepted or open change.
struct FakePomeloServer::State
{
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Script script;
    QList<Packet> packets;
    int accepted = 0;
    int open = 0;
    QElapsedTimer clock;

    // Server thread only.
    QTcpServer* server = nullptr;
    QList<std::shared_ptr<Connection>> connections;
    quint16 port = 0;

    // Returns a copy, so a setScript from the test applies from the next package handled, even on
    // open connections.
    Script currentScript() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return script;
    }

    void record(const Packet& packet)
    {
        std::lock_guard<std::mutex> lock(mutex);
        packets << packet;
        changed.notify_all();
    }

    // Writes the same bytes to each connection whose socket still exists. Each is flushed so the
    // bytes are handed off before the blocking sendRaw returns.
    void writeAll(const QByteArray& bytes)
    {
        for (const auto& connection : connections) {
            if (connection->socket != nullptr) {
                connection->socket->write(bytes);
                connection->socket->flush();
            }
        }
    }

    // The handshake answer the script asks for; empty for none. close: hang up after it.
    static QByteArray handshakeReply(const Script& now, const QByteArray& request, bool* close)
    {
        *close = false;
        switch (now.handshake) {
        case HandshakeReply::NoAnswer:
            return QByteArray();
        case HandshakeReply::Refuse500:
        case HandshakeReply::Refuse501:
            *close = true;
            return package(Handshake, now.handshake == HandshakeReply::Refuse500 ? "{\"code\":500}" : "{\"code\":501}");
        case HandshakeReply::NotJson:
            return package(Handshake, "this is not json");
        case HandshakeReply::NoSys:
            return package(Handshake, "{\"code\":200}");
        case HandshakeReply::Accept:
            break;
        }
        // Accept assembles sys from comma-joined parts. With heartbeatSeconds 10 and no dictionary
        // it gives {"code":200,"sys":{"heartbeat":10}}; with nothing set, sys is {}.
        QList<QByteArray> sys;
        if (now.heartbeatSeconds > 0) {
            sys << "\"heartbeat\":" + QByteArray::number(now.heartbeatSeconds);
        }
        if (now.useDict) {
            // A handshake body that is missing its version or is not JSON yields an empty version.
            // That differs from any non-empty dictVersion, so such a client gets the full
            // dictionary.
            const QByteArray known = QJsonDocument::fromJson(request)
                                         .object()
                                         .value(QStringLiteral("sys"))
                                         .toObject()
                                         .value(QStringLiteral("dictVersion"))
                                         .toString()
                                         .toUtf8();
            if (known != now.dictVersion) {
                sys << dictionaryMembers(now);
            }
            sys << "\"useDict\":true";
        }
        if (!now.extraSys.isEmpty()) {
            sys << now.extraSys;
        }
        return package(Handshake, "{\"code\":200,\"sys\":{" + sys.join(',') + "}}");
    }

    void answerHandshake(Connection* connection, const QByteArray& body)
    {
        const Script now = currentScript();
        // Indices start at 1, so unansweredConnections 2 silences connections 1 and 2 and answers
        // from the third on.
        if (connection->index <= now.unansweredConnections) {
            return;
        }
        bool close = false;
        const QByteArray reply = handshakeReply(now, body, &close);
        if (reply.isEmpty()) {
            return;
        }
        // The timer uses the socket as its context and the lambda checks the QPointer, so the
        // answer is dropped if the socket is gone first.
        QPointer<QTcpSocket> socket = connection->socket;
        auto answer = [socket, reply, close] {
            if (socket == nullptr) {
                return;
            }
            socket->write(reply);
            socket->flush();
            if (close) {
                socket->disconnectFromHost();
            }
        };
        if (now.handshakeDelayMs > 0) {
            QTimer::singleShot(now.handshakeDelayMs, socket, answer);
        } else {
            answer();
        }
    }

    void answerRequest(Connection* connection, quint32 id)
    {
        const Script now = currentScript();
        if (!now.answerRequests) {
            return;
        }
        QPointer<QTcpSocket> socket = connection->socket;
        // Flag 0x04 is message type 2, an uncompressed response, followed by the request id as a
        // varint. Id 5 gives bytes 04 05 and then the scripted body.
        const QByteArray bytes = package(Data, QByteArray(1, char(0x04)) + varint(id) + now.answerBody);
        if (now.answerDelayMs <= 0) {
            socket->write(bytes);
            return;
        }
        QTimer::singleShot(now.answerDelayMs, socket, [socket, bytes] {
            if (socket != nullptr) {
                socket->write(bytes);
            }
        });
    }

    void onPackage(Connection* connection, int type, const QByteArray& body)
    {
        Packet packet;
        packet.connection = connection->index;
        packet.atMs = clock.elapsed();
        packet.type = type;
        packet.body = body;
        // Every package is recorded before it is answered. Only data packages are decoded, and a
        // failed decode still keeps the raw body.
        if (type == Data) {
            decodeMessage(body, currentScript().routeToCode, &packet);
        }
        record(packet);

        switch (type) {
        case Handshake:
            answerHandshake(connection, body);
            break;
        case HandshakeAck: {
            connection->acked = true;
            const Script now = currentScript();
            if (now.heartbeatAfterAck && now.heartbeatSeconds > 0) {
                connection->socket->write(package(Heartbeat, QByteArray()));
            }
            break;
        }
        case Heartbeat:
            if (currentScript().answerHeartbeats) {
                connection->socket->write(package(Heartbeat, QByteArray()));
            }
            break;
        case Data:
            if (packet.messageType == 0) {
                answerRequest(connection, packet.id);
            }
            break;
        default:
            break;
        }
    }

    void onReadyRead(const std::shared_ptr<Connection>& connection)
    {
        if (connection->socket == nullptr) {
            return;
        }
        connection->buffer += connection->socket->readAll();
        // Bytes wait until a whole package is buffered: a type byte, then a big-endian 24-bit body
        // length. Header 04 00 00 0A needs 14 bytes. Several packages arriving in one read are
        // handled in turn.
        while (connection->buffer.size() >= 4) {
            const int type = quint8(connection->buffer[0]);
            const int length = (quint8(connection->buffer[1]) << 16) | (quint8(connection->buffer[2]) << 8)
                | quint8(connection->buffer[3]);
            if (connection->buffer.size() < 4 + length) {
                return;
            }
            const QByteArray body = connection->buffer.mid(4, length);
            connection->buffer.remove(0, 4 + length);
            onPackage(connection.get(), type, body);
            // A handler may have led to the socket being deleted; the remaining buffer is then
            // left unprocessed.
            if (connection->socket == nullptr) {
                return;
            }
        }
    }

    void onNewConnection()
    {
        // Drains every pending connection and gives each the next index under the lock, so indices
        // match connectionCount. The shared_ptr captured by both handlers keeps a Connection alive
        // after it leaves the list.
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            auto connection = std::make_shared<Connection>();
            connection->socket = socket;
            {
                std::lock_guard<std::mutex> lock(mutex);
                connection->index = ++accepted;
                ++open;
                changed.notify_all();
            }
            connections << connection;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] { onReadyRead(connection); });
            // deleteLater is used because this runs inside the socket's own signal.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, connection] {
                connections.removeAll(connection);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    --open;
                    changed.notify_all();
                }
                connection->socket->deleteLater();
            });
        }
    }
};

FakePomeloServer::FakePomeloServer()
    : m_state(std::make_shared<State>())
    , m_thread(new QThread)
    , m_context(new ThreadCallRunner)
{
    m_state->clock.start();
    // The runner must be on the thread before it starts so queued calls run there. clock starts
    // here, so atMs counts from construction.
    m_context->moveToThread(m_thread);
    m_thread->start();
}

FakePomeloServer::~FakePomeloServer()
{
    std::shared_ptr<State> state = m_state;
    // Sockets and the server were created on the server thread, so they are deleted there before
    // it quits. Signals are disconnected first so aborting does not run the disconnected handler
    // against the list being cleared.
    m_context->runAndWait([state] {
        for (const auto& connection : state->connections) {
            if (connection->socket != nullptr) {
                connection->socket->disconnect();
                connection->socket->abort();
                delete connection->socket;
            }
        }
        state->connections.clear();
        delete state->server;
        state->server = nullptr;
    });
    m_thread->quit();
    m_thread->wait();
    // Its thread has ended: nothing else can reach it now.
    delete m_context;
    delete m_thread;
}

void FakePomeloServer::onServerThread(std::function<void()> call) const
{
    m_context->runAndWait(std::move(call));
}

bool FakePomeloServer::start(quint16 port)
{
    std::shared_ptr<State> state = m_state;
    bool listening = false;
    onServerThread([state, port, &listening] {
        // The server is created once, on the server thread; a second start reuses it. With port 0
        // the system picks a port and serverPort() reports it, and a failed listen stores 0.
        // listening can be captured by reference because runAndWait blocks until the call has run.
        if (state->server == nullptr) {
            state->server = new QTcpServer;
            QObject::connect(
                state->server, &QTcpServer::newConnection, state->server, [state] { state->onNewConnection(); });
        }
        listening = state->server->listen(QHostAddress::LocalHost, port);
        state->port = listening ? state->server->serverPort() : 0;
    });
    return listening;
}

quint16 FakePomeloServer::port() const
{
    return m_state->port;
}

void FakePomeloServer::stopListening()
{
    std::shared_ptr<State> state = m_state;
    onServerThread([state] {
        if (state->server != nullptr) {
            state->server->close();
        }
    });
}

// Delayed answers already scheduled keep the bytes they were built with; only packages handled
// later see the new script.
void FakePomeloServer::setScript(const Script& script)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->script = script;
}

FakePomeloServer::Script FakePomeloServer::script() const
{
    return m_state->currentScript();
}

void FakePomeloServer::sendRaw(const QByteArray& bytes)
{
    std::shared_ptr<State> state = m_state;
    onServerThread([state, bytes] { state->writeAll(bytes); });
}

void FakePomeloServer::sendPackage(int type, const QByteArray& body)
{
    sendRaw(package(type, body));
}

void FakePomeloServer::push(const QByteArray& route, const QByteArray& body)
{
    // Flag 0x06 marks a push (type 3) whose route is spelled out behind a one-byte length.
    sendPackage(Data, QByteArray(1, char(0x06)) + char(route.size()) + route + body);
}

void FakePomeloServer::pushCompressed(quint16 code, const QByteArray& body)
{
    // Flag 0x07 adds the compression bit, so a big-endian 16-bit route code replaces the route
    // text.
    sendPackage(Data, QByteArray(1, char(0x07)) + char(code >> 8) + char(code & 0xFF) + body);
}

void FakePomeloServer::respond(quint32 id, const QByteArray& body)
{
    sendPackage(Data, QByteArray(1, char(0x04)) + varint(id) + body);
}

void FakePomeloServer::kick(const QByteArray& body)
{
    sendPackage(Kick, body);
}

void FakePomeloServer::dropConnections()
{
    std::shared_ptr<State> state = m_state;
    onServerThread([state] {
        // Iterates a copy, because abort can emit disconnected at once, and its handler removes
        // entries from connections.
        const auto connections = state->connections;
        for (const auto& connection : connections) {
            if (connection->socket != nullptr) {
                connection->socket->abort();
            }
        }
    });
}

QList<FakePomeloServer::Packet> FakePomeloServer::packets() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->packets;
}

QList<FakePomeloServer::Packet> FakePomeloServer::packetsOfType(int type) const
{
    QList<Packet> out;
    for (const Packet& packet : packets()) {
        if (packet.type == type) {
            out << packet;
        }
    }
    return out;
}

int FakePomeloServer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->accepted;
}

int FakePomeloServer::openConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->open;
}

// The predicate runs with the mutex held, so it must not call this server's locking methods. Each
// change wakes the wait to recheck, and at the deadline the predicate gets one last check.
bool FakePomeloServer::waitFor(const Predicate& pred, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_state->mutex);
    while (!pred(m_state->packets)) {
        if (m_state->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            return pred(m_state->packets);
        }
    }
    return true;
}

bool FakePomeloServer::waitForPackets(int type, int count, int timeoutMs) const
{
    return waitFor(
        [type, count](const QList<Packet>& packets) {
            int seen = 0;
            for (const Packet& packet : packets) {
                seen += packet.type == type ? 1 : 0;
            }
            return seen >= count;
        },
        timeoutMs);
}

// Counts accepted connections, so ones already closed still count.
bool FakePomeloServer::waitForConnections(int count, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_state->mutex);
    while (m_state->accepted < count) {
        if (m_state->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            return m_state->accepted >= count;
        }
    }
    return true;
}

// Header is the type byte, then the body size as 24 bits big-endian; a 300-byte body gives 00 01
// 2C.
QByteArray FakePomeloServer::package(int type, const QByteArray& body)
{
    QByteArray out;
    out.append(char(type));
    out.append(char((body.size() >> 16) & 0xFF));
    out.append(char((body.size() >> 8) & 0xFF));
    out.append(char(body.size() & 0xFF));
    return out + body;
}

// Emits 7 bits at a time from the low end, setting the top bit while more remain. 150 gives 96 01
// and 0 gives a single 00, matching the decoding in decodeMessage.
QByteArray FakePomeloServer::varint(quint32 value)
{
    QByteArray out;
    do {
        quint8 group = value & 0x7F;
        value >>= 7;
        if (value != 0) {
            group |= 0x80;
        }
        out.append(char(group));
    } while (value != 0);
    return out;
}
