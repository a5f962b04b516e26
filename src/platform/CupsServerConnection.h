#pragma once

#include <cups/cups.h>

#include <QDeadlineTimer>
#include <QtGlobal>

namespace platform {

// A connection of its own to the user's CUPS server (CUPS_SERVER, client.conf or the local
// scheduler). Every wait on it, the connection itself included, ends when the time given for
// the whole call is up (CUPS ends its current wait up to about two seconds later), so a
// scheduler that accepts the connection but never answers cannot hold the caller.
class CupsServerConnection
{
public:
    explicit CupsServerConnection(int timeoutMs)
        : m_deadline(timeoutMs)
    {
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
    ~CupsServerConnection()
    {
        if (m_http != nullptr) {
            httpClose(m_http);
        }
    }
    Q_DISABLE_COPY_MOVE(CupsServerConnection)

    // Null when the server could not be reached in time.
    http_t* http() const { return m_http; }

private:
    static constexpr int WAIT_SLICE_MS = 250;

    static int keepWaiting(http_t*, void* self)
    {
        return static_cast<CupsServerConnection*>(self)->m_deadline.hasExpired() ? 0 : 1;
    }

    QDeadlineTimer m_deadline;
    http_t* m_http = nullptr;
};

} // namespace platform
