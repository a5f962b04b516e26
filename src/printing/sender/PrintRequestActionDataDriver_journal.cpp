// Taking up the jobs the sender's journal kept from an earlier run.

#include "PrintRequestActionDataDriver.h"

#include <mutex>

#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QDir>

#include "JsonReader.h"
#include "PrintJobLimits.h"
#include "PrintJobPacking.h"
#include "PrintQueueModelDriver.h"
#include "SpoolFolder.h"
#include "VirtualPrinterJob.h"

#include "PrintRequestActionDataDriver_p.h"

using namespace senddriver;

namespace {

// Whether a time the journal gives lies within the lifetime before now.
bool withinLifetime(qint64 sinceMs, qint64 nowEpochMs, qint64 lifetimeMs)
{
    return sinceMs > 0 && sinceMs <= nowEpochMs && nowEpochMs - sinceMs < lifetimeMs;
}

} // namespace

void PrintRequestActionDataDriver::ResumeJournaledJobs()
{
    const qint64 nowEpochMs = QDateTime::currentMSecsSinceEpoch();
    qint64 lifetimeMs = SENT_JOB_LIFETIME_MS;
    {
        std::unique_lock<std::mutex> locker(m_sentLock);
        lifetimeMs = m_sentJobLifetimeMs;
    }
    for (const SenderJobJournal::Entry& entry : m_journal.EarlierRuns()) {
        const bool owes = !entry.spoilt && entry.owedAnswer != SenderJobJournal::NO_ANSWER;
        if (!entry.spoilt && entry.ended) {
            ResumeAnsweredEntry(entry, owes, nowEpochMs, lifetimeMs);
        } else if (!entry.spoilt && entry.gaveUp) {
            ResumeGivenUpEntry(entry, owes, nowEpochMs, lifetimeMs);
        } else if (entry.spoilt || entry.sent) {
            ResumeSentEntry(entry, owes, nowEpochMs, lifetimeMs);
        } else if (entry.held || entry.allowed) {
            if (!ResumeHeldEntry(entry, nowEpochMs, lifetimeMs)) {
                EndCutOffEntry(entry);
            }
        } else if (!(entry.packed ? ResumePendingEntry(entry, nowEpochMs, lifetimeMs)
                                  : ResumePackingEntry(entry, nowEpochMs, lifetimeMs))) {
            // What cannot go on: an entry of an older version, pages or an archive gone, a
            // day over.
            EndCutOffEntry(entry);
        }
    }
    // What waited for this login is told first; then its held jobs go on.
    ResumeLoginResults();
    ResumeHeldJobs();
}

// Only a job folder's archive, beside it in the spool folder, is ours to read or delete: the
// journal's path is no more than a hint. Empty when it is none.
QString PrintRequestActionDataDriver::JournaledArchive(const QString& path) const
{
    const QString archive = QDir::cleanPath(path);
    // An empty or short name has no ".zip" to take off.
    const QString folder = archive.endsWith(QStringLiteral(".zip")) ? archive.chopped(4) : QString();
    const QString folderName = QFileInfo(folder).fileName();
    const bool ours = !folder.isEmpty() && !folderName.startsWith(QLatin1Char('.')) && QDir::cleanPath(folder) == folder
        && platform::isJobFolderPath(folder, SpoolRoot());
    return ours ? archive : QString();
}

void PrintRequestActionDataDriver::ResumeAnsweredEntry(const SenderJobJournal::Entry& entry,
    bool owes,
    qint64 nowEpochMs,
    qint64 lifetimeMs)
{
    // Only its answer to the host's start is left: it goes under the job's login, now
    // or at that login's sign-in, within the day it has been owed.
    if (owes && withinLifetime(entry.owedSinceMs, nowEpochMs, lifetimeMs) && m_journal.Adopt(entry)) {
        AnswerStartAtHost(entry.uuid, entry.host, entry.account, entry.owedAnswer == 1);
    } else {
        m_journal.Drop(entry.uuid);
    }
}

