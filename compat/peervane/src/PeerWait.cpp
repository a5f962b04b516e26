/*
 * Bounds a run of blocking UDT sends and receives on one socket by a single deadline, which is
 * fixed when an Exchange is built from a process-wide wait held in an atomic. Before each
 * transfer, arm() sets the socket's timeout for that direction to whatever time is left. The first
 * arm() saves the socket's own send and receive timeouts, and the destructor puts them back. Once
 * the deadline has passed, every further call fails without touching the socket.
 */
#include "peervane/PeerWait.h"

#include <algorithm>
#include <atomic>

#include <udt/udt.h>

namespace peervane {

namespace {

    std::atomic<int> exchangeWait { DEFAULT_EXCHANGE_WAIT_MS };

} // namespace

int exchangeWaitMs()
{
    return exchangeWait.load();
}

void setExchangeWaitMs(int ms)
{
    // A zero or negative wait does not disable waiting; it restores the default, so
    // setExchangeWaitMs(0) gives DEFAULT_EXCHANGE_WAIT_MS.
    exchangeWait.store(ms >= 1 ? ms : DEFAULT_EXCHANGE_WAIT_MS);
}

Exchange::Exchange(int sock)
    : m_sock(sock)
    , m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(exchangeWaitMs()))
{
}

Exchange::~Exchange()
{
    // Without a first arm() nothing was saved, so there is nothing to restore.
    if (!m_touched)
        return;
    UDT::setsockopt(m_sock, 0, UDT_RCVTIMEO, &m_ownReceiveWait, sizeof(m_ownReceiveWait));
    UDT::setsockopt(m_sock, 0, UDT_SNDTIMEO, &m_ownSendWait, sizeof(m_ownSendWait));
}

bool Exchange::arm(bool receive)
{
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(m_deadline - std::chrono::steady_clock::now());
    // The cast truncates, so 0.9 ms left counts as 0 and the exchange ends here.
    if (left.count() <= 0)
        return false;
    // The timeouts are saved only once, so later arms do not save the values this class set
    // itself.
    if (!m_touched) {
        int size = sizeof(int);
        if (UDT::getsockopt(m_sock, 0, UDT_RCVTIMEO, &m_ownReceiveWait, &size) == UDT::ERROR)
            return false;
        size = sizeof(int);
        if (UDT::getsockopt(m_sock, 0, UDT_SNDTIMEO, &m_ownSendWait, &size) == UDT::ERROR)
            return false;
        m_touched = true;
    }
    // UDT takes whole milliseconds; 0 would not wait at all.
    const int wait = static_cast<int>(std::max<long long>(1, left.count()));
    // Only the direction about to be used is changed; the other keeps its current timeout.
    return UDT::setsockopt(m_sock, 0, receive ? UDT_RCVTIMEO : UDT_SNDTIMEO, &wait, sizeof(wait)) != UDT::ERROR;
}

bool Exchange::sendAll(const char* data, int len)
{
    int done = 0;
    while (done < len) {
        if (!arm(false))
            return false;
        const int sent = UDT::send(m_sock, data + done, len - done, 0);
        // A zero count ends the loop with failure instead of retrying.
        if (sent == UDT::ERROR || sent <= 0)
            return false;
        done += sent;
    }
    return true;
}

bool Exchange::recvExact(char* data, int len)
{
    int done = 0;
    while (done < len) {
        const int got = recvSome(data + done, len - done);
        // On failure, the bytes already read stay in data and the caller gets false.
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

int Exchange::recvSome(char* data, int len)
{
    if (!arm(true))
        return -1;
    const int got = UDT::recv(m_sock, data, len, 0);
    // UDT errors and zero bytes both become -1, so callers only need to test got <= 0.
    return got == UDT::ERROR || got <= 0 ? -1 : got;
}

} // namespace peervane
