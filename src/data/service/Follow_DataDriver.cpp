/*
 * Carries out Follow_DataDriver's printer-list loads, follow and white-list actions, device lists
 * and cached look-ups. Each service call reads the login token from Login_DataDriver, sends one
 * blocking request through the DataDriver helpers and parses the reply with PrinterListJson; on
 * failure it logs the reply and returns false. The three list loads share LoadPrinterList, which
 * stores the array under GROUP and then emits the reload key. The look-ups read those cached
 * arrays back, and the default-printer functions first read a row of LocalStoreDataDriver and then
 * search the arrays.
 */
#include "Follow_DataDriver.h"

#include <algorithm>

#include "CommonHelpers.h"
#include "DataReloadRelay.h"
#include "JsonReader.h"
#include "LocalStoreDataDriver.h"
#include "Login_DataDriver.h"
#include "PrinterListJson.h"
#include "ServiceUrlTable.h"

namespace {

// GROUP serves as the cache group, as the start of every log label and as the start of every
// reload key.
const QString GROUP = QStringLiteral("Follow_DataDriver");
const QString FOLLOW_LIST_KEY = QStringLiteral("LoadMyFollowPrinterList");
const QString LAN_LIST_KEY = QStringLiteral("LoadMyLanPrinterList");
const QString DEPARTMENT_LIST_KEY = QStringLiteral("LoadMyDepartmentPrinterList");
// Row of the local store that holds the default printer; both storedDefaultPrinterId and
// IsMyDefaultPrinterChosenBy read it.
constexpr int DEFAULT_PRINTER_ROW = 3000;

// For example, operationName("ApiFollow") gives "Follow_DataDriver::ApiFollow", the label under
// which a bad reply is logged.
QString operationName(const char* operation)
{
    return GROUP + QStringLiteral("::") + QLatin1String(operation);
}

} // namespace

bool Follow_DataDriver::LoadMyFollowPrinterList()
{
    return LoadPrinterList(KV_FOLLOW_PRINTER_PATH, FOLLOW_LIST_KEY);
}

bool Follow_DataDriver::LoadMyLanPrinterList()
{
    return LoadPrinterList(KV_PRINTER_WLAN_PATH, LAN_LIST_KEY);
}

bool Follow_DataDriver::LoadMyDepartmentPrinterList()
{
    return LoadPrinterList(KV_DEPARTMENT_PRINTER_PATH, DEPARTMENT_LIST_KEY);
}

// The reload key joins with "/" while the log label joins with "::", so the followed list is
// announced as "Follow_DataDriver/LoadMyFollowPrinterList" and logged as
// "Follow_DataDriver::LoadMyFollowPrinterList".
bool Follow_DataDriver::LoadPrinterList(const char* path, const QString& key)
{
    const QString token = Login_DataDriver::instance()->GetToken();
    if (token.isEmpty()) {
        return false;
    }
    int httpStatus = 0;
    const QString reply = ApiGet(QString::fromLatin1(path), QString(), token, &httpStatus);
    Json::Value list;
    // An error object answered in place of the list must not replace the list that pages and
    // the print pipeline read.
    if (!PrinterListJson::ParseReply(reply, &list) || !IsHttpOk(httpStatus) || !JsonReader::IsArray(list)) {
        PrinterListJson::LogBadReply(GROUP + QStringLiteral("::") + key, reply);
        return false;
    }
    // The list is stored before the signal is emitted, so a listener that reads the cache when the
    // signal arrives finds the new list.
    SetJsonCache(GROUP, key, list);
    emit DataReloadRelay::instance()->signalGenericReloadUIByKeyName(GROUP + QLatin1Char('/') + key, QString());
    return true;
}

// Success is judged by the "status" member of the JSON reply, not by the HTTP status, which this
// path never reads. ApiFollow accepts only 200, while ApiAddWhite also accepts 0 and 201. A reply
// with no readable status fails even when 0 is accepted.
bool Follow_DataDriver::ApiCallWithStatus(const QString& operation,
    int method,
    const QString& path,
    const QString& text,
    std::initializer_list<int> successValues)
{
    const QString token = Login_DataDriver::instance()->GetToken();
    if (token.isEmpty()) {
        return false;
    }
    // Any method other than MethodPost is sent as DELETE, and text then goes in as ApiDelete's
    // query. So callers give it its own leading "?" (ApiUnfollow), or an empty text when the id is
    // already in the path (ApiDeleteWhite).
    const QString reply = method == MethodPost ? ApiPost(path, text, token) : ApiDelete(path, text, token);
    Json::Value object;
    int status = 0;
    if (!PrinterListJson::ParseReply(reply, &object) || !PrinterListJson::ReadStatus(object, &status)
        || std::find(successValues.begin(), successValues.end(), status) == successValues.end()) {
        PrinterListJson::LogBadReply(operation, reply);
        return false;
    }
    return true;
}

