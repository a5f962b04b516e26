/*
 * Writes a PDF of JPEG pages straight to a file, keeping in memory only the byte offset of each
 * object for the closing cross-reference table. Open truncates the file, writes the header and
 * reserves object numbers 1 and 2; each AddPage then appends three numbered objects (the image
 * with the JPEG bytes as a DCTDecode stream, a content stream placing it, and the page); Finish
 * writes the page tree and catalog into the reserved numbers, then the table and trailer. Write
 * tracks the running offset and keeps a failure flag that stays set, so the calls in between can
 * ignore its result. JpegFrame reads a JPEG's pixel size and component count from its frame header
 * without decoding it.
 */
#include "ImagePdfWriter.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

namespace {

constexpr int JPEG_QUALITY = 94;
// Object 1 is the catalog and 2 the page tree, written last; the pages come in between.
constexpr int CATALOG_OBJECT = 1;
constexpr int PAGES_OBJECT = 2;

QByteArray number(double value)
{
    // The 'f' format gives fixed notation with three decimals and never an exponent, which PDF
    // numbers cannot carry.
    return QByteArray::number(value, 'f', 3);
}

} // namespace

QByteArray ImagePdfWriter::EncodeJpeg(const QImage& image)
{
    if (image.isNull()) {
        return QByteArray();
    }
    // JPEG has no alpha: a transparent page is painted on white paper.
    QImage opaque = image;
    // Composited over white using premultiplied colour: each channel becomes c + 255 - a, which
    // cannot exceed 255 because a premultiplied c is at most a. For example, half-transparent red
    // (128,0,0,128) becomes (255,127,127); a = 0 gives white.
    if (image.hasAlphaChannel()) {
        opaque = QImage(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        opaque.setDevicePixelRatio(1);
        QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < opaque.height(); ++y) {
            const QRgb* from = reinterpret_cast<const QRgb*>(source.constScanLine(y));
            QRgb* to = reinterpret_cast<QRgb*>(opaque.scanLine(y));
            for (int x = 0; x < opaque.width(); ++x) {
                const int a = qAlpha(from[x]);
                to[x] = qRgb(qRed(from[x]) + 255 - a, qGreen(from[x]) + 255 - a, qBlue(from[x]) + 255 - a);
            }
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(JPEG_QUALITY);
    // A failed encode yields an empty array, which AddPage then refuses because JpegFrame needs at
    // least 4 bytes.
    return writer.write(opaque) ? bytes : QByteArray();
}

bool ImagePdfWriter::JpegFrame(const QByteArray& jpeg, int* components, QSize* pixels)
{
    const auto byte = [&jpeg](int at) { return static_cast<uchar>(jpeg.at(at)); };
    // The data must start with the start-of-image marker, FF D8.
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) {
        return false;
    }
    int at = 2;
    // Each segment starts with FF, its marker byte and a 2-byte big-endian length that counts
    // itself but not the two marker bytes.
    while (at + 4 <= jpeg.size()) {
        if (byte(at) != 0xFF) {
            return false;
        }
        const int marker = byte(at + 1);
        // Extra FF fill bytes before a marker are skipped one at a time.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        const int length = (byte(at + 2) << 8) | byte(at + 3);
        // A start-of-frame segment (any but DHT, JPG and DAC, which share the range).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // The header's precision byte sits at at+4, the height at at+5..6, the width at
            // at+7..8 and the component count at at+9, so a length under 8 or a segment running
            // past the end cannot hold them.
            if (length < 8 || at + 2 + length > jpeg.size()) {
                return false;
            }
            *pixels = QSize((byte(at + 7) << 8) | byte(at + 8), (byte(at + 5) << 8) | byte(at + 6));
            *components = byte(at + 9);
            return !pixels->isEmpty() && (*components == 1 || *components == 3 || *components == 4);
        }
        if (marker == 0xDA || length < 2) {
            return false; // the picture's data began without a frame
        }
        // Moves past the marker's 2 bytes plus the segment length, to the next FF.
        at += 2 + length;
    }
    return false;
}

bool ImagePdfWriter::Open(const QString& path)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    m_offset = 0;
    // Finish fills in these two offsets, so the first NewObject returns 3.
    m_offsets = { 0, 0 }; // the catalog and the page tree, written last
    m_pages.clear();
    m_failed = false;
    return Write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

int ImagePdfWriter::NewObject()
{
    // The offset is taken before any of the object is written, and its number is its 1-based
    // position in m_offsets.
    m_offsets.append(m_offset);
    return m_offsets.size();
}

