/*
 * Encodes and decodes the message layer carried in a data package's body. encodeMessage() writes
 * the flag byte, then a varint id for requests and responses, then a route for requests, notifies
 * and pushes; the route goes as a dictionary code when the dictionary holds it. decodeMessage()
 * reads the same layout back and resolves codes through the dictionary. The helpers below decide
 * which fields each type has.
 */
#include "Message.h"

#include "RouteDictionary.h"

namespace pomelo {

namespace {

    bool hasId(int type)
    {
        return type == MessageRequest || type == MessageResponse;
    }

    bool hasRoute(int type)
    {
        return type == MessageRequest || type == MessageNotify || type == MessagePush;
    }

} // namespace

// Seven bits per byte, low group first, with the high bit set on all but the last byte; e.g. 300
// gives 0xAC 0x02, and 0 gives a single 0x00 byte.
void encodeVarint(uint32_t value, std::string* out)
{
    do {
        uint8_t group = value & 0x7F;
        value >>= 7;
        if (value != 0) {
            group |= 0x80;
        }
        out->push_back(static_cast<char>(group));
    } while (value != 0);
}

// Accumulates in 64 bits so a fifth group reaching above 32 bits is caught. A fifth byte that
// still has its high bit set fails, as does running off the end of data.
bool decodeVarint(const std::string& data, size_t* pos, uint32_t* value)
{
    uint64_t result = 0;
    for (size_t i = 0; i < kMaxVarintBytes; ++i) {
        if (*pos >= data.size()) {
            return false;
        }
        const uint8_t byte = static_cast<uint8_t>(data[(*pos)++]);
        result |= uint64_t(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            if (result > 0xFFFFFFFFu) {
                return false;
            }
            *value = static_cast<uint32_t>(result);
            return true;
        }
    }
    return false;
}

bool encodeMessage(int type,
    uint32_t id,
    const std::string& route,
    const RouteDictionary* dictionary,
    const std::string& body,
    std::string* out)
{
    if (type < MessageRequest || type > MessagePush) {
        return false;
    }
    uint16_t code = 0;
    // A route missing from the dictionary, or no dictionary at all, falls back to text, which must
    // then be 1 to 255 bytes to fit its length byte. Responses carry no route and ignore route.
    const bool compressed = hasRoute(type) && dictionary != nullptr && dictionary->codeFor(route, &code);
    if (hasRoute(type) && !compressed && (route.empty() || route.size() > 255)) {
        return false;
    }
    out->clear();
    out->reserve(1 + kMaxVarintBytes + 1 + route.size() + body.size());
    // For example, a request with a compressed route gives flag 0x01, an uncompressed push gives
    // 0x06 and a response gives 0x04.
    out->push_back(static_cast<char>((type << 1) | (compressed ? kFlagRouteCompressed : 0)));
    if (hasId(type)) {
        encodeVarint(id, out);
    }
    if (compressed) {
        out->push_back(static_cast<char>(code >> 8));
        out->push_back(static_cast<char>(code & 0xFF));
    } else if (hasRoute(type)) {
        out->push_back(static_cast<char>(route.size()));
        out->append(route);
    }
    out->append(body);
    return true;
}

bool decodeMessage(const std::string& data, const RouteDictionary& dictionary, Message* out, std::string* reason)
{
    if (data.empty()) {
        *reason = "empty message";
        return false;
    }
    const uint8_t flag = static_cast<uint8_t>(data[0]);
    if (flag & kFlagGzip) {
        *reason = "gzip body not supported";
        return false;
    }
    // Bits 0x20 to 0x80 lie outside the flag layout; types 4 to 7 in bits 1 to 3 are refused just
    // below.
    if (flag & 0xE0) {
        *reason = "unknown flag bits";
        return false;
    }
    Message message;
    message.type = (flag >> 1) & 0x07;
    message.routeCompressed = (flag & kFlagRouteCompressed) != 0;
    if (message.type > MessagePush) {
        *reason = "unknown message type";
        return false;
    }
    size_t pos = 1;
    if (hasId(message.type) && !decodeVarint(data, &pos, &message.id)) {
        *reason = "bad message id";
        return false;
    }
    if (!hasRoute(message.type)) {
        if (message.routeCompressed) {
            *reason = "route flag on a response";
            return false;
        }
    } else if (message.routeCompressed) {
        // For example, bytes 0x01 0x2C give code 300, which must be in the dictionary.
        if (data.size() - pos < 2) {
            *reason = "truncated route code";
            return false;
        }
        message.routeCode = static_cast<uint16_t>((uint8_t(data[pos]) << 8) | uint8_t(data[pos + 1]));
        pos += 2;
        const std::string* route = dictionary.routeFor(message.routeCode);
        if (route == nullptr) {
            *reason = "unknown route code " + std::to_string(message.routeCode);
            return false;
        }
        message.route = *route;
    } else {
        if (pos >= data.size()) {
            *reason = "truncated route";
            return false;
        }
        const size_t length = uint8_t(data[pos++]);
        // length is at most 255. The check is a subtraction so it cannot overflow, since pos is at
        // most data.size() here.
        if (data.size() - pos < length) {
            *reason = "truncated route";
            return false;
        }
        message.route.assign(data, pos, length);
        pos += length;
        // Routes reach the application as C text, which a NUL would cut.
        if (message.route.find('\0') != std::string::npos) {
            *reason = "NUL in route";
            return false;
        }
    }
    message.body.assign(data, pos, std::string::npos);
    *out = std::move(message);
    return true;
}

} // namespace pomelo
