#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

class QThread;
class ThreadCallRunner;

// A small HTTP/1.1 server on 127.0.0.1 for unit tests of network code. It runs on a
// thread of its own, so code under test may block the calling thread (or any other)
// while it waits for the answer. Every request is recorded; answers come from a queue
// of scripted replies, or from a handler, or default to 404.
class ScriptedHttpServer
{
public:
    struct Request
    {
        QByteArray method;                   // "POST"
        QByteArray path;                     // "/user/login" (without the query)
        QByteArray query;                    // "a=1&b=2" (without "?")
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;                     // decoded from chunked transfer when sent so

        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json; charset=utf-8";
        QList<QPair<QByteArray, QByteArray>> headers; // extra headers, e.g. Set-Cookie, Location
        bool stall = false;                           // never answer; the connection stays open
        qint64 announcedLength = -1; // Content-Length sent: -1 the body's size, -2 no such header
        int chunkIntervalMs = 0;     // > 0: the body goes out chunkSize bytes at a time, one per interval
        int chunkSize = 1;
        // > 0: after the body this many filler bytes follow, sent as fast as the client takes
        // them (never more than a little ahead of it), then the connection closes. A large
        // value with announcedLength -2 makes an endless body.
        qint64 fillerBytes = 0;

        static Reply json(const QByteArray& body, int status = 200);
        static Reply stalled();
        // A 200 answer whose body is about GZIP_BOMB_BYTES of gzip, marked "Content-Encoding:
        // gzip", that inflates to GZIP_BOMB_INFLATED_BYTES of zeros: sent whatever encoding the
        // request asked for, as a hostile server or a man in the middle would.
        static Reply gzipBomb();
    };

    static constexpr qint64 GZIP_BOMB_BYTES = 1024 * 1024;
    static constexpr qint64 GZIP_BOMB_INFLATED_BYTES = 1024LL * 1024 * 1024;

    using Handler = std::function<Reply(const Request&)>;

    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // Listens on a free port of 127.0.0.1; false when no port could be bound.
    bool start();
    quint16 port() const;
    // "http://127.0.0.1:<port>/"
    QString baseUrl() const;

    // Replies are used in the order queued; the handler answers once the queue is empty.
    void enqueue(const Reply& reply);
    void setHandler(Handler handler);

    QList<Request> requests() const;
    // Filler bytes (see Reply::fillerBytes) handed to the sockets so far, of all replies.
    qint64 fillerBytesSent() const;
    // Waits (without running the caller's event loop) until count requests have arrived.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    QThread* m_thread = nullptr;
    ThreadCallRunner* m_context = nullptr; // lives on m_thread; calls posted to it run there
};
