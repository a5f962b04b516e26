#include "BmpPageEncoder.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include <QImage>
#include <QtEndian>

#include "BoundedPicture.h"
#include "ImagePdfWriter.h"
#include "PrintJobFolder.h"

namespace {

constexpr qint64 FILE_HEADER_BYTES = 14;
constexpr quint32 INFO_HEADER_BYTES = 40;
constexpr quint32 V4_HEADER_BYTES = 108;
constexpr quint32 V5_HEADER_BYTES = 124;
constexpr quint32 UNCOMPRESSED = 0;
constexpr quint32 BIT_FIELDS = 3;
constexpr qint64 MASK_BYTES = 12;
constexpr quint32 MAX_PALETTE_ENTRIES = 256;
constexpr qint64 PALETTE_ENTRY_BYTES = 4;
// What is read before the pixels: the headers, the masks after a short header and a palette.
constexpr qint64 MAX_HEAD_BYTES
    = FILE_HEADER_BYTES + V5_HEADER_BYTES + MASK_BYTES + PALETTE_ENTRY_BYTES * MAX_PALETTE_ENTRIES;
// The rows are read from the file, and handed to the encoder, in blocks of about this size.
constexpr qint64 BLOCK_BYTES = 256 * 1024;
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

quint32 u32(const QByteArray& bytes, qint64 at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

qint32 s32(const QByteArray& bytes, qint64 at)
{
    return qFromLittleEndian<qint32>(bytes.constData() + at);
}

Outcome refuse(QString* error, const QString& reason)
{
    if (error != nullptr) {
        *error = reason;
    }
    return Outcome::Refused;
}

// Reads the header of a BMP of fileBytes whose first bytes are head (all of them, or
// MAX_HEAD_BYTES). Every offset and length is checked against the bytes there are.
Outcome readLayout(const QByteArray& head, qint64 fileBytes, Layout* layout, QString* error)
{
    if (!head.startsWith("BM")) {
        return Outcome::NotHandled;
    }
    if (head.size() < FILE_HEADER_BYTES + 4) {
        return refuse(error, QStringLiteral("the BMP's header is cut short"));
    }
    const quint32 pixelsAt = u32(head, 10);
    const quint32 infoBytes = u32(head, FILE_HEADER_BYTES);
    if (infoBytes != INFO_HEADER_BYTES && infoBytes != V4_HEADER_BYTES && infoBytes != V5_HEADER_BYTES) {
        return Outcome::NotHandled;
    }
    if (head.size() < FILE_HEADER_BYTES + infoBytes) {
        return refuse(error, QStringLiteral("the BMP's header is cut short"));
    }
    const qint32 width = s32(head, 18);
    const qint32 height = s32(head, 22);
    const quint16 planes = u16(head, 26);
    const quint16 bits = u16(head, 28);
    const quint32 compression = u32(head, 30);
    const quint32 colours = u32(head, 46);
    qint64 headEnd = FILE_HEADER_BYTES + infoBytes;

    const bool plain
        = compression == UNCOMPRESSED && (bits == 24 || bits == 32 || (bits == 8 && infoBytes == INFO_HEADER_BYTES));
    const bool fields = compression == BIT_FIELDS && bits == 32;
    // A version 5 header whose last field is not 0 is not a BMP Qt reads either.
    if ((!plain && !fields) || planes != 1
        || (infoBytes == V5_HEADER_BYTES && u32(head, FILE_HEADER_BYTES + V5_HEADER_BYTES - 4) != 0)) {
        return Outcome::NotHandled;
    }
    if (fields) {
        // The masks follow a short header and lie inside a longer one, with the alpha mask.
        if (infoBytes == INFO_HEADER_BYTES) {
            headEnd += MASK_BYTES;
            if (head.size() < headEnd) {
                return refuse(error, QStringLiteral("the BMP's colour masks are cut short"));
            }
        }
        const quint32 alpha = infoBytes == INFO_HEADER_BYTES ? 0 : u32(head, FILE_HEADER_BYTES + 52);
        if (u32(head, 54) != 0xff0000 || u32(head, 58) != 0xff00 || u32(head, 62) != 0xff || alpha != 0) {
            return Outcome::NotHandled;
        }
    }
    if (width <= 0 || height == 0 || height == INT_MIN) {
        return refuse(error, QStringLiteral("the BMP's size is %1 x %2 pixels").arg(width).arg(height));
    }
    const QSize canvas(width, std::abs(height));
    if (!PrintJobFolder::PageFitsLargestPaper(canvas)) {
        return refuse(error,
            QStringLiteral("the BMP is %1 x %2 pixels, larger than any page").arg(canvas.width()).arg(canvas.height()));
    }

    layout->palette.clear();
    if (bits == 8) {
        if (colours > MAX_PALETTE_ENTRIES) {
            return refuse(error, QStringLiteral("the BMP announces %1 palette entries").arg(colours));
        }
        const qint64 entries = colours == 0 ? MAX_PALETTE_ENTRIES : colours;
        if (head.size() < headEnd + entries * PALETTE_ENTRY_BYTES) {
            return refuse(error, QStringLiteral("the BMP's palette is cut short"));
        }
        for (qint64 entry = 0; entry < entries; ++entry) {
            const char* bgr = head.constData() + headEnd + entry * PALETTE_ENTRY_BYTES;
            layout->palette.push_back(qRgb(quint8(bgr[2]), quint8(bgr[1]), quint8(bgr[0])));
        }
        headEnd += entries * PALETTE_ENTRY_BYTES;
    }
    if (pixelsAt < headEnd) {
        return refuse(error, QStringLiteral("the BMP's pixels would begin inside its header"));
    }
    layout->width = canvas.width();
    layout->height = canvas.height();
    layout->topDown = height < 0;
    layout->bytesPerPixel = bits / 8;
    layout->pixelsAt = pixelsAt;
    layout->stride = (qint64(width) * bits + 31) / 32 * 4;
    layout->dotsPerMeterX = s32(head, 38);
    layout->dotsPerMeterY = s32(head, 42);
    const qint64 pixelBytes = layout->stride * layout->height;
    if (fileBytes - layout->pixelsAt < pixelBytes) {
        return refuse(error,
            QStringLiteral("the BMP is cut short: it holds %1 of the %2 bytes of its pixels")
                .arg(std::max<qint64>(0, fileBytes - layout->pixelsAt))
                .arg(pixelBytes));
    }
    return Outcome::Encoded;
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

} // namespace

namespace BmpPageEncoder {

Outcome encodeBmp(QIODevice* device, bool grey, QSize* size, QByteArray* jpeg, QString* error)
{
    if (device == nullptr || !device->isOpen() || device->isSequential() || !device->seek(0)) {
        return Outcome::NotHandled;
    }
    const qint64 fileBytes = device->size();
    const QByteArray head = device->read(std::min(fileBytes, MAX_HEAD_BYTES));
    Encoding e;
    const Outcome read = readLayout(head, fileBytes, &e.layout, error);
    if (read != Outcome::Encoded) {
        return read;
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
    Layout layout;
    const bool may = readLayout(device->read(std::min(device->size(), MAX_HEAD_BYTES)), device->size(), &layout, error)
        != Outcome::Refused;
    device->seek(0);
    return may;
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
    // Another kind of picture: decoded whole, within the largest page, and let go once encoded.
    QImage image;
    const platform::PictureRead read = device != nullptr && device->isOpen() && device->seek(0)
        ? platform::readBoundedPicture(device, &PrintJobFolder::PageFitsLargestPaper, &image)
        : platform::PictureRead::Unreadable;
    if (read != platform::PictureRead::Loaded) {
        *error = read == platform::PictureRead::TooLarge ? QStringLiteral("the picture is larger than any page")
                                                         : QStringLiteral("not a picture that can be read");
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
