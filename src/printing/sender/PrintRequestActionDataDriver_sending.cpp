// Sending: the tick that ages pending jobs, the host's answer to command 100, the upload of
// the archive with command 102, and the host's silence after it.

#include "PrintRequestActionDataDriver.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QSet>
#include <QTimerEvent>
#include <QUrl>

#include "ChatEnvelope.h"
#include "Chat_DataDriver.h"
#include "JsonReader.h"
#include "Login_DataDriver.h"
#include "MyHttpUploader.h"
#include "PrintQueueModelDriver.h"
#include "ServiceUrlTable.h"

#include "PrintRequestActionDataDriver_p.h"

using namespace senddriver;

void PrintRequestActionDataDriver::slotSendPrintRequestChat(QString printerSideMacId, QString printRequestChatMsg)
{
    Chat_DataDriver::instance()->SendChatMsg(printRequestChatMsg, printerSideMacId);
}

void PrintRequestActionDataDriver::SetTickInterval(int milliseconds)
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    m_tickIntervalMs = std::max(milliseconds, 0);
}

void PrintRequestActionDataDriver::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timerId) {
        TimeoutTick();
    }
}

void PrintRequestActionDataDriver::TimeoutTick()
{
    CheckDownloadStarts();
    QList<Json::Value> expired;
    QList<QPair<QString, QString>> asks;
    qint64 now = 0;
    qint64 turnLifetime = 0;
    {
        std::unique_lock<std::mutex> locker(m_sentLock);
        now = m_clock();
        turnLifetime = m_sentJobLifetimeMs;
    }
    {
        std::unique_lock<std::mutex> locker(m_pendingLock);
        AgePendingTasksLocked(&expired, &asks, now, turnLifetime);
    }
    ExpireHeldJobs(now, turnLifetime);
    for (const auto& ask : qAsConst(asks)) {
        emit signalSendPrintRequestChat(ask.first, ask.second);
    }
    // In the order of their uuids, whatever the table's.
    std::sort(expired.begin(), expired.end(), [](const Json::Value& a, const Json::Value& b) {
        return JsonReader::Text(a, "uuid") < JsonReader::Text(b, "uuid");
    });
    // The user is told outside the lock, so answers handled meanwhile never wait for it.
    for (const Json::Value& task : expired) {
        const QString owner = JsonReader::Text(task, "fEmail");
        // One that waited its turn a day long is failed with the host's reason.
        const QString message = JsonReader::Int(task, "turnWait") == 1
            ? HostRefusalMessage(JsonReader::Text(task, "turnReason"))
            : TIMEOUT_MESSAGE;
        log(message, 1);
        if (ShowUserOf(owner, message, false)) {
            emit signal_connect_fail_sound();
        }
        qDebug().noquote() << QStringLiteral("@PrintRequestActionDataDriver::timerEvent#remove task,%1,%2")
                                  .arg(JsonReader::Text(task, "uuid"))
                                  .arg(JsonReader::Int(task, "waitLoop"));
        DeleteArchive(task);
        PrintQueueModelDriver::instance()->ReportJobResultOf(owner, JsonReader::Text(task, "uuid"), false);
        m_journal.Forget(JsonReader::Text(task, "uuid"));
    }
    if (!expired.isEmpty()) {
        EndTurnWaitUnlessWaiting();
    }
}

void PrintRequestActionDataDriver::AskAgainLocked(Json::Value* task, QList<QPair<QString, QString>>* asks)
{
    (*task)["turnWait"] = 0;
    (*task)["waitLoop"] = 0;
    Json::Value command = *task;
    for (const char* own : { "turnWait",
             "turnTicks",
             "turnReason",
             "toldTurn",
             "waitLoop",
             "sinceMs",
             PRINTED_AT_MEMBER,
             ALLOWED_AT_MEMBER }) {
        command.removeMember(own);
    }
    // This side's own mark, as the members above.
    command.removeMember("askAgain");
    command["cmd"] = 100;
    asks->append({ JsonReader::Text(*task, "print_mac"), ChatEnvelope::CommandText(command) });
}

