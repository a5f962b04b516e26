#include "PrintServerSideRequestHandler.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include <json/json.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QPointer>
#include <QStorageInfo>
#include <QTimer>
#include <QUuid>
#include <QUrl>

#include "PrintDeviceContext.h"

#include "JournalFile.h"
#include "JsonReader.h"
#include "LogData.h"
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

namespace {

const QString UPLOAD_FOLDER = QStringLiteral("upload/");
const QString JOBS_FOLDER = QStringLiteral("Temp_Locals/");
const QString ENTRIES_FOLDER = QStringLiteral("PrintHostJobs/");
const QString ENTRY_SUFFIX = QStringLiteral(".json");
// The download's name inside its fresh job folder: never the sender's, so no name can make
// the extraction folder the job folder or leave the archive elsewhere.
const QString ARCHIVE_NAME = QStringLiteral("job.zip");
// Where PersonPrinter_DataDriver caches the account's own shared printers.
const QString SHARED_GROUP = QStringLiteral("PersonPrinter_DataDriver");
const QString SHARED_KEY = QStringLiteral("ApiLoadPersonPrinterList");
// Attempts at a fresh job folder within one second.
constexpr int JOB_FOLDER_ATTEMPTS = 1000;
// An entry file is a few hundred bytes; anything far larger is not one of ours.
constexpr qint64 MAX_ENTRY_BYTES = 64 * 1024;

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

// Taken by every write and removal of an entry file, and by the removal of the temporaries
// that cut-off writes left: a write's temporary is never taken for a leftover.
std::mutex& entryLock()
{
    static std::mutex lock;
    return lock;
}

void warn(const QString& text)
{
    LogData::instance()->WriteLog(text, 2);
}

// The folder (and the missing ones above it), for this user only: another user's print job is
// a private document. An existing folder is made private too.
bool makePrivateFolder(const QString& folder)
{
    return QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

// A folder below root that did not exist before: the time stamp, then the time stamp with
// "_2", "_3", ... when jobs arrive within the same second. Its name is the job's entry's, so a
// name whose entry is still there (a job whose queue job is watched, its folder gone) is not
// taken either. Empty when none could be made.
QString newJobFolder(const QString& root, const QString& stamp)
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

bool isPlainFileName(const QString& name)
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

// A job's entry file for its job folder (the folder's own name, which the host chose).
QString entryPathFor(const QString& folder)
{
    return g_dataDir + ENTRIES_FOLDER + QFileInfo(QDir::cleanPath(folder)).fileName() + ENTRY_SUFFIX;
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

// The sender's command 1 with the job's end. "record_by" names the side that closes the job's
// record: "host" where this host writes it (every job it allowed), "sender" where it cannot
// (a 102 it matches to no job: nothing proves whose the uuid is). Senders that know no
// "record_by" ignore it.
QString resultMessage(const QString& uuid, bool printed, const QString& reason, bool hostWritesRecord = true)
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
    // An archive is never empty, a job of pages never unpacks to nothing, and no job of the
    // pages the host reads unpacks to more than MAX_JOB_UNPACKED_BYTES.
    if (declared.archiveBytes == 0 || (declared.pages > 0 && declared.unpackedBytes == 0)
        || declared.unpackedBytes > MAX_JOB_UNPACKED_BYTES) {
        return false;
    }
    *sizes = declared;
    return true;
}

qint64 PrintServerSideRequestHandler::FreeJobBytes() const
{
    std::function<qint64(const QString&)> freeSpace;
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        freeSpace = m_freeSpace;
    }
    // The job folders' disk: that of the nearest folder there is on their way.
    QString folder = QDir::cleanPath(g_dataDir + JOBS_FOLDER);
    while (!QFileInfo::exists(folder)) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder) {
            break;
        }
        folder = parent;
    }
    return freeSpace ? freeSpace(folder) : QStorageInfo(folder).bytesAvailable();
}

qint64 PrintServerSideRequestHandler::PageBytesWritten(const JobSizes& sizes)
{
    return ZipLibraryHasReader() ? 0 : std::max<qint64>(sizes.unpackedBytes, 0);
}

QString PrintServerSideRequestHandler::RoomRefusal(qint64 needed, qint64 available, qint64 reserved)
{
    if (available < 0 || needed <= available - reserved - SPARE_DISK_BYTES) {
        return QString();
    }
    return NoRoomText(needed);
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
    const std::lock_guard<std::mutex> locker(m_lock);
    qint64 reserved = 0;
    for (const qint64 bytes : m_reserved) {
        reserved += bytes;
    }
    return reserved;
}

