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

namespace {

const QString UPLOAD_FOLDER = QStringLiteral("upload/");
// The download's name inside its fresh job folder: never the sender's, so no name can make
// the extraction folder the job folder or leave the archive elsewhere.
const QString ARCHIVE_NAME = QStringLiteral("job.zip");
// Where PersonPrinter_DataDriver caches the account's own shared printers.
const QString SHARED_GROUP = QStringLiteral("PersonPrinter_DataDriver");
const QString SHARED_KEY = QStringLiteral("ApiLoadPersonPrinterList");

// Set only by the program's test build (SetSendsNoResultForTests).
std::atomic<bool>& sendsNoResultForTests()
{
    static std::atomic<bool> silent { false };
    return silent;
}

// A whole number from 0 up in value; false for anything else (a text that is no decimal
// number, a fraction, a negative number, one beyond 64 bits).
bool wholeSize(const Json::Value& value, qint64* size)
{
    const qint64 low = JsonReader::ToInt64(value, std::numeric_limits<qint64>::min());
    if (low < 0 || low != JsonReader::ToInt64(value, std::numeric_limits<qint64>::max())) {
        return false;
    }
    *size = low;
    return true;
}

} // namespace

using namespace hostrequests;

bool hostrequests::uuidWithinBound(const QString& uuid, const QString& sender, int command)
{
    // Counted in the bytes it takes on the wire and in the entries, not in characters.
    const int bytes = uuid.toUtf8().size();
    if (bytes <= MAX_JOB_UUID_LENGTH) {
        return true;
    }
    // No sender of ours names one: it is not answered, as that would send its uuid back.
    warn(QStringLiteral("@PrintServerSideRequestHandler#command %1 from %2 not taken: its uuid has %3 bytes, "
                        "more than %4")
             .arg(command)
             .arg(sender.left(MAX_JOB_UUID_LENGTH))
             .arg(bytes)
             .arg(MAX_JOB_UUID_LENGTH));
    return false;
}

const QString PrintServerSideRequestHandler::REASON_DOWNLOAD_FAILED = QStringLiteral("下载打印文件失败");
const QString PrintServerSideRequestHandler::REASON_HOST_EXITED = QStringLiteral("主机端程序在打印时退出");
const QString PrintServerSideRequestHandler::REASON_NOT_KEPT = QStringLiteral("主机端无法保存打印任务，磁盘可能已满");
const QString PrintServerSideRequestHandler::REASON_SIGNED_OUT
    = QStringLiteral("主机端用户已退出登录，打印任务未被接收，请稍后重新打印");
const QString PrintServerSideRequestHandler::REASON_MALFORMED_SIZES
    = QStringLiteral("打印请求无效：页数或文件大小不是有效的数字，主机端无法接收此任务");
const QString PrintServerSideRequestHandler::REASON_TOO_MANY_WAITING
    = QStringLiteral("已有 %1 个打印任务在等待主机端接收，请等它们开始打印后再发送")
          .arg(PrintServerSideRequestHandler::MAX_ALLOWED_JOBS_PER_SENDER);
const QString PrintServerSideRequestHandler::REASON_SENDER_SHARE
    = QStringLiteral("此发送端在主机端的打印任务已占满它的份额，请等前面的任务打印完后再发送");
const QString PrintServerSideRequestHandler::REASON_ROOM_HELD
    = QStringLiteral("主机端的磁盘空间暂时被其他打印任务占用，此任务排队等它们打印完后发送");
const QString PrintServerSideRequestHandler::REASON_HOST_BUSY
    = QStringLiteral("主机端等待接收的打印任务过多，请稍后重新打印");
const QString PrintServerSideRequestHandler::REASON_LAPSED
    = QStringLiteral("打印文件在主机端等待的时间内没有送到，主机端已不再接收此任务，请重新打印");
const QString PrintServerSideRequestHandler::REASON_NOT_WAITING
    = QStringLiteral("主机端没有在等待此打印任务（可能已超时，或主机端程序已重启），请重新打印");

