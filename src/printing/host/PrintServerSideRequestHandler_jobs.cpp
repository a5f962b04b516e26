#include "PrintServerSideRequestHandler.h"

#include <sys/stat.h>

#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <json/json.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "PrintDeviceContext.h"

#include "JournalFile.h"
#include "JsonReader.h"
#include "LogData.h"
#include "ProcessGlobals.h"

#include "ChatEnvelope.h"
#include "PrinterServerWorker.h"
#include "PrintServerSideRequestHandler_p.h"

// A taken job from its folder on: its entry file, its hand-over to the executor, the watch of its
// queue job, and the jobs an earlier run of the program left.

using namespace hostrequests;

const QString hostrequests::JOBS_FOLDER = QStringLiteral("Temp_Locals/");
const QString hostrequests::ENTRIES_FOLDER = QStringLiteral("PrintHostJobs/");
const QString hostrequests::ENTRY_SUFFIX = QStringLiteral(".json");
const QString hostrequests::ALLOWED_ENTRY_PREFIX = QStringLiteral("allowed-");

namespace {

// Attempts at a fresh job folder within one second.
constexpr int JOB_FOLDER_ATTEMPTS = 1000;

// Whether the entry file says its job ended and its record was closed (or it was withdrawn).
// entryLock() held.
bool entryClosed(const QString& path)
{
    Json::Value entry;
    return JournalFile::ReadObject(path, MAX_ENTRY_BYTES, &entry) == JournalFile::ReadState::Read
        && JsonReader::Bool(entry, "closed");
}

// The queue job that a job's print created, as followed from its creation on; shared by the
// executor's thread and the end of the print. Each following holds one of the scheduler's few
// subscriptions until it is given back.
class FollowedQueueJob
{
public:
    // Follows the queue job just created; the one an earlier print path created (it failed,
    // and the next path tries) is not followed any more.
    platform::QueueJobRef Follow(int queueJob)
    {
        platform::PrintDevices& devices = platform::printDevices();
        const platform::QueueJobRef made = devices.followQueueJob(queueJob);
        platform::QueueJobRef earlier;
        {
            const std::lock_guard<std::mutex> locker(m_lock);
            earlier = std::exchange(m_ref, made);
        }
        if (earlier.subscription > 0) {
            devices.unfollowQueueJob(earlier);
        }
        return made;
    }

    // At the print's end: the reference of the queue job that the watch takes over, when it is
    // the one followed; any other is not followed any more.
    platform::QueueJobRef HandOver(int watchedQueueJob)
    {
        platform::QueueJobRef followed;
        {
            const std::lock_guard<std::mutex> locker(m_lock);
            followed = std::exchange(m_ref, platform::QueueJobRef());
        }
        if (watchedQueueJob > 0 && followed.id == watchedQueueJob) {
            return followed;
        }
        if (followed.subscription > 0) {
            platform::printDevices().unfollowQueueJob(followed);
        }
        return platform::QueueJobRef();
    }

private:
    std::mutex m_lock;
    platform::QueueJobRef m_ref;
};

// The sender's command 1 for a job that waits in the host's queue; the record stays 1.
// Senders that know no opt 1 ignore it and go on waiting for the end.
QString waitingMessage(const QString& uuid, const QString& reason)
{
    Json::Value message(Json::objectValue);
    message["cmd"] = 1;
    message["cmdUI"] = 2;
    message["opt"] = 1;
    message["uuid"] = uuid.toStdString();
    message["reason"] = reason.toStdString();
    return ChatEnvelope::CommandText(message);
}

} // namespace

