#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "pomelo/pomelo.h"

namespace pomelo {

class Client;

// Writes one log line through the sink of pc_lib_init() (printf-style).
void logLine(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The platform text of pc_lib_init(); empty before it.
std::string libPlatform();
bool libInitialised();

using SteadyClock = std::chrono::steady_clock;

// One request or notify from its acceptance until its completion callback has run. Owned
// by the client's network thread once handed over.
struct Outgoing
{
    enum class Kind {
        Request,
        Notify,
    };

    Kind kind = Kind::Request;
    pc_client_t* client = nullptr;
    std::string route;
    std::string msg; // compact JSON
    int timeout = PC_WITHOUT_TIMEOUT;
    void* exData = nullptr;
    pc_request_cb_t requestCb = nullptr;
    pc_notify_cb_t notifyCb = nullptr;
    uint32_t id = 0; // requests, once sent
    bool hasDeadline = false;
    SteadyClock::time_point deadline;
};

// Marks an initialised block (pc_client_init), so calls on a foreign or cleaned-up block fail.
constexpr uint64_t kClientMagic = 0x706f6d656c6f3031ull;

} // namespace pomelo

// The caller-allocated block: a marker and the client that lives on the heap.
struct pc_client_s
{
    uint64_t magic;
    pomelo::Client* impl;
};

// What the completion callbacks see; the same record for both kinds.
struct pc_request_s : pomelo::Outgoing
{
};

struct pc_notify_s : pomelo::Outgoing
{
};
