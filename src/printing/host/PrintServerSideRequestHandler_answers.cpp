// The sender's answer to a job's download start: the job goes to the queue once told to print,
// and a withdrawn one is dropped before its pages reach the queue.

#include "PrintServerSideRequestHandler.h"

#include <algorithm>
#include <mutex>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "JsonReader.h"
#include "LogData.h"
#include "Login_DataDriver.h"
#include "MyHttpDownloader.h"

#include "Chat_DataDriver.h"
#include "PrintServerSideRequestHandler_p.h"

using namespace hostrequests;

// A parked job waits for its sender as long as this host keeps its download's start for it.
static_assert(PrintServerSideRequestHandler::PARKED_JOB_LIFETIME_MS == Chat_DataDriver::RESULT_KEEP_MS,
    "a parked job's day is the time its start is kept for an away sender");

const QString PrintServerSideRequestHandler::REASON_START_UNANSWERED
    = QStringLiteral("发送端没有确认打印任务，主机端未打印此任务，请重新打印");
const QString PrintServerSideRequestHandler::REASON_UPLOAD_GONE
    = QStringLiteral("打印文件已不在服务器上，主机端无法再次下载，此任务未打印，请重新打印");

MyHttpDownloader* PrintServerSideRequestHandler::DownloadOf(const QString& uuid, const QString& sender) const
{
    for (auto it = m_downloads.cbegin(); it != m_downloads.cend(); ++it) {
        if (it->job.uuid == uuid && it->job.sender == sender) {
            return it.key();
        }
    }
    return nullptr;
}

void PrintServerSideRequestHandler::HandleStartAnswer(const Json::Value& answer)
{
    const QString uuid = JsonReader::Text(answer, "uuid");
    const QString sender = JsonReader::Text(answer, "from");
    if (uuid.isEmpty() || sender.isEmpty() || !uuidWithinBound(uuid, sender, 103)) {
        return;
    }
    // Only 1 prints and only 0 withdraws: a word that is neither is no answer.
    const int word = Chat_DataDriver::CommandNumber(answer, "print", -1);
    if (word != 0 && word != 1) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleStartAnswer#malformed answer for job %1 from %2,"
                            "ignored")
                 .arg(uuid, sender));
        return;
    }
    const bool print = word == 1;
    if (print) {
        LogData::instance()->WriteLog(
            QStringLiteral("@PrintServerSideRequestHandler::HandleStartAnswer#job %1 to print,from %2")
                .arg(uuid, sender),
            1);
    }
    if (MyHttpDownloader* loader = DownloadOf(uuid, sender)) {
        if (print) {
            // Kept in its entry too: a host that restarts meanwhile downloads it again at once.
            Download& download = m_downloads[loader];
            download.toldToPrint = true;
            WriteEntry(download, m_runId, true);
            return;
        }
        // Stopped here: its end never comes, and the job goes without a trace.
        const Download download = m_downloads.take(loader);
        disconnect(loader, nullptr, this, nullptr);
        delete loader;
        note(QStringLiteral("@PrintServerSideRequestHandler::HandleStartAnswer#job %1 withdrawn by %2 while "
                            "downloaded,dropped")
                 .arg(uuid, sender));
        DropWithdrawnJob(download);
        return;
    }
    const auto parked = m_parked.constFind(parkedKey(sender, uuid));
    if (parked != m_parked.cend()) {
        const Parked job = parked.value();
        m_parked.erase(parked);
        if (print && job.download.archiveDropped) {
            DownloadAgain(job.download);
        } else if (print) {
            Download told = job.download;
            told.toldToPrint = true;
            told.parked = false;
            StartPrint(told, job.path);
        } else {
            note(QStringLiteral("@PrintServerSideRequestHandler::HandleStartAnswer#job %1 withdrawn by %2 before "
                                "printing,dropped")
                     .arg(uuid, sender));
            DropWithdrawnJob(job.download);
        }
        return;
    }
    if (print) {
        // Printing already (its start is not told again: the sender answered it), or ended: its
        // end told again, as its sender evidently missed it.
        HostJobBook::Job known;
        if (m_book.Find(sender, uuid, &known) && known.state == HostJobBook::State::Ended) {
            AnswerFromBook(known, QStringLiteral("103"));
        }
        return;
    }
    // Its file has not come: taken as answered for, so that a 102 still on its way changes
    // nothing. A job already on its way to the queue ends as the queue ends it.
    const Login_DataDriver* login = Login_DataDriver::instance();
    AllowedJob job;
    const Match match = m_jobs.Take(sender, &uuid, login->GetAccount(), login->GetChatId(), Now(), &job);
    const bool waited = match == Match::Taken || match == Match::SignedOut || match == Match::Lapsed;
    if (waited) {
        m_room.Unclaim(ClaimKey(sender, uuid));
        BookEndBeforeDownload(job, true, QString());
    }
    note(QStringLiteral("@PrintServerSideRequestHandler::HandleStartAnswer#job %1 withdrawn by %2: %3")
             .arg(uuid,
                 sender,
                 waited ? QStringLiteral("its file will not be taken")
                        : QStringLiteral("not waiting here, it ends as it goes on")));
}

