// An allowed job's download: the sender's file-ready message, the room it takes, the download and how it ended.

#include "PrintServerSideRequestHandler.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <thread>
#include <utility>

#include <json/json.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QUrl>

#include "JsonReader.h"
#include "MonotonicClock.h"
#include "ProcessGlobals.h"

#include "Login_DataDriver.h"
#include "MyHttpDownloader.h"
#include "PersonPrinter_DataDriver.h"
#include "ServiceRoots.h"

#include "ZipLibrary.h"

#include "ChatEnvelope.h"
#include "Chat_DataDriver.h"
#include "PrintJobLimits.h"
#include "PrintQueueModelDriver.h"
#include "PrinterServerWorker.h"
#include "PrintServerSideRequestHandler_p.h"

using namespace hostrequests;

namespace {

const QString UPLOAD_FOLDER = QStringLiteral("upload/");
// The download's name inside its fresh job folder: never the sender's, so no name can make
// the extraction folder the job folder or leave the archive elsewhere.
const QString ARCHIVE_NAME = QStringLiteral("job.zip");

} // namespace

void PrintServerSideRequestHandler::slotHandleDownNetFileTransChatMsg(QString msg)
{
    Json::Value message;
    if (!JsonReader::ParseObject(msg.toStdString(), &message)) {
        return;
    }
    if (Chat_DataDriver::CommandNumber(message, "cmd") == 103) {
        HandleStartAnswer(message);
        return;
    }
    HandleDownNetFileTrans(std::move(message));
}

void PrintServerSideRequestHandler::HandleDownNetFileTrans(Json::Value message)
{
    const QString sender = JsonReader::Text(message, "from");
    const QString fileUrl = JsonReader::Text(message, "file_url");
    QString fileName;
    if (!IsOwnUploadUrl(fileUrl, &fileName)) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#refused 002,"
                            "not the print service's upload location,%1,from %2")
                 .arg(fileUrl, sender));
        return;
    }
    // Older senders name no uuid: their oldest allowed job is the one.
    const bool namesUuid = JsonReader::IsObject(message) && message.isMember("uuid");
    const QString namedUuid = JsonReader::Text(message, "uuid");
    if (!uuidWithinBound(namedUuid, sender, 102)) {
        return;
    }
    // A job this host took already is answered from its state: never downloaded twice, never
    // told "not waiting".
    HostJobBook::Job known;
    if (namesUuid && m_book.Find(sender, namedUuid, &known)) {
        AnswerFromBook(known, QStringLiteral("102"));
        return;
    }
    const Login_DataDriver* login = Login_DataDriver::instance();
    AllowedJob job;
    const Match match
        = m_jobs.Take(sender, namesUuid ? &namedUuid : nullptr, login->GetAccount(), login->GetChatId(), Now(), &job);
    ForgetGoneAllowedEntries();
    if (match != Match::Taken) {
        AnswerFileReadyNotTaken(match, job, sender, namedUuid);
        return;
    }
    // One moment names the job folder and the download.
    const QDateTime now = QDateTime::currentDateTime();
    Download download;
    download.awaitsAnswer = Chat_DataDriver::CommandNumber(message, "answers_start") == 1;
    download.startedAtMs = Now();
    download.startedAtEpochMs = EpochNow();
    download.fileUrl = fileUrl;
    if (PrepareDownload(job, now, &download)) {
        StartDownload(download, fileUrl, static_cast<int>(static_cast<quint32>(now.toSecsSinceEpoch())));
    }
}

