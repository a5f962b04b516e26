#pragma once

#include <cstddef>
#include <cstdint>

namespace crashdump {

// Text built in a buffer the caller owns, without allocating or locking, so that it can be
// used inside a signal handler. Text that does not fit is cut off and overflowed() says so;
// the buffer always stays terminated by a null byte.
class SafeText
{
public:
    // capacity counts the terminating null byte and must be at least 1.
    SafeText(char* buffer, size_t capacity);

    SafeText& add(const char* text);
    SafeText& add(const char* text, size_t size);
    SafeText& addChar(char c);
    // Upper-case hexadecimal, at least minDigits digits (zero-padded), no prefix.
    SafeText& addHex(uint64_t value, int minDigits);
    SafeText& addDec(int64_t value);
    // Zero-padded decimal of exactly digits digits (higher digits are dropped).
    SafeText& addDecFixed(uint64_t value, int digits);

    void clear();
    const char* data() const { return m_buffer; }
    size_t size() const { return m_size; }
    bool overflowed() const { return m_overflowed; }

private:
    char* m_buffer;
    size_t m_capacity;
    size_t m_size = 0;
    bool m_overflowed = false;
};

// Writes all of data to fd, going on after short writes and interrupted calls. Returns false
// on the first failing write. Async-signal-safe.
bool WriteAll(int fd, const char* data, size_t size);

// Length of a null-terminated text. Async-signal-safe.
size_t TextLength(const char* text);

} // namespace crashdump
