/*
 * Holds one UDT connection for picture uploads. The port is remapped once at construction, and
 * Connect replaces any earlier socket. sendmsg_image sends the 64-byte head and then the data.
 */
#include "peervane/CliPackage.h"

#include "peervane-private.h"
#include "peervane/PeerWait.h"

namespace MYNETWORK {

CliPackage::CliPackage(const char* portText)
    : sock(-1)
    , m_port(peervane::mappedPortFromText(portText))
{
}

CliPackage::~CliPackage()
{
    peervane::closeUdt(sock);
}

int CliPackage::Connect(uint32_t address)
{
    peervane::closeUdt(sock);
    sock = peervane::connectUdt(address, m_port);
    return sock >= 0 ? 0 : 1;
}

int CliPackage::sendmsg_image(UDT_PTP::PACKAGE_HEAD_FILE head, const char* data, int len)
{
    if (sock < 0 || len < 0 || (len > 0 && !data))
        return -1;
    // One Exchange covers both sends, so the head and data share a single wait instead of each
    // getting the full time.
    peervane::Exchange exchange(sock);
    if (!exchange.sendAll(reinterpret_cast<const char*>(&head), sizeof(head)))
        return -1;
    return exchange.sendAll(data, len) ? 0 : -1;
}

} // namespace MYNETWORK
