#include "CupsPrintDevices.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QRect>
#include <QTemporaryFile>
#include <QUuid>

#include "CupsPaperSourceProvider.h"
#include "CupsServerConnection.h"
#include "QueueJobWatch.h"

namespace platform {

namespace {

    constexpr int PDF_RESOLUTION = 1200;
    constexpr qint64 WRITE_CHUNK = 64 * 1024;

    using JobOptions = QList<QPair<QByteArray, QByteArray>>;

    // The destination and what its server says it supports, for one connection.
    class QueueDescription
    {
    public:
        QueueDescription(http_t* http, const QString& printerName)
            : m_http(http)
        {
            m_dest = cupsGetNamedDest(http, printerName.toUtf8().constData(), nullptr);
            if (m_dest != nullptr) {
                m_info = cupsCopyDestInfo(http, m_dest);
            }
        }
        ~QueueDescription()
        {
            cupsFreeDestInfo(m_info);
            cupsFreeDests(m_dest != nullptr ? 1 : 0, m_dest);
        }
        Q_DISABLE_COPY_MOVE(QueueDescription)

        bool isValid() const { return m_dest != nullptr && m_info != nullptr; }
        cups_dest_t* dest() const { return m_dest; }
        cups_dinfo_t* info() const { return m_info; }

        bool accepts(const char* option, const char* value) const
        {
            return isValid() && cupsCheckDestSupported(m_http, m_dest, m_info, option, value) != 0;
        }

        // The paper the queue uses when a job names none; invalid when it does not say.
        QPageSize defaultPaper() const
        {
            cups_size_t size;
            if (isValid() && cupsGetDestMediaDefault(m_http, m_dest, m_info, 0, &size) != 0 && size.width > 0
                && size.length > 0) {
                return QPageSize(QSizeF(size.width / 100.0, size.length / 100.0), QPageSize::Millimeter);
            }
            return QPageSize();
        }

    private:
        http_t* m_http;
        cups_dest_t* m_dest = nullptr;
        cups_dinfo_t* m_info = nullptr;
    };

    bool failWith(QString* error, const QString& reason)
    {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    }

    // The option that asks the queue for the tray with that paper source number: its IPP
    // "media-source" where the queue takes the keyword so, else the PPD's "InputSlot" (the
    // scheduler's filters apply it). Empty when the queue has no such tray.
    QPair<QByteArray, QByteArray> paperSourceOption(int timeoutMs,
        const QString& printerName,
        int paperSource,
        const QueueDescription& queue)
    {
        CupsPaperSourceProvider trays(timeoutMs);
        const std::optional<QStringList> keywords = trays.trayKeywords(printerName);
        if (!keywords) {
            return {};
        }
        const int index = PaperSourceNumbers(*keywords).indexOf(paperSource);
        if (index < 0) {
            return {};
        }
        const QByteArray keyword = keywords->at(index).toUtf8();
        if (queue.accepts("media-source", keyword.constData())) {
            return { QByteArrayLiteral("media-source"), keyword };
        }
        return { QByteArrayLiteral("InputSlot"), keyword };
    }

    // Whether a job whose document the queue did not confirm is taken back, and the id of the
    // job of this user with that job-uuid that waits in a queue: defined below.
    bool takeBackUnconfirmedJob(int timeoutMs, int jobId);
    int waitingJobWithUuid(int timeoutMs, const QByteArray& uuid);

    // A job's way into a queue over one connection: the id the queue gave it (0: none), and
    // whether the queue confirmed it has the whole document. A job whose creation brought no id
    // may have been made all the same: unansweredUuid is the job-uuid it was asked for with.
    struct Submission
    {
        int jobId = 0;
        bool accepted = false;
        QByteArray unansweredUuid;
    };

