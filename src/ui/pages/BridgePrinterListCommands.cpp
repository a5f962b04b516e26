// Bridge commands of the search, index and share pages: searching printer owners, following
// them, the followed, LAN and department lists with the default printer, this computer's
// printers and their sharing, and the installation of a virtual printer for a listed printer.

#include <string>

#include <json/value.h>

#include <QMap>

#include "JsonReader.h"
#include "LogData.h"

#include "Follow_DataDriver.h"
#include "HeldJobRelease.h"
#include "LocalPrinter_DataDriver.h"
#include "LocalStoreDataDriver.h"
#include "Login_DataDriver.h"
#include "PersonPrinter_DataDriver.h"
#include "PrinterListJson.h"
#include "Search_DataDriver.h"

#include "BridgeCommands.h"
#include "BridgeReply.h"
#include "BridgeRequest.h"
#include "UiDriverManager.h"
#include "WebUI_DataBridge.h"

namespace {

using BridgeReply::LoadingBracket;
using BridgeReply::Status;
using BridgeReply::Styled;

constexpr int DEFAULT_PRINTER_ROW = 3000;
constexpr int SEARCH_MIN_LENGTH = 3;
constexpr int SEARCH_MAX_LENGTH = 50;

const QString FOLLOW_GROUP = QStringLiteral("Follow_DataDriver");
const char* const LAN = "Lan";
const char* const FOLLOW = "Follow";
const char* const DEPARTMENT = "Department";

const QString SEARCH_TEXT_NOTICE = QStringLiteral("请输入3-50长度的中英文或符号.@_-");
const QString FOLLOW_OK_NOTICE = QStringLiteral("保存成功，主界面已显示该用户的所有共享打印机");
const QString FOLLOW_FAILED_NOTICE = QStringLiteral("保存失败");
const QString FOLLOW_SELF_NOTICE = QStringLiteral(
    "不能保存自己共享出去的打印机;本软件仅用于不同电脑间打印,本机打印请使用windows原生打印");
const QString UNFOLLOW_OK_NOTICE = QStringLiteral("已成功取消关注该用户的所有共享打印机");
const QString UNFOLLOW_FAILED_NOTICE = QStringLiteral("删除失败");
const QString RELOAD_OK_NOTICE = QStringLiteral("已刷新成功");
const QString RELOAD_FAILED_NOTICE = QStringLiteral("刷新失败");
const QString SHARE_OK_NOTICE = QStringLiteral("操作成功");
const QString SHARE_FAILED_NOTICE = QStringLiteral("操作失败");

void notice(bool ok, const QString& okText, const QString& failedText)
{
    UiDriverManager::instance()->Slot_show_msg_notice(ok ? okText : failedText, ok);
}

void logWarning(const char* command, const QString& detail)
{
    LogData::instance()->WriteLog(
        QStringLiteral("@WebUI_DataBridge::%1#%2").arg(QLatin1String(command), detail), 2);
}

// A copy of a cached printer list; null when nothing usable is cached. Only arrays are lists:
// the service's error object must not reach the pages as one.
Json::Value cachedList(const QString& group, const QString& key, const DataCache& cache)
{
    const Json::Value list = cache.GetJsonCache(group, key);
    return JsonReader::IsArray(list) ? list : Json::Value();
}

Json::Value followList(const char* key)
{
    return cachedList(FOLLOW_GROUP, QLatin1String(key), *Follow_DataDriver::instance());
}

Json::Value localPrinters()
{
    return cachedList(QStringLiteral("LocalPrinter_DataDriver"),
        QStringLiteral("GetUsefulLocalPrinter"),
        *LocalPrinter_DataDriver::instance());
}

Json::Value sharedPrinters()
{
    return cachedList(QStringLiteral("PersonPrinter_DataDriver"),
        QStringLiteral("ApiLoadPersonPrinterList"),
        *PersonPrinter_DataDriver::instance());
}

// True when the member is a string with exactly these bytes.
bool textEquals(const Json::Value& object, const char* key, const std::string& text)
{
    const Json::Value& value = JsonReader::Member(object, key);
    return value.isString() && value.asString() == text;
}

// The user's share of the local printer: the shared printer of this machine (its chat id)
// with the local printer's name and driver, compared byte for byte; null when not shared.
const Json::Value* shareOf(const Json::Value& local, const Json::Value& shared, const std::string& chatId)
{
    const Json::Value& name = JsonReader::Member(local, "printer_name");
    const Json::Value& driver = JsonReader::Member(local, "driver_name");
    if (!name.isString() || !driver.isString()) {
        return nullptr;
    }
    for (const Json::Value& share : shared) {
        if (textEquals(share, "print_mid", chatId) && textEquals(share, "print_name", name.asString())
            && textEquals(share, "print_code", driver.asString())) {
            return &share;
        }
    }
    return nullptr;
}

// ---- default printer ---------------------------------------------------------------------

// chosenBy: the login that chose it on the page; empty for one the printer list picked, to
// which jobs held for want of a default go only once its host is online.
bool saveDefaultPrinter(int printerId, const char* flag, const QString& chosenBy)
{
    Json::Value row(Json::objectValue);
    row["printerId"] = printerId;
    row["flag"] = flag;
    row[Follow_DataDriver::DEFAULT_CHOSEN_BY] = chosenBy.toStdString();
    if (!LocalStoreDataDriver::instance()->SaveUserSettingJson(DEFAULT_PRINTER_ROW, row)) {
        return false;
    }
    // Jobs held for want of a default printer go now, not at the next look.
    QMetaObject::invokeMethod(
        UiDriverManager::instance(),
        [] {
            if (HeldJobRelease* held = UiDriverManager::instance()->HeldJobs()) {
                held->Check();
            }
        },
        Qt::QueuedConnection);
    return true;
}

// The only names a default-printer row may hold.
bool isListName(const QString& flag)
{
    return flag == QLatin1String(LAN) || flag == QLatin1String(FOLLOW) || flag == QLatin1String(DEPARTMENT);
}

// ---- virtual printer installation --------------------------------------------------------

// True when the Lan, Follow or Department list holds a printer with this id and name.
bool isListedPrinter(int printerId, const QString& name)
{
    const std::string wanted = name.toStdString();
    for (const char* key : { "LoadMyLanPrinterList", "LoadMyFollowPrinterList", "LoadMyDepartmentPrinterList" }) {
        for (const Json::Value& printer : followList(key)) {
            int id = 0;
            if (PrinterListJson::ReadId(printer, &id) && id == printerId && textEquals(printer, "print_name", wanted)) {
                return true;
            }
        }
    }
    return false;
}

// A name the installer can carry: its command line separates fields with "#" and the folder
// with ":", and a "%" could be read as a placeholder; control characters make no printer name.
bool isInstallableName(const QString& name)
{
    if (name.trimmed().isEmpty()) {
        return false;
    }
    for (const QChar ch : name) {
        if (ch.category() == QChar::Other_Control || ch == QLatin1Char('#') || ch == QLatin1Char(':')
            || ch == QLatin1Char('%')) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace BridgeCommands {

QString ApiSearchPrinter(WebUI_DataBridge&, BridgeRequest& request)
{
    const QString key = request.Text("key");
    if (request.IsRefused()) {
        return QString();
    }
    const int length = key.simplified().size();
    if (length < SEARCH_MIN_LENGTH || length > SEARCH_MAX_LENGTH) {
        UiDriverManager::instance()->Slot_show_msg_notice(SEARCH_TEXT_NOTICE, false);
        return Status(false);
    }
    Search_DataDriver* search = Search_DataDriver::instance();
    bool found = false;
    {
        LoadingBracket loading;
        // The text goes out as typed (percent-encoded by the driver); only the check trims it.
        found = search->ApiLoadPrinterOwners(key);
    }
    if (!found) {
        return Status(false);
    }
    return Styled(search->GetJsonCache(QStringLiteral("Search_DataDriver"), QStringLiteral("ApiLoadPrinterOwners")));
}

QString ApiAddFollow(WebUI_DataBridge&, BridgeRequest& request)
{
    const QString email = request.Text("email");
    if (request.IsRefused()) {
        return QString();
    }
    // The service keeps accounts in lower case; a differently written own address is still one's own.
    const QString account = Login_DataDriver::instance()->GetAccount().trimmed().toLower();
    if (!account.isEmpty() && email.trimmed().toLower() == account) {
        UiDriverManager::instance()->Slot_show_msg_notice(FOLLOW_SELF_NOTICE, false);
        return Status(false);
    }
    bool followed = false;
    {
        LoadingBracket loading;
        Follow_DataDriver* follow = Follow_DataDriver::instance();
        followed = follow->ApiFollow(email);
        if (followed) {
            follow->LoadMyFollowPrinterList();
            UiDriverManager::instance()->Slot_TopBar_TabNavigation_Switch(UiDriverManager::UI_PAGE_SEARCH_PRINTER);
        }
    }
    notice(followed, FOLLOW_OK_NOTICE, FOLLOW_FAILED_NOTICE);
    return Status(followed);
}

QString ApiDeleteFollow(WebUI_DataBridge&, BridgeRequest& request)
{
    const QString email = request.Text("email");
    if (request.IsRefused()) {
        return QString();
    }
    bool unfollowed = false;
    {
        LoadingBracket loading;
        Follow_DataDriver* follow = Follow_DataDriver::instance();
        unfollowed = follow->ApiUnfollow(email);
        if (unfollowed) {
            follow->LoadMyFollowPrinterList();
        }
    }
    notice(unfollowed, UNFOLLOW_OK_NOTICE, UNFOLLOW_FAILED_NOTICE);
    return Status(unfollowed);
}

QString ApiGetPrinterList(WebUI_DataBridge& bridge, BridgeRequest&)
{
    Json::Value lan = followList("LoadMyLanPrinterList");
    Json::Value follow = followList("LoadMyFollowPrinterList");
    Json::Value department = followList("LoadMyDepartmentPrinterList");

    bool marked = bridge.MarkDefaultPrinter(&lan, LAN);
    marked = bridge.MarkDefaultPrinter(&follow, FOLLOW) || marked;
    marked = bridge.MarkDefaultPrinter(&department, DEPARTMENT) || marked;
    if (!marked) {
        marked = bridge.SetFirstAsDefaultPrinter(&department, DEPARTMENT) || bridge.SetFirstAsDefaultPrinter(&lan, LAN)
            || bridge.SetFirstAsDefaultPrinter(&follow, FOLLOW);
    }

    Json::Value reply(Json::objectValue);
    reply["Lan"] = lan;
    reply["LanSize"] = lan.size();
    reply["Follow"] = follow;
    reply["FollowSize"] = follow.size();
    reply["Department"] = department;
    reply["DepartmentSize"] = department.size();
    reply["TotalSize"] = lan.size() + follow.size() + department.size();
    return Styled(reply);
}

QString ChangeMyDefaultPrinter(WebUI_DataBridge&, BridgeRequest& request)
{
    const QString key = request.Text("key");
    const QString flag = request.Text("flag");
    if (request.IsRefused()) {
        return QString();
    }
    // A row that names no list, or no printer, would be overwritten by the next list read.
    bool isNumber = false;
    const int printerId = key.toInt(&isNumber, 10);
    if (!isNumber || printerId <= 0 || !isListName(flag)) {
        return Status(false);
    }
    return Status(
        saveDefaultPrinter(printerId, flag.toUtf8().constData(), Login_DataDriver::instance()->GetAccount()));
}

QString ReloadMyPrinterList(WebUI_DataBridge&, BridgeRequest&)
{
    bool reloaded = false;
    {
        LoadingBracket loading;
        Follow_DataDriver* follow = Follow_DataDriver::instance();
        // All three are asked for, whatever the first answers; any failure is the page's failure.
        const bool followed = follow->LoadMyFollowPrinterList();
        const bool lan = follow->LoadMyLanPrinterList();
        const bool department = follow->LoadMyDepartmentPrinterList();
        reloaded = followed && lan && department;
    }
    notice(reloaded, RELOAD_OK_NOTICE, RELOAD_FAILED_NOTICE);
    return Status(reloaded);
}

QString GetMyLocalPrinterList(WebUI_DataBridge&, BridgeRequest&)
{
    Json::Value locals = localPrinters();
    const Json::Value shared = sharedPrinters();
    const std::string chatId = Login_DataDriver::instance()->GetChatId().toStdString();
    for (Json::Value& local : locals) {
        const Json::Value* share = shareOf(local, shared, chatId);
        int shareId = 0;
        if (share != nullptr && PrinterListJson::ReadId(*share, &shareId)) {
            local["share_id"] = shareId;
            local["share_status"] = 1;
        }
    }
    return Styled(locals);
}

QString ChangeShareMyLocalPrinter(WebUI_DataBridge&, BridgeRequest& request)
{
    const QString key = request.Text("key");
    if (request.IsRefused()) {
        return QString();
    }
    const std::string name = key.toStdString();
    const Json::Value locals = localPrinters();
    const Json::Value* local = nullptr;
    for (const Json::Value& printer : locals) {
        if (textEquals(printer, "printer_name", name)) {
            local = &printer;
            break;
        }
    }
    if (local == nullptr) {
        return Status(false);
    }
    const QString chatId = Login_DataDriver::instance()->GetChatId();
    // Shared or not as GetMyLocalPrinterList shows it, so the page's button does what it says.
    const bool isShared = shareOf(*local, sharedPrinters(), chatId.toStdString()) != nullptr;

    QMap<QString, QString> args;
    args.insert(QStringLiteral("PrinterName"), key);
    args.insert(QStringLiteral("DriverName"), JsonReader::Text(*local, "driver_name"));
    args.insert(QStringLiteral("mid"), chatId);
    args.insert(QStringLiteral("remark"), QString());
    args.insert(QStringLiteral("PrinterColor"), QString::number(JsonReader::Int(*local, "color")));

    bool done = false;
    {
        LoadingBracket loading;
        PersonPrinter_DataDriver* person = PersonPrinter_DataDriver::instance();
        done = isShared ? person->ApiDeleteSharePrinter(args) : person->ApiSharePrinter(args, true);
        person->ApiLoadPersonPrinterList();
    }
    notice(done, SHARE_OK_NOTICE, SHARE_FAILED_NOTICE);
    return Status(done);
}

QString InstallPrinter(WebUI_DataBridge&, BridgeRequest& request)
{
    const QString idText = request.Text("pId");
    const QString name = request.Text("pName");
    if (request.IsRefused()) {
        return QString();
    }
    // Only a printer the user can print to is installed, under the name the service gave it:
    // any script of a page could otherwise start the installer with a name of its choosing.
    bool isNumber = false;
    const int printerId = idText.toInt(&isNumber, 10);
    if (!isNumber || !isListedPrinter(printerId, name)) {
        logWarning("InstallPrinter", QStringLiteral("refused printer %1, not in the printer lists").arg(idText));
        return Status(false);
    }
    if (!isInstallableName(name)) {
        logWarning("InstallPrinter", QStringLiteral("refused printer %1, its name cannot be installed").arg(printerId));
        return Status(false);
    }
    UiDriverManager::instance()->threadTVPrinterInstall(name, printerId, false);
    return Status(true);
}

} // namespace BridgeCommands

bool WebUI_DataBridge::MarkDefaultPrinter(Json::Value* list, const char* listName) const
{
    Json::Value stored;
    if (!LocalStoreDataDriver::instance()->LoadUserSettingJson(DEFAULT_PRINTER_ROW, &stored)) {
        return false;
    }
    int printerId = 0;
    if (!PrinterListJson::ReadInt(JsonReader::Member(stored, "printerId"), &printerId) || printerId <= 0
        || !textEquals(stored, "flag", listName)) {
        return false;
    }
    for (Json::Value& printer : *list) {
        int id = 0;
        if (PrinterListJson::ReadId(printer, &id) && id == printerId) {
            printer["isDefault"] = 1;
            return true;
        }
    }
    return false;
}

bool WebUI_DataBridge::SetFirstAsDefaultPrinter(Json::Value* list, const char* listName) const
{
    for (Json::Value& printer : *list) {
        int id = 0;
        if (PrinterListJson::ReadId(printer, &id) && saveDefaultPrinter(id, listName, QString())) {
            printer["isDefault"] = 1;
            return true;
        }
    }
    return false;
}
