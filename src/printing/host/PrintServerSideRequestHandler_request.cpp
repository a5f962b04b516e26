// A sender's request (command 100): its bounds, the share, the room and waiting checks, and the answer (command 101).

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

// Where PersonPrinter_DataDriver caches the account's own shared printers.
const QString SHARED_GROUP = QStringLiteral("PersonPrinter_DataDriver");
const QString SHARED_KEY = QStringLiteral("ApiLoadPersonPrinterList");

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

bool PrintServerSideRequestHandler::ReleaseClaimsOfAwaySenders(const QString& owner, const QString& uuid)
{
    std::function<bool(const QString&)> away;
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        away = m_senderAway;
    }
    if (!away) {
        return false;
    }
    bool released = false;
    for (const QString& other : m_room.ClaimingOwners(owner, Now())) {
        // An owner is the sender's chat id and its login (RoomOwner).
        const QString sender = other.section(QLatin1Char('\n'), 0, 0);
        if (sender.isEmpty() || !away(sender)) {
            continue;
        }
        const int gone = m_room.UnclaimOwner(other);
        released = released || gone > 0;
        note(QStringLiteral("@PrintServerSideRequestHandler::HandleRequest#%1 claims of %2 released for job %3: "
                            "their sender is offline")
                 .arg(gone)
                 .arg(sender, uuid));
    }
    return released;
}

QString PrintServerSideRequestHandler::RefusalFor(const Json::Value& request, bool* waits) const
{
    bool waitsHere = false;
    qint64 needed = 0;
    QString refusal = BoundsRefusal(request, &needed);
    if (refusal.isEmpty()) {
        const JobRoomBook::Room room = m_room.Ask(RoomOwner(request), needed, FreeJobBytes(), WrittenByJobs(), Now());
        refusal = RoomRefusal(room, needed, &waitsHere);
    }
    if (waits != nullptr) {
        *waits = waitsHere;
    }
    return refusal;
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
    // A request again for a job allowed here and not downloaded yet (its sender came back after
    // its time, or sent it again): checked as a new one for the printer, its bounds and the room,
    // and allowed anew under its entry, without asking the service again (its quota counted it
    // once). One allowed under a login that is not the one signed in now is that login's: refused.
    AllowedJob waiting;
    const bool again = m_jobs.Find(job.sender, job.uuid, Now(), &waiting) != WaitingJobBook::Known::No;
    if (again && (waiting.loginAccount != job.loginAccount || waiting.loginChatId != job.loginChatId)) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleRequest#100 again for job %1 of %2,allowed under "
                            "%3: %4")
                 .arg(job.uuid, job.sender, waiting.loginAccount, REASON_SIGNED_OUT));
        emit SignalSendResponceToClient(
            PermissionAnswer(job.uuid, QStringLiteral("5"), REASON_SIGNED_OUT, false), job.sender);
        return;
    }
    if (again) {
        note(QStringLiteral("@PrintServerSideRequestHandler::HandleRequest#100 again for job %1 of %2,allowed and "
                            "not downloaded,checked anew")
                 .arg(job.uuid, job.sender));
    }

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
        const auto claimRoom = [&]() {
            const qint64 now = Now();
            return m_room.Claim(RoomOwner(request),
                claim,
                needed,
                FreeJobBytes(),
                WrittenByJobs(),
                now,
                now + ALLOWED_JOB_LIFETIME_MS + 2 * CHECK_CALL_TIMEOUT_MS);
        };
        JobRoomBook::Room room = claimRoom();
        if ((room == JobRoomBook::Room::WaitOthers || room == JobRoomBook::Room::WaitShare)
            && ReleaseClaimsOfAwaySenders(RoomOwner(request), job.uuid)) {
            room = claimRoom();
        }
        claimed = room == JobRoomBook::Room::Go;
        refusal = RoomRefusal(room, needed, &waits);
        if (claimed) {
            // What the sender holds with this job, as its share counts it.
            const JobRoomBook::Holding holding = m_room.HeldBy(RoomOwner(request));
            note(QStringLiteral("@PrintServerSideRequestHandler::HandleRequest#room claimed for job %1 of %2 (%3): "
                                "its sender holds %4 jobs,%5 MB")
                     .arg(job.uuid, job.sender, JsonReader::Text(request, "fEmail"))
                     .arg(holding.jobs)
                     .arg(holding.bytes / JobRoomBook::GRAIN_BYTES));
        }
    }
    if (!refusal.isEmpty()) {
        // Before the service counts the job: a job this host cannot take uses none of its quota.
        permission = QStringLiteral("5");
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleRequest#job %1 from %2 refused: %3")
                 .arg(job.uuid, job.sender, refusal));
    } else if (shared) {
        int status = again ? 1 : 0;
        int vip = 0;
        // A check that did not complete is no refusal: the sender may try again.
        if (!again
            && !PersonPrinter_DataDriver::instance()->PrinterPermissionVerify(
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
    allowed.allowedAtEpochMs = EpochNow();
    allowed.entry = NewAllowedEntry();
    WaitingJobBook::Full full = WaitingJobBook::Full::No;
    QString entry;
    const bool remembered = m_jobs.Remember(allowed, &full, &entry);
    allowed.entry = entry;
    if (!remembered) {
        *refusal = WaitingRefusal(full, waits);
        warn(QStringLiteral("@PrintServerSideRequestHandler::RememberAllowedJob#job %1 of %2 refused: %3")
                 .arg(allowed.uuid, allowed.sender, *refusal));
        return false;
    }
    // Nothing waits for it (its request again after it was taken, or no sender to send its file).
    if (allowed.entry.isEmpty()) {
        return true;
    }
    // Kept in the book before the answer leaves: a host that restarts before its 102 takes it then.
    if (!WriteAllowedEntry(allowed, false, m_runId)) {
        m_jobs.Forget(allowed.sender, allowed.uuid);
        {
            const std::lock_guard<std::mutex> locker(entryLock());
            QFile::remove(allowed.entry);
        }
        *refusal = REASON_NOT_KEPT;
        *waits = false;
        warn(QStringLiteral("@PrintServerSideRequestHandler::RememberAllowedJob#job %1 of %2 refused: %3")
                 .arg(allowed.uuid, allowed.sender, *refusal));
        return false;
    }
    ForgetGoneAllowedEntries();
    return true;
}

void PrintServerSideRequestHandler::ForgetAllowedJobsOf(const QString& account, const QString& chatId)
{
    // Kept signed out in their entries: a restart does not let them be taken under that login.
    for (const AllowedJob& job : m_jobs.ForgetLogin(account, chatId, Now())) {
        if (!job.entry.isEmpty()) {
            WriteAllowedEntry(job, true, m_runId);
        }
    }
    ForgetGoneAllowedEntries();
}

int PrintServerSideRequestHandler::AllowedJobCount() const
{
    return m_jobs.AllowedCount(Now());
}
