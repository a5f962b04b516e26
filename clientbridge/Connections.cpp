// Peer connections: direct UDT streams to a peer's LAN address, relay sockets of the client
// core library, the LAN listener and the idle-connection clean-up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <udt/udt.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <list>
#include <thread>
#include <vector>

#include "bridge-private.h"

namespace {

// Maximum segment size applied to every UDT socket made by newUdtSocket, both the listener's and
// each outgoing one.
constexpr int kMss = 8242;
// A connection whose lastActive is more than this many milliseconds (900 000, fifteen minutes)
// behind bridge::monotonicMs is closed by the cleaner.
constexpr std::int64_t kIdleLimitMs = 900 * 1000;

// Guards g_liveConnections; it is held only for lookups and list edits, never across socket I/O or
// close.
std::mutex g_liveListLock;
// Owns the connections handed out by DLL_Cont_connect and DLL_add_socket_list; a caller's raw
// pointer stays usable while it is listed or while a shared_ptr copy from listed() is held.
std::list<std::shared_ptr<KV_Cont_Objet>> g_liveConnections;
// Lets only one thread at a time be inside the core library's hole-punching call.
std::mutex g_holePunchLock;

std::list<std::shared_ptr<KV_Cont_Objet>>::iterator findListed(KV_Cont_Objet* connection)
{
    // Linear search by raw address; the caller must already hold g_liveListLock.
    return std::find_if(g_liveConnections.begin(),
        g_liveConnections.end(),
        [connection](const std::shared_ptr<KV_Cont_Objet>& entry) { return entry.get() == connection; });
}

// The listed connection, kept alive for the caller's use even if it is closed meanwhile.
std::shared_ptr<KV_Cont_Objet> listed(KV_Cont_Objet* connection)
{
    std::lock_guard<std::mutex> lock(g_liveListLock);
    auto it = findListed(connection);
    return it == g_liveConnections.end() ? nullptr : *it;
}

UDTSOCKET newUdtSocket()
{
    // On failure INVALID_SOCK is returned as is; the MSS option's result is not checked.
    UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    if (s == UDT::INVALID_SOCK)
        return s;
    int mss = kMss;
    UDT::setsockopt(s, 0, UDT_MSS, &mss, sizeof(mss));
    return s;
}

// Splits a '|'-separated address list, looking only at the first 1025 characters; empty pieces are
// kept, so "a||b" gives "a", "", "b" and "" gives one empty string, which then fails inet_pton in
// lanConnect.
std::vector<std::string> splitAddressList(const std::string& text)
{
    std::vector<std::string> out;
    const std::string scanned = text.substr(0, 1025);
    size_t start = 0;
    for (;;) {
        const size_t bar = scanned.find('|', start);
        out.push_back(scanned.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return out;
}

// Loops because UDT::send may take fewer bytes than asked; an error or a zero-byte send is
// failure, and a length of 0 succeeds without any call.
bool udtSendAll(int socket, const char* data, int length)
{
    int sent = 0;
    while (sent < length) {
        const int n = UDT::send(socket, data + sent, length - sent, 0);
        if (n == UDT::ERROR || n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Waits for exactly length bytes; a zero return (peer closed) fails like an error.
bool udtRecvExact(int socket, char* buffer, int length)
{
    int got = 0;
    while (got < length) {
        const int n = UDT::recv(socket, buffer + got, length - got, 0);
        if (n == UDT::ERROR || n <= 0)
            return false;
        got += n;
    }
    return true;
}

// Accepted only when the request names this machine; with an unknown own MAC (signed out)
// only requests that are not machine ids are taken.
bool isAcceptedRequest(const std::string& own, const std::string& request)
{
    // Only a string longer than 4 characters starting with "@C++" counts as a machine id.
    const bool ownId = own.size() > 4 && own.compare(0, 4, "@C++") == 0;
    const bool requestId = request.size() > 4 && request.compare(0, 4, "@C++") == 0;
    // Refused only when both sides are machine ids and differ: own "@C++A" with request "@C++B" is
    // refused, while an own value that is not a machine id accepts every request.
    return !(ownId && requestId && own != request);
}

// Runs on its own detached thread per accepted socket: reads one kTextField-byte request, then
// either hands the connection to the callback, which then owns it, or closes it.
void serveAccepted(KV_Cont_Objet* listener, UDTSOCKET accepted)
{
    // Mode 1, a direct UDT stream; the unique_ptr deletes the object on every early return.
    auto connection = std::make_unique<KV_Cont_Objet>(accepted, 1);
    char request[bridge::kTextField + 1] = {};
    if (!connection->recvExact(request, bridge::kTextField)) {
        connection->socket = 0;
        std::cout << "请求中断了" << std::endl;
        UDT::close(accepted);
        return;
    }
    // The buffer is one byte longer than the field, so the request is NUL-terminated even when the
    // peer fills every byte.
    request[bridge::kTextField] = '\0';
    connection->touch();
    const std::string own = bridge::ownMac();
    const bool accepted_ = isAcceptedRequest(own, request);
    std::cout << (accepted_ ? "合法的请求" : "非法的请求") << std::endl;
    std::cout << "我的MAC" << own << std::endl;
    std::cout << "请求者的希望的MAC" << request << std::endl;
    // Loaded once per request, so a callback replaced by a later DLL_Cont_listening call applies
    // from the next request on.
    AcceptCallback callback = listener->acceptCallback.load();
    if (!accepted_ || !callback) {
        connection->close();
        return;
    }
    // The connection is not put in g_liveConnections here, so the idle cleaner ignores it until
    // DLL_add_socket_list is called on it.
    callback(connection.release(), request);
}

// Runs forever on a detached thread; it returns only when the socket cannot be created, bound or
// put into the listening state.
void listening(KV_Cont_Objet* listener, int port)
{
    std::cout << "开启监听"
              << "端口号" << port << std::endl;
    UDTSOCKET server = newUdtSocket();
    if (server == UDT::INVALID_SOCK)
        return;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (UDT::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == UDT::ERROR) {
        std::cout << "端口" << port << "已经被占用" << std::endl;
        UDT::close(server);
        return;
    }
    // Backlog of 30 pending connections.
    if (UDT::listen(server, 30) == UDT::ERROR) {
        UDT::close(server);
        return;
    }
    for (;;) {
        sockaddr_in peer {};
        int length = sizeof(peer);
        UDTSOCKET accepted = UDT::accept(server, reinterpret_cast<sockaddr*>(&peer), &length);
        if (accepted == UDT::INVALID_SOCK) {
            // No handler for a failed accept; pause so a broken listener does not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        // Serving on a separate thread keeps a slow request read from holding up the next accept.
        std::thread(serveAccepted, listener, accepted).detach();
    }
}

// Wakes every 30 s, so a connection can outlive the idle limit by up to 30 s; idle entries are
// collected under the lock and closed outside it so slow closes do not block lookups.
void cleanIdleConnections()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        std::vector<std::shared_ptr<KV_Cont_Objet>> idle;
        {
            std::lock_guard<std::mutex> lock(g_liveListLock);
            const std::int64_t now = bridge::monotonicMs();
            for (auto it = g_liveConnections.begin(); it != g_liveConnections.end();) {
                // Example: lastActive 1 000 000 and now 1 900 001 give 900 001 > 900 000, so the
                // entry is removed.
                if (now - (*it)->lastActive.load() > kIdleLimitMs) {
                    idle.push_back(*it);
                    it = g_liveConnections.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Holders of a copy from listed() keep the object alive; their next I/O fails because
        // close sets closed.
        for (const auto& connection : idle) {
            connection->close();
            std::cout << "超时清理socket" << std::endl;
        }
    }
}

} // namespace

namespace bridge {

void startIdleCleaner()
{
    // Each call starts another cleaner thread.
    std::thread(cleanIdleConnections).detach();
}

// Gives the caller sole ownership: a listed connection is removed and the list's shared_ptr
// returned; an unlisted raw pointer is wrapped in a new shared_ptr, so it must not already be
// owned elsewhere. Null gives null.
std::shared_ptr<KV_Cont_Objet> adoptConnection(KV_Cont_Objet* connection)
{
    if (!connection)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_liveListLock);
    auto it = findListed(connection);
    if (it == g_liveConnections.end())
        return std::shared_ptr<KV_Cont_Objet>(connection);
    std::shared_ptr<KV_Cont_Objet> owned = *it;
    g_liveConnections.erase(it);
    return owned;
}

} // namespace bridge

// Mode 1 is a direct UDT socket, mode 2 a relay socket of the core library; with any other mode
// send and recv do nothing and return false.
KV_Cont_Objet::KV_Cont_Objet(int socketHandle, int socketMode)
    : mode(socketMode)
    , socket(socketHandle)
{
}

bool KV_Cont_Objet::connectTo(const std::string& lan, const std::string& mac, const std::string& type)
{
    lanAddresses = lan;
    peerMac = mac;
    messageType = type;
    // An empty MAC fails without any connection attempt.
    return !peerMac.empty() && connect();
}

// Tries the LAN addresses first, then hole punching through the core library; mode records the
// path taken, which decides how send, recv and close treat the socket.
bool KV_Cont_Objet::connect()
{
    if (peerMac.empty())
        return false;
    // Each target string is cut to at most 1024 characters.
    lanAddresses = lanAddresses.substr(0, 1024);
    peerMac = peerMac.substr(0, 1024);
    messageType = messageType.substr(0, 1024);
    if (lanAddresses.empty() || !lanConnect()) {
        std::cout << "局域网连接失败" << std::endl;
        if (!netHoles()) {
            std::cout << "互联网连接失败" << std::endl;
            socket = 0;
            return false;
        }
        mode = 2;
        std::cout << "互联网连接成功" << std::endl;
    } else {
        mode = 1;
        std::cout << "局域网连接成功" << std::endl;
    }
    // A path that reports success but leaves the handle at 0 or below still yields false.
    if (socket > 0) {
        touch();
        return true;
    }
    return false;
}

// Addresses are tried in order; once one connects, its handshake decides the result and no later
// address is tried.
bool KV_Cont_Objet::lanConnect()
{
    for (const std::string& address : splitAddressList(lanAddresses)) {
        std::cout << "ip;" << address << std::endl;
        // A UDT socket whose connect failed cannot connect again: a new one per address.
        UDTSOCKET s = newUdtSocket();
        if (s == UDT::INVALID_SOCK)
            return false;
        sockaddr_in peer {};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(bridge::lanPort()));
        if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1
            || UDT::connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) == UDT::ERROR) {
            std::cout << "失败的IP:" << address << std::endl;
            UDT::close(s);
            socket = 0;
            continue;
        }
        std::cout << "成功的IP:" << address << std::endl;
        socket = s;
        mode = 1;
        std::string feedback;
        // Handshake: send the peer MAC as one field (which serveAccepted on the peer reads as its
        // request), read one feedback field whose content is not used, then send the message type.
        if (sendMessage(peerMac) && recvMessage(feedback) && sendMessage(messageType))
            return true;
        UDT::close(s);
        socket = 0;
        return false;
    }
    socket = 0;
    return false;
}

bool KV_Cont_Objet::netHoles()
{
    // Fails when the core library does not supply the hole-punching function.
    auto holes = BRIDGE_CORE(Client_UserNetHoles);
    if (!holes)
        return false;
    {
        std::lock_guard<std::mutex> lock(g_holePunchLock);
        char mac[bridge::kTextField];
        char message[21] = {};
        bridge::copyBounded(mac, peerMac.c_str(), sizeof(mac));
        // The fixed message text "1000" passed to the core call.
        bridge::copyBounded(message, "1000", sizeof(message));
        std::cout << "打洞MAC" << peerMac << std::endl;
        std::cout << "打洞MSG" << message << std::endl;
        int relaySocket = 0;
        const int status = holes(mac, message, &relaySocket);
        // The relay socket comes from the output parameter; success is judged afterwards by the
        // feedback read.
        socket = relaySocket;
        std::cout << "zhuantai:" << status << ",socket_n:" << relaySocket << std::endl;
    }
    // Set before relayRecv so later send, recv and close take the relay path.
    mode = 2;
    char feedback[bridge::kTextField + 1] = {};
    int received = 0;
    if (!relayRecv(feedback, bridge::kTextField, &received))
        return false;
    std::cout << "收到连接反馈" << feedback << std::endl;
    char unit[bridge::kTextField] = {};
    bridge::copyBounded(unit, messageType.c_str(), sizeof(unit));
    if (!relaySend(unit, sizeof(unit)))
        return false;
    std::cout << "发送消息类型" << messageType << std::endl;
    // True only if a feedback unit arrived and its first byte is not NUL.
    return received != 0 && feedback[0] != '\0';
}

void KV_Cont_Objet::dropSocket()
{
    // The exchange makes only one thread get the handle to close; relay handles (mode 2) are only
    // zeroed by callers, never closed here.
    const int s = socket.exchange(0);
    if (mode == 1 && s > 0)
        UDT::close(s);
}

// Mode 1 sends the whole buffer over UDT, mode 2 in relay units; a failed send zeroes the handle
// (mode 1 also closes it) and a successful one refreshes lastActive.
bool KV_Cont_Objet::send(const char* data, int length)
{
    if (closed || length < 0)
        return false;
    bool ok = false;
    if (mode == 1) {
        ok = udtSendAll(socket, data, length);
        if (!ok)
            dropSocket();
    } else if (mode == 2) {
        ok = relaySend(data, length);
        if (!ok)
            socket = 0;
    }
    if (ok)
        touch();
    return ok;
}

// Mode 1 makes a single UDT::recv, which may return fewer bytes than capacity; mode 2 fills the
// whole capacity unit by unit. received may be null.
bool KV_Cont_Objet::recv(char* buffer, int capacity, int* received)
{
    if (closed || capacity < 0)
        return false;
    int count = 0;
    bool ok = false;
    if (mode == 1) {
        count = UDT::recv(socket, buffer, capacity, 0);
        ok = count != UDT::ERROR;
        if (!ok)
            dropSocket();
    } else if (mode == 2) {
        ok = relayRecv(buffer, capacity, &count);
        if (!ok)
            socket = 0;
    }
    if (received)
        *received = ok ? count : 0;
    if (ok)
        touch();
    return ok;
}

// Unlike recv, mode 1 waits for exactly length bytes; mode 2 reads as many whole units as needed
// to cover length.
bool KV_Cont_Objet::recvExact(char* buffer, int length)
{
    if (closed || length < 0)
        return false;
    bool ok = false;
    if (mode == 1) {
        ok = udtRecvExact(socket, buffer, length);
        if (!ok)
            dropSocket();
    } else if (mode == 2) {
        int count = 0;
        ok = relayRecv(buffer, length, &count);
        if (!ok)
            socket = 0;
    }
    if (ok)
        touch();
    return ok;
}

bool KV_Cont_Objet::sendMessage(const std::string& text)
{
    // Zero-filled fixed field, so the peer's recvMessage reads exactly one field whatever the
    // text's length.
    char message[bridge::kTextField] = {};
    bridge::copyBounded(message, text.c_str(), sizeof(message));
    return send(message, sizeof(message));
}

bool KV_Cont_Objet::recvMessage(std::string& text)
{
    char message[bridge::kTextField + 1] = {};
    if (!recvExact(message, bridge::kTextField))
        return false;
    // The extra byte terminates the text; it ends at the first NUL inside the field.
    message[bridge::kTextField] = '\0';
    text = message;
    return true;
}

// Reads one whole unit from the relay socket, as many calls as it takes; on success reported is
// always kTextField.
bool KV_Cont_Objet::relayUnit(char* unit, int* reported)
{
    auto recvFn = BRIDGE_CORE(ClientRecv);
    if (!recvFn)
        return false;
    // A unit may arrive in pieces; it is complete after 1025 bytes.
    int got = 0;
    while (got < bridge::kTextField) {
        int n = 0;
        if (recvFn(socket, unit + got, bridge::kTextField - got, &n) != 0 || n <= 0)
            return false;
        got += n;
    }
    *reported = got;
    return true;
}

// Sends full units, then the rest zero-padded to one unit; with 1025-byte units, 2100 bytes go as
// 1025, 1025 and 50 padded to 1025. A length of 0 sends nothing.
bool KV_Cont_Objet::relaySend(const char* data, int length)
{
    auto sendFn = BRIDGE_CORE(ClientSend);
    if (!sendFn)
        return false;
    int offset = 0;
    while (length - offset > bridge::kTextField) {
        if (sendFn(socket, data + offset, bridge::kTextField) != 0)
            return false;
        offset += bridge::kTextField;
    }
    if (length - offset > 0) {
        char unit[bridge::kTextField] = {};
        std::memcpy(unit, data + offset, static_cast<size_t>(length - offset));
        if (sendFn(socket, unit, bridge::kTextField) != 0)
            return false;
    }
    return true;
}

// Reads units until capacity is covered; the last unit is cut to the space left and its remainder
// dropped, e.g. capacity 1500 takes 1025 then 475 bytes of a second unit.
bool KV_Cont_Objet::relayRecv(char* buffer, int capacity, int* received)
{
    *received = 0;
    int offset = 0;
    char unit[bridge::kTextField];
    while (capacity - offset > 0) {
        std::memset(unit, 0, sizeof(unit));
        int reported = 0;
        if (!relayUnit(unit, &reported))
            return false;
        const int take = std::min(capacity - offset, bridge::kTextField);
        std::memcpy(buffer + offset, unit, static_cast<size_t>(take));
        offset += take;
        *received += std::min(reported, take);
    }
    return true;
}

bool KV_Cont_Objet::close()
{
    // Only the first call does the work; later calls return true, and send and recv fail once
    // closed is set.
    if (closed.exchange(true))
        return true;
    std::cout << "开始关闭socket接口" << std::endl;
    const int s = socket.exchange(0);
    if (mode == 1) {
        if (s > 0)
            UDT::close(s);
    } else if (mode == 2 && s > 0) {
        auto closeFn = BRIDGE_CORE(ClientCloseSock);
        // A missing close function or a nonzero result returns false, while closed stays set.
        if (!closeFn || closeFn(s) != 0)
            return false;
    }
    std::cout << "成功关闭socket接口" << std::endl;
    return true;
}

extern "C" {

// Only a successful connection is listed; the returned pointer is owned by the list and stays
// valid until DLL_Cont_close or the idle cleaner removes it. Null or empty MAC gives null; null
// addresses or type are taken as empty.
CLIENTBRIDGE_EXPORT KV_Cont_Objet*
DLL_Cont_connect(const char* lanAddresses, const char* peerMac, const char* messageType)
{
    if (!peerMac || !*peerMac)
        return nullptr;
    auto connection = std::make_shared<KV_Cont_Objet>();
    if (!connection->connectTo(lanAddresses ? lanAddresses : "", peerMac, messageType ? messageType : ""))
        return nullptr;
    std::lock_guard<std::mutex> lock(g_liveListLock);
    g_liveConnections.push_back(connection);
    return connection.get();
}

CLIENTBRIDGE_EXPORT KV_Cont_Objet* DLL_Cont_setsocket(int socket, int mode)
{
    // Wraps an existing handle without listing it; the caller owns it until DLL_add_socket_list or
    // adoptConnection. Null if allocation fails.
    return new (std::nothrow) KV_Cont_Objet(socket, mode);
}

// Takes ownership of the pointer; an already listed pointer is refused so it never gets two
// owners, and touch keeps the cleaner from closing it at once.
CLIENTBRIDGE_EXPORT bool DLL_add_socket_list(KV_Cont_Objet* connection)
{
    if (!connection)
        return false;
    std::lock_guard<std::mutex> lock(g_liveListLock);
    if (findListed(connection) != g_liveConnections.end())
        return false;
    connection->touch();
    g_liveConnections.push_back(std::shared_ptr<KV_Cont_Objet>(connection));
    return true;
}

CLIENTBRIDGE_EXPORT bool DLL_Cont_send(KV_Cont_Objet* connection, const char* data, int length)
{
    if (!connection)
        return false;
    try {
        // The copy keeps the object alive during the send even if the cleaner or DLL_Cont_close
        // removes it meanwhile; unlisted pointers are refused.
        std::shared_ptr<KV_Cont_Objet> use = listed(connection);
        if (!use) {
            std::cout << "socket已经不存在了" << std::endl;
            return false;
        }
        return use->send(data, length);
    } catch (...) {
        return false;
    }
}

CLIENTBRIDGE_EXPORT bool DLL_Cont_recv(KV_Cont_Objet* connection, char* buffer, int capacity, int* received)
{
    if (!connection)
        return false;
    try {
        // Same lookup as DLL_Cont_send: only listed connections are used, and the copy lives until
        // the receive returns.
        std::shared_ptr<KV_Cont_Objet> use = listed(connection);
        if (!use) {
            std::cout << "socket已经不存在了" << std::endl;
            return false;
        }
        return use->recv(buffer, capacity, received);
    } catch (...) {
        return false;
    }
}

CLIENTBRIDGE_EXPORT bool DLL_Cont_close(KV_Cont_Objet* connection)
{
    if (!connection)
        return false;
    try {
        std::shared_ptr<KV_Cont_Objet> owned;
        {
            std::lock_guard<std::mutex> lock(g_liveListLock);
            auto it = findListed(connection);
            // An unlisted pointer, such as one the cleaner already closed, returns true with
            // nothing done.
            if (it == g_liveConnections.end())
                return true;
            owned = *it;
            g_liveConnections.erase(it);
        }
        // The object is freed when the last shared_ptr copy is released, here or in a concurrent
        // send or recv.
        const bool ok = owned->close();
        std::cout << "正常清理socket" << std::endl;
        return ok;
    } catch (...) {
        return false;
    }
}

CLIENTBRIDGE_EXPORT bool DLL_Cont_listening(AcceptCallback callback, int port)
{
    // One listener object serves the whole process; each call replaces its callback and starts
    // another listening thread, and every thread sees the newest callback.
    static KV_Cont_Objet* listener = new KV_Cont_Objet();
    listener->acceptCallback = callback;
    std::thread(listening, listener, port).detach();
    return true;
}

} // extern "C"
