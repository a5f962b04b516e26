/*
 * Implements the shared reply reads on top of JsonReader: ReadInt underlies ReadStatus and ReadId,
 * ListHasId walks an array through ReadId, and LogBadReply writes the failure line the drivers
 * share.
 */
#include "PrinterListJson.h"

#include <climits>

#include "JsonReader.h"
#include "LogData.h"

namespace PrinterListJson {

bool ReadInt(const Json::Value& value, int* out)
{
    if (value.isNull()) {
        return false;
    }
    // A value that converts gives the same number whatever the fallback; one that does not
    // gives each fallback back.
    const int first = JsonReader::ToInt(value, INT_MIN);
    const int second = JsonReader::ToInt(value, INT_MAX);
    // For example, the text "12" gives 12 under both fallbacks and is kept, while "abc" gives
    // INT_MIN and INT_MAX, which differ, so it fails.
    if (first != second) {
        return false;
    }
    *out = first;
    return true;
}

bool ParseReply(const QString& reply, Json::Value* out)
{
    return JsonReader::Parse(reply.toStdString(), out);
}

bool ReadStatus(const Json::Value& reply, int* status)
{
    return JsonReader::IsObject(reply) && ReadInt(JsonReader::Member(reply, "status"), status);
}

bool ReadId(const Json::Value& printer, int* id)
{
    return JsonReader::IsObject(printer) && ReadInt(JsonReader::Member(printer, "id"), id);
}

bool ListHasId(const Json::Value& list, int id)
{
    if (!JsonReader::IsArray(list)) {
        return false;
    }
    // Stops at the first match; an element without a readable id is skipped, not treated as an
    // error.
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        int elementId = 0;
        if (ReadId(list[i], &elementId) && elementId == id) {
            return true;
        }
    }
    return false;
}

void LogBadReply(const QString& operation, const QString& reply)
{
    // Level 2 makes this the warning line the header describes.
    LogData::instance()->WriteLog(operation + QStringLiteral(":bad ret=") + reply, 2);
}

} // namespace PrinterListJson
