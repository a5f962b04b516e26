#include "PrintQueueModelDriver.h"

#include <exception>
#include <thread>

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

// Runs the request on a detached thread; the driver is a singleton that is never destroyed.
void runDetached(const char* operation, std::function<bool()> request, PrintQueueModelDriver::Done done)
{
    std::thread([operation, request, done]() {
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
    }).detach();
}

} // namespace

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
    runDetached("CommitMyPrintQueue", [this, record]() { return CommitMyPrintQueue(record); }, std::move(done));
}

void PrintQueueModelDriver::ReportJobResult(const QString& uuid, bool printed, Done done)
{
    PrintQueueModel record;
    record.uuid = uuid;
    record.status = printed ? PrintQueueModel::Printed : PrintQueueModel::Failed;
    runDetached("UpdateStatus", [this, record]() { return UpdateStatus(record); }, std::move(done));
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
