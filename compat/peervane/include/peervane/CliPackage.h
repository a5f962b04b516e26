#pragma once

#include "peervane/UdtPtp.h"

namespace MYNETWORK {

// The picture-upload connection to the peer service. The destructor closes the socket.
class CliPackage
{
public:
    // portText: the service's picture port as text ("9015"), remapped like UDT_PTP::myudt.
    explicit CliPackage(const char* portText);
    ~CliPackage();
    CliPackage(const CliPackage&) = delete;
    CliPackage& operator=(const CliPackage&) = delete;

    // Connects to the address (network byte order); 0 when connected, 1 on failure.
    int Connect(uint32_t address);
    // Sends the 64-byte head and then len data bytes within one exchange's wait
    // (peervane/PeerWait.h); 0 when all was sent, -1 otherwise.
    int sendmsg_image(UDT_PTP::PACKAGE_HEAD_FILE head, const char* data, int len);

    // The connected UDT socket, -1 while not connected.
    int sock;

private:
    uint16_t m_port;
};

} // namespace MYNETWORK