bool Follow_DataDriver::ApiFollow(const QString& email)
{
    return ApiCallWithStatus(operationName("ApiFollow"),
        MethodPost,
        QString::fromLatin1(KV_FOLLOW_PATH),
        QStringLiteral("email=") + UrlPercentEncode(email),
        { 200 });
}

bool Follow_DataDriver::ApiUnfollow(const QString& email)
{
    return ApiCallWithStatus(operationName("ApiUnfollow"),
        MethodDelete,
        QString::fromLatin1(KV_FOLLOW_PATH),
        QStringLiteral("?email=") + UrlPercentEncode(email),
        { 200 });
}

bool Follow_DataDriver::ApiUnfollowById(int id)
{
    return ApiCallWithStatus(operationName("ApiUnfollowById"),
        MethodDelete,
        QString::fromLatin1(KV_FOLLOW_PATH),
        QStringLiteral("?id=") + QString::number(id),
        { 200 });
}

bool Follow_DataDriver::ApiAddWhite(const QString& email)
{
    return ApiCallWithStatus(operationName("ApiAddWhite"),
        MethodPost,
        QString::fromLatin1(KV_WHITE_PATH),
        QStringLiteral("email=") + UrlPercentEncode(email),
        { 0, 200, 201 });
}

bool Follow_DataDriver::ApiDeleteWhite(int id)
{
    return ApiCallWithStatus(operationName("ApiDeleteWhite"),
        MethodDelete,
        QString::fromLatin1(KV_WHITE_PATH) + QLatin1Char('/') + QString::number(id),
        QString(),
        { 0, 200, 201 });
}

// The parsed reply is thrown away: only "parses as JSON and HTTP 200/201" decides the result.
bool Follow_DataDriver::ApiLoadChecked(const QString& operation, const QString& path)
{
    const QString token = Login_DataDriver::instance()->GetToken();
    if (token.isEmpty()) {
        return false;
    }
    int httpStatus = 0;
    const QString reply = ApiGet(path, QString(), token, &httpStatus);
    Json::Value parsed;
    if (!PrinterListJson::ParseReply(reply, &parsed) || !IsHttpOk(httpStatus)) {
        PrinterListJson::LogBadReply(operation, reply);
        return false;
    }
    return true;
}

bool Follow_DataDriver::ApiLoadFollowList()
{
    return ApiLoadChecked(operationName("ApiLoadFollowList"), QString::fromLatin1(KV_FOLLOW_LIST_PATH));
}

bool Follow_DataDriver::ApiLoadWhiteList()
{
    return ApiLoadChecked(operationName("ApiLoadWhiteList"), QString::fromLatin1(KV_WHITE_LIST_PATH));
}

// All checks come before the loop, so a failed load leaves *devices exactly as the caller passed
// it.
bool Follow_DataDriver::LoadDevices(const QString& operation, const QString& path, std::list<UserDeviceRecord>* devices)
{
    const QString token = Login_DataDriver::instance()->GetToken();
    if (token.isEmpty() || devices == nullptr) {
        return false;
    }
    int httpStatus = 0;
    const QString reply = ApiGet(path, QString(), token, &httpStatus);
    Json::Value list;
    if (!PrinterListJson::ParseReply(reply, &list) || !IsHttpOk(httpStatus) || !JsonReader::IsArray(list)) {
        PrinterListJson::LogBadReply(operation, reply);
        return false;
    }
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& element = list[i];
        UserDeviceRecord record;
        record.SetEmail(JsonReader::Text(element, "email").toStdString());
        record.SetMac(JsonReader::Text(element, "mac").toStdString());
        record.SetLanIp(JsonReader::Text(element, "lan_ip").toStdString());
        record.SetWlanIp(JsonReader::Text(element, "wlan_ip").toStdString());
        devices->push_back(record);
    }
    return true;
}

