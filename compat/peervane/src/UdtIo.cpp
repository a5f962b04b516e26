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
    struct UdtUse
    {
        UdtUse() { UDT::startup(); }
        ~UdtUse() { UDT::cleanup(); }
        UdtUse(const UdtUse&) = delete;
        UdtUse& operator=(const UdtUse&) = delete;
    };

    void startUdtOnce()
    {
        static const UdtUse use;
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
    startUdtOnce();
    const UDTSOCKET sock = UDT::socket(AF_INET, SOCK_STREAM, 0);
    if (sock == UDT::INVALID_SOCK)
        return -1;
    const int segment = SEGMENT_SIZE;
    UDT::setsockopt(sock, 0, UDT_MSS, &segment, sizeof(segment));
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
