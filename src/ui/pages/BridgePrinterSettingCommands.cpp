// Bridge commands of the two popup pages that edit a listed printer's property configuration
// and the paper-source assignment of a printer of this computer.

#include <optional>

#include <json/value.h>

#include <QMap>

#include "JsonReader.h"

#include "PaperSourceProvider.h"

#include "Follow_DataDriver.h"
#include "PrinterListJson.h"

#include "PrinterPropConfig_DataDriver.h"
#include "PrinterSetting_DataDriver.h"

#include "BridgeCommands.h"
#include "BridgeReply.h"
#include "BridgeRequest.h"
#include "WebUI_DataBridge.h"

namespace {

using BridgeReply::LoadingBracket;
using BridgeReply::Status;
using BridgeReply::StatusObject;
using BridgeReply::Styled;

const QString PROP_GROUP = QStringLiteral("PrinterPropConfig_DataDriver");

// Reads from the bridge's own cache group, where other pages leave values such as the last printer
// chosen.
Json::Value bridgeCache(WebUI_DataBridge& bridge, const char* key)
{
    return bridge.GetJsonCache(QLatin1String(WebUI_DataBridge::CACHE_GROUP), QLatin1String(key));
}

// A cached list of the property driver; an empty array for anything that is not one.
Json::Value propList(const char* key)
{
    const Json::Value list = PrinterPropConfig_DataDriver::instance()->GetJsonCache(PROP_GROUP, QLatin1String(key));
    return JsonReader::IsArray(list) ? list : Json::Value(Json::arrayValue);
}

// A value that is not an object reads as failure, so a stray array or text in a list is skipped
// rather than searched.
bool readIntMember(const Json::Value& object, const char* key, int* out)
{
    return JsonReader::IsObject(object) && PrinterListJson::ReadInt(JsonReader::Member(object, key), out);
}

// The configuration the first relation of the printer names; null when that relation names
// none, or names one that is not in the list. Later relations of the printer do not count.
Json::Value configurationOf(int printerId)
{
    int configId = 0;
    bool related = false;
    // The loop stops at the first relation for the printer. If that relation has no config_id, or
    // one of 0 or below, related stays false even when a later relation names a valid one.
    for (const Json::Value& relation : propList("ApiLoadMyPrinterPropRelList")) {
        int relationPrinter = 0;
        if (readIntMember(relation, "printer_id", &relationPrinter) && relationPrinter == printerId) {
            related = readIntMember(relation, "config_id", &configId) && configId > 0;
            break;
        }
    }
    if (!related) {
        return Json::Value();
    }
    // A relation pointing at an id absent from the configuration list also ends in null.
    for (const Json::Value& config : propList("ApiLoadMyPrinterPropList")) {
        int id = 0;
        if (readIntMember(config, "id", &id) && id == configId) {
            return config;
        }
    }
    return Json::Value();
}

// A number of the pages' paper-source requests: decimal text, or 0 for anything else.
int decimal(const QString& text)
{
    // For example, "12" gives 12, while "12a" or an empty text gives 0, which then goes to the
    // settings driver unchanged.
    bool isNumber = false;
    const int number = text.toInt(&isNumber, 10);
    return isNumber ? number : 0;
}

} // namespace

