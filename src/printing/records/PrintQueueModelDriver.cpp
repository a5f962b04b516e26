#include "PrintQueueModelDriver.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <algorithm>
#include <vector>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <json/json.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QSet>
#include <QUrl>
#include <QStringList>

#include "JournalFile.h"
#include "JsonReader.h"
#include "LogData.h"
#include "ProcessGlobals.h"

#include "Login_DataDriver.h"
#include "PrinterListJson.h"
#include "ServiceUrlTable.h"

const QString PrintQueueModelDriver::UNWRITTEN_MESSAGE
    = QStringLiteral("打印记录无法写入打印服务，打印记录中该任务的状态可能不对。");

namespace {

// Where the writes not yet answered are kept, below the data folder.
const QString KEPT_FOLDER = QStringLiteral("PrintRecordWrites/");

void logFailure(const char* operation, const QString& reason)
{
    LogData::instance()->WriteLog(
        QStringLiteral("PrintQueueModelDriver::%1:fail %2").arg(QLatin1String(operation), reason), 2);
}

// The form of "spool/add/": every field, status always 1.
QString AddBody(const PrintQueueModel& record)
{
    const QStringList fields = {
        DataDriver::FormField("uuid", record.uuid),
        DataDriver::FormField("origin_email", record.origin_email),
        DataDriver::FormField("accept_email", record.accept_email),
        DataDriver::FormField("origin_uuid", record.origin_uuid),
        DataDriver::FormField("accept_uuid", record.accept_uuid),
        DataDriver::FormField("printer_name", record.printer_name),
        DataDriver::FormField("printer_uuid", record.printer_uuid),
        DataDriver::FormField("file_path", record.file_path),
        DataDriver::FormField("file_name", record.file_name),
        DataDriver::FormField("page_num", record.page_num),
        QStringLiteral("status=1"),
        DataDriver::FormField("file_client_path", record.file_client_path),
        DataDriver::FormField("did", QString::number(record.did)),
        DataDriver::FormField("sid", QString::number(record.sid)),
    };
    return fields.join(QLatin1Char('&'));
}

// The record of a job's end: status 2 (printed) or 3.
PrintQueueModel EndRecord(const QString& uuid, bool printed)
{
    PrintQueueModel record;
    record.uuid = uuid;
    record.status = printed ? PrintQueueModel::Printed : PrintQueueModel::Failed;
    return record;
}

// The form of "spool/update/" with the status.
QString StatusBody(const PrintQueueModel& record)
{
    return DataDriver::FormField("uuid", record.uuid) + QLatin1Char('&')
        + DataDriver::FormField("status", QString::number(record.status));
}

} // namespace

// What a queued write needs, and the file that keeps it (empty: kept in memory only).
struct PrintQueueModelDriver::Write
{
    QString operation;
    QString path;
    QString body;
    QString file;
    std::vector<Done> done; // more than one once later writes of the job were merged into it
    QString uuid; // the job the write is for (empty: a write the queue cannot tell)
    // The login whose token writes it (empty: whichever is signed in, as kept by older runs).
    QString account;
    bool toldWaiting = false; // logged once that it waits for its login's sign-in
    // The token the service refused it for (kept in memory only): the write waits for its
    // login's next sign-in, which brings another.
    QString refusedToken;
    qint64 queuedAtMs = 0; // when first queued, in ms since the epoch (kept across runs)
    quint64 serial = 0; // tells the writes of a run apart
    qint64 notBeforeMs = 0; // the next attempt's time, in steadyMs (0: now)
    int pauseMs = 0; // the last pause between attempts
    bool sending = false;
};

