/*
 * Loads pictures into labels, scaled and optionally cut, with one shared loader that honours
 * PictureChooser's limits. LoadPicture is the single way in for both label functions, and a failed
 * load leaves the label untouched. The scaling picks one divisor for both axes, so the aspect
 * ratio is kept before any crop. DesaturatePixmap changes the pixmap in place, pixel by pixel.
 */
#include "PictureHelpers.h"

#include <algorithm>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QtDebug>

#include "PictureChooser.h"

namespace {

// HSL saturation value on Qt's 0–255 scale.
const int DESATURATED = 10;

// Loads the picture with format detection, then as JPG and as PNG for a file whose content
// was not recognised (a misleading extension). Either way the picture's size is read from
// its header first and a picture beyond the choosers' limits is refused undecoded: pictures
// come from the network too, and a small file may declare a picture of gigabytes.
bool LoadPicture(const QString& path, QPixmap* picture)
{
    // The first pass lets the content decide the format. TooLarge ends at once, because a forced
    // format cannot make a picture smaller; any other failure moves on to the forced formats.
    switch (PictureChooser::ReadWithinLimits(path, picture)) {
    case PictureChooser::Outcome::Loaded:
        return true;
    case PictureChooser::Outcome::TooLarge:
        qWarning() << "Picture refused, larger than" << PictureChooser::MAXIMUM_SIDE << "pixels a side or"
                   << PictureChooser::MAXIMUM_FILE_BYTES << "bytes:" << path;
        return false;
    default:
        break;
    }
    for (const char* format : { "JPG", "PNG" }) {
        if (PictureChooser::ReadWithinLimits(path, picture, format) == PictureChooser::Outcome::Loaded) {
            return true;
        }
    }
    return false;
}

} // namespace

bool LoadPictureToLabel(QLabel* label,
    int w,
    int h,
    const QString& path,
    bool fixSize,
    bool enlargeSmall,
    bool fitInside,
    bool crop)
{
    if (path.isEmpty() || label == nullptr) {
        return false;
    }
    QPixmap picture;
    if (!LoadPicture(path, &picture)) {
        return false;
    }

    const int pictureWidth = picture.width();
    const int pictureHeight = picture.height();
    // For a 1000 x 500 picture into 400 x 400: rw = 2.5 and rh = 1.25, so fitInside gives d = 2.5
    // (400 x 200), while otherwise d = 1.25 (800 x 400).
    const double rw = static_cast<double>(pictureWidth) / w;
    const double rh = static_cast<double>(pictureHeight) / h;
    double divisor = 1.0;
    if (pictureHeight > h || pictureWidth > w) {
        divisor = fitInside ? std::max(rw, rh) : std::min(rw, rh);
    } else if (enlargeSmall) {
        // A 200 x 100 picture into 400 x 400 with enlargeSmall gets d = max(0.5, 0.25) = 0.5 and
        // becomes 400 x 200.
        divisor = std::max(rw, rh);
    }

    const int scaledWidth = static_cast<int>(pictureWidth / divisor);
    const int scaledHeight = static_cast<int>(pictureHeight / divisor);
    QPixmap result = picture.scaled(scaledWidth, scaledHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    if (crop) {
        const int sw = result.width();
        const int sh = result.height();
        if (sh > h) {
            const int x = sw > w ? (sw - w) / 2 : 0;
            result = result.copy(x, (sh - h) / 2, w, h);
        } else if (sw > w) {
            // Continuing the 800 x 400 case: only the width overhangs, so the cut starts at x =
            // (800 - 400) / 2 = 200.
            result = result.copy((sw - w) / 2, 0, w, h);
        }
    }

    label->setPixmap(result);
    if (fixSize) {
        // With fixSize the label shrinks or grows to the scaled picture, which callers may read
        // back through the label's size.
        label->setFixedSize(result.size());
    }
    return true;
}

bool LoadSquarePictureToLabel(QLabel* label, int width, int height, const QString& path)
{
    if (path.isEmpty() || label == nullptr) {
        return false;
    }
    QPixmap picture;
    if (!LoadPicture(path, &picture)) {
        return false;
    }
    const int side = std::min(picture.width(), picture.height());
    // A 300 x 200 picture gives side 200 and a cut from (50, 0).
    const QPixmap square = picture.copy((picture.width() - side) / 2, (picture.height() - side) / 2, side, side);
    label->setPixmap(square.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return true;
}

bool DesaturatePixmap(QPixmap& pixmap)
{
    if (pixmap.isNull()) {
        // Nothing to change, and still reported as success.
        return true;
    }
    // Converted to ARGB32 first so the per-pixel colour reads and writes work on one known format,
    // alpha included.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QColor colour = image.pixelColor(x, y);
            colour.setHsl(colour.hslHue(), DESATURATED, colour.lightness(), colour.alpha());
            image.setPixelColor(x, y, colour);
        }
    }
    pixmap = QPixmap::fromImage(image);
    return true;
}
