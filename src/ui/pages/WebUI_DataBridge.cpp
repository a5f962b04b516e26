/*
 * Serves the commands that embedded pages send as JSON text. WebUIBridgeCall parses the text,
 * reads "cmd" and runs the first COMMANDS entry of that name with the bridge and the parsed
 * request; the handler's returned text is the page's answer. Most handlers read their members
 * first and answer the empty text, before changing anything, when the request is marked refused.
 * The printer popup openers store what their popup needs in the bridge cache under lastSearchKey,
 * lastPrinterId or lastLocalPrinter, then open the one shared popup form; GetCacheValue answers
 * such a key with the stored object. A parse failure, an unknown command or any exception ends in
 * the empty text.
 */
#include "WebUI_DataBridge.h"

#include <exception>
#include <string>

#include <json/value.h>

#include <QStringList>
#include <QUrl>

#include "JsonReader.h"
#include "LogData.h"
#include "PageLinks.h"
#include "ShellHelpers.h"

#include "DataDriver.h"
#include "Login2_DataDriver.h"
#include "Login_DataDriver.h"
#include "ServiceRoots.h"

#include "BridgeCommands.h"
#include "BridgeReply.h"
#include "BridgeRequest.h"
#include "UiDriverManager.h"

namespace {

const QString POPUP_FORM_KEY = QStringLiteral("PopupCommonWebUi");
const QString SEARCH_PRINTER_POPUP = QStringLiteral("查找打印机|popSearchPrinter");
const QString PRINTER_PROP_POPUP = QStringLiteral("设置打印机属性|popSetPrinterProp");
const QString LOCAL_CONFIG_POPUP = QStringLiteral("配置本地打印机|popSetPrinterLocalConfig");
// Stands in for "|" in a popup title: the stage splits "title|page" at the first "|".
const QString TITLE_BAR_STAND_IN = QStringLiteral("｜");

using BridgeReply::LoadingBracket;
using BridgeReply::StatusObject;
using BridgeReply::Styled;
using Command = QString (*)(WebUI_DataBridge& bridge, BridgeRequest& request);

// Every popup goes through the same form key, so the "title|page" text alone decides what the
// popup shows.
void OpenPopup(const QString& titleAndPage)
{
    UiDriverManager::instance()->Slot_ShowFormOnStageLevelByKeyName(POPUP_FORM_KEY, titleAndPage);
}

QString GetCacheValue(WebUI_DataBridge& bridge, BridgeRequest& request)
{
    const QString key = request.Text("key");
    if (request.IsRefused()) {
        return QString();
    }
    // For key "lastPrinterId" this answers the whole reply object SetPrinterProp stored,
    // lastPrinterId member included.
    return Styled(bridge.GetJsonCache(QLatin1String(WebUI_DataBridge::CACHE_GROUP), key));
}

QString GetLoginUserInfo(WebUI_DataBridge&, BridgeRequest&)
{
    Json::Value reply(Json::objectValue);
    reply["userId"] = Login2_DataDriver::instance()->GetUserId();
    reply["token"] = Login_DataDriver::instance()->GetToken().toStdString();
    return Styled(reply);
}

QString UpdateUserNickOnUI(WebUI_DataBridge&, BridgeRequest& request)
{
    const QString nick = request.Text("newNick");
    if (request.IsRefused()) {
        return QString();
    }
    Login_DataDriver::instance()->SetNick(nick);
    UiDriverManager::instance()->UpdateTopBarUser(nick.toStdString(), std::string());
    return QString();
}

// One request to the print service with the user's token. Names and values of "args" are
// percent-encoded like every other form the client sends, so a value holding "&" or "=" stays
// one value.
QString WebApi(WebUI_DataBridge&, BridgeRequest& request)
{
    const QString action = request.Text("action");
    const QString opt = request.Text("opt").toLower();
    const BridgeRequest::Pieces args = request.Members("args");
    if (request.IsRefused()) {
        return QString();
    }
    QStringList pieces;
    for (const auto& arg : args) {
        pieces << DataDriver::UrlEncode(arg.first) + QLatin1Char('=') + DataDriver::UrlEncode(arg.second);
    }
    // get and delete receive the pairs as a query such as "?a=1&b=2", patch and post the bare
    // "a=1&b=2"; with no args both are empty, so no lone "?" is sent.
    const QString joined = pieces.join(QLatin1Char('&'));
    const QString query = joined.isEmpty() ? QString() : QLatin1Char('?') + joined;

    // The token is read on each call and a new DataDriver serves just this request.
    const QString token = Login_DataDriver::instance()->GetToken();
    DataDriver rest;
    QString reply;
    // opt was lowercased, so "GET" counts as get; any other value, the empty text included, is
    // sent as a post.
    if (opt == QLatin1String("get")) {
        reply = rest.ApiGet(action, query, token);
    } else if (opt == QLatin1String("delete")) {
        reply = rest.ApiDelete(action, query, token);
    } else if (opt == QLatin1String("patch")) {
        reply = rest.ApiPatch(action, joined, token);
    } else {
        reply = rest.ApiPost(action, joined, token);
    }
    // Pages only ever get JSON: an error page or a failed call is the empty text.
    if (!JsonReader::Parse(reply.toStdString(), nullptr)) {
        return QString();
    }
    return reply;
}

// Only web addresses go to the system browser: a page must not make the desktop open local
// files or hand other schemes to whatever application claims them.
QString WebOpenLocalBrowse(WebUI_DataBridge&, BridgeRequest& request)
{
    const QString text = request.Text("openUrl");
    if (request.IsRefused()) {
        return QString();
    }
    const QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    // A host is required too, so "http:foo" is refused along with "file:" and "mailto:" links.
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        LogData::instance()->WriteLog(
            QStringLiteral("@WebUI_DataBridge::WebOpenLocalBrowse#refused a URL that is not http(s)"), 2);
        return QString();
    }
    PageLinks::OpenOrShow(url, nullptr);
    return QString();
}

