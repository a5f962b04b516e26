/*
 * Opens a CUPS queue by name over a connection of its own and wraps it in a SpoolerPrinter that
 * sends one raw document as one job. open fetches the destination and hands it, with the
 * connection, to CupsSpoolerPrinter, which owns and frees both. Calls go startDoc, then write as
 * often as needed, then endDoc; pages are not marked in the data. driverDefaults builds a settings
 * record from the queue's own default options and its default paper.
 */
#include "CupsSpooler.h"

#include <cups/cups.h>

#include "CupsServerConnection.h"
#include "DevMode.h"

namespace platform {

namespace {

    // The paper numbers of the queue defaults a settings record can name.
    struct PaperName
    {
        const char* pwg;
        qint16 paper;
    };
    // Only these five PWG names get a paper number and a form name; any other default paper is
    // still given by width and length.
    const PaperName PAPERS[] = {
        { "iso_a4_210x297mm", DMPAPER_A4 },
        { "iso_a3_297x420mm", DMPAPER_A3 },
        { "iso_a5_148x210mm", DMPAPER_A5 },
        { "na_letter_8.5x11in", DMPAPER_LETTER },
        { "na_legal_8.5x14in", DMPAPER_LEGAL },
    };

    class CupsSpoolerPrinter final : public SpoolerPrinter
    {
    public:
        CupsSpoolerPrinter(std::unique_ptr<CupsServerConnection> connection,
            cups_dest_t* dest,
            const QString& name,
            int timeoutMs)
            : m_connection(std::move(connection))
            , m_dest(dest)
            , m_name(name.toUtf8())
            , m_timeoutMs(timeoutMs)
        {
        }
        ~CupsSpoolerPrinter() override
        {
            // A document never handed over is not printed.
            if (m_documentOpen) {
                cancelJob(m_jobId);
            }
            // The destination came from cupsGetNamedDest in open and is owned by this object
            // alone.
            cupsFreeDests(1, m_dest);
        }
        Q_DISABLE_COPY_MOVE(CupsSpoolerPrinter)

        QByteArray storedSettings() override { return QByteArray(); }

        // Starts from portrait, one copy and collated, then lays the queue defaults over them:
        // copies when positive (capped at 9999 to fit the 16-bit field), colour unless the mode is
        // exactly monochrome, and sides as duplex, where any other or missing value means simplex.
        QByteArray driverDefaults() override
        {
            DEVMODEW record;
            setDevModeName(record.dmDeviceName, QString::fromUtf8(m_name));
            record.dmSpecVersion = DM_SPECVERSION;
            record.dmSize = DEVMODEW_SIZE;
            record.dmFields = DM_ORIENTATION | DM_COPIES | DM_COLOR | DM_DUPLEX | DM_COLLATE;
            record.dmOrientation = DMORIENT_PORTRAIT;
            record.dmCopies = 1;
            record.dmCollate = DMCOLLATE_TRUE;
            http_t* http = m_connection->http();
            const char* copies = cupsGetOption("copies", m_dest->num_options, m_dest->options);
            if (copies != nullptr && QByteArray(copies).toInt() > 0) {
                record.dmCopies = qint16(qMin(QByteArray(copies).toInt(), 9999));
            }
            const QByteArray color(cupsGetOption("print-color-mode", m_dest->num_options, m_dest->options));
            record.dmColor = color == "monochrome" ? DMCOLOR_MONOCHROME : DMCOLOR_COLOR;
            const QByteArray sides(cupsGetOption("sides", m_dest->num_options, m_dest->options));
            record.dmDuplex = sides == "two-sided-long-edge" ? DMDUP_VERTICAL
                : sides == "two-sided-short-edge"           ? DMDUP_HORIZONTAL
                                                             : DMDUP_SIMPLEX;
            // cups_size_t is in hundredths of a millimetre and the record in tenths, so A4's 21000
            // x 29700 becomes 2100 x 2970.
            cups_dinfo_t* info = cupsCopyDestInfo(http, m_dest);
            cups_size_t size;
            if (info != nullptr && cupsGetDestMediaDefault(http, m_dest, info, 0, &size) != 0 && size.width > 0
                && size.length > 0) {
                record.dmPaperWidth = qint16(size.width / 10);
                record.dmPaperLength = qint16(size.length / 10);
                record.dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
                // Each PWG name occurs once in PAPERS, so at most one entry matches; the null
                // check keeps a size without a media entry from being compared.
                const pwg_media_t* media = pwgMediaForSize(size.width, size.length);
                for (const PaperName& paper : PAPERS) {
                    if (media != nullptr && qstrcmp(media->pwg, paper.pwg) == 0) {
                        record.dmPaperSize = paper.paper;
                        setDevModeName(record.dmFormName, QString::fromLatin1(media->ppd));
                        record.dmFields |= DM_FORMNAME;
                    }
                }
            }
            cupsFreeDestInfo(info);
            return writeDevMode(record);
        }