void PrintRequestActionDataDriver::ResumeGivenUpEntry(const SenderJobJournal::Entry& entry,
    bool owes,
    qint64 nowEpochMs,
    qint64 lifetimeMs)
{
    // Given up for its host's silence, its user told: within its day it waits for a late
    // start (withdrawn) or result (the job's truth), and says what it still owes.
    if (!withinLifetime(entry.sentAtMs, nowEpochMs, lifetimeMs) || entry.host.isEmpty() || !m_journal.Adopt(entry)) {
        m_journal.Drop(entry.uuid);
        return;
    }
    {
        std::unique_lock<std::mutex> locker(m_sentLock);
        const qint64 now = m_clock();
        SentJob job;
        job.host = entry.host;
        job.sentAtMs = now - (nowEpochMs - entry.sentAtMs);
        job.sentAtEpochMs = entry.sentAtMs;
        job.gaveUp = true;
        job.printerName = entry.printer;
        job.account = entry.account;
        m_sentJobs.insert(entry.uuid, job);
    }
    if (owes) {
        AnswerStartAtHost(entry.uuid, entry.host, entry.account, entry.owedAnswer == 1);
    }
}

void PrintRequestActionDataDriver::ResumeSentEntry(const SenderJobJournal::Entry& entry,
    bool owes,
    qint64 nowEpochMs,
    qint64 lifetimeMs)
{
    // A spoilt entry may have been a sent job: it waits for its result from whichever
    // host names its uuid, and ends failed after the wait for a silent host.
    const bool spoilt = entry.spoilt || entry.host.isEmpty();
    // The time is the journal's word: one outside [0, now] counts as sent just now. A job
    // its host said waits counts from then.
    const qint64 age = !spoilt && entry.sentAtMs > 0 && entry.sentAtMs <= nowEpochMs ? nowEpochMs - entry.sentAtMs : 0;
    const bool waiting = !spoilt && entry.waitingSinceMs != 0;
    const qint64 waitingAge = waiting && entry.waitingSinceMs > 0 && entry.waitingSinceMs <= nowEpochMs
        ? nowEpochMs - entry.waitingSinceMs
        : 0;
    if ((waiting ? waitingAge : age) >= lifetimeMs) {
        EndExpiredEntry(entry, spoilt);
        return;
    }
    // Still within its time: as if this run had sent it, the 102 goes again on the next
    // tick while the host has not started the download, and the host's silence or its
    // result ends the job. Kept again under this run.
    const qint64 sentAtEpochMs = spoilt ? nowEpochMs : nowEpochMs - age;
    const qint64 waitingSinceEpochMs = waiting ? nowEpochMs - waitingAge : 0;
    // As it was, with what it owes, under this run.
    SenderJobJournal::Entry kept = entry;
    kept.spoilt = false;
    kept.sent = true;
    kept.host = spoilt ? QString() : entry.host;
    kept.sentAtMs = sentAtEpochMs;
    kept.fileReady = waiting ? QString() : entry.fileReady;
    kept.waitingSinceMs = waitingSinceEpochMs;
    if (!owes) {
        kept.owedAnswer = SenderJobJournal::NO_ANSWER;
        kept.owedSinceMs = 0;
    }
    if (!m_journal.Adopt(kept)) {
        log(QStringLiteral("@PrintRequestActionDataDriver::ResumeJournaledJobs#job %1 not kept again").arg(entry.uuid));
    }
    std::unique_lock<std::mutex> locker(m_sentLock);
    const qint64 now = m_clock();
    SentJob job;
    job.host = spoilt ? QString() : entry.host;
    job.sentAtMs = now - age;
    job.fileReady = spoilt || waiting ? QString() : entry.fileReady;
    job.lastFileReadyMs = now - FILE_READY_RESEND_MS;
    job.sentAtEpochMs = sentAtEpochMs;
    job.waiting = waiting;
    job.waitingSinceMs = now - waitingAge;
    job.waitingSinceEpochMs = waitingSinceEpochMs;
    job.printerName = entry.printer;
    job.account = entry.account;
    m_sentJobs.insert(entry.uuid, job);
    locker.unlock();
    if (owes && !spoilt) {
        // The answer its host awaits, kept in the entry for the job's login.
        AnswerStartAtHost(entry.uuid, entry.host, entry.account, entry.owedAnswer == 1);
    } else if (!spoilt && !waiting && entry.fileReady.isEmpty()) {
        // Its download had started: the host may still keep it for this side's word,
        // which may have been lost with the earlier run (kept for a login that never
        // signed in again). Said again, under the job's login; a host printing it or done
        // with it ignores it.
        AnswerStartAtHost(entry.uuid, entry.host, entry.account, true);
    }
    // The tick that sends the 102 again and ends a silent host's job.
    QMetaObject::invokeMethod(this, [this] {
        if (m_timerId == 0 && m_tickIntervalMs > 0) {
            m_timerId = startTimer(m_tickIntervalMs, Qt::CoarseTimer);
        }
    });
}

