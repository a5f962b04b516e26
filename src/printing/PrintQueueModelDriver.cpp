#include "PrintQueueModelDriver.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <json/json.h>

#include <QStringList>

#include "JsonReader.h"
#include "LogData.h"
#include "Login_DataDriver.h"
#include "PrinterListJson.h"
#include "ServiceUrlTable.h"

namespace {

void logFailure(const char* operation, const QString& reason)
{
    LogData::instance()->WriteLog(
        QStringLiteral("PrintQueueModelDriver::%1:fail %2").arg(QLatin1String(operation), reason), 2);
}

} // namespace

// The driver's one worker thread: runs the queued operations one after the other, in the
// order they were queued. The thread starts with the first operation; the destructor lets
// it finish what is queued and joins it.
class PrintQueueModelDriver::RecordQueue
{
public:
    RecordQueue() = default;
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

    // Throws std::system_error when the thread cannot be started (the task is not kept then).
    void Push(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_thread.joinable()) {
                m_thread = std::thread([this] { Run(); });
            }
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty()) {
                return;
            }
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex m_mutex; // guards m_tasks, m_stopping and the start of m_thread
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};

PrintQueueModelDriver::PrintQueueModelDriver()
    : m_queue(std::make_unique<RecordQueue>())
{
}

PrintQueueModelDriver::~PrintQueueModelDriver() = default;

void PrintQueueModelDriver::Enqueue(const char* operation, std::function<bool()> request, Done done)
{
    auto task = [operation, request = std::move(request), done]() {
        bool ok = false;
        try {
            ok = request();
        } catch (const std::exception& error) {
            logFailure(operation, QString::fromLocal8Bit(error.what()));
        } catch (...) {
            logFailure(operation, QStringLiteral("unknown exception"));
        }
        if (done) {
            done(ok);
        }
    };
    try {
        m_queue->Push(std::move(task));
    } catch (const std::exception& error) {
        logFailure(operation, QStringLiteral("no worker thread: ") + QString::fromLocal8Bit(error.what()));
        if (done) {
            done(false);
        }
    }
}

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
    const PrintQueueModel record = RecordFromRequest(request, login->GetAccount(), login->GetChatId());
    Enqueue("CommitMyPrintQueue", [this, record]() { return CommitMyPrintQueue(record); }, std::move(done));
}

void PrintQueueModelDriver::ReportJobResult(const QString& uuid, bool printed, Done done)
{
    PrintQueueModel record;
    record.uuid = uuid;
    record.status = printed ? PrintQueueModel::Printed : PrintQueueModel::Failed;
    Enqueue("UpdateStatus", [this, record]() { return UpdateStatus(record); }, std::move(done));
}

bool PrintQueueModelDriver::CommitMyPrintQueue(const PrintQueueModel& record)
{
    const QStringList fields = {
        FormField("uuid", record.uuid),
        FormField("origin_email", record.origin_email),
        FormField("accept_email", record.accept_email),
        FormField("origin_uuid", record.origin_uuid),
        FormField("accept_uuid", record.accept_uuid),
        FormField("printer_name", record.printer_name),
        FormField("printer_uuid", record.printer_uuid),
        FormField("file_path", record.file_path),
        FormField("file_name", record.file_name),
        FormField("page_num", record.page_num),
        QStringLiteral("status=1"),
        FormField("file_client_path", record.file_client_path),
        FormField("did", QString::number(record.did)),
        FormField("sid", QString::number(record.sid)),
    };
    return Send("CommitMyPrintQueue", KV_SPOOL_ADD_PATH, fields.join(QLatin1Char('&')));
}

bool PrintQueueModelDriver::UpdateStatus(const PrintQueueModel& record)
{
    return Send("UpdateStatus", KV_SPOOL_UPDATE_PATH,
        FormField("uuid", record.uuid) + QLatin1Char('&') + FormField("status", QString::number(record.status)));
}

bool PrintQueueModelDriver::UpdateFilePath(const PrintQueueModel& record)
{
    return Send("UpdateFilePath", KV_SPOOL_UPDATE_PATH,
        FormField("uuid", record.uuid) + QLatin1Char('&') + FormField("file_path", record.file_path));
}

bool PrintQueueModelDriver::Send(const char* operation, const char* path, const QString& body)
{
    const QString token = Login_DataDriver::instance()->GetToken();
    if (token.isEmpty()) {
        logFailure(operation, QStringLiteral("not signed in"));
        return false;
    }
    const QString reply = ApiPost(QString::fromLatin1(path), body, token);
    Json::Value object;
    int status = -1;
    if (!PrinterListJson::ParseReply(reply, &object) || !PrinterListJson::ReadStatus(object, &status) || status != 0) {
        logFailure(operation, QStringLiteral("ret=") + reply);
        return false;
    }
    return true;
}