const QString PrintServerSideRequestHandler::QUOTA_TEXT
    = QStringLiteral("这个主机端的每日打印额度已用完,请在【用户中心】充值VIP,或等明天刷新额度。详情可加技术支持群咨询");

PrintServerSideRequestHandler::PrintServerSideRequestHandler()
    : PrintServerSideRequestHandler(true, nullptr)
{
}

PrintServerSideRequestHandler::PrintServerSideRequestHandler(bool connectChat, PrinterServerWorker* executor)
    : m_executor(executor)
    , m_clock(monotonicMs)
    , m_runId(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_sendsNoResult(sendsNoResultForTests().load())
    , m_maxArchiveBytes(MAX_JOB_ARCHIVE_BYTES)
    , m_watch([this](const HostQueueJobWatch::Job& job, HostQueueJobWatch::Outcome outcome, const QString& reason) {
        OnQueueJobOutcome(job, outcome, reason);
    })
{
    qRegisterMetaType<MyHttpDownloader*>("MyHttpDownloader*");
    if (connectChat) {
        m_watchTimer = new QTimer(this);
        m_watchTimer->setInterval(QUEUE_POLL_MS);
        connect(m_watchTimer, &QTimer::timeout, this, &PrintServerSideRequestHandler::StartQueuePoll);
        connect(m_watchTimer, &QTimer::timeout, this, &PrintServerSideRequestHandler::DropUnansweredJobs);
        m_watchTimer->start();
        Chat_DataDriver* chat = Chat_DataDriver::instance();
        connect(this,
            &PrintServerSideRequestHandler::SignalSendResponceToClient,
            chat,
            &Chat_DataDriver::SlotSendChatMsg,
            Qt::QueuedConnection);
        connect(chat,
            &Chat_DataDriver::signal_ChatCmdPrintReqNetFileReady_Recv,
            this,
            &PrintServerSideRequestHandler::slotHandleDownNetFileTransChatMsg,
            Qt::QueuedConnection);
    }
}

PrintServerSideRequestHandler::~PrintServerSideRequestHandler()
{
    // The look at the queue jobs reaches this object: it ends first.
    if (m_pollThread.joinable()) {
        m_pollThread.join();
    }
    for (auto it = m_downloads.cbegin(); it != m_downloads.cend(); ++it) {
        disconnect(it.key(), nullptr, this, nullptr);
        delete it.key();
    }
}

void PrintServerSideRequestHandler::SetClockForTests(std::function<qint64()> nowMs)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    m_clock = std::move(nowMs);
}

void PrintServerSideRequestHandler::SetMaxArchiveBytesForTests(qint64 bytes)
{
    m_maxArchiveBytes = bytes;
}

void PrintServerSideRequestHandler::SetFreeSpaceForTests(std::function<qint64(const QString& folder)> freeBytes)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    m_freeSpace = std::move(freeBytes);
}

void PrintServerSideRequestHandler::SetSendsNoResultForTests(bool silent)
{
    sendsNoResultForTests() = silent;
}

bool PrintServerSideRequestHandler::ReadJobSizes(const Json::Value& request, JobSizes* sizes)
{
    const auto read = [&request](const char* key, qint64* size) {
        const Json::Value& value = JsonReader::Member(request, key);
        return value.isNull() || wholeSize(value, size);
    };
    JobSizes declared;
    if (!read("pageNum", &declared.pages) || !read("zip_bytes", &declared.archiveBytes)
        || !read("unpacked_bytes", &declared.unpackedBytes)) {
        return false;
    }
    // An archive is never empty, a job of pages never unpacks to nothing, and no job unpacks to
    // more than its pages can hold (MAX_JOB_UNPACKED_BYTES for as many as the host reads, or
    // for a request that counts none).
    if (declared.archiveBytes == 0 || (declared.pages > 0 && declared.unpackedBytes == 0)
        || declared.unpackedBytes > UnpackedBytesAtMost(declared.pages)) {
        return false;
    }
    *sizes = declared;
    return true;
}