bool PrintServerSideRequestHandler::ReserveRoom(const QString& folder,
    qint64 bytes,
    qint64 atLeast,
    qint64* reserved,
    QString* refusal)
{
    const qint64 available = FreeJobBytes();
    const std::lock_guard<std::mutex> locker(m_lock);
    qint64 held = 0;
    for (const qint64 other : qAsConst(m_reserved)) {
        held += other;
    }
    const qint64 room = available - held - SPARE_DISK_BYTES;
    qint64 taken = bytes;
    if (available >= 0 && room < bytes) {
        if (room < atLeast || room <= 0) {
            // A download of no declared size needs an unknown amount.
            *refusal = NoRoomText(atLeast == bytes ? bytes : -1);
            return false;
        }
        taken = room;
    }
    m_reserved.insert(folder, taken);
    *reserved = taken;
    return true;
}

void PrintServerSideRequestHandler::ShrinkRoom(const QString& folder, qint64 bytes)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    const auto it = m_reserved.find(folder);
    if (it != m_reserved.end() && bytes < it.value()) {
        it.value() = std::max<qint64>(bytes, 0);
    }
}

void PrintServerSideRequestHandler::ReleaseRoom(const QString& folder)
{
    if (folder.isEmpty()) {
        return;
    }
    const std::lock_guard<std::mutex> locker(m_lock);
    m_reserved.remove(folder);
}

QString PrintServerSideRequestHandler::RefusalFor(const Json::Value& request) const
{
    constexpr qint64 megabyte = 1024 * 1024;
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
        return QStringLiteral("打印文件（%1 MB，解压后 %2 MB）超过主机端可接收的大小（%3 MB，解压后 %4 MB）")
            .arg(PrinterServerWorker::MegabytesUp(archive))
            .arg(PrinterServerWorker::MegabytesUp(unpacked))
            .arg(MAX_JOB_ARCHIVE_BYTES / megabyte)
            .arg(MAX_JOB_UNPACKED_BYTES / megabyte);
    }
    // The archive lies below the job folders until printed, and beside it what an older zip
    // library unpacks, beside what the jobs in progress hold there.
    return RoomRefusal(archive + PageBytesWritten(sizes), FreeJobBytes(), ReservedBytes());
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
    // The login that answers: it alone may take the job.
    const Login_DataDriver* login = Login_DataDriver::instance();
    job.loginAccount = login->GetAccount();
    job.loginChatId = login->GetChatId();

    const DataDriver::ScopedThreadTimeout checkTimeout(CHECK_CALL_TIMEOUT_MS);
    QString permission = QStringLiteral("2");
    const bool shared = FindSharedPrinter(JsonReader::Int64(request, "printer_id"), &job.printer);
    QString refusal = shared ? RefusalFor(request) : QString();
    if (shared && refusal.isEmpty()) {
        const std::lock_guard<std::mutex> locker(m_lock);
        PruneAllowedLocked(m_clock());
        refusal = WaitingRefusalLocked(job);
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
            // Well formed, as RefusalFor found: they bind the job's download and unpacking.
            ReadJobSizes(request, &job.sizes);
            // Remembered before the answer leaves, so that the sender's 102 finds it; the
            // sender's other checks may have filled its share meanwhile.
            permission = RememberAllowedJob(job, &refusal) ? QStringLiteral("0") : QStringLiteral("5");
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

    Json::Value answer(Json::objectValue);
    answer["permission"] = permission.toStdString();
    answer["uuid"] = job.uuid.toStdString();
    answer["cmd"] = 101;
    // Senders that know no "5" read it as a failed check, which it is for them too.
    if (!refusal.isEmpty()) {
        answer["reason"] = refusal.toStdString();
    }
    emit SignalSendResponceToClient(ChatEnvelope::CommandText(answer), job.sender);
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

namespace {

// Whether two jobs were allowed under the same login, and whether from the same sender too.
template <typename Job>
bool sameLogin(const Job& a, const Job& b)
{
    return a.loginAccount == b.loginAccount && a.loginChatId == b.loginChatId;
}

template <typename Job>
bool sameLoginAndSender(const Job& a, const Job& b)
{
    return sameLogin(a, b) && a.sender == b.sender;
}

// Whether the job is the one a 102 of that sender names (any of the sender's without a uuid).
template <typename Job>
bool named(const Job& job, const QString& sender, const QString* uuid)
{
    return job.sender == sender && (uuid == nullptr || job.uuid == *uuid);
}

} // namespace

QString PrintServerSideRequestHandler::WaitingRefusalLocked(const AllowedJob& job) const
{
    int ofLogin = 0;
    int ofSender = 0;
    for (const AllowedJob& known : m_allowed) {
        if (sameLogin(known, job)) {
            ++ofLogin;
            if (known.sender == job.sender) {
                // A request that came twice takes no more room.
                if (known.uuid == job.uuid) {
                    return QString();
                }
                ++ofSender;
            }
        }
    }
    if (ofSender >= MAX_ALLOWED_JOBS_PER_SENDER) {
        return REASON_TOO_MANY_WAITING;
    }
    return ofLogin >= MAX_ALLOWED_JOBS ? REASON_HOST_BUSY : QString();
}

bool PrintServerSideRequestHandler::RememberAllowedJob(const AllowedJob& job, QString* refusal)
{
    // Without a sender no 102 could ever be matched to the job.
    if (job.sender.isEmpty()) {
        return true;
    }
    AllowedJob allowed = job;
    allowed.allowedAtMs = Now();
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneAllowedLocked(allowed.allowedAtMs);
    // One that came again after its job was taken (its send was answered too late and went
    // again) allows nothing: a 102 sent again meanwhile would download it a second time.
    for (const AllowedJob& taken : qAsConst(m_taken)) {
        if (taken.sender == allowed.sender && taken.uuid == allowed.uuid
            && allowed.allowedAtMs - taken.allowedAtMs < ALLOWED_JOB_LIFETIME_MS) {
            return true;
        }
    }
    // A request that came twice (sent again while this host was away) allows its job once, so
    // that a second 102 cannot print it again.
    for (AllowedJob& known : m_allowed) {
        if (known.sender == allowed.sender && known.uuid == allowed.uuid) {
            known = allowed;
            return true;
        }
    }
    // Nobody's job makes room for another's: beyond its bounds the new one is refused.
    *refusal = WaitingRefusalLocked(allowed);
    if (!refusal->isEmpty()) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::RememberAllowedJob#job %1 of %2 refused: %3")
                 .arg(allowed.uuid, allowed.sender, *refusal));
        return false;
    }
    m_allowed.append(allowed);
    return true;
}

