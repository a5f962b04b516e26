#pragma once

/*
 * UDPHOLES::CClientUdpHoles - this machine's presence in the peer service's hole-punching
 * service and the connections it brokers.
 *
 * Control messages go to the service's UDP port (9014, remapped like every service port) as
 * one datagram each, fields separated by line feeds, and are answered by a datagram "OK" or
 * "NO" within two seconds:
 *   LOGIN user machine-code | LOGINSERVER | USERLIST | MSG mac text |
 *   TELL group-id user kind | LOGOUT user value
 * A connection to a peer goes through the service's relay (port 9016): a UDT stream that
 * starts with a 200-byte announcement (own machine code, peer MAC; 100 bytes each, zero-
 * filled) answered by an int32 1 when the relay joined the peer. Offline files go to the
 * service's file server (port 9017).
 *
 * One object serves the whole process; every member locks the object, so any thread may call.
 */

#include <cstdint>
#include <mutex>
#include <string>

namespace UDPHOLES {

class CClientUdpHoles
{
public:
    CClientUdpHoles();
    ~CClientUdpHoles();
    CClientUdpHoles(const CClientUdpHoles&) = delete;
    CClientUdpHoles& operator=(const CClientUdpHoles&) = delete;

    // Forgets the previous login and binds the next control socket to localPort (0: any).
    bool Init(unsigned short localPort, bool);
    // Chooses the hole-punching service: address (0: the service the environment names, the
    // chosen address written back) and its port. False when no address is known.
    bool SelectServerIpForUDP(uint32_t& address, unsigned short port);
    // Logs this machine in; the address and port replace the chosen ones. True on "OK".
    bool Login(const char* user, const char* machineCode, uint32_t address, unsigned short port, bool);
    bool LoginForServer();
    bool GetUserList();
    // Connects to the peer through the relay: non-zero with *sock set to the UDT stream
    // socket (the caller closes it; it blocks without limit, as UDT's own), 0 when the relay
    // refused, could not be reached or did not answer within one exchange's wait.
    int UserNetHoles(const char* peerMac, int* sock);
    void SendPeerMessage(const char* mac, const char* message);
    void TellGroupMemberMessage(const char* groupId, const char* user, const char* kind);
    void Logout(const char* user, int value);
    // Connects to the file server: 0 with sock set, 1 on failure.
    int ConnectToFileServer(int& sock);

private:
    bool exchange(const std::string& datagram);
    bool openControlSocket();
    uint32_t serverAddressLocked();

    std::mutex m_mutex;
    int m_udp = -1;
    unsigned short m_localPort = 0;
    uint32_t m_server = 0;
    unsigned short m_serverPort = 9014;
    std::string m_machineCode;
};

} // namespace UDPHOLES