    Submission submitOnce(int timeoutMs,
        const QString& printerName,
        const QString& path,
        DocumentFormat format,
        const QString& documentName,
        const DEVMODEW& devMode,
        const QPageLayout& layout,
        int paperSource,
        QString* error)
    {
        Submission submission;
        CupsServerConnection server(timeoutMs);
        if (server.http() == nullptr) {
            failWith(error, QStringLiteral("cannot reach the print system: ") + QString::fromUtf8(cupsLastErrorString()));
            return submission;
        }
        const QueueDescription queue(server.http(), printerName);
        if (!queue.isValid()) {
            failWith(error, QStringLiteral("no printer %1: %2").arg(printerName, QString::fromUtf8(cupsLastErrorString())));
            return submission;
        }
        QFile document(path);
        if (!document.open(QIODevice::ReadOnly)) {
            failWith(error, QStringLiteral("cannot read the document file %1: %2").arg(path, document.errorString()));
            return submission;
        }

        JobOptions options = CupsPrintDevices::jobOptionsFor(
            devMode, layout, [&queue](const char* option, const char* value) { return queue.accepts(option, value); });
        if (paperSource >= 0) {
            const QPair<QByteArray, QByteArray> tray = paperSourceOption(timeoutMs, printerName, paperSource, queue);
            if (!tray.first.isEmpty()) {
                options.append(tray);
            }
        }
        int optionCount = 0;
        cups_option_t* cupsOptions = nullptr;
        for (const auto& option : options) {
            optionCount = cupsAddOption(option.first.constData(), option.second.constData(), optionCount, &cupsOptions);
        }
        // A job-uuid of its own, by which the job is found again where the answer to its
        // creation is lost; the scheduler keeps it as the job's.
        const QByteArray uuid = QByteArrayLiteral("urn:uuid:") + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        optionCount = cupsAddOption("job-uuid", uuid.constData(), optionCount, &cupsOptions);

        const QByteArray title = documentName.toUtf8();
        int jobId = 0;
        const ipp_status_t created = cupsCreateDestJob(
            server.http(), queue.dest(), queue.info(), &jobId, title.constData(), optionCount, cupsOptions);
        cupsFreeOptions(optionCount, cupsOptions);
        if (created > IPP_STATUS_OK_EVENTS_COMPLETE || jobId <= 0) {
            failWith(error,
                QStringLiteral("printer %1 refused the job: %2").arg(printerName, QString::fromUtf8(cupsLastErrorString())));
            // Without an id the answer may have been lost (a time-out, or an answer CUPS could not
            // read, which it may report as success): the queue may have made the job all the same.
            submission.unansweredUuid = uuid;
            return submission;
        }
        submission.jobId = jobId;
        // Kept by the caller's watch before the document goes: a job whose sender ends now
        // waits in the queue for a document that never comes.
        reportQueueJob(QueueJobStep::Created, printerName, jobId);
        bool written = cupsStartDestDocument(server.http(),
                           queue.dest(),
                           queue.info(),
                           jobId,
                           title.constData(),
                           format == DocumentFormat::PostScript ? CUPS_FORMAT_POSTSCRIPT : CUPS_FORMAT_PDF,
                           0,
                           nullptr,
                           1)
            == HTTP_STATUS_CONTINUE;
        while (written && !document.atEnd()) {
            const QByteArray chunk = document.read(WRITE_CHUNK);
            written = !chunk.isEmpty()
                && cupsWriteRequestData(server.http(), chunk.constData(), static_cast<size_t>(chunk.size()))
                    == HTTP_STATUS_CONTINUE;
        }
        const ipp_status_t finished = cupsFinishDestDocument(server.http(), queue.dest(), queue.info());
        // CUPS reports a wait for the answer that ran out of time as success: only an answer
        // read whole on a sound connection confirms the document.
        submission.accepted = written && finished <= IPP_STATUS_OK_EVENTS_COMPLETE && !server.gaveUp()
            && httpError(server.http()) == 0;
        if (!submission.accepted) {
            failWith(error,
                QStringLiteral("cannot send the document to printer %1: %2")
                    .arg(printerName, QString::fromUtf8(cupsLastErrorString())));
        }
        return submission;
    }

    // Sends the document file (of the given format) as one job; the job id once the queue
    // accepted it, else 0 with the reason in *error. A job the queue created but did not
    // confirm (its answer lost to a time-out, the connection broken) is taken back, so that no
    // job of this document is left waiting in the queue, nor printed beside the next try;
    // where it cannot be taken back (its document came through after all, or the print system
    // does not say), it is the queue's job and counts as accepted: the queue says how it ends.
    int sendJob(int timeoutMs,
        const QString& printerName,
        const QString& path,
        DocumentFormat format,
        const QString& documentName,
        const DEVMODEW& devMode,
        const QPageLayout& layout,
        int paperSource,
        QString* error)
    {
        // The connection of the submission is closed before the job is settled: nothing more of
        // the document goes on it.
        Submission submission
            = submitOnce(timeoutMs, printerName, path, format, documentName, devMode, layout, paperSource, error);
        if (submission.jobId <= 0 && !submission.unansweredUuid.isEmpty()) {
            submission.jobId = waitingJobWithUuid(timeoutMs, submission.unansweredUuid);
            if (submission.jobId > 0) {
                reportQueueJob(QueueJobStep::Created, printerName, submission.jobId);
            }
        }
        if (submission.jobId > 0 && !submission.accepted) {
            submission.accepted = !takeBackUnconfirmedJob(timeoutMs, submission.jobId);
        }
        if (!submission.accepted) {
            return 0;
        }
        reportQueueJob(QueueJobStep::Accepted, printerName, submission.jobId);
        return submission.jobId;
    }