// The sender's command 1 with the job's end. "record_by" names the side that closes the job's
// record: "host" where this host writes it (every job it allowed), "sender" where it cannot
// (a 102 it matches to no job: nothing proves whose the uuid is). Senders that know no
// "record_by" ignore it.
QString hostrequests::resultMessage(const QString& uuid, bool printed, const QString& reason, bool hostWritesRecord)
{
    Json::Value message(Json::objectValue);
    message["cmd"] = 1;
    message["cmdUI"] = 2;
    message["opt"] = printed ? 2 : 3;
    message["uuid"] = uuid.toStdString();
    message["reason"] = printed ? std::string() : reason.toStdString();
    message["record_by"] = hostWritesRecord ? "host" : "sender";
    return ChatEnvelope::CommandText(message);
}

void hostrequests::warn(const QString& text)
{
    LogData::instance()->WriteLog(text, 2);
}

void hostrequests::note(const QString& text)
{
    LogData::instance()->WriteLog(text, 1);
}

std::mutex& hostrequests::entryLock()
{
    static std::mutex lock;
    return lock;
}

bool hostrequests::makePrivateFolder(const QString& folder)
{
    return QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

QString hostrequests::newJobFolder(const QString& root, const QString& stamp)
{
    if (!makePrivateFolder(root)) {
        return QString();
    }
    for (int n = 1; n <= JOB_FOLDER_ATTEMPTS; ++n) {
        const QString name = n == 1 ? stamp : stamp + QStringLiteral("_%1").arg(n);
        if (QFileInfo::exists(g_dataDir + ENTRIES_FOLDER + name + ENTRY_SUFFIX)) {
            continue;
        }
        // mkdir fails for a name that is already there, whatever it is.
        if (::mkdir(QFile::encodeName(root + name).constData(), 0700) == 0) {
            return root + name + QLatin1Char('/');
        }
    }
    return QString();
}

bool hostrequests::isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return false;
        }
    }
    return true;
}

QString hostrequests::parkedKey(const QString& sender, const QString& uuid)
{
    return sender + QLatin1Char('\n') + uuid;
}

QString hostrequests::entryPathFor(const QString& folder)
{
    return g_dataDir + ENTRIES_FOLDER + QFileInfo(QDir::cleanPath(folder)).fileName() + ENTRY_SUFFIX;
}

void PrintServerSideRequestHandler::StartPrint(const Download& download, const QString& path)
{
    Book(download, HostJobBook::State::Printing);
    PrinterServerWorker::Job job;
    job.archivePath = path;
    job.unpackedBytes = download.job.sizes.unpackedBytes;
    job.jobUuid = download.job.uuid;
    job.printerName = download.job.printer.name;
    job.printerCode = download.job.printer.code;
    job.loginAccount = download.loginAccount;
    // Printed means the queue completed it: the queue job is watched, and the record waits.
    job.reportPrinted = false;
    // The entry learns the queue's job before the document goes and again once the queue has
    // it, so that the next run can tell a job that prints from one that never got its document.
    // Its uuid and the subscription that hears of its end are taken as the queue creates it,
    // and go with the job to its watch.
    const auto followed = std::make_shared<FollowedQueueJob>();
    job.queueJobWatcher = [entry = download, runId = m_runId, followed](
                              platform::QueueJobStep step, const QString&, int queueJob) mutable {
        if (step == platform::QueueJobStep::Created || entry.queueJob != queueJob) {
            const platform::QueueJobRef ref = followed->Follow(queueJob);
            entry.queueJobUuid = ref.uuid;
            entry.queueSubscription = ref.subscription;
        }
        entry.queueJob = queueJob;
        entry.queueJobAccepted = step == platform::QueueJobStep::Accepted;
        if (!WriteEntry(entry, runId)) {
            warn(QStringLiteral("@PrintServerSideRequestHandler::WriteEntry#cannot keep queue job %1 in %2")
                     .arg(queueJob)
                     .arg(entry.entry));
        }
    };
    // The executor reports a failed job's record itself; the rest of the end happens here, or
    // once the queue ended the job.
    const QPointer<PrintServerSideRequestHandler> self(this);
    Executor()->StartPrintJob(
        job, [self, download, followed](const PrinterServerWorker::Job&, const PrinterServerWorker::Result& result) {
            if (!self) {
                // The program ends: the job's entry keeps its queue job for the next run.
                return;
            }
            const platform::QueueJobRef ref = followed->HandOver(result.printed ? result.queueJob : 0);
            if (result.printed && result.queueJob > 0) {
                Download queued = download;
                queued.queueJob = result.queueJob;
                queued.queueJobAccepted = true;
                queued.queueJobUuid = ref.uuid;
                queued.queueSubscription = ref.subscription;
                self->WatchQueueJob(queued, 0);
            } else {
                // The executor reported a failed job's record; a printed one without a queue job
                // to watch is reported here.
                self->ReportJobEnd(download, result.printed, result.reason, result.printed);
            }
        });
}

