// What the host tells of a sent job: the download's start, the waiting notice and the result,
// and sent jobs that end unanswered within their day.

#include "PrintRequestActionDataDriver.h"

#include <algorithm>
#include <mutex>

#include <QDateTime>

#include "ChatEnvelope.h"
#include "Chat_DataDriver.h"
#include "JsonReader.h"
#include "Login_DataDriver.h"
#include "PrintQueueModelDriver.h"

#include "PrintRequestActionDataDriver_p.h"

using namespace senddriver;

namespace {

constexpr int JOB_RESULT_WAITING = 1;
// What a kept notice is.
constexpr int NOTICE_FAILED = 0;
constexpr int NOTICE_OK = 1;
constexpr int NOTICE_WAITING = 2;

} // namespace

const QString PrintRequestActionDataDriver::SIGNED_OUT_MESSAGE
    = QStringLiteral("打印失败：发送打印任务的用户已退出登录，打印任务未发送，请重新打印。");
const QString PrintRequestActionDataDriver::DOWNLOAD_STARTED_MESSAGE
    = QStringLiteral("传输打印数据中，并准备开始打印...");
const QString PrintRequestActionDataDriver::JOB_HANDED_OVER_MESSAGE
    = QStringLiteral("主机端已收到打印任务，本机现在可以退出登录或关闭程序。");

bool PrintRequestActionDataDriver::SignedInAs(const QString& account)
{
    return account.isEmpty() || Login_DataDriver::instance()->GetAccount() == account;
}

bool PrintRequestActionDataDriver::KeepForSignIn(const AwayLoginResults::Item& notice)
{
    // Looked at under the kept notices' lock, which the sign-in's ResumeLoginResults takes after
    // the login is signed in: a notice is kept before that look, or its login is signed in by now
    // and sees it here, never kept after the look to wait for a sign-in that already happened.
    const QString account = notice.account;
    if (m_keptNotices.KeepUnless(notice, [&account] { return SignedInAs(account); })) {
        log(QStringLiteral("@PrintRequestActionDataDriver::KeepForSignIn#a notice waits for the sign-in of its login"), 1);
        return true;
    }
    return false;
}

bool PrintRequestActionDataDriver::ShowUserOf(const QString& account, const QString& text, bool ok, bool waiting)
{
    AwayLoginResults::Item notice;
    notice.account = account;
    notice.text = text;
    notice.kind = waiting ? NOTICE_WAITING : ok ? NOTICE_OK : NOTICE_FAILED;
    if (KeepForSignIn(notice)) {
        return false;
    }
    ShowNotice(notice);
    return true;
}

void PrintRequestActionDataDriver::ShowNotice(const AwayLoginResults::Item& notice)
{
    if (notice.kind == NOTICE_WAITING) {
        ShowUserWaiting(notice.text);
    } else {
        ShowUser(notice.text, notice.kind == NOTICE_OK);
    }
}

int PrintRequestActionDataDriver::KeptNoticeCount(const QString& account)
{
    return m_keptNotices.Count(account);
}

void PrintRequestActionDataDriver::ResumeLoginResults()
{
    const QString account = Login_DataDriver::instance()->GetAccount();
    if (account.isEmpty()) {
        return;
    }
    QList<Json::Value> results;
    {
        std::unique_lock<std::mutex> locker(m_sentLock);
        for (SentJob& job : m_sentJobs) {
            if (job.account == account && !job.keptResult.isNull()) {
                results.append(job.keptResult);
                job.keptResult = Json::Value();
            }
        }
    }
    for (const AwayLoginResults::Item& notice : m_keptNotices.TakeFor(account, QString())) {
        ShowNotice(notice);
    }
    // The hosts' download starts answered while another login was signed in: the job's own
    // answer goes now, under it (a host that ended the job meanwhile ignores it).
    for (const AwayLoginResults::Item& answer : m_keptAnswers.TakeFor(account, QString())) {
        emit signalSendPrintRequestChat(answer.peer, answer.text);
        Json::Value command;
        if (JsonReader::ParseObject(answer.text.toStdString(), &command)) {
            m_journal.Paid(JsonReader::Text(command, "uuid"));
        }
    }
    // As if they came now, to their own login.
    for (const Json::Value& result : qAsConst(results)) {
        HandleJobResult(result);
    }
    // The waits of this login that ended while it was away end now.
    TellUnanswered(Untold());
}