    class CupsDeviceContext final : public PrintDeviceContext
    {
    public:
        CupsDeviceContext(const QString& printerName, const DEVMODEW& devMode, const QPageLayout& layout, int timeoutMs)
            : m_printerName(printerName)
            , m_devMode(devMode)
            , m_layout(layout)
            , m_timeoutMs(timeoutMs)
        {
        }
        ~CupsDeviceContext() override { abortDoc(); }
        Q_DISABLE_COPY_MOVE(CupsDeviceContext)

        bool startDoc(const QString& documentName) override
        {
            if (m_state != State::Idle) {
                return fail(QStringLiteral("a document is already started"));
            }
            m_file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/tavrin-print-XXXXXX.pdf"));
            if (!m_file->open()) {
                const QString reason = m_file->errorString();
                m_file.reset();
                return fail(QStringLiteral("cannot create a file for the document: ") + reason);
            }
            m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
            m_printer->setOutputFormat(QPrinter::PdfFormat);
            m_printer->setOutputFileName(m_file->fileName());
            m_printer->setResolution(PDF_RESOLUTION);
            m_printer->setFullPage(true);
            m_printer->setPageLayout(m_layout);
            m_printer->setColorMode(m_devMode.dmColor == DMCOLOR_MONOCHROME ? QPrinter::GrayScale : QPrinter::Color);
            m_printer->setDocName(documentName);
            m_documentName = documentName;
            m_pages = 0;
            m_state = State::InDocument;
            return true;
        }

        bool startPage() override
        {
            if (m_state != State::InDocument) {
                return fail(QStringLiteral("no document is started, or a page is already open"));
            }
            // The painter's first page comes with begin(); each later one with newPage().
            if (m_pages == 0) {
                if (!m_painter.begin(m_printer.get())) {
                    return fail(QStringLiteral("cannot write the document file ") + m_file->fileName());
                }
            } else if (!m_printer->newPage()) {
                return fail(QStringLiteral("cannot start page %1").arg(m_pages + 1));
            }
            m_state = State::InPage;
            return true;
        }

        QSize pageSizePixels() const override { return m_layout.fullRectPixels(PDF_RESOLUTION).size(); }

        bool stretchImage(const QRect& target, const QImage& image) override
        {
            if (m_state != State::InPage) {
                return fail(QStringLiteral("no page is open"));
            }
            if (image.isNull()) {
                return fail(QStringLiteral("the page image is empty"));
            }
            m_painter.drawImage(target, image);
            return true;
        }

        bool endPage() override
        {
            if (m_state != State::InPage) {
                return fail(QStringLiteral("no page is open"));
            }
            ++m_pages;
            m_state = State::InDocument;
            return true;
        }

        bool endDoc() override
        {
            if (m_state != State::InDocument) {
                return fail(QStringLiteral("no document is started, or a page is still open"));
            }
            if (m_pages == 0) {
                abortDoc();
                return fail(QStringLiteral("the document has no page"));
            }
            const bool written = m_painter.end();
            bool sent = false;
            if (!written) {
                fail(QStringLiteral("cannot finish the document file ") + m_file->fileName());
            } else {
                sent = sendToQueue();
            }
            m_printer.reset();
            m_file.reset();
            m_state = State::Idle;
            return sent;
        }

        void abortDoc() override
        {
            if (m_painter.isActive()) {
                m_painter.end();
            }
            m_printer.reset();
            m_file.reset();
            m_state = State::Idle;
        }

        QString errorString() const override { return m_error; }

    private:
        enum class State { Idle, InDocument, InPage };

        bool fail(const QString& reason)
        {
            m_error = reason;
            return false;
        }

        // The whole PDF as one job; true once the queue has accepted it.
        bool sendToQueue()
        {
            QString reason;
            if (sendJob(m_timeoutMs,
                    m_printerName,
                    m_file->fileName(),
                    DocumentFormat::Pdf,
                    m_documentName,
                    m_devMode,
                    m_layout,
                    -1,
                    &reason)
                <= 0) {
                return fail(reason);
            }
            return true;
        }