qint64 PrintServerSideRequestHandler::UnpackedBytesAtMost(qint64 pages)
{
    if (pages <= 0 || pages >= MAX_JOB_PAGES) {
        return MAX_JOB_UNPACKED_BYTES;
    }
    return pages * MAX_JOB_PAGE_IMAGE_BYTES + MAX_JOB_SETTINGS_BYTES + MAX_JOB_DEVMODE_BYTES;
}

QString PrintServerSideRequestHandler::JobsDisk()
{
    // The job folders' disk: that of the nearest folder there is on their way.
    QString folder = QDir::cleanPath(g_dataDir + JOBS_FOLDER);
    while (!QFileInfo::exists(folder)) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder) {
            break;
        }
        folder = parent;
    }
    return folder;
}

qint64 PrintServerSideRequestHandler::FreeJobBytes() const
{
    std::function<qint64(const QString&)> freeSpace;
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        freeSpace = m_freeSpace;
    }
    const QString folder = JobsDisk();
    return freeSpace ? freeSpace(folder) : QStorageInfo(folder).bytesAvailable();
}

JobRoomBook::Written PrintServerSideRequestHandler::WrittenByJobs()
{
    // Asked after the free space: a job whose files go meanwhile is counted neither free nor
    // written, never both.
    return [disk = JobsDisk()](const QString& folder) {
        return JobRoomBook::BytesOnDisk(folder, disk) + JobRoomBook::BytesOnDisk(entryPathFor(folder), disk);
    };
}

qint64 PrintServerSideRequestHandler::PageBytesWritten(const JobSizes& sizes)
{
    return ZipLibraryHasReader() ? 0 : std::max<qint64>(sizes.unpackedBytes, 0);
}

QString PrintServerSideRequestHandler::NoRoomText(qint64 needed)
{
    // What the host has is its own: the sender hears only that its job does not fit now.
    if (needed < 0) {
        return QStringLiteral("主机端磁盘空间不足：主机端现在放不下此任务，请稍后重新打印");
    }
    return QStringLiteral("主机端磁盘空间不足：此任务需要 %1 MB，主机端现在放不下，请稍后重新打印")
        .arg(PrinterServerWorker::MegabytesUp(needed));
}

qint64 PrintServerSideRequestHandler::ReservedBytes() const
{
    return m_room.Held();
}

QString PrintServerSideRequestHandler::BoundsRefusal(const Json::Value& request, qint64* needed)
{
    JobSizes sizes;
    if (!ReadJobSizes(request, &sizes)) {
        return REASON_MALFORMED_SIZES;
    }
    const qint64 unpacked = std::max<qint64>(sizes.unpackedBytes, 0);
    const qint64 archive = std::max<qint64>(sizes.archiveBytes, 0);
    if (sizes.pages > MAX_JOB_PAGES) {
        return QStringLiteral("此文件共 %1 页，超过主机端每次最多打印 %2 页的限制").arg(sizes.pages).arg(MAX_JOB_PAGES);
    }
    if (archive > MAX_JOB_ARCHIVE_BYTES) {
        // The job's sizes in the megabytes they take up, the bounds in those within them, so that
        // a size just over a bound never reads as within it.
        return QStringLiteral("打印文件（%1 MB，解压后 %2 MB）超过主机端可接收的大小（%3 MB，解压后 %4 MB）")
            .arg(MegabytesUp(archive))
            .arg(MegabytesUp(unpacked))
            .arg(MAX_JOB_ARCHIVE_BYTES / MEGABYTE)
            .arg(MAX_JOB_UNPACKED_BYTES / MEGABYTE);
    }
    // The archive lies below the job folders until printed, and beside it what an older zip
    // library unpacks, beside what the jobs in progress hold there.
    *needed = archive + PageBytesWritten(sizes);
    return QString();
}

QString PrintServerSideRequestHandler::RoomRefusal(JobRoomBook::Room room, qint64 needed, bool* waits)
{
    *waits = JobRoomBook::Waits(room);
    switch (room) {
    case JobRoomBook::Room::Go:
        break;
    case JobRoomBook::Room::NoRoom:
        return NoRoomText(needed);
    case JobRoomBook::Room::WaitTooManyJobs:
        return REASON_TOO_MANY_WAITING;
    case JobRoomBook::Room::WaitShare:
        return REASON_SENDER_SHARE;
    case JobRoomBook::Room::WaitOthers:
        return REASON_ROOM_HELD;
    }
    return QString();
}

