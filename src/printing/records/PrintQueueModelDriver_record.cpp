// A print-queue record (the fields of one job's record as the print service keeps them), and
// the driver's own list of records.

#include "PrintQueueModelDriver.h"

#include <mutex>
#include <utility>

// Takes the list by value and moves it in under the mutex, replacing every earlier record; the
// getters below lock the same mutex, so they never see a half-replaced list.
void PrintQueueModelDriver::SetRecords(QList<PrintQueueModel> records)
{
    std::lock_guard<std::mutex> lock(m_recordsMutex);
    m_records = std::move(records);
}

// Appends to the caller's list without clearing it, so entries already there stay; only a status
// exactly equal to Requested matches.
void PrintQueueModelDriver::GetRequestedRecords(QList<PrintQueueModel>& records) const
{
    std::lock_guard<std::mutex> lock(m_recordsMutex);
    for (const PrintQueueModel& record : m_records) {
        if (record.status == PrintQueueModel::Requested) {
            records.append(record);
        }
    }
}

// Any status above Requested counts as finished; a status below Requested falls into neither this
// list nor the requested one.
void PrintQueueModelDriver::GetFinishedRecords(QList<PrintQueueModel>& records) const
{
    std::lock_guard<std::mutex> lock(m_recordsMutex);
    for (const PrintQueueModel& record : m_records) {
        if (record.status > PrintQueueModel::Requested) {
            records.append(record);
        }
    }
}

// A new record always starts as Requested, so it shows in GetRequestedRecords until SetStatus
// raises it; the page count is kept as decimal text, e.g. 12 becomes "12".
PrintQueueModel::PrintQueueModel(const QString& uuid,
    const QString& originEmail,
    const QString& acceptEmail,
    const QString& originUuid,
    const QString& acceptUuid,
    const QString& printerName,
    const QString& printerUuid,
    const QString& fileName,
    const QString& fileClientPath,
    int pageCount,
    int did,
    int sid)
    : uuid(uuid)
    , origin_email(originEmail)
    , accept_email(acceptEmail)
    , origin_uuid(originUuid)
    , accept_uuid(acceptUuid)
    , printer_name(printerName)
    , printer_uuid(printerUuid)
    , file_name(fileName)
    , page_num(QString::number(pageCount))
    , file_client_path(fileClientPath)
    , status(Requested)
    , did(did)
    , sid(sid)
{
}

// No range check: any int is stored, and the driver's two getters sort the record only by
// comparing it with Requested.
void PrintQueueModel::SetStatus(int value)
{
    status = value;
}

QString PrintQueueModel::GetUuid() const
{
    return uuid;
}

QString PrintQueueModel::GetOriginEmail() const
{
    return origin_email;
}

QString PrintQueueModel::GetAcceptEmail() const
{
    return accept_email;
}

QString PrintQueueModel::GetOriginUuid() const
{
    return origin_uuid;
}

QString PrintQueueModel::GetAcceptUuid() const
{
    return accept_uuid;
}

QString PrintQueueModel::GetPrinterName() const
{
    return printer_name;
}

QString PrintQueueModel::GetPrinterUuid() const
{
    return printer_uuid;
}

QString PrintQueueModel::GetFileName() const
{
    return file_name;
}

QString PrintQueueModel::GetFilePath() const
{
    return file_path;
}

// Returns text, not a number: the constructor's int page count as converted by QString::number.
QString PrintQueueModel::GetPageNum() const
{
    return page_num;
}

// The driver's two getters compare this with Requested to split records into requested and
// finished.
int PrintQueueModel::GetStatus() const
{
    return status;
}

QString PrintQueueModel::GetFileClientPath() const
{
    return file_client_path;
}

int PrintQueueModel::GetDid() const
{
    return did;
}

int PrintQueueModel::GetSid() const
{
    return sid;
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
