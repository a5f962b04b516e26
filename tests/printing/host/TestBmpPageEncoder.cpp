#include <gtest/gtest.h>

#include <climits>

#include <QBuffer>
#include <QImage>
#include <QtEndian>

#include "BmpKinds.h"
#include "BmpPageEncoder.h"
#include "ImagePdfWriter.h"
#include "PictureBytes.h"

using BmpKinds::putU16;
using BmpKinds::putU32;
using BmpPageEncoder::Outcome;

namespace {

// A BMP as a sender may write one.
struct Bmp
{
    int width = 5;
    int height = 3; // rows; stored top-down when topDown
    int bits = 24;
    bool topDown = false;
    quint32 headerBytes = 40;
    quint32 compression = 0; // 3: bit fields of 8-bit blue, green and red
    int paletteEntries = 0; // 8-bit: 0 stands for 256
    bool greyPalette = true;
    int dotsPerMeter = 5906; // 150 dpi
};

void setU32(QByteArray* bytes, int at, quint32 value)
{
    qToLittleEndian(value, bytes->data() + at);
}

// The file's bytes: pixels that differ from row to row and column to column, and padding
// bytes that are not 0, so that a reader taking padding for pixels is seen.
QByteArray bmpBytes(const Bmp& b)
{
    const int stride = (b.width * b.bits + 31) / 32 * 4;
    const int entries = b.bits == 8 ? (b.paletteEntries == 0 ? 256 : b.paletteEntries) : 0;
    const bool shortHeaderMasks = b.compression == 3 && b.headerBytes == 40;
    const quint32 pixelsAt = 14 + b.headerBytes + (shortHeaderMasks ? 12 : 0) + 4 * entries;
    QByteArray bytes("BM");
    putU32(&bytes, pixelsAt + stride * b.height);
    putU32(&bytes, 0);
    putU32(&bytes, pixelsAt);
    putU32(&bytes, b.headerBytes);
    putU32(&bytes, quint32(b.width));
    putU32(&bytes, quint32(b.topDown ? -b.height : b.height));
    putU16(&bytes, 1);
    putU16(&bytes, quint16(b.bits));
    putU32(&bytes, b.compression);
    putU32(&bytes, quint32(stride * b.height));
    putU32(&bytes, quint32(b.dotsPerMeter));
    putU32(&bytes, quint32(b.dotsPerMeter));
    putU32(&bytes, quint32(b.paletteEntries));
    putU32(&bytes, 0);
    if (b.headerBytes > 40 || shortHeaderMasks) {
        for (const quint32 mask : { 0xff0000u, 0xff00u, 0xffu }) {
            putU32(&bytes, mask);
        }
    }
    bytes.append(int(14 + b.headerBytes) - bytes.size(), '\0');
    for (int entry = 0; entry < entries; ++entry) {
        const int level = entry * 255 / std::max(1, entries - 1);
        bytes.append(char(b.greyPalette ? level : (entry * 7) & 0xff));
        bytes.append(char(b.greyPalette ? level : 255 - level));
        bytes.append(char(level));
        bytes.append('\0');
    }
    const int pixelBytes = b.width * b.bits / 8;
    for (int row = 0; row < b.height; ++row) {
        for (int at = 0; at < stride; ++at) {
            const int value
                = b.bits == 8 ? (row * 5 + at * 3) % entries : (row * 41 + at * 23 + (at * row) % 17) & 0xff;
            bytes.append(char(at < pixelBytes ? value : 0xa5));
        }
    }
    return bytes;
}

// The JPEG the host made before, from the page decoded whole.
QByteArray oldJpeg(const QByteArray& file, bool grey, QSize* size)
{
    const QImage page = QImage::fromData(file, "BMP");
    *size = page.size();
    return page.isNull() ? QByteArray()
                         : ImagePdfWriter::EncodeJpeg(grey ? page.convertToFormat(QImage::Format_Grayscale8) : page);
}

// A QBuffer that notes any read it is asked for beyond its end. Unbuffered, so each read the
// encoder makes reaches it as it was made.
class EndWatchingBuffer : public QBuffer
{
public:
    explicit EndWatchingBuffer(QByteArray* bytes)
        : QBuffer(bytes)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool askedPastTheEnd = false;

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        askedPastTheEnd = askedPastTheEnd || pos() + maxSize > size();
        return QBuffer::readData(data, maxSize);
    }
};