QString PrintServerSideRequestHandler::RoomOwner(const Json::Value& request)
{
    // A desktop's logins hold room apart: one login's jobs never hold another's share.
    return JsonReader::Text(request, "from") + QLatin1Char('\n') + JsonReader::Text(request, "fEmail");
}

QString PrintServerSideRequestHandler::ClaimKey(const QString& sender, const QString& uuid)
{
    return sender + QLatin1Char('\n') + uuid;
}

QString PrintServerSideRequestHandler::RefusalFor(const Json::Value& request, bool* waits) const
{
    bool waitsHere = false;
    qint64 needed = 0;
    QString refusal = BoundsRefusal(request, &needed);
    if (refusal.isEmpty()) {
        const JobRoomBook::Room room
            = m_room.Ask(RoomOwner(request), needed, FreeJobBytes(), WrittenByJobs(), Now());
        refusal = RoomRefusal(room, needed, &waitsHere);
    }
    if (waits != nullptr) {
        *waits = waitsHere;
    }
    return refusal;
}

qint64 PrintServerSideRequestHandler::Now() const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return m_clock();
}

PrinterServerWorker* PrintServerSideRequestHandler::Executor() const
{
    return m_executor != nullptr ? m_executor : PrinterServerWorker::instance();
}

void PrintServerSideRequestHandler::StartHandleRequest(Json::Value request)
{
    try {
        std::thread([this, request = std::move(request)]() mutable {
            // Nothing may escape the thread.
            try {
                HandleRequest(std::move(request));
            } catch (...) {
                warn(QStringLiteral("@PrintServerSideRequestHandler::HandleRequest#request dropped"));
            }
        }).detach();
    } catch (const std::exception& e) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::StartHandleRequest#no worker thread: %1")
                 .arg(QString::fromLocal8Bit(e.what())));
    }
}