bool PrintServerSideRequestHandler::WriteEntry(const Download& download, const QString& runId, bool onlyIfPresent)
{
    if (!makePrivateFolder(g_dataDir + ENTRIES_FOLDER)) {
        return false;
    }
    Json::Value entry(Json::objectValue);
    entry["uuid"] = download.job.uuid.toStdString();
    entry["sender"] = download.job.sender.toStdString();
    entry["printer_name"] = download.job.printer.name.toStdString();
    entry["printer_code"] = download.job.printer.code.toStdString();
    entry["run"] = runId.toStdString();
    entry["login_account"] = download.loginAccount.toStdString();
    entry["login_chat_id"] = download.loginChatId.toStdString();
    if (download.queueJob > 0) {
        entry["queue_job"] = download.queueJob;
        entry["queue_job_accepted"] = download.queueJobAccepted;
        entry["queue_job_uuid"] = download.queueJobUuid.toStdString();
        entry["queue_subscription"] = download.queueSubscription;
    }
    if (download.queueAcceptedAtEpochMs > 0) {
        entry["queue_accepted_at"] = static_cast<Json::Int64>(download.queueAcceptedAtEpochMs);
        entry["waiting_told"] = download.waitingTold;
    }
    if (download.endStatus != 0) {
        entry["end_status"] = download.endStatus;
        entry["end_reason"] = download.endReason.toStdString();
        entry["end_write_kept"] = download.endWriteKept;
    }
    // What a job waiting for its sender needs to wait again after a restart, and its archive
    // to come again.
    if (download.awaitsAnswer) {
        entry["answers_start"] = true;
        entry["told_to_print"] = download.toldToPrint;
        entry["parked"] = download.parked;
        entry["archive_dropped"] = download.archiveDropped;
        entry["started_at"] = static_cast<Json::Int64>(download.startedAtEpochMs);
        entry["file_url"] = download.fileUrl.toStdString();
        entry["pages"] = static_cast<Json::Int64>(download.job.sizes.pages);
        entry["zip_bytes"] = static_cast<Json::Int64>(download.job.sizes.archiveBytes);
        entry["unpacked_bytes"] = static_cast<Json::Int64>(download.job.sizes.unpackedBytes);
    }
    if (download.closed) {
        entry["closed"] = true;
        entry["withdrawn"] = download.withdrawn;
        entry["ended_at"] = static_cast<Json::Int64>(download.endedAtEpochMs);
    }
    QString error;
    const std::lock_guard<std::mutex> locker(entryLock());
    if (onlyIfPresent && (!QFileInfo::exists(download.entry) || entryClosed(download.entry))) {
        return false;
    }
    if (!JournalFile::WriteObject(download.entry, entry, &error)) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::WriteEntry#") + error);
        return false;
    }
    return true;
}
void PrintServerSideRequestHandler::ReportUnfinishedJobs()
{
    // The results that waited for this login go with its record writes, which this sign-in sends.
    SendAwayResults();
    const std::lock_guard<std::mutex> locker(m_unfinishedLock);
    {
        const std::lock_guard<std::mutex> entries(entryLock());
        JournalFile::RemoveLeftovers(g_dataDir + ENTRIES_FOLDER);
    }
    const QDir entries(g_dataDir + ENTRIES_FOLDER);
    const QStringList names = entries.entryList({ QStringLiteral("*") + ENTRY_SUFFIX }, QDir::Files | QDir::Hidden);
    // The jobs taken first: an allowed job whose download started is known by then, and its
    // entry of before is not taken for a job still waiting for its file.
    QStringList allowed;
    for (const QString& name : names) {
        const QString path = entries.filePath(name);
        Json::Value entry;
        if (JournalFile::ReadObject(path, MAX_ENTRY_BYTES, &entry) == JournalFile::ReadState::Read
            && JsonReader::Text(entry, "state") == QLatin1String("allowed")) {
            allowed << path;
            continue;
        }
        ReportUnfinishedJob(path, name);
    }
    for (const QString& path : qAsConst(allowed)) {
        RestoreAllowedJob(path);
    }
    ForgetGoneAllowedEntries();
}

