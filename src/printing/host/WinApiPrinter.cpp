/*
 * Prints a job's page images through a printer device context. printDoc finds the local printer
 * with ChoosePrinter, starts from that printer's own settings record, lays the job's record and
 * settings text over it with ApplyJobDevMode, then opens a context and a document on it. Pages
 * come in from a PageImageReader and are stretched onto each page by DrawPage. Any page that
 * fails, or a read failure, aborts the document instead of ending it. The folder overload and
 * PrintWithWinApi only build the PrintJobFiles and call the main printDoc; nothing is kept between
 * calls.
 */
#include "WinApiPrinter.h"

#include <json/json.h>

#include <QImage>
#include <QRect>
#include <QtGlobal>

#include "JsonReader.h"
#include "LogData.h"
#include "PageImageReader.h"
#include "PrintJobFiles.h"
#include "PrintDeviceContext.h"
#include "PrintJobLimits.h"
#include "PrintJobPages.h"
#include "PrinterCatalog.h"

namespace {

// Bounds two things: the document name, counted in UTF-16 units by truncate, and a driver's
// printer code, counted in UTF-8 bytes by left.
const int MAX_NAME_UNITS = 1024;
// When the job's printer name contains this mark, ChoosePrinter takes the last printer whose
// driver code matches instead of the first.
const QString COPY_MARK = QStringLiteral("副本");

void logWarning(const QString& text)
{
    LogData::instance()->WriteLog(text, 2);
}

// The largest size in millimetres whose tenths fit a 16-bit record field.
constexpr int MAX_PAPER_MILLIMETRES = 32767 / 10;

// A size in millimetres as tenths of a millimetre in a 16-bit record field. Bounded before
// the multiplication: the size comes from the sender and may be any int.
qint16 tenthsOfMillimetre(int millimetres)
{
    // The value is clamped before it is multiplied, so the result always fits: 210 mm gives 2100,
    // 5000 mm is cut to 3276 and gives 32760, and -3 gives 0.
    return static_cast<qint16>(qBound(0, millimetres, MAX_PAPER_MILLIMETRES) * 10);
}

} // namespace

bool WinApiPrinter::printDoc(const QString& jobFolder,
    int pageCount,
    const QString& printerCode,
    const QString& printerName,
    QString documentName,
    const platform::DEVMODEW& devMode,
    const QString& settingsText)
{
    return printDoc(PrintJobFiles::InFolder(jobFolder),
        pageCount,
        printerCode,
        printerName,
        std::move(documentName),
        devMode,
        settingsText);
}

bool WinApiPrinter::printDoc(const std::shared_ptr<const PrintJobFiles>& files,
    int pageCount,
    const QString& printerCode,
    const QString& printerName,
    QString documentName,
    const platform::DEVMODEW& devMode,
    const QString& settingsText)
{
    if (documentName.isEmpty()) {
        documentName = QStringLiteral("unknown打印文档");
    }
    // The empty case is filled first, so the name passed to startDoc is never empty and holds at
    // most MAX_NAME_UNITS units.
    documentName.truncate(MAX_NAME_UNITS);

    // The printer list is read fresh for each job, so a printer added or removed since the last
    // job is taken into account.
    const QList<platform::PrinterInfo> printers = platform::printerCatalog().printers();
    const int chosen = ChoosePrinter(printers, printerCode, printerName);
    if (chosen < 0) {
        logWarning(QStringLiteral("@WinApiPrinter::printDoc#no printer for name %1, code %2 among %3 printers")
                       .arg(printerName, printerCode)
                       .arg(printers.size()));
        return false;
    }
    const platform::PrinterInfo& printer = printers.at(chosen);

    // Fields that ApplyJobDevMode does not copy keep the printer's values. Its result is ignored
    // here: when the settings text does not parse, the job's record is still applied, just without
    // a custom paper.
    platform::DEVMODEW settings = platform::printerDevMode(printer);
    ApplyJobDevMode(&settings, &devMode, settingsText);

    QString error;
    const std::unique_ptr<platform::PrintDeviceContext> dc
        = platform::printDevices().createDC(printer.name, settings, &error);
    if (!dc) {
        logWarning(QStringLiteral("@WinApiPrinter::printDoc#no device context for %1: %2").arg(printer.name, error));
        return false;
    }
    if (!dc->startDoc(documentName)) {
        logWarning(QStringLiteral("@WinApiPrinter::printDoc#StartDoc failed on %1: %2").arg(printer.name, dc->errorString()));
        return false;
    }
    // A page that fails drops the whole document, so the other output path can print the job
    // without a half-printed copy before it. The images are read ahead on other threads while
    // the pages are drawn; leaving this function stops the reading.
    PageImageReader reader(files, pageCount);
    int page = 0;
    QImage image;
    while (reader.takeNext(&page, &image)) {
        // A null image is only logged here. DrawPage then returns false, so the page fails below
        // and the document is aborted.
        if (image.isNull()) {
            logWarning(
                QStringLiteral("@WinApiPrinter::DrawPage#cannot read page %1 of %2").arg(page).arg(files->where()));
        }
        // The checks short-circuit: when startPage or drawing fails, endPage is never called. The
        // document is aborted so that no partial copy reaches the queue.
        if (!dc->startPage() || !DrawPage(image, dc.get()) || !dc->endPage()) {
            logWarning(QStringLiteral("@WinApiPrinter::printDoc#page %1 of %2 failed on %3: %4")
                           .arg(page)
                           .arg(files->where(), printer.name, dc->errorString()));
            dc->abortDoc();
            return false;
        }
    }
    // takeNext also stops when reading goes wrong. failed() tells that case apart from a normal
    // end, so a document with missing pages is aborted rather than ended.
    if (reader.failed()) {
        logWarning(QStringLiteral("@WinApiPrinter::printDoc#a page of %1 could not be read whole").arg(files->where()));
        dc->abortDoc();
        return false;
    }
    if (!dc->endDoc()) {
        logWarning(QStringLiteral("@WinApiPrinter::printDoc#EndDoc failed on %1: %2").arg(printer.name, dc->errorString()));
        return false;
    }
    return true;
}