void PrintServerSideRequestHandler::AppendBoundedLocked(QList<AllowedJob>* list, const AllowedJob& job, int perSender)
{
    list->append(job);
    // From the newest back: the oldest beyond the bound go, and only the login's and sender's own.
    int kept = 0;
    for (int i = list->size() - 1; i >= 0; --i) {
        if (sameLoginAndSender(list->at(i), job) && ++kept > perSender) {
            list->removeAt(i);
        }
    }
}

void PrintServerSideRequestHandler::PruneAllowedLocked(qint64 now)
{
    // Jobs whose 102 never came lapse: one that comes yet is told so for as long again. Taken
    // ones are forgotten once a request again can no longer matter.
    const auto expired = [now](const AllowedJob& job) { return now - job.allowedAtMs >= ALLOWED_JOB_LIFETIME_MS; };
    const auto lapsed = [now](const AllowedJob& job) { return now - job.allowedAtMs >= 2 * ALLOWED_JOB_LIFETIME_MS; };
    m_lapsed.erase(std::remove_if(m_lapsed.begin(), m_lapsed.end(), lapsed), m_lapsed.end());
    for (const AllowedJob& job : qAsConst(m_allowed)) {
        if (expired(job) && !lapsed(job)) {
            AppendBoundedLocked(&m_lapsed, job, MAX_ALLOWED_JOBS_PER_SENDER);
        }
    }
    m_allowed.erase(std::remove_if(m_allowed.begin(), m_allowed.end(), expired), m_allowed.end());
    m_taken.erase(std::remove_if(m_taken.begin(), m_taken.end(), expired), m_taken.end());
    m_signedOut.erase(std::remove_if(m_signedOut.begin(), m_signedOut.end(), expired), m_signedOut.end());
}

