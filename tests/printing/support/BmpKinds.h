#pragma once

#include <array>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QSize>

// Page images of every kind of BMP the printer host reads, made from a known picture, so that a
// test can check each pixel the host prints against the page's own bytes.
namespace BmpKinds {

struct Kind
{
    const char* name;
    int bits;
    quint32 compression; // 0 none, 1 run-length coded 8-bit, 2 run-length coded 4-bit, 3 bit fields
    quint32 headerBytes; // 12, 40, 64, 108 or 124
    std::array<quint32, 3> masks; // bit fields, and the 16-bit default: red, green, blue
    bool topDown;
};

// 1-, 4- and 8-bit palettes, run-length coded 4- and 8-bit, 16-bit (5-5-5 and 5-6-5), 24- and
// 32-bit, bit fields, and headers of every size.
std::vector<Kind> all();

// The picture a page of that kind holds: colours the kind stores exactly, which differ from
// column to column and row to row, in runs of three pixels (for the run-length coded kinds).
QImage picture(const Kind& kind, const QSize& size);

// The BMP file of the kind holding picture(kind, size): its pixels begin a few bytes after its
// palette, and row padding holds bytes that are not 0. A run-length coded row starts with
// pixels as they are, then runs, and ends with the end of its row (the last: of the picture).
QByteArray file(const Kind& kind, const QSize& size);

// Appends a little-endian field, as a BMP stores it.
void putU16(QByteArray* bytes, quint16 value);
void putU32(QByteArray* bytes, quint32 value);

// Where the pixels (or their run-length code) of a BMP file begin.
int pixelsAt(const QByteArray& file);

} // namespace BmpKinds
