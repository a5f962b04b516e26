#pragma once

// The libuv request records of Client, shared by the files that implement it.

#include <string>

#include <uv.h>

#include "Client.h"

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

} // namespace pomelo