        const QString m_printerName;
        const DEVMODEW m_devMode;
        const QPageLayout m_layout;
        const int m_timeoutMs;
        std::unique_ptr<QTemporaryFile> m_file;
        std::unique_ptr<QPrinter> m_printer;
        QPainter m_painter;
        QString m_documentName;
        QString m_error;
        int m_pages = 0;
        State m_state = State::Idle;
    };

    // The PWG name of a paper (its portrait size), known or custom.
    QByteArray mediaName(const QPageSize& paper)
    {
        const QSizeF size = paper.size(QPageSize::Millimeter);
        const pwg_media_t* media = pwgMediaForSize(qRound(size.width() * 100), qRound(size.height() * 100));
        return media != nullptr ? QByteArray(media->pwg) : QByteArray();
    }

    // What the print system says is bounded before it is kept: a few short keywords, one line
    // of text.
    constexpr int MAX_REASONS = 16;
    constexpr int MAX_REASON_BYTES = 64;
    constexpr int MAX_MESSAGE_CHARS = 200;
    // A job's uuid is a URN of 45 bytes; anything far longer is not one.
    constexpr int MAX_UUID_BYTES = 128;
    // How long a subscription to the ends of jobs lasts: a host follows a job at most a day.
    constexpr int SUBSCRIPTION_LEASE_SECONDS = 24 * 60 * 60;

    void addReasons(ipp_t* response, const char* name, QStringList* reasons)
    {
        ipp_attribute_t* found = ippFindAttribute(response, name, IPP_TAG_KEYWORD);
        const int count = found != nullptr ? ippGetCount(found) : 0;
        for (int i = 0; i < count && reasons->size() < MAX_REASONS; ++i) {
            const char* keyword = ippGetString(found, i, nullptr);
            if (keyword != nullptr && qstrlen(keyword) <= uint(MAX_REASON_BYTES) && qstrcmp(keyword, "none") != 0) {
                reasons->append(QString::fromUtf8(keyword));
            }
        }
    }

    QString boundedText(ipp_attribute_t* text)
    {
        const char* value = text != nullptr ? ippGetString(text, 0, nullptr) : nullptr;
        return value != nullptr ? QString::fromUtf8(value).left(MAX_MESSAGE_CHARS) : QString();
    }

    // The status of a request's answer. CUPS keeps the thread's last status, which a request
    // whose answer never came (its wait ran out) leaves as an earlier request set it: no answer
    // is a time-out here.
    ipp_status_t answerStatus(ipp_t* response)
    {
        return response != nullptr ? ippGetStatusCode(response) : IPP_STATUS_ERROR_TIMEOUT;
    }

    // A request of this user about one job of the local scheduler, by the job's id.
    ipp_t* newJobRequest(ipp_op_t operation, int jobId)
    {
        ipp_t* request = ippNewRequest(operation);
        const QByteArray uri = QByteArrayLiteral("ipp://localhost/jobs/") + QByteArray::number(jobId);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        return request;
    }

    // The job's state as the scheduler lists it: 0 when it does not list the job or does not
    // answer.
    int listedJobState(http_t* http, int jobId)
    {
        ipp_t* request = newJobRequest(IPP_OP_GET_JOB_ATTRIBUTES, jobId);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
        ipp_t* response = cupsDoRequest(http, request, "/");
        ipp_attribute_t* found = answerStatus(response) <= IPP_STATUS_OK_EVENTS_COMPLETE
            ? ippFindAttribute(response, "job-state", IPP_TAG_ENUM)
            : nullptr;
        const int state = found != nullptr ? ippGetInteger(found, 0) : 0;
        ippDelete(response);
        return state;
    }

    // Settles a job whose document the queue did not confirm, over a connection of its own:
    // true once it is sure never to print (cancelled now, or ended so already). A job still
    // held waits for its document, which never comes: it is cancelled. One pending, printing,
    // stopped or completed has its whole document, one the scheduler no longer lists may have
    // printed, and a scheduler that does not answer may print it still: false for each, the
    // job being the queue's.
    bool takeBackUnconfirmedJob(int timeoutMs, int jobId)
    {
        CupsServerConnection server(timeoutMs);
        if (server.http() == nullptr) {
            return false;
        }
        int state = listedJobState(server.http(), jobId);
        if (state == IPP_JSTATE_HELD) {
            ipp_t* response = cupsDoRequest(server.http(), newJobRequest(IPP_OP_CANCEL_JOB, jobId), "/");
            const ipp_status_t cancelled = answerStatus(response);
            ippDelete(response);
            if (cancelled <= IPP_STATUS_OK_EVENTS_COMPLETE) {
                return true;
            }
            // Refused: its document may have come meanwhile.
            state = listedJobState(server.http(), jobId);
        }
        return state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED;
    }