void PrintServerSideRequestHandler::PrintOnceTold(const Download& download, const QString& path)
{
    if (!download.awaitsAnswer || download.toldToPrint) {
        StartPrint(download, path);
        return;
    }
    // It waits for its sender's word for its day (PARKED_JOB_LIFETIME_MS), the room it holds on
    // the disk reserved all along (m_room, released by its end). Its entry keeps it: a program
    // that ends meanwhile reports it unprinted at its next run.
    // Its archive and room go after PARKED_ARCHIVE_KEEP_MS (DropParkedArchives); until then a
    // sender's share of this host counts them.
    Download parked = download;
    parked.parked = true;
    WriteEntry(parked, m_runId, true);
    Book(parked, HostJobBook::State::Parked);
    m_parked.insert(parkedKey(download.job.sender, download.job.uuid), { parked, path, Now() });
    LogData::instance()->WriteLog(
        QStringLiteral("@PrintServerSideRequestHandler::PrintOnceTold#job %1 of %2 waits for its sender's word")
            .arg(download.job.uuid, download.job.sender),
        1);
}

void PrintServerSideRequestHandler::DropWithdrawnJob(const Download& download)
{
    if (!download.folder.isEmpty()) {
        QDir(download.folder).removeRecursively();
        m_room.Release(download.folder);
    }
    // Known for its day as withdrawn: its uuid is not taken again, and a 102 again changes nothing.
    Download withdrawn = download;
    withdrawn.closed = true;
    withdrawn.withdrawn = true;
    withdrawn.endedAtEpochMs = EpochNow();
    Book(withdrawn, HostJobBook::State::Withdrawn);
    if (!download.entry.isEmpty()) {
        CloseEntry(withdrawn, m_runId);
    }
}

void PrintServerSideRequestHandler::DownloadAgain(Download download)
{
    download.downloadedAgain = true;
    download.toldToPrint = true;
    download.parked = false;
    // The room is asked again: the disk may hold other jobs now.
    QString refusal;
    if (!IsOwnUploadUrl(download.fileUrl, nullptr)) {
        // Kept from an earlier run under another print service: not this service's upload.
        refusal = REASON_UPLOAD_GONE;
    } else if (!makePrivateFolder(download.folder)) {
        refusal = REASON_DOWNLOAD_FAILED;
    } else {
        refusal = ReserveDownloadRoom(&download);
    }
    if (!refusal.isEmpty()) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::DownloadAgain#job %1 of %2 not downloaded again: %3")
                 .arg(download.job.uuid, download.job.sender, refusal));
        ReportJobEnd(download, false, refusal);
        return;
    }
    WriteEntry(download, m_runId);
    Book(download, HostJobBook::State::Downloading);
    note(QStringLiteral("@PrintServerSideRequestHandler::DownloadAgain#job %1 of %2 told to print,downloaded again")
             .arg(download.job.uuid, download.job.sender));
    StartDownload(download,
        download.fileUrl,
        static_cast<int>(static_cast<quint32>(QDateTime::currentDateTime().toSecsSinceEpoch())));
}

void PrintServerSideRequestHandler::DropParkedArchives()
{
    const qint64 now = Now();
    for (auto it = m_parked.begin(); it != m_parked.end(); ++it) {
        Parked& job = it.value();
        if (job.download.archiveDropped || now - job.parkedAtMs < PARKED_ARCHIVE_KEEP_MS) {
            continue;
        }
        // The entry first: a program that ends between the two downloads it again, never finds
        // an archive missing that its entry promised.
        job.download.archiveDropped = true;
        WriteEntry(job.download, m_runId, true);
        QDir(job.download.folder).removeRecursively();
        m_room.Release(job.download.folder);
        job.path.clear();
        note(QStringLiteral("@PrintServerSideRequestHandler::DropParkedArchives#job %1 of %2 waits for its sender "
                            "without its archive")
                 .arg(job.download.job.uuid, job.download.job.sender));
    }
}

int PrintServerSideRequestHandler::ParkedWithoutArchiveCount() const
{
    return static_cast<int>(std::count_if(
        m_parked.cbegin(), m_parked.cend(), [](const Parked& job) { return job.download.archiveDropped; }));
}

void PrintServerSideRequestHandler::DropUnansweredJobs()
{
    const qint64 now = Now();
    QList<Parked> expired;
    for (auto it = m_parked.begin(); it != m_parked.end();) {
        if (now - it->download.startedAtMs >= PARKED_JOB_LIFETIME_MS) {
            expired.append(it.value());
            it = m_parked.erase(it);
        } else {
            ++it;
        }
    }
    for (const Parked& job : qAsConst(expired)) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::DropUnansweredJobs#job %1 of %2: no answer to its "
                            "start,not printed")
                 .arg(job.download.job.uuid, job.download.job.sender));
        ReportJobEnd(job.download, false, REASON_START_UNANSWERED);
    }
    DropParkedArchives();
    // The allowed jobs past their day, and the ended ones, are forgotten, entries and all.
    m_jobs.Prune(now);
    ForgetGoneAllowedEntries();
    for (const QString& entry : m_book.PruneEnded(EpochNow())) {
        if (!entry.isEmpty()) {
            const std::lock_guard<std::mutex> locker(entryLock());
            QFile::remove(entry);
        }
    }
}

int PrintServerSideRequestHandler::ParkedJobCount() const
{
    return m_parked.size();
}
