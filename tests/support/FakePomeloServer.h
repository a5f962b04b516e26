#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QtGlobal>

class QThread;
class ThreadCallRunner;

// A scriptable pomelo chat server on 127.0.0.1 for the failure paths a real server does not
// produce on demand: refused or missing handshake answers, kicks, malformed and oversize
// packages, unknown route codes, lost heartbeats, slow answers and dropped connections.
// It runs on a thread of its own, speaks the package and message layers itself (written
// apart from the client library, so a mistake shared by both cannot hide), and records
// every package the clients send, decoded.
class FakePomeloServer
{
public:
    enum PackageType {
        Handshake = 1,
        HandshakeAck = 2,
        Heartbeat = 3,
        Data = 4,
        Kick = 5,
    };

    enum class HandshakeReply {
        Accept, // {"code":200,"sys":{...}}
        Refuse500, // {"code":500}, then close
        Refuse501, // {"code":501}, then close
        NoAnswer, // say nothing; the connection stays open
        NotJson, // a body that is not JSON
        NoSys, // {"code":200} without "sys"
    };

    // How the server behaves. setScript() applies at once, also to open connections.
    struct Script
    {
        HandshakeReply handshake = HandshakeReply::Accept;
        int handshakeDelayMs = 0; // the handshake answer comes this late
        int unansweredConnections = 0; // the handshakes of the first n connections get no answer
        int heartbeatSeconds = 0; // "sys.heartbeat"; 0 leaves it out
        bool heartbeatAfterAck = true; // one heartbeat right after the ack, as the real server does
        bool answerHeartbeats = true; // false: the server falls silent
        bool useDict = false; // "useDict":true; the dictionary itself is sent when the
                              // client's "dictVersion" differs from dictVersion
        QByteArray dictVersion = "v1";
        QMap<QByteArray, quint16> routeToCode;
        QByteArray extraSys; // raw members added to "sys", e.g. "\"useProto\":true"
        bool answerRequests = true;
        int answerDelayMs = 0; // answers this late
        QByteArray answerBody = "{\"code\":200}";
    };

    // One package received from a client.
    struct Packet
    {
        int connection = 0; // 1 for the first accepted connection
        qint64 atMs = 0; // since start()
        int type = 0;
        QByteArray body;
        // Data packages, decoded:
        int messageType = -1; // 0 request, 1 notify; -1 not a data package or undecodable
        quint32 id = 0;
        QByteArray route; // resolved through routeToCode when compressed
        bool routeCompressed = false;
        QByteArray message; // the message body
    };

    using Predicate = std::function<bool(const QList<Packet>&)>;

    FakePomeloServer();
    ~FakePomeloServer();
    FakePomeloServer(const FakePomeloServer&) = delete;
    FakePomeloServer& operator=(const FakePomeloServer&) = delete;

    // Listens on a free port of 127.0.0.1 (or the given one); false when it cannot.
    bool start(quint16 port = 0);
    quint16 port() const;
    // Closes the listening socket (open connections stay); later connects are refused.
    void stopListening();

    void setScript(const Script& script);
    Script script() const;

    // Sent on every open connection; they return once the bytes are handed to the sockets.
    void sendRaw(const QByteArray& bytes);
    void sendPackage(int type, const QByteArray& body);
    void push(const QByteArray& route, const QByteArray& body);
    void pushCompressed(quint16 code, const QByteArray& body);
    void respond(quint32 id, const QByteArray& body);
    void kick(const QByteArray& body = QByteArray("{\"reason\":\"kicked\"}"));
    void dropConnections();

    QList<Packet> packets() const;
    QList<Packet> packetsOfType(int type) const;
    int connectionCount() const; // accepted so far
    int openConnectionCount() const;
    // Waits (without running the caller's event loop) until pred holds for the packets.
    bool waitFor(const Predicate& pred, int timeoutMs = 5000) const;
    bool waitForPackets(int type, int count, int timeoutMs = 5000) const;
    bool waitForConnections(int count, int timeoutMs = 5000) const;

    // The framing, for tests that build their own bytes.
    static QByteArray package(int type, const QByteArray& body);
    static QByteArray varint(quint32 value);

private:
    struct State;
    void onServerThread(std::function<void()> call) const;

    std::shared_ptr<State> m_state;
    QThread* m_thread = nullptr;
    ThreadCallRunner* m_context = nullptr; // lives on m_thread
};
