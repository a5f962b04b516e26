#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pomelo {

// Package layer: "type:1 | length:3 big-endian | body:length".
enum PackageType : int {
    PackageHandshake = 1, // JSON, client first, then the server's answer
    PackageHandshakeAck = 2, // empty, client to server
    PackageHeartbeat = 3, // empty, both ways
    PackageData = 4, // one message
    PackageKick = 5, // JSON, server to client
};

constexpr size_t kPackageHeaderSize = 4;
constexpr size_t kMaxPackageLength = 0xFFFFFF; // what the 3-byte length field holds

struct Package
{
    int type = 0;
    std::string body;
};

// Frames body as one package. False when the body does not fit the length field.
bool encodePackage(int type, const std::string& body, std::string* out);

// Splits the TCP byte stream into packages, whatever the reads' boundaries. The header is
// checked as soon as it is complete, so an unknown type or an oversize length is refused
// before its body is buffered. After an error the reader stays failed until clear().
class PackageReader
{
public:
    enum class Result {
        Package, // *out holds the next package
        NeedMore, // no complete package buffered
        Error, // *reason says why; the stream cannot be resynchronised
    };

    explicit PackageReader(size_t maxBody);

    void feed(const char* data, size_t size);
    Result next(Package* out, const char** reason);
    void clear();

private:
    std::string m_buffer;
    size_t m_start = 0; // first unconsumed byte of m_buffer
    size_t m_maxBody;
    const char* m_failure = nullptr;
};

} // namespace pomelo