void PrintServerSideRequestHandler::ReportUnfinishedJob(const QString& path, const QString& name)
{
    Json::Value entry;
    // Only the program writes these; anything it cannot read is dropped.
    const bool read = JournalFile::ReadObject(path, MAX_ENTRY_BYTES, &entry) == JournalFile::ReadState::Read;
    Download download = read ? DownloadFromEntry(entry) : Download();
    download.entry = path;
    if (read && download.closed) {
        // An ended job stays known for its day: a 102 or 103 about it is told its end again.
        if (EpochNow() - download.endedAtEpochMs >= HostJobBook::ENDED_KEPT_MS) {
            const std::lock_guard<std::mutex> locker(entryLock());
            QFile::remove(path);
        } else {
            Book(download, download.withdrawn ? HostJobBook::State::Withdrawn : HostJobBook::State::Ended);
        }
        return;
    }
    if (read && JsonReader::Text(entry, "run") == m_runId) {
        return; // a job of this run, still at work
    }
    // The job folder follows from the entry's own name, never from its content.
    const QString folderName = name.left(name.size() - ENTRY_SUFFIX.size());
    if (isPlainFileName(folderName)) {
        download.folder = g_dataDir + JOBS_FOLDER + folderName + QLatin1Char('/');
    }
    if (!read) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::ReportUnfinishedJobs#unreadable entry %1").arg(path));
        ReportJobEnd(download, false, REASON_HOST_EXITED);
        return;
    }
    const int endStatus = JsonReader::Int(entry, "end_status");
    if (endStatus == 2 || endStatus == 3) {
        // It ended, and its record write was not answered: the write the record store kept
        // goes, or, where it kept none, the record is written from here; its sender hears
        // the end again (a sender that heard it ignores it).
        download.endWriteKept = JsonReader::Bool(entry, "end_write_kept");
        ReportJobEnd(download, endStatus == 2, JsonReader::Text(entry, "end_reason"));
        return;
    }
    // A job waiting for its sender, or on its way to the queue without a queue job yet (none of
    // its pages went): it waits for its sender again, whose answer outlives this host's restart.
    if (download.awaitsAnswer && JsonReader::Int(entry, "queue_job") <= 0 && !download.fileUrl.isEmpty()) {
        ParkCutOffJob(download);
        return;
    }
    SettleCutOffJob(download, entry);
}

