#include "CupsServerConnection.h"

#include <cups/cups.h>

namespace platform {

namespace {
    constexpr int WAIT_SLICE_MS = 250;
}

CupsServerConnection::CupsServerConnection(int timeoutMs)
    : m_deadline(timeoutMs)
{
    // The CUPS library keeps the server it chose first on each thread: a thread that first
    // asked while the scheduler was down (its local socket missing) would go on asking over
    // TCP, where it is not the user's own peer, or at a server that is no longer named.
    // Chosen afresh here, every connection goes to the scheduler as it is now.
    cupsSetServer(nullptr);
    m_http = httpConnect2(cupsServer(),
        ippPort(),
        nullptr,
        AF_UNSPEC,
        cupsEncryption(),
        1,
        static_cast<int>(qMax<qint64>(1, m_deadline.remainingTime())),
        nullptr);
    if (m_http != nullptr) {
        // CUPS waits in slices and asks after each one whether to go on waiting.
        httpSetTimeout(m_http, qMin(timeoutMs, WAIT_SLICE_MS) / 1000.0, &CupsServerConnection::keepWaiting, this);
    }
}

CupsServerConnection::~CupsServerConnection()
{
    if (m_http != nullptr) {
        httpClose(m_http);
    }
}

int CupsServerConnection::keepWaiting(http_t*, void* self)
{
    auto* connection = static_cast<CupsServerConnection*>(self);
    if (!connection->m_deadline.hasExpired()) {
        return 1;
    }
    connection->m_gaveUp = true;
    return 0;
}

} // namespace platform