void PrintServerSideRequestHandler::HandleRequest(Json::Value request)
{
    AllowedJob job;
    job.sender = JsonReader::Text(request, "from");
    job.uuid = JsonReader::Text(request, "uuid");
    if (!uuidWithinBound(job.uuid, job.sender, 100)) {
        return;
    }
    // A request again for a job taken here (sent again by a sender that restarted): it allows
    // nothing new and uses none of the quota; its 102 is answered from the job's state. Its uuid
    // is never taken for another job of that sender while the job is known.
    HostJobBook::Job known;
    if (!job.uuid.isEmpty() && m_book.Find(job.sender, job.uuid, &known)) {
        note(QStringLiteral("@PrintServerSideRequestHandler::HandleRequest#100 again for job %1 of %2,taken already")
                 .arg(job.uuid, job.sender));
        emit SignalSendResponceToClient(PermissionAnswer(job.uuid, QStringLiteral("0"), QString(), false), job.sender);
        return;
    }
    // The login that answers: it alone may take the job.
    const Login_DataDriver* login = Login_DataDriver::instance();
    job.loginAccount = login->GetAccount();
    job.loginChatId = login->GetChatId();

    const DataDriver::ScopedThreadTimeout checkTimeout(CHECK_CALL_TIMEOUT_MS);
    QString permission = QStringLiteral("2");
    bool waits = false;
    const bool shared = FindSharedPrinter(JsonReader::Int64(request, "printer_id"), &job.printer);
    qint64 needed = 0;
    QString refusal = shared ? BoundsRefusal(request, &needed) : QString();
    if (shared && refusal.isEmpty()) {
        refusal = WaitingRefusal(m_jobs.FullFor(job, Now()), &waits);
    }
    // The job's room is held from here, before the service is asked, so that requests checked
    // at the same time, or sent before their files, count each other.
    const QString claim = ClaimKey(job.sender, job.uuid);
    bool claimed = false;
    if (shared && refusal.isEmpty()) {
        const qint64 now = Now();
        const JobRoomBook::Room room = m_room.Claim(RoomOwner(request),
            claim,
            needed,
            FreeJobBytes(),
            WrittenByJobs(),
            now,
            now + ALLOWED_JOB_LIFETIME_MS + 2 * CHECK_CALL_TIMEOUT_MS);
        claimed = room == JobRoomBook::Room::Go;
        refusal = RoomRefusal(room, needed, &waits);
    }
    if (!refusal.isEmpty()) {
        // Before the service counts the job: a job this host cannot take uses none of its quota.
        permission = QStringLiteral("5");
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleRequest#job %1 from %2 refused: %3")
                 .arg(job.uuid, job.sender, refusal));
    } else if (shared) {
        int status = 0;
        int vip = 0;
        // A check that did not complete is no refusal: the sender may try again.
        if (!PersonPrinter_DataDriver::instance()->PrinterPermissionVerify(
                JsonReader::Text(request, "fEmail"), &status, &vip)) {
            permission = QStringLiteral("4");
        } else if (status == 1 && (login->GetAccount() != job.loginAccount || login->GetChatId() != job.loginChatId)) {
            // Its login signed out while the service was asked: nobody here allows the job.
            permission = QStringLiteral("5");
            refusal = REASON_SIGNED_OUT;
        } else if (status == 1) {
            // Well formed, as BoundsRefusal found: they bind the job's download and unpacking.
            ReadJobSizes(request, &job.sizes);
            // Remembered before the answer leaves, so that the sender's 102 finds it; the
            // sender's other checks may have filled its share meanwhile.
            permission = RememberAllowedJob(job, &refusal, &waits) ? QStringLiteral("0") : QStringLiteral("5");
        } else if (status == 2) {
            permission = QStringLiteral("3");
            emit signal_show_tray_bubble(QUOTA_TEXT, false);
            warn(QStringLiteral("@PrintServerSideRequestHandler::HandleRequest#") + QUOTA_TEXT);
        } else {
            permission = QStringLiteral("1");
        }
    } else {
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleRequest#printer %1 is not shared here,from %2")
                 .arg(JsonReader::Text(request, "printer_id"), job.sender));
    }
    if (claimed && permission != QLatin1String("0")) {
        m_room.Unclaim(claim);
    }

    emit SignalSendResponceToClient(PermissionAnswer(job.uuid, permission, refusal, waits), job.sender);
}

QString PrintServerSideRequestHandler::PermissionAnswer(const QString& uuid,
    const QString& permission,
    const QString& refusal,
    bool waits)
{
    Json::Value answer(Json::objectValue);
    answer["permission"] = permission.toStdString();
    answer["uuid"] = uuid.toStdString();
    answer["cmd"] = 101;
    // Senders that know no "5" read it as a failed check, which it is for them too.
    if (!refusal.isEmpty()) {
        answer["reason"] = refusal.toStdString();
    }
    // With every refusal: "wait" 1 where the job waits its turn at the sender and asks again as
    // the jobs in progress here go on, 0 where it is refused for good (older senders read the
    // reason as a refusal).
    if (permission == QLatin1String("5")) {
        answer["wait"] = waits ? 1 : 0;
    }
    return ChatEnvelope::CommandText(answer);
}

bool PrintServerSideRequestHandler::FindSharedPrinter(qint64 printerId, SharedPrinter* printer)
{
    const QString chatId = Login_DataDriver::instance()->GetChatId();
    if (printerId <= 0 || chatId.isEmpty()) {
        return false;
    }
    PersonPrinter_DataDriver* shared = PersonPrinter_DataDriver::instance();
    const auto find = [&]() {
        for (const Json::Value& entry : shared->GetJsonCache(SHARED_GROUP, SHARED_KEY)) {
            if (JsonReader::Int64(entry, "id") == printerId && JsonReader::Text(entry, "print_mid") == chatId) {
                printer->name = JsonReader::Text(entry, "print_name");
                printer->code = JsonReader::Text(entry, "print_code");
                return !printer->name.isEmpty();
            }
        }
        return false;
    };
    // A printer shared since the list was loaded is found in a fresh one.
    return find() || (shared->ApiLoadPersonPrinterList() && find());
}

