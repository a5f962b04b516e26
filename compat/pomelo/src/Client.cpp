#include "Client.h"

#include <algorithm>
#include <csignal>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>

#include "JsonText.h"
#include "Message.h"

namespace pomelo {

struct Client::Connection
{
    uv_tcp_t tcp;
    uv_connect_t connectRequest;
    Client* owner = nullptr;
    bool closed = false; // uv_close() called; its callbacks are stale
};

struct Client::DnsRequest
{
    uv_getaddrinfo_t request;
    Client* owner = nullptr;
};

struct Client::WriteRequest
{
    uv_write_t request;
    std::string bytes; // must live until the write completes
    Client* owner = nullptr;
    Connection* connection = nullptr;
    Outgoing* notify = nullptr; // completed when written
};

namespace {

    constexpr size_t kReadBufferSize = 64 * 1024;
    constexpr size_t kMaxCacheBytes = PC_MAX_PACKAGE_BODY;

    const RouteDictionary& noDictionary()
    {
        static const RouteDictionary empty;
        return empty;
    }

} // namespace

Client::Client(pc_client_t* handle, void* exData, const pc_client_config_t& config)
    : m_handle(handle)
    , m_exData(exData)
    , m_config(config)
    , m_platform(libPlatform())
    , m_readBuffer(kReadBufferSize)
    , m_reader(PC_MAX_PACKAGE_BODY)
    , m_random(static_cast<unsigned>(SteadyClock::now().time_since_epoch().count())
          ^ static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)))
{
    std::memset(&m_loop, 0, sizeof m_loop);
}

Client::~Client()
{
    if (m_loopReady && uv_loop_close(&m_loop) != 0) {
        logLine(PC_LOG_ERROR, "event loop still busy at clean-up");
    }
    for (const Handler& handler : m_handlers) {
        if (handler.destructor != nullptr) {
            handler.destructor(handler.exData);
        }
    }
}

int Client::start()
{
    loadCache();
    if (uv_loop_init(&m_loop) != 0) {
        logLine(PC_LOG_ERROR, "cannot create the event loop");
        return PC_RC_ERROR;
    }
    m_loopReady = true;
    uv_async_init(&m_loop, &m_wakeup, &Client::onAsync);
    m_wakeup.data = this;
    for (uv_timer_t* timer :
        { &m_checkTimer, &m_connectTimer, &m_reconnectTimer, &m_heartbeatTimer, &m_heartbeatTimeoutTimer }) {
        uv_timer_init(&m_loop, timer);
        timer->data = this;
    }
    const uint64_t checkEvery = units(1);
    uv_timer_start(&m_checkTimer, &Client::onTimer, checkEvery, checkEvery);

    try {
        m_thread = std::thread([this] {
            // A write to a socket the server has closed must fail with EPIPE, not end the
            // process: keep SIGPIPE away from this thread.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_loopThreadId = std::this_thread::get_id();
            }
            uv_run(&m_loop, UV_RUN_DEFAULT);
        });
    } catch (...) {
        logLine(PC_LOG_ERROR, "cannot start the network thread");
        applyStop();
        uv_run(&m_loop, UV_RUN_DEFAULT);
        return PC_RC_ERROR;
    }
    return PC_RC_OK;
}

void Client::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_stopping = true;
        m_commands.push_back([this] { applyStop(); });
    }
    wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool Client::onNetworkThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loopThreadId == std::this_thread::get_id();
}

int Client::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_visible;
}

// ---- API side: checks under the mutex, then a command for the network thread ----

int Client::connect(const std::string& host, int port, const Json::Value& user)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || (m_visible != PC_ST_INITED && m_visible != PC_ST_DISCONNECTING)) {
            return PC_RC_INVALID_STATE;
        }
        // Callers see the new state at once, so a request right after connect() is queued.
        m_visible = PC_ST_CONNECTING;
        ++m_pendingStateCommands;
        m_commands.push_back([this, host, port, user] {
            runStateCommand([this, &host, port, &user] { startConnect(host, port, user); });
        });
    }
    wake();
    return PC_RC_OK;
}