    // A request of this user to the local scheduler as a whole.
    ipp_t* newServerRequest(ipp_op_t operation)
    {
        ipp_t* request = ippNewRequest(operation);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        return request;
    }

    // The id of this user's job with that job-uuid among those not yet ended in any queue; 0
    // when there is none, or the scheduler does not answer.
    int waitingJobWithUuid(int timeoutMs, const QByteArray& uuid)
    {
        CupsServerConnection server(timeoutMs);
        if (server.http() == nullptr) {
            return 0;
        }
        ipp_t* request = newServerRequest(IPP_OP_GET_JOBS);
        ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
        static const char* const attributes[] = { "job-id", "job-uuid" };
        ippAddStrings(request,
            IPP_TAG_OPERATION,
            IPP_TAG_KEYWORD,
            "requested-attributes",
            int(sizeof(attributes) / sizeof(attributes[0])),
            nullptr,
            attributes);
        ipp_t* response = cupsDoRequest(server.http(), request, "/");
        int found = 0;
        if (answerStatus(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
            // Each job is a group of its own.
            int jobId = 0;
            bool matches = false;
            for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr && found == 0;
                 attribute = ippNextAttribute(response)) {
                const char* name = ippGetName(attribute);
                if (ippGetGroupTag(attribute) != IPP_TAG_JOB || name == nullptr) {
                    jobId = 0;
                    matches = false;
                } else if (qstrcmp(name, "job-id") == 0 && ippGetValueTag(attribute) == IPP_TAG_INTEGER) {
                    jobId = ippGetInteger(attribute, 0);
                } else if (qstrcmp(name, "job-uuid") == 0 && ippGetValueTag(attribute) == IPP_TAG_URI) {
                    matches = uuid == ippGetString(attribute, 0, nullptr);
                }
                if (matches && jobId > 0) {
                    found = jobId;
                }
            }
        }
        ippDelete(response);
        return found;
    }

    // The job's "job-uuid" in an answer; empty when it has none (or one too long to be one).
    QString jobUuid(ipp_t* response)
    {
        ipp_attribute_t* found = ippFindAttribute(response, "job-uuid", IPP_TAG_URI);
        const char* value = found != nullptr ? ippGetString(found, 0, nullptr) : nullptr;
        return value != nullptr && qstrlen(value) <= uint(MAX_UUID_BYTES) ? QString::fromUtf8(value) : QString();
    }

    // How a job ended, from its IPP state; Unknown for one that has not ended.
    QueueJobState endOf(int state)
    {
        switch (state) {
        case IPP_JSTATE_COMPLETED:
            return QueueJobState::Completed;
        case IPP_JSTATE_CANCELED:
            return QueueJobState::Canceled;
        case IPP_JSTATE_ABORTED:
            return QueueJobState::Aborted;
        default:
            return QueueJobState::Unknown;
        }
    }

    // The end of the job that its subscription heard of: Gone when it heard none, or the
    // subscription is gone itself (a scheduler started afresh); Unknown when the scheduler
    // did not answer.
    QueueJobState endHeardOf(http_t* http, const QueueJobRef& job)
    {
        if (job.subscription <= 0) {
            return QueueJobState::Gone;
        }
        ipp_t* request = newServerRequest(IPP_OP_GET_NOTIFICATIONS);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", job.subscription);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", 1);
        ipp_t* response = cupsDoRequest(http, request, "/");
        const ipp_status_t answered = answerStatus(response);
        if (answered > IPP_STATUS_OK_EVENTS_COMPLETE) {
            ippDelete(response);
            return answered >= IPP_STATUS_ERROR_INTERNAL || answered == IPP_STATUS_ERROR_TIMEOUT
                ? QueueJobState::Unknown
                : QueueJobState::Gone;
        }
        // Each event is a group of its own; the job's is the one that names its id.
        QueueJobState end = QueueJobState::Gone;
        int eventJob = 0;
        int eventState = 0;
        const auto endEvent = [&] {
            const QueueJobState ended = eventJob == job.id ? endOf(eventState) : QueueJobState::Unknown;
            if (ended != QueueJobState::Unknown) {
                end = ended;
            }
            eventJob = 0;
            eventState = 0;
        };
        for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
             attribute = ippNextAttribute(response)) {
            const char* name = ippGetName(attribute);
            if (ippGetGroupTag(attribute) != IPP_TAG_EVENT_NOTIFICATION || name == nullptr) {
                endEvent();
            } else if (qstrcmp(name, "notify-job-id") == 0 && ippGetValueTag(attribute) == IPP_TAG_INTEGER) {
                eventJob = ippGetInteger(attribute, 0);
            } else if (qstrcmp(name, "job-state") == 0 && ippGetValueTag(attribute) == IPP_TAG_ENUM) {
                eventState = ippGetInteger(attribute, 0);
            }
        }
        endEvent();
        ippDelete(response);
        return end;
    }

} // namespace