void PrintRequestActionDataDriver::AgePendingTasksLocked(QList<Json::Value>* expired,
    QList<QPair<QString, QString>>* asks,
    qint64 nowMs,
    qint64 turnLifetimeMs)
{
    for (auto it = m_pendingTasks.begin(); it != m_pendingTasks.end();) {
        Json::Value& task = it->second;
        // A job that waited its turn waits a day from its print at most, however often it was
        // asked for again and however late its host answered.
        const bool waitedTurn = JsonReader::Int(task, "toldTurn") == 1;
        if (waitedTurn && nowMs - JsonReader::Int64(task, "sinceMs") >= turnLifetimeMs) {
            task["turnWait"] = 1;
            expired->append(task);
            it = m_pendingTasks.erase(it);
            continue;
        }
        if (JsonReader::Int(task, "turnWait") == 1) {
            const int turn = JsonReader::Int(task, "turnTicks") + 1;
            task["turnTicks"] = turn;
            // Asked again under its own login only, as a pending request answered within
            // MAX_WAIT_TICKS; while another login is signed in it waits on.
            if (turn % TURN_ASK_TICKS == 0 && SignedInAs(JsonReader::Text(task, "fEmail"))) {
                AskAgainLocked(&task, asks);
            }
            ++it;
            continue;
        }
        const int waited = JsonReader::Int(task, "waitLoop");
        if (waited < m_maxWaitTicks) {
            task["waitLoop"] = waited + 1;
            ++it;
        } else {
            expired->append(task);
            it = m_pendingTasks.erase(it);
        }
    }
}

void PrintRequestActionDataDriver::AskTurnsAtOnce(const QString& host)
{
    // A job of this side's at that host started or ended: room there may be free now.
    QList<QPair<QString, QString>> asks;
    {
        std::unique_lock<std::mutex> locker(m_pendingLock);
        for (auto& pending : m_pendingTasks) {
            Json::Value& task = pending.second;
            if (JsonReader::Text(task, "print_mac") != host || !SignedInAs(JsonReader::Text(task, "fEmail"))) {
                continue;
            }
            if (JsonReader::Int(task, "turnWait") == 1) {
                task["turnTicks"] = 0;
                AskAgainLocked(&task, &asks);
            } else {
                // Asked, its answer still to come (its first ask or again): the host may have
                // judged it before this start or end, so a "wait" in that answer asks again at once.
                task["askAgain"] = 1;
            }
        }
    }
    for (const auto& ask : qAsConst(asks)) {
        emit signalSendPrintRequestChat(ask.first, ask.second);
    }
}

bool PrintRequestActionDataDriver::WaitsItsTurn(const Json::Value& answer)
{
    // A host of ours says it with every refusal; an older one only by its reason's words.
    if (JsonReader::IsObject(answer) && answer.isMember("wait")) {
        return JsonReader::Int(answer, "wait") == 1;
    }
    return JsonReader::Text(answer, "reason").contains(QStringLiteral("个打印任务在等待主机端接收"));
}

void PrintRequestActionDataDriver::WaitTurn(Json::Value task, const QString& reason)
{
    const QString owner = JsonReader::Text(task, "fEmail");
    const bool waitedBefore = JsonReader::Int(task, "toldTurn") == 1;
    log(QStringLiteral("@PrintRequestActionDataDriver::HandleResponce#job %1 waits its turn at its host: %2")
            .arg(JsonReader::Text(task, "uuid"), reason.left(MAX_REASON_LENGTH)));
    task["turnWait"] = 1;
    // Bounded here, cleaned where it is shown.
    task["turnReason"] = reason.left(4 * MAX_REASON_LENGTH).toStdString();
    task["toldTurn"] = 1;
    // A start or an end at its host came while it was asked: room may be free since the host
    // judged it.
    const bool askAgain = JsonReader::Int(task, "askAgain") == 1;
    task.removeMember("askAgain");
    bool told = false;
    QList<QPair<QString, QString>> asks;
    {
        // Told once for all the login's jobs that wait, until none of them does.
        std::unique_lock<std::mutex> locker(m_pendingLock);
        const QString uuid = JsonReader::Text(task, "uuid");
        told = m_turnToldLogins.contains(owner)
            && (waitedBefore || std::any_of(m_pendingTasks.cbegin(), m_pendingTasks.cend(), [&](const auto& other) {
                   return other.first != uuid && JsonReader::Int(other.second, "toldTurn") == 1
                       && JsonReader::Text(other.second, "fEmail") == owner;
               }));
        Json::Value& waiting = m_pendingTasks[uuid];
        waiting = std::move(task);
        m_turnToldLogins.insert(owner);
        if (askAgain && SignedInAs(owner)) {
            waiting["turnTicks"] = 0;
            AskAgainLocked(&waiting, &asks);
        }
    }
    if (!told) {
        ShowUserOf(owner, TURN_WAIT_MESSAGE, true, true);
    }
    for (const auto& ask : qAsConst(asks)) {
        emit signalSendPrintRequestChat(ask.first, ask.second);
    }
}