void PrintRequestActionDataDriver::ForgetSentJobs()
{
    m_keptAnswers.Clear();
    m_journal.ForgetRunForTests();
    {
        std::unique_lock<std::mutex> locker(m_pendingLock);
        m_heldJobs.clear();
    }
    std::unique_lock<std::mutex> locker(m_sentLock);
    m_sentJobs.clear();
    m_toldWaits.clear();
}

void PrintRequestActionDataDriver::ForgetExpiredSentJobs(qint64 now, Untold* untold)
{
    for (auto it = m_sentJobs.begin(); it != m_sentJobs.end();) {
        if (now - (it->waiting ? it->waitingSinceMs : it->sentAtMs) >= m_sentJobLifetimeMs) {
            if (it->keptResult.isNull()) {
                EndUnanswered(it.key(), it.value(), untold);
            } else {
                log(QStringLiteral("@PrintRequestActionDataDriver::ForgetExpiredSentJobs#the result of job %1 "
                                   "was kept a day for its login, which did not sign in")
                        .arg(it.key()),
                    1);
            }
            m_journal.Forget(it.key());
            it = m_sentJobs.erase(it);
        } else {
            ++it;
        }
    }
}

void PrintRequestActionDataDriver::EndUnanswered(const QString& uuid, const SentJob& job, Untold* untold, bool atBound)
{
    if (!job.keptResult.isNull()) {
        // The host's result came and waits for the sign-in of the job's login: it is the job's
        // truth, told as it is.
        const QString message = JobResultMessage(
            Chat_DataDriver::CommandNumber(job.keptResult, "opt"), JsonReader::Text(job.keptResult, "reason"));
        const bool printed = message == JOB_PRINTED_MESSAGE;
        if (job.gaveUp && !printed) {
            return; // told it failed when it was given up
        }
        if (job.gaveUp) {
            // Given up for its host's silence (record 3), it printed after all.
            PrintQueueModelDriver::instance()->ReportJobResultOf(job.account, uuid, true);
        }
        untold->append({ uuid, message, job.account, printed, atBound, QString() });
        return;
    }
    if (job.gaveUp) {
        return; // ended and told when it was given up
    }
    if (!job.host.isEmpty() && job.fileReady.isEmpty()) {
        // The host has the job: the record is the host's to update, and whether the paper
        // came out is not known here.
        untold->append({ uuid,
            atBound ? ResultNotAwaitedMessage(job.printerName) : ResultUnknownMessage(job.printerName),
            job.account,
            false,
            atBound,
            QString() });
        return;
    }
    // No result came: the job ends here, never in silence, and never prints afterwards.
    PrintQueueModelDriver::instance()->ReportJobResultOf(job.account, uuid, false);
    untold->append({ uuid, HOST_SILENT_MESSAGE, job.account, false, atBound, job.host });
}

void PrintRequestActionDataDriver::TellUnanswered(const Untold& untold)
{
    QStringList endedWaits;
    {
        // A wait is its login's: it ends when none of that login's jobs waits with its words any
        // more, whatever another login's jobs do, and is told ended to that login once it is the
        // signed-in one (the notice it was told stays up until then).
        std::unique_lock<std::mutex> locker(m_sentLock);
        for (auto told = m_toldWaits.begin(); told != m_toldWaits.end();) {
            const bool stillWaits = std::any_of(m_sentJobs.cbegin(), m_sentJobs.cend(), [&told](const SentJob& job) {
                return job.waiting && job.account == told->first && job.waitingText == told->second;
            });
            if (stillWaits || !SignedInAs(told->first)) {
                ++told;
            } else {
                endedWaits << told->second;
                told = m_toldWaits.erase(told);
            }
        }
    }
    for (const QString& text : qAsConst(endedWaits)) {
        emit signal_waiting_ended(text);
    }
    for (const auto& job : untold) {
        log((job.atBound ? QStringLiteral("@PrintRequestActionDataDriver::TellUnanswered#job %1 left the sent jobs "
                                          "of its login at their bound,%2")
                         : QStringLiteral("@PrintRequestActionDataDriver::TellUnanswered#no result for job %1 within "
                                          "a day,%2"))
                .arg(job.uuid, job.text),
            1);
        WithdrawAtHost(job.uuid, job.withdrawAt, job.account);
        ShowUserOf(job.account, job.text, job.ok);
    }
}

