/*
 * Lists the user's held jobs on the CUPS queues that print through the virtual printer's backend,
 * and releases one job. list opens one scheduler connection, asks CUPS-Get-Printers for the queues
 * whose device URI starts with "netprinter:", then sends Get-Jobs for each queue and keeps only
 * jobs held "indefinite" that the user owns. release sends Release-Job for one id. Both name the
 * requesting user as m_user or, when that is empty, cupsUser(). heldPrintJobs() and
 * setHeldPrintJobs reach the instance through Overridable, with CupsHeldPrintJobs as its default
 * type.
 */
#include "CupsHeldPrintJobs.h"

#include <cups/cups.h>

#include <QByteArray>
#include <QStringList>

#include "CupsServerConnection.h"
#include "Overridable.h"

namespace platform {

namespace {

    // The virtual printer's queues print through its backend.
    constexpr char NETPRINTER_DEVICE_SCHEME[] = "netprinter:";
    // A local scheduler has a few queues and jobs; more than these is not read.
    constexpr int MAX_HELD_QUEUES = 256;
    // The job cap counts all queues together, since every queue appends to the same vector.
    constexpr int MAX_HELD_JOBS = 4096;

    void setHeldJobsError(QString* error, const QString& text)
    {
        // error may be null; the reason is then dropped.
        if (error != nullptr) {
            *error = text;
        }
    }

    // The request's answer, or null with the reason; the caller deletes it.
    ipp_t* askScheduler(http_t* http, ipp_t* request, QString* error)
    {
        // cupsDoRequest frees the request, so callers must not delete it; status codes up to
        // successful-ok-events-complete are success codes, and anything above them is an error.
        ipp_t* response = cupsDoRequest(http, request, "/");
        if (response == nullptr || ippGetStatusCode(response) > IPP_STATUS_OK_EVENTS_COMPLETE) {
            setHeldJobsError(error, QString::fromUtf8(cupsLastErrorString()));
            ippDelete(response);
            return nullptr;
        }
        return response;
    }

    // The names of the queues whose device is the virtual printer's backend.
    bool virtualQueues(http_t* http, const QByteArray& user, QStringList* queues, QString* error)
    {
        ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.constData());
        static const char* const wanted[] = { "printer-name", "device-uri" };
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
        ipp_t* response = askScheduler(http, request, error);
        if (response == nullptr) {
            // A scheduler without queues answers "not found".
            return cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
        }
        QString name;
        QString device;
        // Each printer's attributes come as one group and groups are split by an attribute without
        // a name, so take runs at each split and once after the loop for the last group; it also
        // resets name and device so they never carry over to the next printer.
        const auto take = [&]() {
            if (!name.isEmpty() && device.startsWith(QLatin1String(NETPRINTER_DEVICE_SCHEME))
                && queues->size() < MAX_HELD_QUEUES) {
                queues->append(name);
            }
            name.clear();
            device.clear();
        };
        for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
             attribute = ippNextAttribute(response)) {
            const char* attributeName = ippGetName(attribute);
            if (attributeName == nullptr) {
                take();
                continue;
            }
            const char* value = ippGetString(attribute, 0, nullptr);
            // A value that is not a string is ignored and leaves the field empty, so that printer
            // is skipped.
            if (qstrcmp(attributeName, "printer-name") == 0 && value != nullptr) {
                name = QString::fromUtf8(value);
            } else if (qstrcmp(attributeName, "device-uri") == 0 && value != nullptr) {
                device = QString::fromUtf8(value);
            }
        }
        take();
        ippDelete(response);
        return true;
    }

    // One job of a Get-Jobs answer as its attributes come.
    struct ListedJob
    {
        HeldPrintJob job;
        int state = 0;
        QString holdUntil;
        QString owner;
    };

    void readJobAttribute(ipp_attribute_t* attribute, const QByteArray& name, ListedJob* listed)
    {
        if (name == "job-id") {
            // Each string field becomes empty when the attribute holds no string.
            listed->job.id = ippGetInteger(attribute, 0);
        } else if (name == "job-state") {
            listed->state = ippGetInteger(attribute, 0);
        } else if (name == "job-hold-until") {
            listed->holdUntil = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        } else if (name == "job-originating-user-name") {
            listed->owner = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        } else if (name == "job-printer-state-message") {
            listed->job.stateMessage = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        } else if (name == "job-uuid") {
            listed->job.uuid = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        }
    }

    ipp_t* newGetJobsRequest(const QByteArray& user, const QString& queue)
    {
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
        char uri[HTTP_MAX_URI];
        // HTTP_URI_CODING_ALL encodes the queue name in the path, so names with reserved
        // characters still form a valid printer URI.
        httpAssembleURIf(HTTP_URI_CODING_ALL,
            uri,
            sizeof uri,
            "ipp",
            nullptr,
            "localhost",
            0,
            "/printers/%s",
            queue.toUtf8().constData());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.constData());
        // my-jobs asks the scheduler for the user's jobs only; take still checks the owner against
        // user.
        ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
        // not-completed also returns pending and processing jobs; take keeps only the held ones.
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
        static const char* const wanted[] = { "job-id",
            "job-state",
            "job-hold-until",
            "job-originating-user-name",
            "job-printer-state-message",
            "job-uuid" };
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 6, nullptr, wanted);
        return request;
    }

    // The held jobs of the user on one queue.
    bool
    heldJobsOf(http_t* http, const QByteArray& user, const QString& queue, QVector<HeldPrintJob>* jobs, QString* error)
    {
        ipp_t* response = askScheduler(http, newGetJobsRequest(user, queue), error);
        if (response == nullptr) {
            return cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
        }
        ListedJob listed;
        const auto take = [&]() {
            // Held until released, not until a time of day, and the user's own.
            if (listed.job.id > 0 && listed.state == IPP_JSTATE_HELD && listed.holdUntil == QLatin1String("indefinite")
                && listed.owner == QString::fromUtf8(user) && jobs->size() < MAX_HELD_JOBS) {
                // Get-Jobs does not return the queue, so it is filled in from the queue this
                // request asked about.
                listed.job.queue = queue;
                jobs->append(listed.job);
            }
            listed = ListedJob();
        };
        for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
             attribute = ippNextAttribute(response)) {
            const char* name = ippGetName(attribute);
            if (name == nullptr) {
                take();
            } else {
                readJobAttribute(attribute, QByteArray(name), &listed);
            }
        }
        take();
        ippDelete(response);
        return true;
    }

} // namespace