void PrintRequestActionDataDriver::EndExpiredEntry(const SenderJobJournal::Entry& entry, bool spoilt)
{
    // No result came in the whole time: the job ends here, and its user is told.
    SentJob ended;
    ended.host = spoilt ? QString() : entry.host;
    ended.fileReady = spoilt ? QString() : entry.fileReady;
    ended.printerName = entry.printer;
    ended.account = entry.account;
    Untold untold;
    EndUnanswered(entry.uuid, ended, &untold);
    TellUnanswered(untold);
    m_journal.Forget(entry.uuid);
}

bool PrintRequestActionDataDriver::JournaledRequest(const SenderJobJournal::Entry& entry, Json::Value* request) const
{
    // The journal's word is checked against itself, and its archive must be a job folder's and
    // still there.
    const QString archive = JournaledArchive(entry.archive);
    return JsonReader::ParseObject(entry.request.toStdString(), request)
        && JsonReader::Text(*request, "uuid") == entry.uuid && JsonReader::Text(*request, "print_mac") == entry.host
        && !entry.host.isEmpty() && JsonReader::Text(*request, "fEmail") == entry.account
        && JsonReader::Text(*request, "imgZippath") == entry.archive && !archive.isEmpty()
        && QFileInfo(archive).isFile();
}

namespace {

// A request taken up from the journal: its time members are this run's clock's, its day from
// its print (printedAtMs, epoch) where that is known, and nothing of an earlier wait is left.
void takeUpRequest(Json::Value* request, qint64 nowMs, qint64 nowEpochMs)
{
    for (const char* own : { "turnWait", "turnTicks", "turnReason", "toldTurn", "sinceMs" }) {
        request->removeMember(own);
    }
    const qint64 printedAtMs = JsonReader::Int64(*request, PRINTED_AT_MEMBER);
    if (printedAtMs > 0 && printedAtMs <= nowEpochMs) {
        (*request)["sinceMs"] = Json::Int64(nowMs - (nowEpochMs - printedAtMs));
    }
    (*request)["waitLoop"] = 0;
}

} // namespace

bool PrintRequestActionDataDriver::ResumeHeldEntry(const SenderJobJournal::Entry& entry,
    qint64 nowEpochMs,
    qint64 lifetimeMs)
{
    // Packed, or allowed by its host, and waiting for its login (or cut off in its
    // upload): it goes on under that login, now or at its sign-in, within its day, as
    // long as its archive is still there.
    Json::Value request;
    if (!JournaledRequest(entry, &request) || !withinLifetime(entry.sentAtMs, nowEpochMs, lifetimeMs)) {
        return false;
    }
    log(QStringLiteral("@PrintRequestActionDataDriver::ResumeJournaledJobs#job %1 for %2 goes on")
            .arg(entry.uuid, entry.host),
        1);
    takeUpRequest(&request, NowMs(), nowEpochMs);
    if (entry.allowed && !request.isMember(ALLOWED_AT_MEMBER)) {
        // An entry of an earlier version: allowed no later than it was kept.
        request[ALLOWED_AT_MEMBER] = Json::Int64(entry.sentAtMs);
    }
    HoldForLogin(request, entry.allowed ? HeldStep::Allowed : HeldStep::Packed, entry.sentAtMs);
    return true;
}

bool PrintRequestActionDataDriver::ResumePendingEntry(const SenderJobJournal::Entry& entry,
    qint64 nowEpochMs,
    qint64 lifetimeMs)
{
    // Its 100 went and no answer came before the earlier run ended: its host is asked again
    // with the same uuid under its login (now, or at its sign-in), within its day. Its record
    // was added and stays as it is.
    Json::Value request;
    if (!JournaledRequest(entry, &request) || !withinLifetime(entry.printedAtMs, nowEpochMs, lifetimeMs)) {
        return false;
    }
    log(QStringLiteral("@PrintRequestActionDataDriver::ResumeJournaledJobs#job %1 for %2 asked for again")
            .arg(entry.uuid, entry.host),
        1);
    takeUpRequest(&request, NowMs(), nowEpochMs);
    request.removeMember(ALLOWED_AT_MEMBER);
    HoldForLogin(request, HeldStep::AskAgain, nowEpochMs);
    return true;
}

