#include "BoundedPicture.h"

#include <algorithm>
#include <climits>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>

namespace platform {

namespace {

    constexpr int GIF_HEADER_BYTES = 6; // "GIF87a" or "GIF89a"
    constexpr int GIF_SCREEN_BYTES = 7; // width, height, flags, background, aspect
    constexpr int GIF_FRAME_BYTES = 9; // left, top, width, height, flags
    constexpr char GIF_EXTENSION = 0x21;
    constexpr char GIF_FRAME = 0x2c;
    constexpr char GIF_TRAILER = 0x3b;

    // The formats whose decoders fill exactly the canvas that the header states (GIF: found by
    // gifCanvas), as QImageReader names them.
    bool isBoundedFormat(const QByteArray& format)
    {
        return format == "bmp" || format == "png" || format == "jpeg" || format == "jpg" || format == "gif";
    }

    int littleEndian16(const QByteArray& bytes, int at)
    {
        return quint8(bytes.at(at)) | (quint8(bytes.at(at + 1)) << 8);
    }

    // Skips a colour table when the flags byte announces one.
    bool skipColourTable(QIODevice* device, char flags)
    {
        if ((flags & 0x80) == 0) {
            return true;
        }
        const qint64 bytes = 3 * (qint64(2) << (flags & 0x07));
        return device->skip(bytes) == bytes;
    }

    // Skips a chain of data sub-blocks up to its empty block.
    bool skipSubBlocks(QIODevice* device)
    {
        for (;;) {
            char length = 0;
            if (!device->getChar(&length)) {
                return false;
            }
            if (length == 0) {
                return true;
            }
            if (device->skip(quint8(length)) != quint8(length)) {
                return false;
            }
        }
    }

    // The GIF decoder draws every frame onto one canvas: the logical screen when it believes
    // it, else the first frame's extent. Both are bounded by the largest of the screen and of
    // every frame's extent, which this walk of the blocks finds without decoding anything. A
    // damaged or cut block ends the walk: the decoder stops there too.
    QSize gifCanvas(QIODevice* device)
    {
        const QByteArray head = device->read(GIF_HEADER_BYTES + GIF_SCREEN_BYTES);
        if (head.size() != GIF_HEADER_BYTES + GIF_SCREEN_BYTES || !head.startsWith("GIF")) {
            return QSize();
        }
        int width = littleEndian16(head, GIF_HEADER_BYTES);
        int height = littleEndian16(head, GIF_HEADER_BYTES + 2);
        if (!skipColourTable(device, head.at(GIF_HEADER_BYTES + 4))) {
            return QSize(width, height);
        }
        char introducer = 0;
        while (device->getChar(&introducer) && introducer != GIF_TRAILER) {
            if (introducer == GIF_EXTENSION) {
                if (device->skip(1) != 1 || !skipSubBlocks(device)) {
                    break;
                }
            } else if (introducer == GIF_FRAME) {
                const QByteArray frame = device->read(GIF_FRAME_BYTES);
                if (frame.size() != GIF_FRAME_BYTES) {
                    break;
                }
                width = std::max(width, littleEndian16(frame, 0) + littleEndian16(frame, 4));
                height = std::max(height, littleEndian16(frame, 2) + littleEndian16(frame, 6));
                if (!skipColourTable(device, frame.at(8)) || device->skip(1) != 1 || !skipSubBlocks(device)) {
                    break;
                }
            } else {
                // A block the decoder stops at as well.
                break;
            }
        }
        return QSize(width, height);
    }

} // namespace

QSize pictureCanvas(QIODevice* device, const QByteArray& format)
{
    if (device == nullptr || !device->isOpen() || device->isSequential() || !device->seek(0)) {
        return QSize();
    }
    QSize canvas;
    // Qt's GIF decoder takes GIF bytes whatever format was named, so GIF bytes are measured as
    // GIF whatever the name.
    if (device->peek(3) == "GIF") {
        canvas = gifCanvas(device);
    } else {
        QImageReader reader(device, format);
        const QByteArray used = reader.format().toLower();
        if (isBoundedFormat(used)) {
            canvas = used == "gif" ? (device->seek(0) ? gifCanvas(device) : QSize()) : reader.size();
        }
        // Qt's BMP reader reports a picture stored top-down with the negative height its header
        // gives, and decodes it the right way up.
        if (used == "bmp" && canvas.height() < 0 && canvas.height() != INT_MIN) {
            canvas.setHeight(-canvas.height());
        }
    }
    device->seek(0);
    return canvas.isValid() && !canvas.isEmpty() ? canvas : QSize();
}

QSize pictureCanvas(const QString& path, const QByteArray& format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QSize();
    }
    return pictureCanvas(&file, format);
}

PictureRead readBoundedPicture(const QString& path,
    const std::function<bool(const QSize& canvas)>& accepted,
    QImage* image,
    const QByteArray& format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return PictureRead::Unreadable;
    }
    return readBoundedPicture(&file, accepted, image, format);
}

PictureRead readBoundedPicture(QIODevice* device,
    const std::function<bool(const QSize& canvas)>& accepted,
    QImage* image,
    const QByteArray& format)
{
    const QSize canvas = pictureCanvas(device, format);
    if (!canvas.isValid()) {
        return PictureRead::Unreadable;
    }
    if (!accepted(canvas)) {
        return PictureRead::TooLarge;
    }
    QImageReader reader(device, format);
    QImage read = reader.read();
    if (read.isNull()) {
        return PictureRead::Unreadable;
    }
    *image = std::move(read);
    return PictureRead::Loaded;
}

} // namespace platform