QString PrintServerSideRequestHandler::WaitingRefusal(WaitingJobBook::Full full, bool* waits)
{
    *waits = full == WaitingJobBook::Full::Sender;
    switch (full) {
    case WaitingJobBook::Full::Sender:
        return REASON_TOO_MANY_WAITING;
    case WaitingJobBook::Full::Login:
        return REASON_HOST_BUSY;
    case WaitingJobBook::Full::No:
        break;
    }
    return QString();
}

bool PrintServerSideRequestHandler::RememberAllowedJob(const AllowedJob& job, QString* refusal, bool* waits)
{
    AllowedJob allowed = job;
    allowed.allowedAtMs = Now();
    WaitingJobBook::Full full = WaitingJobBook::Full::No;
    if (m_jobs.Remember(allowed, &full)) {
        return true;
    }
    *refusal = WaitingRefusal(full, waits);
    warn(QStringLiteral("@PrintServerSideRequestHandler::RememberAllowedJob#job %1 of %2 refused: %3")
             .arg(allowed.uuid, allowed.sender, *refusal));
    return false;
}

void PrintServerSideRequestHandler::ForgetAllowedJobsOf(const QString& account, const QString& chatId)
{
    m_jobs.ForgetLogin(account, chatId, Now());
}

int PrintServerSideRequestHandler::AllowedJobCount() const
{
    return m_jobs.AllowedCount(Now());
}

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
    download->folder = newJobFolder(g_dataDir + JOBS_FOLDER, now.toString(QStringLiteral("yyyyMMddhhmmss")));
    if (download->folder.isEmpty()) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#fail 004,no job folder below %1")
                 .arg(g_dataDir + JOBS_FOLDER));
        ReportJobEnd(*download, false, REASON_DOWNLOAD_FAILED);
        return false;
    }
    download->entry = entryPathFor(download->folder);
    download->loginAccount = job.loginAccount;
    download->loginChatId = job.loginChatId;
    if (!WriteEntry(*download, m_runId)) {
        // Unjournaled, a job cut off by the end of the program could never be reported.
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#fail 005,cannot keep the job in %1")
                 .arg(download->entry));
        ReportJobEnd(*download, false, REASON_NOT_KEPT);
        return false;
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

qint64 PrintServerSideRequestHandler::EpochNow() const
{
    // The test clock moves the wall clock with it; the process's clock is the monotonic one.
    return QDateTime::currentMSecsSinceEpoch() + (Now() - monotonicMs());
}

void PrintServerSideRequestHandler::Book(const Download& download, HostJobBook::State state)
{
    HostJobBook::Job job;
    job.sender = download.job.sender;
    job.uuid = download.job.uuid;
    job.state = state;
    job.printed = download.endStatus == 2;
    job.reason = download.endReason;
    job.loginAccount = download.loginAccount;
    job.loginChatId = download.loginChatId;
    job.entry = download.entry;
    job.endedAtEpochMs = download.endedAtEpochMs;
    m_book.Put(job);
}

int PrintServerSideRequestHandler::BookedJobCount() const
{
    return m_book.Count();
}

QString PrintServerSideRequestHandler::StartMessage(const QString& uuid)
{
    Json::Value started(Json::objectValue);
    started["cmd"] = 1;
    started["cmdUI"] = 1;
    started["opt"] = 1;
    // Lets the sender tell which of its jobs started; older senders ignore it.
    started["uuid"] = uuid.toStdString();
    return ChatEnvelope::CommandText(started);
}