PrintServerSideRequestHandler::Match PrintServerSideRequestHandler::TakeAllowedJob(const QString& sender,
    const QString* uuid,
    AllowedJob* taken,
    QString* reason)
{
    const Login_DataDriver* login = Login_DataDriver::instance();
    const QString account = login->GetAccount();
    const QString chatId = login->GetChatId();
    const qint64 now = Now();
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneAllowedLocked(now);
    if (sender.isEmpty()) {
        return Match::None;
    }
    // Kept as answered: the same 102 sent again is ignored, and its request again allows nothing.
    const auto answered = [&](const AllowedJob& job) {
        AllowedJob kept = job;
        kept.allowedAtMs = now;
        AppendBoundedLocked(&m_taken, kept, MAX_ALLOWED_JOBS);
    };
    for (int i = 0; i < m_allowed.size(); ++i) {
        if (named(m_allowed.at(i), sender, uuid)) {
            *taken = m_allowed.takeAt(i);
            answered(*taken);
            // Allowed under a login that has signed out since: never printed under another.
            if (account.isEmpty() || account != taken->loginAccount || chatId != taken->loginChatId) {
                *reason = REASON_SIGNED_OUT;
                return Match::Refused;
            }
            return Match::Taken;
        }
    }
    for (QList<AllowedJob>* refused : { &m_signedOut, &m_lapsed }) {
        for (int i = 0; i < refused->size(); ++i) {
            if (named(refused->at(i), sender, uuid)) {
                *taken = refused->takeAt(i);
                *reason = refused == &m_signedOut ? REASON_SIGNED_OUT : REASON_LAPSED;
                answered(*taken);
                return Match::Refused;
            }
        }
    }
    for (const AllowedJob& job : qAsConst(m_taken)) {
        if (named(job, sender, uuid)) {
            return Match::Repeated;
        }
    }
    return Match::None;
}

void PrintServerSideRequestHandler::ForgetAllowedJobsOf(const QString& account, const QString& chatId)
{
    const qint64 now = Now();
    const std::lock_guard<std::mutex> locker(m_lock);
    PruneAllowedLocked(now);
    const auto ofLogin
        = [&](const AllowedJob& job) { return job.loginAccount == account && job.loginChatId == chatId; };
    // Kept for what is left of their time: a 102 for one of them is told that its login
    // signed out.
    for (const AllowedJob& job : qAsConst(m_allowed)) {
        if (ofLogin(job)) {
            AppendBoundedLocked(&m_signedOut, job, MAX_ALLOWED_JOBS_PER_SENDER);
        }
    }
    m_allowed.erase(std::remove_if(m_allowed.begin(), m_allowed.end(), ofLogin), m_allowed.end());
    PruneAllowedLocked(now);
}

int PrintServerSideRequestHandler::AllowedJobCount() const
{
    const qint64 now = Now();
    const std::lock_guard<std::mutex> locker(m_lock);
    return static_cast<int>(std::count_if(m_allowed.cbegin(), m_allowed.cend(), [now](const AllowedJob& job) {
        return now - job.allowedAtMs < ALLOWED_JOB_LIFETIME_MS;
    }));
}