void PrintRequestActionDataDriver::EndTurnWaitUnlessWaiting()
{
    const QString signedIn = Login_DataDriver::instance()->GetAccount();
    bool end = false;
    {
        std::unique_lock<std::mutex> locker(m_pendingLock);
        QSet<QString> waiting;
        for (const auto& task : m_pendingTasks) {
            if (JsonReader::Int(task.second, "toldTurn") == 1) {
                waiting.insert(JsonReader::Text(task.second, "fEmail"));
            }
        }
        // A login none of whose jobs waits is told again when one does; the notice shown goes
        // when the signed-in login's last one went on, or nobody's waits.
        for (auto it = m_turnToldLogins.begin(); it != m_turnToldLogins.end();) {
            if (waiting.contains(*it)) {
                ++it;
                continue;
            }
            end = end || *it == signedIn || it->isEmpty();
            it = m_turnToldLogins.erase(it);
        }
        end = end || waiting.isEmpty();
    }
    if (end) {
        emit signal_waiting_ended(TURN_WAIT_MESSAGE);
    }
}

void PrintRequestActionDataDriver::DeleteArchive(const Json::Value& request) const
{
    const QString archive = JsonReader::Text(request, "imgZippath");
    if (!archive.isEmpty()) {
        QFile::remove(archive);
    }
}

void PrintRequestActionDataDriver::StartHandleResponce(const Json::Value& command)
{
    std::thread([command]() { PrintRequestActionDataDriver::instance()->HandleResponce(command); }).detach();
}

void PrintRequestActionDataDriver::HandleResponce(Json::Value command)
{
    qDebug().noquote() << QStringLiteral("@PrintRequestActionDataDriver::HandleResponce#")
            + ChatEnvelope::CommandText(command);
    const QString uuid = JsonReader::Text(command, "uuid");
    const QString from = JsonReader::Text(command, "from");
    Json::Value task;
    {
        // Only the printer host the request went to may answer it, and only while it waits:
        // a job that timed out has been ended, and its user told, already.
        std::unique_lock<std::mutex> locker(m_pendingLock);
        const auto it = m_pendingTasks.find(uuid);
        if (it == m_pendingTasks.end() || JsonReader::Text(it->second, "print_mac") != from) {
            locker.unlock();
            log(QStringLiteral("@PrintRequestActionDataDriver::HandleResponce#answer for %1 from %2, not a job "
                               "waiting for that printer host")
                    .arg(uuid, from));
            return;
        }
        task = std::move(it->second);
        m_pendingTasks.erase(it);
    }

    const QString permission = JsonReader::Text(command, "permission");
    const QString owner = JsonReader::Text(task, "fEmail");
    if (permission == QLatin1String("5") && WaitsItsTurn(command)) {
        // This side's jobs before it hold its share there: it goes as the host takes them (asked
        // again under its own login only).
        WaitTurn(std::move(task), JsonReader::Text(command, "reason"));
        return;
    }
    const bool toldTurn = JsonReader::Int(task, "toldTurn") == 1;
    if (permission == QLatin1String("0")) {
        // The host waits for its 102 a few minutes from now: a job that goes on later asks again.
        task[ALLOWED_AT_MEMBER] = Json::Int64(QDateTime::currentMSecsSinceEpoch());
    }
    if (!SignedInAs(owner) && permission == QLatin1String("0")) {
        // Its login signed out while the host answered: nothing of the job goes under another
        // login. The upload waits for its own login's sign-in.
        log(QStringLiteral("@PrintRequestActionDataDriver::HandleResponce#job %1 allowed after its login signed out,"
                           "uploaded at its sign-in")
                .arg(uuid),
            1);
        HoldForLogin(task, HeldStep::Allowed);
        return;
    }
    if (toldTurn) {
        EndTurnWaitUnlessWaiting();
    }
    if (permission == QLatin1String("0")) {
        // Allowed: a run that ends during the upload leaves the next one the job to upload.
        m_journal.KeepHeld(uuid,
            JsonReader::Text(task, "print_mac"),
            JsonReader::Text(task, "imgZippath"),
            owner,
            ChatEnvelope::CommandText(task),
            true,
            0,
            JsonReader::Int64(task, PRINTED_AT_MEMBER));
        if (ThreadUploadFileTransViaWeb(uuid, JsonReader::Text(task, "imgZippath"), task)) {
            ShowUser(UPLOAD_STARTED_MESSAGE, true);
        } else {
            ShowUser(UPLOAD_FAILED_MESSAGE, false);
            DeleteArchive(task);
            PrintQueueModelDriver::instance()->ReportJobResultOf(owner, uuid, false);
            m_journal.Forget(uuid);
        }
        return;
    }
    EndRefused(task, command);
}

