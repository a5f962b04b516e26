#include "peervane-private.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <udt/udt.h>

namespace peervane {

namespace {

    // A larger segment than UDT's default carries the 6 KiB transfer packets whole.
    constexpr int SEGMENT_SIZE = 8242;

    // UDT runs threads of its own (a collector, and the queues of each local port) from its
    // start to its cleanup, on globals that UDT's library frees when it is unloaded or the
    // process exits. The start is paired with a cleanup, which ends and joins those threads,
    // when this library is unloaded or the process exits: destroyed in reverse order of
    // construction, this comes before UDT's globals, which a thread left running would otherwise
    // free a second time, or use after they went.
    //
    // Every connection of ours goes out from one local port, whose queues live as long as UDT:
    // an anchor socket, bound but never connected, holds them. A UDT socket with a port of its
    // own gets its own queues, and UDT's collector ends those after the socket closed by closing
    // their UDP socket first and only then waiting, under UDT's global lock, for the receiving
    // thread to stop. Between the two that thread may call recvmsg on the closed descriptor
    // number after another thread of the process got it for a blocking socket (the test of a
    // socketpair stdout it duplicates, a blocking UDP socket), and then waits there for good:
    // the collector with it, and every later UDT call that needs the lock (socket, connect,
    // close). Queues that never end have no such window.
    struct UdtUse
    {
        UdtUse()
        {
            UDT::startup();
            anchor = UDT::socket(AF_INET, SOCK_STREAM, 0);
            if (anchor == UDT::INVALID_SOCK)
                return;
            const int segment = SEGMENT_SIZE;
            UDT::setsockopt(anchor, 0, UDT_MSS, &segment, sizeof(segment));
            sockaddr_in local {};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_ANY);
            int len = sizeof(local);
            if (UDT::bind(anchor, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == UDT::ERROR
                || UDT::getsockname(anchor, reinterpret_cast<sockaddr*>(&local), &len) == UDT::ERROR) {
                UDT::close(anchor);
                anchor = UDT::INVALID_SOCK;
                return;
            }
            port = ntohs(local.sin_port);
        }
        ~UdtUse()
        {
            if (anchor != UDT::INVALID_SOCK)
                UDT::close(anchor);
            UDT::cleanup();
        }
        UdtUse(const UdtUse&) = delete;
        UdtUse& operator=(const UdtUse&) = delete;

        UDTSOCKET anchor = UDT::INVALID_SOCK;
        // The shared local port, 0 when the anchor could not be bound.
        uint16_t port = 0;
    };

    const UdtUse& startUdtOnce()
    {
        static const UdtUse use;
        return use;
    }

} // namespace

uint32_t serviceAddress()
{
    const char* text = std::getenv("PEERVANE_SERVER");
    if (!text || !*text)
        text = "127.0.0.1";
    in_addr address {};
    if (inet_pton(AF_INET, text, &address) != 1)
        return 0;
    return address.s_addr;
}

uint16_t mappedPort(uint16_t servicePort)
{
    const std::string name = "PEERVANE_PORT_" + std::to_string(servicePort);
    const char* text = std::getenv(name.c_str());
    if (!text || !*text)
        return servicePort;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535)
        return servicePort;
    return static_cast<uint16_t>(port);
}

uint16_t mappedPortFromText(const char* portText)
{
    if (!portText)
        return 0;
    char* end = nullptr;
    const long port = std::strtol(portText, &end, 10);
    if (end == portText || *end != '\0' || port <= 0 || port > 65535)
        return 0;
    return mappedPort(static_cast<uint16_t>(port));
}

int connectUdt(uint32_t address, uint16_t port)
{
    if (address == 0 || port == 0)
        return -1;
    const UdtUse& use = startUdtOnce();
    const UDTSOCKET sock = UDT::socket(AF_INET, SOCK_STREAM, 0);
    if (sock == UDT::INVALID_SOCK)
        return -1;
    const int segment = SEGMENT_SIZE;
    UDT::setsockopt(sock, 0, UDT_MSS, &segment, sizeof(segment));
    if (use.port != 0) {
        // Same segment size and the port: UDT gives the socket the anchor's queues.
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_port = htons(use.port);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (UDT::bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == UDT::ERROR) {
            UDT::close(sock);
            return -1;
        }
    }
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    if (UDT::connect(sock, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == UDT::ERROR) {
        UDT::close(sock);
        return -1;
    }
    return sock;
}

void closeUdt(int sock)
{
    if (sock >= 0)
        UDT::close(sock);
}

} // namespace peervane
