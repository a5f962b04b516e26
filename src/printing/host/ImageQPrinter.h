#pragma once

#include <memory>

#include <QRect>
#include <QSize>
#include <QString>

#include "DevMode.h"

class QPrinter;
class PrintJobFiles;
struct PrintJobPages;

// The printer host's QPrinter output path for one job: owns the QPrinter (screen resolution),
// chooses the printer by name, takes the job's printer configuration and settings record, and
// paints each page image as large as it fits, in proportion, from the top-left corner of the
// sheet. The pages are written into a PDF file (or PostScript, for a printer that speaks it) and
// handed to the printer's queue through platform::PrintDevices::submitDocument, so that the
// queue's answer (its job id, or its refusal) decides whether the job printed. Used on the
// executor's worker thread.
class ImageQPrinter
{
public:
    ImageQPrinter();
    ~ImageQPrinter();
    ImageQPrinter(const ImageQPrinter&) = delete;
    ImageQPrinter& operator=(const ImageQPrinter&) = delete;

    // Keeps the code (the key of the printer's paper sources), names the printer and, when not
    // empty, the document. Returns whether the printer exists (logged when not).
    bool SelectPrinter(const QString& printerName, const QString& printerCode, const QString& documentName);
    // Takes "printer_code" and, from "printer_config", the custom paper ("is_customer_paper" 1:
    // "customer_paper_w"/"_h" in millimetres), whether landscape is allowed
    // ("is_support_landscape") and whether each page's orientation follows its image
    // ("is_auto_orientation"). False, changing nothing, when the text is not JSON.
    bool ApplyPrinterConfig(const QString& settingsText);
    // Sets up the printer from the record (Algorithms of the output path): custom paper,
    // copies (at most MAX_JOB_COPIES), colour, duplex, orientation and the saved paper source
    // with its paper. A record whose dmSize is not 1 to 499 is logged and ignored. Returns
    // whether the printer is valid.
    bool ApplyDevMode(const platform::DEVMODEW& devMode);
    // The rectangle (device pixels) a page image of that size is painted into; with automatic
    // orientation (and no custom paper) it turns the printer's page to landscape for an image
    // at least as wide as high, to portrait otherwise.
    QRect PagePaintRect(const QSize& imageSize);
    // Prints the job's "img/1.bmp" ... "img/<pageCount>.bmp"; an image that cannot be read is
    // logged and left out. True when the document was ended and held at least one page. When
    // the printer writes a file (PdfFormat with a file name), the pages are encoded as JPEG on
    // the threads that read them and the file is written by ImagePdfWriter, or ImagePsWriter
    // with SetPostScriptOutput (Qt's own PDF output encodes them one after another on this
    // thread); the pages, their sizes and orientations are the same.
    bool ExeImagePrint(std::shared_ptr<const PrintJobFiles> files, int pageCount, const platform::DEVMODEW& devMode);
    // The pages of an unpacked job folder.
    bool ExeImagePrint(const QString& jobFolder, int pageCount, const platform::DEVMODEW& devMode);

    // Whether a printer that writes a file writes PostScript (ImagePsWriter) rather than a PDF:
    // the same pages, for a queue whose printer speaks PostScript. Off at first.
    void SetPostScriptOutput(bool postScript);

    // Sends the file written by ExeImagePrint (PDF or PostScript, as set) to the selected
    // printer's queue with the settings ApplyDevMode took (copies, collation, colour, duplex,
    // the paper and the saved paper source). The queue's job id; 0 with the reason in *error
    // when it refused the job.
    int SendToQueue(const QString& path, const QString& documentName, QString* error) const;

    // The printer, for callers that send the document elsewhere (a PDF file in tests).
    QPrinter* printer() const;

private:
    // ExeImagePrint into the printer's file, once the printer is set up: a PDF (ImagePdfWriter)
    // or PostScript (ImagePsWriter).
    template <typename Writer>
    bool WriteDocument(const std::shared_ptr<const PrintJobFiles>& files, int pageCount);

    std::unique_ptr<QPrinter> m_printer;
    QString m_printerName;
    QString m_printerCode;
    // What the queue is asked for besides the PDF's pages: copies, collation, colour, duplex.
    platform::DEVMODEW m_queueSettings;
    int m_paperSource = -1; // the saved paper source; -1: the queue's choice
    int m_customPaperWidth = 0; // millimetres; 0: no custom paper
    int m_customPaperHeight = 0;
    int m_landscapeState = 0; // 0 not configured, 1 portrait only, 2 landscape allowed
    int m_autoOrientationState = 0; // 0 not configured, 1 off, 2 on
    bool m_postScript = false;
};

// The QPrinter path in the form the job executor takes (PrintOutputPath): selects the
// printer (false when it does not exist), applies the job's settings text when there is one,
// writes the pages into a temporary file (PostScript when the queue's printer speaks it, which
// its queue prints as it stands, else PDF) and sends it to the queue. True only once the
// queue accepted the job.
bool PrintWithImageQPrinter(const PrintJobPages& job);
