#pragma once

// A reader of the boost text archives that the library exchanges with peers and keeps in its
// resume records, for the few kinds of value they hold: texts, 32- and 64-bit numbers, flags
// and the header of a class of version 0. Each length is checked against its limit and
// against the bytes left before anything is stored, so a forged length costs nothing. The
// first refused value stops the reader: later reads change nothing and ok() stays false.

#include <cstddef>
#include <cstdint>
#include <string>

namespace bridge {

class TextArchiveReader
{
public:
    // Reads the archive header ("22 serialization::archive <library version>"); a library
    // version newer than this build's boost writes is refused, as boost refuses it.
    explicit TextArchiveReader(const std::string& text);

    // A text of at most maxLength bytes: its length, one separator and its bytes.
    void read(std::string& value, size_t maxLength);
    // "0" or "1".
    void read(bool& value);
    void read(std::int32_t& value);
    void read(std::int64_t& value);
    // The tracking level and the version written before the first instance of a class;
    // only untracked version 0, the form of every class the library archives, is accepted.
    void readClassHeader();

    bool ok() const;
    // Why the reader stopped (empty while ok()).
    const std::string& error() const;

private:
    // A decimal number after white space, as the archive's stream reads it; false unless its
    // magnitude is at most limit (a sign only where negativeAllowed).
    bool number(bool negativeAllowed, std::uint64_t limit, std::uint64_t* magnitude, bool* negative);
    void fail(const std::string& reason);

    const std::string& m_text;
    size_t m_at = 0;
    std::string m_error;
};

} // namespace bridge
