// Packing a taken job on a worker thread, and the pending jobs that wait for the host's
// answer to command 100.

#include "PrintRequestActionDataDriver.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include <QDateTime>
#include <QDir>

#include "AppSetting.h"
#include "ChatEnvelope.h"
#include "Chat_DataDriver.h"
#include "JsonReader.h"
#include "Login_DataDriver.h"
#include "PrintJobPacking.h"
#include "PrintQueueModelDriver.h"
#include "PrinterPropConfig_DataDriver.h"
#include "SYSTEM_KZ.h"

#include "PrintRequestActionDataDriver_p.h"

qint64 PrintRequestActionDataDriver::UploadLimit()
{
    return PrintJobPacking::UploadLimitFromSetting(
        AppSetting::instance()->GetCacheValue(QStringLiteral("TV"), QLatin1String(PrintJobPacking::UPLOAD_LIMIT_KEY)));
}

using namespace senddriver;

namespace {

// A job's print request as it starts: status 100, for the printer the server described.
Json::Value newPrintRequest(const QString& uuid, const Json::Value& printer)
{
    const int id = JsonReader::Int(printer, "id");
    Json::Value request(Json::objectValue);
    request["uuid"] = uuid.toStdString();
    request["print_mac"] = JsonReader::Text(printer, "print_mid").toStdString();
    request["status"] = 100;
    request["waitLoop"] = 0;
    request["printer_id"] = Json::UInt(std::max(id, 0));
    request["printer_name"] = JsonReader::Text(printer, "print_name").toStdString();
    request["printer_code"] = JsonReader::Text(printer, "print_code").toStdString();
    const bool department = JsonReader::Int(printer, "isDepartment") == 1;
    request["printer_email"] = (department ? JsonReader::Text(printer, "email")
                                           : JsonReader::Text(JsonReader::Member(printer, "user"), "email"))
                                   .toStdString();
    return request;
}

} // namespace

void PrintRequestActionDataDriver::SetPackerForTests(Packer packer)
{
    m_packer = std::move(packer);
}

int PrintRequestActionDataDriver::PackingJobCount() const
{
    return m_packingJobs.load();
}

bool PrintRequestActionDataDriver::CreatePrintRequestTask(const PrintJobModel& job,
    const platform::DEVMODEW& devMode,
    int printerId)
{
    const QString uuid = QString::fromStdString(SYSTEM_KZ().NewGuidText());
    Json::Value printer;
    if (!GetPrinterInfo(&printer, printerId)) {
        // The user has been told; the pages would only stay behind.
        DeleteJobFolder(job.GetSpoolFolder());
        return false;
    }
    const int id = JsonReader::Int(printer, "id");
    Json::Value request = newPrintRequest(uuid, printer);

    const QString archive = QDir::cleanPath(job.GetSpoolFolder()) + QStringLiteral(".zip");
    const QString account = Login_DataDriver::instance()->GetAccount();
    Json::Value printerConfig(Json::objectValue);
    PrinterPropConfig_DataDriver::instance()->GetPrinterConfig(id, &printerConfig);
    const qint64 printedAtMs = QDateTime::currentMSecsSinceEpoch();

    // Journaled before it is packed, with what its packing needs: its sender already has the
    // answer, so a run that ends while the pages are packed leaves the next run a job to pack
    // again from its folder (or, its pages gone, to close with its user told). A journal that
    // cannot be written here fails again once the job is packed, and the job ends there with
    // its record and its user told.
    Json::Value packingNeeds(Json::objectValue);
    packingNeeds["request"] = request;
    packingNeeds["folder"] = job.GetSpoolFolder().toStdString();
    packingNeeds["page_count"] = job.GetPageCount();
    packingNeeds["devmode"] = platform::writeDevMode(devMode).toBase64().toStdString();
    packingNeeds["document"] = job.GetFFilename().toStdString();
    packingNeeds["printer_email"] = job.GetPEmail().toStdString();
    packingNeeds["printer_name"] = job.GetPDname().toStdString();
    packingNeeds["printer_config"] = printerConfig;
    m_journal.KeepPacking(uuid,
        JsonReader::Text(request, "print_mac"),
        archive,
        account,
        ChatEnvelope::CommandText(packingNeeds),
        printedAtMs);

    ShowUser(PrintJobPacking::START_MESSAGE, true);
    PrintJobPacking::Job packing;
    packing.folder = job.GetSpoolFolder();
    packing.spoolRoot = SpoolRoot();
    packing.pageCount = job.GetPageCount();
    packing.devMode = devMode;
    packing.documentName = job.GetFFilename();
    packing.printerEmail = job.GetPEmail();
    packing.printerName = job.GetPDname();
    packing.account = account;
    packing.uploadLimit = UploadLimit();
    StartPacking(packing, printerConfig, request, job.GetSpoolFolder(), printedAtMs);
    return true;
}