void PrintServerSideRequestHandler::ParkCutOffJob(Download download)
{
    const qint64 waited = std::max<qint64>(EpochNow() - download.startedAtEpochMs, 0);
    if (download.startedAtEpochMs <= 0 || waited >= PARKED_JOB_LIFETIME_MS) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::ReportUnfinishedJobs#job %1 of %2: no answer to its "
                            "start within its day,not printed")
                 .arg(download.job.uuid, download.job.sender));
        ReportJobEnd(download, false, REASON_START_UNANSWERED);
        return;
    }
    // Whatever it had downloaded goes: it holds its entry, not the disk, and comes again once
    // its sender says to print it.
    if (!download.folder.isEmpty()) {
        QDir(download.folder).removeRecursively();
    }
    download.archiveDropped = true;
    download.parked = !download.toldToPrint;
    download.startedAtMs = Now() - waited;
    // Kept under this run: a next sign-in does not take it up again.
    WriteEntry(download, m_runId);
    Book(download, HostJobBook::State::Parked);
    warn(QStringLiteral("@PrintServerSideRequestHandler::ReportUnfinishedJobs#job %1 of %2 was cut off before "
                        "printing,%3")
             .arg(download.job.uuid,
                 download.job.sender,
                 download.toldToPrint ? QStringLiteral("downloaded again") : QStringLiteral("waits for its sender")));
    OnOwnThread([this, download] {
        if (download.toldToPrint) {
            DownloadAgain(download);
            return;
        }
        m_parked.insert(parkedKey(download.job.sender, download.job.uuid), { download, QString(), Now() });
        // The start this host told went with the run that kept it for a sender away: told again,
        // kept for the sender until it is back, so that it answers.
        SendToSender(StartMessage(download.job.uuid), download.job.sender, download.loginAccount, download.loginChatId);
    });
}

PrintServerSideRequestHandler::Download PrintServerSideRequestHandler::DownloadFromEntry(const Json::Value& entry)
{
    Download download;
    download.job.uuid = JsonReader::Text(entry, "uuid");
    download.job.sender = JsonReader::Text(entry, "sender");
    download.job.printer.name = JsonReader::Text(entry, "printer_name");
    download.job.printer.code = JsonReader::Text(entry, "printer_code");
    download.loginAccount = JsonReader::Text(entry, "login_account");
    download.loginChatId = JsonReader::Text(entry, "login_chat_id");
    download.awaitsAnswer = JsonReader::Bool(entry, "answers_start");
    download.toldToPrint = JsonReader::Bool(entry, "told_to_print");
    download.parked = JsonReader::Bool(entry, "parked");
    download.archiveDropped = JsonReader::Bool(entry, "archive_dropped");
    download.startedAtEpochMs = JsonReader::Int64(entry, "started_at");
    download.fileUrl = JsonReader::Text(entry, "file_url");
    download.job.sizes.pages = JsonReader::Int64(entry, "pages");
    download.job.sizes.archiveBytes = JsonReader::Int64(entry, "zip_bytes", -1);
    download.job.sizes.unpackedBytes = JsonReader::Int64(entry, "unpacked_bytes", -1);
    download.closed = JsonReader::Bool(entry, "closed");
    download.withdrawn = JsonReader::Bool(entry, "withdrawn");
    download.endedAtEpochMs = JsonReader::Int64(entry, "ended_at");
    download.endStatus = JsonReader::Int(entry, "end_status");
    download.endReason = JsonReader::Text(entry, "end_reason");
    return download;
}

