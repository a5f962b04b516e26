#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pomelo {

class RouteDictionary;

// Message layer inside a data package: "flag | [id] | [route] | body".
// flag = (type << 1) | routeCompressed; bit 0x10 marks a gzip body, which this library
// does not decode. id: base-128 varint, least-significant group first (requests and
// responses). route: 1 length byte + text, or a 2-byte big-endian dictionary code
// (requests, notifies and pushes).
enum MessageType : int {
    MessageRequest = 0,
    MessageNotify = 1,
    MessageResponse = 2,
    MessagePush = 3,
};

constexpr uint8_t kFlagRouteCompressed = 0x01;
constexpr uint8_t kFlagGzip = 0x10;
constexpr size_t kMaxVarintBytes = 5; // enough for 32 bits

struct Message
{
    int type = 0;
    uint32_t id = 0;
    std::string route; // resolved text, also for a compressed route
    bool routeCompressed = false;
    uint16_t routeCode = 0; // when routeCompressed
    std::string body;
};

void encodeVarint(uint32_t value, std::string* out);
// Reads a varint at *pos of data; advances *pos. False when truncated or over 32 bits.
bool decodeVarint(const std::string& data, size_t* pos, uint32_t* value);

// Encodes one message. The route travels as its code when dictionary is given and holds it.
// False when the route is empty or longer than 255 bytes where it must be sent.
bool encodeMessage(int type,
    uint32_t id,
    const std::string& route,
    const RouteDictionary* dictionary,
    const std::string& body,
    std::string* out);

// Decodes one message; a compressed route is resolved through dictionary. False with a
// short reason for a gzip or unknown flag, a truncated id or route, a route holding a NUL,
// or an unknown code.
bool decodeMessage(const std::string& data, const RouteDictionary& dictionary, Message* out, std::string* reason);

} // namespace pomelo
