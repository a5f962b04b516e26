/*
 * Builds test BMP files in many layouts from one computed picture, so a reader's decoded pixels
 * can be compared with what the bytes hold. all() lists the layouts, and picture() computes the
 * expected image. Palette kinds take their colours from paletteEntries, paletteColour and entryAt;
 * direct-colour kinds use channel formulas that kept() trims to what the kind's masks can hold.
 * file() encodes that same picture with the same helpers, so the two agree pixel for pixel. The
 * file puts a junk-filled gap after the palette and fills row padding with junk, so only the
 * header's pixel offset, which pixelsAt() reads back, locates the pixels.
 */
#include "BmpKinds.h"

#include <algorithm>

#include <QtEndian>

namespace BmpKinds {

namespace {

    // The offset written in the file header points past these bytes, so the pixel data does not
    // directly follow the palette.
    constexpr int GAP_BYTES = 6; // between the palette and the pixels
    // Filler for that gap and for every row's padding.
    constexpr char JUNK = char(0xa5);

    // A 12-byte header cannot say how many entries its palette has: all of them.
    int paletteEntries(const Kind& kind)
    {
        // Direct-colour kinds have no palette. An 8-bit palette behind a header that can count its
        // entries holds 200, and file() writes that count into the header. Otherwise the palette
        // is full: 1 bit gives 2 entries, 4 bits give 16, and 8 bits behind a 12-byte header give
        // 256.
        return kind.bits > 8 ? 0 : kind.bits == 8 && kind.headerBytes != 12 ? 200 : 1 << kind.bits;
    }

    // A colour is computed for each entry rather than stored, so picture() and file() agree. Entry
    // 1 gives (53, 128, 171); negative blue values wrap, so entry 7 gives 200 - 203 = -3, masked
    // to 253.
    QRgb paletteColour(int entry)
    {
        return qRgb((entry * 53) & 0xff, (entry * 97 + 31) & 0xff, (200 - entry * 29) & 0xff);
    }

    // The palette entry of a pixel: runs of three, shifted from row to row.
    int entryAt(const Kind& kind, int x, int y)
    {
        // x / 3 keeps three neighbouring pixels on one entry, which gives the run-length coder
        // runs to find. With 16 entries, x = 7 and y = 2 give (2 * 5 + 6) % 16 = 0.
        return ((x / 3) * 5 + y * 3) % paletteEntries(kind);
    }

    // The masks a kind without its own stores its pixels with.
    std::array<quint32, 3> masksOf(const Kind& kind)
    {
        // Bit-field kinds and all 16-bit kinds carry their masks in Kind; 16-bit without bit
        // fields uses the 5-5-5 masks all() gives it.
        if (kind.compression == 3 || kind.bits == 16) {
            return kind.masks;
        }
        // Every other kind stores 8 bits per channel, with red highest.
        return { 0xff0000, 0xff00, 0xff };
    }

    int shiftOf(quint32 mask)
    {
        // Counts trailing zero bits, the position of the mask's lowest set bit: 0x7e0 gives 5, and
        // a zero mask gives 0.
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    }

    int widthOf(quint32 mask)
    {
        int width = 0;
        // Counts the run of set bits that starts at the lowest one: 0x7e0 gives 6, 0xf800 gives 5,
        // and a zero mask gives 0.
        for (mask >>= shiftOf(mask); (mask & 1) != 0; mask >>= 1) {
            ++width;
        }
        return width;
    }

    // A channel as a mask of that width keeps it.
    int kept(int channel, quint32 mask)
    {
        // Keeps the channel's top widthOf(mask) bits and clears the rest, so picture() holds only
        // values the kind stores exactly. With a 5-bit mask, 0xff << 3 masked to 0xf8 turns 0xab
        // into 0xa8. A zero-width mask gives 0, and a width of 8 or more keeps the whole channel.
        return channel & (0xff << (8 - std::min(8, widthOf(mask)))) & 0xff;
    }

