#pragma once

#include <string>

#include <QByteArray>

class QString;

// An MD5 digest (RFC 1321) of a block of memory, held as its 16 bytes and shown as
// 32 lower-case hexadecimal characters. A new object holds the zero digest.
class MD5
{
public:
    MD5();
    MD5(const MD5& other) = default;
    MD5& operator=(const MD5& other) = default;

    // The digest from its text form: 32 hexadecimal characters, two per byte, each pair read
    // with HexTextToInt (so only lower-case digits count). A null text or one of any other length
    // gives the zero digest.
    explicit MD5(const char* hexText);

    // Replaces the digest with that of the length bytes at data. A length of 0 (or less) is the
    // empty message; data may then be null.
    void GenerateMD5(const char* data, int length);

    // 32 lower-case hexadecimal characters in digest order, leading zeros kept.
    std::string ToString() const;

    // The two digests combined byte by byte with exclusive or.
    MD5 operator^(const MD5& other) const;
    bool operator==(const MD5& other) const;
    bool operator!=(const MD5& other) const { return !(*this == other); }

    // Reads a hexadecimal number the way the digest text form is read: a leading "0X" (upper-case
    // X only) is skipped, then lower-case hexadecimal digits are taken until the first other
    // character. "0X1f" is 31, "1F" is 1 and "0x10" is 0; a null text or no digits give 0.
    static int HexTextToInt(const char* text);

private:
    static constexpr int DIGEST_SIZE = 16;
    unsigned char m_digest[DIGEST_SIZE];
};

namespace Q_MD5 {

// The MD5 digest of a file's content as 32 lower-case hexadecimal characters, read in pieces of
// 4096 bytes; empty when the file cannot be opened or a read fails. Reading stops at the size the
// file had when it was opened, or earlier at its end if it shrinks meanwhile. Safe on any thread.
QByteArray getFileMd5(const QString& path);

} // namespace Q_MD5
