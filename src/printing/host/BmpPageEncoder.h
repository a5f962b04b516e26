#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

class QImage;
class QIODevice;

// Turns a job's page image into the JPEG the document writers carry (ImagePdfWriter,
// ImagePsWriter), keeping nothing of the page but its size and those bytes. The page images are
// BMP files: 24-bit colour or 8-bit grey from the virtual printer's renderer, 8-bit with a
// palette, 24-bit or 32-bit as other senders save them, bottom-up or top-down. Those are read in
// one pass, their rows handed to the JPEG encoder a few at a time, with no decoded page in
// memory; the JPEG is the one ImagePdfWriter::EncodeJpeg makes of the decoded page, byte for
// byte. Any other picture is decoded whole and encoded by EncodeJpeg, its decoded page freed at
// once: a run-length coded BMP by its own reading of the code, the rest the general way
// (platform::readBoundedPicture). A BMP of any kind is first checked to hold every pixel of its
// picture, since the general decoder leaves the pixels a file does not give as its memory held
// them. No state; any thread, several at once.
namespace BmpPageEncoder {

enum class Outcome {
    Encoded,
    // Not a BMP read in one pass (another format, 1-, 4- or 16-bit, run-length coded, bit fields
    // other than 8 bits of blue, green and red, or another header); nothing was encoded.
    NotHandled,
    // A BMP, of any kind, whose header is malformed or of a kind no decoder here reads, whose
    // picture is larger than any page (PrintJobFolder::PageFitsLargestPaper) or whose pixels the
    // file does not hold (cut short, or run-length code that leaves pixels unset); nothing beyond
    // the file's end was read.
    Refused,
};

// Encodes the BMP on the device (open, seekable, read from its start) in one pass: as grey
// (one component, the grey Qt gives the pixel) when grey is true, else as the page stands
// (grey for a page of grey palette entries). The page's size in pixels goes to *size and the
// JPEG to *jpeg, only when Encoded; the reason goes to *error when Refused.
Outcome encodeBmp(QIODevice* device, bool grey, QSize* size, QByteArray* jpeg, QString* error);

// Whether the page image on the device (open, seekable) may be decoded as a page: false, with
// the reason in *error, for a BMP encodeBmp refuses (the general decoder would print the rows a
// cut-short BMP holds and whatever its memory held for the others). Reads the header (and the
// run-length code of a BMP coded so), nothing beyond the file's end, and leaves the device at its
// start.
bool mayDecode(QIODevice* device, QString* error);

// Decodes the page image on the device (open, seekable) whole, within the largest page: false,
// with the reason in *error, for a BMP encodeBmp refuses or a picture that cannot be read. A
// run-length coded BMP is decoded here, by the same reading of its code that checks it, into an
// 8-bit picture whose every pixel the code sets; any other picture the general way.
bool decodePage(QIODevice* device, QImage* image, QString* error);

// Encodes the page image on the device (open, seekable): in one pass when it is a BMP read so,
// refused when it is a refused BMP, else decoded (decodePage) and encoded. False, with the
// reason in *error, when it cannot be read.
bool encodePage(QIODevice* device, bool grey, QSize* size, QByteArray* jpeg, QString* error);

} // namespace BmpPageEncoder