Outcome encode(QByteArray bytes, bool grey, QSize* size, QByteArray* jpeg, bool* askedPastTheEnd, QString* error)
{
    EndWatchingBuffer device(&bytes);
    const Outcome outcome = BmpPageEncoder::encodeBmp(&device, grey, size, jpeg, error);
    *askedPastTheEnd = device.askedPastTheEnd;
    return outcome;
}

QByteArray savedByQt(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

} // namespace

// Every kind of BMP the senders write (the renderer's 24-bit colour and 8-bit grey, and what Qt
// saves when a page is cut to a custom paper) and the other uncompressed kinds an older sender
// may send: the one pass gives the very JPEG the whole decode gave, in colour and in grey.
TEST(BmpPageEncoder, OnePassGivesTheJpegOfTheWholeDecodeByteForByte)
{
    QImage colourPage(37, 23, QImage::Format_RGB32);
    for (int y = 0; y < colourPage.height(); ++y) {
        for (int x = 0; x < colourPage.width(); ++x) {
            colourPage.setPixel(x, y, qRgb(x * 7, y * 11, (x * y) & 0xff));
        }
    }
    QImage greyPage = colourPage.convertToFormat(QImage::Format_Grayscale8);

    const struct
    {
        const char* what;
        QByteArray file;
    } cases[] = {
        { "24-bit, 1 pixel wide (1 byte of padding)", bmpBytes({ 1, 4 }) },
        { "24-bit, 2 wide (2 bytes of padding)", bmpBytes({ 2, 3 }) },
        { "24-bit, 7 wide (3 bytes of padding)", bmpBytes({ 7, 9 }) },
        { "24-bit, top-down", bmpBytes({ 7, 9, 24, true }) },
        { "24-bit, many blocks of rows", bmpBytes({ 301, 1203 }) },
        { "24-bit, no resolution",
            [] {
                Bmp b { 16, 8 };
                b.dotsPerMeter = 0;
                return bmpBytes(b);
            }() },
        { "24-bit, version 5 header", bmpBytes({ 9, 5, 24, false, 124 }) },
        { "32-bit", bmpBytes({ 33, 17, 32 }) },
        { "32-bit, top-down, version 5 header", bmpBytes({ 33, 17, 32, true, 124 }) },
        { "32-bit bit fields", bmpBytes({ 31, 20, 32, false, 40, 3 }) },
        { "32-bit bit fields, version 4 header", bmpBytes({ 30, 20, 32, true, 108, 3 }) },
        { "8-bit grey, 5 wide (3 bytes of padding)", bmpBytes({ 5, 11, 8 }) },
        { "8-bit grey, top-down", bmpBytes({ 13, 11, 8, true }) },
        { "8-bit, 16 grey entries", bmpBytes({ 13, 11, 8, false, 40, 0, 16 }) },
        { "8-bit colour palette", bmpBytes({ 13, 11, 8, false, 40, 0, 0, false }) },
        { "saved by Qt from colour", savedByQt(colourPage) },
        { "saved by Qt from grey", savedByQt(greyPage) },
    };
    for (const auto& c : cases) {
        for (const bool grey : { false, true }) {
            SCOPED_TRACE(std::string(c.what) + (grey ? ", as grey" : ", as it stands"));
            QSize wantedSize;
            const QByteArray wanted = oldJpeg(c.file, grey, &wantedSize);
            ASSERT_FALSE(wanted.isEmpty());
            QSize size;
            QByteArray jpeg;
            bool askedPastTheEnd = true;
            QString error;
            ASSERT_EQ(encode(c.file, grey, &size, &jpeg, &askedPastTheEnd, &error), Outcome::Encoded)
                << error.toStdString();
            EXPECT_EQ(size, wantedSize);
            EXPECT_TRUE(jpeg == wanted) << jpeg.size() << " bytes, wanted " << wanted.size();
            EXPECT_FALSE(askedPastTheEnd);
        }
    }
}

