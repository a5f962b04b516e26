// The C functions of pomelo.h: argument checks, then the client object does the work.
#include "pomelo/pomelo.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "Client.h"
#include "JsonText.h"
#include "Package.h"
#include "pomelo-private.h"

namespace pomelo {

namespace {

    // Guards the three globals below: pc_lib_init and pc_lib_cleanup write them, and logLine,
    // libPlatform and libInitialised read them only under this lock.
    std::mutex g_libMutex;
    pc_log_cb_t g_log = nullptr;
    std::string g_platform;
    bool g_initialised = false;

    // The sink used when pc_lib_init was given none, or after pc_lib_cleanup: only levels from
    // PC_LOG_WARN up reach stderr, and lower levels are dropped.
    void defaultLog(int level, const char* msg)
    {
        if (level >= PC_LOG_WARN) {
            std::fprintf(stderr, "[pomelo] %s\n", msg);
        }
    }

    // A block counts only while its marker is kClientMagic, which pc_client_init sets last and
    // pc_client_cleanup clears. A null, never-initialised or cleaned-up block yields null, which
    // each entry point turns into its own error code.
    Client* clientOf(const pc_client_t* client)
    {
        return client != nullptr && client->magic == kClientMagic ? client->impl : nullptr;
    }

    // Room for the message header (flag, id, route) inside the largest package.
    constexpr size_t kMaxMessageBody = kMaxPackageLength - 300;

    // The shared path of pc_request_with_timeout and pc_notify_with_timeout. It checks the
    // pointers, then the route length, then the JSON, and builds a heap record holding the
    // compacted text. It hands the record to Client::submit, which takes ownership only when it
    // returns PC_RC_OK; on any other result the record is deleted here.
    template <typename Record>
    int submitOutgoing(pc_client_t* client,
        Outgoing::Kind kind,
        const char* route,
        const char* msg,
        void* exData,
        int timeout,
        pc_request_cb_t requestCb,
        pc_notify_cb_t notifyCb)
    {
        Client* impl = clientOf(client);
        if (impl == nullptr || route == nullptr || msg == nullptr) {
            return PC_RC_INVALID_ARG;
        }
        const size_t routeLength = std::strlen(route);
        // Accepted routes are 1 to 255 bytes: an empty route and a 256-byte route both give
        // PC_RC_INVALID_ROUTE.
        if (routeLength == 0 || routeLength > 255) {
            return PC_RC_INVALID_ROUTE;
        }
        std::string body;
        // The record stores the compact text minifyJson produces, not msg as given, so the size
        // checks below and pc_request_msg both see the compacted form.
        if (!minifyJson(msg, std::strlen(msg), &body)) {
            return PC_RC_INVALID_JSON;
        }
        Record* record = new (std::nothrow) Record;
        if (record == nullptr) {
            return PC_RC_ERROR;
        }
        // Assigning the strings can throw bad_alloc. The record is deleted so it does not leak,
        // and the exception does not reach the C caller.
        try {
            record->kind = kind;
            record->client = client;
            record->route = route;
            record->msg = std::move(body);
            record->timeout = timeout;
            record->exData = exData;
            record->requestCb = requestCb;
            record->notifyCb = notifyCb;
        } catch (...) {
            delete record;
            return PC_RC_ERROR;
        }
        // A body that compacts to nothing counts as a bad argument, not bad JSON. The upper limit
        // leaves 300 bytes of a package for the flag, id and route.
        if (record->msg.empty() || record->msg.size() > kMaxMessageBody) {
            delete record;
            return PC_RC_INVALID_ARG;
        }
        // Once submit succeeds, the record belongs to the network thread and must not be touched
        // here.
        const int rc = impl->submit(record);
        if (rc != PC_RC_OK) {
            delete record;
        }
        return rc;
    }

} // namespace

// The text is formatted into 512 bytes, and vsnprintf truncates anything longer. The sink is read
// under the lock but called outside it, so a sink that logs again or calls pc_lib_init does not
// deadlock on the non-recursive mutex.
void logLine(int level, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    pc_log_cb_t sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_libMutex);
        sink = g_log;
    }
    (sink != nullptr ? sink : defaultLog)(level, text);
}