int Client::disconnect()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || (m_visible != PC_ST_CONNECTING && m_visible != PC_ST_CONNECTED)) {
            return PC_RC_INVALID_STATE;
        }
        m_visible = PC_ST_DISCONNECTING;
        ++m_pendingStateCommands;
        m_commands.push_back([this] { runStateCommand([this] { applyDisconnect(); }); });
    }
    wake();
    return PC_RC_OK;
}

int Client::submit(Outgoing* outgoing)
{
    if (outgoing->timeout > 0) {
        outgoing->hasDeadline = true;
        outgoing->deadline = SteadyClock::now() + std::chrono::milliseconds(units(outgoing->timeout));
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || (m_visible != PC_ST_CONNECTING && m_visible != PC_ST_CONNECTED)) {
            return PC_RC_INVALID_STATE;
        }
        m_commands.push_back([this, outgoing] { accept(outgoing); });
    }
    wake();
    return PC_RC_OK;
}

int Client::addHandler(pc_event_cb_t cb, void* exData, pc_ex_data_destructor_t destructor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping || m_nextHandlerId == INT32_MAX) {
        return PC_EV_INVALID_HANDLER_ID;
    }
    const int id = m_nextHandlerId++;
    m_handlers.push_back(Handler { id, cb, exData, destructor });
    return id;
}

int Client::removeHandler(int id)
{
    Handler removed {};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_handlers.begin();
        while (found != m_handlers.end() && found->id != id) {
            ++found;
        }
        if (found == m_handlers.end()) {
            return PC_RC_NOT_FOUND;
        }
        removed = *found;
        m_handlers.erase(found);
    }
    if (removed.destructor != nullptr) {
        removed.destructor(removed.exData);
    }
    return PC_RC_OK;
}

void Client::wake()
{
    uv_async_send(&m_wakeup);
}

// ---- Network thread ----

void Client::onAsync(uv_async_t* handle)
{
    static_cast<Client*>(handle->data)->runCommands();
}

void Client::runCommands()
{
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            batch.swap(m_commands);
        }
        if (batch.empty()) {
            return;
        }
        for (const auto& command : batch) {
            command();
        }
    }
}

void Client::runStateCommand(const std::function<void()>& action)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_pendingStateCommands;
    }
    action();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pendingStateCommands == 0) {
        m_visible = visibleState(m_phase);
    }
}

void Client::setPhase(Phase phase)
{
    m_phase = phase;
    std::lock_guard<std::mutex> lock(m_mutex);
    // While a connect or disconnect waits in the queue, callers already see its state.
    if (m_pendingStateCommands == 0) {
        m_visible = visibleState(phase);
    }
}

int Client::visibleState(Phase phase)
{
    switch (phase) {
    case Phase::Idle:
    case Phase::Stopping:
        return PC_ST_INITED;
    case Phase::Connected:
        return PC_ST_CONNECTED;
    default:
        return PC_ST_CONNECTING;
    }
}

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
        logLine(PC_LOG_WARN, "no heartbeat from %s:%d", self->m_host.c_str(), self->m_port);
        self->endConnection(PC_EV_UNEXPECTED_DISCONNECT, PC_REASON_HB_TIMEOUT, true);
    }
}

void Client::startConnect(const std::string& host, int port, const Json::Value& user)
{
    if (m_phase != Phase::Idle) {
        logLine(PC_LOG_WARN, "connect ignored: the client is not idle");
        return;
    }
    m_host = host;
    m_port = port;
    m_user = user;
    m_retries = 0;
    startAttempt();
}

void Client::startAttempt()
{
    closeConnection();
    setPhase(Phase::Resolving);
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
    if (rc != 0) {
        m_dns = nullptr;
        delete dns;
        logLine(PC_LOG_WARN, "cannot resolve \"%s\": %s", m_host.c_str(), uv_strerror(rc));
        endConnection(PC_EV_CONNECT_ERROR, PC_REASON_DNS, true);
    }
}

