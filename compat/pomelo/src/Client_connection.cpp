// The connection state machine of Client: DNS and TCP attempts, reading and dispatching
// packages, the timers, and the endings with their reconnect back-off.
#include "Client.h"

#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Client_p.h"
#include "JsonText.h"

namespace pomelo {

// One callback serves all five timers: handle->data holds the Client and the handle's address
// picks the job. The connect and heartbeat time-out timers are one-shot, the heartbeat timer
// repeats every m_heartbeatMs, and the reconnect timer starts the next attempt.
void Client::onTimer(uv_timer_t* handle)
{
    Client* self = static_cast<Client*>(handle->data);
    if (handle == &self->m_checkTimer) {
        self->checkTimeouts();
    } else if (handle == &self->m_connectTimer) {
        logLine(PC_LOG_WARN, "connect to %s:%d timed out", self->m_host.c_str(), self->m_port);
        self->endConnection(PC_EV_CONNECT_ERROR, PC_REASON_CONNECT_TIMEOUT, true);
    } else if (handle == &self->m_reconnectTimer) {
        self->startAttempt();
    } else if (handle == &self->m_heartbeatTimer) {
        self->sendPackage(PackageHeartbeat, std::string());
    } else if (handle == &self->m_heartbeatTimeoutTimer) {
        // A loop that was held up (the process stopped, or starved on a busy machine) runs its
        // timers before it reads: what the server sent meanwhile still waits in the socket and
        // shows it alive, so it is read instead of thrown away with the connection.
        if (self->serverBytesWaiting()) {
            // Re-arming gives the loop time to run the read callback, which restarts this timer on
            // its own; with m_heartbeatMs at 10000 the server gets another 20000.
            uv_timer_start(&self->m_heartbeatTimeoutTimer, &Client::onTimer, 2 * self->m_heartbeatMs, 0);
            return;
        }
        logLine(PC_LOG_WARN, "no heartbeat from %s:%d", self->m_host.c_str(), self->m_port);
        self->endConnection(PC_EV_UNEXPECTED_DISCONNECT, PC_REASON_HB_TIMEOUT, true);
    }
}

bool Client::serverBytesWaiting()
{
    if (m_connection == nullptr || m_connection->closed) {
        return false;
    }
    // A failed uv_fileno counts as nothing waiting, so the time-out then ends the connection as
    // usual.
    uv_os_fd_t fd = -1;
    if (uv_fileno(reinterpret_cast<uv_handle_t*>(&m_connection->tcp), &fd) != 0) {
        return false;
    }
    char byte = 0;
    // MSG_PEEK leaves the byte in the socket for libuv's next read, and MSG_DONTWAIT keeps the
    // call from blocking the loop. recv gives 0 on an orderly close and -1 when nothing waits;
    // both count as no bytes.
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void Client::startConnect(const std::string& host, int port, const Json::Value& user)
{
    // Only an idle client starts; a connect while resolving, connecting, connected or waiting to
    // retry is dropped.
    if (m_phase != Phase::Idle) {
        logLine(PC_LOG_WARN, "connect ignored: the client is not idle");
        return;
    }
    m_host = host;
    m_port = port;
    m_user = user;
    // A new target starts its retry count from zero; endConnection counts against reconn_max_retry
    // from here.
    m_retries = 0;
    startAttempt();
}

void Client::startAttempt()
{
    // Each attempt, first or retry, starts from a torn-down connection. closeConnection also stops
    // the previous connect timer, so the one started below covers DNS, TCP and the handshake
    // together until onHandshake stops it.
    closeConnection();
    setPhase(Phase::Resolving);
    // A conn_timeout of zero or less puts no limit on the attempt.
    if (m_config.conn_timeout > 0) {
        uv_timer_start(&m_connectTimer, &Client::onTimer, units(m_config.conn_timeout), 0);
    }
    auto* dns = new DnsRequest;
    dns->owner = this;
    dns->request.data = dns;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const std::string service = std::to_string(m_port);
    // m_dns marks the current lookup; onResolved compares against it to drop results of lookups
    // cancelled by closeConnection.
    m_dns = dns;
    const int rc = uv_getaddrinfo(
        &m_loop,
        &dns->request,
        [](uv_getaddrinfo_t* request, int status, addrinfo* result) {
            auto* pending = static_cast<DnsRequest*>(request->data);
            pending->owner->onResolved(pending, status, result);
        },
        m_host.c_str(),
        service.c_str(),
        &hints);
    // When the lookup cannot start no callback comes, so the record is freed here and the failure
    // takes the same retry path as a failed lookup.
    if (rc != 0) {
        m_dns = nullptr;
        delete dns;
        logLine(PC_LOG_WARN, "cannot resolve \"%s\": %s", m_host.c_str(), uv_strerror(rc));
        endConnection(PC_EV_CONNECT_ERROR, PC_REASON_DNS, true);
    }
}

void Client::onResolved(DnsRequest* request, int status, addrinfo* result)
{
    // The record is freed whatever happens, because libuv calls back once per lookup, cancelled
    // ones included; a stale result is only released.
    const bool current = request == m_dns;
    delete request;
    if (!current) {
        uv_freeaddrinfo(result);
        return;
    }
    m_dns = nullptr;
    m_addresses.clear();
    m_nextAddress = 0;
    // With an error status the loop body never runs, so the failure lands in the empty-list branch
    // below. Addresses are copied because the addrinfo list is freed right after.
    for (const addrinfo* entry = status == 0 ? result : nullptr; entry != nullptr; entry = entry->ai_next) {
        if ((entry->ai_family == AF_INET || entry->ai_family == AF_INET6)
            && entry->ai_addrlen <= sizeof(sockaddr_storage)) {
            sockaddr_storage address {};
            std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
            m_addresses.push_back(address);
        }
    }
    uv_freeaddrinfo(result);
    if (m_addresses.empty()) {
        logLine(
            PC_LOG_WARN, "cannot resolve \"%s\": %s", m_host.c_str(), status < 0 ? uv_strerror(status) : "no address");
        endConnection(PC_EV_CONNECT_ERROR, PC_REASON_DNS, true);
        return;
    }
    tryNextAddress();
}

void Client::tryNextAddress()
{
    // Each address in turn: "localhost" may name ::1 while the server listens on 127.0.0.1.
    while (m_nextAddress < m_addresses.size()) {
        // Addresses are tried from m_nextAddress on. A synchronous connect failure moves on here;
        // an asynchronous one returns through onTcpConnected, which advances m_nextAddress and
        // calls this again.
        auto* connection = new Connection;
        connection->owner = this;
        connection->tcp.data = connection;
        connection->connectRequest.data = connection;
        if (uv_tcp_init(&m_loop, &connection->tcp) != 0) {
            // Before uv_tcp_init succeeds the handle is unknown to the loop, so a plain delete is
            // enough.
            delete connection;
            break;
        }
        // Set before connecting, so onTcpConnected and onRead recognise this connection as the
        // current one.
        m_connection = connection;
        setPhase(Phase::TcpConnecting);
        const int rc = uv_tcp_connect(&connection->connectRequest,
            &connection->tcp,
            reinterpret_cast<const sockaddr*>(&m_addresses[m_nextAddress]),
            [](uv_connect_t* request, int status) {
                auto* done = static_cast<Connection*>(request->data);
                done->owner->onTcpConnected(done, status);
            });
        if (rc == 0) {
            return;
        }
        logLine(PC_LOG_WARN, "cannot connect to %s:%d: %s", m_host.c_str(), m_port, uv_strerror(rc));
        // After uv_tcp_init the handle belongs to the loop and is freed only through uv_close,
        // which closeHandle does.
        closeHandle(connection);
        m_connection = nullptr;
        ++m_nextAddress;
    }
    // Reached when every address failed or uv_tcp_init failed; the attempt ends and may be
    // retried.
    endConnection(PC_EV_CONNECT_ERROR, PC_REASON_CONNECT, true);
}

void Client::onTcpConnected(Connection* connection, int status)
{
    // Callbacks of a connection already closed or replaced are stale and change nothing.
    if (connection->closed || connection != m_connection) {
        return;
    }
    if (status < 0) {
        logLine(PC_LOG_WARN, "cannot connect to %s:%d: %s", m_host.c_str(), m_port, uv_strerror(status));
        closeHandle(connection);
        m_connection = nullptr;
        ++m_nextAddress;
        tryNextAddress();
        return;
    }
    // Disabling Nagle lets small packages such as heartbeats and the handshake ack leave at once.
    uv_tcp_nodelay(&connection->tcp, 1);
    const int rc = uv_read_start(
        reinterpret_cast<uv_stream_t*>(&connection->tcp),
        [](uv_handle_t* handle, size_t, uv_buf_t* buf) {
            // All reads share m_readBuffer: onRead copies each chunk into m_reader before the next
            // read can land.
            Client* self = static_cast<Connection*>(handle->data)->owner;
            *buf = uv_buf_init(self->m_readBuffer.data(), static_cast<unsigned>(self->m_readBuffer.size()));
        },
        [](uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
            auto* from = static_cast<Connection*>(stream->data);
            from->owner->onRead(from, nread, buf);
        });
    if (rc != 0) {
        logLine(PC_LOG_WARN, "cannot read from %s:%d: %s", m_host.c_str(), m_port, uv_strerror(rc));
        // The connection is still current here, so endConnection closes it through
        // closeConnection.
        endConnection(PC_EV_CONNECT_ERROR, PC_REASON_CONNECT, true);
        return;
    }
    // Bytes left from an earlier connection would corrupt this one's framing.
    m_reader.clear();
    setPhase(Phase::Handshaking);
    sendPackage(PackageHandshake, m_cache.request(m_platform, m_user));
}

void Client::onRead(Connection* connection, ssize_t nread, const uv_buf_t* buf)
{
    // nread of 0 only means nothing was read this time; the end of the stream arrives as a
    // negative UV_EOF.
    if (connection->closed || connection != m_connection || nread == 0) {
        return;
    }
    if (nread < 0) {
        logLine(
            PC_LOG_WARN, "connection to %s:%d lost: %s", m_host.c_str(), m_port, uv_strerror(static_cast<int>(nread)));
        // A loss after the handshake is an unexpected disconnect; before it, a failed connect.
        // Both may retry.
        if (m_phase == Phase::Connected) {
            endConnection(PC_EV_UNEXPECTED_DISCONNECT, PC_REASON_CLOSED, true);
        } else {
            endConnection(PC_EV_CONNECT_ERROR, PC_REASON_CLOSED, true);
        }
        return;
    }
    // Anything from the server shows it is alive, not only its heartbeats.
    if (m_phase == Phase::Connected && m_heartbeatMs > 0) {
        // Every chunk pushes the deadline out; with m_heartbeatMs at 5000 the connection ends only
        // after 10000 without any byte.
        uv_timer_start(&m_heartbeatTimeoutTimer, &Client::onTimer, 2 * m_heartbeatMs, 0);
    }
    m_reader.feed(buf->base, static_cast<size_t>(nread));
    Package package;
    // A package may end the connection (kick, failed handshake, bad data); once m_connection is no
    // longer this one, the rest of the buffered packages are dropped.
    while (m_connection == connection) {
        const char* reason = nullptr;
        const PackageReader::Result result = m_reader.next(&package, &reason);
        if (result == PackageReader::Result::NeedMore) {
            break;
        }
        if (result == PackageReader::Result::Error) {
            logLine(PC_LOG_WARN, "bad package from %s:%d: %s", m_host.c_str(), m_port, reason);
            endConnection(PC_EV_PROTO_ERROR, reason, true);
            break;
        }
        handlePackage(package);
    }
}

void Client::handlePackage(const Package& package)
{
    switch (package.type) {
    case PackageHandshake:
        // Handshake answers count only while one is awaited.
        if (m_phase == Phase::Handshaking) {
            onHandshake(package.body);
        } else {
            logLine(PC_LOG_DEBUG, "second handshake answer ignored");
        }
        break;
    case PackageHeartbeat:
        // Liveness only. Heartbeats go out on the timer; answering the server's would make
        // both sides answer each other without pause.
        break;
    case PackageData:
        // Data before the handshake ack is dropped, since the dictionary and protobuf flags are
        // not known yet.
        if (m_phase == Phase::Connected) {
            onData(package.body);
        } else {
            logLine(PC_LOG_DEBUG, "data before the handshake ignored");
        }
        break;
    case PackageKick: {
        Json::Value kick;
        std::string reason;
        // A missing or non-string reason leaves the reason empty, which is fired as null.
        if (parseJson(package.body, &kick) && jsonMember(kick, "reason").isString()) {
            reason = jsonMember(kick, "reason").asString();
        }
        logLine(PC_LOG_WARN, "kicked by %s:%d", m_host.c_str(), m_port);
        // retry false: a kicked client goes idle even when reconnection is enabled.
        endConnection(PC_EV_KICKED_BY_SERVER, reason.empty() ? nullptr : reason.c_str(), false);
        break;
    }
    default:
        logLine(PC_LOG_DEBUG, "package of type %d ignored", package.type);
        break;
    }
}

// Tears down one connection's work only; the reconnect timer, the retry count, the phase and the
// requests are left to the callers.
void Client::closeConnection()
{
    uv_timer_stop(&m_connectTimer);
    uv_timer_stop(&m_heartbeatTimer);
    uv_timer_stop(&m_heartbeatTimeoutTimer);
    // uv_cancel may fail once the lookup has started; the callback then brings a real result,
    // which is also discarded as stale.
    if (m_dns != nullptr) {
        // Its callback still comes, finds it stale and frees it.
        uv_cancel(reinterpret_cast<uv_req_t*>(&m_dns->request));
        m_dns = nullptr;
    }
    if (m_connection != nullptr) {
        closeHandle(m_connection);
        m_connection = nullptr;
    }
    m_reader.clear();
    m_addresses.clear();
    m_nextAddress = 0;
    // With m_heartbeatMs at 0, onRead stops re-arming the heartbeat time-out until the next
    // handshake.
    m_heartbeatMs = 0;
}

void Client::closeHandle(Connection* connection)
{
    // Marked first so the callbacks libuv still delivers for this connection are seen as stale.
    connection->closed = true;
    auto* handle = reinterpret_cast<uv_handle_t*>(&connection->tcp);
    // uv_close may be called only once per handle; a connection closed twice goes through here
    // once.
    if (!uv_is_closing(handle)) {
        // Pending connect and write callbacks run (cancelled) before this one.
        uv_close(handle, [](uv_handle_t* closed) { delete static_cast<Connection*>(closed->data); });
    }
}

// The order matters: the connection is closed and the next phase set before failAll and fire, so
// completion callbacks and event handlers see ReconnectWait or Idle. During Stopping, applyStop
// has already failed everything.
void Client::endConnection(int event, const char* reason, bool retry)
{
    if (m_phase == Phase::Stopping) {
        return;
    }
    closeConnection();
    uv_timer_stop(&m_reconnectTimer);
    // A negative reconn_max_retry means no limit. With a limit of 3, failures at m_retries 0, 1
    // and 2 schedule retries 1 to 3, and the fourth failure goes idle.
    const bool retryAllowed
        = retry && m_config.enable_reconn && (m_config.reconn_max_retry < 0 || m_retries < m_config.reconn_max_retry);
    if (retryAllowed) {
        ++m_retries;
        const uint64_t delay = reconnectDelayMs(m_retries);
        logLine(PC_LOG_INFO,
            "retry %d to %s:%d in %llu ms",
            m_retries,
            m_host.c_str(),
            m_port,
            static_cast<unsigned long long>(delay));
        setPhase(Phase::ReconnectWait);
        uv_timer_start(&m_reconnectTimer, &Client::onTimer, delay, 0);
    } else {
        m_retries = 0;
        setPhase(Phase::Idle);
    }
    // Requests queued for a connection fail even when a retry is planned.
    failAll(PC_RC_RESET);
    fire(event, reason, nullptr);
}

// The user's disconnect never retries and fires PC_EV_DISCONNECT; it does nothing when already
// idle or stopping.
void Client::applyDisconnect()
{
    if (m_phase == Phase::Idle || m_phase == Phase::Stopping) {
        return;
    }
    closeConnection();
    uv_timer_stop(&m_reconnectTimer);
    m_retries = 0;
    setPhase(Phase::Idle);
    failAll(PC_RC_RESET);
    fire(PC_EV_DISCONNECT, nullptr, nullptr);
}

void Client::applyStop()
{
    // The phase becomes Stopping only after closeConnection, so any endConnection coming later
    // from libuv callbacks returns at once.
    closeConnection();
    setPhase(Phase::Stopping);
    failAll(PC_RC_RESET);
    for (uv_timer_t* timer :
        { &m_checkTimer, &m_connectTimer, &m_reconnectTimer, &m_heartbeatTimer, &m_heartbeatTimeoutTimer }) {
        // The timers and the wakeup are members of Client, so no close callback is needed; with
        // every handle closed the loop has nothing left to run.
        uv_close(reinterpret_cast<uv_handle_t*>(timer), nullptr);
    }
    uv_close(reinterpret_cast<uv_handle_t*>(&m_wakeup), nullptr);
}

// Without reconn_delay_max above zero the cap equals the base delay. With units giving 2000 and a
// cap of 30000, retry 1 waits 2000, retry 2 4000, retry 4 16000, and retry 5 doubles to 32000 and
// is capped to 30000 before the spread.
uint64_t Client::reconnectDelayMs(int retry)
{
    const uint64_t cap = units(m_config.reconn_delay_max > 0 ? m_config.reconn_delay_max : m_config.reconn_delay);
    uint64_t wait = units(m_config.reconn_delay);
    if (m_config.reconn_exp_backoff) {
        // Without exponential back-off every retry uses the base delay, capped.
        for (int i = 1; i < retry && wait < cap; ++i) {
            wait *= 2;
        }
    }
    if (wait > cap) {
        wait = cap;
    }
    // Spread the clients that lost the same server over [wait/2, 3*wait/2).
    return wait == 0 ? 0 : m_random() % wait + wait / 2;
}

} // namespace pomelo
