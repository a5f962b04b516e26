// peer-service: a fake of the peer service for the client core library's tests.
//
// It listens on 127.0.0.1 only, on ports the system chooses, and prints them first:
//   ports request=P picture=P control=P relay=P files=P
// The tests point the library at these ports (PEERVANE_PORT_9013 and so on). Every packet it
// receives is kept before it is answered and printed as "rec <channel> <connection> <hex>" at
// the next "sync" command. Channels: req (requests, 9013), pic (pictures, 9015), ctl
// (hole-punching datagrams, 9014), relay (peer connections, 9016), file (offline files, 9017).
//
// Commands on standard input, one per line:
//   push <key> <hex>|!close|!silent   a one-time answer for key ("-" is the empty answer)
//   set <key> <hex>|!close|!silent    the standing answer for key
//   reset                             forget every scripted answer
//   release                           end every silent hold now open
//   sync <token>                      answered by "synced <token>" once the earlier lines are done
// "!close" closes the connection instead of answering; "!silent" answers nothing and keeps the
// connection open, recording what more the client sends, until the client closes it or a
// "release" comes.
// Keys: req:<command>, pic, file:open, file:info, file:down, ctl:<verb>, relay (answer text
// "join" or "refuse"). Without a script, requests and files are answered "1#" plus a NUL and
// datagrams "OK". Replies to requests that follow an opening packet (command 153) are framed
// (12-byte head, then the text); the others are sent raw. The service ends when its input
// closes or when it is sent SIGTERM.

#include "PeerScript.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include <udt/udt.h>