CupsPrintDevices::CupsPrintDevices(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{
}

std::unique_ptr<PrintDeviceContext> CupsPrintDevices::createDC(const QString& printerName,
    const DEVMODEW& devMode,
    QString* error)
{
    CupsServerConnection server(m_timeoutMs);
    QString reason;
    if (printerName.isEmpty()) {
        reason = QStringLiteral("no printer name");
    } else if (server.http() == nullptr) {
        reason = QStringLiteral("cannot reach the print system: ") + QString::fromUtf8(cupsLastErrorString());
    } else {
        const QueueDescription queue(server.http(), printerName);
        if (queue.isValid()) {
            return std::make_unique<CupsDeviceContext>(
                printerName, devMode, pageLayoutFor(devMode, queue.defaultPaper()), m_timeoutMs);
        }
        reason = QStringLiteral("no printer %1: %2").arg(printerName, QString::fromUtf8(cupsLastErrorString()));
    }
    if (error) {
        *error = reason;
    }
    return nullptr;
}

int CupsPrintDevices::submitDocument(const QString& printerName,
    const QString& path,
    DocumentFormat format,
    const QString& documentName,
    const DEVMODEW& devMode,
    const QPageLayout& layout,
    int paperSource,
    QString* error)
{
    if (printerName.isEmpty()) {
        failWith(error, QStringLiteral("no printer name"));
        return 0;
    }
    return sendJob(m_timeoutMs, printerName, path, format, documentName, devMode, layout, paperSource, error);
}

bool CupsPrintDevices::takesPostScript(const QString& printerName)
{
    CupsServerConnection server(m_timeoutMs);
    if (printerName.isEmpty() || server.http() == nullptr) {
        return false;
    }
    // The driver file is what names the queue's filters; CUPS marks the call that fetches it
    // as deprecated in favour of IPP attributes, which do not say what the printer speaks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const char* file = cupsGetPPD2(server.http(), printerName.toUtf8().constData());
#pragma GCC diagnostic pop
    if (file == nullptr) {
        return false;
    }
    // A temporary copy that is ours to remove; the returned buffer is reused by CUPS.
    const QString path = QFile::decodeName(file);
    const bool takes = ppdTakesPostScript(path);
    QFile::remove(path);
    return takes;
}

bool CupsPrintDevices::ppdTakesPostScript(const QString& ppdPath)
{
    QFile ppd(ppdPath);
    if (!ppd.open(QIODevice::ReadOnly) || ppd.size() > MAX_PPD_BYTES) {
        return false;
    }
    // The quoted value of a main keyword's line: '*Keyword: "value"'.
    const auto valueOf = [](const QByteArray& line) {
        const int colon = line.indexOf(':');
        return colon < 0 ? QByteArray() : line.mid(colon + 1).trimmed().replace('"', QByteArray()).simplified();
    };
    int level = 1; // a driver file that names no level describes a level 1 printer
    bool filters = false;
    bool postScriptFilter = false;
    while (!ppd.atEnd() && ppd.pos() <= MAX_PPD_BYTES) {
        const QByteArray line = ppd.readLine(64 * 1024);
        if (line.startsWith("*LanguageLevel:")) {
            level = valueOf(line).toInt();
        } else if (line.startsWith("*cupsFilter:") || line.startsWith("*cupsFilter2:")) {
            // "source/type cost program" or "source/type destination/type cost program".
            const QByteArray source = valueOf(line).split(' ').value(0);
            filters = true;
            postScriptFilter
                = postScriptFilter || source == "application/vnd.cups-postscript" || source == "application/postscript";
        }
    }
    return level >= 2 && (!filters || postScriptFilter);
}

QueueJobRef CupsPrintDevices::followQueueJob(int jobId)
{
    QueueJobRef job;
    job.id = jobId;
    CupsServerConnection server(m_timeoutMs);
    if (jobId <= 0 || server.http() == nullptr) {
        return job;
    }
    ipp_t* request = newJobRequest(IPP_OP_GET_JOB_ATTRIBUTES, jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-uuid");
    ipp_t* response = cupsDoRequest(server.http(), request, "/");
    job.uuid = jobUuid(response);
    ippDelete(response);

    // A subscription of the whole scheduler, the only kind that keeps the word of a job's end
    // once the job is gone: the scheduler drops a job's own subscription (notify-job-id), its
    // events with it, the moment the job ends, and a printer's own goes with its queue.
    request = newServerRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr, "job-completed");
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", SUBSCRIPTION_LEASE_SECONDS);
    response = cupsDoRequest(server.http(), request, "/");
    ipp_attribute_t* id = ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER);
    if (cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE && id != nullptr && ippGetInteger(id, 0) > 0) {
        job.subscription = ippGetInteger(id, 0);
    }
    ippDelete(response);
    return job;
}

