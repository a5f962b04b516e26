#pragma once

#include <QDeadlineTimer>
#include <QtGlobal>

typedef struct _http_s http_t;

namespace platform {

// A connection of its own to the user's CUPS server (the one CUPS names: CUPS_SERVER,
// client.conf or the local scheduler), chosen afresh for each connection on any thread. Every wait on it, the connection itself included, ends
// when the time given for the whole call is up (CUPS ends its current wait up to about two
// seconds later), so a scheduler that accepts the connection but never answers cannot hold the
// caller: without a limit, the CUPS library waits a minute and more per request.
class CupsServerConnection
{
public:
    explicit CupsServerConnection(int timeoutMs);
    ~CupsServerConnection();
    Q_DISABLE_COPY_MOVE(CupsServerConnection)

    // Null when the server could not be reached in time.
    http_t* http() const { return m_http; }
    // Whether a wait on the connection ended because the call's time was up. CUPS does not
    // always say so itself: a request whose answer never came may still report success.
    bool gaveUp() const { return m_gaveUp; }

private:
    static int keepWaiting(http_t*, void* self);

    QDeadlineTimer m_deadline;
    http_t* m_http = nullptr;
    bool m_gaveUp = false;
};

} // namespace platform