QString OpenPopupCommonWebUi(WebUI_DataBridge&, BridgeRequest& request)
{
    const QString url = request.Text("url");
    QString title = request.Text("title");
    if (request.IsRefused()) {
        return QString();
    }
    // The bracket lives until the return, so it spans opening the popup.
    LoadingBracket loading;
    // A title "A|B" becomes "A｜B", so the stage's first "|" is the one added below.
    title.replace(QLatin1Char('|'), TITLE_BAR_STAND_IN);
    const QString fullUrl = QString::fromStdString(ServiceRoots::WebUrl()) + url;
    OpenPopup(title + QLatin1Char('|') + fullUrl);
    return Styled(StatusObject(1));
}

QString OpenSearchPrinter(WebUI_DataBridge& bridge, BridgeRequest& request)
{
    const QString key = request.Text("key");
    if (request.IsRefused()) {
        return QString();
    }
    LoadingBracket loading;
    Json::Value reply = StatusObject(1);
    reply["lastSearchKey"] = key.toStdString();
    // Stored before the popup opens, so the value is already in the cache when the popup's page
    // asks for it.
    bridge.SetJsonCache(QLatin1String(WebUI_DataBridge::CACHE_GROUP), QStringLiteral("lastSearchKey"), reply);
    OpenPopup(SEARCH_PRINTER_POPUP);
    return Styled(reply);
}

QString SetPrinterProp(WebUI_DataBridge& bridge, BridgeRequest& request)
{
    const unsigned printerId = request.UInt("key");
    if (request.IsRefused()) {
        return QString();
    }
    Json::Value reply = StatusObject(1);
    reply["lastPrinterId"] = printerId;
    bridge.SetJsonCache(QLatin1String(WebUI_DataBridge::CACHE_GROUP), QStringLiteral("lastPrinterId"), reply);
    OpenPopup(PRINTER_PROP_POPUP);
    return Styled(reply);
}

