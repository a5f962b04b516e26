#include "ImageHandler.h"

#include <climits>

#include <QPainter>

#include "PrinterSetting_DataDriver.h"

namespace {

constexpr int IMAGE_QUALITY = 100;
constexpr int DEFAULT_QUALITY = -1;
constexpr int PAGE_WIDTH_UNITS = 210;

// The top-left w x h pixels of the image. A part reaching past the image is white there, as
// the paper is, rather than the black that QImage::copy leaves. Null for an empty part or one
// too large to hold.
QImage topLeftPart(const QImage& image, qint64 w, qint64 h)
{
    if (image.isNull() || w <= 0 || h <= 0 || w > INT_MAX || h > INT_MAX) {
        return QImage();
    }
    if (w <= image.width() && h <= image.height()) {
        return image.copy(0, 0, int(w), int(h));
    }
    QImage part(int(w), int(h), QImage::Format_RGB32);
    if (part.isNull()) {
        return part;
    }
    part.fill(Qt::white);
    QPainter painter(&part);
    painter.drawImage(0, 0, image);
    return part;
}

// The custom paper of the printer's settings in millimetres; 0 x 0 when it has none.
QSize storedPaper(const QString& printerCode)
{
    int w = 0;
    int h = 0;
    PrinterSetting_DataDriver::instance()->GetCustomPaperSize(printerCode, &w, &h);
    return QSize(w, h);
}

} // namespace

bool ImageHandler::SaveCropped(const QString& path, int w, int h) const
{
    if (w <= 0) {
        return save(path, nullptr, IMAGE_QUALITY);
    }
    const qint64 width = this->width();
    return topLeftPart(*this, width * w / PAGE_WIDTH_UNITS, width * h / PAGE_WIDTH_UNITS)
        .save(path, nullptr, IMAGE_QUALITY);
}

bool ImageHandler::SaveScaled(const QString& path, int w, int h) const
{
    if (w <= 0) {
        return save(path, nullptr, IMAGE_QUALITY);
    }
    const qint64 width = this->width();
    const qint64 targetWidth = width * w / PAGE_WIDTH_UNITS;
    const qint64 targetHeight = width * h / PAGE_WIDTH_UNITS;
    if (targetWidth <= 0 || targetWidth > INT_MAX) {
        return false;
    }
    return topLeftPart(scaledToWidth(int(targetWidth), Qt::SmoothTransformation), targetWidth, targetHeight)
        .save(path, nullptr, IMAGE_QUALITY);
}

bool ImageHandler::SaveScaledForPrinter(const QString& path, const QString& printerCode) const
{
    const QSize paper = storedPaper(printerCode);
    return SaveScaled(path, paper.width(), paper.height());
}

bool ImageHandler::SaveAspectCroppedForPrinter(const QString& path, const QString& printerCode) const
{
    const QSize paper = storedPaper(printerCode);
    if (paper.width() <= 0) {
        return save(path, nullptr, DEFAULT_QUALITY);
    }
    return topLeftPart(*this, width(), qint64(width()) * paper.height() / paper.width())
        .save(path, nullptr, DEFAULT_QUALITY);
}