    quint32 packed(QRgb colour, const std::array<quint32, 3>& masks)
    {
        const int channels[3] = { qRed(colour), qGreen(colour), qBlue(colour) };
        quint32 value = 0;
        for (int i = 0; i < 3; ++i) {
            // Drops each channel's low bits down to the mask's width, then shifts it to the mask's
            // position. For 5-6-5 masks, (0xf8, 0xfc, 0xf8) becomes 0x1f << 11 | 0x3f << 5 | 0x1f
            // = 0xffff.
            value |= (quint32(channels[i]) >> (8 - std::min(8, widthOf(masks[i])))) << shiftOf(masks[i]);
        }
        return value;
    }

    // The run-length code of one row of palette entries, as described in the header.
    QByteArray runs(const Kind& kind, const std::vector<int>& row)
    {
        QByteArray code;
        const int width = int(row.size());
        // Absolute mode needs at least three pixels, since counts 0, 1 and 2 after a zero byte are
        // escapes; a row narrower than three goes entirely into runs. At most the first five
        // pixels are written as they are.
        const int literal = width >= 3 ? std::min(width, 5) : 0;
        if (literal > 0) {
            code.append('\0');
            code.append(char(literal));
            QByteArray pixels;
            if (kind.bits == 8) {
                for (int x = 0; x < literal; ++x) {
                    pixels.append(char(row[size_t(x)]));
                }
            } else {
                // 4-bit literal pixels pack two to a byte, high nibble first; an odd last pixel
                // leaves the low nibble 0.
                for (int x = 0; x < literal; x += 2) {
                    const int second = x + 1 < literal ? row[size_t(x + 1)] : 0;
                    pixels.append(char((row[size_t(x)] << 4) | second));
                }
            }
            code += pixels;
            // Absolute-mode data must end on a 16-bit boundary. Five 8-bit pixels take 5 bytes and
            // get one zero; five 4-bit pixels take 3 bytes and also get one.
            if (pixels.size() % 2 != 0) {
                code.append('\0');
            }
        }
        for (int x = literal; x < width;) {
            int count = 1;
            // Each run covers equal entries and is capped at 255, so its count fits in one byte.
            while (x + count < width && count < 255 && row[size_t(x + count)] == row[size_t(x)]) {
                ++count;
            }
            code.append(char(count));
            // A 4-bit run byte repeats the entry in both nibbles, since the decoder alternates
            // between them.
            code.append(char(kind.bits == 8 ? row[size_t(x)] : (row[size_t(x)] << 4) | row[size_t(x)]));
            x += count;
        }
        return code;
    }

} // namespace

void putU16(QByteArray* bytes, quint16 value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    bytes->append(raw, 2);
}

void putU32(QByteArray* bytes, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    bytes->append(raw, 4);
}

std::vector<Kind> all()
{
    // Masks are listed red, green, blue, and only the 16-bit and bit-field kinds use them.
    // Compression 1 is paired with 8 bits and 2 with 4 bits. Headers of 108 and 124 bytes carry
    // the masks inside the header; the others carry them after it.
    const std::array<quint32, 3> fiveFiveFive { 0x7c00, 0x3e0, 0x1f };
    const std::array<quint32, 3> fiveSixFive { 0xf800, 0x7e0, 0x1f };
    const std::array<quint32, 3> bgr { 0xff0000, 0xff00, 0xff };
    return {
        { "1-bit palette", 1, 0, 40, {}, false },
        { "4-bit palette", 4, 0, 40, {}, false },
        { "8-bit palette", 8, 0, 40, {}, false },
        { "8-bit palette, top-down", 8, 0, 40, {}, true },
        { "4-bit run-length coded", 4, 2, 40, {}, false },
        { "8-bit run-length coded", 8, 1, 40, {}, false },
        { "16-bit", 16, 0, 40, fiveFiveFive, false },
        { "16-bit 5-6-5", 16, 3, 40, fiveSixFive, false },
        { "24-bit", 24, 0, 40, {}, false },
        { "24-bit, top-down", 24, 0, 40, {}, true },
        { "32-bit", 32, 0, 40, {}, false },
        { "32-bit bit fields", 32, 3, 40, bgr, false },
        { "32-bit bit fields, red in the low byte", 32, 3, 40, { 0xff, 0xff00, 0xff0000 }, false },
        { "8-bit palette, version 4 header", 8, 0, 108, {}, false },
        { "8-bit run-length coded, version 5 header", 8, 1, 124, {}, false },
        { "16-bit 5-6-5, version 5 header", 16, 3, 124, fiveSixFive, false },
        { "24-bit, version 5 header", 24, 0, 124, {}, false },
        { "32-bit bit fields, version 4 header", 32, 3, 108, bgr, false },
        { "8-bit palette, 12-byte header", 8, 0, 12, {}, false },
        { "4-bit palette, 64-byte header", 4, 0, 64, {}, false },
    };
}

QImage picture(const Kind& kind, const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    // 96 dpi, as the file says; a 12-byte header says nothing, and the picture keeps Qt's own.
    if (kind.headerBytes != 12) {
        image.setDotsPerMeterX(3780);
        image.setDotsPerMeterY(3780);
    }
    const std::array<quint32, 3> masks = masksOf(kind);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Palette kinds, the run-length coded ones included, take their colour from the same
            // entry file() writes for that pixel.
            if (kind.bits <= 8) {
                image.setPixel(x, y, paletteColour(entryAt(kind, x, y)));
                continue;
            }
            // Direct-colour channels vary with x / 3 and y; kept() then trims them to the mask
            // widths, so packing in file() loses nothing.
            const int red = ((x / 3) * 29 + y * 7) & 0xff;
            const int green = (y * 31 + (x / 3) * 3) & 0xff;
            const int blue = ((x / 3) * y * 5 + 17) & 0xff;
            image.setPixel(x, y, qRgb(kept(red, masks[0]), kept(green, masks[1]), kept(blue, masks[2])));
        }
    }
    return image;
}