QString OpenSetPrinterLocalConfig(WebUI_DataBridge& bridge, BridgeRequest& request)
{
    // The member goes into the cache as the page sent it, of whatever JSON type, and GetCacheValue
    // later answers that value.
    bridge.SetJsonCache(QLatin1String(WebUI_DataBridge::CACHE_GROUP),
        QStringLiteral("lastLocalPrinter"),
        request.Value("lastLocalPrinter"));
    OpenPopup(LOCAL_CONFIG_POPUP);
    return Styled(StatusObject(1));
}

// One row of the dispatch table: a page command name and the function that serves it.
struct CommandEntry
{
    const char* name;
    Command run; // nullptr: known to the pages, not served yet; answers the empty text
};

// Compared in this order, exactly and case-sensitively; the first equal name runs.
const CommandEntry COMMANDS[] = {
    { "GetCacheValue", &GetCacheValue },
    { "GetLoginUserInfo", &GetLoginUserInfo },
    { "UpdateUserNickOnUI", &UpdateUserNickOnUI },
    { "WebApi", &WebApi },
    { "WebOpenLocalBrowse", &WebOpenLocalBrowse },
    { "OpenPopupCommonWebUi", &OpenPopupCommonWebUi },
    { "OpenSearchPrinter", &OpenSearchPrinter },
    { "ApiSearchPrinter", &BridgeCommands::ApiSearchPrinter },
    { "ApiAddFollow", &BridgeCommands::ApiAddFollow },
    { "ApiDeleteFollow", &BridgeCommands::ApiDeleteFollow },
    { "ApiGetPrinterList", &BridgeCommands::ApiGetPrinterList },
    { "ChangeMyDefaultPrinter", &BridgeCommands::ChangeMyDefaultPrinter },
    { "ReloadMyPrinterList", &BridgeCommands::ReloadMyPrinterList },
    { "GetMyLocalPrinterList", &BridgeCommands::GetMyLocalPrinterList },
    { "ChangeShareMyLocalPrinter", &BridgeCommands::ChangeShareMyLocalPrinter },
    { "SetPrinterProp", &SetPrinterProp },
    { "GetCurrentPrinterPropConfig", &BridgeCommands::GetCurrentPrinterPropConfig },
    { "SetCurrentPrinterPropConfig", &BridgeCommands::SetCurrentPrinterPropConfig },
    { "InstallPrinter", &BridgeCommands::InstallPrinter },
    { "OpenSetPrinterLocalConfig", &OpenSetPrinterLocalConfig },
    { "OpenSetPrinterSourceConfig", &BridgeCommands::OpenSetPrinterSourceConfig },
    { "OperatePaperSourceReletion", &BridgeCommands::OperatePaperSourceReletion },
    { "LoadPaperSourceReletion", &BridgeCommands::LoadPaperSourceReletion },
};

} // namespace

WebUI_DataBridge::WebUI_DataBridge() = default;

QString WebUI_DataBridge::WebUIBridgeCall(QString request)
{
    // Whatever a page sends, the page gets an answer and the program keeps running: nothing
    // may leave this slot, which the web engine calls from the page's script.
    try {
        BridgeRequest parsed;
        // A request the parser rejects gets the empty answer and runs nothing.
        if (!BridgeRequest::Parse(request, &parsed)) {
            return QString();
        }
        const QString cmd = parsed.Text("cmd");
        // When reading "cmd" marks the request refused, no command is looked up.
        if (parsed.IsRefused()) {
            return QString();
        }
        for (const CommandEntry& entry : COMMANDS) {
            // A linear scan, so "webapi" or "WebApi " matches no entry and falls through to the
            // empty answer below.
            if (cmd == QLatin1String(entry.name)) {
                return entry.run != nullptr ? entry.run(*this, parsed) : QString();
            }
        }
    } catch (const std::exception& e) {
        // Logged at level 2; the call then still answers the empty text below.
        LogData::instance()->WriteLog(QStringLiteral("@WebUI_DataBridge::WebUIBridgeCall#") + QString::fromUtf8(e.what()), 2);
    } catch (...) {
        LogData::instance()->WriteLog(QStringLiteral("@WebUI_DataBridge::WebUIBridgeCall#unknown failure"), 2);
    }
    // Also the answer for a command name that no entry matches.
    return QString();
}