namespace {

// The uuid a write's form names.
QString uuidOfBody(const QString& body)
{
    for (const QString& field : body.split(QLatin1Char('&'))) {
        if (field.startsWith(QLatin1String("uuid="))) {
            return QUrl::fromPercentEncoding(field.mid(5).toUtf8());
        }
    }
    return QString();
}

// Milliseconds of a clock that only goes forward, for the pauses between attempts.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isStatusUpdate(const QString& operation)
{
    return operation == QLatin1String("UpdateStatus");
}

// What identifies a confirmed status update among those of this run.
QString answeredKey(const QString& body, const QString& account)
{
    return account + QLatin1Char('\n') + body;
}

} // namespace

// The driver's one worker thread: sends the queued writes, each until the service answered
// it. The writes of one job go one after the other in the order they were queued; a job's
// write that waits for a retry holds no other job's. The thread starts with the first write;
// the destructor ends it after its current attempt.
class PrintQueueModelDriver::RecordQueue
{
public:
    // Sends the write; *token receives the token it went with.
    using Sender = std::function<Answer(const Write& write, QString* token)>;

    explicit RecordQueue(Sender send)
        : m_send(std::move(send))
        , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
    {
    }
    RecordQueue(const RecordQueue&) = delete;
    RecordQueue& operator=(const RecordQueue&) = delete;

    ~RecordQueue()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void SetPauses(int firstMs, int maxMs)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_firstPauseMs = firstMs;
        m_maxPauseMs = maxMs;
    }

    void SetClock(std::function<qint64()> nowMs)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clock = nowMs ? std::move(nowMs) : std::function<qint64()>([] { return QDateTime::currentMSecsSinceEpoch(); });
    }

    void SetUnwrittenNotice(UnwrittenNotice notice)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notice = std::move(notice);
    }

    // Keeps the write in its file, then queues it; a status update replaces the job's status
    // update still waiting in the queue (only the last status counts). True when the write is
    // kept in its file, so that a next run sends it should this one not. Throws
    // std::system_error when the thread cannot be started (the write stays in its file for
    // the next run then).
    bool Push(Write write)
    {
        std::vector<Done> refused;
        UnwrittenNotice notice;
        bool queued = false;
        bool kept = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            LoadKeptLocked();
            write.queuedAtMs = m_clock();
            if (isStatusUpdate(write.operation) && !write.uuid.isEmpty()) {
                for (Write& waiting : m_writes) {
                    if (!waiting.sending && waiting.uuid == write.uuid && waiting.account == write.account
                        && isStatusUpdate(waiting.operation)) {
                        waiting.body = write.body;
                        waiting.done.insert(waiting.done.end(), write.done.begin(), write.done.end());
                        kept = KeepLocked(waiting);
                        m_wake.notify_one();
                        return kept;
                    }
                }
            }
            // Each login's writes are bounded on their own: another login's never crowd them out.
            const auto sameLogin = std::count_if(m_writes.begin(), m_writes.end(), [&write](const Write& queued) {
                return queued.account == write.account;
            });
            if (static_cast<size_t>(sameLogin) >= MAX_QUEUED_WRITES) {
                logFailure(qPrintable(write.operation), QStringLiteral("queue full, not written: ") + write.body);
                refused = std::move(write.done);
                notice = m_notice;
            } else {
                write.serial = ++m_serials;
                kept = KeepLocked(write);
                m_writes.push_back(std::move(write));
                StartLocked();
                queued = true;
            }
        }
        if (!queued) {
            Finish(refused, false, notice, write.uuid);
            return false;
        }
        m_wake.notify_one();
        return kept;
    }

    // Adds done to the same status update of that login still to be written (this run's, or
    // one an earlier run kept); false when there is none.
    bool Join(const QString& body, const QString& account, const Done& done)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        LoadKeptLocked();
        for (Write& queued : m_writes) {
            if (queued.body == body && queued.account == account && isStatusUpdate(queued.operation)) {
                queued.done.push_back(done);
                StartLocked();
                return true;
            }
        }
        return false;
    }

    // Whether the service confirmed that status update of that login in this run.
    bool Answered(const QString& body, const QString& account)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_answered.cbegin(), m_answered.cend(), answeredKey(body, account)) != m_answered.cend();
    }

    // Queues the kept writes of earlier runs (once) and ends a pause: the service may be
    // reachable now.
    void Resume()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            LoadKeptLocked();
            for (Write& write : m_writes) {
                write.notBeforeMs = 0;
            }
            if (!m_writes.empty() || m_unreadable) {
                StartLocked();
            }
        }
        m_wake.notify_one();
    }

    // The next use reads the folder again, as a new run's first does. keepFiles: as the end of
    // a run leaves them; waits for an attempt under way to end first.
    void DropAll(bool keepFiles = false)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (keepFiles && std::any_of(m_writes.begin(), m_writes.end(), [](const Write& w) { return w.sending; })) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            lock.lock();
        }
        for (const Write& write : m_writes) {
            if (!write.file.isEmpty() && !keepFiles) {
                QFile::remove(write.file);
            }
        }
        m_writes.clear();
        m_loaded = false;
    }

