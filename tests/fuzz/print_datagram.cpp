// The virtual printer's datagram: any local process can send one to the loopback ports.
// Input: the datagram's bytes.
//
// Checks: nothing crashes; the text kept for the duplicate rule is at most 1024 bytes; an
// accepted job lies in a job folder directly below the spool folder and has a bounded image
// count; written out again as the printer would send it, an accepted job reads back to the
// same fields, with "#" in them turned into the full-width sign (unless its record would move
// the record start or the text would not fit).

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "FuzzSupport.h"
#include "PrintDatagram.h"
#include "SpoolFolder.h"

namespace {

const QString Root = QStringLiteral("/home/u/.cache/netprinter/");

// The written job reads back the same only when nothing in its fields or record is mistaken
// for the separators the reader looks for.
bool writtenFormIsUnambiguous(const PrintDatagram& job, const QByteArray& written)
{
    const int zero = job.devMode.indexOf('\0');
    if (job.devMode.left(zero < 0 ? job.devMode.size() : zero).contains('#')) {
        return false;
    }
    const QByteArray header = written.left(written.size() - job.devMode.size());
    if (header.size() > 1024) {
        return false;
    }
    const QString text = QString::fromUtf8(header);
    const QString marker = QStringLiteral("#netprinter#TV#");
    return text.indexOf(marker) == text.lastIndexOf(marker);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const PrintDatagram job = parsePrintDatagram(bytes, Root);
    FUZZ_CHECK(job.text.size() <= 1024);
    if (job.result != PrintDatagram::Result::Accepted) {
        return 0;
    }
    FUZZ_CHECK(platform::isJobFolderPath(job.spoolFolder, Root));
    FUZZ_CHECK(job.imageCount >= 1 && job.imageCount <= PrintDatagram::MaxImages);
    FUZZ_CHECK(job.devMode.size() == PrintDatagram::DevModeSize);
    FUZZ_CHECK(job.copies >= 0 && job.devModeLength >= 0 && job.printerId >= 0);
    FUZZ_CHECK(printPageCount(job.imageCount, job.copies) >= 1);

    const QByteArray written = writePrintDatagram(job);
    if (!writtenFormIsUnambiguous(job, written)) {
        return 0;
    }
    const PrintDatagram again = parsePrintDatagram(written, Root);
    FUZZ_CHECK(again.result == PrintDatagram::Result::Accepted);
    FUZZ_CHECK(again.pageImagePath == printDatagramField(job.pageImagePath));
    FUZZ_CHECK(again.spoolFolder == printDatagramField(job.spoolFolder));
    FUZZ_CHECK(again.imageCount == job.imageCount);
    FUZZ_CHECK(again.documentName == printDatagramField(job.documentName));
    FUZZ_CHECK(again.spare == printDatagramField(job.spare));
    FUZZ_CHECK(again.email == printDatagramField(job.email));
    FUZZ_CHECK(again.deviceName == printDatagramField(job.deviceName));
    FUZZ_CHECK(again.copies == job.copies && again.devModeLength == job.devModeLength);
    FUZZ_CHECK(again.devMode == job.devMode);
    FUZZ_CHECK(again.printerId == job.printerId);
    return 0;
}
