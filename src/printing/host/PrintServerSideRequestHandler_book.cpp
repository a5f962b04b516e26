// The host's book of jobs: an entry per job for its whole life, and the answers read from it.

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

#include "JournalFile.h"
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
            SendToSender(
                resultMessage(job.uuid, job.printed, job.reason), job.sender, job.loginAccount, job.loginChatId);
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
    // Its entry since its allowance, closed now; one of its own for a job allowed without one: a
    // job without a folder, which no folder's name can ever take.
    ended.entry = !job.entry.isEmpty() ? job.entry
                                       : g_dataDir + ENTRIES_FOLDER + QStringLiteral("unsent-")
            + QUuid::createUuid().toString(QUuid::Id128) + ENTRY_SUFFIX;
    Book(ended, withdrawn ? HostJobBook::State::Withdrawn : HostJobBook::State::Ended);
    CloseEntry(ended, m_runId);
}

QString PrintServerSideRequestHandler::NewAllowedEntry()
{
    return g_dataDir + ENTRIES_FOLDER + ALLOWED_ENTRY_PREFIX + QUuid::createUuid().toString(QUuid::Id128)
        + ENTRY_SUFFIX;
}

bool PrintServerSideRequestHandler::WriteAllowedEntry(const AllowedJob& job, bool signedOut, const QString& runId)
{
    if (job.entry.isEmpty() || !makePrivateFolder(g_dataDir + ENTRIES_FOLDER)) {
        return false;
    }
    Json::Value entry(Json::objectValue);
    entry["state"] = "allowed";
    entry["uuid"] = job.uuid.toStdString();
    entry["sender"] = job.sender.toStdString();
    entry["printer_name"] = job.printer.name.toStdString();
    entry["printer_code"] = job.printer.code.toStdString();
    entry["run"] = runId.toStdString();
    entry["login_account"] = job.loginAccount.toStdString();
    entry["login_chat_id"] = job.loginChatId.toStdString();
    entry["allowed_at"] = static_cast<Json::Int64>(job.allowedAtEpochMs);
    entry["signed_out"] = signedOut;
    entry["pages"] = static_cast<Json::Int64>(job.sizes.pages);
    entry["zip_bytes"] = static_cast<Json::Int64>(job.sizes.archiveBytes);
    entry["unpacked_bytes"] = static_cast<Json::Int64>(job.sizes.unpackedBytes);
    QString error;
    const std::lock_guard<std::mutex> locker(entryLock());
    if (!JournalFile::WriteObject(job.entry, entry, &error)) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::WriteAllowedEntry#") + error);
        return false;
    }
    return true;
}

void PrintServerSideRequestHandler::RestoreAllowedJob(const QString& path)
{
    Json::Value entry;
    const bool read = JournalFile::ReadObject(path, MAX_ENTRY_BYTES, &entry) == JournalFile::ReadState::Read;
    if (read && JsonReader::Text(entry, "run") == m_runId) {
        return; // allowed by this run, known here
    }
    AllowedJob job;
    job.entry = path;
    job.uuid = JsonReader::Text(entry, "uuid");
    job.sender = JsonReader::Text(entry, "sender");
    job.printer.name = JsonReader::Text(entry, "printer_name");
    job.printer.code = JsonReader::Text(entry, "printer_code");
    job.loginAccount = JsonReader::Text(entry, "login_account");
    job.loginChatId = JsonReader::Text(entry, "login_chat_id");
    job.allowedAtEpochMs = JsonReader::Int64(entry, "allowed_at");
    job.sizes.pages = JsonReader::Int64(entry, "pages");
    job.sizes.archiveBytes = JsonReader::Int64(entry, "zip_bytes", -1);
    job.sizes.unpackedBytes = JsonReader::Int64(entry, "unpacked_bytes", -1);
    const bool signedOut = JsonReader::Bool(entry, "signed_out");
    HostJobBook::Job known;
    // A job whose download started has the entry its folder names (a run that ended between the
    // two writes left both): that one is the job's.
    const bool wentOn = !job.uuid.isEmpty() && m_book.Find(job.sender, job.uuid, &known);
    if (!read || JsonReader::Text(entry, "state") != QLatin1String("allowed") || wentOn || job.sender.isEmpty()
        || job.printer.name.isEmpty() || job.allowedAtEpochMs <= 0) {
        if (!read || !wentOn) {
            warn(QStringLiteral("@PrintServerSideRequestHandler::ReportUnfinishedJobs#unreadable entry %1").arg(path));
        }
        const std::lock_guard<std::mutex> locker(entryLock());
        QFile::remove(path);
        return;
    }
    // Its time counts on the wall clock across the restart; a time ahead of now counts as now.
    const qint64 waited = std::max<qint64>(EpochNow() - job.allowedAtEpochMs, 0);
    if (waited >= WaitingJobBook::DAY_MS) {
        const std::lock_guard<std::mutex> locker(entryLock());
        QFile::remove(path);
        return;
    }
    const qint64 now = Now();
    job.allowedAtMs = now - waited;
    m_jobs.Restore(job, signedOut, now);
    // Kept under this run: a next sign-in does not take it up again.
    WriteAllowedEntry(job, signedOut, m_runId);
    note(QStringLiteral("@PrintServerSideRequestHandler::ReportUnfinishedJobs#job %1 of %2 allowed by an earlier "
                        "run,%3")
             .arg(job.uuid,
                 job.sender,
                 signedOut                                   ? QStringLiteral("its login signed out")
                     : waited >= WaitingJobBook::LIFETIME_MS ? QStringLiteral("its time lapsed")
                                                             : QStringLiteral("waits for its file")));
}

void PrintServerSideRequestHandler::ForgetGoneAllowedEntries()
{
    const QStringList gone = m_jobs.TakeGoneEntries();
    if (gone.isEmpty()) {
        return;
    }
    const std::lock_guard<std::mutex> locker(entryLock());
    for (const QString& entry : gone) {
        QFile::remove(entry);
    }
}
