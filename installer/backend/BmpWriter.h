#pragma once

#include <QString>
#include <QtGlobal>

// The page images' file format: an uncompressed Windows BMP (file header, 40-byte info header,
// a 256-entry grey palette for 8-bit images, bottom-up rows padded to 4 bytes). The program and
// the remote printer host read these files back with QImage.
namespace backend {

// Pixels in memory, top row first: 24 bits per pixel in B, G, R order, or 8-bit grey levels
// (0 black, 255 white). bytesPerRow may be more than a row needs; the extra bytes are not read.
struct PageImage
{
    const uchar* pixels = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    int bitsPerPixel = 24; // 24 or 8
};

// Writes the image as a BMP file at path, with the resolution in pixels per metre from dpi. The
// file is written under a temporary name beside path and renamed into place only when complete,
// so path is either missing or whole. False with the reason when the image cannot be written
// (a full disk, a size the format cannot hold, a file already there under the temporary name).
bool writeBmp(const QString& path, const PageImage& image, int dpi, QString* error);

} // namespace backend
