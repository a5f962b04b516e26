/*
 * Builds minimal picture files in memory for tests: a GIF whose logical screen and single frame
 * can differ in size and place, and a PNG with a chosen header size and an empty image stream.
 * Chunk lengths and checksums are computed so the files parse. write() stores either on disk.
 */
#include "PictureBytes.h"

#include <QFile>
#include <QtEndian>

namespace PictureBytes {

namespace {

    // Little-endian, as GIF stores sizes: 300 gives the bytes 0x2c then 0x01.
    void append16(QByteArray* bytes, int value)
    {
        bytes->append(char(value & 0xff));
        bytes->append(char((value >> 8) & 0xff));
    }

    void append32BigEndian(QByteArray* bytes, quint32 value)
    {
        char buffer[4];
        // PNG stores chunk lengths, sizes and checksums big-endian.
        qToBigEndian(value, buffer);
        bytes->append(buffer, 4);
    }

    quint32 crc32(const QByteArray& bytes)
    {
        quint32 crc = 0xffffffffu;
        for (const char byte : bytes) {
            crc ^= quint8(byte);
            for (int bit = 0; bit < 8; ++bit) {
                // The mask is all ones when the low bit is 1 and zero otherwise, so the polynomial
                // is applied without a branch.
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
            }
        }
        // The final inversion completes the CRC-32 that PNG chunks carry.
        return ~crc;
    }

    void appendChunk(QByteArray* png, const QByteArray& type, const QByteArray& data)
    {
        // The length counts only the data, while the checksum covers the type and data together.
        append32BigEndian(png, quint32(data.size()));
        png->append(type + data);
        append32BigEndian(png, crc32(type + data));
    }

} // namespace

QByteArray gif(const QSize& screen, const QPoint& frameAt, const QSize& frame)
{
    QByteArray bytes("GIF89a");
    append16(&bytes, screen.width());
    append16(&bytes, screen.height());
    bytes.append(char(0x80)); // a global colour table of two entries
    bytes.append(char(0));
    bytes.append(char(0));
    bytes.append(QByteArray("\x00\x00\x00\xff\xff\xff", 6));
    bytes.append(char(0x2c));
    // The frame's place and size are written as given, independent of the screen size.
    append16(&bytes, frameAt.x());
    append16(&bytes, frameAt.y());
    append16(&bytes, frame.width());
    append16(&bytes, frame.height());
    bytes.append(char(0));
    // LZW minimum code size 2, one sub-block: clear, 0, 0, end.
    bytes.append(QByteArray("\x02\x02\x44\x01\x00", 5));
    bytes.append(char(0x3b));
    return bytes;
}

QByteArray pngHeader(const QSize& size)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    // Width and height go into the header even when there is no pixel data to match them.
    append32BigEndian(&header, quint32(size.width()));
    append32BigEndian(&header, quint32(size.height()));
    header.append(QByteArray("\x08\x02\x00\x00\x00", 5)); // 8-bit RGB, no interlace
    appendChunk(&png, "IHDR", header);
    appendChunk(&png, "IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)); // an empty stream
    appendChunk(&png, "IEND", QByteArray());
    return png;
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // False if the file cannot be opened or fewer bytes were written than given.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace PictureBytes