private:
    static constexpr qint64 MAX_KEPT_BYTES = 64 * 1024;
    // Kept writes are numbered in 16 decimal digits, so that their names sort in write order;
    // a larger number is no name of ours.
    static constexpr quint64 MAX_KEPT_NUMBER = 9999999999999999ULL;

    void StartLocked()
    {
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { Run(); });
        }
    }

    // Writes the write's file (numbering a new one); a write that cannot be kept whole stays
    // in memory only, for this run (false).
    bool KeepLocked(Write& write)
    {
        if (m_folder.isEmpty()) {
            return false;
        }
        const bool replacing = !write.file.isEmpty();
        if (!replacing) {
            write.file = m_folder + QStringLiteral("%1.json").arg(m_next++, 16, 10, QLatin1Char('0'));
        }
        Json::Value kept(Json::objectValue);
        kept["operation"] = write.operation.toStdString();
        kept["path"] = write.path.toStdString();
        kept["body"] = write.body.toStdString();
        kept["queued_at"] = static_cast<Json::Int64>(write.queuedAtMs);
        if (!write.account.isEmpty()) {
            kept["account"] = write.account.toStdString();
        }
        QString error;
        if (!JournalFile::WriteObject(write.file, kept, &error)) {
            logFailure(qPrintable(write.operation), QStringLiteral("cannot keep the write: ") + error);
            if (!replacing) {
                write.file.clear();
            }
            return false;
        }
        return true;
    }

    // The writes an earlier run left, oldest first, ahead of everything; new files are
    // numbered after them. Only on the first use: later files are this run's own. What the
    // folder holds is read as outside input: only the two record paths are ever written.
    void LoadKeptLocked()
    {
        if (m_loaded) {
            return;
        }
        m_loaded = true;
        if (g_dataDir.isEmpty() || !QDir().mkpath(g_dataDir + KEPT_FOLDER)) {
            return;
        }
        m_folder = g_dataDir + KEPT_FOLDER;
        JournalFile::RemoveLeftovers(m_folder);
        const QStringList names = QDir(m_folder).entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name);
        std::deque<Write> kept;
        for (const QString& name : names) {
            bool numbered = false;
            const QString digits = name.chopped(5);
            const qulonglong number = digits.toULongLong(&numbered);
            Write write;
            write.file = m_folder + name;
            Json::Value value;
            const bool read = numbered && digits.size() == 16 && number <= MAX_KEPT_NUMBER
                && JournalFile::ReadObject(write.file, MAX_KEPT_BYTES, &value) == JournalFile::ReadState::Read;
            write.operation = JsonReader::Text(value, "operation");
            write.path = JsonReader::Text(value, "path");
            write.body = JsonReader::Text(value, "body");
            write.queuedAtMs = JsonReader::Int64(value, "queued_at");
            write.account = JsonReader::Text(value, "account");
            const bool known = (write.operation == QLatin1String("CommitMyPrintQueue")
                                   && write.path == QLatin1String(KV_SPOOL_ADD_PATH))
                || (isStatusUpdate(write.operation) && write.path == QLatin1String(KV_SPOOL_UPDATE_PATH));
            if (!read || !known) {
                // Nothing in it can be trusted, not even its job: the user learns that a
                // record may not show its job's end.
                logFailure("ResumeKeptWrites", QStringLiteral("unreadable kept write ") + write.file);
                QFile::remove(write.file);
                m_unreadable = true;
                continue;
            }
            write.uuid = uuidOfBody(write.body);
            write.serial = ++m_serials;
            // A time from the future or none: the write's time starts now.
            if (write.queuedAtMs <= 0 || write.queuedAtMs > m_clock()) {
                write.queuedAtMs = m_clock();
            }
            m_next = qMax<quint64>(m_next, number + 1);
            kept.push_back(std::move(write));
        }
        m_writes.insert(m_writes.begin(), kept.begin(), kept.end());
    }

    // The write that may go now: the oldest of its job, whose pause is over, the one due the
    // longest (in queue order among equals), so that writes tried again and again (another
    // login's, waiting for its sign-in) never hold back one not tried yet. Else m_writes.end(),
    // with *waitMs the time until the next pause ends (-1: none).
    std::deque<Write>::iterator NextLocked(qint64 now, qint64* waitMs)
    {
        *waitMs = -1;
        QSet<QString> held;
        auto due = m_writes.end();
        for (auto it = m_writes.begin(); it != m_writes.end(); ++it) {
            const bool first = it->uuid.isEmpty() || !held.contains(it->uuid);
            if (!it->uuid.isEmpty()) {
                held.insert(it->uuid);
            }
            if (!first || it->sending) {
                continue;
            }
            if (it->notBeforeMs <= now) {
                if (due == m_writes.end() || it->notBeforeMs < due->notBeforeMs) {
                    due = it;
                }
                continue;
            }
            const qint64 wait = it->notBeforeMs - now;
            *waitMs = *waitMs < 0 ? wait : qMin(*waitMs, wait);
        }
        if (due != m_writes.end()) {
            *waitMs = -1;
        }
        return due;
    }

    std::deque<Write>::iterator FindLocked(quint64 serial)
    {
        return std::find_if(m_writes.begin(), m_writes.end(), [serial](const Write& w) { return w.serial == serial; });
    }

    // Answers the callbacks and tells the user of a record that was not written; unlocked.
    static void Finish(const std::vector<Done>& done, bool ok, const UnwrittenNotice& notice, const QString& uuid)
    {
        if (!ok && notice) {
            notice(uuid);
        }
        for (const Done& callback : done) {
            if (callback) {
                callback(ok);
            }
        }
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            if (m_unreadable) {
                m_unreadable = false;
                const UnwrittenNotice notice = m_notice;
                lock.unlock();
                Finish({}, false, notice, QString());
                lock.lock();
                continue;
            }
            qint64 waitMs = -1;
            const auto next = NextLocked(steadyMs(), &waitMs);
            if (next == m_writes.end()) {
                if (waitMs < 0) {
                    m_wake.wait(lock);
                } else {
                    m_wake.wait_for(lock, std::chrono::milliseconds(waitMs));
                }
                continue;
            }
            next->sending = true;
            const Write write = *next;
            lock.unlock();
            QString token;
            const Answer answer = Send(write, &token);
            lock.lock();
            SettleLocked(lock, write, answer, token);
        }
    }

    // One try of the write, unlocked; an exception is a try that did not reach the service.
    Answer Send(const Write& write, QString* token)
    {
        try {
            return m_send(write, token);
        } catch (const std::exception& error) {
            logFailure(qPrintable(write.operation), QString::fromLocal8Bit(error.what()));
        } catch (...) {
            logFailure(qPrintable(write.operation), QStringLiteral("unknown exception"));
        }
        return Answer::NotReached;
    }

    // What the try's answer makes of the write still queued: ended, sent again at once (with a
    // status merged into it meanwhile) or after a pause that doubles up to the longest.
    void SettleLocked(std::unique_lock<std::mutex>& lock, const Write& write, Answer answer, const QString& token)
    {
        const auto it = FindLocked(write.serial);
        if (it == m_writes.end()) {
            return; // the queue was emptied meanwhile: this write is no longer in it
        }
        it->sending = false;
        if (answer == Answer::TokenRefused) {
            // Not the record's end: its login signs in again (a new token), and it goes then.
            it->refusedToken = token;
            answer = Answer::OtherLogin;
        }
        if (answer == Answer::OtherLogin && !it->toldWaiting) {
            it->toldWaiting = true;
            LogData::instance()->WriteLog(QStringLiteral("PrintQueueModelDriver::%1:waits for its login to sign in: %2")
                                              .arg(write.operation, write.body),
                1);
        }
        const bool merged = it->body != write.body; // a later status came while it was sent
        // An add the service has already (an earlier try's reply was lost) is done; an
        // update that comes before its job's add (from the other machine) waits for it.
        const bool done = answer == Answer::Confirmed
            || (answer == Answer::Duplicate && !isStatusUpdate(write.operation)) || answer == Answer::Refused;
        if ((done && !merged) || (!done && m_clock() - it->queuedAtMs >= MAX_WRITE_AGE_MS)) {
            if (!done) {
                logFailure(qPrintable(write.operation), QStringLiteral("given up after its time: ") + write.body);
            }
            EndLocked(lock, it, answer == Answer::Confirmed || answer == Answer::Duplicate);
            return;
        }
        if (done) {
            it->notBeforeMs = 0; // the merged status goes next
            it->pauseMs = 0;
            return;
        }
        it->pauseMs = it->pauseMs == 0 ? m_firstPauseMs : qMin(it->pauseMs * 2, m_maxPauseMs);
        it->notBeforeMs = steadyMs() + it->pauseMs;
    }

    // Takes the write out of the queue and its kept file away, and answers its callbacks.
    void EndLocked(std::unique_lock<std::mutex>& lock, std::deque<Write>::iterator it, bool ok)
    {
        Write finished = std::move(*it);
        m_writes.erase(it);
        if (ok && isStatusUpdate(finished.operation)) {
            m_answered.push_back(answeredKey(finished.body, finished.account));
            if (m_answered.size() > MAX_ANSWERED) {
                m_answered.pop_front();
            }
        }
        const UnwrittenNotice notice = m_notice;
        lock.unlock();
        if (!finished.file.isEmpty()) {
            QFile::remove(finished.file);
        }
        Finish(finished.done, ok, notice, finished.uuid);
        lock.lock();
    }

    const Sender m_send;
    // Guards everything below; the thread's start included.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Write> m_writes; // in the order queued
    // The status updates the service confirmed in this run, the newest last: a job's end that
    // an earlier run kept is known written here, and one lost with its unreadable file is not.
    static constexpr size_t MAX_ANSWERED = 1000;
    std::deque<QString> m_answered;
    QString m_folder; // where the writes are kept; empty: in memory only
    quint64 m_next = 1;
    quint64 m_serials = 0;
    bool m_loaded = false;
    bool m_stopping = false;
    bool m_unreadable = false; // a kept write could not be read: the user is to be told
    int m_firstPauseMs = PrintQueueModelDriver::FIRST_RETRY_MS;
    int m_maxPauseMs = PrintQueueModelDriver::MAX_RETRY_MS;
    std::function<qint64()> m_clock; // ms since the epoch
    UnwrittenNotice m_notice;
    std::thread m_thread;
};

