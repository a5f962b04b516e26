/*
 * Fetches, saves and deletes the user's printer property configurations on the print service, and
 * looks up the one assigned to a printer. LoadMyPrinterPropList is the only writer of the two
 * cached lists, configurations and assignments. GetPrinterConfig only reads those lists, so it
 * finds nothing until a load has succeeded. Each service call first needs a non-empty login token
 * and returns false without a request when there is none.
 */
#include "PrinterPropConfig_DataDriver.h"

#include <json/json.h>

#include <QByteArray>
#include <QStringList>

#include "CommonHelpers.h"
#include "JsonReader.h"
#include "Login_DataDriver.h"
#include "PrinterListJson.h"
#include "ServiceUrlTable.h"

namespace {

const QString GROUP = QStringLiteral("PrinterPropConfig_DataDriver");
const QString CONFIG_LIST_KEY = QStringLiteral("ApiLoadMyPrinterPropList");
const QString REL_LIST_KEY = QStringLiteral("ApiLoadMyPrinterPropRelList");

// Names the operation in bad-reply logs, e.g. "PrinterPropConfig_DataDriver::SaveMyPrinterProp".
QString operationName(const char* operation)
{
    return GROUP + QStringLiteral("::") + QLatin1String(operation);
}

// Only the value is percent-encoded; the name is a fixed Latin-1 literal and goes in as it stands.
QString formField(const char* name, const QString& value)
{
    return QLatin1String(name) + QLatin1Char('=') + UrlPercentEncode(value);
}

// The integer member of an element, or false when it is missing or does not convert, so that no
// fallback can match an id.
bool readIntMember(const Json::Value& element, const char* key, int* out)
{
    // A non-object element fails here rather than yielding a default, so a malformed entry is
    // skipped instead of matching printer or config id 0.
    return JsonReader::IsObject(element) && PrinterListJson::ReadInt(JsonReader::Member(element, key), out);
}

} // namespace

bool PrinterPropConfig_DataDriver::LoadMyPrinterPropList()
{
    const QString token = Login_DataDriver::instance()->GetToken();
    if (token.isEmpty()) {
        return false;
    }
    const QString reply = ApiGet(QString::fromLatin1(KV_PRINTER_PROP_CONFIG_LIST_PATH), QString(), token);
    Json::Value object;
    // An error object of the service (a refused token, for one) carries neither list; caching it
    // would wipe the configurations the pages show and the print jobs carry.
    if (!PrinterListJson::ParseReply(reply, &object) || !JsonReader::IsObject(object)
        || !JsonReader::IsArray(JsonReader::Member(object, "configs"))
        || !JsonReader::IsArray(JsonReader::Member(object, "rel"))) {
        PrinterListJson::LogBadReply(operationName("LoadMyPrinterPropList"), reply);
        return false;
    }
    // Both lists are written only after both were checked as arrays, so the cache never pairs a
    // new configuration list with old assignments.
    SetJsonCache(GROUP, CONFIG_LIST_KEY, JsonReader::Member(object, "configs"));
    SetJsonCache(GROUP, REL_LIST_KEY, JsonReader::Member(object, "rel"));
    return true;
}

bool PrinterPropConfig_DataDriver::SaveMyPrinterProp(int id,
    const QString& name,
    const QString& value,
    const QString& lastDriver,
    int printerId)
{
    const QString token = Login_DataDriver::instance()->GetToken();
    if (token.isEmpty()) {
        return false;
    }
    QStringList fields = {
        formField("id", QString::number(id)),
        formField("name", name),
        formField("value", value),
    };
    // simplified() trims and collapses whitespace, so a driver name of only spaces leaves the
    // field out entirely.
    if (!lastDriver.simplified().isEmpty()) {
        fields.append(formField("last_suit_printer_driver", lastDriver));
    }
    // The printer id is sent in every case, 0 included.
    fields.append(formField("printer_id", QString::number(printerId)));

    const QString body = fields.join(QLatin1Char('&'));
    const QString reply = ApiPost(QString::fromLatin1(KV_PRINTER_PROP_CONFIG_PATH), body, token);
    Json::Value object;
    int status = -1;
    if (!PrinterListJson::ParseReply(reply, &object) || !PrinterListJson::ReadStatus(object, &status)
        || !(status == 0 || status == 200 || status == 201)) {
        PrinterListJson::LogBadReply(operationName("SaveMyPrinterProp"), reply);
        return false;
    }
    return true;
}

bool PrinterPropConfig_DataDriver::DeleteMyPrinterProp(int id)
{
    const QString token = Login_DataDriver::instance()->GetToken();
    if (token.isEmpty()) {
        return false;
    }
    // The id is a decimal number, so the query needs no percent-encoding.
    const QString query = QStringLiteral("?id=") + QString::number(id);
    const QString reply = ApiDelete(QString::fromLatin1(KV_PRINTER_PROP_CONFIG_PATH), query, token);
    Json::Value object;
    int status = -1;
    // Unlike the save, acceptance here rests on IsHttpOk rather than an explicit list of statuses.
    if (!PrinterListJson::ParseReply(reply, &object) || !PrinterListJson::ReadStatus(object, &status)
        || !IsHttpOk(status)) {
        PrinterListJson::LogBadReply(operationName("DeleteMyPrinterProp"), reply);
        return false;
    }
    return true;
}

QString PrinterPropConfig_DataDriver::GetPrinterConfig(int printerId, Json::Value* document)
{
    QString valueText;

    // Only the first assignment of the printer counts, also when it assigns nothing.
    int configId = 0;
    bool assigned = false;
    const Json::Value rel = GetJsonCache(GROUP, REL_LIST_KEY);
    if (JsonReader::IsArray(rel)) {
        // Example: with assignments [{printer_id:5, config_id:0}, {printer_id:5, config_id:3}] and
        // printerId 5, the first entry stops the loop with configId 0, so assigned is false and
        // the second is never read.
        for (Json::ArrayIndex i = 0; i < rel.size(); ++i) {
            int elementPrinter = 0;
            if (readIntMember(rel[i], "printer_id", &elementPrinter) && elementPrinter == printerId) {
                assigned = readIntMember(rel[i], "config_id", &configId) && configId > 0;
                break;
            }
        }
    }
    if (assigned) {
        const Json::Value configs = GetJsonCache(GROUP, CONFIG_LIST_KEY);
        if (JsonReader::IsArray(configs)) {
            for (Json::ArrayIndex i = 0; i < configs.size(); ++i) {
                int elementId = 0;
                // The first configuration with the matching id wins; later duplicates are ignored.
                if (readIntMember(configs[i], "id", &elementId) && elementId == configId) {
                    valueText = JsonReader::Text(configs[i], "value");
                    break;
                }
            }
        }
    }

    // Text that is not strict Base64, or whose bytes are not JSON, leaves the document alone.
    if (!valueText.isEmpty() && document != nullptr) {
        // toLatin1 turns any non-Latin-1 character into '?', which is not Base64, so such text
        // aborts decoding instead of being skipped.
        const QByteArray::FromBase64Result decoded
            = QByteArray::fromBase64Encoding(valueText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        Json::Value parsed;
        // The result converts to true only when decoding succeeded.
        if (decoded && JsonReader::Parse(QString::fromUtf8(decoded.decoded).toStdString(), &parsed)) {
            *document = parsed;
        }
    }
    // The raw text is returned even when it did not decode, while *document keeps what the caller
    // preset.
    return valueText;
}
