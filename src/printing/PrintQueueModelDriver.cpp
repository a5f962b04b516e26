/*
 * Sends print-queue records to the service's spool endpoints in one of two ways.
 * CommitMyPrintQueue, UpdateStatus and UpdateFilePath send at once on the caller's thread. Enqueue
 * hands writes to a RecordQueue whose single worker thread sends them in order. Push first loads
 * writes an earlier run left below g_dataDir, then keeps each new write as a numbered JSON file so
 * it survives a restart. Run sends the front write through Send, pauses for a doubling time while
 * the service is not reached, and removes the write and its file once it is confirmed or refused.
 * A separately locked list of records is filled by SetRecords and filtered by status.
 */
#include "PrintQueueModelDriver.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <json/json.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include "JsonReader.h"
#include "LogData.h"
#include "ProcessGlobals.h"

#include "Login_DataDriver.h"
#include "PrinterListJson.h"
#include "ServiceUrlTable.h"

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
    // Status is sent as the literal 1, whatever record.status holds; did and sid go as decimal
    // numbers.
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
    // Set by Push; cleared when keeping fails, and left empty while no kept folder exists.
    QString file;
    // Called on the worker thread, with true only when the service confirmed. Writes loaded from
    // earlier runs have none, since their file does not store it.
    Done done;
};

// The driver's one worker thread: sends the queued writes one after the other, in the order
// they were queued, each until the service answered it. The thread starts with the first
// write; the destructor ends it after its current attempt.
class PrintQueueModelDriver::RecordQueue
{
public:
    using Sender = std::function<Answer(const Write& write)>;

    explicit RecordQueue(Sender send)
        : m_send(std::move(send))
    {
    }
    RecordQueue(const RecordQueue&) = delete;
    RecordQueue& operator=(const RecordQueue&) = delete;

    // Run sees m_stopping at its next wake and returns. join waits for a send already in progress,
    // so destruction can last as long as one request.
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

    // Read by Run when it works out the next pause, so a change takes effect at the next failure.
    void SetPauses(int firstMs, int maxMs)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_firstPauseMs = firstMs;
        m_maxPauseMs = maxMs;
    }

    // Keeps the write in its file, then queues it. Throws std::system_error when the thread
    // cannot be started (the write stays in its file for the next run then).
    void Push(Write write)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            LoadKeptLocked();
            if (!m_folder.isEmpty()) {
                // Names are 16-digit, zero-padded decimals such as 0000000000000007.json, so
                // LoadKeptLocked's name order is queue order. LoadKeptLocked has already moved
                // m_next past every kept file, so no kept file is overwritten.
                write.file = m_folder + QStringLiteral("%1.json").arg(m_next++, 16, 10, QLatin1Char('0'));
                // A write that cannot be kept is still sent, but it is gone if the process ends
                // first.
                if (!KeepInFile(write)) {
                    logFailure(qPrintable(write.operation), QStringLiteral("cannot keep the write in ") + write.file);
                    write.file.clear();
                }
            }
            m_writes.push_back(std::move(write));
            // Creating the std::thread may throw after the write is queued; the lock_guard still
            // releases the mutex.
            StartLocked();
        }
        m_wake.notify_one();
    }

    // Queues the kept writes of earlier runs (once) and ends a pause: the service may be
    // reachable now.
    void Resume()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            LoadKeptLocked();
            // Cuts a pause short so the front write is tried at once. pauseMs is not reset, so a
            // failure after this still doubles the pause.
            m_retryNow = true;
            if (!m_writes.empty()) {
                StartLocked();
            }
        }
        m_wake.notify_one();
    }

    // Bumping m_drops tells Run that the write it may be sending right now was dropped. Run then
    // neither pops the new front nor calls done, and no dropped write's done is ever called.
    void DropAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Write& write : m_writes) {
            if (!write.file.isEmpty()) {
                QFile::remove(write.file);
            }
        }
        m_writes.clear();
        ++m_drops;
    }

