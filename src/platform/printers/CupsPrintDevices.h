#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QPair>

#include "PrintDeviceContext.h"

class QPageLayout;
class QPageSize;

namespace platform {

// Printer device contexts on CUPS queues. A document is drawn through QPrinter into a
// temporary PDF file (1200 device pixels per inch) and, when it ends, sent to the queue as one
// job with the record's copies, colour and duplex as job options the queue offers; the paper
// and orientation shape the PDF's pages and name the job's media. Other fields of the record
// (paper source, print quality, scale, N-up) have no effect. A finished PDF of another painter
// goes to a queue the same way (submitDocument), there with the tray of a paper source number;
// so does a PostScript file, for a queue whose printer speaks it (takesPostScript).
//
// Every call to the server opens a connection of its own that gives up once the time given
// for the call is over, so several threads may print at once.
class CupsPrintDevices final : public PrintDevices
{
public:
    // How long creating a context, or handing one document to the queue, may wait for the
    // server in all, unless told otherwise.
    static constexpr int DEFAULT_TIMEOUT_MS = 60000;

    explicit CupsPrintDevices(int timeoutMs = DEFAULT_TIMEOUT_MS);
    Q_DISABLE_COPY_MOVE(CupsPrintDevices)

    std::unique_ptr<PrintDeviceContext> createDC(const QString& printerName,
        const DEVMODEW& devMode,
        QString* error) override;
    int submitDocument(const QString& printerName,
        const QString& path,
        DocumentFormat format,
        const QString& documentName,
        const DEVMODEW& devMode,
        const QPageLayout& layout,
        int paperSource,
        QString* error) override;
    bool takesPostScript(const QString& printerName) override;
    QueueJobRef followQueueJob(int jobId) override;
    void unfollowQueueJob(const QueueJobRef& job) override;
    QueueJobStatus queueJobStatus(const QueueJobRef& job) override;
    bool cancelQueueJob(int jobId, QString* error) override;

    // The page a record asks for, without margins: the paper of dmPaperSize when it names one;
    // otherwise dmPaperWidth x dmPaperLength (tenths of a millimetre) when both are positive;
    // otherwise queueDefault. Landscape when dmOrientation says so, else portrait.
    static QPageLayout pageLayoutFor(const DEVMODEW& devMode, const QPageSize& queueDefault);

    // Whether the queue accepts a job option with that value.
    using OptionCheck = std::function<bool(const char* option, const char* value)>;
    // The job options for a record printed on that page: "media" (the paper's PWG name),
    // then, only where the record asks for them and the queue accepts them, "copies" (above 1)
    // with "multiple-document-handling" (collated or not), "print-color-mode" and "sides".
    static QList<QPair<QByteArray, QByteArray>> jobOptionsFor(const DEVMODEW& devMode,
        const QPageLayout& layout,
        const OptionCheck& queueAccepts);

    // Whether a driver file (PPD) describes a printer that speaks PostScript of level 2 or later:
    // "*LanguageLevel" 2 or more, and no "*cupsFilter"/"*cupsFilter2" line, or one whose input
    // is PostScript. False for a file that cannot be read or is larger than MAX_PPD_BYTES.
    static bool ppdTakesPostScript(const QString& ppdPath);
    static constexpr qint64 MAX_PPD_BYTES = 16 * 1024 * 1024;

private:
    const int m_timeoutMs;
};

} // namespace platform