void PrintRequestActionDataDriver::StartPacking(const PrintJobPacking::Job& packing,
    const Json::Value& printerConfig,
    Json::Value request,
    const QString& folder,
    qint64 printedAtMs)
{
    // The job was taken: its sender has its answer once this returns, and the packing, as long
    // as its pages make it, holds neither the sender nor the event loop.
    const Packer packer = m_packer ? m_packer : Packer(PrintJobPacking::Pack);
    const int delayMs = m_packDelayMs;
    const qint64 declaredArchiveBytes = m_declaredArchiveBytes;
    ++m_packingJobs;
    std::thread(
        [this, packer, packing, printerConfig, request, folder, delayMs, declaredArchiveBytes, printedAtMs]() mutable {
            PrintJobPacking::Result packed;
            if (delayMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            }
            try {
                packed = packer(packing, printerConfig, &request);
            } catch (...) {
                packed.ok = false;
                packed.error = QStringLiteral("packing failed with an exception");
            }
            if (packed.ok && declaredArchiveBytes >= 0) {
                request["zip_bytes"] = Json::Int64(declaredArchiveBytes);
            }
            // This side's own: its day counts from it, and it never goes to the host.
            request[PRINTED_AT_MEMBER] = Json::Int64(printedAtMs);
            QMetaObject::invokeMethod(
                this,
                [this, packed, request, folder] {
                    FinishPacking(packed, request, folder);
                    --m_packingJobs;
                },
                Qt::QueuedConnection);
        })
        .detach();
}

void PrintRequestActionDataDriver::FinishPacking(const PrintJobPacking::Result& packed,
    Json::Value request,
    const QString& folder)
{
    ReleaseJobFolder(folder); // packed (its folder gone) or about to be dropped
    const QString uuid = JsonReader::Text(request, "uuid");
    const QString owner = JsonReader::Text(request, "fEmail");
    if (packed.ok && !SignedInAs(owner)) {
        // Its login signed out while it was packed: neither its record nor its request goes
        // under the login signed in now. It waits, packed, for its own login's sign-in.
        log(QStringLiteral("@CreatePrintRequestTask#job %1 packed after its login signed out,sent at its sign-in")
                .arg(uuid),
            1);
        HoldForLogin(request, HeldStep::Packed);
        return;
    }
    if (packed.ok) {
        if (!SendPackedJob(request)) {
            DeleteJobFolder(folder);
        }
        return;
    }
    if (!SignedInAs(owner)) {
        // Nothing of it goes under the login signed in now: its own hears why at its sign-in.
        log(QStringLiteral("@CreatePrintRequestTask#fail-001:PackCompressPrintRequestFile error. %1").arg(packed.error),
            packed.refusal.isEmpty() ? 2 : 1);
        m_journal.Forget(uuid);
        DeleteJobFolder(folder);
        ShowUserOf(owner, packed.refusal.isEmpty() ? PrintJobPacking::FAILURE_MESSAGE : packed.refusal, false);
        return;
    }
    // A job refused for its size is the user's to split, and a full disk the user's to clear,
    // told in the window; any other failure is the program's.
    log(QStringLiteral("@CreatePrintRequestTask#fail-001:PackCompressPrintRequestFile error. %1").arg(packed.error),
        packed.refusal.isEmpty() ? 2 : 1);
    m_journal.Forget(uuid);
    DeleteJobFolder(folder);
    ShowUser(packed.refusal.isEmpty() ? PrintJobPacking::FAILURE_MESSAGE : packed.refusal, false);
    // The record shows the job and that it failed; both go out in this order.
    PrintQueueModelDriver::instance()->CommitFromRequest(request);
    PrintQueueModelDriver::instance()->ReportJobResultOf(owner, uuid, false);
}

