#pragma once

#include <memory>

#include <QList>
#include <QString>

#include "DevMode.h"

class QImage;
class PrintJobFiles;
struct PrintJobPages;

namespace platform {
class PrintDeviceContext;
struct PrinterInfo;
} // namespace platform

// The printer host's device-context output path: finds the local printer a job asks for,
// lays the job's settings record over the printer's own, and stretches each page image over
// the whole page of a printer device context (platform::PrintDevices). Holds nothing; created
// for one job on the executor's worker thread.
class WinApiPrinter
{
public:
    // Prints the job's pages "img/1.bmp" ... "img/<pageCount>.bmp" as one document. True only
    // when the printer's queue accepted the whole document; false (with a log line) when no
    // printer matches, the context or the document cannot be made, or a page cannot be drawn,
    // in which case nothing reaches the printer.
    bool printDoc(const std::shared_ptr<const PrintJobFiles>& files,
        int pageCount,
        const QString& printerCode,
        const QString& printerName,
        QString documentName,
        const platform::DEVMODEW& devMode,
        const QString& settingsText);
    // The pages of an unpacked job folder.
    bool printDoc(const QString& jobFolder,
        int pageCount,
        const QString& printerCode,
        const QString& printerName,
        QString documentName,
        const platform::DEVMODEW& devMode,
        const QString& settingsText);

    // Lays the job's settings over the printer's record: orientation, paper, scale, copies (at
    // most MAX_JOB_COPIES), paper source, print quality, colour, duplex, resolution, TrueType
    // option, collation, pixels and N-up. A custom paper of the job's "printer_config"
    // ("is_customer_paper" 1, "customer_paper_w"/"_h" in millimetres, width above 0) replaces
    // the paper number by that size in tenths of a millimetre. The printer's name, dmFields,
    // form name and other fields stay. Returns whether the settings text parsed.
    static bool ApplyJobDevMode(platform::DEVMODEW* printerDevMode,
        const platform::DEVMODEW* jobDevMode,
        const QString& settingsText);

    // Draws a page image over the context's whole page. False when the image is null (the page
    // could not be read) or cannot be drawn.
    static bool DrawPage(const QImage& image, platform::PrintDeviceContext* dc);

    // The printer a job goes to, as an index into printers, or -1: the printer with the job's
    // printer name; else the first whose printer code (PrinterCode of its driver) equals the
    // job's, or the last such one when the job's printer name holds "副本" (a copy of a
    // printer on the same driver). An empty code matches no driver.
    static int ChoosePrinter(const QList<platform::PrinterInfo>& printers,
        const QString& printerCode,
        const QString& printerName);

    // A driver's printer code: its name with every space written "_", cut at 1024 UTF-8 bytes.
    static QString PrinterCode(const QString& driverName);
};

// The device-context path in the form the job executor takes (PrintOutputPath).
bool PrintWithWinApi(const PrintJobPages& job);
