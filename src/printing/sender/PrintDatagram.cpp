/*
 * Reads the virtual printer's job datagram into a PrintDatagram and builds one from fields.
 * parsePrintDatagram cuts the text part at the first zero byte, splits it on "#", runs its checks
 * in a fixed order and copies the record bytes that follow the last "#". writePrintDatagram
 * escapes the text fields, joins them with the printer id marker and appends the record.
 * printPageCount turns an image count into pages, and no call keeps state between calls.
 */
#include "PrintDatagram.h"

#include <algorithm>

#include <QFileInfo>
#include <QStringList>

#include "SpoolFolder.h"

namespace {

const int TextLimit = 1024;
const QString Marker = QStringLiteral("#netprinter#TV#");
const QString DriverMarker = QStringLiteral("#netprinter#TV#driver");
// What the writer puts in place of a "#" in a text field: the full-width number sign.
const QChar FullWidthHash(0xFF03);

// Plain unsigned decimal of at most 9 digits; anything else reads as 0.
int decimal(const QString& field)
{
    // At most 9 digits keeps the value within int, since 999999999 fits.
    if (field.isEmpty() || field.size() > 9) {
        return 0;
    }
    int value = 0;
    for (const QChar c : field) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return 0;
        }
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// The text part: up to the first zero byte, invalid UTF-8 replaced, at most TextLimit bytes.
QString textPart(const QByteArray& datagram, int zero)
{
    // Reading TextLimit + 1 bytes lets the loop see an overlong text; it then trims from the end
    // until the UTF-8 form is at most TextLimit bytes.
    QString text = QString::fromUtf8(datagram.left(std::min(zero, TextLimit + 1)));
    while (text.toUtf8().size() > TextLimit) {
        // A surrogate pair is dropped whole, so no lone high surrogate is left at the end.
        text.chop(text.size() >= 2 && text.at(text.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return text;
}

int printerIdIn(const QString& text)
{
    const int at = text.indexOf(Marker);
    if (at < 0) {
        return 0;
    }
    // For "#netprinter#TV#driver12#x", removing DriverMarker leaves "12#x", the part before "#" is
    // "12", and the result is 12; with no "#" after it, left(-1) keeps the whole rest.
    QString rest = text.mid(at);
    rest.remove(DriverMarker);
    return decimal(rest.left(rest.indexOf(QLatin1Char('#'))));
}

} // namespace

PrintDatagram parsePrintDatagram(const QByteArray& datagram, const QString& spoolRoot)
{
    PrintDatagram job;
    int zero = datagram.indexOf('\0');
    // With no zero byte the whole datagram is the text part, and the record search starts from its
    // end.
    if (zero < 0) {
        zero = datagram.size();
    }
    const QString text = textPart(datagram, zero);
    job.text = text.toUtf8();

    const QStringList fields = text.split(QLatin1Char('#'));
    // split always yields at least one field, so at(0) exists; an empty text reads as NotForUs.
    if (fields.at(0) != QLatin1String("netprinter")) {
        job.result = PrintDatagram::Result::NotForUs;
        return job;
    }
    if (fields.size() < 9 || fields.at(1) != QLatin1String("0")) {
        job.result = PrintDatagram::Result::Dropped;
        return job;
    }
    if (fields.size() == 9) {
        job.result = PrintDatagram::Result::InvalidRequest;
        return job;
    }

    // Fields 4 to 8 are the five just before the printer id marker, so that a "#" in the
    // document name shifts nothing; without the marker they sit at their fixed places.
    QStringList front = fields;
    // For the document name "a#b", the text before the marker splits into 10 fields, so tail is 5,
    // the name is fields 3 and 4 joined again as "a#b", and spare is field 5.
    int tail = 4;
    const int marker = text.indexOf(Marker);
    if (marker >= 0) {
        const QStringList beforeMarker = text.left(marker).split(QLatin1Char('#'));
        if (beforeMarker.size() >= 9) {
            front = beforeMarker;
            tail = front.size() - 5;
        }
    }
    job.pageImagePath = front.at(2);
    job.documentName = front.mid(3, tail - 3).join(QLatin1Char('#'));
    job.spare = front.at(tail);
    job.email = front.at(tail + 1);
    job.deviceName = front.at(tail + 2);
    job.copies = decimal(front.at(tail + 3));
    job.devModeLength = decimal(front.at(tail + 4));
    job.printerId = printerIdIn(text);

    // The record, from the datagram as received.
    job.devMode = QByteArray(PrintDatagram::DevModeSize, '\0');
    // The record length is the least of the declared n, DevModeSize and the bytes received after
    // that "#". For n = 300, 220 bytes are copied; for n = 100, 100 bytes are copied and the rest
    // stay zero.
    const int start = datagram.lastIndexOf('#', zero - 1) + 1;
    const int length = std::min({job.devModeLength, PrintDatagram::DevModeSize, datagram.size() - start});
    std::copy_n(datagram.constData() + start, std::max(length, 0), job.devMode.data());

    const QFileInfo image(job.pageImagePath);
    // spoolFolder is set before the spool check, so it is filled in even for OutsideSpool.
    job.spoolFolder = platform::spoolFolderKey(image.path());
    if (!image.isAbsolute() || !platform::isJobFolderPath(job.spoolFolder, spoolRoot)) {
        job.result = PrintDatagram::Result::OutsideSpool;
        return job;
    }
    // For "/spool/job/12.bmp" the base name "12" gives 12 images; a name that is not a number
    // gives 0 and BadImageCount.
    job.imageCount = decimal(image.baseName());
    if (job.imageCount < 1 || job.imageCount > PrintDatagram::MaxImages) {
        job.result = PrintDatagram::Result::BadImageCount;
        return job;
    }
    job.result = PrintDatagram::Result::Accepted;
    return job;
}

int printPageCount(int imageCount, int devModeCopies)
{
    // For 12 images and 3 copies this gives 4 pages; 2 images and 3 copies give 0, which is raised
    // to 1.
    const int pages = devModeCopies != 0 ? imageCount / devModeCopies : imageCount;
    return std::max(pages, 1);
}

QString printDatagramField(const QString& text)
{
    QString field = text;
    field.replace(QLatin1Char('#'), FullWidthHash);
    field.remove(QChar(0));
    return field;
}

QByteArray writePrintDatagram(const PrintDatagram& job)
{
    // The last three fields joined with "#" form the marker that printerIdIn looks for. The "#"
    // added before devMode is the last separator, and the parser reads the record from just after
    // it.
    const QStringList fields = {
        QStringLiteral("netprinter"), QStringLiteral("0"), printDatagramField(job.pageImagePath),
        printDatagramField(job.documentName), printDatagramField(job.spare), printDatagramField(job.email),
        printDatagramField(job.deviceName), QString::number(job.copies), QString::number(job.devModeLength),
        QStringLiteral("netprinter"), QStringLiteral("TV"), QStringLiteral("driver%1").arg(job.printerId),
    };
    return fields.join(QLatin1Char('#')).toUtf8() + '#' + job.devMode;
}