// The worker thread sends through a driver of its own, never through this one: it may still be
// sending while this object (or a class derived from it) is being destroyed.
PrintQueueModelDriver::PrintQueueModelDriver()
    : m_queue(std::make_unique<RecordQueue>([transport = std::make_shared<DataDriver>()](
                                                const Write& write, QString* token) {
        return Send(*transport,
            qPrintable(write.operation),
            qPrintable(write.path),
            write.body,
            write.account,
            write.refusedToken,
            token);
    }))
{
}

PrintQueueModelDriver::~PrintQueueModelDriver() = default;

void PrintQueueModelDriver::SetRetryPausesForTests(int firstMs, int maxMs)
{
    m_queue->SetPauses(firstMs, maxMs);
}

void PrintQueueModelDriver::DropQueuedWritesForTests()
{
    m_queue->DropAll();
}

void PrintQueueModelDriver::EndRunForTests()
{
    m_queue->DropAll(true);
}

bool PrintQueueModelDriver::JoinJobResultWrite(const QString& account, const QString& uuid, bool printed, Done done)
{
    return !uuid.isEmpty() && m_queue->Join(StatusBody(EndRecord(uuid, printed)), account, done);
}

bool PrintQueueModelDriver::AnsweredJobResultWrite(const QString& account, const QString& uuid, bool printed)
{
    return !uuid.isEmpty() && m_queue->Answered(StatusBody(EndRecord(uuid, printed)), account);
}

