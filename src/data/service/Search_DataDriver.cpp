/*
 * Runs the printer-owner search. It sends one GET with the percent-encoded text, marks each object
 * in the array reply with isSaved against the followed list that Follow_DataDriver has cached,
 * then caches the marked array and announces it through DataReloadRelay.
 */
#include "Search_DataDriver.h"

#include "CommonHelpers.h"
#include "DataReloadRelay.h"
#include "Follow_DataDriver.h"
#include "JsonReader.h"
#include "Login_DataDriver.h"
#include "PrinterListJson.h"
#include "ServiceUrlTable.h"

namespace {

const QString GROUP = QStringLiteral("Search_DataDriver");
const QString RESULT_KEY = QStringLiteral("ApiLoadPrinterOwners");

} // namespace

bool Search_DataDriver::ApiLoadPrinterOwners(const QString& text)
{
    const QString token = Login_DataDriver::instance()->GetToken();
    if (token.isEmpty()) {
        return false;
    }
    // No HTTP status is asked for, so an error body is turned away only because it is not an
    // array.
    const QString reply = ApiGet(
        QString::fromLatin1(KV_QUERY_PRINTER_USER_PATH), QStringLiteral("?q=") + UrlPercentEncode(text), token);
    Json::Value results;
    // An error object is not a search result; the page keeps the last one.
    if (!PrinterListJson::ParseReply(reply, &results) || !JsonReader::IsArray(results)) {
        PrinterListJson::LogBadReply(GROUP + QStringLiteral("::") + RESULT_KEY, reply);
        return false;
    }

    // Read once before the loop; when nothing is cached, ListHasId finds no id, so every result is
    // marked 0.
    const Json::Value followed = Follow_DataDriver::instance()->GetJsonCache(
        QStringLiteral("Follow_DataDriver"), QStringLiteral("LoadMyFollowPrinterList"));
    for (Json::ArrayIndex i = 0; i < results.size(); ++i) {
        Json::Value& result = results[i];
        // Only objects can carry the mark; anything else passes through as received.
        if (!JsonReader::IsObject(result)) {
            continue;
        }
        int id = 0;
        // An object without a usable id is still marked, with 0.
        const bool saved = PrinterListJson::ReadId(result, &id) && PrinterListJson::ListHasId(followed, id);
        result["isSaved"] = saved ? 1 : 0;
    }
    // Cached before the signal, so a page that reloads on it reads the new result.
    SetJsonCache(GROUP, RESULT_KEY, results);
    emit DataReloadRelay::instance()->signalGenericReloadUIByKeyName(GROUP + QLatin1Char('/') + RESULT_KEY, QString());
    return true;
}