private:
    // Kept files larger than this are taken as not this driver's and removed when loading.
    static constexpr qint64 MAX_KEPT_BYTES = 64 * 1024;

    void StartLocked()
    {
        if (!m_thread.joinable()) {
            // The thread uses this; the destructor joins it before any member is destroyed.
            m_thread = std::thread([this] { Run(); });
        }
    }

    static bool KeepInFile(const Write& write)
    {
        Json::Value kept(Json::objectValue);
        kept["operation"] = write.operation.toStdString();
        kept["path"] = write.path.toStdString();
        kept["body"] = write.body.toStdString();
        // QSaveFile writes to a temporary file and commit replaces the target, so a crash leaves
        // no half-written file for LoadKeptLocked.
        QSaveFile file(write.file);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.write(QByteArray::fromStdString(Json::FastWriter().write(kept)));
        return file.commit();
    }

    // The writes an earlier run left, oldest first, ahead of everything; new files are
    // numbered after them. Only on the first use: later files are this run's own.
    void LoadKeptLocked()
    {
        // m_loaded is set even when no folder can be made. If g_dataDir is empty at the first
        // call, every write stays in memory for the rest of the run.
        if (m_loaded) {
            return;
        }
        m_loaded = true;
        if (g_dataDir.isEmpty() || !QDir().mkpath(g_dataDir + KEPT_FOLDER)) {
            return;
        }
        m_folder = g_dataDir + KEPT_FOLDER;
        const QStringList names = QDir(m_folder).entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name);
        std::deque<Write> kept;
        for (const QString& name : names) {
            bool numbered = false;
            // Strips ".json" (5 characters): "0000000000000012.json" gives 12 and raises m_next to
            // at least 13.
            const qulonglong number = name.left(name.size() - 5).toULongLong(&numbered);
            Write write;
            write.file = m_folder + name;
            QFile file(write.file);
            Json::Value value;
            // Only this driver writes these; anything else in the folder is not one of ours.
            if (!numbered || file.size() > MAX_KEPT_BYTES || !file.open(QIODevice::ReadOnly)
                || !JsonReader::ParseObject(file.readAll().toStdString(), &value)) {
                logFailure("ResumeKeptWrites", QStringLiteral("unreadable kept write ") + write.file);
                file.close();
                QFile::remove(write.file);
                continue;
            }
            write.operation = JsonReader::Text(value, "operation");
            write.path = JsonReader::Text(value, "path");
            write.body = JsonReader::Text(value, "body");
            m_next = qMax<quint64>(m_next, number + 1);
            kept.push_back(std::move(write));
        }
        // These go ahead of anything already queued.
        m_writes.insert(m_writes.begin(), kept.begin(), kept.end());
    }

    void Run()
    {
        int pauseMs = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (pauseMs > 0) {
                // A pause ends early on Resume or destruction. Without a pause the thread sleeps
                // until a write is queued.
                m_wake.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return m_stopping || m_retryNow; });
            } else {
                m_wake.wait(lock, [this] { return m_stopping || !m_writes.empty(); });
            }
            m_retryNow = false;
            if (m_stopping) {
                return;
            }
            // Reached after a pause when DropAll emptied the queue; the thread sleeps without a
            // pause until the next Push.
            if (m_writes.empty()) {
                pauseMs = 0;
                continue;
            }
            // Stays first in the queue until answered, so nothing overtakes it.
            const Write write = m_writes.front();
            const quint64 drops = m_drops;
            // The lock is released for the request, so Push, Resume and DropAll are not held up
            // for its whole length.
            lock.unlock();
            Answer answer = Answer::NotReached;
            // An exception from the sender leaves answer at NotReached, so the write is retried.
            try {
                answer = m_send(write);
            } catch (const std::exception& error) {
                logFailure(qPrintable(write.operation), QString::fromLocal8Bit(error.what()));
            } catch (...) {
                logFailure(qPrintable(write.operation), QStringLiteral("unknown exception"));
            }
            lock.lock();
            if (drops != m_drops) {
                pauseMs = 0; // the queue was emptied meanwhile: this write is no longer in it
                continue;
            }
            if (answer == Answer::NotReached) {
                // With a first pause of 500 and a maximum of 4000, the pauses run 500, 1000, 2000,
                // 4000, 4000 until an answer resets them to 0.
                pauseMs = pauseMs == 0 ? m_firstPauseMs : qMin(pauseMs * 2, m_maxPauseMs);
                continue;
            }
            pauseMs = 0;
            // Refused writes leave the queue too; only NotReached is retried.
            m_writes.pop_front();
            lock.unlock();
            // The file and done are handled without the lock, so a done callback may call Enqueue,
            // whose Push takes the same mutex.
            if (!write.file.isEmpty()) {
                QFile::remove(write.file);
            }
            if (write.done) {
                write.done(answer == Answer::Confirmed);
            }
            lock.lock();
        }
    }

    const Sender m_send;
    // Guards everything below; the thread's start included.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Write> m_writes; // the first is the one being sent
    QString m_folder; // where the writes are kept; empty: in memory only
    // Number for the next kept file; always past every number loaded from earlier runs.
    quint64 m_next = 1;
    bool m_loaded = false;
    // Set by Resume and cleared by Run after every wake.
    bool m_retryNow = false;
    bool m_stopping = false;
    quint64 m_drops = 0; // counts DropAll calls
    int m_firstPauseMs = PrintQueueModelDriver::FIRST_RETRY_MS;
    int m_maxPauseMs = PrintQueueModelDriver::MAX_RETRY_MS;
    std::thread m_thread;
};

