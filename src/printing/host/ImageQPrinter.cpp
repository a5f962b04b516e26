/*
 * Prints a job's page images on a named printer, either by painting them through a native QPrinter
 * or by writing them into a PDF or PostScript file of JPEG pages that is then handed to the
 * printer's queue. PrintWithImageQPrinter drives the file route: it selects the printer, applies
 * the JSON printer config, picks PostScript or PDF by what the queue accepts, points the QPrinter
 * at a temporary file in PDF output, runs ExeImagePrint and submits the file with SendToQueue.
 * ExeImagePrint first applies the DEVMODE settings, which depend on the custom paper and the flags
 * ApplyPrinterConfig stored, so the config must come first. PagePaintRect sets each page's
 * orientation from its picture on both routes. The copies, collation, colour, duplex and paper
 * source gathered in ApplyDevMode go with the file to the queue.
 */
#include "ImageQPrinter.h"

#include <json/json.h>

#include <QDir>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryFile>
#include <QtGlobal>

#include "BmpPageEncoder.h"
#include "ImagePdfWriter.h"
#include "ImagePsWriter.h"
#include "JsonReader.h"
#include "LogData.h"
#include "PageImageReader.h"
#include "PrintJobFiles.h"
#include "PrintDeviceContext.h"
#include "PrintJobLimits.h"
#include "PrintJobPages.h"
#include "PrinterSetting_DataDriver.h"

namespace {

// The page-size number of QPrinter (and of the printer settings) for a custom paper.
constexpr int CUSTOM_PAGE_SIZE = 30;
// Pages read (and encoded) ahead of the one being written, for each reading thread.
constexpr int READ_AHEAD_PAGES_PER_THREAD = 2;

// Level 2 of the shared log; logInfo below writes level 1.
void logWarning(const QString& text)
{
    LogData::instance()->WriteLog(text, 2);
}

// That a job went: the running log only.
void logInfo(const QString& text)
{
    LogData::instance()->WriteLog(text, 1);
}

} // namespace

ImageQPrinter::ImageQPrinter()
    : m_printer(std::make_unique<QPrinter>(QPrinter::ScreenResolution))
{
    // Native output is what SelectPrinter checks for to tell that the named printer was taken.
    m_printer->setOutputFormat(QPrinter::NativeFormat);
}

ImageQPrinter::~ImageQPrinter() = default;

QPrinter* ImageQPrinter::printer() const
{
    return m_printer.get();
}

bool ImageQPrinter::SelectPrinter(const QString& printerName, const QString& printerCode, const QString& documentName)
{
    // The code may be replaced later by the one in the printer config.
    m_printerName = printerName;
    m_printerCode = printerCode;
    m_printer->setPrinterName(printerName);
    if (!documentName.isEmpty()) {
        m_printer->setDocName(documentName);
    }
    // For a name the print system does not know, Qt keeps the printer it had or turns to PDF
    // output; only the named printer will do.
    const bool valid = m_printer->isValid() && !printerName.isEmpty()
        && m_printer->outputFormat() == QPrinter::NativeFormat && m_printer->printerName() == printerName;
    if (!valid) {
        logWarning(QStringLiteral("@ImageQPrinter::SelectPrinter#Fail SelectPrinter. %1").arg(printerName));
    }
    return valid;
}

bool ImageQPrinter::ApplyPrinterConfig(const QString& settingsText)
{
    Json::Value settings;
    // On a parse failure every earlier setting is kept as it was.
    if (!JsonReader::Parse(settingsText.toStdString(), &settings)) {
        return false;
    }
    m_printerCode = JsonReader::Text(settings, "printer_code");
    const Json::Value& config = JsonReader::Member(settings, "printer_config");
    // The custom size is in millimetres (see ApplyDevMode); negatives become 0, and a width of 0
    // means no custom paper.
    if (JsonReader::Int(config, "is_customer_paper") == 1) {
        m_customPaperWidth = qMax(0, JsonReader::Int(config, "customer_paper_w"));
        m_customPaperHeight = qMax(0, JsonReader::Int(config, "customer_paper_h"));
    } else {
        m_customPaperWidth = 0;
        m_customPaperHeight = 0;
    }
    // Each state is 2 when its flag is 1 and 1 otherwise; PagePaintRect treats both 2 and 0 as
    // automatic orientation.
    m_landscapeState = JsonReader::Int(config, "is_support_landscape") == 1 ? 2 : 1;
    m_autoOrientationState = JsonReader::Int(config, "is_auto_orientation") == 1 ? 2 : 1;
    return true;
}