bool WinApiPrinter::ApplyJobDevMode(platform::DEVMODEW* printerDevMode,
    const platform::DEVMODEW* jobDevMode,
    const QString& settingsText)
{
    Json::Value settings;
    const bool parsed = JsonReader::Parse(settingsText.toStdString(), &settings);
    int width = 0;
    int height = 0;
    if (parsed) {
        const Json::Value& config = JsonReader::Member(settings, "printer_config");
        // Only an "is_customer_paper" of exactly 1 brings in the custom size; negative sizes
        // become 0.
        if (JsonReader::Int(config, "is_customer_paper") == 1) {
            width = qMax(0, JsonReader::Int(config, "customer_paper_w"));
            height = qMax(0, JsonReader::Int(config, "customer_paper_h"));
        }
    }

    platform::DEVMODEW& target = *printerDevMode;
    const platform::DEVMODEW& job = *jobDevMode;
    target.dmOrientation = job.dmOrientation;
    target.dmScale = job.dmScale;
    // The copy count is clamped: a negative count becomes 0, and a count above MAX_JOB_COPIES is
    // cut to it.
    target.dmCopies = static_cast<qint16>(qBound<int>(0, job.dmCopies, MAX_JOB_COPIES));
    // The record measures paper in tenths of a millimetre; the configuration in millimetres.
    if (width > 0) {
        // The custom size goes in place of the paper number. For example, 210 by 297 mm becomes
        // 2100 by 2970. Only the width is checked, so a missing height gives a length of 0.
        target.dmPaperSize = 0;
        target.dmPaperWidth = tenthsOfMillimetre(width);
        target.dmPaperLength = tenthsOfMillimetre(height);
    } else {
        target.dmPaperSize = job.dmPaperSize;
        target.dmPaperWidth = job.dmPaperWidth;
        target.dmPaperLength = job.dmPaperLength;
    }
    target.dmDefaultSource = job.dmDefaultSource;
    target.dmPrintQuality = job.dmPrintQuality;
    target.dmColor = job.dmColor;
    target.dmDuplex = job.dmDuplex;
    target.dmYResolution = job.dmYResolution;
    target.dmTTOption = job.dmTTOption;
    target.dmCollate = job.dmCollate;
    target.dmLogPixels = job.dmLogPixels;
    target.dmBitsPerPel = job.dmBitsPerPel;
    target.dmNup = job.dmNup;
    target.dmPelsWidth = job.dmPelsWidth * 2;
    target.dmPelsHeight = job.dmPelsHeight * 2;
    // The job's fields are applied whether or not the text parsed; the return value only reports
    // the parse.
    return parsed;
}

bool WinApiPrinter::DrawPage(const QImage& image, platform::PrintDeviceContext* dc)
{
    if (image.isNull()) {
        return false;
    }
    // Every page fills the whole sheet; its aspect ratio is not kept.
    return dc->stretchImage(QRect(QPoint(0, 0), dc->pageSizePixels()), image);
}

int WinApiPrinter::ChoosePrinter(const QList<platform::PrinterInfo>& printers,
    const QString& printerCode,
    const QString& printerName)
{
    // An exact name match wins over any code match, and the first printer with that name is taken.
    if (!printerName.isEmpty()) {
        for (int i = 0; i < printers.size(); ++i) {
            if (printers.at(i).name == printerName) {
                return i;
            }
        }
    }
    // With no name match and no code, there is nothing to match drivers against.
    if (printerCode.isEmpty()) {
        return -1;
    }
    // Example: the name "Office副本" with matches at indexes 1 and 3 gives 3; without the mark, the
    // loop breaks at 1.
    const bool lastMatch = printerName.contains(COPY_MARK);
    int chosen = -1;
    for (int i = 0; i < printers.size(); ++i) {
        if (PrinterCode(printers.at(i).driverName) == printerCode) {
            chosen = i;
            if (!lastMatch) {
                break;
            }
        }
    }
    return chosen;
}

QString WinApiPrinter::PrinterCode(const QString& driverName)
{
    // The name is cut before spaces are replaced. For example, "HP LaserJet 1020" gives
    // "HP_LaserJet_1020".
    QByteArray code = driverName.toUtf8().left(MAX_NAME_UNITS);
    code.replace(' ', '_');
    return QString::fromUtf8(code);
}

bool PrintWithWinApi(const PrintJobPages& job)
{
    WinApiPrinter printer;
    // A new WinApiPrinter is made for each job; it holds no state.
    return printer.printDoc(PrintJobFiles::Of(job),
        job.pageCount,
        job.printerCode,
        job.printerName,
        job.documentName,
        job.devMode,
        job.settingsText);
}