void Client::onResolved(DnsRequest* request, int status, addrinfo* result)
{
    const bool current = request == m_dns;
    delete request;
    if (!current) {
        uv_freeaddrinfo(result);
        return;
    }
    m_dns = nullptr;
    m_addresses.clear();
    m_nextAddress = 0;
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
        auto* connection = new Connection;
        connection->owner = this;
        connection->tcp.data = connection;
        connection->connectRequest.data = connection;
        if (uv_tcp_init(&m_loop, &connection->tcp) != 0) {
            delete connection;
            break;
        }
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
        closeHandle(connection);
        m_connection = nullptr;
        ++m_nextAddress;
    }
    endConnection(PC_EV_CONNECT_ERROR, PC_REASON_CONNECT, true);
}

void Client::onTcpConnected(Connection* connection, int status)
{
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
    uv_tcp_nodelay(&connection->tcp, 1);
    const int rc = uv_read_start(
        reinterpret_cast<uv_stream_t*>(&connection->tcp),
        [](uv_handle_t* handle, size_t, uv_buf_t* buf) {
            Client* self = static_cast<Connection*>(handle->data)->owner;
            *buf = uv_buf_init(self->m_readBuffer.data(), static_cast<unsigned>(self->m_readBuffer.size()));
        },
        [](uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
            auto* from = static_cast<Connection*>(stream->data);
            from->owner->onRead(from, nread, buf);
        });
    if (rc != 0) {
        logLine(PC_LOG_WARN, "cannot read from %s:%d: %s", m_host.c_str(), m_port, uv_strerror(rc));
        endConnection(PC_EV_CONNECT_ERROR, PC_REASON_CONNECT, true);
        return;
    }
    m_reader.clear();
    setPhase(Phase::Handshaking);
    sendPackage(PackageHandshake, m_cache.request(m_platform, m_user));
}

void Client::onRead(Connection* connection, ssize_t nread, const uv_buf_t* buf)
{
    if (connection->closed || connection != m_connection || nread == 0) {
        return;
    }
    if (nread < 0) {
        logLine(
            PC_LOG_WARN, "connection to %s:%d lost: %s", m_host.c_str(), m_port, uv_strerror(static_cast<int>(nread)));
        if (m_phase == Phase::Connected) {
            endConnection(PC_EV_UNEXPECTED_DISCONNECT, PC_REASON_CLOSED, true);
        } else {
            endConnection(PC_EV_CONNECT_ERROR, PC_REASON_CLOSED, true);
        }
        return;
    }
    // Anything from the server shows it is alive, not only its heartbeats.
    if (m_phase == Phase::Connected && m_heartbeatMs > 0) {
        uv_timer_start(&m_heartbeatTimeoutTimer, &Client::onTimer, 2 * m_heartbeatMs, 0);
    }
    m_reader.feed(buf->base, static_cast<size_t>(nread));
    Package package;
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
        if (m_phase == Phase::Connected) {
            onData(package.body);
        } else {
            logLine(PC_LOG_DEBUG, "data before the handshake ignored");
        }
        break;
    case PackageKick: {
        Json::Value kick;
        std::string reason;
        if (parseJson(package.body, &kick) && jsonMember(kick, "reason").isString()) {
            reason = jsonMember(kick, "reason").asString();
        }
        logLine(PC_LOG_WARN, "kicked by %s:%d", m_host.c_str(), m_port);
        endConnection(PC_EV_KICKED_BY_SERVER, reason.empty() ? nullptr : reason.c_str(), false);
        break;
    }
    default:
        logLine(PC_LOG_DEBUG, "package of type %d ignored", package.type);
        break;
    }
}

void Client::onHandshake(const std::string& body)
{
    HandshakeCache::Reply reply;
    std::string why;
    if (!m_cache.apply(body, &reply, &why)) {
        logLine(PC_LOG_WARN, "handshake with %s:%d failed: %s", m_host.c_str(), m_port, why.c_str());
        endConnection(PC_EV_CONNECT_FAILED, PC_REASON_HANDSHAKE, false);
        return;
    }
    if (reply.changed) {
        saveCache();
    }
    m_useDict = reply.useDict;
    m_useProto = reply.useProto;
    Connection* connection = m_connection;
    sendPackage(PackageHandshakeAck, std::string());
    uv_timer_stop(&m_connectTimer);
    m_heartbeatMs = reply.heartbeatSeconds > 0 ? std::max<uint64_t>(1, units(reply.heartbeatSeconds)) : 0;
    if (m_heartbeatMs > 0) {
        uv_timer_start(&m_heartbeatTimer, &Client::onTimer, m_heartbeatMs, m_heartbeatMs);
        uv_timer_start(&m_heartbeatTimeoutTimer, &Client::onTimer, 2 * m_heartbeatMs, 0);
    }
    m_retries = 0;
    setPhase(Phase::Connected);
    fire(PC_EV_CONNECTED, nullptr, nullptr);
    // What the CONNECTED handlers asked for (an entry or login request) goes out before the
    // requests that waited for the connection.
    runCommands();
    if (m_phase == Phase::Connected && m_connection == connection) {
        flushQueued();
    }
}