void PrintServerSideRequestHandler::AnswerFileReadyNotTaken(Match match,
    const AllowedJob& job,
    const QString& sender,
    const QString& namedUuid)
{
    switch (match) {
    case Match::Taken:
        break;
    case Match::SignedOut:
    case Match::Lapsed: {
        // Never downloaded: the room it held goes.
        m_room.Unclaim(ClaimKey(sender, job.uuid));
        const QString reason = match == Match::SignedOut ? REASON_SIGNED_OUT : REASON_LAPSED;
        // Nothing is downloaded or printed under a login that never allowed it, nor after its
        // time. The sender hears why, and that the record is this host's: the allowing login
        // closes it (at its next sign-in when another is signed in now), and the sender writes
        // none.
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#refused 006,"
                            "job %1 of %2 allowed under %3: %4")
                 .arg(job.uuid, sender, job.loginAccount, reason));
        if (!job.uuid.isEmpty()) {
            PrintQueueModelDriver::instance()->ReportJobResultOf(job.loginAccount, job.uuid, false);
        }
        BookEndBeforeDownload(job, false, reason);
        emit SignalSendResponceToClient(resultMessage(job.uuid, false, reason), sender);
        break;
    }
    case Match::Repeated:
        // Its download started, or it was answered: the sender hears that, not a second end.
        note(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#102 again,uuid %1,from %2")
                 .arg(namedUuid, sender));
        break;
    case Match::None:
        // Its sender hears at once, rather than waiting for a start that never comes. This host
        // writes no record (nothing shows that the uuid names a job of this sender): the answer
        // says the sender closes its own.
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#refused 003,"
                            "no allowed job,uuid %1,from %2")
                 .arg(namedUuid, sender));
        if (!sender.isEmpty()) {
            emit SignalSendResponceToClient(resultMessage(namedUuid, false, REASON_NOT_WAITING, false), sender);
        }
        break;
    }
}

bool PrintServerSideRequestHandler::PrepareDownload(const AllowedJob& job, const QDateTime& now, Download* download)
{
    download->job = job;
    download->loginAccount = job.loginAccount;
    download->loginChatId = job.loginChatId;
    // Its entry since its allowance, until its folder names the one it keeps from its download on.
    const QString allowedEntry = job.entry;
    download->entry = allowedEntry;
    download->folder = newJobFolder(g_dataDir + JOBS_FOLDER, now.toString(QStringLiteral("yyyyMMddhhmmss")));
    if (download->folder.isEmpty()) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#fail 004,no job folder below %1")
                 .arg(g_dataDir + JOBS_FOLDER));
        ReportJobEnd(*download, false, REASON_DOWNLOAD_FAILED);
        return false;
    }
    download->entry = entryPathFor(download->folder);
    if (!WriteEntry(*download, m_runId)) {
        // Unjournaled, a job cut off by the end of the program could never be reported.
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#fail 005,cannot keep the job in %1")
                 .arg(download->entry));
        download->entry = allowedEntry;
        ReportJobEnd(*download, false, REASON_NOT_KEPT);
        return false;
    }
    // The job's entry is its folder's from now on: the one of its allowance goes (a run that ends
    // in between leaves both, and the next run keeps this one).
    if (!allowedEntry.isEmpty()) {
        const std::lock_guard<std::mutex> locker(entryLock());
        QFile::remove(allowedEntry);
    }
    Book(*download, HostJobBook::State::Downloading);
    const QString refusal = ReserveDownloadRoom(download);
    if (!refusal.isEmpty()) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#job %1 from %2 refused: %3")
                 .arg(job.uuid, job.sender, refusal));
        ReportJobEnd(*download, false, refusal);
        return false;
    }
    return true;
}

QString PrintServerSideRequestHandler::ReserveDownloadRoom(Download* download)
{
    // The room is asked again as the download starts: the disk may have filled since the job
    // was allowed, and the jobs in progress hold part of it now. What the download may bring is
    // held from now on: the declared archive, or for an older sender's the bound, or as much as
    // the disk has room for when that is less.
    const JobSizes& sizes = download->job.sizes;
    const bool declared = sizes.archiveBytes >= 0;
    const qint64 pageBytes = PageBytesWritten(sizes);
    const qint64 archiveBytes = declared ? std::min(sizes.archiveBytes, m_maxArchiveBytes) : m_maxArchiveBytes;
    const qint64 bytes = archiveBytes + pageBytes;
    const qint64 atLeast = declared ? bytes : pageBytes + 1;
    qint64 reserved = 0;
    if (!m_room.Reserve(download->folder,
            bytes,
            atLeast,
            FreeJobBytes(),
            &reserved,
            WrittenByJobs(),
            download->job.sender + QLatin1Char('\n'),
            ClaimKey(download->job.sender, download->job.uuid),
            Now())) {
        // A download of no declared size needs an unknown amount.
        return NoRoomText(declared ? bytes : -1);
    }
    download->maxArchiveBytes = reserved - pageBytes;
    download->boundByRoom = download->maxArchiveBytes < archiveBytes;
    return QString();
}