// Returns a copy, so the caller keeps valid text even if pc_lib_cleanup clears the global
// meanwhile.
std::string libPlatform()
{
    std::lock_guard<std::mutex> lock(g_libMutex);
    return g_platform;
}

bool libInitialised()
{
    std::lock_guard<std::mutex> lock(g_libMutex);
    return g_initialised;
}

} // namespace pomelo

using pomelo::Client;
using pomelo::clientOf;

extern "C" {

// A repeated call replaces the sink and platform, and the call always succeeds. A null or empty
// platform becomes "linux".
int pc_lib_init(pc_log_cb_t log_cb, const char* platform)
{
    std::lock_guard<std::mutex> lock(pomelo::g_libMutex);
    pomelo::g_log = log_cb;
    pomelo::g_platform = platform != nullptr && platform[0] != '\0' ? platform : "linux";
    pomelo::g_initialised = true;
    return PC_RC_OK;
}

// Back to the state before pc_lib_init: logging falls back to defaultLog, and pc_client_init
// returns PC_RC_INVALID_STATE until pc_lib_init runs again.
int pc_lib_cleanup(void)
{
    std::lock_guard<std::mutex> lock(pomelo::g_libMutex);
    pomelo::g_log = nullptr;
    pomelo::g_platform.clear();
    pomelo::g_initialised = false;
    return PC_RC_OK;
}

// Callers allocate only this much: the marker and a pointer, because the client itself is created
// on the heap by pc_client_init.
size_t pc_client_size(void)
{
    return sizeof(pc_client_t);
}

void pc_client_config_init(pc_client_config_t* config)
{
    if (config == nullptr) {
        return;
    }
    std::memset(config, 0, sizeof *config);
    config->conn_timeout = 30;
    config->enable_reconn = 1;
    config->reconn_max_retry = -1;
    config->reconn_delay = 2;
    config->reconn_delay_max = 30;
    config->reconn_exp_backoff = 1;
    config->enable_polling = 0;
    config->local_storage_cb = nullptr;
    config->ls_ex_data = nullptr;
    config->transport_name = PC_TR_NAME_UV_TCP;
    config->time_unit_ms = 1000;
}

int pc_client_init(pc_client_t* client, void* ex_data, const pc_client_config_t* config)
{
    if (client == nullptr) {
        return PC_RC_INVALID_ARG;
    }
    if (!pomelo::libInitialised()) {
        return PC_RC_INVALID_STATE;
    }
    // The defaults apply only when config is null. A given config replaces them whole, so each of
    // its fields must be set, except the time unit, which is repaired below.
    pc_client_config_t settings;
    pc_client_config_init(&settings);
    if (config != nullptr) {
        settings = *config;
    }
    // A record filled field by field without the time unit counts in real seconds.
    if (settings.time_unit_ms == 0) {
        settings.time_unit_ms = 1000;
    }
    // Only the TCP transport without polling is accepted. A negative time unit or delay, or a
    // retry count below -1, is rejected; the default of -1 passes.
    if (settings.enable_polling != 0 || settings.transport_name != PC_TR_NAME_UV_TCP || settings.time_unit_ms < 0
        || settings.reconn_delay < 0 || settings.reconn_delay_max < 0 || settings.reconn_max_retry < -1) {
        return PC_RC_INVALID_ARG;
    }
    // The block is unmarked while the client starts, so a failed start leaves a block that
    // clientOf rejects. The marker is set only after start succeeds.
    client->magic = 0;
    client->impl = nullptr;
    Client* impl = new (std::nothrow) Client(client, ex_data, settings);
    if (impl == nullptr) {
        return PC_RC_ERROR;
    }
    const int rc = impl->start();
    if (rc != PC_RC_OK) {
        delete impl;
        return rc;
    }
    client->impl = impl;
    client->magic = pomelo::kClientMagic;
    return PC_RC_OK;
}

// Refused on the client's own network thread. Otherwise it stops and deletes the client, then
// clears the block, so a second cleanup returns PC_RC_INVALID_STATE instead of deleting twice.
int pc_client_cleanup(pc_client_t* client)
{
    if (client == nullptr) {
        return PC_RC_INVALID_ARG;
    }
    Client* impl = clientOf(client);
    if (impl == nullptr) {
        return PC_RC_INVALID_STATE;
    }
    if (impl->onNetworkThread()) {
        return PC_RC_INVALID_THREAD;
    }
    impl->stop();
    delete impl;
    client->magic = 0;
    client->impl = nullptr;
    return PC_RC_OK;
}

void* pc_client_ex_data(const pc_client_t* client)
{
    Client* impl = clientOf(client);
    return impl != nullptr ? impl->exData() : nullptr;
}

// A null pointer gives PC_ST_UNKNOWN, while a block that is not initialised gives
// PC_ST_NOT_YET_INIT.
int pc_client_state(const pc_client_t* client)
{
    if (client == nullptr) {
        return PC_ST_UNKNOWN;
    }
    Client* impl = clientOf(client);
    return impl != nullptr ? impl->state() : PC_ST_NOT_YET_INIT;
}

// The result is a handler id, so every failure, an exception from addHandler included, is reported
// as PC_EV_INVALID_HANDLER_ID.
int pc_client_add_ev_handler(pc_client_t* client, pc_event_cb_t cb, void* ex_data, pc_ex_data_destructor_t destructor)
{
    Client* impl = clientOf(client);
    if (impl == nullptr || cb == nullptr) {
        return PC_EV_INVALID_HANDLER_ID;
    }
    try {
        return impl->addHandler(cb, ex_data, destructor);
    } catch (...) {
        return PC_EV_INVALID_HANDLER_ID;
    }
}

int pc_client_rm_ev_handler(pc_client_t* client, int handler_id)
{
    Client* impl = clientOf(client);
    if (impl == nullptr) {
        return PC_RC_INVALID_ARG;
    }
    return impl->removeHandler(handler_id);
}

// Returns string literals, valid for the life of the program; any unlisted code gives
// "PC_EV_UNKNOWN".
const char* pc_client_ev_str(int ev_type)
{
    switch (ev_type) {
    case PC_EV_USER_DEFINED_PUSH:
        return "PC_EV_USER_DEFINED_PUSH";
    case PC_EV_CONNECTED:
        return "PC_EV_CONNECTED";
    case PC_EV_CONNECT_ERROR:
        return "PC_EV_CONNECT_ERROR";
    case PC_EV_CONNECT_FAILED:
        return "PC_EV_CONNECT_FAILED";
    case PC_EV_DISCONNECT:
        return "PC_EV_DISCONNECT";
    case PC_EV_KICKED_BY_SERVER:
        return "PC_EV_KICKED_BY_SERVER";
    case PC_EV_UNEXPECTED_DISCONNECT:
        return "PC_EV_UNEXPECTED_DISCONNECT";
    case PC_EV_PROTO_ERROR:
        return "PC_EV_PROTO_ERROR";
    default:
        return "PC_EV_UNKNOWN";
    }
}

// Same scheme for return codes; an unlisted value gives "PC_RC_UNKNOWN".
const char* pc_client_rc_str(int rc)
{
    switch (rc) {
    case PC_RC_OK:
        return "PC_RC_OK";
    case PC_RC_ERROR:
        return "PC_RC_ERROR";
    case PC_RC_TIMEOUT:
        return "PC_RC_TIMEOUT";
    case PC_RC_INVALID_JSON:
        return "PC_RC_INVALID_JSON";
    case PC_RC_INVALID_ARG:
        return "PC_RC_INVALID_ARG";
    case PC_RC_INVALID_THREAD:
        return "PC_RC_INVALID_THREAD";
    case PC_RC_INVALID_ROUTE:
        return "PC_RC_INVALID_ROUTE";
    case PC_RC_INVALID_STATE:
        return "PC_RC_INVALID_STATE";
    case PC_RC_NOT_FOUND:
        return "PC_RC_NOT_FOUND";
    case PC_RC_RESET:
        return "PC_RC_RESET";
    default:
        return "PC_RC_UNKNOWN";
    }
}

// A null client or a port outside 0 to 65535 gives PC_RC_INVALID_ARG, and an uninitialised block
// gives PC_RC_INVALID_STATE. Without handshake_opts a default Json::Value is passed; given text
// must parse to a JSON object, so "[]" gives PC_RC_INVALID_JSON. Exceptions from parsing or
// connecting become PC_RC_ERROR.
int pc_client_connect(pc_client_t* client, const char* host, int port, const char* handshake_opts)
{
    Client* impl = clientOf(client);
    if (client == nullptr || host == nullptr || port < 0 || port > 65535) {
        return PC_RC_INVALID_ARG;
    }
    if (impl == nullptr) {
        return PC_RC_INVALID_STATE;
    }
    try {
        Json::Value user;
        if (handshake_opts != nullptr
            && (!pomelo::parseJson(handshake_opts, std::strlen(handshake_opts), &user) || !user.isObject())) {
            return PC_RC_INVALID_JSON;
        }
        return impl->connect(host, port, user);
    } catch (...) {
        return PC_RC_ERROR;
    }
}

// The checks follow the same order as pc_client_connect: null client first, then an uninitialised
// block.
int pc_client_disconnect(pc_client_t* client)
{
    Client* impl = clientOf(client);
    if (client == nullptr) {
        return PC_RC_INVALID_ARG;
    }
    if (impl == nullptr) {
        return PC_RC_INVALID_STATE;
    }
    try {
        return impl->disconnect();
    } catch (...) {
        return PC_RC_ERROR;
    }
}

int pc_request_with_timeout(pc_client_t* client,
    const char* route,
    const char* msg,
    void* ex_data,
    int timeout,
    pc_request_cb_t cb)
{
    // Catches what submitOutgoing lets escape, such as an allocation failure while minifyJson
    // fills the body, and returns PC_RC_ERROR.
    try {
        return pomelo::submitOutgoing<pc_request_s>(
            client, pomelo::Outgoing::Kind::Request, route, msg, ex_data, timeout, cb, nullptr);
    } catch (...) {
        return PC_RC_ERROR;
    }
}

int pc_notify_with_timeout(pc_client_t* client,
    const char* route,
    const char* msg,
    void* ex_data,
    int timeout,
    pc_notify_cb_t cb)
{
    try {
        return pomelo::submitOutgoing<pc_notify_s>(
            client, pomelo::Outgoing::Kind::Notify, route, msg, ex_data, timeout, nullptr, cb);
    } catch (...) {
        return PC_RC_ERROR;
    }
}

// The request accessors read the record, so their pointers stay valid only while the record
// exists. Route and message point into its strings, and the message is the compacted JSON. A null
// record gives null, or 0 for the timeout.
pc_client_t* pc_request_client(const pc_request_t* req)
{
    return req != nullptr ? req->client : nullptr;
}

const char* pc_request_route(const pc_request_t* req)
{
    return req != nullptr ? req->route.c_str() : nullptr;
}

const char* pc_request_msg(const pc_request_t* req)
{
    return req != nullptr ? req->msg.c_str() : nullptr;
}

int pc_request_timeout(const pc_request_t* req)
{
    // The timeout as the caller passed it, not the deadline derived from it.
    return req != nullptr ? req->timeout : 0;
}

void* pc_request_ex_data(const pc_request_t* req)
{
    return req != nullptr ? req->exData : nullptr;
}

// The notify accessors mirror the request ones over the same record type.
pc_client_t* pc_notify_client(const pc_notify_t* notify)
{
    return notify != nullptr ? notify->client : nullptr;
}

const char* pc_notify_route(const pc_notify_t* notify)
{
    return notify != nullptr ? notify->route.c_str() : nullptr;
}

const char* pc_notify_msg(const pc_notify_t* notify)
{
    return notify != nullptr ? notify->msg.c_str() : nullptr;
}

int pc_notify_timeout(const pc_notify_t* notify)
{
    return notify != nullptr ? notify->timeout : 0;
}

void* pc_notify_ex_data(const pc_notify_t* notify)
{
    return notify != nullptr ? notify->exData : nullptr;
}

} // extern "C"