void PrintRequestActionDataDriver::EndRefused(const Json::Value& task, const Json::Value& command)
{
    // "5": the host cannot take this job (no room for it, beyond its bounds), and says why.
    const QString permission = JsonReader::Text(command, "permission");
    const QString message = permission == QLatin1String("5") ? HostRefusalMessage(JsonReader::Text(command, "reason"))
                                                             : PermissionMessage(permission);
    log(QStringLiteral("@PrintRequestActionDataDriver::HandlePrintResponce#") + message, 1);
    ShowUserOf(JsonReader::Text(task, "fEmail"), message, false);
    DeleteArchive(task);
    PrintQueueModelDriver::instance()->ReportJobResultOf(
        JsonReader::Text(task, "fEmail"), JsonReader::Text(task, "uuid"), false);
    m_journal.Forget(JsonReader::Text(task, "uuid"));
}

bool PrintRequestActionDataDriver::ThreadUploadFileTransViaWeb(const QString& uuid,
    const QString& archivePath,
    const Json::Value& request)
{
    if (uuid.isEmpty() || archivePath.isEmpty()) {
        log(QStringLiteral(
            "@PrintRequestActionDataDriver::ThreadUploadFileTransViaWeb#arg null,error 001,uuid=%1,fpath=%2")
                .arg(uuid, archivePath));
        return false;
    }
    // The job's own login uploads it (an older request names none: the signed-in one).
    const QString owner = JsonReader::Text(request, "fEmail");
    const QString account = owner.isEmpty() ? Login_DataDriver::instance()->GetAccount() : owner;
    std::thread([uuid, archivePath, account, request]() {
        try {
            PrintRequestActionDataDriver::instance()->UploadFileTransViaWeb(uuid, archivePath, account, request);
        } catch (const std::exception& error) {
            log(QStringLiteral("@PrintRequestActionDataDriver::UploadFileTransViaWeb#exception %1")
                    .arg(QString::fromLocal8Bit(error.what())));
        }
    }).detach();
    return true;
}

QString PrintRequestActionDataDriver::RewriteFileUrl(const QString& fileUrl, const QString& webUrl)
{
    static const QString marker = QStringLiteral("www/upload");
    QString address = fileUrl;
    const int at = address.indexOf(marker);
    if (at >= 0) {
        address = address.mid(at);
    }
    return address.replace(marker, webUrl + QStringLiteral("upload"));
}

bool PrintRequestActionDataDriver::UploadFileTransViaWeb(const QString& uuid,
    const QString& archivePath,
    const QString& account,
    const Json::Value& request)
{
    // The token proves who uploads (the service may also go by "uaccount"): the account's own,
    // never that of a login signed in since.
    const QString token = Login_DataDriver::instance()->TokenOf(account);
    if (token.isEmpty()) {
        // Never under another login's token: the upload waits for its own login's sign-in.
        log(QStringLiteral("@PrintRequestActionDataDriver::UploadFileTransViaWeb#job %1: its login is not signed in")
                .arg(uuid),
            1);
        if (SignedInAs(account)) {
            // Signed in and still without a token: this is no wait for a sign-in.
            QFile::remove(archivePath);
            FailUpload(uuid, account, SIGNED_OUT_MESSAGE);
            return false;
        }
        Json::Value held = request;
        held["fEmail"] = account.toStdString();
        HoldForLogin(held, HeldStep::Allowed);
        return false;
    }
    const QString webUrl = QString::fromStdString(KvWebUrl());
    const qint64 archiveBytes = QFileInfo(archivePath).size();
    const UploadReply reply = UploadArchive(uuid, archivePath, account, token, webUrl);
    QFile::remove(archivePath);

    bool succeeded = false;
    QString fileUrl;
    Json::Value answer;
    if (!JsonReader::Parse(reply.body.toStdString(), &answer)) {
        log(QStringLiteral("@PrintRequestActionDataDriver::UploadFileTransViaWeb#fail 001=")
            + QString::fromUtf8(reply.body));
    } else {
        const int status = JsonReader::Int(answer, "status", -1);
        succeeded = status == 200 || status == 201 || status == 0;
        fileUrl = JsonReader::Text(answer, "file_url");
    }
    if (succeeded && fileUrl.size() > 5) {
        return SendFileReady(uuid, account, request, RewriteFileUrl(fileUrl, webUrl));
    }
    log(QStringLiteral("@PrintRequestActionDataDriver::UploadFileTransViaWeb#fail 002,retFileUrl=%1,http %2")
            .arg(fileUrl)
            .arg(reply.httpStatus));
    FailUpload(uuid,
        account,
        succeeded ? QStringLiteral("打印失败：打印服务的回答中没有文件地址，请稍后重新打印。")
                  : UploadFailureMessage(reply.httpStatus, reply.body, archiveBytes));
    return false;
}

