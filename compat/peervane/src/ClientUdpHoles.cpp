#include "peervane/ClientUdpHoles.h"

#include "peervane-private.h"
#include "peervane/PeerWait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace UDPHOLES {

namespace {

    constexpr int ACK_WAIT_MS = 2000;
    constexpr int MAC_FIELD = 100;
    constexpr int32_t RELAY_JOINED = 1;

    // One control datagram: the verb and its fields, one per line. A field holding a line feed
    // would shift the fields after it, so such a message is not sent at all.
    bool buildDatagram(std::string& out, const char* verb, std::initializer_list<const char*> fields)
    {
        out = verb;
        for (const char* field : fields) {
            const char* text = field ? field : "";
            if (std::strchr(text, '\n'))
                return false;
            out += '\n';
            out += text;
        }
        return true;
    }

    void copyField(char* slot, const char* text)
    {
        std::memset(slot, 0, MAC_FIELD);
        if (text)
            std::memcpy(slot, text, strnlen(text, MAC_FIELD));
    }

} // namespace

CClientUdpHoles::CClientUdpHoles() = default;

CClientUdpHoles::~CClientUdpHoles()
{
    if (m_udp >= 0)
        ::close(m_udp);
}

bool CClientUdpHoles::Init(unsigned short localPort, bool)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_udp >= 0) {
        ::close(m_udp);
        m_udp = -1;
    }
    m_localPort = localPort;
    m_machineCode.clear();
    return true;
}

bool CClientUdpHoles::SelectServerIpForUDP(uint32_t& address, unsigned short port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (address == 0)
        address = peervane::serviceAddress();
    if (address == 0)
        return false;
    if (m_server != address || m_serverPort != port) {
        if (m_udp >= 0) {
            ::close(m_udp);
            m_udp = -1;
        }
    }
    m_server = address;
    m_serverPort = port;
    return true;
}

bool CClientUdpHoles::Login(const char* user, const char* machineCode, uint32_t address, unsigned short port, bool)
{
    std::string datagram;
    if (!buildDatagram(datagram, "LOGIN", { user, machineCode }))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (address != 0 && (m_server != address || m_serverPort != port)) {
        if (m_udp >= 0) {
            ::close(m_udp);
            m_udp = -1;
        }
        m_server = address;
        m_serverPort = port;
    }
    m_machineCode = machineCode ? machineCode : "";
    return exchange(datagram);
}

bool CClientUdpHoles::LoginForServer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return exchange("LOGINSERVER");
}

bool CClientUdpHoles::GetUserList()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return exchange("USERLIST");
}

int CClientUdpHoles::UserNetHoles(const char* peerMac, int* sock)
{
    if (!sock)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int relay = peervane::connectUdt(serverAddressLocked(), peervane::mappedPort(peervane::RELAY_PORT));
    if (relay < 0)
        return 0;
    char announcement[2 * MAC_FIELD];
    copyField(announcement, m_machineCode.c_str());
    copyField(announcement + MAC_FIELD, peerMac);
    int32_t answer = 0;
    bool joined = false;
    {
        // The caller keeps the socket: the exchange gives its own time-outs back when it ends.
        peervane::Exchange exchange(relay);
        joined = exchange.sendAll(announcement, sizeof(announcement))
            && exchange.recvExact(reinterpret_cast<char*>(&answer), sizeof(answer)) && answer == RELAY_JOINED;
    }
    if (!joined) {
        peervane::closeUdt(relay);
        return 0;
    }
    *sock = relay;
    return 1;
}

void CClientUdpHoles::SendPeerMessage(const char* mac, const char* message)
{
    std::string datagram;
    if (!buildDatagram(datagram, "MSG", { mac, message }))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    exchange(datagram);
}

void CClientUdpHoles::TellGroupMemberMessage(const char* groupId, const char* user, const char* kind)
{
    std::string datagram;
    if (!buildDatagram(datagram, "TELL", { groupId, user, kind }))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    exchange(datagram);
}

void CClientUdpHoles::Logout(const char* user, int value)
{
    std::string datagram;
    if (!buildDatagram(datagram, "LOGOUT", { user, std::to_string(value).c_str() }))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    exchange(datagram);
}

int CClientUdpHoles::ConnectToFileServer(int& sock)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int fileSock = peervane::connectUdt(serverAddressLocked(), peervane::mappedPort(peervane::FILE_SERVER_PORT));
    if (fileSock < 0)
        return 1;
    sock = fileSock;
    return 0;
}

uint32_t CClientUdpHoles::serverAddressLocked()
{
    return m_server != 0 ? m_server : peervane::serviceAddress();
}

bool CClientUdpHoles::openControlSocket()
{
    if (m_udp >= 0)
        return true;
    const uint32_t server = serverAddressLocked();
    if (server == 0)
        return false;
    // Non-blocking, like every descriptor the process may hand UDT by accident: UDT 4 closes a
    // closed connection's UDP socket before it stops that port's receiving thread, which may then
    // call recvmsg on the same number taken again for this socket; blocking, it would wait there
    // for good while UDT's collector waits for it under UDT's global lock.
    m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_udp < 0)
        return false;
    if (m_localPort != 0) {
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_port = htons(m_localPort);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(m_udp, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
            ::close(m_udp);
            m_udp = -1;
            return false;
        }
    }
    // A connected datagram socket takes answers from the service only.
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(peervane::mappedPort(m_serverPort));
    peer.sin_addr.s_addr = server;
    if (::connect(m_udp, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
        ::close(m_udp);
        m_udp = -1;
        return false;
    }
    return true;
}

bool CClientUdpHoles::exchange(const std::string& datagram)
{
    if (!openControlSocket())
        return false;
    if (::send(m_udp, datagram.data(), datagram.size(), 0) != static_cast<ssize_t>(datagram.size()))
        return false;
    pollfd wait { m_udp, POLLIN, 0 };
    if (::poll(&wait, 1, ACK_WAIT_MS) != 1)
        return false;
    // Readable after poll yet empty when read (a datagram taken by another reader of the same
    // descriptor) is a missing answer, not a wait without end.
    char answer[16] = {};
    const ssize_t got = ::recv(m_udp, answer, sizeof(answer) - 1, MSG_DONTWAIT);
    return got == 2 && std::memcmp(answer, "OK", 2) == 0;
}

} // namespace UDPHOLES