void Client::onData(const std::string& body)
{
    Message message;
    std::string why;
    if (!decodeMessage(body, m_useDict ? m_cache.dictionary() : noDictionary(), &message, &why)) {
        logLine(PC_LOG_WARN, "undecodable message from %s:%d: %s", m_host.c_str(), m_port, why.c_str());
        endConnection(PC_EV_PROTO_ERROR, PC_REASON_DECODE, true);
        return;
    }
    std::string text;
    if (message.type == MessageResponse) {
        const auto found = m_waiting.find(message.id);
        if (found == m_waiting.end()) {
            logLine(PC_LOG_DEBUG, "answer to unknown request %u ignored", message.id);
            return;
        }
        Outgoing* request = found->second;
        m_waiting.erase(found);
        if ((m_useProto && m_cache.isProtoRoute(request->route, true)) || !minifyJson(message.body, &text)) {
            logLine(PC_LOG_WARN, "undecodable answer on \"%s\"", request->route.c_str());
            complete(request, PC_RC_ERROR, nullptr);
            endConnection(PC_EV_PROTO_ERROR, PC_REASON_DECODE, true);
            return;
        }
        complete(request, PC_RC_OK, text.c_str());
        return;
    }
    if (message.type == MessagePush) {
        if ((m_useProto && m_cache.isProtoRoute(message.route, true)) || !minifyJson(message.body, &text)) {
            logLine(PC_LOG_WARN, "undecodable push on \"%s\"", message.route.c_str());
            endConnection(PC_EV_PROTO_ERROR, PC_REASON_DECODE, true);
            return;
        }
        fire(PC_EV_USER_DEFINED_PUSH, message.route.c_str(), text.c_str());
        return;
    }
    logLine(PC_LOG_WARN, "message of type %d from the server", message.type);
    endConnection(PC_EV_PROTO_ERROR, PC_REASON_DECODE, true);
}

void Client::closeConnection()
{
    uv_timer_stop(&m_connectTimer);
    uv_timer_stop(&m_heartbeatTimer);
    uv_timer_stop(&m_heartbeatTimeoutTimer);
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
    m_heartbeatMs = 0;
}

void Client::closeHandle(Connection* connection)
{
    connection->closed = true;
    auto* handle = reinterpret_cast<uv_handle_t*>(&connection->tcp);
    if (!uv_is_closing(handle)) {
        // Pending connect and write callbacks run (cancelled) before this one.
        uv_close(handle, [](uv_handle_t* closed) { delete static_cast<Connection*>(closed->data); });
    }
}

void Client::endConnection(int event, const char* reason, bool retry)
{
    if (m_phase == Phase::Stopping) {
        return;
    }
    closeConnection();
    uv_timer_stop(&m_reconnectTimer);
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
    failAll(PC_RC_RESET);
    fire(event, reason, nullptr);
}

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
    closeConnection();
    setPhase(Phase::Stopping);
    failAll(PC_RC_RESET);
    for (uv_timer_t* timer :
        { &m_checkTimer, &m_connectTimer, &m_reconnectTimer, &m_heartbeatTimer, &m_heartbeatTimeoutTimer }) {
        uv_close(reinterpret_cast<uv_handle_t*>(timer), nullptr);
    }
    uv_close(reinterpret_cast<uv_handle_t*>(&m_wakeup), nullptr);
}