void PrintServerSideRequestHandler::StartDownload(const Download& download, const QString& fileUrl, int id)
{
    const QString archivePath = download.folder + ARCHIVE_NAME;
    auto* loader = new MyHttpDownloader();
    connect(
        loader, &MyHttpDownloader::DownAllFinished, this, &PrintServerSideRequestHandler::slotNetFileTransDownFinished);
    loader->SetTargetFolder(download.folder);
    loader->SetMaxBytes(download.maxArchiveBytes);
    loader->SetDownloadId(id, archivePath);
    // Registered first: a refused start reports its end before StartDownload returns.
    m_downloads.insert(loader, download);
    if (!loader->StartDownload(QUrl(fileUrl, QUrl::TolerantMode), archivePath)) {
        // The end of the download has run already and released the downloader.
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#fail 001,NetFileTransError.,%1,"
                            "error code:%2")
                 .arg(fileUrl, loader->GetErrorMessage()));
        return;
    }

    // A parked job downloaded again was told to print: its sender heard the start long ago.
    if (!download.downloadedAgain) {
        emit SignalSendResponceToClient(StartMessage(download.job.uuid), download.job.sender);
    }
}

void PrintServerSideRequestHandler::slotNetFileTransDownFinished(int id,
    QString path,
    bool failed,
    MyHttpDownloader* loader)
{
    Q_UNUSED(id)
    const auto found = m_downloads.constFind(loader);
    const bool known = found != m_downloads.constEnd();
    const Download download = known ? found.value() : Download();
    m_downloads.remove(loader);
    if (loader != nullptr) {
        loader->deleteLater();
    }
    if (!known) {
        return;
    }
    if (failed) {
        // The downloader kept the partial bytes out of the archive path; the job folder goes
        // too, and the job is failed rather than printed.
        const QString reason = DownloadFailureReason(download, loader);
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#fail 001,NetFileTransError.,%1,%2")
                 .arg(path, reason));
        ReportJobEnd(download, false, reason);
        return;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The archive holds no more than it brought; what an older zip library unpacks stays held.
    m_room.Shrink(download.folder, QFileInfo(path).size() + PageBytesWritten(download.job.sizes));
    PrintOnceTold(download, path);
}

QString PrintServerSideRequestHandler::DownloadFailureReason(const Download& download, const MyHttpDownloader* loader)
{
    if (download.downloadedAgain && (loader == nullptr || loader->LastFailure() == iHttpDownloadS::Failure::Other)) {
        // Its upload was there for its first download: the service no longer has it.
        return REASON_UPLOAD_GONE;
    }
    if (loader == nullptr) {
        return REASON_DOWNLOAD_FAILED;
    }
    switch (loader->LastFailure()) {
    case iHttpDownloadS::Failure::TooLarge:
        if (download.job.sizes.archiveBytes >= 0 && download.maxArchiveBytes == download.job.sizes.archiveBytes) {
            return PrinterServerWorker::REASON_LARGER_THAN_DECLARED;
        }
        if (download.boundByRoom) {
            return PrinterServerWorker::DiskFullReason(QStringLiteral("打印文件超过主机端剩余的空间"), -1);
        }
        break;
    case iHttpDownloadS::Failure::DiskFull:
        return PrinterServerWorker::DiskFullReason(QStringLiteral("下载打印文件时磁盘已满，已下载 %1 MB")
                                                       .arg(PrinterServerWorker::MegabytesUp(loader->WrittenBytes())),
            download.job.sizes.archiveBytes);
    default:
        break;
    }
    return REASON_DOWNLOAD_FAILED;
}