namespace BridgeCommands {

QString GetCurrentPrinterPropConfig(WebUI_DataBridge& bridge, BridgeRequest&)
{
    const int printerId = JsonReader::Int(bridgeCache(bridge, "lastPrinterId"), "lastPrinterId");
    Json::Value reply = configurationOf(printerId);
    // The reply is either the configuration object with status 1 or a bare {"status":0}. Either
    // way, it then gets current_printer_info for the same printer id.
    if (JsonReader::IsObject(reply)) {
        reply["status"] = 1;
    } else {
        reply = StatusObject(0);
    }
    Json::Value info;
    Follow_DataDriver::instance()->GetPrinterInfoById(&info, printerId);
    reply["current_printer_info"] = info;
    return Styled(reply);
}

QString SetCurrentPrinterPropConfig(WebUI_DataBridge&, BridgeRequest& request)
{
    const Json::Value& args = request.Value("args");
    unsigned id = 0;
    unsigned printerId = 0;
    QString name;
    QString value;
    QString driver;
    // args must be an object or null. The checks stop at the first member that fails to read, and
    // the reply is then the empty text, as for any ill-typed request.
    const bool wellTyped = (args.isNull() || args.isObject())
        && BridgeRequest::ReadUInt(JsonReader::Member(args, "id"), &id)
        && BridgeRequest::ReadText(JsonReader::Member(args, "name"), &name)
        && BridgeRequest::ReadText(JsonReader::Member(args, "value"), &value)
        && BridgeRequest::ReadText(JsonReader::Member(args, "suit_printer_driver"), &driver)
        && BridgeRequest::ReadUInt(JsonReader::Member(args, "printer_id"), &printerId);
    if (!wellTyped) {
        return QString();
    }
    bool saved = false;
    {
        LoadingBracket loading;
        PrinterPropConfig_DataDriver* configs = PrinterPropConfig_DataDriver::instance();
        saved = configs->SaveMyPrinterProp(static_cast<int>(id), name, value, driver, static_cast<int>(printerId));
        if (saved) {
            // The list is reloaded only after a successful save, so its cache shows the saved
            // configuration when the page next asks.
            configs->LoadMyPrinterPropList();
        }
    }
    return Status(saved);
}

QString OpenSetPrinterSourceConfig(WebUI_DataBridge& bridge, BridgeRequest&)
{
    // The share page leaves a local printer entry ("printer_name"); "PrinterName" is read too.
    const Json::Value last = bridgeCache(bridge, "lastLocalPrinter");
    QString name = JsonReader::Text(last, "printer_name");
    // The share page's entry is tried first; "PrinterName" is used only when "printer_name" is
    // empty or absent.
    if (name.isEmpty()) {
        name = JsonReader::Text(last, "PrinterName");
    }

    PrinterSetting_DataDriver* settings = PrinterSetting_DataDriver::instance();
    // No name, or a printer the print system does not know: no sources (never another printer's).
    Json::Value sourceList;
    if (!name.isEmpty()) {
        // An empty optional leaves sourceList null. Otherwise each source id becomes a
        // decimal-text key; for example, source 7 becomes "7", mapped to the settings driver's
        // name for 7.
        if (const std::optional<QList<int>> sources = platform::paperSourceProvider().sources(name)) {
            sourceList = Json::Value(Json::objectValue);
            for (const int source : *sources) {
                sourceList[QString::number(source).toStdString()] = settings->GetPaperSourceName(source).toStdString();
            }
        }
    }
    Json::Value sizes(Json::objectValue);
    const QMap<int, QString> sizeNames = settings->PaperSizeNames();
    // The paper sizes are listed whatever the printer, keyed by the decimal text of each size id.
    for (auto it = sizeNames.cbegin(); it != sizeNames.cend(); ++it) {
        sizes[QString::number(it.key()).toStdString()] = it.value().toStdString();
    }

    Json::Value reply(Json::objectValue);
    reply["paperSourceList"] = sourceList;
    reply["paperSize"] = sizes;
    // The cached entry is echoed back, so the page can show which printer the sources belong to.
    reply["lastLocalPrinter"] = last;
    return Styled(reply);
}

QString OperatePaperSourceReletion(WebUI_DataBridge&, BridgeRequest& request)
{
    // All members are read first and checked once by IsRefused. A wrongly typed flag therefore
    // gives the empty text even when the numbers are fine.
    const bool remove = request.Flag("isDel");
    const int paperSize = decimal(request.Text("paperSize"));
    const int paperSource = decimal(request.Text("paperSource"));
    const QString driverName = request.Text("driverName");
    if (request.IsRefused()) {
        return QString();
    }
    PrinterSetting_DataDriver* settings = PrinterSetting_DataDriver::instance();
    // A delete needs only the size and driver; the source number matters only when saving.
    const bool done = remove ? settings->DeletePaperSource(paperSize, driverName)
                             : settings->SavePaperSource(paperSize, paperSource, driverName);
    return Status(done);
}

QString LoadPaperSourceReletion(WebUI_DataBridge&, BridgeRequest& request)
{
    const QString driverName = request.Text("driverName");
    if (request.IsRefused()) {
        return QString();
    }
    Json::Value rows;
    // The driver fills rows for this driver name; the reply wraps them under "data" whatever they
    // hold.
    PrinterSetting_DataDriver::instance()->FillPaperKeyMaps(driverName, &rows);
    Json::Value reply(Json::objectValue);
    reply["data"] = rows;
    return Styled(reply);
}

} // namespace BridgeCommands