CupsHeldPrintJobs::CupsHeldPrintJobs(const QString& user, int timeoutMs)
    : m_user(user)
    , m_timeoutMs(timeoutMs)
{
}

bool CupsHeldPrintJobs::list(QVector<HeldPrintJob>* jobs, QString* error)
{
    // On failure *jobs keeps whatever the queues read before the failing one returned.
    jobs->clear();
    // One connection serves every request of this call; a null http() means the scheduler could
    // not be reached within m_timeoutMs.
    CupsServerConnection server(m_timeoutMs);
    if (server.http() == nullptr) {
        setHeldJobsError(error, QStringLiteral("the print scheduler cannot be reached"));
        return false;
    }
    const QByteArray user = m_user.isEmpty() ? QByteArray(cupsUser()) : m_user.toUtf8();
    QStringList queues;
    if (!virtualQueues(server.http(), user, &queues, error)) {
        return false;
    }
    for (const QString& queue : queues) {
        if (!heldJobsOf(server.http(), user, queue, jobs, error)) {
            return false;
        }
    }
    return true;
}

bool CupsHeldPrintJobs::release(int jobId, QString* error)
{
    CupsServerConnection server(m_timeoutMs);
    if (server.http() == nullptr) {
        setHeldJobsError(error, QStringLiteral("the print scheduler cannot be reached"));
        return false;
    }
    const QByteArray user = m_user.isEmpty() ? QByteArray(cupsUser()) : m_user.toUtf8();
    ipp_t* request = ippNewRequest(IPP_OP_RELEASE_JOB);
    char uri[HTTP_MAX_URI];
    // For job 42 the path is "/jobs/42" on localhost; the job's queue is not needed.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/jobs/%d", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.constData());
    ipp_t* response = askScheduler(server.http(), request, error);
    if (response == nullptr) {
        return false;
    }
    // Only success matters; the answer's attributes are not read.
    ippDelete(response);
    return true;
}

HeldPrintJobs& heldPrintJobs()
{
    return Overridable<HeldPrintJobs, CupsHeldPrintJobs>::get();
}

void setHeldPrintJobs(HeldPrintJobs* jobs)
{
    Overridable<HeldPrintJobs, CupsHeldPrintJobs>::set(jobs);
}

} // namespace platform
