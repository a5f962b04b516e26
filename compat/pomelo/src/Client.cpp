// The client's lifetime and network thread, the API side (checks under the mutex, then a
// command for the network thread), the command queue with the state callers see, and the
// delivery of events. The connection, the handshake and the requests live in the
// Client_*.cpp files.
#include "Client.h"

#include <algorithm>
#include <csignal>
#include <cstring>

#include <pthread.h>

namespace pomelo {

namespace {

    // Each socket read takes at most 64 KiB, while a package body may reach PC_MAX_PACKAGE_BODY,
    // so m_reader has to assemble packages across reads.
    constexpr size_t kReadBufferSize = 64 * 1024;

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
    // The loop is closed only if uv_loop_init succeeded. A loop that is still busy is logged, not
    // forced.
    if (m_loopReady && uv_loop_close(&m_loop) != 0) {
        logLine(PC_LOG_ERROR, "event loop still busy at clean-up");
    }
    // Handlers still registered at destruction get their destructors here, just as removeHandler
    // would call them.
    for (const Handler& handler : m_handlers) {
        if (handler.destructor != nullptr) {
            handler.destructor(handler.exData);
        }
    }
}

int Client::start()
{
    // The cache is read on the caller's thread, before any loop or thread exists.
    loadCache();
    if (uv_loop_init(&m_loop) != 0) {
        logLine(PC_LOG_ERROR, "cannot create the event loop");
        return PC_RC_ERROR;
    }
    m_loopReady = true;
    uv_async_init(&m_loop, &m_wakeup, &Client::onAsync);
    m_wakeup.data = this;
    // Every timer gets data = this so the static callbacks can find their client.
    for (uv_timer_t* timer :
        { &m_checkTimer, &m_connectTimer, &m_reconnectTimer, &m_heartbeatTimer, &m_heartbeatTimeoutTimer }) {
        uv_timer_init(&m_loop, timer);
        timer->data = this;
    }
    // The check timer ticks once per time unit, for example every 1000 ms with time_unit_ms 1000.
    // That is why request time-outs may fire up to a unit late.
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
                // This is set under the mutex because onNetworkThread() reads it from other
                // threads.
                m_loopThreadId = std::this_thread::get_id();
            }
            uv_run(&m_loop, UV_RUN_DEFAULT);
        });
    } catch (...) {
        logLine(PC_LOG_ERROR, "cannot start the network thread");
        // With no thread, the stop runs on the caller's thread and the loop runs there until its
        // handles are done.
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
        // A second stop returns at once. The flag also makes every API call after this point fail.
        if (m_stopping) {
            return;
        }
        m_stopping = true;
        m_commands.push_back([this] { applyStop(); });
    }
    // Waking after the push means runCommands sees applyStop. The join then waits until the loop
    // has ended.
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
        // This counts the queued connect and disconnect commands, so setPhase leaves the state
        // callers already see alone until the last one has run.
        ++m_pendingStateCommands;
        m_commands.push_back([this, host, port, user] {
            // host and user are copied into the outer lambda; the inner lambda's references stay
            // valid while the outer one runs.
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
    // A timeout of zero or less, including PC_WITHOUT_TIMEOUT, leaves no deadline. The clock
    // starts before the command is queued.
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
    // Ids only grow and are never reused; once INT32_MAX is reached, no more handlers can be
    // added.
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
        // The copy lets the destructor run outside the lock, so it may call back into the client.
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
    // Several sends may merge into one onAsync call, which is why runCommands drains the queue
    // until it is empty.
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
            // The swap happens under the lock and the commands run outside it, so a command may
            // call API functions that take the mutex. Commands queued meanwhile run in the next
            // round.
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
        // The count drops before the action runs. Example: connect and disconnect are both queued,
        // so the count is 2. While connect runs the count is 1 and phase changes stay hidden.
        // While disconnect runs the count is 0, so the state callers see follows the phase again.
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
    // m_phase is only used on the network thread, so it is written without the lock.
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
    // Every other phase, such as waiting to reconnect, shows as PC_ST_CONNECTING.
    default:
        return PC_ST_CONNECTING;
    }
}

void Client::fire(int event, const char* arg1, const char* arg2)
{
    // The copy lets handlers add or remove handlers during the callback. A handler added during an
    // event is first called on the next event.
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
        // Exceptions are caught here so they never unwind into libuv.
        try {
            handler.cb(m_handle, event, handler.exData, arg1, arg2);
        } catch (...) {
            logLine(PC_LOG_ERROR, "an event handler threw an exception; ignored");
        }
    }
}

uint64_t Client::units(double seconds) const
{
    if (seconds <= 0) {
        return 0;
    }
    // The result is rounded to the nearest millisecond, for example units(1.5) with time_unit_ms
    // 1000 gives 1500.
    return static_cast<uint64_t>(seconds * m_config.time_unit_ms + 0.5);
}

} // namespace pomelo
