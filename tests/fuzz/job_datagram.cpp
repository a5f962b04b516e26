// The virtual printer's datagram as its backend writes it, read back by the program's parser.
// Input: the job's title, CUPS options text, e-mail, queue name, copies text and the driver
// name's printer id text, separated by 0x01 bytes (missing parts are empty).
//
// Checks: whatever the user typed or CUPS passed on, a datagram the backend would send is
// accepted and reads back to the fields as written: the document name ("#" turned into the
// full-width sign, possibly shortened to fit), e-mail, device name, copies, printer id, page
// image path and record. No text moves a field or chooses the printer.

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QList>
#include <QString>

#include "BackendOptions.h"
#include "DevMode.h"
#include "FuzzSupport.h"
#include "PrintDatagram.h"
#include "VirtualPrinterJob.h"

namespace {

const QString Root = QStringLiteral("/home/u/.cache/netprinter/");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QList<QByteArray> parts = QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)).split('\x01');
    while (parts.size() < 6) {
        parts.append(QByteArray());
    }
    const QString title = QString::fromUtf8(parts.at(0));
    const QByteArray ppd = "*PPD-Adobe: \"4.3\"\n*NickName: \"netprinter#TV#driver" + parts.at(5) + "\"\n";
    virtualprinter::JobSettings settings
        = backend::jobSettings(QString::fromUtf8(parts.at(4)), parts.at(1), title, QString::fromUtf8(parts.at(3)), ppd);
    settings.email = QString::fromUtf8(parts.at(2));
    const QString folder = Root + QStringLiteral("1700000000000-4242-0123456789abcdef0123456789abcdef/");
    const int images = 1 + static_cast<int>(size % PrintDatagram::MaxImages);

    const QByteArray datagram = virtualprinter::fittingJobDatagram(settings, folder, images);
    if (datagram.isEmpty()) {
        return 0; // the e-mail and queue name alone are too long: the backend cancels the job
    }
    const PrintDatagram job = parsePrintDatagram(datagram, Root);
    FUZZ_CHECK(job.result == PrintDatagram::Result::Accepted);
    FUZZ_CHECK(job.pageImagePath == folder + QString::number(images) + QStringLiteral(".bmp"));
    FUZZ_CHECK(job.spoolFolder == folder && job.imageCount == images);
    const QString document = printDatagramField(title);
    FUZZ_CHECK(document.startsWith(job.documentName));
    FUZZ_CHECK(virtualprinter::fitsTextLimit(virtualprinter::jobDatagram(settings, folder, images))
        == (job.documentName == document));
    FUZZ_CHECK(!job.documentName.contains(QLatin1Char('#')) && job.spare.isEmpty());
    FUZZ_CHECK(job.email == printDatagramField(settings.email));
    FUZZ_CHECK(job.deviceName == printDatagramField(settings.deviceName));
    FUZZ_CHECK(job.copies == settings.copies && job.copies >= 1);
    FUZZ_CHECK(job.printerId == settings.printerId);
    FUZZ_CHECK(job.devModeLength == platform::DEVMODEW_SIZE);
    FUZZ_CHECK(job.devMode == platform::writeDevMode(virtualprinter::jobDevMode(settings)));
    return 0;
}
