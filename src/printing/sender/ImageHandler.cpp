#include "ImageHandler.h"

namespace {

constexpr int IMAGE_QUALITY = 100;
constexpr int PAGE_WIDTH_UNITS = 210;

} // namespace

bool ImageHandler::SaveCropped(const QString& path, int w, int h) const
{
    if (w <= 0) {
        return save(path, nullptr, IMAGE_QUALITY);
    }
    const int width = this->width();
    return copy(0, 0, width * w / PAGE_WIDTH_UNITS, width * h / PAGE_WIDTH_UNITS).save(path, nullptr, IMAGE_QUALITY);
}

bool ImageHandler::SaveScaled(const QString& path, int w, int h) const
{
    if (w <= 0) {
        return save(path, nullptr, IMAGE_QUALITY);
    }
    const int width = this->width();
    const int targetWidth = width * w / PAGE_WIDTH_UNITS;
    const int targetHeight = width * h / PAGE_WIDTH_UNITS;
    return scaledToWidth(targetWidth, Qt::SmoothTransformation)
        .copy(0, 0, targetWidth, targetHeight)
        .save(path, nullptr, IMAGE_QUALITY);
}