bool PrintRequestActionDataDriver::RememberSentJob(const QString& uuid,
    const QString& host,
    const QString& fileReady,
    const QString& printerName,
    const QString& account)
{
    if (uuid.isEmpty() || host.isEmpty()) {
        return false;
    }
    const qint64 sentAtEpochMs = QDateTime::currentMSecsSinceEpoch();
    if (!m_journal.KeepSent(uuid, host, sentAtEpochMs, fileReady, 0, printerName, account)) {
        return false;
    }
    Untold untold;
    {
        std::unique_lock<std::mutex> locker(m_sentLock);
        const qint64 now = m_clock();
        ForgetExpiredSentJobs(now, &untold);
        if (!m_sentJobs.contains(uuid)) {
            // Each login's sent jobs are bounded on their own: another login's sends never push
            // them out. The oldest of its own goes, ending with what is known of it.
            auto oldest = m_sentJobs.end();
            int own = 0;
            for (auto it = m_sentJobs.begin(); it != m_sentJobs.end(); ++it) {
                if (it->account == account) {
                    ++own;
                    if (oldest == m_sentJobs.end() || it->sentAtMs < oldest->sentAtMs) {
                        oldest = it;
                    }
                }
            }
            if (own >= MAX_SENT_JOBS) {
                EndUnanswered(oldest.key(), oldest.value(), &untold, true);
                m_journal.Forget(oldest.key());
                m_sentJobs.erase(oldest);
            }
        }
        SentJob job;
        job.host = host;
        job.sentAtMs = now;
        job.fileReady = fileReady;
        job.lastFileReadyMs = now;
        job.sentAtEpochMs = sentAtEpochMs;
        job.printerName = printerName;
        job.account = account;
        m_sentJobs.insert(uuid, job);
    }
    TellUnanswered(untold);
    return true;
}

