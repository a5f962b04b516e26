/*
 * Keeps one UDT client socket to the service address, on a port mapped from the text given at
 * construction. It exchanges packages made of a PACKAGE_HEAD followed by head->len payload bytes.
 * Each send or receive of a package uses one Exchange, so the head and the payload share one
 * deadline.
 */
#include "peervane/UdtPtp.h"

#include "peervane-private.h"
#include "peervane/PeerWait.h"

#include <cstring>

namespace UDT_PTP {

myudt::myudt(const char* portText)
    : sock(-1)
    , m_port(peervane::mappedPortFromText(portText))
{
}

myudt::~myudt()
{
    peervane::closeUdt(sock);
}

uint32_t myudt::UdtCliConnect()
{
    const uint32_t address = peervane::serviceAddress();
    // An unreadable address is 0, which connectUdt rejects, so failure always yields 0.
    return UdtCliConnect(address) == 0 ? address : 0;
}

int myudt::UdtCliConnect(uint32_t address)
{
    // Any earlier socket is closed first; with sock at -1 closeUdt does nothing.
    peervane::closeUdt(sock);
    sock = peervane::connectUdt(address, m_port);
    return sock >= 0 ? 0 : 1;
}

int myudt::ConstUdtBlockSend(int sock, const PACKAGE_HEAD* head, const char* payload)
{
    // A zero length allows a null payload.
    if (!head || head->len < 0 || (head->len > 0 && !payload))
        return -1;
    peervane::Exchange exchange(sock);
    if (!exchange.sendAll(reinterpret_cast<const char*>(head), sizeof(PACKAGE_HEAD)))
        return -1;
    return exchange.sendAll(payload, head->len) ? 0 : -1;
}

int myudt::UdtBlockRecv(int sock, PACKAGE_HEAD* head, char* text)
{
    // text must be non-null and hold MAX_REPLY_TEXT bytes; it reads as empty on every failure.
    text[0] = '\0';
    peervane::Exchange exchange(sock);
    if (!exchange.recvExact(reinterpret_cast<char*>(head), sizeof(PACKAGE_HEAD)))
        return -1;
    // Using >= keeps room for the terminator: a length of MAX_REPLY_TEXT - 1 fills text up to its
    // last byte.
    if (head->len < 0 || head->len >= MAX_REPLY_TEXT)
        return -1;
    if (!exchange.recvExact(text, head->len)) {
        text[0] = '\0';
        return -1;
    }
    text[head->len] = '\0';
    return 0;
}

} // namespace UDT_PTP
