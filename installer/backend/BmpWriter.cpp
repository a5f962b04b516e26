/*
 * Turns an in-memory page image into a BMP file. writeBmp checks the image, sizes its padded rows
 * and headers, and fills both headers with putU16 and putU32. It then streams the header, the grey
 * palette when there is one, and the rows through a 1 MiB stdio buffer into "<path>.part". That
 * file is renamed onto path only when every write, the close and the rename succeed.
 */
#include "BmpWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <QFile>

namespace backend {
namespace {

constexpr int FILE_HEADER_BYTES = 14;
constexpr int INFO_HEADER_BYTES = 40;
constexpr int PALETTE_BYTES = 256 * 4;
constexpr size_t WRITE_BUFFER_BYTES = 1 << 20;

// Stores the low byte first (little-endian); putU32 chains two of these, so 0x00012345 becomes 45
// 23 01 00.
void putU16(uchar* at, quint32 value)
{
    at[0] = uchar(value);
    at[1] = uchar(value >> 8);
}

void putU32(uchar* at, quint32 value)
{
    putU16(at, value);
    putU16(at + 2, value >> 16);
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

bool writeBmp(const QString& path, const PageImage& image, int dpi, QString* error)
{
    const int bytesPerPixel = image.bitsPerPixel / 8;
    // bytesPerPixel is 3 or 1, and rows shorter than width times that are refused, so each row
    // read below stays within its own bytes.
    if ((image.bitsPerPixel != 24 && image.bitsPerPixel != 8) || image.width <= 0 || image.height <= 0
        || image.pixels == nullptr || image.bytesPerRow < qint64(image.width) * bytesPerPixel) {
        *error = QStringLiteral("%1: not a page image").arg(path);
        return false;
    }
    const bool grey = image.bitsPerPixel == 8;
    const qint64 rowBytes = qint64(image.width) * bytesPerPixel;
    // Rounds up to a multiple of 4: a 101-pixel row at 24 bits is 303 bytes, padded to 304.
    const qint64 paddedRowBytes = (rowBytes + 3) & ~qint64(3);
    const qint64 pixelBytes = paddedRowBytes * image.height;
    const qint64 headerBytes = FILE_HEADER_BYTES + INFO_HEADER_BYTES + (grey ? PALETTE_BYTES : 0);
    // The BMP size fields hold 32 bits, so the whole file must fit in them.
    if (headerBytes + pixelBytes > std::numeric_limits<quint32>::max()) {
        *error = QStringLiteral("%1: a page of %2 x %3 pixels is too large for a BMP file")
                     .arg(path)
                     .arg(image.width)
                     .arg(image.height);
        return false;
    }

    // BITMAPFILEHEADER and BITMAPINFOHEADER, little-endian; the height is positive, so the rows
    // are stored bottom-up.
    uchar header[FILE_HEADER_BYTES + INFO_HEADER_BYTES] = {};
    // 300 dpi gives 300 * 10000 / 254 = 11811.02, rounded to 11811 pixels per metre.
    const quint32 pixelsPerMetre = quint32(qRound(dpi * 10000.0 / 254.0));
    header[0] = 'B';
    header[1] = 'M';
    putU32(header + 2, quint32(headerBytes + pixelBytes));
    putU32(header + 10, quint32(headerBytes));
    uchar* info = header + FILE_HEADER_BYTES;
    putU32(info, INFO_HEADER_BYTES);
    putU32(info + 4, quint32(image.width));
    putU32(info + 8, quint32(image.height));
    putU16(info + 12, 1);
    putU16(info + 14, quint32(image.bitsPerPixel));
    putU32(info + 20, quint32(pixelBytes));
    putU32(info + 24, pixelsPerMetre);
    putU32(info + 28, pixelsPerMetre);

    const QByteArray partPath = QFile::encodeName(path + QStringLiteral(".part"));
    // O_EXCL turns a leftover temporary file into a failure instead of overwriting it, and
    // O_NOFOLLOW refuses a symbolic link there.
    const int descriptor = ::open(partPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        *error = QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(partPath), systemError(errno));
        return false;
    }
    std::FILE* file = ::fdopen(descriptor, "wb");
    // Without a stream the descriptor is still open here, so it is closed and the empty file
    // removed.
    if (file == nullptr) {
        const int code = errno;
        ::close(descriptor);
        ::unlink(partPath.constData());
        *error = QStringLiteral("cannot write %1: %2").arg(QFile::decodeName(partPath), systemError(code));
        return false;
    }
    std::vector<char> buffer(WRITE_BUFFER_BYTES);
    // The buffer is declared before the fclose below and so outlives the stream that uses it.
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());

    bool good = std::fwrite(header, sizeof header, 1, file) == 1;
    if (grey) {
        uchar palette[PALETTE_BYTES] = {};
        for (int level = 0; level < 256; ++level) {
            // Entry n has blue, green and red all set to n, so grey level n shows as that grey.
            palette[level * 4] = palette[level * 4 + 1] = palette[level * 4 + 2] = uchar(level);
        }
        good = good && std::fwrite(palette, sizeof palette, 1, file) == 1;
    }
    const char padding[3] = {};
    const size_t paddingBytes = size_t(paddedRowBytes - rowBytes);
    // Writes the last image row first, because a positive height means bottom-up rows.
    for (int row = image.height - 1; good && row >= 0; --row) {
        const uchar* line = image.pixels + qint64(row) * image.bytesPerRow;
        good = std::fwrite(line, size_t(rowBytes), 1, file) == 1
            && (paddingBytes == 0 || std::fwrite(padding, paddingBytes, 1, file) == 1);
    }
    // errno is taken before fclose, which could change it.
    int code = good ? 0 : errno;
    if (std::fclose(file) != 0 && good) {
        good = false;
        code = errno;
    }
    if (good && ::rename(partPath.constData(), QFile::encodeName(path).constData()) != 0) {
        good = false;
        code = errno;
    }
    if (!good) {
        ::unlink(partPath.constData());
        *error = QStringLiteral("cannot write %1: %2").arg(path, systemError(code));
    }
    return good;
}

} // namespace backend