bool PrintRequestActionDataDriver::HandleJobResult(const Json::Value& command)
{
    AskTurnsAtOnce(JsonReader::Text(command, "from"));
    if (Chat_DataDriver::CommandNumber(command, "opt") == JOB_RESULT_WAITING) {
        return HandleJobWaiting(command);
    }
    const QString uuid = JsonReader::Text(command, "uuid");
    const QString from = JsonReader::Text(command, "from");
    const QString message
        = JobResultMessage(Chat_DataDriver::CommandNumber(command, "opt"), JsonReader::Text(command, "reason"));
    if (message.isEmpty()) {
        return false;
    }
    bool gaveUp = false;
    QString account;
    Untold untold;
    {
        // Only the host the job went to may report its result, once.
        std::unique_lock<std::mutex> locker(m_sentLock);
        ForgetExpiredSentJobs(m_clock(), &untold);
        const auto it = m_sentJobs.constFind(uuid);
        // A job whose entry was spoilt lost its host: its uuid alone stands for it.
        if (it == m_sentJobs.constEnd() || (!it->host.isEmpty() && it->host != from)) {
            locker.unlock();
            TellUnanswered(untold);
            log(QStringLiteral(
                "@PrintRequestActionDataDriver::HandleJobResult#result for %1 from %2, not a job sent there")
                    .arg(uuid, from));
            return false;
        }
        account = it->account;
        if (!SignedInAs(account)) {
            // Another login is signed in: the result is its sender's alone, at its next sign-in.
            m_sentJobs.find(uuid)->keptResult = command;
            locker.unlock();
            TellUnanswered(untold);
            log(QStringLiteral("@PrintRequestActionDataDriver::HandleJobResult#result for %1 kept for the sign-in of "
                               "its login")
                    .arg(uuid),
                1);
            return false;
        }
        gaveUp = it->gaveUp;
        const bool neverDownloaded = !it->fileReady.isEmpty();
        m_sentJobs.erase(it);
        if (gaveUp && message == JOB_PRINTED_MESSAGE) {
            // This side wrote 3 when it gave up (queued under this lock, so before this); the
            // paper came out, so the record says so again.
            PrintQueueModelDriver::instance()->ReportJobResultOf(account, uuid, true);
        } else if (!gaveUp && message != JOB_PRINTED_MESSAGE && SenderClosesRecord(command, neverDownloaded)) {
            PrintQueueModelDriver::instance()->ReportJobResultOf(account, uuid, false);
        }
    }
    TellUnanswered(untold);
    m_journal.Forget(uuid);
    log(QStringLiteral("@PrintRequestActionDataDriver::HandleJobResult#%1 %2%3")
            .arg(uuid, message, gaveUp ? QStringLiteral(",after the job was given up") : QString()),
        1);
    if (gaveUp && message != JOB_PRINTED_MESSAGE) {
        return true; // its user was told it failed when it was given up
    }
    ShowUserOf(account, message, message == JOB_PRINTED_MESSAGE);
    return true;
}

bool PrintRequestActionDataDriver::SenderClosesRecord(const Json::Value& command, bool neverDownloaded)
{
    // One writer for each end of a record: the host names itself for a job it allowed (it writes
    // the failure under the login that allowed it), or the sender where it cannot. A host that
    // names neither writes none for a job whose download never started (a 102 it did not wait
    // for), so the sender closes its own then.
    const QString recordBy = JsonReader::Text(command, "record_by");
    if (recordBy == QLatin1String("host")) {
        return false;
    }
    return recordBy == QLatin1String("sender") || neverDownloaded;
}

bool PrintRequestActionDataDriver::HandleJobWaiting(const Json::Value& command)
{
    const QString uuid = JsonReader::Text(command, "uuid");
    const QString from = JsonReader::Text(command, "from");
    const QString message = JobWaitingMessage(JsonReader::Text(command, "reason"));
    QString account;
    Untold untold;
    {
        std::unique_lock<std::mutex> locker(m_sentLock);
        const qint64 now = m_clock();
        ForgetExpiredSentJobs(now, &untold);
        const auto it = m_sentJobs.find(uuid);
        if (it == m_sentJobs.end() || (!it->host.isEmpty() && it->host != from)) {
            locker.unlock();
            TellUnanswered(untold);
            log(QStringLiteral(
                "@PrintRequestActionDataDriver::HandleJobWaiting#notice for %1 from %2, not a job sent there")
                    .arg(uuid, from));
            return false;
        }
        if (it->waiting) {
            locker.unlock();
            TellUnanswered(untold);
            return false; // told once
        }
        // The host has the job: its silence no longer counts, and the wait for the end starts
        // again, as long as the host watches its queue.
        it->host = from;
        it->fileReady.clear();
        it->waiting = true;
        it->waitingText = message;
        m_toldWaits.insert({ it->account, message });
        it->waitingSinceMs = now;
        it->waitingSinceEpochMs = QDateTime::currentMSecsSinceEpoch();
        // Under the lock, so that the job's end cannot forget its entry before this keeps it.
        m_journal.KeepSent(
            uuid, it->host, it->sentAtEpochMs, QString(), it->waitingSinceEpochMs, it->printerName, it->account);
        account = it->account;
    }
    TellUnanswered(untold);
    log(QStringLiteral("@PrintRequestActionDataDriver::HandleJobWaiting#%1 %2").arg(uuid, message), 1);
    ShowUserOf(account, message, true, true);
    return true;
}