PrintRequestActionDataDriver::UploadReply PrintRequestActionDataDriver::UploadArchive(const QString& uuid,
    const QString& archivePath,
    const QString& account,
    const QString& token,
    const QString& webUrl)
{
    const QMap<QString, QString> fields {
        { QStringLiteral("task_uuid"), uuid },
        { QStringLiteral("filePath"), archivePath },
        { QStringLiteral("detail"), QString() },
        { QStringLiteral("uid"), QStringLiteral("0") },
        { QStringLiteral("uaccount"), account },
    };
    const QMap<QString, QString> files { { QStringLiteral("file_name"), archivePath } };
    const QUrl address(webUrl + QStringLiteral("index/upload"));
    qDebug().noquote() << QStringLiteral("@PrintRequestActionDataDriver::UploadFileTransViaWeb#filePath=%1,up_url=%2")
                              .arg(archivePath, address.toString());
    MyHttpUploader uploader;
    QEventLoop loop;
    connect(&uploader, &iHttpUploadS::signal_loop_quit, &loop, &QEventLoop::quit);
    if (uploader.UploadFile(address, fields, files, token)) {
        loop.exec();
    }
    return { uploader.GetReplyData(), uploader.GetHttpStatus() };
}

bool PrintRequestActionDataDriver::SendFileReady(const QString& uuid,
    const QString& account,
    const Json::Value& request,
    const QString& fileUrl)
{
    Json::Value fileReady(Json::objectValue);
    fileReady["cmd"] = 102;
    fileReady["file_url"] = fileUrl.toStdString();
    // Lets the printer host match the file to the job it allowed.
    fileReady["uuid"] = uuid.toStdString();
    // This side answers the download's start (command 103): a host that knows it prints the
    // job only once told to, so that a job given up here is never printed there.
    fileReady["answers_start"] = 1;
    const QString host = JsonReader::Text(request, "print_mac");
    const QString fileReadyText = ChatEnvelope::CommandText(fileReady);
    if (RememberSentJob(uuid, host, fileReadyText, JsonReader::Text(request, "printer_name"), account)) {
        // Under its own login only; signed out meanwhile, it goes again once that login is
        // back, or the host's silence ends the job.
        if (SignedInAs(account)) {
            emit signalSendPrintRequestChat(host, fileReadyText);
        }
        return true;
    }
    // Without its entry the next run could neither send the 102 again nor end the job:
    // the host never gets it, and its allowed job lapses there unprinted.
    FailUpload(uuid, account, NOT_JOURNALED_MESSAGE);
    return false;
}

void PrintRequestActionDataDriver::FailUpload(const QString& uuid, const QString& account, const QString& message)
{
    ShowUserOf(account, message, false);
    PrintQueueModelDriver::instance()->ReportJobResultOf(account, uuid, false);
    m_journal.Forget(uuid);
}

void PrintRequestActionDataDriver::SetChatConnected(bool connected)
{
    std::unique_lock<std::mutex> locker(m_sentLock);
    // The time so far counts as it was, connected or not.
    CountSilence(m_clock());
    m_chatConnected = connected;
}

void PrintRequestActionDataDriver::CountSilence(qint64 now)
{
    // The time since the last count is the job's only when its login was signed in at both ends
    // (a sign-in in between is caught by the count of the tick, once a second).
    const QString signedIn = Login_DataDriver::instance()->GetAccount();
    const QString countedAs = std::exchange(m_silenceCountedAs, signedIn);
    for (auto it = m_sentJobs.begin(); it != m_sentJobs.end(); ++it) {
        // A job whose entry was spoilt (no host) waits as long as one whose download has not
        // started.
        if (it->fileReady.isEmpty() && (!it->host.isEmpty() || it->gaveUp)) {
            continue;
        }
        const qint64 from = std::max(it->silenceToMs, it->sentAtMs);
        // Only the job's own login sends its 102 and hears its host's start: while another is
        // signed in, or nobody, the host's silence says nothing of the job.
        const bool ownLogin = it->account.isEmpty() || (it->account == signedIn && it->account == countedAs);
        if (m_chatConnected && ownLogin && now > from) {
            it->silentMs += now - from;
        }
        it->silenceToMs = std::max(now, from);
    }
}

