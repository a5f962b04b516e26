// The handshake answer of Client (dictionary, protobuf declarations, heartbeats) and the
// handshake cache in the local storage.
#include "Client.h"

#include <algorithm>
#include <vector>

namespace pomelo {

namespace {

    constexpr size_t kMaxCacheBytes = PC_MAX_PACKAGE_BODY;

} // namespace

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

} // namespace pomelo