void PrintServerSideRequestHandler::SettleCutOffJob(Download download, const Json::Value& entry)
{
    const int queueJob = JsonReader::Int(entry, "queue_job");
    platform::QueueJobRef queued;
    queued.id = queueJob;
    queued.uuid = JsonReader::Text(entry, "queue_job_uuid");
    queued.subscription = JsonReader::Int(entry, "queue_subscription");
    QString reason = REASON_HOST_EXITED;
    const Settled settled = queueJob > 0
        ? SettleQueueJob(queued, JsonReader::Bool(entry, "queue_job_accepted"), &reason)
        : Settled::Failed;
    warn(QStringLiteral("@PrintServerSideRequestHandler::ReportUnfinishedJobs#job %1 of %2 was cut off,"
                        "queue job %3,%4")
             .arg(download.job.uuid, download.job.sender)
             .arg(queueJob)
             .arg(settled == Settled::Printed    ? QStringLiteral("printed")
                     : settled == Settled::Watch ? QStringLiteral("still in the queue")
                                                 : QStringLiteral("failed")));
    if (settled != Settled::Watch) {
        if (queueJob > 0) {
            platform::printDevices().unfollowQueueJob(queued);
        }
        ReportJobEnd(download, settled == Settled::Printed, reason);
        return;
    }
    // The time the queue has held it counts from its acceptance, as journaled; a time
    // outside [0, now] counts as now.
    const qint64 nowEpochMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 acceptedAt = JsonReader::Int64(entry, "queue_accepted_at");
    const bool known = acceptedAt > 0 && acceptedAt <= nowEpochMs;
    download.queueJob = queueJob;
    download.queueJobUuid = queued.uuid;
    download.queueSubscription = queued.subscription;
    download.queueJobAccepted = true;
    download.queueAcceptedAtEpochMs = known ? acceptedAt : nowEpochMs;
    download.waitingTold = JsonReader::Bool(entry, "waiting_told");
    WatchQueueJob(download, known ? nowEpochMs - acceptedAt : 0);
}

PrintServerSideRequestHandler::Settled
PrintServerSideRequestHandler::SettleQueueJob(const platform::QueueJobRef& job, bool accepted, QString* reason)
{
    platform::PrintDevices& devices = platform::printDevices();
    switch (devices.queueJobStatus(job).state) {
    case platform::QueueJobState::Completed:
        return Settled::Printed;
    case platform::QueueJobState::Pending:
    case platform::QueueJobState::Processing:
    case platform::QueueJobState::Stopped:
        // It has its document (it arrived as the program ended, at the latest): the queue
        // says how it ends.
        return Settled::Watch;
    case platform::QueueJobState::Canceled:
        *reason = accepted ? HostQueueJobWatch::REASON_CANCELLED : REASON_HOST_EXITED;
        return Settled::Failed;
    case platform::QueueJobState::Aborted:
        *reason = accepted ? HostQueueJobWatch::REASON_ABORTED : REASON_HOST_EXITED;
        return Settled::Failed;
    case platform::QueueJobState::Gone:
        // The queue lost it, or its id names another job now: nothing of it to cancel, and
        // whether it printed cannot be known.
        *reason = accepted ? HostQueueJobWatch::REASON_LOST : REASON_HOST_EXITED;
        return Settled::Failed;
    case platform::QueueJobState::Held:
    case platform::QueueJobState::Unknown:
        // One the queue accepted is watched until the queue says (or its time is over).
        if (accepted) {
            return Settled::Watch;
        }
        break;
    }
    // One without its document never prints: it is cancelled, so that it does not wait in the
    // queue for good.
    QString error;
    if (!devices.cancelQueueJob(job.id, &error)) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::SettleQueueJob#") + error);
    }
    *reason = REASON_HOST_EXITED;
    return Settled::Failed;
}

