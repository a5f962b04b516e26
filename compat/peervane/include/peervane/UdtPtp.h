#pragma once

/*
 * peervane - the peer layer of the client core library, on UDT 4.
 *
 * UDT_PTP: the request connection to the peer service and its framing. Every request is a
 * 12-byte head followed by the number of payload bytes its length field gives; a framed reply
 * is the same head followed by that many bytes of text. All numbers are little-endian int32.
 *
 * The service is found through the environment, so a test can point the library at a fake
 * service on loopback ports of its own:
 *   PEERVANE_SERVER=a.b.c.d       IPv4 address of the service (default 127.0.0.1);
 *   PEERVANE_PORT_<port>=<port>   where a service port really listens (for example
 *                                 PEERVANE_PORT_9013=40001); an unmapped port is used as it is.
 * Addresses are IPv4 addresses in network byte order (in_addr::s_addr); 0 means "none".
 */

#include <cstdint>

namespace UDT_PTP {

struct PACKAGE_HEAD
{
    int32_t cmd;
    int32_t flag;
    int32_t len;
};
static_assert(sizeof(PACKAGE_HEAD) == 12, "the request head is 12 bytes on the wire");

struct PACKAGE_HEAD_FILE
{
    int32_t cmd;
    int32_t flag;
    int32_t len;
    char user[50];
    char pad[2];
};
static_assert(sizeof(PACKAGE_HEAD_FILE) == 64, "the picture head is 64 bytes on the wire");

// Largest framed reply text UdtBlockRecv() accepts, including the NUL it adds.
constexpr int MAX_REPLY_TEXT = 65535;

// One request connection to the peer service. The destructor closes the socket.
class myudt
{
public:
    // portText: the service port as text ("9013"), remapped by PEERVANE_PORT_<port>.
    explicit myudt(const char* portText);
    ~myudt();
    myudt(const myudt&) = delete;
    myudt& operator=(const myudt&) = delete;

    // Connects to the service named by the environment; returns its address, 0 on failure.
    uint32_t UdtCliConnect();
    // Connects to the given address; 0 when connected, 1 on failure (also for address 0).
    int UdtCliConnect(uint32_t address);

    // The connected UDT socket, -1 while not connected.
    int sock;

    // Sends the 12-byte head and head->len payload bytes, looping until all are sent, within
    // one exchange's wait (peervane/PeerWait.h).
    // Returns 0 when everything was sent, -1 otherwise (also for a negative length).
    static int ConstUdtBlockSend(int sock, const PACKAGE_HEAD* head, const char* payload);
    // Receives one framed reply: fills *head and copies the text into text, NUL-terminated.
    // text must hold MAX_REPLY_TEXT bytes. Returns 0, or -1 on a transport error, a reply that
    // is not in within one exchange's wait (peervane/PeerWait.h) or a length outside
    // 0..MAX_REPLY_TEXT-1 (text is then left NUL-terminated but may hold part of it).
    static int UdtBlockRecv(int sock, PACKAGE_HEAD* head, char* text);

private:
    uint16_t m_port;
};

} // namespace UDT_PTP