bool PrintRequestActionDataDriver::ResumePackingEntry(const SenderJobJournal::Entry& entry,
    qint64 nowEpochMs,
    qint64 lifetimeMs)
{
    // The earlier run ended while it packed the job: packed again from its job folder, which
    // holds the pages (some of them moved into img/ already), and sent on as any packed job.
    Json::Value needs;
    const QString archive = JournaledArchive(entry.archive);
    if (entry.packing.isEmpty() || archive.isEmpty() || !withinLifetime(entry.printedAtMs, nowEpochMs, lifetimeMs)
        || !JsonReader::ParseObject(entry.packing.toStdString(), &needs)) {
        return false;
    }
    const Json::Value request = JsonReader::Member(needs, "request");
    const QString folder = JsonReader::Text(needs, "folder");
    const int pageCount = JsonReader::Int(needs, "page_count");
    const QByteArray devMode = QByteArray::fromBase64(JsonReader::Text(needs, "devmode").toLatin1());
    const Json::Value printerConfig = JsonReader::Member(needs, "printer_config");
    if (!JsonReader::IsObject(request) || JsonReader::Text(request, "uuid") != entry.uuid
        || JsonReader::Text(request, "print_mac") != entry.host || entry.host.isEmpty()
        || QDir::cleanPath(folder) + QStringLiteral(".zip") != archive || pageCount < 1 || pageCount > MAX_JOB_PAGES
        || devMode.isEmpty() || !JsonReader::IsObject(printerConfig)
        || !platform::isUsableJobFolder(QDir::cleanPath(folder), SpoolRoot())) {
        // Its pages are gone (packed and deleted as the run ended, or removed since).
        return false;
    }
    log(QStringLiteral("@PrintRequestActionDataDriver::ResumeJournaledJobs#job %1 for %2 packed again")
            .arg(entry.uuid, entry.host),
        1);
    // What the earlier run had zipped of it is no archive.
    QFile::remove(archive);
    m_journal.KeepPacking(entry.uuid, entry.host, entry.archive, entry.account, entry.packing, entry.printedAtMs);
    PrintJobPacking::Job packing;
    packing.folder = folder;
    packing.spoolRoot = SpoolRoot();
    packing.pageCount = pageCount;
    packing.devMode = platform::readDevMode(devMode);
    packing.documentName = JsonReader::Text(needs, "document");
    packing.printerEmail = JsonReader::Text(needs, "printer_email");
    packing.printerName = JsonReader::Text(needs, "printer_name");
    packing.account = entry.account;
    packing.uploadLimit = UploadLimit();
    const qint64 printedAtMs = entry.printedAtMs;
    // The folder is held, and the packing started, where the intake does it.
    QMetaObject::invokeMethod(this, [this, packing, printerConfig, request, folder, printedAtMs] {
        const int hold = virtualprinter::holdJobFolder(folder);
        virtualprinter::releaseJobFolder(m_folderHolds.value(folder, -1));
        m_folderHolds.insert(folder, hold);
        StartPacking(packing, printerConfig, request, folder, printedAtMs);
    });
    return true;
}

void PrintRequestActionDataDriver::HoldCutOffJobFolders()
{
    for (const SenderJobJournal::Entry& entry : m_journal.EarlierRuns()) {
        Json::Value needs;
        if (entry.packing.isEmpty() || !JsonReader::ParseObject(entry.packing.toStdString(), &needs)) {
            continue;
        }
        // Keyed as the packing again holds it.
        const QString folder = JsonReader::Text(needs, "folder");
        if (folder.isEmpty() || m_folderHolds.contains(folder)
            || !platform::isUsableJobFolder(QDir::cleanPath(folder), SpoolRoot())) {
            continue;
        }
        const int hold = virtualprinter::holdJobFolder(folder);
        if (hold >= 0) {
            m_folderHolds.insert(folder, hold);
        }
    }
}

void PrintRequestActionDataDriver::EndCutOffEntry(const SenderJobJournal::Entry& entry)
{
    log(QStringLiteral("@PrintRequestActionDataDriver::ResumeJournaledJobs#job %1 for %2 was cut off,%3")
            .arg(entry.uuid, entry.host, INTERRUPTED_MESSAGE));
    const QString archive = JournaledArchive(entry.archive);
    if (!archive.isEmpty()) {
        QFile::remove(archive);
        // Cut off while it was packed: its pages are still there.
        DeleteJobFolder(archive.chopped(4));
    }
    // Cut off while it was packed, its record was never added: there is none to end.
    if (entry.packed) {
        PrintQueueModelDriver::instance()->ReportJobResultOf(entry.account, entry.uuid, false);
    }
    ShowUserOf(entry.account, INTERRUPTED_MESSAGE, false);
    m_journal.Forget(entry.uuid);
}