bool PrintRequestActionDataDriver::SendPackedJob(const Json::Value& request)
{
    const QString uuid = JsonReader::Text(request, "uuid");
    const QString owner = JsonReader::Text(request, "fEmail");
    // The record is added before the journal says the job was packed: a later run ends only a
    // record that was added.
    PrintQueueModelDriver::instance()->CommitFromRequest(request);
    if (!AddPendingTask(request)) {
        // A job that could not be journaled is never sent: the next run could not end it.
        m_journal.Forget(uuid);
        DeleteArchive(request);
        ShowUserOf(owner, NOT_JOURNALED_MESSAGE, false);
        PrintQueueModelDriver::instance()->ReportJobResultOf(owner, uuid, false);
        return false;
    }
    Chat_DataDriver::instance()->SendChatMsg(RequestCommandText(request), JsonReader::Text(request, "print_mac"));
    return true;
}

void PrintRequestActionDataDriver::HoldForLogin(const Json::Value& request, HeldStep step, qint64 heldSinceMs)
{
    const QString uuid = JsonReader::Text(request, "uuid");
    const QString owner = JsonReader::Text(request, "fEmail");
    const qint64 nowEpochMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 printedAtMs = JsonReader::Int64(request, PRINTED_AT_MEMBER);
    // A job asked again keeps its "pending" entry with its request: its record was added.
    const bool kept = step == HeldStep::AskAgain ? m_journal.KeepPending(uuid,
                          JsonReader::Text(request, "print_mac"),
                          JsonReader::Text(request, "imgZippath"),
                          true,
                          owner,
                          ChatEnvelope::CommandText(request),
                          printedAtMs)
                                                 : m_journal.KeepHeld(uuid,
                                                     JsonReader::Text(request, "print_mac"),
                                                     JsonReader::Text(request, "imgZippath"),
                                                     owner,
                                                     ChatEnvelope::CommandText(request),
                                                     step == HeldStep::Allowed,
                                                     heldSinceMs,
                                                     printedAtMs);
    if (!kept) {
        // A job the journal cannot keep is not sent: a later run could neither send nor end it.
        m_journal.Forget(uuid);
        DeleteArchive(request);
        if (step != HeldStep::Packed) { // its record was added
            PrintQueueModelDriver::instance()->ReportJobResultOf(owner, uuid, false);
        }
        ShowUserOf(owner, NOT_JOURNALED_MESSAGE, false);
        return;
    }
    // Its day counts from its print (from when it began to wait where that is not known), on
    // the driver's clock; a time ahead of now counts as now.
    const qint64 sinceEpochMs = printedAtMs > 0 ? printedAtMs : heldSinceMs > 0 ? heldSinceMs : nowEpochMs;
    const qint64 waitedMs = std::max<qint64>(nowEpochMs - sinceEpochMs, 0);
    {
        // Looked at under the lock the sign-in's ResumeHeldJobs takes once its login is signed
        // in: held before that look, or its login is signed in and it goes on here.
        std::unique_lock<std::mutex> locker(m_pendingLock);
        if (!SignedInAs(owner)) {
            HeldJob held;
            held.request = request;
            held.step = step;
            held.sinceMs = NowMs() - waitedMs;
            const qint64 allowedAtMs = JsonReader::Int64(request, ALLOWED_AT_MEMBER);
            if (step == HeldStep::Allowed && allowedAtMs > 0) {
                held.hasAllowedAt = true;
                held.allowedAtMs = held.sinceMs + waitedMs - std::max<qint64>(nowEpochMs - allowedAtMs, 0);
            }
            m_heldJobs[uuid] = held;
            locker.unlock();
            log(QStringLiteral("@PrintRequestActionDataDriver::HoldForLogin#job %1 (%2) waits for the sign-in of its "
                               "login")
                    .arg(uuid,
                        step == HeldStep::Allowed        ? QStringLiteral("allowed")
                            : step == HeldStep::AskAgain ? QStringLiteral("pending")
                                                         : QStringLiteral("packed")),
                1);
            // Its day is looked at on the tick.
            StartTick();
            return;
        }
    }
    GoOnWith(request, step);
}