bool ImageQPrinter::ApplyDevMode(const platform::DEVMODEW& devMode)
{
    // Full-page mode is set first so that the paper rectangles used later cover the whole sheet.
    m_printer->setFullPage(true);
    if (m_customPaperWidth > 0) {
        m_printer->setPageSize(
            QPageSize(QSizeF(m_customPaperWidth, m_customPaperHeight), QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    }
    // An out-of-range dmSize skips every setting below, and the result is only whether the printer
    // is valid, not a failure.
    if (devMode.dmSize < 1 || devMode.dmSize > 499) {
        logWarning(QStringLiteral("收到的devmode 不合法,失败"));
        return m_printer->isValid();
    }

    // Copies are clamped to 1..MAX_JOB_COPIES, so a dmCopies of 0 prints one copy, and the queue
    // settings get the clamped count.
    m_printer->setCopyCount(qBound<int>(1, devMode.dmCopies, MAX_JOB_COPIES));
    m_queueSettings.dmCopies = static_cast<qint16>(m_printer->copyCount());
    m_queueSettings.dmCollate = devMode.dmCollate;
    m_queueSettings.dmColor = devMode.dmColor;
    m_queueSettings.dmDuplex = devMode.dmDuplex;
    m_printer->setColorMode(devMode.dmColor == platform::DMCOLOR_MONOCHROME ? QPrinter::GrayScale : QPrinter::Color);
    // Other values, simplex included, leave the printer's duplex setting unchanged.
    if (devMode.dmDuplex == platform::DMDUP_VERTICAL) {
        m_printer->setDuplex(QPrinter::DuplexLongSide);
    } else if (devMode.dmDuplex == platform::DMDUP_HORIZONTAL) {
        m_printer->setDuplex(QPrinter::DuplexShortSide);
    } else if (devMode.dmDuplex > platform::DMDUP_HORIZONTAL) {
        m_printer->setDuplex(QPrinter::DuplexAuto);
    }
    // The orientation from the DEVMODE is used only when the config says landscape is supported.
    if (m_landscapeState == 2) {
        m_printer->setPageOrientation(
            devMode.dmOrientation >= platform::DMORIENT_LANDSCAPE ? QPageLayout::Landscape : QPageLayout::Portrait);
    }

    if (m_customPaperWidth == 0) {
        // The paper and its source are those saved for this printer, if any: without a saved
        // source the printer keeps its own paper.
        PrinterSetting_DataDriver* settings = PrinterSetting_DataDriver::instance();
        // A negative source means none is saved for this paper, and then the paper size is left as
        // well.
        const int source = settings->GetSavedPaperSourceForDevicePaper(m_printerCode, devMode.dmPaperSize);
        if (source >= 0) {
            const int pageSize = settings->ToQtPaperSize(devMode.dmPaperSize);
            // The custom number is skipped because it carries no dimensions of its own.
            if (pageSize >= 0 && pageSize != CUSTOM_PAGE_SIZE) {
                m_printer->setPageSize(QPageSize(static_cast<QPageSize::PageSizeId>(pageSize)));
            }
            m_printer->setPaperSource(static_cast<QPrinter::PaperSource>(source));
            m_paperSource = source;
            logWarning(QStringLiteral("_paper_source=%1,_paper_type=%2,qt_paper_size=%3")
                           .arg(source)
                           .arg(devMode.dmPaperSize)
                           .arg(pageSize));
        }
        logWarning(QStringLiteral("Copies=%1,ColorMode=%2,DoubleSided=%3,Orientation=%4,dmPaperSize=%5")
                       .arg(m_printer->copyCount())
                       .arg(devMode.dmColor)
                       .arg(devMode.dmDuplex)
                       .arg(devMode.dmOrientation)
                       .arg(devMode.dmPaperSize));
    }
    return m_printer->isValid();
}

QRect ImageQPrinter::PagePaintRect(const QSize& imageSize)
{
    const QRect paper = m_printer->paperRect(QPrinter::DevicePixel).toRect();
    // The paper rectangle is taken before the orientation changes, and its longer and shorter
    // sides are reassigned, so the result does not depend on the previous orientation. A square
    // image counts as landscape: a 3000x2000 image on 816x1056 paper gets a 1056x816 rectangle.
    // Custom paper keeps its own orientation.
    if ((m_autoOrientationState == 2 || m_autoOrientationState == 0) && m_customPaperWidth == 0) {
        const bool landscape = imageSize.width() >= imageSize.height();
        m_printer->setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
        const int longer = qMax(paper.width(), paper.height());
        const int shorter = qMin(paper.width(), paper.height());
        return landscape ? QRect(paper.topLeft(), QSize(longer, shorter)) : QRect(paper.topLeft(), QSize(shorter, longer));
    }
    return paper;
}

bool ImageQPrinter::ExeImagePrint(const QString& jobFolder, int pageCount, const platform::DEVMODEW& devMode)
{
    return ExeImagePrint(PrintJobFiles::InFolder(jobFolder), pageCount, devMode);
}

bool ImageQPrinter::ExeImagePrint(std::shared_ptr<const PrintJobFiles> files,
    int pageCount,
    const platform::DEVMODEW& devMode)
{
    if (!ApplyDevMode(devMode)) {
        return false;
    }
    m_printer->setFullPage(true);
    // Together with full-page mode, this makes the page rectangle the whole paper.
    m_printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    // A PDF-format printer with a file name means file output, whichever writer
    // SetPostScriptOutput picked; only a native printer is painted.
    if (m_printer->outputFormat() == QPrinter::PdfFormat && !m_printer->outputFileName().isEmpty()) {
        return m_postScript ? WriteDocument<ImagePsWriter>(files, pageCount)
                            : WriteDocument<ImagePdfWriter>(files, pageCount);
    }

    // Painting begins with the first page that loads, once its orientation is set: the
    // printer fixes a page's size when the page starts. A page image that cannot be read
    // leaves no page behind, the first one included.
    //
    // The images are read ahead on other threads while the painter draws; leaving this
    // function stops the reading.
    PageImageReader reader(files, pageCount);
    QPainter painter;
    int printed = 0;
    int page = 0;
    QImage image;
    while (reader.takeNext(&page, &image)) {
        // An unreadable page is only logged, and printing goes on with the next one.
        if (image.isNull()) {
            logWarning(QStringLiteral("@ImageQPrinter::ExeImagePrint#error[image.load],%1").arg(page));
            continue;
        }
        // Must run before begin() or newPage(), which fix the page's size from the orientation it
        // sets.
        const QRect rect = PagePaintRect(image.size());
        if (printed == 0) {
            if (!painter.begin(m_printer.get())) {
                logWarning(QStringLiteral("@ImageQPrinter::ExeImagePrint#error[painter.begin]"));
                return false;
            }
        } else if (!m_printer->newPage()) {
            logWarning(QStringLiteral("@ImageQPrinter::ExeImagePrint#error[newPage]"));
        }
        // The window in image pixels is mapped onto a viewport of the image's shape at the
        // top-left: a 2000x1000 image in an 816x1056 rectangle fills 816x408.
        const QSize scaled = image.size().scaled(rect.size(), Qt::KeepAspectRatio);
        painter.setViewport(QRect(rect.topLeft(), scaled));
        painter.setWindow(image.rect());
        painter.drawImage(0, 0, image);
        ++printed;
    }
    // Any page read only in part fails the whole job, even after other pages were painted.
    if (reader.failed()) {
        logWarning(
            QStringLiteral("@ImageQPrinter::ExeImagePrint#a page of %1 could not be read whole").arg(files->where()));
        if (printed > 0) {
            // The printer's document is dropped, not ended: no part of the job is printed.
            m_printer->abort();
        }
        return false;
    }
    if (printed == 0) {
        logWarning(QStringLiteral("@ImageQPrinter::ExeImagePrint#no page of %1 could be read").arg(files->where()));
        return false;
    }
    const bool ended = painter.end();
    if (!ended) {
        logWarning(QStringLiteral("@ImageQPrinter::ExeImagePrint#error[painter.end]"));
    }
    return ended;
}

template <typename Writer>
bool ImageQPrinter::WriteDocument(const std::shared_ptr<const PrintJobFiles>& files, int pageCount)
{
    // The colour mode was set from dmColor by ApplyDevMode, so grey jobs are encoded as grey
    // JPEGs.
    const bool gray = m_printer->colorMode() == QPrinter::GrayScale;
    PageImageReader::Options options;
    // Each reading thread turns a page's bytes into its JPEG in one pass; the pages read ahead
    // are those the threads work on and one finished page of each waiting for this thread,
    // which only writes.
    options.threads = PageImageReader::defaultThreads();
    // For example, 4 threads allow up to 8 finished pages waiting.
    options.maxWaitingPages = options.threads * READ_AHEAD_PAGES_PER_THREAD;
    // Runs on the reader threads; it captures gray by value and reports errors only through the
    // log and its result.
    options.encodePage = [gray](QIODevice* page, QSize* size, QByteArray* jpeg) {
        QString error;
        if (!BmpPageEncoder::encodePage(page, gray, size, jpeg, &error)) {
            logWarning(QStringLiteral("@ImageQPrinter::ExeImagePrint#a page: %1").arg(error));
            return false;
        }
        return true;
    };
    PageImageReader reader(files, pageCount, options);
    Writer document;
    if (!document.Open(m_printer->outputFileName())) {
        logWarning(QStringLiteral("@ImageQPrinter::ExeImagePrint#cannot write %1").arg(m_printer->outputFileName()));
        return false;
    }
    int page = 0;
    QSize size;
    QByteArray jpeg;
    while (reader.takeNext(&page, &size, &jpeg)) {
        // A page whose encoding failed arrives empty and is skipped like an unreadable painted
        // page.
        if (size.isEmpty() || jpeg.isEmpty()) {
            logWarning(QStringLiteral("@ImageQPrinter::ExeImagePrint#error[image.load],%1").arg(page));
            continue;
        }
        // The page's orientation follows its picture, as for a painted page.
        PagePaintRect(size);
        // The size is read in points after PagePaintRect has turned the layout, so each page's own
        // orientation reaches the writer.
        if (!document.AddPage(m_printer->pageLayout().fullRectPoints().size(), jpeg)) {
            logWarning(QStringLiteral("@ImageQPrinter::ExeImagePrint#error[write page %1]").arg(page));
            return false;
        }
    }
    // This returns before Finish, so the file is left without the writer's closing part.
    if (reader.failed()) {
        logWarning(
            QStringLiteral("@ImageQPrinter::ExeImagePrint#a page of %1 could not be read whole").arg(files->where()));
        return false;
    }
    if (document.PageCount() == 0) {
        logWarning(QStringLiteral("@ImageQPrinter::ExeImagePrint#no page of %1 could be read").arg(files->where()));
        return false;
    }
    // A failed Finish is logged under the same tag as a failed painter end.
    const bool ended = document.Finish();
    if (!ended) {
        logWarning(QStringLiteral("@ImageQPrinter::ExeImagePrint#error[painter.end]"));
    }
    return ended;
}

void ImageQPrinter::SetPostScriptOutput(bool postScript)
{
    m_postScript = postScript;
}

int ImageQPrinter::SendToQueue(const QString& path, const QString& documentName, QString* error) const
{
    // Returns the queue's job id; PrintWithImageQPrinter treats 0 or less as refused.
    return platform::printDevices().submitDocument(m_printerName,
        path,
        m_postScript ? platform::DocumentFormat::PostScript : platform::DocumentFormat::Pdf,
        documentName,
        m_queueSettings,
        m_printer->pageLayout(),
        m_paperSource,
        error);
}

bool PrintWithImageQPrinter(const PrintJobPages& job)
{
    ImageQPrinter printer;
    // An empty document name keeps QPrinter's own name.
    if (!printer.SelectPrinter(job.printerName, job.printerCode, QString())) {
        return false;
    }
    // The config's parse result is not checked; a failed parse leaves the defaults.
    if (!job.settingsText.isEmpty()) {
        printer.ApplyPrinterConfig(job.settingsText);
    }
    // The printer keeps what it took from the queue; only its output becomes the file: PostScript
    // for a printer that speaks it (its queue then prints the file as it stands), a PDF for
    // the others.
    const bool postScript = platform::printDevices().takesPostScript(job.printerName);
    // QTemporaryFile replaces the XXXXXX, and the extension matches the format written.
    QTemporaryFile document(QDir::tempPath()
        + (postScript ? QStringLiteral("/tavrin-qt-print-XXXXXX.ps") : QStringLiteral("/tavrin-qt-print-XXXXXX.pdf")));
    if (!document.open()) {
        logWarning(QStringLiteral("@PrintWithImageQPrinter#no file for the document: %1").arg(document.errorString()));
        return false;
    }
    // Closed so that the writer can reopen it by name; the file itself remains as long as document
    // is in scope, through submission.
    document.close();
    printer.SetPostScriptOutput(postScript);
    // PDF format with this file name is what sends ExeImagePrint down the file-writing route
    // instead of painting.
    printer.printer()->setOutputFormat(QPrinter::PdfFormat);
    printer.printer()->setOutputFileName(document.fileName());
    if (!printer.ExeImagePrint(PrintJobFiles::Of(job), job.pageCount, job.devMode)) {
        return false;
    }
    const QString title = job.documentName.isEmpty() ? QStringLiteral("unknown打印文档") : job.documentName;
    QString error;
    const int jobId = printer.SendToQueue(document.fileName(), title, &error);
    if (jobId <= 0) {
        logWarning(QStringLiteral("@PrintWithImageQPrinter#%1 did not take %2: %3").arg(job.printerName, job.jobFolder, error));
        return false;
    }
    // Only an accepted job reaches the running log, with the id the queue gave it.
    logInfo(
        QStringLiteral("@PrintWithImageQPrinter#%1 took %2 as job %3").arg(job.printerName, job.jobFolder).arg(jobId));
    return true;
}