void PrintServerSideRequestHandler::WatchQueueJob(Download download, qint64 acceptedAgoMs)
{
    // What was downloaded and unpacked is not needed any more; the entry keeps the queue job.
    if (!download.folder.isEmpty()) {
        QDir(download.folder).removeRecursively();
        m_room.Release(download.folder);
        download.folder.clear();
    }
    if (download.queueAcceptedAtEpochMs <= 0) {
        download.queueAcceptedAtEpochMs = QDateTime::currentMSecsSinceEpoch();
    }
    // Kept under this run: this run watches it now.
    if (!WriteEntry(download, m_runId)) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::WatchQueueJob#cannot keep queue job %1 in %2")
                 .arg(download.queueJob)
                 .arg(download.entry));
    }
    HostQueueJobWatch::Job job;
    job.key = download.entry;
    job.uuid = download.job.uuid;
    job.sender = download.job.sender;
    job.printerName = download.job.printer.name;
    job.printerCode = download.job.printer.code;
    job.loginAccount = download.loginAccount;
    job.loginChatId = download.loginChatId;
    job.queueJob = download.queueJob;
    job.queueJobUuid = download.queueJobUuid;
    job.subscription = download.queueSubscription;
    job.acceptedAtMs = Now() - acceptedAgoMs;
    job.acceptedAtEpochMs = download.queueAcceptedAtEpochMs;
    job.waitingTold = download.waitingTold;
    // Known as printing (also one an earlier run left in the queue): a 102 or 103 about it is
    // answered from its state.
    Book(download, HostJobBook::State::Printing);
    m_watch.Add(job);
    note(QStringLiteral("@PrintServerSideRequestHandler::WatchQueueJob#job %1 of %2 is in queue job %3 of %4")
             .arg(job.uuid, job.sender)
             .arg(job.queueJob)
             .arg(job.printerName));
}

void PrintServerSideRequestHandler::OnQueueJobOutcome(const HostQueueJobWatch::Job& job,
    HostQueueJobWatch::Outcome outcome,
    const QString& reason)
{
    Download download;
    download.job.uuid = job.uuid;
    download.job.sender = job.sender;
    download.job.printer.name = job.printerName;
    download.job.printer.code = job.printerCode;
    download.loginAccount = job.loginAccount;
    download.loginChatId = job.loginChatId;
    download.entry = job.key;
    download.queueJob = job.queueJob;
    download.queueJobUuid = job.queueJobUuid;
    download.queueSubscription = job.subscription;
    download.queueJobAccepted = true;
    download.queueAcceptedAtEpochMs = job.acceptedAtEpochMs;
    download.waitingTold = job.waitingTold;
    if (outcome == HostQueueJobWatch::Outcome::Waiting) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::OnQueueJobOutcome#job %1 of %2 waits in queue job %3,%4")
                 .arg(job.uuid, job.sender)
                 .arg(job.queueJob)
                 .arg(reason));
        // Kept told before the sender hears it: a later run does not tell it again.
        WriteEntry(download, m_runId);
        if (!job.sender.isEmpty()) {
            SendToSender(waitingMessage(job.uuid, reason), job.sender, job.loginAccount, job.loginChatId);
        }
        return;
    }
    const bool printed = outcome == HostQueueJobWatch::Outcome::Printed;
    (printed ? note : warn)(
        QStringLiteral("@PrintServerSideRequestHandler::OnQueueJobOutcome#job %1 of %2,queue job %3 %4")
            .arg(job.uuid, job.sender)
            .arg(job.queueJob)
            .arg(printed ? QStringLiteral("printed") : QStringLiteral("failed,") + reason));
    ReportJobEnd(download, printed, reason);
}

void PrintServerSideRequestHandler::PollQueueJobs()
{
    m_watch.Poll(Now());
}

int PrintServerSideRequestHandler::WatchedQueueJobCount() const
{
    return m_watch.Count();
}

void PrintServerSideRequestHandler::StartQueuePoll()
{
    if (m_watch.Count() == 0 || m_polling.exchange(true)) {
        return;
    }
    // The previous look has ended (m_polling was false): its thread only has to be joined.
    if (m_pollThread.joinable()) {
        m_pollThread.join();
    }
    try {
        m_pollThread = std::thread([this] {
            // Nothing may escape the thread.
            try {
                PollQueueJobs();
            } catch (...) {
                warn(QStringLiteral("@PrintServerSideRequestHandler::PollQueueJobs#the look at the queue jobs threw"));
            }
            m_polling = false;
        });
    } catch (const std::exception& e) {
        m_polling = false;
        warn(QStringLiteral("@PrintServerSideRequestHandler::StartQueuePoll#no worker thread: %1")
                 .arg(QString::fromLocal8Bit(e.what())));
    }
}