void PrintRequestActionDataDriver::StartTick()
{
    QMetaObject::invokeMethod(this, [this] {
        if (m_timerId == 0 && m_tickIntervalMs > 0) {
            m_timerId = startTimer(m_tickIntervalMs, Qt::CoarseTimer);
        }
    });
}

void PrintRequestActionDataDriver::GoOnWith(const Json::Value& request, HeldStep step)
{
    const QString uuid = JsonReader::Text(request, "uuid");
    const qint64 allowedAtMs = JsonReader::Int64(request, ALLOWED_AT_MEMBER);
    const qint64 nowEpochMs = QDateTime::currentMSecsSinceEpoch();
    // The host no longer waits for the 102 of a job it allowed long ago: it is asked again. A
    // time ahead of now is the journal's mistake: long ago too.
    const bool allowedLongAgo = step == HeldStep::Allowed && allowedAtMs > 0
        && (allowedAtMs > nowEpochMs || nowEpochMs - allowedAtMs >= ALLOWED_GO_ON_MS);
    if (step == HeldStep::Allowed && !allowedLongAgo) {
        const QString owner = JsonReader::Text(request, "fEmail");
        if (ThreadUploadFileTransViaWeb(uuid, JsonReader::Text(request, "imgZippath"), request)) {
            ShowUserOf(owner, UPLOAD_STARTED_MESSAGE, true);
        } else {
            ShowUserOf(owner, UPLOAD_FAILED_MESSAGE, false);
            DeleteArchive(request);
            PrintQueueModelDriver::instance()->ReportJobResultOf(owner, uuid, false);
            m_journal.Forget(uuid);
        }
        return;
    }
    // The pending task's timer and the chat belong to the GUI thread.
    QMetaObject::invokeMethod(this, [this, request, step] {
        if (step != HeldStep::Packed) {
            AskHostAgain(request);
            return;
        }
        if (!SignedInAs(JsonReader::Text(request, "fEmail"))) {
            HoldForLogin(request, HeldStep::Packed); // signed out again meanwhile
            return;
        }
        SendPackedJob(request);
    });
}

void PrintRequestActionDataDriver::AskHostAgain(Json::Value request)
{
    const QString uuid = JsonReader::Text(request, "uuid");
    const QString owner = JsonReader::Text(request, "fEmail");
    // A fresh wait for the host's answer; the day of a wait for its turn still counts from its
    // print.
    request.removeMember(ALLOWED_AT_MEMBER);
    for (const char* own : { "turnWait", "turnTicks", "turnReason", "toldTurn" }) {
        request.removeMember(own);
    }
    request["waitLoop"] = 0;
    if (!SignedInAs(owner)) {
        HoldForLogin(request, HeldStep::AskAgain); // signed out again meanwhile
        return;
    }
    log(QStringLiteral("@PrintRequestActionDataDriver::AskHostAgain#job %1 asked for again at %2")
            .arg(uuid, JsonReader::Text(request, "print_mac")),
        1);
    if (!AddPendingTask(request)) {
        m_journal.Forget(uuid);
        DeleteArchive(request);
        ShowUserOf(owner, NOT_JOURNALED_MESSAGE, false);
        PrintQueueModelDriver::instance()->ReportJobResultOf(owner, uuid, false);
        return;
    }
    Chat_DataDriver::instance()->SendChatMsg(RequestCommandText(request), JsonReader::Text(request, "print_mac"));
}