void PrintQueueModelDriver::ResumeKeptWrites()
{
    try {
        m_queue->Resume();
    } catch (const std::exception& error) {
        logFailure("ResumeKeptWrites", QStringLiteral("no worker thread: ") + QString::fromLocal8Bit(error.what()));
    }
}

void PrintQueueModelDriver::SetClockForTests(std::function<qint64()> nowMs)
{
    m_queue->SetClock(std::move(nowMs));
}

void PrintQueueModelDriver::SetUnwrittenNotice(UnwrittenNotice notice)
{
    m_queue->SetUnwrittenNotice(std::move(notice));
}

bool PrintQueueModelDriver::Enqueue(const char* operation,
    const char* path,
    const QString& body,
    Done done,
    const QString& account)
{
    Write write;
    write.account = account;
    write.operation = QLatin1String(operation);
    write.path = QLatin1String(path);
    write.body = body;
    write.done.push_back(done);
    write.uuid = uuidOfBody(body);
    try {
        return m_queue->Push(std::move(write));
    } catch (const std::exception& error) {
        logFailure(operation, QStringLiteral("no worker thread: ") + QString::fromLocal8Bit(error.what()));
        if (done) {
            done(false);
        }
    }
    return false;
}

PrintQueueModel PrintQueueModelDriver::RecordFromRequest(const Json::Value& request,
    const QString& originEmail,
    const QString& originChatId)
{
    return PrintQueueModel(JsonReader::Text(request, "uuid"),
        originEmail,
        JsonReader::Text(request, "printer_email"),
        originChatId,
        JsonReader::Text(request, "print_mac"),
        JsonReader::Text(request, "printer_name"),
        JsonReader::Text(request, "printer_code"),
        JsonReader::Text(request, "fFilename"),
        JsonReader::Text(request, "imgZippath"),
        JsonReader::Int(request, "totalPage"),
        0,
        0);
}