void PrintServerSideRequestHandler::ReportJobEnd(const Download& download,
    bool printed,
    const QString& reason,
    bool reportRecord)
{
    const bool record = reportRecord && !download.job.uuid.isEmpty();
    // The end is journaled before its record write goes, and the entry stays until the service
    // answered it, so that a next run tells the sender again. Only one of them writes the
    // record: the record store once it keeps the write in its file (as the entry then says),
    // else the entry, from which a next run writes it.
    // Once its record write was answered, the entry stays closed for the job's day: a 102 or
    // 103 about it is told its end again, and its uuid is not taken again from its sender.
    Download ended = download;
    ended.endStatus = printed ? 2 : 3;
    ended.endReason = reason;
    ended.endedAtEpochMs = EpochNow();
    Download closed = ended;
    closed.closed = true;
    Book(ended, HostJobBook::State::Ended);
    bool entryKept = false;
    if (record && !download.entry.isEmpty()) {
        entryKept = WriteEntry(ended, m_runId);
        PrintQueueModelDriver::Done done;
        if (entryKept) {
            done = [closed, runId = m_runId](bool) { CloseEntry(closed, runId); };
        }
        PrintQueueModelDriver* records = PrintQueueModelDriver::instance();
        if (records->JoinJobResultWrite(download.loginAccount, download.job.uuid, printed, done)) {
            // The write is still to go (an earlier run kept it): it is the one.
        } else if (records->AnsweredJobResultWrite(download.loginAccount, download.job.uuid, printed)) {
            // Written and answered already, whatever the entry says: a run may have ended between
            // the store keeping the write and the entry noting it. The entry goes below.
            entryKept = false;
        } else if (records->ReportJobResultOf(download.loginAccount, download.job.uuid, printed, done) && entryKept) {
            ended.endWriteKept = true;
            WriteEntry(ended, m_runId, true);
        }
    } else if (record) {
        PrintQueueModelDriver::instance()->ReportJobResultOf(download.loginAccount, download.job.uuid, printed);
    }
    if (m_sendsNoResult) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::ReportJobEnd#no result sent for %1")
                 .arg(download.job.uuid));
    } else if (!download.job.sender.isEmpty()) {
        SendResult(resultMessage(download.job.uuid, printed, reason),
            download.job.sender,
            download.loginAccount,
            download.loginChatId);
    }
    if (!download.folder.isEmpty()) {
        QDir(download.folder).removeRecursively();
        m_room.Release(download.folder);
    }
    // Last: until here, a program that ends leaves the job for the next run to report.
    if (!download.entry.isEmpty() && !entryKept) {
        CloseEntry(closed, m_runId);
    }
}

void PrintServerSideRequestHandler::CloseEntry(const Download& closed, const QString& runId)
{
    // A job no 102 or 103 can name (an older sender's, without a uuid) needs no entry after its end.
    if (closed.job.uuid.isEmpty() || closed.job.sender.isEmpty() || !WriteEntry(closed, runId)) {
        const std::lock_guard<std::mutex> locker(entryLock());
        QFile::remove(closed.entry);
    }
}

bool PrintServerSideRequestHandler::IsOwnUploadUrl(const QString& fileUrl, QString* fileName)
{
    const QUrl root(QString::fromStdString(ServiceRoots::WebUrl()), QUrl::StrictMode);
    const QUrl url(fileUrl, QUrl::StrictMode);
    if (!root.isValid() || !url.isValid() || url.isRelative()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != root.scheme().toLower() || url.host() != root.host()) {
        return false;
    }
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    if (url.port(defaultPort) != root.port(defaultPort)) {
        return false;
    }
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return false;
    }
    // Compared in the encoded form, so that an encoded "/" or "." cannot pass as part of the
    // one file name; the name itself is then checked decoded.
    QString rootPath = root.path(QUrl::FullyEncoded);
    if (!rootPath.endsWith(QLatin1Char('/'))) {
        rootPath += QLatin1Char('/');
    }
    const QString prefix = rootPath + UPLOAD_FOLDER;
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.startsWith(prefix)) {
        return false;
    }
    const QString encodedName = path.mid(prefix.size());
    if (encodedName.contains(QLatin1Char('/'))) {
        return false;
    }
    const QString name = QUrl::fromPercentEncoding(encodedName.toUtf8());
    if (!isPlainFileName(name)) {
        return false;
    }
    if (fileName != nullptr) {
        *fileName = name;
    }
    return true;
}
