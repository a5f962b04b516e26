// The bounded reader of the library's boost text archives.

#include "TextArchiveReader.h"

#include <boost/archive/basic_archive.hpp>

#include <limits>

namespace bridge {

namespace {

    // The signature read expects a length of at most its own size; a shorter text is read and then
    // refused by the comparison.
    const char SIGNATURE[] = "serialization::archive";

    bool isSpace(char c)
    {
        // The same characters that isspace treats as white space in the C locale.
        return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    }

} // namespace

// m_text is a reference, so the text must outlive the reader; a zero library version or one above
// this build's BOOST_ARCHIVE_VERSION is refused.
TextArchiveReader::TextArchiveReader(const std::string& text)
    : m_text(text)
{
    std::string signature;
    read(signature, sizeof(SIGNATURE) - 1);
    if (ok() && signature != SIGNATURE) {
        fail("not a text archive");
    }
    std::uint64_t version = 0;
    bool negative = false;
    const unsigned newest = static_cast<unsigned>(boost::archive::BOOST_ARCHIVE_VERSION());
    if (ok() && (!number(false, newest, &version, &negative) || version == 0)) {
        fail("library version outside 1 to " + std::to_string(newest));
    }
}

bool TextArchiveReader::ok() const
{
    return m_error.empty();
}

const std::string& TextArchiveReader::error() const
{
    return m_error;
}

void TextArchiveReader::fail(const std::string& reason)
{
    // Only the first failure is kept, with the position appended, e.g. "number expected at byte
    // 23".
    if (ok()) {
        m_error = reason + " at byte " + std::to_string(m_at);
    }
}

bool TextArchiveReader::number(bool negativeAllowed, std::uint64_t limit, std::uint64_t* magnitude, bool* negative)
{
    if (!ok()) {
        return false;
    }
    while (m_at < m_text.size() && isSpace(m_text[m_at])) {
        ++m_at;
    }
    *negative = negativeAllowed && m_at < m_text.size() && m_text[m_at] == '-';
    if (*negative) {
        ++m_at;
    }
    const size_t first = m_at;
    std::uint64_t value = 0;
    for (; m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9'; ++m_at) {
        const unsigned digit = static_cast<unsigned>(m_text[m_at] - '0');
        // Overflow is checked before multiplying: with limit 2147483648, reading "2147483649"
        // reaches value 214748364, and 2147483648 - 2147483640 = 8 < 9 fails.
        if (value > limit / 10 || limit - value * 10 < digit) {
            fail("number out of range");
            return false;
        }
        value = value * 10 + digit;
    }
    if (m_at == first) {
        fail("number expected");
        return false;
    }
    *magnitude = value;
    return true;
}

// Example: "6 fenwar" gives length 6, skips the space and takes "fenwar". A zero length needs no
// bytes; the separator is skipped if present.
void TextArchiveReader::read(std::string& value, size_t maxLength)
{
    std::uint64_t length = 0;
    bool negative = false;
    if (!number(false, std::numeric_limits<std::uint64_t>::max(), &length, &negative)) {
        return;
    }
    // The length is followed by one separator, then the bytes.
    const size_t left = m_text.size() - m_at;
    if (length > maxLength) {
        fail("text of " + std::to_string(length) + " bytes, at most " + std::to_string(maxLength) + " allowed");
        return;
    }
    // The extra byte is the separator, so a length that reaches the end of the text is refused.
    if (length > 0 && length + 1 > left) {
        fail("text of " + std::to_string(length) + " bytes, only " + std::to_string(left) + " left");
        return;
    }
    if (m_at < m_text.size()) {
        ++m_at;
    }
    value.assign(m_text, m_at, static_cast<size_t>(length));
    m_at += static_cast<size_t>(length);
}

void TextArchiveReader::read(bool& value)
{
    std::uint64_t magnitude = 0;
    bool negative = false;
    // Limit 1 accepts only 0 and 1; "2" fails as out of range.
    if (number(false, 1, &magnitude, &negative)) {
        value = magnitude != 0;
    }
}

void TextArchiveReader::read(std::int32_t& value)
{
    std::uint64_t magnitude = 0;
    bool negative = false;
    // The limit is 2^31 so that -2147483648 is accepted; the positive value 2147483648 is refused
    // below.
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    if (!number(true, limit, &magnitude, &negative)) {
        return;
    }
    if (!negative && magnitude == limit) {
        fail("number out of range");
        return;
    }
    // The negation is done in 64 bits, where a magnitude up to 2^31 always fits.
    value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<std::int32_t>(magnitude);
}

void TextArchiveReader::read(std::int64_t& value)
{
    std::uint64_t magnitude = 0;
    bool negative = false;
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (!number(true, limit, &magnitude, &negative)) {
        return;
    }
    if (!negative && magnitude == limit) {
        fail("number out of range");
        return;
    }
    // Two's complement: the magnitude's negation, also for the smallest value.
    value = negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
}

void TextArchiveReader::readClassHeader()
{
    // Both are unsigned 32-bit numbers; anything but "0 0" fails.
    std::uint64_t tracking = 0;
    std::uint64_t version = 0;
    bool negative = false;
    if (number(false, std::numeric_limits<std::uint32_t>::max(), &tracking, &negative)
        && number(false, std::numeric_limits<std::uint32_t>::max(), &version, &negative)
        && (tracking != 0 || version != 0)) {
        fail("class header other than untracked version 0");
    }
}

} // namespace bridge