void PrintServerSideRequestHandler::slotHandleDownNetFileTransChatMsg(QString msg)
{
    Json::Value message;
    if (!JsonReader::ParseObject(msg.toStdString(), &message)) {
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
    AllowedJob job;
    QString reason;
    switch (TakeAllowedJob(sender, namesUuid ? &namedUuid : nullptr, &job, &reason)) {
    case Match::Taken:
        break;
    case Match::Refused:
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
        emit SignalSendResponceToClient(resultMessage(job.uuid, false, reason), sender);
        return;
    case Match::Repeated:
        // Its download started, or it was answered: the sender hears that, not a second end.
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#102 again,uuid %1,from %2")
                 .arg(namedUuid, sender));
        return;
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
        return;
    }

    const QDateTime now = QDateTime::currentDateTime();
    const int id = static_cast<int>(static_cast<quint32>(now.toSecsSinceEpoch()));
    Download download;
    download.job = job;
    download.folder = newJobFolder(g_dataDir + JOBS_FOLDER, now.toString(QStringLiteral("yyyyMMddhhmmss")));
    if (download.folder.isEmpty()) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#fail 004,no job folder below %1")
                 .arg(g_dataDir + JOBS_FOLDER));
        ReportJobEnd(download, false, REASON_DOWNLOAD_FAILED);
        return;
    }
    download.entry = entryPathFor(download.folder);
    download.loginAccount = job.loginAccount;
    download.loginChatId = job.loginChatId;
    if (!WriteEntry(download, m_runId)) {
        // Unjournaled, a job cut off by the end of the program could never be reported.
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#fail 005,cannot keep the job in %1")
                 .arg(download.entry));
        ReportJobEnd(download, false, REASON_NOT_KEPT);
        return;
    }
    // The room is asked again as the download starts: the disk may have filled since the job
    // was allowed, and the jobs in progress hold part of it now. What the download may bring is
    // held from now on: the declared archive, or for an older sender's the bound, or as much as
    // the disk has room for when that is less.
    const JobSizes& sizes = job.sizes;
    const bool declared = sizes.archiveBytes >= 0;
    const qint64 pageBytes = PageBytesWritten(sizes);
    const qint64 archiveBytes = declared ? std::min(sizes.archiveBytes, m_maxArchiveBytes) : m_maxArchiveBytes;
    qint64 reserved = 0;
    QString refusal;
    if (ReserveRoom(download.folder,
            archiveBytes + pageBytes,
            declared ? archiveBytes + pageBytes : pageBytes + 1,
            &reserved,
            &refusal)) {
        download.maxArchiveBytes = reserved - pageBytes;
        download.boundByRoom = download.maxArchiveBytes < archiveBytes;
    }
    if (!refusal.isEmpty()) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#job %1 from %2 refused: %3")
                 .arg(job.uuid, sender, refusal));
        ReportJobEnd(download, false, refusal);
        return;
    }
    const QString archivePath = download.folder + ARCHIVE_NAME;

    auto* loader = new MyHttpDownloader();
    connect(loader, &MyHttpDownloader::DownAllFinished, this, &PrintServerSideRequestHandler::slotNetFileTransDownFinished);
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

    Json::Value started(Json::objectValue);
    started["cmd"] = 1;
    started["cmdUI"] = 1;
    started["opt"] = 1;
    // Lets the sender tell which of its jobs started; older senders ignore it.
    started["uuid"] = job.uuid.toStdString();
    emit SignalSendResponceToClient(ChatEnvelope::CommandText(started), sender);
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
    ShrinkRoom(download.folder, QFileInfo(path).size() + PageBytesWritten(download.job.sizes));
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
    job.queueJobWatcher
        = [entry = download, runId = m_runId, followed](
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

QString PrintServerSideRequestHandler::DownloadFailureReason(const Download& download, const MyHttpDownloader* loader)
{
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

bool PrintServerSideRequestHandler::WriteEntry(const Download& download, const QString& runId)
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
    }
    QString error;
    const std::lock_guard<std::mutex> locker(entryLock());
    if (!JournalFile::WriteObject(download.entry, entry, &error)) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::WriteEntry#") + error);
        return false;
    }
    return true;
}

