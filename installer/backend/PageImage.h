#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QtGlobal>

// The page images the backend keeps: BMP files of 24 (colour) or 8 (grey) bits a pixel, their
// pixels after the file and information headers and, for grey, a palette of 256 colours, each
// row padded to 4 bytes. A page's image is measured from its size in points before it is drawn,
// and what Ghostscript draws of it counts only once its headers agree with that measure.
namespace backend {

// The BMP file header and the information header Ghostscript writes.
inline constexpr qint64 BMP_HEADERS_BYTES = 14 + 40;
inline constexpr qint64 GREY_PALETTE_BYTES = 256 * 4;
// The most a page image file holds beside its pixels.
inline constexpr qint64 MOST_PAGE_IMAGE_HEADER_BYTES = BMP_HEADERS_BYTES + GREY_PALETTE_BYTES;

// The bytes of the pixels of a page image of this many points at this resolution, counting a
// pixel more each way than the drawing has (Ghostscript rounds). Never negative and never
// overflowing: a side of more than 2^30 pixels, or one that is not a number, counts as 2^30
// pixels, which alone is far past any page image allowed.
qint64 pageImagePixelBytes(const QSizeF& points, int dpi, bool color);

// The bytes before a page image's pixels: its headers and, for grey, its palette.
qint64 pageImageHeaderBytes(bool color);

// The most bytes the file of a page image of this size takes.
qint64 pageImageFileBytes(const QSizeF& points, int dpi, bool color);

// Checks the first pageImageHeaderBytes(color) bytes of a page image against a page of this
// many points at this resolution and colour: a BMP whose information header is the 40-byte one,
// of one plane, of the depth, uncompressed, with no palette but a grey one, each side at least a
// pixel and within a pixel of the measured one, its pixels right after its headers and its file
// as long as its rows. Returns the bytes the whole file takes, or -1 with what is wrong in wrong.
qint64 checkPageImageHeaders(const QByteArray& headers, const QSizeF& points, int dpi, bool color, QString* wrong);

} // namespace backend