void PrintQueueModelDriver::CommitFromRequest(const Json::Value& request, Done done)
{
    const Login_DataDriver* login = Login_DataDriver::instance();
    // The job's own login, named by the request: a sign-in since it was checked never takes it.
    const QString sender = JsonReader::Text(request, "fEmail");
    const PrintQueueModel record
        = RecordFromRequest(request, sender.isEmpty() ? login->GetAccount() : sender, login->GetChatId());
    Enqueue("CommitMyPrintQueue", KV_SPOOL_ADD_PATH, AddBody(record), std::move(done), record.origin_email);
}

void PrintQueueModelDriver::ReportJobResult(const QString& uuid, bool printed, Done done)
{
    ReportJobResultOf(Login_DataDriver::instance()->GetAccount(), uuid, printed, std::move(done));
}

bool PrintQueueModelDriver::ReportJobResultOf(const QString& account, const QString& uuid, bool printed, Done done)
{
    return Enqueue("UpdateStatus", KV_SPOOL_UPDATE_PATH, StatusBody(EndRecord(uuid, printed)), std::move(done), account);
}

bool PrintQueueModelDriver::CommitMyPrintQueue(const PrintQueueModel& record)
{
    return Send(*this, "CommitMyPrintQueue", KV_SPOOL_ADD_PATH, AddBody(record)) == Answer::Confirmed;
}