        // Creates the job and opens its only document in raw format with the last-document flag
        // set, returning the job id or 0. m_jobId is never reset, so one printer object carries at
        // most one job and a second call returns 0.
        int startDoc(const QString& documentName, const QString&) override
        {
            http_t* http = m_connection->http();
            if (m_jobId != 0 || http == nullptr) {
                return 0;
            }
            const QByteArray title = documentName.toUtf8();
            const int job = cupsCreateJob(http, m_name.constData(), title.constData(), 0, nullptr);
            if (job <= 0) {
                return 0;
            }
            m_jobId = job;
            if (cupsStartDocument(http, m_name.constData(), job, title.constData(), CUPS_FORMAT_RAW, 1)
                != HTTP_STATUS_CONTINUE) {
                // The job exists on the scheduler but has no document; no document is open yet, so
                // the cancel uses the same connection.
                cancelJob(job);
                return 0;
            }
            m_documentOpen = true;
            return job;
        }

        // Raw data carries its own page breaks, so a page only reports whether a document is open.
        bool startPage() override { return m_documentOpen; }

        // Bytes go straight into the open document request, so writing is refused before startDoc
        // succeeds and after endDoc.
        qint64 write(const char* data, qint64 length) override
        {
            if (!m_documentOpen || length < 0) {
                return -1;
            }
            // CUPS writes the whole buffer or fails.
            if (cupsWriteRequestData(m_connection->http(), data, size_t(length)) != HTTP_STATUS_CONTINUE) {
                return -1;
            }
            return length;
        }

        bool endPage() override { return m_documentOpen; }

        // The flag is cleared before finishing, so a failed finish is not cancelled again by the
        // destructor; success needs an IPP OK status from the scheduler.
        bool endDoc() override
        {
            if (!m_documentOpen) {
                return false;
            }
            m_documentOpen = false;
            return cupsFinishDocument(m_connection->http(), m_name.constData()) == IPP_STATUS_OK;
        }

        // Accepts any positive job id, not only this object's; the job is cancelled without being
        // purged.
        bool cancelJob(int jobId) override
        {
            if (jobId <= 0) {
                return false;
            }
            // A document under way holds the connection in the middle of its request: it is
            // dropped, which leaves the job unfinished, and the cancel goes over a new one.
            if (m_documentOpen) {
                m_documentOpen = false;
                m_connection = std::make_unique<CupsServerConnection>(m_timeoutMs);
            }
            http_t* http = m_connection->http();
            return http != nullptr && cupsCancelJob2(http, m_name.constData(), jobId, 0) == IPP_STATUS_OK;
        }

    private:
        // Replaced by a new connection when a cancel interrupts an open document.
        std::unique_ptr<CupsServerConnection> m_connection;
        cups_dest_t* m_dest;
        const QByteArray m_name;
        const int m_timeoutMs;
        // 0 until startDoc creates a job, then kept for the life of the object.
        int m_jobId = 0;
        // True only between a successful cupsStartDocument and endDoc or a cancel.
        bool m_documentOpen = false;
    };

} // namespace

CupsSpooler::CupsSpooler(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{
}

// The data type, job settings and access are not used. On success the connection and the
// destination move into the printer; on failure error, when given, gets a reason and nothing is
// returned.
std::unique_ptr<SpoolerPrinter> CupsSpooler::open(const QString& printerName,
    const QString&,
    const QByteArray&,
    PrinterAccess,
    QString* error)
{
    auto connection = std::make_unique<CupsServerConnection>(m_timeoutMs);
    if (connection->http() == nullptr) {
        if (error != nullptr) {
            *error = QStringLiteral("the print server cannot be reached");
        }
        return nullptr;
    }
    cups_dest_t* dest = cupsGetNamedDest(connection->http(), printerName.toUtf8().constData(), nullptr);
    if (dest == nullptr) {
        if (error != nullptr) {
            *error = QStringLiteral("no printer %1: %2").arg(printerName, QString::fromUtf8(cupsLastErrorString()));
        }
        return nullptr;
    }
    return std::make_unique<CupsSpoolerPrinter>(std::move(connection), dest, printerName, m_timeoutMs);
}

} // namespace platform