bool ImagePdfWriter::Write(const QByteArray& bytes)
{
    // After a failed write nothing more reaches the file, but m_offset keeps counting, so only the
    // result is affected.
    if (!m_failed && m_file.write(bytes) != bytes.size()) {
        m_failed = true;
    }
    m_offset += bytes.size();
    return !m_failed;
}

bool ImagePdfWriter::AddPage(const QSizeF& pagePoints, const QByteArray& jpeg)
{
    int components = 0;
    QSize pixels;
    if (!m_file.isOpen() || pagePoints.isEmpty() || !JpegFrame(jpeg, &components, &pixels)) {
        return false;
    }
    // Example: 1000x2000 pixels on a 612x792 page are shown at 396x792 points.
    const QSizeF shown = QSizeF(pixels).scaled(pagePoints, Qt::KeepAspectRatio);

    // Each page takes three consecutive object numbers: image, contents, page.
    const int image = NewObject();
    QByteArray head = QByteArray::number(image) + " 0 obj\n<< /Type /XObject /Subtype /Image /Width "
        + QByteArray::number(pixels.width()) + " /Height " + QByteArray::number(pixels.height()) + " /ColorSpace "
        + (components == 1        ? "/DeviceGray"
                : components == 3 ? "/DeviceRGB"
                                  : "/DeviceCMYK")
        + " /BitsPerComponent 8 /Filter /DCTDecode /Length " + QByteArray::number(jpeg.size()) + " >>\nstream\n";
    Write(head);
    Write(jpeg);
    Write("\nendstream\nendobj\n");

    // In the top-left corner: PDF counts from the bottom.
    const QByteArray content = "q " + number(shown.width()) + " 0 0 " + number(shown.height()) + " 0 "
        + number(pagePoints.height() - shown.height()) + " cm /Im0 Do Q\n";
    // The cm matrix stretches the unit square to the shown size and raises it by the unused
    // height; for a 612x792 page showing 612x306, the image is placed at y = 486.
    const int contents = NewObject();
    Write(QByteArray::number(contents) + " 0 obj\n<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n"
        + content + "endstream\nendobj\n");

    const int page = NewObject();
    Write(QByteArray::number(page) + " 0 obj\n<< /Type /Page /Parent " + QByteArray::number(PAGES_OBJECT)
        + " 0 R /MediaBox [0 0 " + number(pagePoints.width()) + ' ' + number(pagePoints.height())
        + "] /Resources << /XObject << /Im0 " + QByteArray::number(image) + " 0 R >> >> /Contents "
        + QByteArray::number(contents) + " 0 R >>\nendobj\n");
    m_pages.append(page);
    return !m_failed;
}

bool ImagePdfWriter::Finish()
{
    if (!m_file.isOpen()) {
        return false;
    }
    QByteArray kids;
    for (const int page : m_pages) {
        kids += QByteArray::number(page) + " 0 R ";
    }
    // The page tree's offset is noted right before it is written, at index PAGES_OBJECT - 1.
    m_offsets[PAGES_OBJECT - 1] = m_offset;
    Write(QByteArray::number(PAGES_OBJECT) + " 0 obj\n<< /Type /Pages /Kids [" + kids + "] /Count "
        + QByteArray::number(m_pages.size()) + " >>\nendobj\n");
    m_offsets[CATALOG_OBJECT - 1] = m_offset;
    Write(QByteArray::number(CATALOG_OBJECT) + " 0 obj\n<< /Type /Catalog /Pages " + QByteArray::number(PAGES_OBJECT)
        + " 0 R >>\nendobj\n");

    const qint64 table = m_offset;
    // Entry 0 is the free head of the list, hence size + 1: one page gives objects 1 to 5 and a
    // subsection "0 6".
    QByteArray xref = "xref\n0 " + QByteArray::number(m_offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qint64 offset : m_offsets) {
        // Each entry is a 10-digit offset, a 5-digit generation and a type, 20 bytes with its line
        // end, as the table format requires.
        xref += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    xref += "trailer\n<< /Size " + QByteArray::number(m_offsets.size() + 1) + " /Root "
        + QByteArray::number(CATALOG_OBJECT) + " 0 R >>\nstartxref\n" + QByteArray::number(table) + "\n%%EOF\n";
    Write(xref);
    const bool flushed = m_file.flush();
    m_file.close();
    // A document with no pages is still completed on disk, but the result is false.
    return !m_failed && flushed && !m_pages.isEmpty();
}

int ImagePdfWriter::PageCount() const
{
    return m_pages.size();
}