void PrintRequestActionDataDriver::ExpireHeldJobs(qint64 nowMs, qint64 lifetimeMs)
{
    QList<HeldJob> expired;
    {
        std::unique_lock<std::mutex> locker(m_pendingLock);
        for (auto it = m_heldJobs.begin(); it != m_heldJobs.end();) {
            if (nowMs - it->second.sinceMs >= lifetimeMs) {
                expired.append(it->second);
                it = m_heldJobs.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Never kept for ever: its login hears of it at its next sign-in, and its record (where one
    // was added) is closed with that login's token then.
    for (const HeldJob& job : qAsConst(expired)) {
        const QString uuid = JsonReader::Text(job.request, "uuid");
        const QString owner = JsonReader::Text(job.request, "fEmail");
        log(QStringLiteral("@PrintRequestActionDataDriver::ExpireHeldJobs#job %1 waited a day for its login, ended")
                .arg(uuid),
            1);
        DeleteArchive(job.request);
        if (job.step != HeldStep::Packed) {
            PrintQueueModelDriver::instance()->ReportJobResultOf(owner, uuid, false);
        }
        ShowUserOf(owner, HELD_EXPIRED_MESSAGE, false);
        m_journal.Forget(uuid);
    }
}

void PrintRequestActionDataDriver::ResumeHeldJobs()
{
    const QString account = Login_DataDriver::instance()->GetAccount();
    if (account.isEmpty()) {
        return;
    }
    QList<HeldJob> due;
    {
        std::unique_lock<std::mutex> locker(m_pendingLock);
        for (auto it = m_heldJobs.begin(); it != m_heldJobs.end();) {
            if (JsonReader::Text(it->second.request, "fEmail") == account) {
                due.append(it->second);
                it = m_heldJobs.erase(it);
            } else {
                ++it;
            }
        }
    }
    const qint64 nowMs = NowMs();
    for (const HeldJob& job : qAsConst(due)) {
        // Its host no longer waits for the 102 of a job it allowed long ago: it is asked again.
        const bool allowedLongAgo
            = job.step == HeldStep::Allowed && job.hasAllowedAt && nowMs - job.allowedAtMs >= ALLOWED_GO_ON_MS;
        GoOnWith(job.request, allowedLongAgo ? HeldStep::AskAgain : job.step);
    }
}

void PrintRequestActionDataDriver::ClearLastRequest()
{
    m_takenJobs.clear();
    m_repeatedLines.Clear();
}

bool PrintRequestActionDataDriver::AddPendingTask(Json::Value request)
{
    // Its print's time: a wait for its turn at the host counts from here.
    if (!request.isMember("sinceMs")) {
        request["sinceMs"] = Json::Int64(NowMs());
    }
    // With its request, so that a later run asks its host again rather than dropping it.
    if (!m_journal.KeepPending(JsonReader::Text(request, "uuid"),
            JsonReader::Text(request, "print_mac"),
            JsonReader::Text(request, "imgZippath"),
            true,
            JsonReader::Text(request, "fEmail"),
            ChatEnvelope::CommandText(request),
            JsonReader::Int64(request, PRINTED_AT_MEMBER))) {
        return false;
    }
    {
        std::unique_lock<std::mutex> locker(m_pendingLock);
        m_pendingTasks[JsonReader::Text(request, "uuid")] = std::move(request);
    }
    if (m_timerId == 0 && m_tickIntervalMs > 0) {
        m_timerId = startTimer(m_tickIntervalMs, Qt::CoarseTimer);
    }
    return true;
}

Json::Value PrintRequestActionDataDriver::TakePendingTask(const QString& uuid)
{
    std::unique_lock<std::mutex> locker(m_pendingLock);
    const auto it = m_pendingTasks.find(uuid);
    if (it == m_pendingTasks.end()) {
        return Json::Value();
    }
    Json::Value task = std::move(it->second);
    m_pendingTasks.erase(it);
    return task;
}

void PrintRequestActionDataDriver::RemovePendingTask(const QString& uuid)
{
    {
        std::unique_lock<std::mutex> locker(m_pendingLock);
        m_pendingTasks.erase(uuid);
    }
    m_journal.Forget(uuid);
    EndTurnWaitUnlessWaiting();
}

QStringList PrintRequestActionDataDriver::PendingTaskIds() const
{
    QStringList ids;
    {
        std::unique_lock<std::mutex> locker(m_pendingLock);
        for (const auto& task : m_pendingTasks) {
            ids << task.first;
        }
    }
    ids.sort();
    return ids;
}
