#include "MD5.h"

#include <algorithm>
#include <cstring>

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QString>

namespace {

constexpr int HEX_TEXT_LENGTH = 32;
constexpr qint64 FILE_PIECE_SIZE = 4096;

} // namespace

MD5::MD5()
{
    std::memset(m_digest, 0, sizeof(m_digest));
}

MD5::MD5(const char* hexText)
    : MD5()
{
    // A text of the wrong length would make the pair reader run past its end (or stop short):
    // only the full 32-character form is taken.
    if (!hexText || std::strlen(hexText) != HEX_TEXT_LENGTH) {
        return;
    }
    for (int i = 0; i < DIGEST_SIZE; ++i) {
        const char pair[3] = {hexText[2 * i], hexText[2 * i + 1], '\0'};
        m_digest[i] = static_cast<unsigned char>(HexTextToInt(pair));
    }
}

void MD5::GenerateMD5(const char* data, int length)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (data && length > 0) {
        hash.addData(data, length);
    }
    const QByteArray result = hash.result();
    std::memcpy(m_digest, result.constData(), sizeof(m_digest));
}

std::string MD5::ToString() const
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(HEX_TEXT_LENGTH);
    for (unsigned char byte : m_digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

MD5 MD5::operator^(const MD5& other) const
{
    MD5 combined;
    for (int i = 0; i < DIGEST_SIZE; ++i) {
        combined.m_digest[i] = static_cast<unsigned char>(m_digest[i] ^ other.m_digest[i]);
    }
    return combined;
}

bool MD5::operator==(const MD5& other) const
{
    return std::memcmp(m_digest, other.m_digest, sizeof(m_digest)) == 0;
}

int MD5::HexTextToInt(const char* text)
{
    if (!text) {
        return 0;
    }
    if (text[0] == '0' && text[1] == 'X') {
        text += 2;
    }
    // Unsigned so that an overlong text wraps instead of overflowing.
    unsigned value = 0;
    for (; *text; ++text) {
        const char c = *text;
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            break;
        }
        value = value * 16 + digit;
    }
    return static_cast<int>(value);
}

namespace Q_MD5 {

QByteArray getFileMd5(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "file open error.";
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    // The size at opening bounds the read; a file that shrinks meanwhile ends the loop at its end.
    qint64 remaining = file.size();
    while (remaining > 0) {
        const QByteArray piece = file.read(std::min(remaining, FILE_PIECE_SIZE));
        if (piece.isEmpty()) {
            break;
        }
        hash.addData(piece);
        remaining -= piece.size();
    }
    // A failed read is not the end of the file: the digest of a part would pass for the whole.
    if (file.error() != QFileDevice::NoError) {
        return QByteArray();
    }
    file.close();
    return hash.result().toHex();
}

} // namespace Q_MD5