uint64_t Client::reconnectDelayMs(int retry)
{
    const uint64_t cap = units(m_config.reconn_delay_max > 0 ? m_config.reconn_delay_max : m_config.reconn_delay);
    uint64_t wait = units(m_config.reconn_delay);
    if (m_config.reconn_exp_backoff) {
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

void Client::accept(Outgoing* outgoing)
{
    switch (m_phase) {
    case Phase::Idle:
        complete(outgoing, PC_RC_INVALID_STATE, nullptr);
        break;
    case Phase::Stopping:
        complete(outgoing, PC_RC_RESET, nullptr);
        break;
    case Phase::Connected:
        send(outgoing);
        break;
    default:
        m_queued.push_back(outgoing);
        break;
    }
}

void Client::send(Outgoing* outgoing)
{
    const bool isRequest = outgoing->kind == Outgoing::Kind::Request;
    if (m_useProto && m_cache.isProtoRoute(outgoing->route, false)) {
        logLine(PC_LOG_WARN, "route \"%s\" needs protobuf, which this client does not speak", outgoing->route.c_str());
        complete(outgoing, PC_RC_ERROR, nullptr);
        return;
    }
    if (isRequest) {
        outgoing->id = nextRequestId();
    }
    std::string message;
    std::string package;
    if (!encodeMessage(isRequest ? MessageRequest : MessageNotify,
            outgoing->id,
            outgoing->route,
            m_useDict ? &m_cache.dictionary() : nullptr,
            outgoing->msg,
            &message)
        || !encodePackage(PackageData, message, &package)) {
        complete(outgoing, PC_RC_ERROR, nullptr);
        return;
    }
    if (isRequest) {
        m_waiting[outgoing->id] = outgoing;
        write(package, nullptr);
    } else {
        write(package, outgoing);
    }
}

void Client::flushQueued()
{
    std::deque<Outgoing*> queued;
    queued.swap(m_queued);
    for (Outgoing* outgoing : queued) {
        send(outgoing);
    }
}

void Client::checkTimeouts()
{
    const SteadyClock::time_point now = SteadyClock::now();
    std::vector<Outgoing*> expired;
    for (auto it = m_queued.begin(); it != m_queued.end();) {
        if ((*it)->hasDeadline && (*it)->deadline <= now) {
            expired.push_back(*it);
            it = m_queued.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->second->hasDeadline && it->second->deadline <= now) {
            expired.push_back(it->second);
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (Outgoing* outgoing : expired) {
        complete(outgoing, PC_RC_TIMEOUT, nullptr);
    }
}

void Client::failAll(int rc)
{
    std::vector<Outgoing*> all;
    for (const auto& entry : m_waiting) {
        all.push_back(entry.second);
    }
    all.insert(all.end(), m_queued.begin(), m_queued.end());
    m_waiting.clear();
    m_queued.clear();
    for (Outgoing* outgoing : all) {
        complete(outgoing, rc, nullptr);
    }
}

void Client::complete(Outgoing* outgoing, int rc, const char* resp)
{
    try {
        if (outgoing->kind == Outgoing::Kind::Request) {
            auto* request = static_cast<pc_request_s*>(outgoing);
            if (request->requestCb != nullptr) {
                request->requestCb(request, rc, rc == PC_RC_OK ? resp : nullptr);
            }
            delete request;
        } else {
            auto* notify = static_cast<pc_notify_s*>(outgoing);
            if (notify->notifyCb != nullptr) {
                notify->notifyCb(notify, rc);
            }
            delete notify;
        }
    } catch (...) {
        logLine(PC_LOG_ERROR, "a completion callback threw an exception; ignored");
    }
}

uint32_t Client::nextRequestId()
{
    // Id 0 belongs to notifies and pushes; after a wrap, skip ids still waiting.
    for (;;) {
        const uint32_t id = m_nextId++;
        if (m_nextId == 0) {
            m_nextId = 1;
        }
        if (id != 0 && m_waiting.find(id) == m_waiting.end()) {
            return id;
        }
    }
}

bool Client::write(const std::string& bytes, Outgoing* notify)
{
    if (m_connection == nullptr) {
        if (notify != nullptr) {
            complete(notify, PC_RC_RESET, nullptr);
        }
        return false;
    }
    auto* request = new WriteRequest;
    request->bytes = bytes;
    request->owner = this;
    request->connection = m_connection;
    request->notify = notify;
    request->request.data = request;
    const uv_buf_t buf = uv_buf_init(&request->bytes[0], static_cast<unsigned>(request->bytes.size()));
    const int rc = uv_write(&request->request,
        reinterpret_cast<uv_stream_t*>(&m_connection->tcp),
        &buf,
        1,
        [](uv_write_t* done, int status) {
            auto* finished = static_cast<WriteRequest*>(done->data);
            Client* self = finished->owner;
            Connection* connection = finished->connection;
            Outgoing* written = finished->notify;
            delete finished;
            if (written != nullptr) {
                self->complete(written, status == 0 ? PC_RC_OK : PC_RC_RESET, nullptr);
            }
            if (status < 0 && status != UV_ECANCELED && !connection->closed && connection == self->m_connection) {
                logLine(
                    PC_LOG_WARN, "cannot write to %s:%d: %s", self->m_host.c_str(), self->m_port, uv_strerror(status));
                self->endConnection(
                    self->m_phase == Phase::Connected ? PC_EV_UNEXPECTED_DISCONNECT : PC_EV_CONNECT_ERROR,
                    PC_REASON_CLOSED,
                    true);
            }
        });
    if (rc != 0) {
        logLine(PC_LOG_WARN, "cannot write to %s:%d: %s", m_host.c_str(), m_port, uv_strerror(rc));
        delete request;
        if (notify != nullptr) {
            complete(notify, PC_RC_RESET, nullptr);
        }
        return false;
    }
    return true;
}

void Client::sendPackage(int type, const std::string& body)
{
    std::string package;
    if (encodePackage(type, body, &package)) {
        write(package, nullptr);
    }
}

void Client::fire(int event, const char* arg1, const char* arg2)
{
    std::vector<Handler> handlers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handlers = m_handlers;
    }
    for (const Handler& handler : handlers) {
        // A handler removed by an earlier one during this event has had its data destroyed.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const bool registered = std::any_of(m_handlers.begin(),
                m_handlers.end(),
                [&handler](const Handler& current) { return current.id == handler.id; });
            if (!registered) {
                continue;
            }
        }
        try {
            handler.cb(m_handle, event, handler.exData, arg1, arg2);
        } catch (...) {
            logLine(PC_LOG_ERROR, "an event handler threw an exception; ignored");
        }
    }
}

void Client::saveCache()
{
    if (m_config.local_storage_cb == nullptr) {
        return;
    }
    std::string text = m_cache.save();
    if (text.empty()) {
        return;
    }
    size_t length = text.size();
    int rc = -1;
    try {
        rc = m_config.local_storage_cb(PC_LOCAL_STORAGE_OP_WRITE, &text[0], &length, m_config.ls_ex_data);
    } catch (...) {
        rc = -1;
    }
    if (rc != 0) {
        logLine(PC_LOG_WARN, "cannot store the handshake cache");
    }
}

void Client::loadCache()
{
    if (m_config.local_storage_cb == nullptr) {
        return;
    }
    try {
        size_t length = 0;
        if (m_config.local_storage_cb(PC_LOCAL_STORAGE_OP_READ, nullptr, &length, m_config.ls_ex_data) != 0
            || length == 0) {
            return;
        }
        if (length > kMaxCacheBytes) {
            logLine(PC_LOG_WARN, "handshake cache of %zu bytes ignored", length);
            return;
        }
        // One byte more for the terminating NUL; the callback only learns the capacity.
        std::vector<char> buffer(length + 1, '\0');
        size_t copied = length;
        if (m_config.local_storage_cb(PC_LOCAL_STORAGE_OP_READ, buffer.data(), &copied, m_config.ls_ex_data) != 0) {
            return;
        }
        // The stored data may have changed between the two calls; never trust more than we gave.
        if (copied > length) {
            copied = length;
        }
        buffer[copied] = '\0';
        if (copied == 0 || !m_cache.load(buffer.data(), copied)) {
            logLine(PC_LOG_INFO, "no usable handshake cache");
        }
    } catch (...) {
        logLine(PC_LOG_WARN, "reading the handshake cache failed");
    }
}

uint64_t Client::units(double seconds) const
{
    if (seconds <= 0) {
        return 0;
    }
    return static_cast<uint64_t>(seconds * m_config.time_unit_ms + 0.5);
}

} // namespace pomelo