void CupsPrintDevices::unfollowQueueJob(const QueueJobRef& job)
{
    CupsServerConnection server(m_timeoutMs);
    if (job.subscription <= 0 || server.http() == nullptr) {
        return;
    }
    ipp_t* request = newServerRequest(IPP_OP_CANCEL_SUBSCRIPTION);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", job.subscription);
    ippDelete(cupsDoRequest(server.http(), request, "/"));
}

QueueJobStatus CupsPrintDevices::queueJobStatus(const QueueJobRef& job)
{
    QueueJobStatus status;
    CupsServerConnection server(m_timeoutMs);
    if (job.id <= 0 || server.http() == nullptr) {
        return status;
    }
    ipp_t* request = newJobRequest(IPP_OP_GET_JOB_ATTRIBUTES, job.id);
    static const char* const jobAttributes[] = { "job-state",
        "job-state-reasons",
        "job-printer-state-message",
        "job-printer-uri",
        "job-uuid",
        "job-impressions-completed" };
    ippAddStrings(request,
        IPP_TAG_OPERATION,
        IPP_TAG_KEYWORD,
        "requested-attributes",
        int(sizeof(jobAttributes) / sizeof(jobAttributes[0])),
        nullptr,
        jobAttributes);
    ipp_t* response = cupsDoRequest(server.http(), request, "/");
    if (answerStatus(response) == IPP_STATUS_ERROR_NOT_FOUND) {
        ippDelete(response);
        // Gone from the list: the scheduler's word on its end, if it kept one.
        status.state = endHeardOf(server.http(), job);
        return status;
    }
    const QString uuid = jobUuid(response);
    if (!job.uuid.isEmpty() && !uuid.isEmpty() && uuid != job.uuid) {
        // The id names another job: a scheduler started afresh gave it out again, and what
        // it heard of ours went with its earlier state.
        ippDelete(response);
        status.state = QueueJobState::Gone;
        return status;
    }
    // Without both uuids the job under the id may be another's that got the id later: it is
    // followed as it stands, but its completion is not taken for ours.
    const bool provenOurs = !job.uuid.isEmpty() && uuid == job.uuid;
    ipp_attribute_t* impressions = ippFindAttribute(response, "job-impressions-completed", IPP_TAG_INTEGER);
    status.impressions = impressions != nullptr ? qMax(0, ippGetInteger(impressions, 0)) : 0;
    ipp_attribute_t* found = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
    const int state = found != nullptr ? ippGetInteger(found, 0) : 0;
    addReasons(response, "job-state-reasons", &status.reasons);
    status.message = boundedText(ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT));
    ipp_attribute_t* printerUri = ippFindAttribute(response, "job-printer-uri", IPP_TAG_URI);
    const QByteArray printer = printerUri != nullptr ? QByteArray(ippGetString(printerUri, 0, nullptr)) : QByteArray();
    ippDelete(response);
    switch (state) {
    case IPP_JSTATE_PENDING:
        status.state = QueueJobState::Pending;
        break;
    case IPP_JSTATE_HELD:
        status.state = QueueJobState::Held;
        break;
    case IPP_JSTATE_PROCESSING:
        status.state = QueueJobState::Processing;
        break;
    case IPP_JSTATE_STOPPED:
        status.state = QueueJobState::Stopped;
        break;
    case IPP_JSTATE_CANCELED:
        status.state = QueueJobState::Canceled;
        return status;
    case IPP_JSTATE_ABORTED:
        status.state = QueueJobState::Aborted;
        return status;
    case IPP_JSTATE_COMPLETED:
        status.state = provenOurs ? QueueJobState::Completed : QueueJobState::Gone;
        return status;
    default:
        return status;
    }
    // A job that waits waits for its printer: the printer's own reasons (out of paper,
    // paused) say why.
    if (!printer.isEmpty()) {
        ipp_t* printerRequest = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(printerRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer.constData());
        static const char* const printerAttributes[] = { "printer-state-reasons", "printer-state-message" };
        ippAddStrings(printerRequest,
            IPP_TAG_OPERATION,
            IPP_TAG_KEYWORD,
            "requested-attributes",
            int(sizeof(printerAttributes) / sizeof(printerAttributes[0])),
            nullptr,
            printerAttributes);
        ipp_t* printerResponse = cupsDoRequest(server.http(), printerRequest, "/");
        addReasons(printerResponse, "printer-state-reasons", &status.reasons);
        if (status.message.isEmpty()) {
            status.message = boundedText(ippFindAttribute(printerResponse, "printer-state-message", IPP_TAG_TEXT));
        }
        ippDelete(printerResponse);
    }
    return status;
}

