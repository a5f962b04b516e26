// The virtual printer's refusal of a job: any local process can send one to the loopback ports.
// Input: the datagram's bytes.
//
// Checks: nothing crashes; a refusal the reader accepts has a count within nine digits and a
// document without "#"; written out again with its own sender token, it reads back to the
// same reason and count, and its document or the start of it.

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "FuzzSupport.h"
#include "PrintDatagram.h"
#include "VirtualPrinterJob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    virtualprinter::JobRefusal refusal;
    if (!virtualprinter::parseRefusalDatagram(bytes, &refusal)) {
        return 0;
    }
    FUZZ_CHECK(bytes.size() <= virtualprinter::MAX_TEXT_BYTES);
    FUZZ_CHECK(refusal.count >= 0 && refusal.count <= 999999999);
    FUZZ_CHECK(!refusal.document.contains(QLatin1Char('#')));

    QByteArray key;
    QByteArray secret;
    if (!virtualprinter::senderTokenOf(bytes, &key, &secret)) {
        return 0; // read, but no program acts on it: it carries no intake key
    }
    const QByteArray written = virtualprinter::refusalDatagram(refusal, QString::fromLatin1(key + ':' + secret));
    FUZZ_CHECK(!written.isEmpty() && written.size() <= virtualprinter::MAX_TEXT_BYTES);
    virtualprinter::JobRefusal again;
    FUZZ_CHECK(virtualprinter::parseRefusalDatagram(written, &again));
    FUZZ_CHECK(again.reason == refusal.reason && again.count == refusal.count);
    // The document as the writer sends it, shortened where invalid UTF-8 read as replacement
    // characters made it longer than the limit.
    FUZZ_CHECK(printDatagramField(refusal.document).startsWith(again.document));
    return 0;
}
