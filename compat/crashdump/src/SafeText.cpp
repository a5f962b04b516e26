/*
 * Builds NUL-terminated text in a caller-supplied buffer without allocating, for use inside a
 * crash handler. Every character goes through addChar, which drops what does not fit and sets
 * m_overflowed instead of writing past the end. The number formatters collect digits in small
 * reversed arrays and then append them most significant first. WriteAll and TextLength are plain
 * loops over write and the bytes.
 */
#include "crashdump/SafeText.h"

#include <cerrno>

#include <unistd.h>

namespace crashdump {

SafeText::SafeText(char* buffer, size_t capacity)
    : m_buffer(buffer)
    , m_capacity(capacity)
{
    // The buffer must hold at least one byte, since the first byte is written unconditionally.
    m_buffer[0] = '\0';
}

SafeText& SafeText::add(const char* text)
{
    return add(text, TextLength(text));
}

SafeText& SafeText::add(const char* text, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        addChar(text[i]);
    }
    return *this;
}

SafeText& SafeText::addChar(char c)
{
    // One byte is kept for the NUL, so a capacity of 256 holds 255 characters.
    if (m_size + 1 >= m_capacity) {
        m_overflowed = true;
        return *this;
    }
    m_buffer[m_size++] = c;
    m_buffer[m_size] = '\0';
    return *this;
}

// Example: 0x1A with minDigits 8 collects "A1", pads six zeros and appends "0000001A".
SafeText& SafeText::addHex(uint64_t value, int minDigits)
{
    static const char digits[] = "0123456789ABCDEF";
    char reversed[16];
    int count = 0;
    do {
        reversed[count++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0 && count < 16);
    for (int i = count; i < minDigits && i < 16; ++i) {
        addChar('0');
    }
    while (count > 0) {
        addChar(reversed[--count]);
    }
    return *this;
}

SafeText& SafeText::addDec(int64_t value)
{
    // Work on the magnitude as unsigned so that the smallest value does not overflow.
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        addChar('-');
        // Two's-complement negation: -5 gives 5, and INT64_MIN gives 9223372036854775808 without
        // overflowing.
        magnitude = ~magnitude + 1;
    }
    char reversed[20];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) {
        addChar(reversed[--count]);
    }
    return *this;
}

// Writes exactly digits digits (at most 20) and drops higher ones: 45 with 3 gives "045", 1234
// with 3 gives "234".
SafeText& SafeText::addDecFixed(uint64_t value, int digits)
{
    char reversed[20];
    for (int i = 0; i < digits && i < 20; ++i) {
        reversed[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    for (int i = (digits < 20 ? digits : 20) - 1; i >= 0; --i) {
        addChar(reversed[i]);
    }
    return *this;
}

void SafeText::clear()
{
    m_size = 0;
    m_overflowed = false;
    m_buffer[0] = '\0';
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write of zero bytes is treated as failure, so the loop cannot spin without progress.
        if (written == 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// text must not be null.
size_t TextLength(const char* text)
{
    size_t size = 0;
    while (text[size] != '\0') {
        ++size;
    }
    return size;
}

} // namespace crashdump
