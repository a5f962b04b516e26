#pragma once

#include <QByteArray>
#include <QPoint>
#include <QSize>
#include <QString>

// Small pictures whose bytes say one size and whose decoding fills another, for the tests of
// what a picture from outside may cost to decode.
namespace PictureBytes {

// A GIF of one frame of frame pixels at frameAt on a logical screen of screen pixels, with a
// two-colour global table and two pixels of image data. Qt's reader reports the frame's size
// when the screen looks implausible, yet its decoder fills the screen.
QByteArray gif(const QSize& screen, const QPoint& frameAt, const QSize& frame);

// A PNG that declares size in its header and holds no pixel data (it does not decode).
QByteArray pngHeader(const QSize& size);

// Writes bytes to path; false when that fails.
bool write(const QString& path, const QByteArray& bytes);

} // namespace PictureBytes
