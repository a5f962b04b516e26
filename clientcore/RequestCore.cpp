/*
 * Shared machinery behind every request: one library-wide hole-punching object, the service
 * address, a Payload of zero-filled fixed-width fields, and a Connection over a UDT client that
 * sends headed packets and reads replies. connectToService finds the service and stores its
 * address. connect, which singleRequest and labelledRequest use, only reuses that stored address,
 * so a call that goes through connectToService must succeed first. Raw replies are read by
 * receiveText up to a NUL or a close, and framed replies by UdtBlockRecv after an opening packet.
 * deliver hands each reply to the caller's buffer with its length, and say prints one whole line
 * per call.
 */
#include "clientcore-private.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <udt/udt.h>

#include "peervane/ClientUdpHoles.h"
#include "peervane/PeerWait.h"

namespace clientcore {

// Zero until a connectToService call succeeds; every connect() and the hole-punching login read it
// from there.
std::atomic<uint32_t> serviceAddress { 0 };

namespace {

    // Created when the library is loaded, destroyed when it is unloaded.
    UDPHOLES::CClientUdpHoles holePunching;

    const char* const REQUEST_PORT = "9013";

} // namespace

// Every file reaches the same hole-punching object through this function.
UDPHOLES::CClientUdpHoles& holes()
{
    return holePunching;
}

// Zero-filled, so unset fields, gaps between fields and the bytes after short text are all zero.
Payload::Payload(size_t size)
    : m_bytes(size, '\0')
{
}

// Does nothing when text is null or the field would pass the end, e.g. a field at 50 of width 50
// in a 56-byte payload. Copies up to width bytes and adds no terminator.
void Payload::text(size_t offset, size_t width, const char* text)
{
    if (!text || offset + width > m_bytes.size())
        return;
    std::memcpy(&m_bytes[offset], text, strnlen(text, width));
}

// Silently skipped when the four bytes do not fit.
void Payload::number(size_t offset, int32_t value)
{
    if (offset + sizeof(value) <= m_bytes.size())
        std::memcpy(&m_bytes[offset], &value, sizeof(value));
}

Connection::Connection()
    : m_udt(REQUEST_PORT)
{
}

bool Connection::connect()
{
    // Success here is a return of 0, while the overload without arguments returns the address it
    // found, with 0 meaning failure.
    return m_udt.UdtCliConnect(serviceAddress.load()) == 0;
}

bool Connection::connectToService()
{
    const uint32_t address = m_udt.UdtCliConnect();
    if (address == 0)
        return false;
    serviceAddress.store(address);
    return true;
}

bool Connection::send(int32_t command, const Payload& payload)
{
    // Header: command, flag 1, and the payload size as length.
    const UDT_PTP::PACKAGE_HEAD head { command, 1, payload.size() };
    return UDT_PTP::myudt::ConstUdtBlockSend(m_udt.sock, &head, payload.data()) == 0;
}

bool Connection::sendOpening(int32_t count, int32_t len)
{
    // The header doubles as the body: count is how many requests follow, and len is given by the
    // callers as 12.
    const UDT_PTP::PACKAGE_HEAD head { OPENING_PACKET, count, len };
    return UDT_PTP::myudt::ConstUdtBlockSend(m_udt.sock, &head, reinterpret_cast<const char*>(&head)) == 0;
}

bool Connection::receiveRaw(std::string& text, int capacity)
{
    return receiveText(m_udt.sock, text, capacity);
}

bool Connection::receiveFramed(std::string& text)
{
    // The reply text is taken up to the first NUL in this MAX_REPLY_TEXT-sized buffer.
    std::vector<char> buffer(UDT_PTP::MAX_REPLY_TEXT);
    UDT_PTP::PACKAGE_HEAD head {};
    if (UDT_PTP::myudt::UdtBlockRecv(m_udt.sock, &head, buffer.data()) != 0)
        return false;
    text.assign(buffer.data());
    return true;
}

bool receiveText(int sock, std::string& text, int capacity)
{
    // The service ends a reply with a NUL, or closes; a long reply may come in several parts,
    // all within one exchange's wait.
    text.clear();
    // capacity - 1 leaves room for the NUL that deliver writes, e.g. capacity 50 gives at most 49
    // characters. A capacity of 1 or less gives an empty text and true.
    const size_t limit = capacity > 1 ? static_cast<size_t>(capacity - 1) : 0;
    peervane::Exchange exchange(sock);
    char chunk[4096];
    bool any = false;
    while (text.size() < limit) {
        const int wanted = static_cast<int>(std::min(sizeof(chunk), limit - text.size()));
        const int got = exchange.recvSome(chunk, wanted);
        // A close or error ends the reply: true if anything arrived, false if nothing did.
        if (got <= 0)
            return any;
        any = true;
        // Bytes after the NUL in the same chunk are dropped.
        const void* end = std::memchr(chunk, '\0', static_cast<size_t>(got));
        if (end) {
            text.append(chunk, static_cast<const char*>(end) - chunk);
            return true;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
    // Reaching the limit without a NUL returns true with the text cut at the limit.
    return true;
}

void deliver(const std::string& text, char* reply, int* length)
{
    // Writes size + 1 bytes including the NUL, so reply must hold that many.
    std::memcpy(reply, text.c_str(), text.size() + 1);
    *length = static_cast<int>(text.size());
}

// Returns 0 with the reply delivered, or 1. Only a connect failure prints a line (when name is
// given); a send or receive failure returns 1 silently.
int singleRequest(const char* name, int32_t command, const Payload& payload, char* reply, int* length, int capacity)
{
    Connection connection;
    if (!connection.connect()) {
        if (name)
            say(std::string(name) + ":error 连接失败");
        return 1;
    }
    std::string text;
    if (!connection.send(command, payload) || !connection.receiveRaw(text, capacity))
        return 1;
    deliver(text, reply, length);
    return 0;
}

// Like singleRequest, but always with REPLY_CAPACITY. It prints failureLine as given on a connect
// failure, and label followed by the reply on success.
int labelledRequest(const char* failureLine,
    const char* label,
    int32_t command,
    const Payload& payload,
    char* reply,
    int* length)
{
    Connection connection;
    if (!connection.connect()) {
        say(failureLine);
        return 1;
    }
    std::string text;
    if (!connection.send(command, payload) || !connection.receiveRaw(text, REPLY_CAPACITY))
        return 1;
    deliver(text, reply, length);
    if (label)
        say(label + text);
    return 0;
}

bool sendAll(int sock, const char* data, int len)
{
    peervane::Exchange exchange(sock);
    // Whether all bytes went out is decided by peervane::Exchange::sendAll.
    return exchange.sendAll(data, len);
}

void say(const std::string& text)
{
    // One write for the whole line: calls run on many threads at once, and stdout is locked
    // per call, so a separate newline could land after another thread's text.
    const std::string line = text + '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string lastTransportError()
{
    // UDT's last error text, as it stands when this is called.
    return UDT::getlasterror().getErrorMessage();
}

bool hasComma(const char* text)
{
    // A null text counts as having no comma.
    return text && std::strchr(text, ',') != nullptr;
}

} // namespace clientcore