namespace {

constexpr int32_t OPENING_PACKET = 153;
constexpr int32_t MAX_PAYLOAD = 16 * 1024 * 1024;
constexpr int OPENING_HEAD = 64;
constexpr int FILE_INFO = 344;
constexpr int ANNOUNCEMENT = 200;
constexpr int RELAY_MESSAGE = 20;

PeerScript script;

const Answer DEFAULT_TEXT { false, false, std::string("1#\0", 3) };

bool sendAll(UDTSOCKET sock, const char* data, int len)
{
    int done = 0;
    while (done < len) {
        const int sent = UDT::send(sock, data + done, len - done, 0);
        if (sent == UDT::ERROR || sent <= 0)
            return false;
        done += sent;
    }
    return true;
}

bool recvExact(UDTSOCKET sock, char* data, int len)
{
    int done = 0;
    while (done < len) {
        const int got = UDT::recv(sock, data + done, len - done, 0);
        if (got == UDT::ERROR || got <= 0)
            return false;
        done += got;
    }
    return true;
}

int32_t readInt(const char* data)
{
    int32_t value;
    std::memcpy(&value, data, sizeof(value));
    return value;
}

// Waits until the client closes, recording anything more it sends on the channel.
void drain(UDTSOCKET sock, const char* channel, int connection)
{
    char buffer[8192];
    for (;;) {
        const int got = UDT::recv(sock, buffer, sizeof(buffer), 0);
        if (got == UDT::ERROR || got <= 0)
            return;
        script.record(channel, connection, buffer, got);
    }
}

// A silent answer: keeps the connection open without answering until the client closes it or
// the test releases every hold.
void holdSilently(UDTSOCKET sock, const char* channel, int connection)
{
    const int released = script.releases();
    const int pollMs = 100;
    UDT::setsockopt(sock, 0, UDT_RCVTIMEO, &pollMs, sizeof(pollMs));
    char buffer[8192];
    while (script.releases() == released) {
        const int got = UDT::recv(sock, buffer, sizeof(buffer), 0);
        if (got > 0)
            script.record(channel, connection, buffer, got);
        else if (UDT::getlasterror().getErrorCode() != CUDTException::ETIMEOUT)
            return;
    }
}

// Sends a scripted answer; false when the exchange ends here (closed, silent or failed).
bool answerWith(UDTSOCKET sock, const Answer& answer, const char* channel, int connection)
{
    if (answer.silent) {
        holdSilently(sock, channel, connection);
        return false;
    }
    return !answer.close && sendAll(sock, answer.bytes.data(), static_cast<int>(answer.bytes.size()));
}

void serveRequests(UDTSOCKET sock)
{
    const int connection = script.newConnection();
    bool framed = false;
    for (;;) {
        char head[12];
        if (!recvExact(sock, head, sizeof(head)))
            break;
        const int32_t command = readInt(head);
        const int32_t len = readInt(head + 8);
        if (len < 0 || len > MAX_PAYLOAD)
            break;
        std::string packet(head, sizeof(head));
        packet.resize(sizeof(head) + len);
        if (!recvExact(sock, &packet[sizeof(head)], len))
            break;
        script.record("req", connection, packet.data(), packet.size());
        if (command == OPENING_PACKET) {
            framed = true;
            continue;
        }
        const Answer answer = script.next("req:" + std::to_string(command), DEFAULT_TEXT);
        if (answer.close)
            break;
        if (answer.silent) {
            holdSilently(sock, "req", connection);
            break;
        }
        if (framed) {
            const int32_t replyHead[3] = { command, 1, static_cast<int32_t>(answer.bytes.size()) };
            if (!sendAll(sock, reinterpret_cast<const char*>(replyHead), sizeof(replyHead)))
                break;
        }
        if (!sendAll(sock, answer.bytes.data(), static_cast<int>(answer.bytes.size())))
            break;
    }
    UDT::close(sock);
}

void servePicture(UDTSOCKET sock)
{
    const int connection = script.newConnection();
    char head[64];
    if (recvExact(sock, head, sizeof(head))) {
        const int32_t len = readInt(head + 8);
        if (len >= 0 && len <= MAX_PAYLOAD) {
            std::string packet(head, sizeof(head));
            packet.resize(sizeof(head) + len);
            if (recvExact(sock, &packet[sizeof(head)], len)) {
                script.record("pic", connection, packet.data(), packet.size());
                if (answerWith(sock, script.next("pic", DEFAULT_TEXT), "pic", connection))
                    drain(sock, "pic", connection);
            }
        }
    }
    UDT::close(sock);
}

// Reads one fixed-size packet and answers it from the script; false when the exchange ends.
bool filePacket(UDTSOCKET sock, int connection, int size, const char* key, int32_t* command)
{
    std::string packet(size, '\0');
    if (!recvExact(sock, &packet[0], size))
        return false;
    script.record("file", connection, packet.data(), packet.size());
    if (command)
        *command = readInt(packet.data());
    return answerWith(sock, script.next(key, DEFAULT_TEXT), "file", connection);
}

void serveFiles(UDTSOCKET sock)
{
    const int connection = script.newConnection();
    char first[OPENING_HEAD];
    if (recvExact(sock, first, sizeof(first))) {
        script.record("file", connection, first, sizeof(first));
        const bool download = readInt(first) == 64;
        if (answerWith(sock, script.next(download ? "file:down" : "file:open", DEFAULT_TEXT), "file", connection)) {
            if (download || filePacket(sock, connection, FILE_INFO, "file:info", nullptr))
                drain(sock, "file", connection);
        }
    }
    UDT::close(sock);
}

void serveRelay(UDTSOCKET sock)
{
    const int connection = script.newConnection();
    char announcement[ANNOUNCEMENT];
    if (recvExact(sock, announcement, sizeof(announcement))) {
        script.record("relay", connection, announcement, sizeof(announcement));
        const Answer answer = script.next("relay", Answer { false, false, "join" });
        const int32_t joined = (!answer.close && answer.bytes == "join") ? 1 : 0;
        if (answer.silent) {
            holdSilently(sock, "relay", connection);
        } else if (sendAll(sock, reinterpret_cast<const char*>(&joined), sizeof(joined)) && joined) {
            // The peer's side of the stream: the first message, then an echo of everything.
            char message[RELAY_MESSAGE];
            if (recvExact(sock, message, sizeof(message))) {
                script.record("relay", connection, message, sizeof(message));
                char buffer[8192];
                for (;;) {
                    const int got = UDT::recv(sock, buffer, sizeof(buffer), 0);
                    if (got == UDT::ERROR || got <= 0)
                        break;
                    script.record("relay", connection, buffer, got);
                    if (!sendAll(sock, buffer, got))
                        break;
                }
            }
        }
    }
    UDT::close(sock);
}

UDTSOCKET listenUdt(int& port)
{
    const UDTSOCKET sock = UDT::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock == UDT::INVALID_SOCK
        || UDT::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == UDT::ERROR
        || UDT::listen(sock, 64) == UDT::ERROR)
        return UDT::INVALID_SOCK;
    int len = sizeof(address);
    UDT::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &len);
    port = ntohs(address.sin_port);
    return sock;
}

