#include "BmpPageEncoder.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include <QImage>
#include <QVector>
#include <QtEndian>

#include "BoundedPicture.h"
#include "ImagePdfWriter.h"
#include "PrintJobFolder.h"

namespace {

constexpr qint64 FILE_HEADER_BYTES = 14;
constexpr quint32 CORE_HEADER_BYTES = 12;
constexpr quint32 INFO_HEADER_BYTES = 40;
constexpr quint32 OS2_HEADER_BYTES = 64;
constexpr quint32 V4_HEADER_BYTES = 108;
constexpr quint32 V5_HEADER_BYTES = 124;
constexpr quint32 UNCOMPRESSED = 0;
constexpr quint32 RLE8 = 1;
constexpr quint32 RLE4 = 2;
constexpr quint32 BIT_FIELDS = 3;
constexpr qint64 MASK_BYTES = 12;
constexpr quint32 MAX_PALETTE_ENTRIES = 256;
constexpr qint64 PALETTE_ENTRY_BYTES = 4;
constexpr qint64 CORE_PALETTE_ENTRY_BYTES = 3;
// What is read before the pixels: the headers, the masks after a short header and a palette.
constexpr qint64 MAX_HEAD_BYTES
    = FILE_HEADER_BYTES + V5_HEADER_BYTES + MASK_BYTES + PALETTE_ENTRY_BYTES * MAX_PALETTE_ENTRIES;
// The rows are read from the file, and handed to the encoder, in blocks of about this size.
constexpr qint64 BLOCK_BYTES = 256 * 1024;
// Run-length coded pixels are checked from blocks of this size.
constexpr qint64 RUN_BLOCK_BYTES = 64 * 1024;
// The quality of ImagePdfWriter::EncodeJpeg.
constexpr int PAGE_JPEG_QUALITY = 94;
// The JPEG grows by this many bytes at a time.
constexpr int OUTPUT_STEP = 64 * 1024;

using Outcome = BmpPageEncoder::Outcome;

// How the stored rows become the encoder's rows.
enum class Rows {
    Bgr, // 24-bit colour, handed over as stored
    Bgrx, // 32-bit colour, handed over as stored
    GreyOfColour, // 24- or 32-bit colour made grey
    PaletteGrey, // 8-bit, one grey byte per entry
    PaletteRgb, // 8-bit, three colour bytes per entry
};

// What the header says of a BMP of any kind the general decoder reads.
struct Header
{
    quint32 infoBytes = 0;
    int width = 0;
    int height = 0; // rows, however stored
    bool topDown = false;
    int bits = 0;
    quint32 compression = UNCOMPRESSED;
    qint64 paletteAt = 0;
    qint64 paletteEntries = 0; // 1-, 4- and 8-bit only
    qint64 pixelsAt = 0; // the first stored row, or the run-length code
    qint64 stride = 0; // bytes of an uncompressed row, with its padding
    int dotsPerMeterX = 0; // 0: not given
    int dotsPerMeterY = 0;
};

// What the header says of a BMP read in one pass.
struct Layout
{
    int width = 0;
    int height = 0; // rows, however stored
    bool topDown = false;
    int bytesPerPixel = 0; // 1, 3 or 4
    qint64 pixelsAt = 0; // the first stored row
    qint64 stride = 0; // bytes of a stored row, with its padding
    int dotsPerMeterX = 0; // 0: not given
    int dotsPerMeterY = 0;
    std::vector<QRgb> palette; // 8-bit: the entries the header announces
};

quint16 u16(const QByteArray& bytes, qint64 at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

qint16 s16(const QByteArray& bytes, qint64 at)
{
    return qFromLittleEndian<qint16>(bytes.constData() + at);
}

quint32 u32(const QByteArray& bytes, qint64 at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

qint32 s32(const QByteArray& bytes, qint64 at)
{
    return qFromLittleEndian<qint32>(bytes.constData() + at);
}

bool fail(QString* error, const QString& reason)
{
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

Outcome refuse(QString* error, const QString& reason)
{
    fail(error, reason);
    return Outcome::Refused;
}

// The fields of the info header that decide a BMP's kind and size.
struct InfoFields
{
    quint32 infoBytes = 0;
    bool core = false; // the oldest header: 16-bit sizes, no compression, 3-byte palette entries
    qint32 width = 0;
    qint32 height = 0; // negative: stored top-down
    quint16 planes = 0;
    quint16 bits = 0;
    quint32 compression = UNCOMPRESSED;
    quint32 colours = 0; // palette entries announced; 0: all of them
    qint32 dotsPerMeterX = 0;
    qint32 dotsPerMeterY = 0;

    bool bitFields() const { return compression == BIT_FIELDS && (bits == 16 || bits == 32); }
};

// Reads the info header's fields from head, once its size is one of the kinds read here and head
// holds all of it.
bool readInfoFields(const QByteArray& head, InfoFields* info, QString* error)
{
    if (head.size() < FILE_HEADER_BYTES + 4) {
        return fail(error, QStringLiteral("the BMP's header is cut short"));
    }
    const quint32 infoBytes = u32(head, FILE_HEADER_BYTES);
    if (infoBytes != CORE_HEADER_BYTES && infoBytes != INFO_HEADER_BYTES && infoBytes != OS2_HEADER_BYTES
        && infoBytes != V4_HEADER_BYTES && infoBytes != V5_HEADER_BYTES) {
        return fail(error, QStringLiteral("the BMP has a header of %1 bytes, of no kind read here").arg(infoBytes));
    }
    if (head.size() < FILE_HEADER_BYTES + infoBytes) {
        return fail(error, QStringLiteral("the BMP's header is cut short"));
    }
    const bool core = infoBytes == CORE_HEADER_BYTES;
    info->infoBytes = infoBytes;
    info->core = core;
    info->width = core ? s16(head, 18) : s32(head, 18);
    info->height = core ? s16(head, 20) : s32(head, 22);
    info->planes = u16(head, core ? 22 : 26);
    info->bits = u16(head, core ? 24 : 28);
    info->compression = core ? UNCOMPRESSED : u32(head, 30);
    info->colours = core ? 0 : u32(head, 46);
    info->dotsPerMeterX = core ? 0 : s32(head, 38);
    info->dotsPerMeterY = core ? 0 : s32(head, 42);
    return true;
}

// Whether the depth and compression are of a kind the general decoder reads, and the picture is
// a page's.
bool checkKindAndSize(const InfoFields& info, QString* error)
{
    const quint16 bits = info.bits;
    const quint32 compression = info.compression;
    if (info.planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        || (compression != UNCOMPRESSED && !info.bitFields() && !(compression == RLE4 && bits == 4)
            && !(compression == RLE8 && bits == 8))) {
        return fail(error,
            QStringLiteral("the BMP has %1 planes of %2 bits, compression %3, of no kind read here")
                .arg(info.planes)
                .arg(bits)
                .arg(compression));
    }
    if (info.width <= 0 || info.height == 0 || info.height == INT_MIN) {
        return fail(error, QStringLiteral("the BMP's size is %1 x %2 pixels").arg(info.width).arg(info.height));
    }
    const QSize canvas(info.width, std::abs(info.height));
    if (!PrintJobFolder::PageFitsLargestPaper(canvas)) {
        return fail(error,
            QStringLiteral("the BMP is %1 x %2 pixels, larger than any page").arg(canvas.width()).arg(canvas.height()));
    }
    return true;
}

// Finds the palette and where what is read before the pixels ends (*headEnd): the masks follow
// a short header and lie inside a longer one, the palette follows them.
bool readPaletteExtent(const QByteArray& head, const InfoFields& info, Header* header, qint64* headEnd, QString* error)
{
    *headEnd = FILE_HEADER_BYTES + info.infoBytes;
    if (info.bitFields() && info.infoBytes < V4_HEADER_BYTES) {
        *headEnd += MASK_BYTES;
        if (head.size() < *headEnd) {
            return fail(error, QStringLiteral("the BMP's colour masks are cut short"));
        }
    }
    header->paletteAt = *headEnd;
    header->paletteEntries = 0;
    if (info.bits <= 8) {
        if (info.colours > MAX_PALETTE_ENTRIES) {
            return fail(error, QStringLiteral("the BMP announces %1 palette entries").arg(info.colours));
        }
        header->paletteEntries = info.colours == 0 ? qint64(1) << info.bits : info.colours;
        *headEnd += header->paletteEntries * (info.core ? CORE_PALETTE_ENTRY_BYTES : PALETTE_ENTRY_BYTES);
        if (head.size() < *headEnd) {
            return fail(error, QStringLiteral("the BMP's palette is cut short"));
        }
    }
    return true;
}

// Reads the header of a BMP of fileBytes whose first bytes are head (all of them, or
// MAX_HEAD_BYTES), as the general decoder reads it: each kind it takes (1-, 4- and 8-bit
// palettes, run-length coded 4- and 8-bit, 16-, 24- and 32-bit, bit fields; headers of 12, 40,
// 64, 108 and 124 bytes). Every offset and length is checked against the bytes there are, and an
// uncompressed picture against the file's length. False, with the reason, for any other BMP.
bool readHeader(const QByteArray& head, qint64 fileBytes, Header* header, QString* error)
{
    InfoFields info;
    qint64 headEnd = 0;
    if (!readInfoFields(head, &info, error) || !checkKindAndSize(info, error)
        || !readPaletteExtent(head, info, header, &headEnd, error)) {
        return false;
    }
    const quint32 pixelsAt = u32(head, 10);
    if (pixelsAt < headEnd) {
        return fail(error, QStringLiteral("the BMP's pixels would begin inside its header"));
    }
    header->infoBytes = info.infoBytes;
    header->width = info.width;
    header->height = std::abs(info.height);
    header->topDown = info.height < 0;
    header->bits = info.bits;
    header->compression = info.compression;
    header->pixelsAt = pixelsAt;
    header->stride = (qint64(info.width) * info.bits + 31) / 32 * 4;
    header->dotsPerMeterX = info.dotsPerMeterX;
    header->dotsPerMeterY = info.dotsPerMeterY;
    const qint64 pixelBytes = header->stride * header->height;
    if (header->compression != RLE4 && header->compression != RLE8 && fileBytes - header->pixelsAt < pixelBytes) {
        return fail(error,
            QStringLiteral("the BMP is cut short: it holds %1 of the %2 bytes of its pixels")
                .arg(std::max<qint64>(0, fileBytes - header->pixelsAt))
                .arg(pixelBytes));
    }
    return true;
}

// The bytes of a file from one offset to its end, read a block at a time.
class ByteStream
{
public:
    ByteStream(QIODevice* device, qint64 from, qint64 end)
        : m_device(device)
        , m_next(from)
        , m_end(end)
    {
    }

    // The next byte; false at the end of the file or when it cannot be read.
    bool next(quint8* byte)
    {
        if (m_at == m_block.size()) {
            if (m_next >= m_end || !m_device->seek(m_next)) {
                return false;
            }
            m_block = m_device->read(std::min(RUN_BLOCK_BYTES, m_end - m_next));
            m_next += m_block.size();
            m_at = 0;
            if (m_block.isEmpty()) {
                return false;
            }
        }
        *byte = quint8(m_block.at(m_at++));
        return true;
    }

private:
    QIODevice* m_device;
    QByteArray m_block;
    int m_at = 0;
    qint64 m_next;
    const qint64 m_end;
};

// The palette entries of run-length coded pixels, set row by row as the code gives them; with no
// image they are only counted. Each pixel of the image starts as entry 0.
class RunTarget
{
public:
    RunTarget(const Header& header, QImage* image)
        : m_header(header)
        , m_image(image)
    {
    }

    // The code's row y (bottom-up unless the picture is stored top-down) from its pixel x.
    void moveTo(int x, int y)
    {
        m_x = x;
        m_line = m_image == nullptr ? nullptr : m_image->scanLine(m_header.topDown ? y : m_header.height - 1 - y);
    }

    void put(int entry)
    {
        if (m_line != nullptr) {
            m_line[m_x] = uchar(entry);
        }
        ++m_x;
    }

private:
    const Header& m_header;
    QImage* m_image;
    uchar* m_line = nullptr;
    int m_x = 0;
};

// Reads count pixels given as they are (4-bit: two to a byte, the first in the high half) and
// the padding of their bytes to an even count. False when the code ends first.
bool readAbsolutePixels(ByteStream* code, int count, bool nibbles, RunTarget* target)
{
    const int bytes = nibbles ? (count + 1) / 2 : count;
    for (int i = 0; i < bytes; ++i) {
        quint8 pixels = 0;
        if (!code->next(&pixels)) {
            return false;
        }
        if (!nibbles) {
            target->put(pixels);
            continue;
        }
        target->put(pixels >> 4);
        if (2 * i + 1 < count) {
            target->put(pixels & 0x0f);
        }
    }
    if (bytes % 2 != 0) {
        quint8 padding = 0;
        code->next(&padding);
    }
    return true;
}

// Reads the run-length code of a 4- or 8-bit BMP into image (Format_Indexed8, the picture's size)
// when there is one, else only checks it: whether it sets every pixel of the picture, row after
// row, before its data ends. The general decoder leaves a pixel the code does not set as its
// memory held it, which may be another picture's: a code that ends early, ends a row early,
// jumps over pixels or runs past a row's end is refused.
bool readRuns(QIODevice* device, const Header& header, qint64 fileBytes, QImage* image, QString* error)
{
    const QString unset = QStringLiteral("the BMP's run-length code leaves pixels of row %1 unset");
    const QString cutShort = QStringLiteral("the BMP is cut short: its run-length code ends in row %1");
    const QString pastTheEnd = QStringLiteral("the BMP's run-length code runs past the end of row %1");
    const bool nibbles = header.bits == 4;
    ByteStream code(device, header.pixelsAt, fileBytes);
    RunTarget target(header, image);
    int x = 0;
    int y = 0;
    target.moveTo(x, y);
    while (y < header.height && !(y == header.height - 1 && x == header.width)) {
        quint8 count = 0;
        quint8 value = 0;
        if (!code.next(&count) || !code.next(&value)) {
            return fail(error, cutShort.arg(y));
        }
        if (count > 0) {
            // A run of one value (4-bit: of two alternating ones).
            if (count > header.width - x) {
                return fail(error, pastTheEnd.arg(y));
            }
            for (int i = 0; i < count; ++i) {
                target.put(!nibbles ? value : i % 2 == 0 ? value >> 4 : value & 0x0f);
            }
            x += count;
            continue;
        }
        switch (value) {
        case 0: // the end of a row
            if (x < header.width) {
                return fail(error, unset.arg(y));
            }
            x = 0;
            ++y;
            if (y < header.height) {
                target.moveTo(x, y);
            }
            break;
        case 1: // the end of the picture
        case 2: // a jump over pixels
            return fail(error, unset.arg(y));
        default: {
            // value pixels as they are.
            if (value > header.width - x) {
                return fail(error, pastTheEnd.arg(y));
            }
            if (!readAbsolutePixels(&code, value, nibbles, &target)) {
                return fail(error, cutShort.arg(y));
            }
            x += value;
            break;
        }
        }
    }
    return true;
}

// What checkBmp found of a file.
enum class Check {
    NotBmp,
    Refused, // the reason is in *error
    Whole, // a BMP whose every pixel comes from the file's bytes
};

// Reads the header of the file on the device (head: its first bytes, all of them or
// MAX_HEAD_BYTES) and checks that the file holds every pixel of its picture, for every kind of
// BMP either decoder reads. Nothing beyond the file's end is read.
Check checkBmp(QIODevice* device, const QByteArray& head, qint64 fileBytes, Header* header, QString* error)
{
    if (!head.startsWith("BM")) {
        return Check::NotBmp;
    }
    if (!readHeader(head, fileBytes, header, error)) {
        return Check::Refused;
    }
    if ((header->compression == RLE4 || header->compression == RLE8)
        && !readRuns(device, *header, fileBytes, nullptr, error)) {
        return Check::Refused;
    }
    return Check::Whole;
}

// The layout of a whole BMP (checkBmp) when it is read in one pass: 24- and 32-bit colour, 32-bit
// bit fields of 8 bits of blue, green and red (masks checked, no alpha), and 8-bit with the
// 40-byte header. False for any other kind, which the general decoder reads.
bool onePassLayout(const QByteArray& head, const Header& header, Layout* layout)
{
    const quint32 infoBytes = header.infoBytes;
    if (infoBytes != INFO_HEADER_BYTES && infoBytes != V4_HEADER_BYTES && infoBytes != V5_HEADER_BYTES) {
        return false;
    }
    const int bits = header.bits;
    const bool plain = header.compression == UNCOMPRESSED
        && (bits == 24 || bits == 32 || (bits == 8 && infoBytes == INFO_HEADER_BYTES));
    const bool fields = header.compression == BIT_FIELDS && bits == 32;
    // A version 5 header whose last field is not 0 is left to the general decoder.
    if ((!plain && !fields)
        || (infoBytes == V5_HEADER_BYTES && u32(head, FILE_HEADER_BYTES + V5_HEADER_BYTES - 4) != 0)) {
        return false;
    }
    if (fields) {
        // The masks follow a short header and lie inside a longer one, with the alpha mask.
        const quint32 alpha = infoBytes == INFO_HEADER_BYTES ? 0 : u32(head, FILE_HEADER_BYTES + 52);
        if (u32(head, 54) != 0xff0000 || u32(head, 58) != 0xff00 || u32(head, 62) != 0xff || alpha != 0) {
            return false;
        }
    }
    layout->palette.clear();
    for (qint64 entry = 0; entry < header.paletteEntries; ++entry) {
        const char* bgr = head.constData() + header.paletteAt + entry * PALETTE_ENTRY_BYTES;
        layout->palette.push_back(qRgb(quint8(bgr[2]), quint8(bgr[1]), quint8(bgr[0])));
    }
    layout->width = header.width;
    layout->height = header.height;
    layout->topDown = header.topDown;
    layout->bytesPerPixel = bits / 8;
    layout->pixelsAt = header.pixelsAt;
    layout->stride = header.stride;
    layout->dotsPerMeterX = s32(head, 38);
    layout->dotsPerMeterY = s32(head, 42);
    return true;
}

// libjpeg reports a failure by calling error_exit, which must not return: it jumps back to
// compress(). Its messages are not printed.
struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void jumpOnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void dropMessage(j_common_ptr) { }

// The encoder's output, into a QByteArray that grows as it fills.
struct Destination
{
    jpeg_destination_mgr base;
    QByteArray* bytes;
};

bool grow(j_compress_ptr info, qint64 filled)
{
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    try {
        destination->bytes->resize(int(filled + OUTPUT_STEP));
    } catch (...) {
        return false;
    }
    destination->base.next_output_byte = reinterpret_cast<JOCTET*>(destination->bytes->data()) + filled;
    destination->base.free_in_buffer = size_t(destination->bytes->size() - filled);
    return true;
}

void startOutput(j_compress_ptr info)
{
    if (!grow(info, 0)) {
        jumpOnError(reinterpret_cast<j_common_ptr>(info));
    }
}

boolean flushOutput(j_compress_ptr info)
{
    // Called when the buffer is full: all of it is filled.
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    if (destination->bytes->size() > INT_MAX - OUTPUT_STEP || !grow(info, destination->bytes->size())) {
        jumpOnError(reinterpret_cast<j_common_ptr>(info));
    }
    return TRUE;
}

void endOutput(j_compress_ptr info)
{
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    destination->bytes->resize(destination->bytes->size() - int(destination->base.free_in_buffer));
}

// One page's encoding. Everything that lives across the encoder's calls is here, outside
// compress(), where a failure jumps to: no destructor is skipped.
struct Encoding
{
    QIODevice* device = nullptr;
    Layout layout;
    Rows rows = Rows::Bgr;
    int rowsPerBlock = 1;
    std::vector<uchar> block; // stored rows as read
    std::vector<uchar> converted; // the encoder's rows when they are not the stored ones
    std::vector<JSAMPROW> rowPointers;
    std::vector<uchar> paletteGrey; // 256 entries; those past the palette are black
    std::vector<uchar> paletteRgb; // 3 x 256
    int components = 3;
    J_COLOR_SPACE colourSpace = JCS_EXT_BGR;
    quint8 densityUnit = 1;
    quint16 densityX = 0;
    quint16 densityY = 0;
    jpeg_compress_struct info;
    ErrorManager errors;
    Destination destination;
};

// The grey Qt gives a colour.
inline uchar greyOf(uint red, uint green, uint blue)
{
    return uchar((red * 11 + green * 16 + blue * 5) / 32);
}

// Reads the stored rows of the encoder's rows first .. first + count - 1 and points
// rowPointers at the encoder's rows. False when the file cannot be read.
bool readRows(Encoding* e, int first, int count)
{
    const Layout& layout = e->layout;
    // A bottom-up BMP stores its top row last: the block is read in one piece and walked back.
    const qint64 firstStored = layout.topDown ? first : layout.height - first - count;
    const qint64 bytes = layout.stride * count;
    if (!e->device->seek(layout.pixelsAt + firstStored * layout.stride)
        || e->device->read(reinterpret_cast<char*>(e->block.data()), bytes) != bytes) {
        return false;
    }
    const int outputBytes = layout.width * e->components;
    for (int row = 0; row < count; ++row) {
        uchar* stored = e->block.data() + (layout.topDown ? row : count - 1 - row) * layout.stride;
        if (e->rows == Rows::Bgr || e->rows == Rows::Bgrx) {
            e->rowPointers[size_t(row)] = stored;
            continue;
        }
        uchar* out = e->converted.data() + qint64(row) * outputBytes;
        switch (e->rows) {
        case Rows::Bgr:
        case Rows::Bgrx:
            break;
        case Rows::GreyOfColour:
            for (int x = 0; x < layout.width; ++x, stored += layout.bytesPerPixel) {
                out[x] = greyOf(stored[2], stored[1], stored[0]);
            }
            break;
        case Rows::PaletteGrey:
            for (int x = 0; x < layout.width; ++x) {
                out[x] = e->paletteGrey[stored[x]];
            }
            break;
        case Rows::PaletteRgb:
            for (int x = 0; x < layout.width; ++x) {
                std::copy_n(e->paletteRgb.data() + 3 * stored[x], 3, out + 3 * x);
            }
            break;
        }
        e->rowPointers[size_t(row)] = out;
    }
    return true;
}

// Runs the encoder over every row; false when it or the file failed. Holds no object with a
// destructor of its own, since a failure inside libjpeg jumps back here.
bool compress(Encoding* e)
{
    e->info.err = jpeg_std_error(&e->errors.base);
    e->errors.base.error_exit = jumpOnError;
    e->errors.base.output_message = dropMessage;
    if (setjmp(e->errors.jump) != 0) {
        jpeg_destroy_compress(&e->info);
        return false;
    }
    jpeg_create_compress(&e->info);
    e->destination.base.init_destination = startOutput;
    e->destination.base.empty_output_buffer = flushOutput;
    e->destination.base.term_destination = endOutput;
    e->info.dest = &e->destination.base;
    e->info.image_width = JDIMENSION(e->layout.width);
    e->info.image_height = JDIMENSION(e->layout.height);
    e->info.input_components = e->components;
    e->info.in_color_space = e->colourSpace;
    jpeg_set_defaults(&e->info);
    e->info.density_unit = e->densityUnit;
    e->info.X_density = e->densityX;
    e->info.Y_density = e->densityY;
    jpeg_set_quality(&e->info, PAGE_JPEG_QUALITY, TRUE);
    jpeg_start_compress(&e->info, TRUE);
    while (e->info.next_scanline < e->info.image_height) {
        const int first = int(e->info.next_scanline);
        const int count = std::min(e->rowsPerBlock, e->layout.height - first);
        if (!readRows(e, first, count)) {
            jpeg_destroy_compress(&e->info);
            return false;
        }
        jpeg_write_scanlines(&e->info, e->rowPointers.data(), JDIMENSION(count));
    }
    jpeg_finish_compress(&e->info);
    jpeg_destroy_compress(&e->info);
    return true;
}

// The JFIF density QImage's JPEG writer puts down for a page of these dots per metre: per inch
// or per centimetre, whichever is nearer a whole number. A page that gives none has QImage's
// own.
void setDensity(Encoding* e)
{
    int x = e->layout.dotsPerMeterX;
    int y = e->layout.dotsPerMeterY;
    if (x == 0 || y == 0) {
        const QImage plain(1, 1, QImage::Format_Mono);
        x = x == 0 ? plain.dotsPerMeterX() : x;
        y = y == 0 ? plain.dotsPerMeterY() : y;
    }
    const qreal diffInch
        = qAbs(x * 2.54 / 100. - qRound(x * 2.54 / 100.)) + qAbs(y * 2.54 / 100. - qRound(y * 2.54 / 100.));
    const qreal diffCm = (qAbs(x / 100. - qRound(x / 100.)) + qAbs(y / 100. - qRound(y / 100.))) * 2.54;
    if (diffInch < diffCm) {
        e->densityUnit = 1;
        e->densityX = quint16(qRound(x * 2.54 / 100.));
        e->densityY = quint16(qRound(y * 2.54 / 100.));
    } else {
        e->densityUnit = 2;
        e->densityX = quint16((x + 50) / 100);
        e->densityY = quint16((y + 50) / 100);
    }
}

// Chooses how the rows reach the encoder, as QImage's JPEG writer takes the decoded page: a
// page of grey palette entries is encoded as grey; asked for grey, every page is.
void chooseRows(Encoding* e, bool grey)
{
    const Layout& layout = e->layout;
    if (layout.bytesPerPixel == 1) {
        const bool greyPalette
            = std::all_of(layout.palette.begin(), layout.palette.end(), [](QRgb colour) { return qIsGray(colour); });
        e->paletteGrey.assign(MAX_PALETTE_ENTRIES, 0);
        e->paletteRgb.assign(3 * MAX_PALETTE_ENTRIES, 0);
        for (size_t entry = 0; entry < layout.palette.size(); ++entry) {
            const QRgb colour = layout.palette[entry];
            e->paletteGrey[entry] = grey ? uchar(qGray(colour)) : uchar(qRed(colour));
            e->paletteRgb[3 * entry] = uchar(qRed(colour));
            e->paletteRgb[3 * entry + 1] = uchar(qGreen(colour));
            e->paletteRgb[3 * entry + 2] = uchar(qBlue(colour));
        }
        e->rows = grey || greyPalette ? Rows::PaletteGrey : Rows::PaletteRgb;
    } else if (grey) {
        e->rows = Rows::GreyOfColour;
    } else {
        e->rows = layout.bytesPerPixel == 3 ? Rows::Bgr : Rows::Bgrx;
    }
    switch (e->rows) {
    case Rows::Bgr:
        e->components = 3;
        e->colourSpace = JCS_EXT_BGR;
        break;
    case Rows::Bgrx:
        e->components = 4;
        e->colourSpace = JCS_EXT_BGRX;
        break;
    case Rows::GreyOfColour:
    case Rows::PaletteGrey:
        e->components = 1;
        e->colourSpace = JCS_GRAYSCALE;
        break;
    case Rows::PaletteRgb:
        e->components = 3;
        e->colourSpace = JCS_RGB;
        break;
    }
}

// Decodes a run-length coded BMP (readHeader) by its own code, into an 8-bit picture with its
// palette, as the general decoder would; each pixel starts as entry 0, and a code that does not
// set every one is refused all the same.
bool decodeRuns(QIODevice* device,
    const QByteArray& head,
    const Header& header,
    qint64 fileBytes,
    QImage* image,
    QString* error)
{
    QImage decoded(header.width, header.height, QImage::Format_Indexed8);
    if (decoded.isNull()) {
        return fail(error, QStringLiteral("the BMP's page could not be decoded"));
    }
    decoded.fill(0);
    QVector<QRgb> palette;
    for (qint64 entry = 0; entry < header.paletteEntries; ++entry) {
        const char* bgr = head.constData() + header.paletteAt + entry * PALETTE_ENTRY_BYTES;
        palette.append(qRgb(quint8(bgr[2]), quint8(bgr[1]), quint8(bgr[0])));
    }
    decoded.setColorTable(palette);
    // 0: not given, and the picture keeps Qt's own.
    decoded.setDotsPerMeterX(header.dotsPerMeterX);
    decoded.setDotsPerMeterY(header.dotsPerMeterY);
    if (!readRuns(device, header, fileBytes, &decoded, error)) {
        return false;
    }
    *image = std::move(decoded);
    return true;
}

} // namespace

namespace BmpPageEncoder {

Outcome encodeBmp(QIODevice* device, bool grey, QSize* size, QByteArray* jpeg, QString* error)
{
    if (device == nullptr || !device->isOpen() || device->isSequential() || !device->seek(0)) {
        return Outcome::NotHandled;
    }
    const qint64 fileBytes = device->size();
    const QByteArray head = device->read(std::min(fileBytes, MAX_HEAD_BYTES));
    Header header;
    switch (checkBmp(device, head, fileBytes, &header, error)) {
    case Check::NotBmp:
        return Outcome::NotHandled;
    case Check::Refused:
        return Outcome::Refused;
    case Check::Whole:
        break;
    }
    Encoding e;
    if (!onePassLayout(head, header, &e.layout)) {
        return Outcome::NotHandled;
    }
    e.device = device;
    chooseRows(&e, grey);
    setDensity(&e);
    e.rowsPerBlock = int(std::max<qint64>(1, std::min<qint64>(BLOCK_BYTES / e.layout.stride, e.layout.height)));
    e.block.resize(size_t(e.layout.stride * e.rowsPerBlock));
    if (e.rows != Rows::Bgr && e.rows != Rows::Bgrx) {
        e.converted.resize(size_t(qint64(e.layout.width) * e.components * e.rowsPerBlock));
    }
    e.rowPointers.resize(size_t(e.rowsPerBlock));
    QByteArray bytes;
    e.destination.bytes = &bytes;
    if (!compress(&e)) {
        return refuse(error, QStringLiteral("the BMP's pixels could not be read or encoded"));
    }
    *size = QSize(e.layout.width, e.layout.height);
    *jpeg = std::move(bytes);
    return Outcome::Encoded;
}

bool mayDecode(QIODevice* device, QString* error)
{
    if (device == nullptr || !device->isOpen() || device->isSequential() || !device->seek(0)) {
        *error = QStringLiteral("the page cannot be read");
        return false;
    }
    const qint64 fileBytes = device->size();
    Header header;
    const bool may = checkBmp(device, device->read(std::min(fileBytes, MAX_HEAD_BYTES)), fileBytes, &header, error)
        != Check::Refused;
    device->seek(0);
    return may;
}

bool decodePage(QIODevice* device, QImage* image, QString* error)
{
    if (device == nullptr || !device->isOpen() || device->isSequential() || !device->seek(0)) {
        return fail(error, QStringLiteral("not a picture that can be read"));
    }
    const qint64 fileBytes = device->size();
    const QByteArray head = device->read(std::min(fileBytes, MAX_HEAD_BYTES));
    if (head.startsWith("BM")) {
        Header header;
        if (!readHeader(head, fileBytes, &header, error)) {
            return false;
        }
        if (header.compression == RLE4 || header.compression == RLE8) {
            return decodeRuns(device, head, header, fileBytes, image, error);
        }
    }
    // Another picture, or a BMP whose pixels readHeader found all there: decoded whole, within
    // the largest page.
    QImage decoded;
    const platform::PictureRead read = device->seek(0)
        ? platform::readBoundedPicture(device, &PrintJobFolder::PageFitsLargestPaper, &decoded)
        : platform::PictureRead::Unreadable;
    if (read != platform::PictureRead::Loaded) {
        return fail(error,
            read == platform::PictureRead::TooLarge ? QStringLiteral("the picture is larger than any page")
                                                    : QStringLiteral("not a picture that can be read"));
    }
    *image = std::move(decoded);
    return true;
}

bool encodePage(QIODevice* device, bool grey, QSize* size, QByteArray* jpeg, QString* error)
{
    switch (encodeBmp(device, grey, size, jpeg, error)) {
    case Outcome::Encoded:
        return true;
    case Outcome::Refused:
        return false;
    case Outcome::NotHandled:
        break;
    }
    // Another kind of picture: decoded whole and let go once encoded.
    QImage image;
    if (!decodePage(device, &image, error)) {
        return false;
    }
    QByteArray bytes = ImagePdfWriter::EncodeJpeg(grey ? image.convertToFormat(QImage::Format_Grayscale8) : image);
    if (bytes.isEmpty()) {
        *error = QStringLiteral("the picture could not be encoded");
        return false;
    }
    *size = image.size();
    *jpeg = std::move(bytes);
    return true;
}

} // namespace BmpPageEncoder
