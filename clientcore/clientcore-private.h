#pragma once

// The request machinery shared by all exports: payload building, one connection to the
// service with raw and framed replies, reply delivery, console lines and the error log.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "peervane/UdtPtp.h"

namespace UDPHOLES {
class CClientUdpHoles;
}

namespace clientcore {

// Reply capacities of the caller's buffers, including the NUL.
constexpr int REPLY_CAPACITY = 65535;
constexpr int SMALL_REPLY_CAPACITY = 255;
constexpr int BATCH_REPLY_CAPACITY = 50;

constexpr int32_t OPENING_PACKET = 153;
constexpr uint16_t HOLE_PORT = 9014;

// The service's address, set by the login functions, 0 until one of them reached it.
extern std::atomic<uint32_t> serviceAddress;

// The process's one hole-punching object, alive while the library is loaded.
UDPHOLES::CClientUdpHoles& holes();

// A request payload of fixed size, zero-filled, with bounded text fields.
class Payload
{
public:
    explicit Payload(size_t size);
    // Copies text up to its NUL or width bytes to offset; the rest of the field stays zero.
    void text(size_t offset, size_t width, const char* text);
    void number(size_t offset, int32_t value);
    const char* data() const { return m_bytes.data(); }
    int size() const { return static_cast<int>(m_bytes.size()); }

private:
    std::vector<char> m_bytes;
};

// One connection to the service on the request port; closed when destroyed.
class Connection
{
public:
    Connection();
    // To the remembered service address; false when none is known or the connect fails.
    bool connect();
    // To the service the peer layer names; remembers its address. False on failure.
    bool connectToService();
    bool send(int32_t command, const Payload& payload);
    // The opening packet {153, count, len}, sent with its own first len bytes as payload.
    bool sendOpening(int32_t count, int32_t len);
    // A raw reply: bytes up to a NUL, the peer's close or capacity - 1 bytes. False when the
    // receive failed before any byte arrived.
    bool receiveRaw(std::string& text, int capacity);
    // One framed reply.
    bool receiveFramed(std::string& text);
    int socket() const { return m_udt.sock; }

private:
    UDT_PTP::myudt m_udt;
};

// Stores text in reply (NUL-terminated) and its length in *length.
void deliver(const std::string& text, char* reply, int* length);

// One request on its own connection with a raw reply, delivered to reply/length on success.
// name: printed with ":error 连接失败" when the service cannot be reached (null: nothing).
// Returns 0, or 1 when the connection, the request or the reply fails.
int singleRequest(const char* name,
    int32_t command,
    const Payload& payload,
    char* reply,
    int* length,
    int capacity = REPLY_CAPACITY);

// As singleRequest(), but printing failureLine whole when the service cannot be reached and,
// after an answer, label followed by the reply (null label: nothing).
int labelledRequest(const char* failureLine,
    const char* label,
    int32_t command,
    const Payload& payload,
    char* reply,
    int* length);

// A raw reply of at most capacity - 1 bytes on any UDT socket (see Connection::receiveRaw),
// waiting at most the peer layer's exchange wait for it; the socket's own time-outs stay.
bool receiveText(int sock, std::string& text, int capacity);

// Sends all len bytes on a UDT socket within the exchange wait; false on a transport error or
// when the peer takes none for that long.
bool sendAll(int sock, const char* data, int len);

// Writes text and a line end to standard output.
void say(const std::string& text);
// The text of the peer layer's last transport error on this thread.
std::string lastTransportError();

bool hasComma(const char* text);

} // namespace clientcore

// The error log: kind 1 "kz_net_err.log", 2 "u_net_err.log", 3 "p_net_err.log",
// 4 "c_net_err.log", 6 "Pipe_Msg.log", others "unusual_err.log", all under "LOG_TEXT/";
// falls back to "all_err_info.log", then to standard output. True when written to a file.
bool WriteErrLog(int kind, const char* message);
bool WriteErrLogStr(int kind, const std::string& message);
