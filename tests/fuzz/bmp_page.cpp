// The printer host's one-pass reading of a page image (BmpPageEncoder::encodeBmp), its check
// before the general decoder (BmpPageEncoder::mayDecode) and its whole decode of a BMP
// (decodePage): the bytes of a BMP as a sender wrote it, read from a buffer that notes any read
// beyond its end. Input: byte 0 bit 0 asks for grey, the rest is the file.
//
// Checks: nothing crashes; nothing is asked of the file beyond its end; a refused file has a
// reason and leaves the page untouched; an encoded page fits the largest page and its JPEG's
// frame gives the same size; the check refuses exactly the files the one pass refuses, and
// leaves the file at its start; no refused BMP is decoded, and a decoded one fits the largest
// page.

#include <cstddef>
#include <cstdint>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QSize>

#include "BmpPageEncoder.h"
#include "FuzzSupport.h"
#include "ImagePdfWriter.h"
#include "PrintJobFolder.h"

namespace {

class EndWatchingBuffer : public QBuffer
{
public:
    explicit EndWatchingBuffer(QByteArray* bytes)
        : QBuffer(bytes)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool askedPastTheEnd = false;

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        askedPastTheEnd = askedPastTheEnd || pos() + maxSize > size();
        return QBuffer::readData(data, maxSize);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const bool grey = (data[0] & 1) != 0;
    QByteArray file(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    EndWatchingBuffer device(&file);
    QSize pixels(-5, -5);
    QByteArray jpeg("untouched");
    QString error;
    const BmpPageEncoder::Outcome outcome = BmpPageEncoder::encodeBmp(&device, grey, &pixels, &jpeg, &error);
    FUZZ_CHECK(!device.askedPastTheEnd);
    if (outcome == BmpPageEncoder::Outcome::Encoded) {
        FUZZ_CHECK(PrintJobFolder::PageFitsLargestPaper(pixels));
        int components = 0;
        QSize frame;
        FUZZ_CHECK(ImagePdfWriter::JpegFrame(jpeg, &components, &frame));
        FUZZ_CHECK(frame == pixels);
        FUZZ_CHECK(components == (grey ? 1 : components));
    } else {
        FUZZ_CHECK(pixels == QSize(-5, -5) && jpeg == "untouched");
        FUZZ_CHECK(outcome == BmpPageEncoder::Outcome::NotHandled || !error.isEmpty());
    }
    EndWatchingBuffer checked(&file);
    QString reason;
    FUZZ_CHECK(BmpPageEncoder::mayDecode(&checked, &reason) == (outcome != BmpPageEncoder::Outcome::Refused));
    FUZZ_CHECK(!checked.askedPastTheEnd && checked.pos() == 0);
    // A BMP decoded whole (run-length coded ones by the page's own reading of their code) is
    // decoded exactly when it is not refused, within the largest page.
    if (file.startsWith("BM")) {
        EndWatchingBuffer decodedDevice(&file);
        QImage image;
        const bool decoded = BmpPageEncoder::decodePage(&decodedDevice, &image, &reason);
        FUZZ_CHECK(!decoded || outcome != BmpPageEncoder::Outcome::Refused);
        FUZZ_CHECK(!decoded || PrintJobFolder::PageFitsLargestPaper(image.size()));
    }
    return 0;
}
