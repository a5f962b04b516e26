/*
 * Runs a local HTTP/1.1 server on a thread of its own. Each complete request parsed off a
 * connection is logged and answered by the next queued Reply, else by the handler, else by a 404.
 * State is shared by pointer between the test thread and the server thread. Its mutex guards the
 * queue, the handler and the log, and its condition variable wakes waitForRequests. A reply may
 * stall, trickle its body in timed chunks, stream filler under flow control or go out whole.
 * start() must run before port(), baseUrl() or any connection is useful.
 */
#include "ScriptedHttpServer.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <zlib.h>

#include "ThreadCallRunner.h"

// Everything both threads touch, held by shared_ptr so lambdas on the server thread keep it alive.
// fillerSent is atomic because the test reads it without the mutex while the server thread adds to
// it.
struct ScriptedHttpServer::State
{
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::deque<Reply> queue;
    Handler handler;
    QList<Request> requests;
    QTcpServer* server = nullptr; // lives on the server thread
    quint16 port = 0;
    std::atomic<qint64> fillerSent { 0 };
};

namespace {

// Unlisted codes get the generic phrase: 418 goes out as "418 Status".
const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Parses one complete request from the front of buffer; false while more bytes are needed.
bool parseRequest(QByteArray* buffer, ScriptedHttpServer::Request* request)
{
    // Nothing is consumed until the whole request is in. Each incomplete case returns false with
    // the buffer untouched, and the next readyRead tries again with more bytes.
    const int headerEnd = buffer->indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return false;
    }
    // Splitting on '\n' alone leaves a '\r' on each line; the trimmed() calls below remove it.
    const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    ScriptedHttpServer::Request parsed;
    parsed.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    // For "GET /a/b?x=1 HTTP/1.1" the path is "/a/b" and the query "x=1"; without '?' the query is
    // empty.
    const int question = target.indexOf('?');
    parsed.path = question < 0 ? target : target.left(question);
    parsed.query = question < 0 ? QByteArray() : target.mid(question + 1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // colon > 0 skips lines with no name. Names are stored lower-cased, which is why the
        // lookups below use lower-case names.
        if (colon > 0) {
            parsed.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
    }

    int pos = headerEnd + 4;
    if (parsed.header("transfer-encoding").toLower() == "chunked") {
        QByteArray body;
        for (;;) {
            const int lineEnd = buffer->indexOf("\r\n", pos);
            if (lineEnd < 0) {
                return false;
            }
            bool ok = false;
            // The chunk size is hex with any ';' extension dropped: "1a;x=y" gives 26.
            const int size = buffer->mid(pos, lineEnd - pos).split(';').value(0).trimmed().toInt(&ok, 16);
            if (!ok) {
                return false;
            }
            // The buffer must hold the size line's CRLF, the data and the CRLF after it: for size
            // 5 with lineEnd at 10, at least 19 bytes.
            if (buffer->size() < lineEnd + 2 + size + 2) {
                return false;
            }
            body += buffer->mid(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
            // The zero-size chunk ends the body, and pos then lies just past "0\r\n\r\n".
            if (size == 0) {
                break;
            }
        }
        parsed.body = body;
    } else {
        // A missing or non-numeric Content-Length gives 0, so the body is empty.
        const int length = parsed.header("content-length").toInt();
        if (buffer->size() < pos + length) {
            return false;
        }
        parsed.body = buffer->mid(pos, length);
        pos += length;
    }
    // Only the parsed request is removed; bytes of a following request stay in the buffer.
    buffer->remove(0, pos);
    *request = parsed;
    return true;
}

QByteArray serialiseHead(const ScriptedHttpServer::Reply& reply)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    // announcedLength -2 leaves Content-Length out. Any other negative value announces the real
    // body size, and zero or more is sent as given even if the body differs, e.g. 100 for a
    // 10-byte body.
    if (reply.announcedLength != -2) {
        const qint64 length = reply.announcedLength >= 0 ? reply.announcedLength : reply.body.size();
        out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    out += "Connection: close\r\n";
    // Extra headers follow the fixed ones, in the order given.
    for (const auto& header : reply.headers) {
        out += header.first + ": " + header.second + "\r\n";
    }
    return out + "\r\n";
}

// Sends the head at once and the body one chunk per interval, then closes.
void trickle(QTcpSocket* socket, const ScriptedHttpServer::Reply& reply)
{
    socket->write(serialiseHead(reply));
    // The remainder is shared with the timer lambda, which cuts chunkSize bytes per tick. A
    // 10-byte body with chunkSize 4 goes out as 4, 4 and 2 bytes, then the socket disconnects.
    auto rest = std::make_shared<QByteArray>(reply.body);
    // A chunkSize below 1 would never empty the remainder, so it is raised to 1.
    const int chunkSize = qMax(1, reply.chunkSize);
    // Parented to the socket, so the timer is deleted along with it.
    auto* timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, rest, chunkSize] {
        socket->write(rest->left(chunkSize));
        rest->remove(0, chunkSize);
        if (rest->isEmpty()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(reply.chunkIntervalMs);
}

// Sends the head and the body, then the filler as fast as the client takes it: a new piece
// only while little is waiting in the socket, so the server never runs far ahead of the client.
constexpr qint64 FILLER_PIECE = 64 * 1024;
// A piece is written only while under 256 KiB is queued, so less than 320 KiB ever waits unsent.
constexpr qint64 FILLER_AHEAD = 256 * 1024;

void sendFiller(QTcpSocket* socket, const ScriptedHttpServer::Reply& reply, std::atomic<qint64>* sent)
{
    // The body goes out with the head, and Content-Length counts only the body unless
    // announcedLength says otherwise, so the filler runs past the announced end.
    socket->write(serialiseHead(reply) + reply.body);
    auto left = std::make_shared<qint64>(reply.fillerBytes);
    const QByteArray piece(FILLER_PIECE, 'f');
    // Runs once now and again on every bytesWritten. It tops up the queue while the socket is
    // connected and filler remains.
    const auto feed = [socket, left, piece, sent] {
        while (*left > 0 && socket->state() == QAbstractSocket::ConnectedState
            && socket->bytesToWrite() < FILLER_AHEAD) {
            const qint64 size = qMin<qint64>(*left, FILLER_PIECE);
            // A short or failed write stops feeding without disconnecting. fillerSent counts bytes
            // handed to the socket, not bytes the client has read.
            if (socket->write(piece.constData(), size) != size) {
                return;
            }
            *left -= size;
            *sent += size;
        }
        // disconnectFromHost first writes out what is still pending, so the last pieces still
        // reach the client.
        if (*left == 0) {
            socket->disconnectFromHost();
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
    feed();
}

} // namespace

// Only status and body are set; every other field keeps Reply's defaults.
ScriptedHttpServer::Reply ScriptedHttpServer::Reply::json(const QByteArray& body, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

namespace {

// The gzip stream of GZIP_BOMB_INFLATED_BYTES zeros, built from one compressed megabyte block
// repeated: a full flush after each block resets the compressor, so every block after the
// first compresses to the same bytes and only a few need the compressor at all.
QByteArray makeGzipBomb()
{
    constexpr qint64 BLOCK = 1024 * 1024;
    const QByteArray zeros(BLOCK, '\0');
    z_stream stream {};
    // windowBits 15 + 16 makes deflate write a gzip header and trailer instead of zlib's.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        return QByteArray();
    }
    const auto compress = [&stream](const QByteArray& in, int flush) {
        // The buffer is sized from deflateBound so one call can place all its output; the unused
        // tail is cut off after deflate.
        QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(in.size())) + 64), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        stream.avail_in = static_cast<uInt>(in.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, flush);
        out.truncate(out.size() - static_cast<int>(stream.avail_out));
        return out;
    };
    // first also carries the gzip header, so it differs from the rest. steady and again are
    // compared to check that the blocks after it really repeat.
    const QByteArray first = compress(zeros, Z_FULL_FLUSH);
    const QByteArray steady = compress(zeros, Z_FULL_FLUSH);
    const QByteArray again = compress(zeros, Z_FULL_FLUSH);
    constexpr qint64 BLOCKS = ScriptedHttpServer::GZIP_BOMB_INFLATED_BYTES / BLOCK;
    QByteArray body = first + steady + again;
    // If they match, the remaining BLOCKS - 3 blocks are appended as copies without compressing;
    // otherwise each one is compressed for real.
    if (steady == again) {
        body.reserve(static_cast<int>(first.size() + steady.size() * BLOCKS + 64));
        for (qint64 i = 3; i < BLOCKS; ++i) {
            body += steady;
        }
    } else {
        for (qint64 i = 3; i < BLOCKS; ++i) {
            body += compress(zeros, Z_FULL_FLUSH);
        }
    }
    // The trailer carries the CRC-32 and the size (modulo 2^32) of everything fed, which the
    // stream never saw but for the first blocks; write them for the whole stream.
    body += compress(QByteArray(), Z_FINISH);
    deflateEnd(&stream);
    // The CRC over all BLOCKS blocks is built from one block's CRC with crc32_combine, instead of
    // running crc32 over the whole inflated size.
    uLong crc = crc32(0L, Z_NULL, 0);
    const uLong blockCrc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.constData()), static_cast<uInt>(BLOCK));
    for (qint64 i = 0; i < BLOCKS; ++i) {
        crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(BLOCK));
    }
    const quint32 size = static_cast<quint32>(ScriptedHttpServer::GZIP_BOMB_INFLATED_BYTES & 0xffffffffu);
    for (int i = 0; i < 4; ++i) {
        // The trailer is the last 8 bytes, little-endian, with the CRC in the first 4 and the size
        // in the last 4. They replace what deflate wrote from the few blocks it saw.
        body[body.size() - 8 + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
        body[body.size() - 4 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    }
    return body;
}

} // namespace

ScriptedHttpServer::Reply ScriptedHttpServer::Reply::gzipBomb()
{
    // A function-local static, built on the first call and shared by every later reply.
    static const QByteArray body = makeGzipBomb();
    Reply reply;
    reply.body = body;
    reply.contentType = "application/octet-stream";
    // The Content-Encoding header tells the client to inflate the body.
    reply.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    return reply;
}

ScriptedHttpServer::Reply ScriptedHttpServer::Reply::stalled()
{
    Reply reply;
    // A stall reply is logged like any other, but nothing is written and the connection stays
    // open.
    reply.stall = true;
    return reply;
}

ScriptedHttpServer::ScriptedHttpServer()
    : m_state(std::make_shared<State>())
    , m_thread(new QThread)
    , m_context(new ThreadCallRunner)
{
    // The QThread object itself belongs to this thread; only the context object lives there.
    m_context->moveToThread(m_thread);
    m_thread->start();
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    std::shared_ptr<State> state = m_state;
    m_context->runAndWait([state] {
        // The server is deleted on its own thread before that thread stops; the sockets it created
        // as its children go with it.
        delete state->server;
        state->server = nullptr;
    });
    // The event loop is asked to end, and the thread is joined before the runner and thread
    // objects are freed.
    m_thread->quit();
    m_thread->wait();
    // Its thread has ended: nothing else can reach it now.
    delete m_context;
    delete m_thread;
}

bool ScriptedHttpServer::start()
{
    std::shared_ptr<State> state = m_state;
    bool listening = false;
    // The server and its sockets are created on the server thread so their events run there.
    m_context->runAndWait(
        [state, &listening] {
            // No parent: the server is reached through state->server and deleted by the
            // destructor.
            state->server = new QTcpServer;
            QObject::connect(state->server, &QTcpServer::newConnection, state->server, [state] {
                // Drains every pending connection, since one newConnection signal can stand for
                // several.
                while (QTcpSocket* socket = state->server->nextPendingConnection()) {
                    // Each connection has its own buffer, shared with its readyRead lambda, so a
                    // partial request collects across reads.
                    auto buffer = std::make_shared<QByteArray>();
                    // deleteLater on disconnect frees the socket, and with it its timer and the
                    // lambdas connected to it.
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [state, socket, buffer] {
                        *buffer += socket->readAll();
                        Request request;
                        while (parseRequest(buffer.get(), &request)) {
                            Reply reply;
                            {
                                std::unique_lock<std::mutex> lock(state->mutex);
                                state->requests << request;
                                if (!state->queue.empty()) {
                                    reply = state->queue.front();
                                    state->queue.pop_front();
                                } else if (state->handler) {
                                    Handler handler = state->handler;
                                    lock.unlock();
                                    reply = handler(request);
                                    lock.lock();
                                } else {
                                    // With no queued reply and no handler, the answer is a 404
                                    // with the body "{}".
                                    reply = Reply::json("{}", 404);
                                }
                                // Notified after the request is logged, so waitForRequests sees
                                // the new count; the reply may not have been sent yet.
                                state->arrived.notify_all();
                            }
                            // Every branch returns after one reply, so each connection answers one
                            // request, and any further parsed bytes stay in the buffer.
                            if (reply.stall) {
                                return;
                            }
                            if (reply.fillerBytes > 0) {
                                sendFiller(socket, reply, &state->fillerSent);
                                return;
                            }
                            // An empty body with an interval goes out whole, since trickle would
                            // have nothing to send.
                            if (reply.chunkIntervalMs > 0 && !reply.body.isEmpty()) {
                                trickle(socket, reply);
                                return;
                            }
                            // disconnectFromHost waits for the written head and body to go out
                            // before closing.
                            socket->write(serialiseHead(reply) + reply.body);
                            socket->disconnectFromHost();
                            return;
                        }
                    });
                }
            });
            // Port 0 lets the system pick a free loopback port; it is read back for port() and
            // baseUrl().
            listening = state->server->listen(QHostAddress::LocalHost, 0);
            state->port = listening ? state->server->serverPort() : 0;
        });
    return listening;
}

quint16 ScriptedHttpServer::port() const
{
    return m_state->port;
}

QString ScriptedHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_state->port);
}

void ScriptedHttpServer::enqueue(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Queued replies are used first in, first out, and take precedence over the handler.
    m_state->queue.push_back(reply);
}

void ScriptedHttpServer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->handler = std::move(handler);
}

QList<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Returns a copy, so the caller can read it while the server thread keeps adding.
    return m_state->requests;
}

qint64 ScriptedHttpServer::fillerBytesSent() const
{
    return m_state->fillerSent.load();
}

bool ScriptedHttpServer::waitForRequests(int count, int timeoutMs) const
{
    // One deadline for the whole wait, so repeated wakeups cannot stretch it beyond timeoutMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_state->mutex);
    while (m_state->requests.size() < count) {
        // On timeout the count is checked once more, as a request may have arrived at the
        // deadline: count 2 with 2 requests logged returns true.
        if (m_state->arrived.wait_until(lock, deadline) == std::cv_status::timeout) {
            return m_state->requests.size() >= count;
        }
    }
    return true;
}
