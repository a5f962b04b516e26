#pragma once

#include <functional>

#include <QByteArray>
#include <QSize>

class QImage;
class QIODevice;
class QString;

// Reading pictures that come from outside (a peer's page image, a downloaded avatar, a chosen
// file) with a bound on what their decoding allocates. Qt 5's image readers have no allocation
// limit of their own, and the size a reader reports may be smaller than the canvas its decoder
// fills: Qt's GIF reader reports the first frame's size but decodes onto the logical screen,
// so 27 bytes that report 767 x 50 decode to 32770 x 50. The canvas is therefore found from
// the picture's own bytes, and the picture is decoded only once the caller has accepted it.
// Only formats whose canvas is known before decoding are read: BMP, PNG, JPEG and GIF; any
// other counts as unreadable. No state; any thread.
namespace platform {

enum class PictureRead {
    Loaded,
    TooLarge, // its canvas was refused; nothing was decoded
    Unreadable, // not a picture of the formats above, or its header cannot be read
};

// The canvas, in pixels, that decoding the picture on the device allocates. format is as
// QImageReader takes it ("JPG"); empty: from the content. For GIF it is the larger of the
// logical screen and every frame's extent on each side. Invalid when the picture is not of the
// formats above or its header cannot be read. The device must be open and seekable; it is left
// at its start.
QSize pictureCanvas(QIODevice* device, const QByteArray& format = QByteArray());

// The same for the file at path.
QSize pictureCanvas(const QString& path, const QByteArray& format = QByteArray());

// Decodes the file at path when its canvas is valid and accepted(canvas) is true. The file is
// opened once, so the bytes checked are the bytes decoded. *image is set only when Loaded.
PictureRead readBoundedPicture(const QString& path,
    const std::function<bool(const QSize& canvas)>& accepted,
    QImage* image,
    const QByteArray& format = QByteArray());

// The same for the picture on the device (open and seekable).
PictureRead readBoundedPicture(QIODevice* device,
    const std::function<bool(const QSize& canvas)>& accepted,
    QImage* image,
    const QByteArray& format = QByteArray());

} // namespace platform
