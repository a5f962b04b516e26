#pragma once

#include <memory>

#include <QSize>
#include <QString>
#include <QStringList>

#include "DevMode.h"

class QImage;
class QPageLayout;
class QRect;

// The Linux counterpart of a Windows printer device context: a printer is opened with a
// settings record, one document is drawn on it page by page, and the whole document reaches
// the printer's queue only when it ends. Behind an interface so tests can record what a
// caller draws without a print system.
namespace platform {

struct PrinterInfo;

// One document for one printer (what CreateDC gives; the destructor is DeleteDC). The calls
// come in the Windows order: startDoc, then per page startPage, drawing, endPage, and endDoc
// (or abortDoc); a call out of order fails and changes nothing. Used on one thread at a time.
class PrintDeviceContext
{
public:
    // A document that was started but neither ended nor aborted is dropped: nothing of it
    // reaches the queue.
    virtual ~PrintDeviceContext() = default;

    virtual bool startDoc(const QString& documentName) = 0;
    virtual bool startPage() = 0;
    // The drawable page in device pixels (HORZRES x VERTRES): the whole sheet, no margins.
    virtual QSize pageSizePixels() const = 0;
    // Draws the whole image stretched onto target (device pixels); the aspect ratio is not
    // kept. False for a null image or outside a page.
    virtual bool stretchImage(const QRect& target, const QImage& image) = 0;
    virtual bool endPage() = 0;
    // Ends the document and hands it to the printer's queue. True only once the queue has
    // accepted the job; a document without a page is not handed over and fails.
    virtual bool endDoc() = 0;
    // Drops the document; nothing reaches the queue.
    virtual void abortDoc() = 0;
    // Why the last call failed.
    virtual QString errorString() const = 0;
};

// Where a queue job stands, as the print system says.
enum class QueueJobState {
    Unknown, // the print system cannot be reached, or gave no answer
    // The print system knows no such job (it left the history, or the scheduler lost it) and
    // kept no word of its end: whether it printed cannot be known.
    Gone,
    Held, // created, and waiting (for its document, or to be released)
    Pending,
    Processing,
    Stopped,
    Canceled,
    Aborted,
    Completed,
};

// A queue job's state and what the print system says about it while it waits: the job's own
// reasons and its printer's (IPP keywords such as "printer-stopped" or "media-empty-error"),
// and the printer's message ("Out of paper"), as the print system gives them, unchecked.
struct QueueJobStatus
{
    QueueJobState state = QueueJobState::Unknown;
    QStringList reasons;
    QString message;
    int impressions = 0; // pages the printer reported done so far
};

// A queue job as its submitter follows it: the id, the "job-uuid" the print system gave it (a
// scheduler started afresh gives the same ids out again; empty when not known) and the
// scheduler's event subscription that keeps the word of the job's end even where the job
// leaves no history (0: none).
struct QueueJobRef
{
    int id = 0;
    QString uuid = QString();
    int subscription = 0;
};

// The kinds of document a queue is sent.
enum class DocumentFormat {
    Pdf,
    PostScript,
};

class PrintDevices
{
public:
    virtual ~PrintDevices() = default;

    // A context that prints on the named printer (a queue of PrinterCatalog) with the paper,
    // orientation, copies, colour and duplex of devMode, as far as the printer offers them.
    // Null, with the reason in *error, when there is no such printer or the print system
    // cannot be reached. Any thread.
    virtual std::unique_ptr<PrintDeviceContext> createDC(const QString& printerName,
        const DEVMODEW& devMode,
        QString* error)
        = 0;

    // Sends a finished document file (a PDF, or PostScript for a queue that takes it) to the
    // named queue as one job: the record's copies, collation, colour and duplex and the
    // layout's paper as the job options the queue accepts, and the tray of paperSource (a
    // PaperSource number; -1: the queue's choice) where the queue has it. Returns the queue's
    // job id once the queue accepted the whole job (a ScopedQueueJobWatch of the thread hears of
    // the job as it is created and accepted); 0, with the reason in *error, when the queue
    // refused it (one that rejects jobs, for one), does not exist, or the print system cannot
    // be reached. A job the queue made without confirming its document is never left behind:
    // it is cancelled while it waits for the document, else (the document came, or the print
    // system does not say) it counts as accepted. The file is only read. Any thread.
    virtual int submitDocument(const QString& printerName,
        const QString& path,
        DocumentFormat format,
        const QString& documentName,
        const DEVMODEW& devMode,
        const QPageLayout& layout,
        int paperSource,
        QString* error)
        = 0;

    // Whether the named queue's printer speaks PostScript (level 2 or later): its driver file
    // names no filter, or one that takes PostScript. A queue the print system prints PostScript
    // on as it stands, where it turns a PDF into PostScript first. False for a queue without a
    // driver file, or when the print system cannot be reached. Any thread.
    virtual bool takesPostScript(const QString& printerName) = 0;

    // Starts following a job of this user that its queue just created: its uuid, and a
    // subscription to the ends of jobs (one of the scheduler's few, to be given back with
    // unfollowQueueJob at whatever end). The reference carries what the print system gave (a
    // bare id when it gave nothing). Any thread.
    virtual QueueJobRef followQueueJob(int jobId) = 0;
    // Stops following the job: its subscription goes (it also lapses on its own a day after it
    // was made). Any thread.
    virtual void unfollowQueueJob(const QueueJobRef& job) = 0;
    // The state of a job of this user, with what the print system says of it. A job the
    // scheduler no longer lists, or whose id now names a job of another uuid, ends as the
    // subscription's word on it says; without that word it is Gone. A job listed under the id
    // is taken as completed only when its uuid is the reference's (without one, it is Gone
    // once completed: the id may have been given out again). Blocks until the print system
    // answered or the call's time ran out. Any thread.
    virtual QueueJobStatus queueJobStatus(const QueueJobRef& job) = 0;
    // Cancels a job of this user; false, with the reason in *error, when the print system
    // refused or cannot be reached. Any thread.
    virtual bool cancelQueueJob(int jobId, QString* error) = 0;
};

PrintDevices& printDevices();
void setPrintDevices(PrintDevices* devices); // not owned; nullptr restores the default

// The printer's own settings record, as a Windows spooler keeps one per printer: its name,
// one portrait copy, its colour mode; the paper is left to the queue's default.
DEVMODEW printerDevMode(const PrinterInfo& printer);

} // namespace platform