void PrintServerSideRequestHandler::ReportJobEnd(const Download& download,
    bool printed,
    const QString& reason,
    bool reportRecord)
{
    const bool record = reportRecord && !download.job.uuid.isEmpty();
    // The end is journaled before its record write goes, and the entry stays until the service
    // answered it: should the kept write not survive until a next run, that run writes the
    // record again from the entry.
    bool entryKept = false;
    if (record && !download.entry.isEmpty()) {
        Download ended = download;
        ended.endStatus = printed ? 2 : 3;
        ended.endReason = reason;
        entryKept = WriteEntry(ended, m_runId);
    }
    if (record) {
        PrintQueueModelDriver::Done done;
        if (entryKept) {
            done = [entry = download.entry](bool) {
                const std::lock_guard<std::mutex> locker(entryLock());
                QFile::remove(entry);
            };
        }
        PrintQueueModelDriver::instance()->ReportJobResultOf(download.loginAccount, download.job.uuid, printed, done);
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
        ReleaseRoom(download.folder);
    }
    // Last: until here, a program that ends leaves the job for the next run to report.
    if (!download.entry.isEmpty() && !entryKept) {
        const std::lock_guard<std::mutex> locker(entryLock());
        QFile::remove(download.entry);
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
    {
        const std::lock_guard<std::mutex> locker(m_awayLock);
        // Checked under the lock that the sign-in's SendAwayResults takes: a result kept here
        // was kept before that look, or its login was signed in when it was checked.
        const Login_DataDriver* login = Login_DataDriver::instance();
        if (!account.isEmpty() && (login->GetAccount() != account || login->GetChatId() != chatId)) {
            const qint64 now = Now();
            // A login's kept results are bounded on their own; another login's never push them out.
            int own = 0;
            int oldest = -1;
            for (int i = 0; i < m_awayResults.size(); ++i) {
                if (m_awayResults.at(i).account == account && own++ == 0) {
                    oldest = i;
                }
            }
            if (own >= MAX_AWAY_RESULTS) {
                warn(QStringLiteral("@PrintServerSideRequestHandler::SendResult#too many results kept for %1, "
                                    "oldest dropped")
                         .arg(account));
                m_awayResults.removeAt(oldest);
            }
            m_awayResults.append({ message, sender, account, chatId, now });
            warn(QStringLiteral("@PrintServerSideRequestHandler::SendResult#result for %1 kept for the sign-in of %2")
                     .arg(sender, account));
            return;
        }
    }
    emit SignalSendResponceToClient(message, sender);
}

void PrintServerSideRequestHandler::SendAwayResults()
{
    const Login_DataDriver* login = Login_DataDriver::instance();
    QList<AwayResult> due;
    {
        const std::lock_guard<std::mutex> locker(m_awayLock);
        const QString account = login->GetAccount();
        const QString chatId = login->GetChatId();
        const qint64 now = Now();
        for (auto it = m_awayResults.begin(); it != m_awayResults.end();) {
            if (now - it->keptAtMs >= Chat_DataDriver::RESULT_KEEP_MS) {
                warn(QStringLiteral("@PrintServerSideRequestHandler::SendAwayResults#a result for %1 waited a day for "
                                    "%2, dropped")
                         .arg(it->sender, it->account));
                it = m_awayResults.erase(it);
            } else if (!account.isEmpty() && it->account == account && it->chatId == chatId) {
                due.append(*it);
                it = m_awayResults.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Oldest first, as they ended.
    for (const AwayResult& result : qAsConst(due)) {
        emit SignalSendResponceToClient(result.message, result.sender);
    }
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
    for (const QString& name : names) {
        Download download;
        download.entry = entries.filePath(name);
        Json::Value entry;
        // Only the program writes these; anything it cannot read is dropped.
        const bool read = JournalFile::ReadObject(download.entry, MAX_ENTRY_BYTES, &entry) == JournalFile::ReadState::Read;
        if (read && JsonReader::Text(entry, "run") == m_runId) {
            continue; // a job of this run, still at work
        }
        // The job folder follows from the entry's own name, never from its content.
        const QString folderName = name.left(name.size() - ENTRY_SUFFIX.size());
        if (isPlainFileName(folderName)) {
            download.folder = g_dataDir + JOBS_FOLDER + folderName + QLatin1Char('/');
        }
        if (!read) {
            warn(QStringLiteral("@PrintServerSideRequestHandler::ReportUnfinishedJobs#unreadable entry %1").arg(download.entry));
            ReportJobEnd(Download { AllowedJob(), download.folder, download.entry }, false, REASON_HOST_EXITED);
            continue;
        }
        download.job.uuid = JsonReader::Text(entry, "uuid");
        download.job.sender = JsonReader::Text(entry, "sender");
        download.job.printer.name = JsonReader::Text(entry, "printer_name");
        download.job.printer.code = JsonReader::Text(entry, "printer_code");
        download.loginAccount = JsonReader::Text(entry, "login_account");
        download.loginChatId = JsonReader::Text(entry, "login_chat_id");
        const int endStatus = JsonReader::Int(entry, "end_status");
        if (endStatus == 2 || endStatus == 3) {
            // It ended, and its record write was not answered: the record is written again,
            // and its sender hears the end again (a sender that heard it ignores it).
            ReportJobEnd(download, endStatus == 2, JsonReader::Text(entry, "end_reason"));
            continue;
        }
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
            continue;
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
        ReleaseRoom(download.folder);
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
    m_watch.Add(job);
    warn(QStringLiteral("@PrintServerSideRequestHandler::WatchQueueJob#job %1 of %2 is in queue job %3 of %4")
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
    warn(QStringLiteral("@PrintServerSideRequestHandler::OnQueueJobOutcome#job %1 of %2,queue job %3 %4")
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