void PrintRequestActionDataDriver::CheckDownloadStarts()
{
    QList<QPair<QString, QString>> resend; // (host, 102)
    struct Silent
    {
        QString uuid;
        QString account;
        QString host;
    };
    QList<Silent> silent;
    Untold untold;
    {
        std::unique_lock<std::mutex> locker(m_sentLock);
        const qint64 now = m_clock();
        // A job whose day is over ends here, also when no other job comes to look at it.
        ForgetExpiredSentJobs(now, &untold);
        CountSilence(now);
        for (auto it = m_sentJobs.begin(); it != m_sentJobs.end(); ++it) {
            // A job without its host (its entry was spoilt) cannot be asked again: it waits as
            // long as for a silent host.
            const bool hostless = it->host.isEmpty() && !it->gaveUp;
            if (it->fileReady.isEmpty() && !hostless) {
                continue;
            }
            if (it->silentMs >= m_fileReadyWaitMs) {
                // Kept for its lifetime, in memory and in the journal (under the lock, so that a
                // late result's end of the entry comes after): a result the host still sends is
                // the job's truth, and its record write comes after this one.
                silent.append({ it.key(), it->account, it->host });
                it->fileReady.clear();
                it->gaveUp = true;
                m_journal.KeepGaveUp(it.key(), it->host, it->sentAtEpochMs, it->printerName, it->account);
                PrintQueueModelDriver::instance()->ReportJobResultOf(it->account, it.key(), false);
            } else if (!it->fileReady.isEmpty() && m_chatConnected && now - it->lastFileReadyMs >= FILE_READY_RESEND_MS
                && SignedInAs(it->account)) {
                // While the chat is down the 102 would only wait in its outbox; while another
                // login is signed in it would go under that login.
                resend.append({ it->host, it->fileReady });
                it->lastFileReadyMs = now;
            }
        }
    }
    TellUnanswered(untold);
    // The host downloads an allowed job once: a 102 it took already changes nothing there.
    for (const auto& message : resend) {
        emit signalSendPrintRequestChat(message.first, message.second);
    }
    for (const Silent& job : silent) {
        log(QStringLiteral("@PrintRequestActionDataDriver::CheckDownloadStarts#host never started job %1,%2")
                .arg(job.uuid, HOST_SILENT_MESSAGE),
            1);
        WithdrawAtHost(job.uuid, job.host, job.account);
        ShowUserOf(job.account, HOST_SILENT_MESSAGE, false);
    }
}

void PrintRequestActionDataDriver::WithdrawAtHost(const QString& uuid, const QString& host, const QString& account)
{
    // A host that missed it drops the job all the same once this side answers its download's
    // start.
    AnswerStartAtHost(uuid, host, account, false);
}

void PrintRequestActionDataDriver::AnswerStartAtHost(const QString& uuid,
    const QString& host,
    const QString& account,
    bool print)
{
    if (host.isEmpty()) {
        return;
    }
    AwayLoginResults::Item answer;
    answer.account = account;
    answer.peer = host;
    answer.text = StartAnswerText(uuid, print);
    // Under its own login only, as its 102 went. Looked at under the kept answers' lock, which
    // the sign-in's ResumeLoginResults takes once the login is signed in: an answer kept here is
    // sent by that sign-in, or its login is signed in and it goes now.
    if (m_keptAnswers.KeepUnless(answer, [&account] { return SignedInAs(account); })) {
        log(QStringLiteral("@PrintRequestActionDataDriver::AnswerStartAtHost#answer for job %1 (print %2) waits for "
                           "the sign-in of its login")
                .arg(uuid)
                .arg(print ? 1 : 0),
            1);
        // In the job's entry too, so that a restart before that sign-in still owes it (a sign-in
        // that sent it meanwhile leaves it owed: said twice, it changes nothing at the host).
        m_journal.Owe(uuid, host, account, print);
        return;
    }
    emit signalSendPrintRequestChat(host, answer.text);
    m_journal.Paid(uuid);
}
