#include "PageImage.h"

#include <algorithm>
#include <cmath>

namespace backend {
namespace {

    // A page side counts as at most this many pixels: that many rows of one pixel (4 bytes
    // each) make 4 GiB, and the largest image, 2^30 x 2^30 pixels of 3 bytes, stays within qint64.
    constexpr qint64 MAX_SIDE_PIXELS = qint64(1) << 30;
    // The information header Ghostscript writes (BITMAPINFOHEADER); others are longer or shorter.
    constexpr quint32 INFO_HEADER_BYTES = 40;
    constexpr int GREY_COLOURS = 256;

    // The pixels of a page side at this resolution, one more for the rounding. The side comes
    // from the PDF as it is: huge, infinite or not a number, all taken as MAX_SIDE_PIXELS.
    qint64 sidePixels(double points, int dpi)
    {
        const double exact = std::ceil(std::abs(points) * std::max(dpi, 0) / 72.0) + 1;
        return exact < double(MAX_SIDE_PIXELS) ? qint64(exact) : MAX_SIDE_PIXELS;
    }

    int bitsPerPixel(bool color)
    {
        return color ? 24 : 8;
    }

    quint32 littleEndian(const QByteArray& bytes, int at, int size)
    {
        quint32 value = 0;
        for (int index = size - 1; index >= 0; --index) {
            value = (value << 8) | quint8(bytes[at + index]);
        }
        return value;
    }

} // namespace

qint64 pageImagePixelBytes(const QSizeF& points, int dpi, bool color)
{
    const qint64 width = sidePixels(points.width(), dpi);
    const qint64 height = sidePixels(points.height(), dpi);
    return ((width * (color ? 3 : 1) + 3) & ~qint64(3)) * height;
}

qint64 pageImageHeaderBytes(bool color)
{
    return BMP_HEADERS_BYTES + (color ? 0 : GREY_PALETTE_BYTES);
}

qint64 pageImageFileBytes(const QSizeF& points, int dpi, bool color)
{
    return pageImageHeaderBytes(color) + pageImagePixelBytes(points, dpi, color);
}

qint64 checkPageImageHeaders(const QByteArray& headers, const QSizeF& points, int dpi, bool color, QString* wrong)
{
    if (headers.size() < BMP_HEADERS_BYTES || !headers.startsWith("BM")) {
        *wrong = QStringLiteral("it does not start with a BMP header");
        return -1;
    }
    const qint64 fileBytes = littleEndian(headers, 2, 4);
    const qint64 offset = littleEndian(headers, 10, 4);
    const quint32 infoBytes = littleEndian(headers, 14, 4);
    const qint64 width = qint32(littleEndian(headers, 18, 4));
    const qint64 height = qint32(littleEndian(headers, 22, 4));
    const quint32 planes = littleEndian(headers, 26, 2);
    const int bits = int(littleEndian(headers, 28, 2));
    const quint32 compression = littleEndian(headers, 30, 4);
    const quint32 colours = littleEndian(headers, 46, 4);
    if (infoBytes != INFO_HEADER_BYTES || planes != 1 || compression != 0 || offset != pageImageHeaderBytes(color)
        || (colours != 0 && (color || colours != GREY_COLOURS))) {
        *wrong = QStringLiteral("it is no plain BMP (information header of %1 bytes, %2 planes, compression %3, "
                                "%4 colours, pixels from byte %5)")
                     .arg(infoBytes)
                     .arg(planes)
                     .arg(compression)
                     .arg(colours)
                     .arg(offset);
        return -1;
    }
    const double measuredWidth = std::abs(points.width()) * dpi / 72.0;
    const double measuredHeight = std::abs(points.height()) * dpi / 72.0;
    if (bits != bitsPerPixel(color) || width < 1 || height < 1 || std::abs(double(width) - measuredWidth) >= 1
        || std::abs(double(height) - measuredHeight) >= 1) {
        *wrong = QStringLiteral("it is an image of %1 x %2 pixels of %3 bits, not one of %4 x %5 pixels of %6 "
                                "bits as the page was measured")
                     .arg(width)
                     .arg(height)
                     .arg(bits)
                     .arg(std::round(measuredWidth))
                     .arg(std::round(measuredHeight))
                     .arg(bitsPerPixel(color));
        return -1;
    }
    const qint64 whole = offset + ((width * bits / 8 + 3) & ~qint64(3)) * height;
    if (fileBytes != whole) {
        *wrong = QStringLiteral("its header promises %1 bytes where its rows take %2").arg(fileBytes).arg(whole);
        return -1;
    }
    return whole;
}

} // namespace backend