bool CupsPrintDevices::cancelQueueJob(int jobId, QString* error)
{
    CupsServerConnection server(m_timeoutMs);
    if (jobId <= 0) {
        return failWith(error, QStringLiteral("no job id"));
    }
    if (server.http() == nullptr) {
        return failWith(
            error, QStringLiteral("cannot reach the print system: ") + QString::fromUtf8(cupsLastErrorString()));
    }
    ipp_t* response = cupsDoRequest(server.http(), newJobRequest(IPP_OP_CANCEL_JOB, jobId), "/");
    const ipp_status_t cancelled = answerStatus(response);
    ippDelete(response);
    if (cancelled > IPP_STATUS_OK_EVENTS_COMPLETE) {
        return failWith(
            error, QStringLiteral("cannot cancel job %1: %2").arg(jobId).arg(QString::fromUtf8(cupsLastErrorString())));
    }
    return true;
}

QPageLayout CupsPrintDevices::pageLayoutFor(const DEVMODEW& devMode, const QPageSize& queueDefault)
{
    QPageSize paper;
    if (devMode.dmPaperSize > 0) {
        const QPageSize::PageSizeId id = QPageSize::id(devMode.dmPaperSize);
        if (id != QPageSize::Custom) {
            paper = QPageSize(id);
        }
    }
    if (!paper.isValid() && devMode.dmPaperWidth > 0 && devMode.dmPaperLength > 0) {
        paper = QPageSize(QSizeF(devMode.dmPaperWidth / 10.0, devMode.dmPaperLength / 10.0), QPageSize::Millimeter);
    }
    if (!paper.isValid()) {
        paper = queueDefault.isValid() ? queueDefault : QPageSize(QPageSize::A4);
    }
    const QPageLayout::Orientation orientation
        = devMode.dmOrientation == DMORIENT_LANDSCAPE ? QPageLayout::Landscape : QPageLayout::Portrait;
    return QPageLayout(paper, orientation, QMarginsF(0, 0, 0, 0));
}

QList<QPair<QByteArray, QByteArray>> CupsPrintDevices::jobOptionsFor(const DEVMODEW& devMode,
    const QPageLayout& layout,
    const OptionCheck& queueAccepts)
{
    JobOptions options;
    const auto addIfAccepted = [&](const char* option, const QByteArray& value) {
        if (queueAccepts(option, value.constData())) {
            options.append({ QByteArray(option), value });
        }
    };

    const QByteArray media = mediaName(layout.pageSize());
    if (!media.isEmpty()) {
        options.append({ QByteArrayLiteral("media"), media });
    }
    if (devMode.dmCopies > 1) {
        const QByteArray copies = QByteArray::number(devMode.dmCopies);
        if (queueAccepts("copies", copies.constData())) {
            options.append({ QByteArrayLiteral("copies"), copies });
            addIfAccepted("multiple-document-handling",
                devMode.dmCollate == DMCOLLATE_TRUE ? QByteArrayLiteral("separate-documents-collated-copies")
                                                    : QByteArrayLiteral("separate-documents-uncollated-copies"));
        }
    }
    if (devMode.dmColor == DMCOLOR_MONOCHROME) {
        addIfAccepted("print-color-mode", QByteArrayLiteral("monochrome"));
    } else if (devMode.dmColor == DMCOLOR_COLOR) {
        addIfAccepted("print-color-mode", QByteArrayLiteral("color"));
    }
    if (devMode.dmDuplex == DMDUP_SIMPLEX) {
        addIfAccepted("sides", QByteArrayLiteral("one-sided"));
    } else if (devMode.dmDuplex == DMDUP_VERTICAL) {
        addIfAccepted("sides", QByteArrayLiteral("two-sided-long-edge"));
    } else if (devMode.dmDuplex == DMDUP_HORIZONTAL) {
        addIfAccepted("sides", QByteArrayLiteral("two-sided-short-edge"));
    }
    return options;
}

} // namespace platform