// The sender runs Send on the worker thread. qPrintable's buffers live until the end of the full
// expression, which covers the whole Send call.
PrintQueueModelDriver::PrintQueueModelDriver()
    : m_queue(std::make_unique<RecordQueue>(
        [this](const Write& write) { return Send(qPrintable(write.operation), qPrintable(write.path), write.body); }))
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

// Only the thread start can throw here; the writes stay queued and in their files.
void PrintQueueModelDriver::ResumeKeptWrites()
{
    try {
        m_queue->Resume();
    } catch (const std::exception& error) {
        logFailure("ResumeKeptWrites", QStringLiteral("no worker thread: ") + QString::fromLocal8Bit(error.what()));
    }
}

// operation and path are read as Latin-1. When no worker thread can be started, done(false) is
// called at once on the caller's thread.
void PrintQueueModelDriver::Enqueue(const char* operation, const char* path, const QString& body, Done done)
{
    Write write { QLatin1String(operation), QLatin1String(path), body, QString(), done };
    try {
        m_queue->Push(std::move(write));
    } catch (const std::exception& error) {
        logFailure(operation, QStringLiteral("no worker thread: ") + QString::fromLocal8Bit(error.what()));
        if (done) {
            done(false);
        }
    }
}

// Request keys map onto record fields under other names: printer_email becomes accept_email,
// print_mac becomes accept_uuid, and totalPage becomes page_num as decimal text. status,
// file_path, did and sid keep the record's initial values.
PrintQueueModel PrintQueueModelDriver::RecordFromRequest(const Json::Value& request,
    const QString& originEmail,
    const QString& originChatId)
{
    PrintQueueModel record;
    record.uuid = JsonReader::Text(request, "uuid");
    record.origin_email = originEmail;
    record.accept_email = JsonReader::Text(request, "printer_email");
    record.origin_uuid = originChatId;
    record.accept_uuid = JsonReader::Text(request, "print_mac");
    record.printer_name = JsonReader::Text(request, "printer_name");
    record.printer_uuid = JsonReader::Text(request, "printer_code");
    record.file_name = JsonReader::Text(request, "fFilename");
    record.file_client_path = JsonReader::Text(request, "imgZippath");
    record.page_num = QString::number(JsonReader::Int(request, "totalPage"));
    return record;
}

void PrintQueueModelDriver::CommitFromRequest(const Json::Value& request, Done done)
{
    const Login_DataDriver* login = Login_DataDriver::instance();
    // The signed-in account and chat id become the origin of the record.
    const PrintQueueModel record = RecordFromRequest(request, login->GetAccount(), login->GetChatId());
    Enqueue("CommitMyPrintQueue", KV_SPOOL_ADD_PATH, AddBody(record), std::move(done));
}

void PrintQueueModelDriver::ReportJobResult(const QString& uuid, bool printed, Done done)
{
    PrintQueueModel record;
    record.uuid = uuid;
    record.status = printed ? PrintQueueModel::Printed : PrintQueueModel::Failed;
    Enqueue("UpdateStatus", KV_SPOOL_UPDATE_PATH, StatusBody(record), std::move(done));
}

