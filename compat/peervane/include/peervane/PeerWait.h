#pragma once

/*
 * How long the peer layer waits for the other side of one exchange, and the exchange that keeps
 * to it. UDT keeps a connection to a live peer open for as long as the peer acknowledges, so a
 * service that accepted a request and then never answers would hold a blocking receive forever;
 * every wait for a reply (and for room to send a request) gives up after the exchange wait.
 */

#include <chrono>

namespace peervane {

// The longest wait, in milliseconds, for a peer's side of one exchange: 30 s, as long as the
// program gives the print service for one request.
constexpr int DEFAULT_EXCHANGE_WAIT_MS = 30000;

int exchangeWaitMs();
// Changes the wait for the exchanges that start afterwards (test builds make it short); a value
// below 1 restores the default.
void setExchangeWaitMs(int ms);

// One exchange on a connected UDT socket: its sends and receives together wait at most
// exchangeWaitMs() from construction, after which they fail as a transport error does. The
// socket's own time-outs are put back when the exchange ends, so a socket the caller keeps (a
// peer connection, a file-server socket) blocks as before.
class Exchange
{
public:
    explicit Exchange(int sock);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Sends all len bytes; false on a transport error or when the time is over.
    bool sendAll(const char* data, int len);
    // Receives exactly len bytes; false on a transport error, an early close or the time out.
    bool recvExact(char* data, int len);
    // One receive of at most len bytes: the count, or -1 on a transport error, the peer's close
    // or the time out.
    int recvSome(char* data, int len);

private:
    // Sets the socket's receive or send time-out to the time left; false when none is left.
    bool arm(bool receive);

    int m_sock;
    std::chrono::steady_clock::time_point m_deadline;
    int m_ownReceiveWait = -1;
    int m_ownSendWait = -1;
    bool m_touched = false;
};

} // namespace peervane