QString PrintRequestActionDataDriver::StartAnswerText(const QString& uuid, bool print)
{
    Json::Value answer(Json::objectValue);
    answer["cmd"] = 103;
    answer["uuid"] = uuid.toStdString();
    answer["print"] = print ? 1 : 0;
    return ChatEnvelope::CommandText(answer);
}

QString PrintRequestActionDataDriver::DownloadStartedNotice(bool handedOver)
{
    return handedOver ? DOWNLOAD_STARTED_MESSAGE + QLatin1Char('\n') + JOB_HANDED_OVER_MESSAGE
                      : DOWNLOAD_STARTED_MESSAGE;
}

bool PrintRequestActionDataDriver::HandleDownloadStarted(const Json::Value& command, QString* shown)
{
    AskTurnsAtOnce(JsonReader::Text(command, "from"));
    const QString uuid = JsonReader::Text(command, "uuid");
    const QString from = JsonReader::Text(command, "from");
    std::unique_lock<std::mutex> locker(m_sentLock);
    auto started = m_sentJobs.end();
    if (!uuid.isEmpty()) {
        started = m_sentJobs.find(uuid);
    } else {
        // A host that names no job: its oldest job still waiting for the start.
        for (auto it = m_sentJobs.begin(); it != m_sentJobs.end(); ++it) {
            if (it->host == from && !it->fileReady.isEmpty()
                && (started == m_sentJobs.end() || it->sentAtMs < started->sentAtMs)) {
                started = it;
            }
        }
    }
    if (started != m_sentJobs.end() && !started->host.isEmpty() && started->host != from) {
        return false; // another host's job: not this one's to start, withdraw or tell of
    }
    if (!uuid.isEmpty() && (started == m_sentJobs.end() || started->gaveUp)) {
        // Decided under the lock that gives a job up: this side told its user it failed (or
        // knows nothing of it), so the host is not to print it. A job given up goes under its
        // own login; one unknown here under whichever is signed in.
        const QString account = started == m_sentJobs.end() ? QString() : started->account;
        locker.unlock();
        log(QStringLiteral("@PrintRequestActionDataDriver::HandleDownloadStarted#job %1 from %2 is not awaited "
                           "here,withdrawn")
                .arg(uuid, from),
            1);
        AnswerStartAtHost(uuid, from, account, false);
        return false;
    }
    if (started == m_sentJobs.end()) {
        if (shown != nullptr) {
            *shown = DownloadStartedNotice(false);
        }
        return true;
    }
    const bool firstStart = !started->fileReady.isEmpty() || started->host.isEmpty();
    // A job whose entry was spoilt learns its host from the start it names.
    started->host = from;
    started->fileReady.clear();
    const QString startedUuid = started.key();
    const QString host = started->host;
    const qint64 sentAtEpochMs = started->sentAtEpochMs;
    const QString printerName = started->printerName;
    const QString account = started->account;
    locker.unlock();
    if (firstStart) {
        // The next run then waits for the result only, as this one does.
        m_journal.KeepSent(startedUuid, host, sentAtEpochMs, QString(), 0, printerName, account);
    }
    // Told again for a start the host repeats: its first answer may have been lost. While
    // another login is signed in, the answer waits for the job's own (the host keeps the job).
    if (!uuid.isEmpty()) {
        AnswerStartAtHost(startedUuid, host, account, true);
    }
    // The start is news for the job's login alone: shown now while it is signed in, else at its
    // next sign-in. At its first start it also says that from now on the host has the job and
    // its word to print it (or, while the job's login is away, has it at that login's sign-in):
    // in the same notice, which a second one shown right after would hide.
    AwayLoginResults::Item notice;
    notice.account = account;
    notice.text = DownloadStartedNotice(!uuid.isEmpty() && firstStart);
    notice.kind = NOTICE_OK;
    if (KeepForSignIn(notice)) {
        return false;
    }
    if (shown != nullptr) {
        *shown = notice.text;
    }
    return true;
}