void acceptLoop(UDTSOCKET listener, void (*serve)(UDTSOCKET))
{
    for (;;) {
        sockaddr_in peer {};
        int len = sizeof(peer);
        const UDTSOCKET sock = UDT::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
        if (sock == UDT::INVALID_SOCK)
            return;
        std::thread(serve, sock).detach();
    }
}

void serveControl(int udp)
{
    char datagram[65536];
    for (;;) {
        sockaddr_in from {};
        socklen_t len = sizeof(from);
        const ssize_t got = ::recvfrom(udp, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0)
            return;
        script.record("ctl", 0, datagram, static_cast<size_t>(got));
        const std::string text(datagram, static_cast<size_t>(got));
        const std::string verb = text.substr(0, text.find('\n'));
        const Answer answer = script.next("ctl:" + verb, Answer { false, false, "OK" });
        if (!answer.close && !answer.silent)
            ::sendto(udp, answer.bytes.data(), answer.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

int listenUdp(int& port)
{
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (udp < 0 || ::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return -1;
    socklen_t len = sizeof(address);
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&address), &len);
    port = ntohs(address.sin_port);
    return udp;
}

bool parseAnswer(const std::string& text, Answer& answer)
{
    answer = Answer {};
    if (text == "!close") {
        answer.close = true;
        return true;
    }
    if (text == "!silent") {
        answer.silent = true;
        return true;
    }
    return fromHex(text, answer.bytes);
}

} // namespace

int main()
{
    UDT::startup();
    int ports[5] = {};
    const UDTSOCKET requests = listenUdt(ports[0]);
    const UDTSOCKET pictures = listenUdt(ports[1]);
    const int control = listenUdp(ports[2]);
    const UDTSOCKET relay = listenUdt(ports[3]);
    const UDTSOCKET files = listenUdt(ports[4]);
    if (requests == UDT::INVALID_SOCK || pictures == UDT::INVALID_SOCK || control < 0 || relay == UDT::INVALID_SOCK
        || files == UDT::INVALID_SOCK) {
        std::fprintf(stderr, "peer-service: cannot listen: %s\n", UDT::getlasterror().getErrorMessage());
        return 1;
    }
    std::thread(acceptLoop, requests, serveRequests).detach();
    std::thread(acceptLoop, pictures, servePicture).detach();
    std::thread(serveControl, control).detach();
    std::thread(acceptLoop, relay, serveRelay).detach();
    std::thread(acceptLoop, files, serveFiles).detach();
    script.line("ports request=" + std::to_string(ports[0]) + " picture=" + std::to_string(ports[1]) + " control="
        + std::to_string(ports[2]) + " relay=" + std::to_string(ports[3]) + " files=" + std::to_string(ports[4]));

    std::string input;
    while (std::getline(std::cin, input)) {
        std::istringstream words(input);
        std::string verb, key, value;
        words >> verb >> key >> value;
        Answer answer;
        if (verb == "sync") {
            script.flush("synced " + key);
        } else if (verb == "reset") {
            script.reset();
        } else if (verb == "release") {
            script.release();
        } else if ((verb == "push" || verb == "set") && !key.empty() && parseAnswer(value, answer)) {
            if (verb == "push")
                script.push(key, answer);
            else
                script.set(key, answer);
        } else {
            script.line("error " + input);
        }
    }
    // Input closed: the test that started the service is gone or done with it.
    std::_Exit(0);
}
