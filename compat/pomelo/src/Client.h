#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <json/value.h>
#include <uv.h>

#include "HandshakeCache.h"
#include "Package.h"
#include "pomelo-private.h"

namespace pomelo {

// One pomelo client: its network thread with a libuv loop, the connection with its
// handshake, heartbeats and reconnects, the requests waiting for answers and the event
// handlers. The public functions hand their work to the loop through a command queue; the
// state seen by callers and the queue are guarded by one mutex, everything else belongs to
// the network thread.
// The implementation is split by job: Client.cpp (lifetime, API side, command queue,
// events), Client_connection.cpp (connect attempts, reading, timers, endings and
// reconnects), Client_handshake.cpp (handshake answer, stored cache) and Client_requests.cpp
// (requests, notifies, answers and pushes); Client_p.h holds the libuv request records.
class Client
{
public:
    Client(pc_client_t* handle, void* exData, const pc_client_config_t& config);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Reads the local-storage cache and starts the network thread. PC_RC_OK or PC_RC_ERROR.
    int start();
    // Ends the network thread (see pc_client_cleanup). Not from the network thread.
    void stop();
    bool onNetworkThread() const;

    void* exData() const { return m_exData; }
    int state() const;

    int connect(const std::string& host, int port, const Json::Value& user);
    int disconnect();
    // Takes ownership of outgoing when PC_RC_OK is returned.
    int submit(Outgoing* outgoing);

    int addHandler(pc_event_cb_t cb, void* exData, pc_ex_data_destructor_t destructor);
    int removeHandler(int id);

private:
    enum class Phase {
        Idle, // not connected, no retry planned
        Resolving, // DNS
        TcpConnecting, // TCP connect to m_addresses[m_nextAddress]
        Handshaking, // handshake sent, waiting for the answer
        Connected, // ack sent
        ReconnectWait, // retry timer running
        Stopping, // pc_client_cleanup
    };

    struct Connection;
    struct DnsRequest;
    struct WriteRequest;
    struct Handler
    {
        int id;
        pc_event_cb_t cb;
        void* exData;
        pc_ex_data_destructor_t destructor;
    };

    // Commands from the API, run on the network thread in order.
    void wake();
    void runCommands();
    void runStateCommand(const std::function<void()>& action);
    void setPhase(Phase phase);
    static int visibleState(Phase phase);

    // Connection attempts.
    void startConnect(const std::string& host, int port, const Json::Value& user);
    void startAttempt();
    void tryNextAddress();
    void onResolved(DnsRequest* request, int status, addrinfo* result);
    void onTcpConnected(Connection* connection, int status);
    void onRead(Connection* connection, ssize_t nread, const uv_buf_t* buf);
    // True when the server's bytes wait unread in the connection's socket.
    bool serverBytesWaiting();
    void handlePackage(const Package& package);
    void onHandshake(const std::string& body);
    void onData(const std::string& body);

    // Endings: close the connection, reset the outstanding work, then retry or stop.
    void closeConnection();
    void closeHandle(Connection* connection);
    void endConnection(int event, const char* reason, bool retry);
    void applyDisconnect();
    void applyStop();
    uint64_t reconnectDelayMs(int retry);

    // Requests and notifies.
    void accept(Outgoing* outgoing);
    void send(Outgoing* outgoing);
    void flushQueued();
    void checkTimeouts();
    void failAll(int rc);
    void complete(Outgoing* outgoing, int rc, const char* resp);
    uint32_t nextRequestId();
    bool write(const std::string& bytes, Outgoing* notify);
    void sendPackage(int type, const std::string& body);

    void fire(int event, const char* arg1, const char* arg2);
    void saveCache();
    void loadCache();
    uint64_t units(double seconds) const;

    static void onAsync(uv_async_t* handle);
    static void onTimer(uv_timer_t* handle);

    // Fixed at construction.
    pc_client_t* m_handle;
    void* m_exData;
    pc_client_config_t m_config;
    std::string m_platform;

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_commands;
    int m_visible = PC_ST_INITED;
    int m_pendingStateCommands = 0; // connect/disconnect accepted but not yet run
    bool m_stopping = false;
    std::thread::id m_loopThreadId;
    std::vector<Handler> m_handlers;
    int m_nextHandlerId = 0;

    // The network thread's.
    std::thread m_thread;
    uv_loop_t m_loop;
    uv_async_t m_wakeup;
    uv_timer_t m_checkTimer;
    uv_timer_t m_connectTimer;
    uv_timer_t m_reconnectTimer;
    uv_timer_t m_heartbeatTimer;
    uv_timer_t m_heartbeatTimeoutTimer;
    bool m_loopReady = false;
    std::vector<char> m_readBuffer;

    Phase m_phase = Phase::Idle;
    std::string m_host;
    int m_port = 0;
    Json::Value m_user;
    DnsRequest* m_dns = nullptr;
    std::vector<sockaddr_storage> m_addresses;
    size_t m_nextAddress = 0;
    Connection* m_connection = nullptr;
    PackageReader m_reader;
    HandshakeCache m_cache;
    bool m_useDict = false;
    bool m_useProto = false;
    uint64_t m_heartbeatMs = 0;
    int m_retries = 0;
    std::minstd_rand m_random;

    std::deque<Outgoing*> m_queued; // accepted while connecting
    std::map<uint32_t, Outgoing*> m_waiting; // sent requests by id
    uint32_t m_nextId = 1;
};

} // namespace pomelo