QByteArray file(const Kind& kind, const QSize& size)
{
    const QImage source = picture(kind, size);
    const int width = size.width();
    const int height = size.height();
    const bool core = kind.headerBytes == 12;
    const bool runLength = kind.compression == 1 || kind.compression == 2;
    // Bit fields behind a 40- or 64-byte header follow it as three extra 32-bit masks; the 108-
    // and 124-byte headers hold them inside.
    const bool masksAfter = kind.compression == 3 && kind.headerBytes < 108;
    const int entries = paletteEntries(kind);
    const int entryBytes = core ? 3 : 4;
    // File header, info header, masks, palette and gap. For an 8-bit palette behind 40 bytes this
    // is 14 + 40 + 200 * 4 + 6 = 860; behind 12 bytes it is 14 + 12 + 256 * 3 + 6 = 800.
    const int pixelsAt = 14 + int(kind.headerBytes) + (masksAfter ? 12 : 0) + entries * entryBytes + GAP_BYTES;

    // The rows as stored: bottom-up unless top-down.
    QByteArray pixels;
    // Row size rounded up to whole 32-bit words: ten 4-bit pixels need 5 bytes and get a stride of
    // 8.
    const int stride = (width * kind.bits + 31) / 32 * 4;
    for (int stored = 0; stored < height; ++stored) {
        // Stored row 0 is the bottom row of the picture, unless the kind is top-down.
        const int y = kind.topDown ? stored : height - 1 - stored;
        if (runLength) {
            std::vector<int> row;
            for (int x = 0; x < width; ++x) {
                row.push_back(entryAt(kind, x, y));
            }
            pixels += runs(kind, row);
            // Zero, zero ends a row, and zero, one after the last stored row ends the bitmap.
            // Coded rows get no stride padding, hence the continue.
            pixels += stored == height - 1 ? QByteArray("\0\1", 2) : QByteArray("\0\0", 2);
            continue;
        }
        QByteArray row;
        if (kind.bits <= 8) {
            int bitsUsed = 0;
            quint8 byte = 0;
            for (int x = 0; x < width; ++x) {
                // Each new entry is shifted in from the right, so the leftmost pixel ends up in
                // the high bits.
                byte = quint8((byte << kind.bits) | entryAt(kind, x, y));
                bitsUsed += kind.bits;
                if (bitsUsed == 8) {
                    row.append(char(byte));
                    bitsUsed = 0;
                    byte = 0;
                }
            }
            if (bitsUsed > 0) {
                // A partial last byte is left-aligned: ten 1-bit pixels leave two bits, which are
                // shifted up by 6.
                row.append(char(byte << (8 - bitsUsed)));
            }
        } else {
            for (int x = 0; x < width; ++x) {
                const QRgb colour = source.pixel(x, y);
                // 24-bit pixels are stored blue, green, red.
                if (kind.bits == 24) {
                    row.append(char(qBlue(colour)));
                    row.append(char(qGreen(colour)));
                    row.append(char(qRed(colour)));
                } else if (kind.bits == 16) {
                    putU16(&row, quint16(packed(colour, masksOf(kind))));
                } else if (kind.compression == 3) {
                    putU32(&row, packed(colour, kind.masks));
                } else {
                    putU32(&row, packed(colour, masksOf(kind)) | 0x5a000000u); // a fourth byte of no meaning
                }
            }
        }
        // Pads each uncoded row to the stride with JUNK.
        pixels += row + QByteArray(stride - row.size(), JUNK);
    }

    QByteArray bytes("BM");
    // File size, then the two reserved 16-bit fields written as one 32-bit zero, then the pixel
    // offset.
    putU32(&bytes, quint32(pixelsAt + pixels.size()));
    putU32(&bytes, 0);
    putU32(&bytes, quint32(pixelsAt));
    putU32(&bytes, kind.headerBytes);
    // The 12-byte header holds 16-bit width, height, planes and bit count, and nothing else.
    if (core) {
        putU16(&bytes, quint16(width));
        putU16(&bytes, quint16(kind.topDown ? -height : height));
        putU16(&bytes, 1);
        putU16(&bytes, quint16(kind.bits));
    } else {
        putU32(&bytes, quint32(width));
        putU32(&bytes, quint32(kind.topDown ? -height : height));
        putU16(&bytes, 1);
        putU16(&bytes, quint16(kind.bits));
        putU32(&bytes, kind.compression);
        // The image size is the length of the pixel bytes, run-length code included.
        putU32(&bytes, quint32(pixels.size()));
        putU32(&bytes, 3780); // 96 dpi
        putU32(&bytes, 3780);
        // Colours used is written only for 8-bit kinds, where it is 200; 0 for 1- and 4-bit kinds
        // means a full palette.
        putU32(&bytes, kind.bits == 8 ? quint32(entries) : 0);
        putU32(&bytes, 0);
        // Version 4 and 5 headers carry red, green and blue masks right after the 40-byte fields;
        // they are zero unless the kind uses bit fields.
        if (kind.headerBytes >= 108) {
            for (const quint32 mask : masksOf(kind)) {
                putU32(&bytes, kind.compression == 3 ? mask : 0);
            }
        }
    }
    // Zero-fills the rest of the header up to 14 + headerBytes. A 40-byte header gets nothing
    // added; for 64, 108 and 124 bytes, the fields not written stay zero.
    bytes.append(14 + int(kind.headerBytes) - bytes.size(), '\0');
    if (masksAfter) {
        for (const quint32 mask : kind.masks) {
            putU32(&bytes, mask);
        }
    }
    // Each palette entry is blue, green, red, plus a zero byte except behind a 12-byte header.
    for (int entry = 0; entry < entries; ++entry) {
        const QRgb colour = paletteColour(entry);
        bytes.append(char(qBlue(colour)));
        bytes.append(char(qGreen(colour)));
        bytes.append(char(qRed(colour)));
        if (!core) {
            bytes.append('\0');
        }
    }
    bytes.append(GAP_BYTES, JUNK);
    return bytes + pixels;
}

int pixelsAt(const QByteArray& file)
{
    // Reads the 32-bit offset at byte 10 of the file header; a file shorter than the 14-byte
    // header gives 0.
    return file.size() < 14 ? 0 : int(qFromLittleEndian<quint32>(file.constData() + 10));
}

} // namespace BmpKinds