bool Follow_DataDriver::ApiLoadMacList(const QString& pathText, std::list<UserDeviceRecord>* devices)
{
    // The text becomes one path segment: a "/", "?" or "#" in it must not reach another route.
    return LoadDevices(operationName("ApiLoadMacList"),
        QString::fromLatin1(KV_MAC_LIST_PATH) + QLatin1Char('/') + UrlPercentEncode(pathText),
        devices);
}

bool Follow_DataDriver::ApiLoadLoginFollowerList(std::list<UserDeviceRecord>* devices)
{
    // The path keeps its leading "/": the service is reached at "<root>/follow/...".
    return LoadDevices(
        operationName("ApiLoadLoginFollowerList"), QString::fromLatin1(KV_LOGIN_FOLLOWER_LIST_PATH), devices);
}

// The match is a substring test on each record's MAC, so mac "AA:BB" matches a record
// "AA:BB:CC:DD:EE:FF". An empty mac matches the first record of any non-empty list.
bool Follow_DataDriver::HasMacInList(const QString& pathText, const QString& mac)
{
    std::list<UserDeviceRecord> devices;
    if (!ApiLoadMacList(pathText, &devices)) {
        return false;
    }
    const std::string wanted = mac.toStdString();
    for (const UserDeviceRecord& device : devices) {
        if (device.GetMac().find(wanted) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Reads only the cached followed list and sends no request, so its answer is only as fresh as the
// last successful LoadMyFollowPrinterList.
bool Follow_DataDriver::IsFollowedPrinter(int id) const
{
    return PrinterListJson::ListHasId(GetJsonCache(GROUP, FOLLOW_LIST_KEY), id);
}

void Follow_DataDriver::GetPrinterInfoById(Json::Value* printer, int id) const
{
    if (printer == nullptr) {
        return;
    }
    // A printer in several lists comes from the first list of this order.
    for (const QString& key : { LAN_LIST_KEY, FOLLOW_LIST_KEY, DEPARTMENT_LIST_KEY }) {
        const Json::Value list = GetJsonCache(GROUP, key);
        if (!JsonReader::IsArray(list)) {
            continue;
        }
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            int elementId = 0;
            if (!PrinterListJson::ReadId(list[i], &elementId) || elementId != id) {
                continue;
            }
            // found is a copy of the element, so the "isDepartment" flag reaches only the caller's
            // result and never the cached list.
            Json::Value found = list[i];
            if (key == DEPARTMENT_LIST_KEY) {
                found["isDepartment"] = 1;
            }
            *printer = found;
            return;
        }
    }
}

namespace {

// The printer id of the default-printer row; false when there is no usable row.
bool storedDefaultPrinterId(int* printerId)
{
    Json::Value row;
    if (!LocalStoreDataDriver::instance()->LoadUserSettingJson(DEFAULT_PRINTER_ROW, &row)) {
        return false;
    }
    // A row without a positive id names no printer.
    return PrinterListJson::ReadInt(JsonReader::Member(row, "printerId"), printerId) && *printerId > 0;
}

} // namespace

// When the row is missing or its printerId is not positive, no look-up is made and *printer stays
// as the caller set it.
void Follow_DataDriver::GetMyDefaultPrinter(Json::Value* printer) const
{
    int printerId = 0;
    if (storedDefaultPrinterId(&printerId)) {
        GetPrinterInfoById(printer, printerId);
    }
}

// Worked cases: a stored "chosenBy" of " Alice " against account "alice" is true. A missing or
// null member is true. A member that is blank or not a string is false.
bool Follow_DataDriver::IsMyDefaultPrinterChosenBy(const QString& account) const
{
    Json::Value row;
    if (!LocalStoreDataDriver::instance()->LoadUserSettingJson(DEFAULT_PRINTER_ROW, &row)
        || !JsonReader::IsObject(row)) {
        return false;
    }
    const Json::Value& chooser = JsonReader::Member(row, DEFAULT_CHOSEN_BY);
    if (chooser.isNull()) {
        return true;
    }
    const QString chosenBy = chooser.isString() ? JsonReader::Text(row, DEFAULT_CHOSEN_BY).trimmed() : QString();
    return !chosenBy.isEmpty() && chosenBy.compare(account.trimmed(), Qt::CaseInsensitive) == 0;
}