// Sent at once on the calling thread, neither queued nor kept. A refusal and an unreachable
// service both give false.
bool PrintQueueModelDriver::CommitMyPrintQueue(const PrintQueueModel& record)
{
    return Send("CommitMyPrintQueue", KV_SPOOL_ADD_PATH, AddBody(record)) == Answer::Confirmed;
}

bool PrintQueueModelDriver::UpdateStatus(const PrintQueueModel& record)
{
    return Send("UpdateStatus", KV_SPOOL_UPDATE_PATH, StatusBody(record)) == Answer::Confirmed;
}

bool PrintQueueModelDriver::UpdateFilePath(const PrintQueueModel& record)
{
    return Send("UpdateFilePath",
               KV_SPOOL_UPDATE_PATH,
               FormField("uuid", record.uuid) + QLatin1Char('&') + FormField("file_path", record.file_path))
        == Answer::Confirmed;
}

PrintQueueModelDriver::Answer PrintQueueModelDriver::Send(const char* operation, const char* path, const QString& body)
{
    const QString token = Login_DataDriver::instance()->GetToken();
    // Without a token nothing is sent. A queued write is then retried after pauses until a token
    // is there.
    if (token.isEmpty()) {
        logFailure(operation, QStringLiteral("not signed in"));
        return Answer::NotReached;
    }
    const QString reply = ApiPost(QString::fromLatin1(path), body, token);
    Json::Value object;
    int status = -1;
    // Only a JSON object with a status is the service's answer; an error page, a cut reply or
    // the service's own server error (status 500 and above) did not reach the record.
    if (!PrinterListJson::ParseReply(reply, &object) || !PrinterListJson::ReadStatus(object, &status)
        || status >= 500) {
        logFailure(operation, QStringLiteral("not reached,ret=") + reply);
        return Answer::NotReached;
    }
    // A reply with status 3, say, is Refused: the service answered, so a queued write is dropped
    // and its done gets false.
    if (status != 0) {
        logFailure(operation, QStringLiteral("ret=") + reply);
        return Answer::Refused;
    }
    return Answer::Confirmed;
}

// Sends one status update for uuid 333 on the calling thread and prints whether the service
// confirmed it.
void PrintQueueModelDriver::Test()
{
    PrintQueueModel record;
    record.uuid = QStringLiteral("333");
    record.SetStatus(PrintQueueModel::Failed);
    qDebug() << "CommitMyPrintQueue=" << UpdateStatus(record);
}

void PrintQueueModelDriver::SetRecords(QList<PrintQueueModel> records)
{
    // This list has its own mutex, apart from the queue's, so readers on other threads see either
    // the old list or the new one.
    std::lock_guard<std::mutex> lock(m_recordsMutex);
    m_records = std::move(records);
}

// Appends to records without clearing it first.
void PrintQueueModelDriver::GetRequestedRecords(QList<PrintQueueModel>& records) const
{
    std::lock_guard<std::mutex> lock(m_recordsMutex);
    for (const PrintQueueModel& record : m_records) {
        if (record.status == PrintQueueModel::Requested) {
            records.append(record);
        }
    }
}

void PrintQueueModelDriver::GetFinishedRecords(QList<PrintQueueModel>& records) const
{
    std::lock_guard<std::mutex> lock(m_recordsMutex);
    for (const PrintQueueModel& record : m_records) {
        // Every status above Requested counts as finished.
        if (record.status > PrintQueueModel::Requested) {
            records.append(record);
        }
    }
}

void PrintQueueModel::SetStatus(int value)
{
    status = value;
}

QString PrintQueueModel::GetSpare11() const
{
    return m_spare11;
}

QString PrintQueueModel::GetSpare12() const
{
    return m_spare12;
}

QString PrintQueueModel::GetSpare14() const
{
    return m_spare14;
}

int PrintQueueModel::GetSpare16() const
{
    return m_spare16;
}

QString PrintQueueModel::GetSpare17() const
{
    return m_spare17;
}

QString PrintQueueModel::GetSpare18() const
{
    return m_spare18;
}

QString PrintQueueModel::GetSpare19() const
{
    return m_spare19;
}
