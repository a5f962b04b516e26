/*
 * Frames bodies into packages and splits the received byte stream back into them. PackageReader
 * appends reads to m_buffer and hands out packages from m_start, dropping consumed bytes on the
 * next feed(). Its first error is kept in m_failure, which makes feed() ignore data and next()
 * repeat the error until clear().
 */
#include "Package.h"

#include "pomelo/pomelo.h"

namespace pomelo {

bool encodePackage(int type, const std::string& body, std::string* out)
{
    // For example, a 300-byte data body gets the header 0x04 0x00 0x01 0x2C.
    if (type < PackageHandshake || type > PackageKick || body.size() > kMaxPackageLength) {
        return false;
    }
    out->clear();
    out->reserve(kPackageHeaderSize + body.size());
    out->push_back(static_cast<char>(type));
    out->push_back(static_cast<char>((body.size() >> 16) & 0xFF));
    out->push_back(static_cast<char>((body.size() >> 8) & 0xFF));
    out->push_back(static_cast<char>(body.size() & 0xFF));
    out->append(body);
    return true;
}

// A limit above what the length field holds is lowered to that maximum.
PackageReader::PackageReader(size_t maxBody)
    : m_maxBody(maxBody < kMaxPackageLength ? maxBody : kMaxPackageLength)
{
}

void PackageReader::feed(const char* data, size_t size)
{
    if (m_failure != nullptr || size == 0) {
        return;
    }
    // Drop what was consumed before growing, so a long session does not keep every byte.
    if (m_start > 0) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    m_buffer.append(data, size);
}

PackageReader::Result PackageReader::next(Package* out, const char** reason)
{
    if (m_failure != nullptr) {
        *reason = m_failure;
        return Result::Error;
    }
    const size_t available = m_buffer.size() - m_start;
    if (available < kPackageHeaderSize) {
        return Result::NeedMore;
    }
    const auto* header = reinterpret_cast<const unsigned char*>(m_buffer.data() + m_start);
    const int type = header[0];
    const size_t length = (size_t(header[1]) << 16) | (size_t(header[2]) << 8) | size_t(header[3]);
    // Both checks run on the header alone, before the body arrives. For example, type 9, or a
    // length of 0x100000 with maxBody 65536, fails at once.
    if (type < PackageHandshake || type > PackageKick) {
        m_failure = PC_REASON_PACKAGE;
    } else if (length > m_maxBody) {
        m_failure = PC_REASON_TOO_LARGE;
    }
    if (m_failure != nullptr) {
        *reason = m_failure;
        return Result::Error;
    }
    if (available < kPackageHeaderSize + length) {
        return Result::NeedMore;
    }
    out->type = type;
    out->body.assign(m_buffer, m_start + kPackageHeaderSize, length);
    m_start += kPackageHeaderSize + length;
    // When everything is consumed the buffer is reset, so the next feed() has nothing to erase.
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    return Result::Package;
}

void PackageReader::clear()
{
    m_buffer.clear();
    m_start = 0;
    m_failure = nullptr;
}

} // namespace pomelo