// A BMP whose header lies or whose pixels are not all there is refused, where Qt's decoder
// printed the rows it found and whatever its memory held for the rest; nothing is read beyond
// the file's end.
TEST(BmpPageEncoder, MalformedOrCutShortBmpsAreRefused)
{
    const QByteArray whole = bmpBytes({ 7, 9 });
    const QByteArray grey = bmpBytes({ 5, 11, 8 });
    const auto changed = [](QByteArray bytes, int at, quint32 value) {
        setU32(&bytes, at, value);
        return bytes;
    };
    const struct
    {
        const char* what;
        QByteArray file;
    } cases[] = {
        { "one byte of the last row missing", whole.left(whole.size() - 1) },
        { "only the headers", whole.left(54) },
        { "header cut short", whole.left(30) },
        { "file header only", whole.left(16) },
        { "width 0", changed(whole, 18, 0) },
        { "negative width", changed(whole, 18, quint32(-7)) },
        { "height 0", changed(whole, 22, 0) },
        { "the lowest height", changed(whole, 22, quint32(INT_MIN)) },
        { "wider than any page", changed(whole, 18, 30000) },
        { "taller than any page (top-down)", changed(whole, 22, quint32(-30000)) },
        { "a height the file does not hold", changed(whole, 22, 2000) },
        { "pixels beginning inside the header", changed(whole, 10, 20) },
        { "pixels beginning past the end", changed(whole, 10, 0x7fffffff) },
        { "more than 256 palette entries", changed(grey, 46, 300) },
        { "palette cut short", grey.left(54 + 100) },
        { "bit fields cut short", bmpBytes({ 31, 20, 32, false, 40, 3 }).left(60) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QSize size(1, 1);
        QByteArray jpeg("untouched");
        bool askedPastTheEnd = true;
        QString error;
        EXPECT_EQ(encode(c.file, false, &size, &jpeg, &askedPastTheEnd, &error), Outcome::Refused);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(askedPastTheEnd);
        EXPECT_EQ(size, QSize(1, 1));
        EXPECT_EQ(jpeg, QByteArray("untouched"));
    }
}

// Pictures the one pass does not read are left to the general decoder, which still makes the
// page's JPEG as before; a refused BMP is not decoded by it either.
TEST(BmpPageEncoder, OtherPicturesAreDecodedTheGeneralWay)
{
    QImage colourPage(21, 13, QImage::Format_RGB32);
    colourPage.fill(qRgb(200, 40, 90));
    const QImage mono = colourPage.convertToFormat(QImage::Format_Mono);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        colourPage.save(&buffer, "PNG");
    }
    const QByteArray cut = bmpBytes({ 7, 9 });

    const struct
    {
        const char* what;
        QByteArray file;
        bool encodes;
    } cases[] = {
        { "1-bit BMP", savedByQt(mono), true },
        { "PNG named .bmp", png, true },
        { "16-bit BMP", bmpBytes({ 5, 3, 16 }), true },
        { "cut-short BMP", cut.left(cut.size() - 1), false },
        { "PNG header larger than any page", PictureBytes::pngHeader(QSize(20000, 20000)), false },
        { "not a picture", QByteArray("BM but no picture at all"), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.encodes) {
            QSize size;
            QByteArray jpeg;
            bool askedPastTheEnd = false;
            QString error;
            ASSERT_EQ(encode(c.file, false, &size, &jpeg, &askedPastTheEnd, &error), Outcome::NotHandled);
        }
        QBuffer page;
        page.setData(c.file);
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        QSize size;
        QByteArray jpeg;
        QString error;
        EXPECT_EQ(BmpPageEncoder::encodePage(&page, true, &size, &jpeg, &error), c.encodes) << error.toStdString();
        if (c.encodes) {
            const QImage page = QImage::fromData(c.file);
            EXPECT_EQ(size, page.size());
            EXPECT_TRUE(jpeg == ImagePdfWriter::EncodeJpeg(page.convertToFormat(QImage::Format_Grayscale8)));
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

namespace {

// What each way of reading a page makes of it: the one pass, the check before the general
// decoder, and the encoding the document writers take.
struct Reading
{
    Outcome onePass = Outcome::Encoded;
    bool askedPastTheEnd = true;
    QString error;
    bool mayDecode = false;
    bool decoded = false;
    QImage image;
    bool encoded = false;
    QByteArray jpeg;
};

Reading readEveryWay(const QByteArray& file, bool grey = false)
{
    Reading r;
    QSize size;
    QByteArray jpeg;
    r.onePass = encode(file, grey, &size, &jpeg, &r.askedPastTheEnd, &r.error);
    QBuffer page;
    page.setData(file);
    page.open(QIODevice::ReadOnly);
    QString error;
    r.mayDecode = BmpPageEncoder::mayDecode(&page, &error);
    r.decoded = BmpPageEncoder::decodePage(&page, &r.image, &error);
    r.encoded = BmpPageEncoder::encodePage(&page, grey, &size, &r.jpeg, &error);
    return r;
}

// A page refused, with its reason, by every way of reading it, and nothing read beyond its end.
void expectRefusedEveryWay(const QByteArray& file)
{
    const Reading refused = readEveryWay(file);
    EXPECT_EQ(refused.onePass, Outcome::Refused);
    EXPECT_FALSE(refused.error.isEmpty());
    EXPECT_FALSE(refused.askedPastTheEnd);
    EXPECT_FALSE(refused.mayDecode);
    EXPECT_FALSE(refused.decoded);
    EXPECT_FALSE(refused.encoded);
}

} // namespace

// Every kind of BMP a page may be, cut short anywhere in its pixels, is refused by every way of
// reading it, before any decoding: the general decoder, which reads the kinds the one pass does
// not, printed the rows it found and whatever its memory held for the others (another page's
// pixels). Whole, each kind is read, by the one pass or the general decoder, into the very JPEG of
// its picture.
TEST(BmpPageEncoder, EveryKindOfPageCutShortIsRefused)
{
    const QSize size(40, 30);
    for (const BmpKinds::Kind& kind : BmpKinds::all()) {
        SCOPED_TRACE(kind.name);
        const QByteArray whole = BmpKinds::file(kind, size);
        const Reading read = readEveryWay(whole);
        EXPECT_NE(read.onePass, Outcome::Refused) << read.error.toStdString();
        EXPECT_FALSE(read.askedPastTheEnd);
        EXPECT_TRUE(read.mayDecode);
        ASSERT_TRUE(read.decoded);
        EXPECT_EQ(read.image.convertToFormat(QImage::Format_RGB32), BmpKinds::picture(kind, size));
        ASSERT_TRUE(read.encoded);
        EXPECT_TRUE(read.jpeg == ImagePdfWriter::EncodeJpeg(BmpKinds::picture(kind, size)));

        const int pixelsAt = BmpKinds::pixelsAt(whole);
        const struct
        {
            const char* what;
            QByteArray file;
        } cuts[] = {
            { "half of its pixels", whole.left(pixelsAt + (whole.size() - pixelsAt) / 2) },
            { "its last 4 bytes missing", whole.left(whole.size() - 4) },
            { "one row and a byte", whole.left(pixelsAt + (size.width() * kind.bits + 31) / 32 * 4 + 1) },
            { "no pixels", whole.left(pixelsAt) },
        };
        for (const auto& cut : cuts) {
            SCOPED_TRACE(cut.what);
            expectRefusedEveryWay(cut.file);
        }
    }
}

// Run-length code that does not set every pixel, row by row, is refused as a page: the general
// decoder leaves the pixels it jumps over, or never reaches, as its memory held them.
TEST(BmpPageEncoder, RunLengthCodeThatLeavesPixelsUnsetIsRefused)
{
    // The header and palette of a run-length coded page of 4 x 2 pixels (8-bit) or 3 x 2 pixels
    // (4-bit), then the code.
    const auto coded = [](int bits, const QSize& size) {
        const BmpKinds::Kind kind { "run-length coded", bits, bits == 8 ? 1u : 2u, 40, {}, false };
        const QByteArray whole = BmpKinds::file(kind, size);
        const QByteArray head = whole.left(BmpKinds::pixelsAt(whole));
        return [head](std::initializer_list<int> code) {
            QByteArray bytes = head;
            for (const int byte : code) {
                bytes.append(char(byte));
            }
            return bytes;
        };
    };
    const auto page = coded(8, QSize(4, 2));
    const auto page4 = coded(4, QSize(3, 2));
    const auto wide4 = coded(4, QSize(5, 2));
    const QByteArray full = page({ 4, 1, 0, 0, 0, 4, 2, 3, 4, 5, 0, 1 });
    const Reading read = readEveryWay(full);
    EXPECT_EQ(read.onePass, Outcome::NotHandled) << read.error.toStdString();
    EXPECT_TRUE(read.mayDecode);
    EXPECT_TRUE(read.encoded);
    // The last row complete, the code may end without its end marker.
    EXPECT_TRUE(readEveryWay(page({ 4, 1, 0, 0, 0, 4, 2, 3, 4, 5 })).encoded);
    // 4-bit pixels as they are: 3 of them fill 2 bytes, which need no padding; 5 fill 3, padded.
    // Each row is entries 1 to 5, the last two of the first row a run of two alternating ones.
    const Reading nibbles = readEveryWay(wide4({ 0, 3, 0x12, 0x30, 2, 0x45, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0, 0, 1 }));
    ASSERT_TRUE(nibbles.decoded) << nibbles.error.toStdString();
    EXPECT_TRUE(nibbles.encoded);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(nibbles.image.pixelIndex(x, y), x + 1) << x << ", " << y;
        }
    }

    const struct
    {
        const char* what;
        QByteArray file;
    } cases[] = {
        { "a jump over pixels", page({ 2, 1, 0, 2, 2, 0, 0, 0, 4, 2, 0, 1 }) },
        { "a jump of nothing", page({ 0, 2, 0, 0, 4, 1, 0, 0, 4, 2, 0, 1 }) },
        { "a row ended early", page({ 3, 1, 0, 0, 4, 2, 0, 1 }) },
        { "the picture ended in its first row", page({ 4, 1, 0, 1 }) },
        { "the picture ended after its first row", page({ 4, 1, 0, 0, 0, 1 }) },
        { "a run past the end of its row", page({ 6, 1, 0, 0, 2, 2, 0, 1 }) },
        { "pixels as they are past the end of their row", page({ 0, 5, 1, 1, 1, 1, 1, 0, 0, 0, 4, 2, 0, 1 }) },
        { "pixels as they are cut short", page({ 4, 1, 0, 0, 0, 4, 2, 3 }) },
        { "a run cut short", page({ 4, 1, 0, 0, 4 }) },
        // Read as if 3 pixels were padded, the next bytes would end the first row and fill the
        // second; 3 pixels fill 2 bytes, and the run after them runs past their row.
        { "4-bit: a run after 3 pixels as they are", page4({ 0, 3, 0x12, 0x30, 5, 0, 0, 3, 0x55 }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectRefusedEveryWay(c.file);
    }
}

// A 32-bit bit-field page is read in one pass only when every mask is the one the pass reads (8
// bits of red, green and blue, no alpha); a page whose one mask differs, in a short header or a
// version 4 one, goes to the general decoder, which makes the JPEG of its own colours.
TEST(BmpPageEncoder, BitFieldsAreReadInOnePassOnlyWithTheMasksItChecks)
{
    const struct
    {
        const char* what;
        quint32 headerBytes;
        int maskAt;
    } cases[] = {
        { "red", 40, 54 },
        { "green", 40, 58 },
        { "blue", 40, 62 },
        { "red, version 4 header", 108, 54 },
        { "alpha, version 4 header", 108, 66 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray read = bmpBytes({ 31, 20, 32, false, c.headerBytes, 3 });
        QByteArray file = read;
        setU32(&file, c.maskAt, 0xff000000u);
        QSize size;
        const QByteArray wanted = oldJpeg(file, false, &size);
        ASSERT_FALSE(wanted.isEmpty());
        // The mask decides the colours: read with the usual one, the page would print others.
        ASSERT_FALSE(wanted == oldJpeg(read, false, &size));

        QByteArray jpeg;
        bool askedPastTheEnd = true;
        QString error;
        EXPECT_EQ(encode(file, false, &size, &jpeg, &askedPastTheEnd, &error), Outcome::NotHandled);
        const Reading reading = readEveryWay(file);
        ASSERT_TRUE(reading.encoded);
        EXPECT_TRUE(reading.jpeg == wanted);
    }
}