void PrintServerSideRequestHandler::AnswerFromBook(const HostJobBook::Job& job, const QString& command)
{
    switch (job.state) {
    case HostJobBook::State::Downloading:
    case HostJobBook::State::Parked:
    case HostJobBook::State::Printing:
        // The start may have been lost with a connection that closed: told again. A sender
        // waiting for it answers it; one that heard it already answers it again, which changes
        // nothing.
        note(QStringLiteral("@PrintServerSideRequestHandler::AnswerFromBook#%1 again for job %2 of %3,its start "
                            "told again")
                 .arg(command, job.uuid, job.sender));
        SendToSender(StartMessage(job.uuid), job.sender, job.loginAccount, job.loginChatId);
        break;
    case HostJobBook::State::Ended:
        note(QStringLiteral("@PrintServerSideRequestHandler::AnswerFromBook#%1 again for job %2 of %3,its end told "
                            "again")
                 .arg(command, job.uuid, job.sender));
        if (!m_sendsNoResult) {
            SendToSender(resultMessage(job.uuid, job.printed, job.reason), job.sender, job.loginAccount, job.loginChatId);
        }
        break;
    case HostJobBook::State::Withdrawn:
        // Its sender gave up on it and knows so.
        note(QStringLiteral("@PrintServerSideRequestHandler::AnswerFromBook#%1 again for job %2 of %3,withdrawn")
                 .arg(command, job.uuid, job.sender));
        break;
    }
}

void PrintServerSideRequestHandler::BookEndBeforeDownload(const AllowedJob& job, bool withdrawn, const QString& reason)
{
    if (job.sender.isEmpty() || job.uuid.isEmpty()) {
        return;
    }
    Download ended;
    ended.job = job;
    ended.loginAccount = job.loginAccount;
    ended.loginChatId = job.loginChatId;
    ended.endStatus = withdrawn ? 0 : 3;
    ended.endReason = reason;
    ended.closed = true;
    ended.withdrawn = withdrawn;
    ended.endedAtEpochMs = EpochNow();
    // An entry of its own, closed from the start: a job without a folder, which no folder's name
    // can ever take.
    ended.entry = g_dataDir + ENTRIES_FOLDER + QStringLiteral("unsent-")
        + QUuid::createUuid().toString(QUuid::Id128) + ENTRY_SUFFIX;
    Book(ended, withdrawn ? HostJobBook::State::Withdrawn : HostJobBook::State::Ended);
    CloseEntry(ended, m_runId);
}

void PrintServerSideRequestHandler::OnOwnThread(std::function<void()> fn)
{
    if (QThread::currentThread() == thread()) {
        fn();
    } else {
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    }
}

void PrintServerSideRequestHandler::SendToSender(const QString& message,
    const QString& sender,
    const QString& account,
    const QString& chatId)
{
    const Login_DataDriver* login = Login_DataDriver::instance();
    if (!account.isEmpty() && (login->GetAccount() != account || login->GetChatId() != chatId)) {
        // Its login has signed out: the message waits for that login's next sign-in.
        Chat_DataDriver::instance()->SendResultOfLogin(message, sender, account, chatId);
    } else {
        emit SignalSendResponceToClient(message, sender);
    }
}

void PrintServerSideRequestHandler::SendResult(const QString& message,
    const QString& sender,
    const QString& account,
    const QString& chatId)
{
    if (!account.isEmpty()) {
        AwayLoginResults::Item item;
        item.account = account;
        item.chatId = chatId;
        item.peer = sender;
        item.text = message;
        // Checked under the kept results' lock, which the sign-in's SendAwayResults takes: a
        // result kept here was kept before that look, or its login was signed in when checked.
        const bool kept = Chat_DataDriver::instance()->KeptResults().KeepUnless(item, [&account, &chatId] {
            const Login_DataDriver* login = Login_DataDriver::instance();
            return login->GetAccount() == account && login->GetChatId() == chatId;
        });
        if (kept) {
            note(QStringLiteral("@PrintServerSideRequestHandler::SendResult#result for %1 kept for the sign-in of %2")
                     .arg(sender, account));
            return;
        }
    }
    emit SignalSendResponceToClient(message, sender);
}

void PrintServerSideRequestHandler::SendAwayResults()
{
    const Login_DataDriver* login = Login_DataDriver::instance();
    const QString account = login->GetAccount();
    if (account.isEmpty()) {
        return;
    }
    // Oldest first, as they ended.
    for (const AwayLoginResults::Item& result :
        Chat_DataDriver::instance()->KeptResults().TakeFor(account, login->GetChatId())) {
        emit SignalSendResponceToClient(result.text, result.peer);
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