bool PrintQueueModelDriver::UpdateStatus(const PrintQueueModel& record)
{
    return Send(*this, "UpdateStatus", KV_SPOOL_UPDATE_PATH, StatusBody(record)) == Answer::Confirmed;
}

bool PrintQueueModelDriver::UpdateFilePath(const PrintQueueModel& record)
{
    return Send(*this,
               "UpdateFilePath",
               KV_SPOOL_UPDATE_PATH,
               FormField("uuid", record.uuid) + QLatin1Char('&') + FormField("file_path", record.file_path))
        == Answer::Confirmed;
}

PrintQueueModelDriver::Answer PrintQueueModelDriver::Send(DataDriver& transport,
    const char* operation,
    const char* path,
    const QString& body,
    const QString& account,
    const QString& refusedToken,
    QString* usedToken)
{
    // A write of a login goes with that login's token only: while another is signed in, or
    // nobody, or its sign-in is not answered yet, it waits; so does a write the service refused
    // for the token there is now.
    const Login_DataDriver* login = Login_DataDriver::instance();
    const QString token = account.isEmpty() ? login->GetToken() : login->TokenOf(account);
    if (usedToken != nullptr) {
        *usedToken = token;
    }
    if ((token.isEmpty() && !account.isEmpty()) || (!token.isEmpty() && token == refusedToken)) {
        return Answer::OtherLogin;
    }
    if (token.isEmpty()) {
        logFailure(operation, QStringLiteral("not signed in"));
        return Answer::NotReached;
    }
    int httpStatus = 0;
    const QString reply = transport.ApiPost(QString::fromLatin1(path), body, token, &httpStatus);
    if (httpStatus == 401) {
        logFailure(operation, QStringLiteral("token refused,ret=") + reply);
        return Answer::TokenRefused;
    }
    Json::Value object;
    int status = -1;
    // Only a JSON object with a status is the service's answer; an error page, a cut reply or
    // the service's own server error (status 500 and above) did not reach the record.
    if (!PrinterListJson::ParseReply(reply, &object) || !PrinterListJson::ReadStatus(object, &status)
        || status >= 500) {
        logFailure(operation, QStringLiteral("not reached,ret=") + reply);
        return Answer::NotReached;
    }
    if (status != 0) {
        logFailure(operation, QStringLiteral("ret=") + reply);
        // The service's words for a record it has not got yet, for one it has already, and for a
        // token not of the record's people.
        const QString info = JsonReader::Text(object, "info");
        if (info == QStringLiteral("无权修改此打印记录")) {
            return Answer::TokenRefused;
        }
        if (info == QStringLiteral("记录不存在")) {
            return Answer::NoRecord;
        }
        if (info == QStringLiteral("记录已存在")) {
            return Answer::Duplicate;
        }
        return Answer::Refused;
    }
    return Answer::Confirmed;
}

void PrintQueueModelDriver::Test()
{
    PrintQueueModel record;
    record.uuid = QStringLiteral("333");
    record.SetStatus(PrintQueueModel::Failed);
    qDebug() << "CommitMyPrintQueue=" << UpdateStatus(record);
}
