// The bridge commands of the printer pages against a scripted print service: what each sends,
// what it answers, which notice it shows and what it leaves in the caches and the local store.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include <json/value.h>

#include <QDir>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include "FakePaperSourceProvider.h"
#include "FakePrinterCatalog.h"
#include "RecordingProcessLauncher.h"
#include "ScriptedHttpServer.h"

#include "JsonReader.h"
#include "ProcessGlobals.h"

#include "Follow_DataDriver.h"
#include "LocalPrinter_DataDriver.h"
#include "LocalStore.h"
#include "LocalStoreDataDriver.h"
#include "Login_DataDriver.h"
#include "PersonPrinter_DataDriver.h"
#include "Search_DataDriver.h"
#include "ServiceRoots.h"

#include "PrinterPropConfig_DataDriver.h"

#include "UiDriverManager.h"
#include "WebUI_DataBridge.h"

#include "UiDriverManagerFakes.h"
#include "WebPageTestSupport.h"

// Lets gtest print QString values in failure messages as quoted UTF-8 text instead of raw bytes.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using Reply = ScriptedHttpServer::Reply;
using Request = ScriptedHttpServer::Request;

// takeNotices compares each recorded icon with this one: this icon means success and any other
// icon means error.
const QString OK_ICON = QStringLiteral(":images/Rizovi/notice/ic_notice.png");
const QString FOLLOW_GROUP = QStringLiteral("Follow_DataDriver");
const QString LAN_KEY = QStringLiteral("LoadMyLanPrinterList");
const QString FOLLOW_KEY = QStringLiteral("LoadMyFollowPrinterList");
const QString DEPARTMENT_KEY = QStringLiteral("LoadMyDepartmentPrinterList");
const QString PROP_GROUP = QStringLiteral("PrinterPropConfig_DataDriver");
// The user-settings row that holds the default printer as a JSON object with printerId, flag and
// sometimes chosenBy.
constexpr int DEFAULT_PRINTER_ROW = 3000;

// Parses JSON written in the test; text that does not parse records a failure but still returns a
// null value.
Json::Value json(const char* text)
{
    Json::Value value;
    EXPECT_TRUE(JsonReader::Parse(text, &value)) << text;
    return value;
}

// The bridge with a logged-in user against a print service whose routes ("GET /path") answer
// as the test sets them (404 otherwise). The hub's notices, the loading bracket and the
// search page's reloads are recorded; the printer caches start empty and row 3000 unset.
class BridgePrinterCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hub is initialised before anything registers with it, and the server is started
        // before its base URL is copied into the service roots.
        UiTest::InitialisedHub();
        ASSERT_TRUE(m_server.start());
        m_server.setHandler([this](const Request& request) {
            QMutexLocker locker(&m_routesLock);
            // The server calls the handler while tests change routes, so both sides take
            // m_routesLock. The key is "METHOD /path" without the query, and an unknown key gets a
            // 404 JSON error.
            return m_routes.value(request.method + ' ' + request.path, Reply::json(R"({"detail":"no route"})", 404));
        });
        // The global data folder and the service roots are saved here and restored in TearDown, so
        // each test leaves them as it found them.
        m_savedDataDir = g_dataDir;
        g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
        m_savedRoots = {
            ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(), ServiceRoots::RegisterApiUrl()
        };
        const std::string base = m_server.baseUrl().toStdString();
        // The login root is the base without its final character; the other three roots are the
        // base unchanged.
        ServiceRoots::SetRoots({ base, base.substr(0, base.size() - 1), base, base });

        UiDriverManager* hub = UiDriverManager::instance();
        hub->RegisterUi(&m_notice, UiDriverManager::UI_ACTION_NOTICE);
        hub->RegisterUi(&m_searchPage, UiDriverManager::UI_PAGE_SEARCH_PRINTER);
        // The loading counter is connected with m_context as its context, so resetting m_context
        // in TearDown cuts the connection before the fixture is destroyed.
        m_context = std::make_unique<QObject>();
        QObject::connect(hub, &UiDriverManager::signal_api_start_loading, m_context.get(), [this] { ++m_loadings; });

        WebPageTest::ClearPrinterCaches();
        // An empty value in row 3000 reads back as null through defaultRow, which is how each test
        // starts without a stored default.
        LocalStoreDataDriver::instance()->SaveUserSetting(DEFAULT_PRINTER_ROW, QString());

        route("POST /clogin/", Reply::json(R"({"status":1,"token":"t0k","nick":"n"})"));
        // Logs in against the scripted route, so later requests carry a token and GetChatId has a
        // value. The login request itself is then skipped through m_loginRequests.
        ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(QStringLiteral("Me@Example.com"), QStringLiteral("pw")));
        m_chatId = Login_DataDriver::instance()->GetChatId();
        ASSERT_FALSE(m_chatId.isEmpty());
        m_loginRequests = m_server.requests().size();
    }

    void TearDown() override
    {
        // Undoes SetUp in reverse order: connection, caches, user, roots, data folder.
        m_context.reset();
        WebPageTest::ClearPrinterCaches();
        Login_DataDriver::instance()->ResetUser();
        ServiceRoots::SetRoots(m_savedRoots);
        g_dataDir = m_savedDataDir;
    }

    // Adds or replaces the reply for one route; a test can change a route's answer between calls.
    void route(const QByteArray& methodAndPath, const Reply& reply)
    {
        QMutexLocker locker(&m_routesLock);
        m_routes.insert(methodAndPath, reply);
    }

    // Puts a list text into the follow driver's cache group, where the bridge reads all three
    // printer lists.
    static void cacheList(const QString& key, const char* list)
    {
        Follow_DataDriver::instance()->SetJsonCache(FOLLOW_GROUP, key, json(list));
    }

    // The reply parsed; a reply that is not JSON fails the test.
    static Json::Value call(const QString& request)
    {
        // Goes through the same string entry point the page uses, and fails the test when the
        // answer is not JSON.
        const QString reply = WebUI_DataBridge::instance()->WebUIBridgeCall(request);
        Json::Value value;
        EXPECT_TRUE(JsonReader::Parse(reply.toStdString(), &value)) << request.toStdString() << " -> " << reply.toStdString();
        return value;
    }

    // The bridge's requests since the last look, as "METHOD /path?query body".
    QStringList takeRequests()
    {
        const QList<Request> all = m_server.requests();
        QStringList sent;
        // m_loginRequests is also the read cursor, so each call returns only the requests since
        // the previous call.
        for (int i = m_loginRequests; i < all.size(); ++i) {
            const Request& r = all[i];
            QString text = QString::fromUtf8(r.method + ' ' + r.path);
            if (!r.query.isEmpty()) {
                text += QLatin1Char('?') + QString::fromUtf8(r.query);
            }
            if (!r.body.isEmpty()) {
                text += QLatin1Char(' ') + QString::fromUtf8(r.body);
            }
            sent << text;
            // Every request after login must carry the token from the login reply, written after
            // "Token" and two spaces.
            EXPECT_EQ(r.header("Authorization"), QByteArray("Token  t0k")) << text.toStdString();
        }
        m_loginRequests = all.size();
        return sent;
    }

    // The notices since the last look, as "ok:<text>" or "error:<text>".
    QStringList takeNotices()
    {
        QStringList notices;
        QString icon;
        // The fake records an "icon:" call before each "text:" call. The icon seen last gives the
        // prefix for the texts after it, and a text before any icon gets no prefix.
        for (const QString& c : m_notice.calls) {
            if (c.startsWith(QLatin1String("icon:"))) {
                icon = c.mid(5) == OK_ICON ? QStringLiteral("ok:") : QStringLiteral("error:");
            } else if (c.startsWith(QLatin1String("text:"))) {
                // Cuts the text at its last '@' and keeps what comes before; for example
                // "text:done@x" becomes "done".
                notices << icon + c.mid(5).section(QLatin1Char('@'), 0, -2);
            }
        }
        m_notice.calls.clear();
        return notices;
    }

    static Json::Value defaultRow()
    {
        Json::Value row;
        LocalStoreDataDriver::instance()->LoadUserSettingJson(DEFAULT_PRINTER_ROW, &row);
        return row;
    }

    ScriptedHttpServer m_server;
    QMutex m_routesLock;
    QMap<QByteArray, Reply> m_routes;
    QString m_savedDataDir;
    ServiceRoots::Roots m_savedRoots;
    FakeActionNotice m_notice;
    FakePage m_searchPage;
    std::unique_ptr<QObject> m_context;
    // Counts signal_api_start_loading, which the hub emits when a command calls the service.
    int m_loadings = 0;
    int m_loginRequests = 0;
    QString m_chatId;
};

} // namespace

// Each request has a field of the wrong JSON type, or a config id that is negative or a string.
// The bridge must answer an empty string, so WebUIBridgeCall is used directly, because call()
// would fail on a reply that is not JSON.
TEST_F(BridgePrinterCommandsTest, BadlyTypedRequestsAnswerEmptyAndSendNothing)
{
    const char* const requests[] = {
        R"({"cmd":"ApiSearchPrinter","key":{"q":"abc"}})",
        R"({"cmd":"ApiAddFollow","email":["b@x.y"]})",
        R"({"cmd":"ApiDeleteFollow","email":{}})",
        R"({"cmd":"ChangeMyDefaultPrinter","key":"7","flag":["Lan"]})",
        R"({"cmd":"ChangeShareMyLocalPrinter","key":[]})",
        R"({"cmd":"InstallPrinter","pId":{},"pName":"HP"})",
        R"({"cmd":"SetCurrentPrinterPropConfig","args":"x"})",
        R"({"cmd":"SetCurrentPrinterPropConfig","args":{"id":-1,"printer_id":7}})",
        R"({"cmd":"SetCurrentPrinterPropConfig","args":{"id":"3","printer_id":7}})",
        R"({"cmd":"SetCurrentPrinterPropConfig","args":{"id":3,"printer_id":7,"name":{}}})",
        R"({"cmd":"OperatePaperSourceReletion","isDel":"yes","paperSize":"9","driverName":"d"})",
        R"({"cmd":"OperatePaperSourceReletion","isDel":false,"paperSize":[9],"driverName":"d"})",
        R"({"cmd":"LoadPaperSourceReletion","driverName":{}})",
    };
    for (const char* request : requests) {
        EXPECT_EQ(WebUI_DataBridge::instance()->WebUIBridgeCall(QString::fromUtf8(request)), QString()) << request;
    }
    EXPECT_EQ(takeRequests(), QStringList());
    EXPECT_EQ(takeNotices(), QStringList());
    EXPECT_EQ(m_loadings, 0);
}

TEST_F(BridgePrinterCommandsTest, SearchChecksTheTrimmedLengthAndSendsTheKeyEncodedAsTyped)
{
    const QString notice = QStringLiteral("error:请输入3-50长度的中英文或符号.@_-");
    // Each key is under 3 or over 50 characters once trimmed. 51 x's and "  ab  " (2 after
    // trimming) are both too long or too short; six spaces trim to nothing.
    for (const QString& key : { QStringLiteral("ab"), QString(51, QLatin1Char('x')), QStringLiteral("      "),
             QStringLiteral("  ab  ") }) {
        const QString request = QStringLiteral(R"({"cmd":"ApiSearchPrinter","key":"%1"})").arg(key);
        EXPECT_EQ(call(request), json(R"({"status":0})")) << key.toStdString();
        EXPECT_EQ(takeNotices(), QStringList { notice }) << key.toStdString();
    }
    EXPECT_EQ(takeRequests(), QStringList());
    EXPECT_EQ(m_loadings, 0);

    // Printer 12 is in the follow cache, so the result marks it isSaved 1 and marks 13 isSaved 0.
    cacheList(FOLLOW_KEY, R"([{"id":12}])");
    route("GET /user/queryPrinterUser/", Reply::json(R"([{"id":12,"email":"b@x.y"},{"id":13}])"));
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"ApiSearchPrinter","key":"  abc  "})")),
        json(R"([{"id":12,"email":"b@x.y","isSaved":1},{"id":13,"isSaved":0}])"));
    // Search text never adds parameters or cuts the query.
    call(QStringLiteral(R"({"cmd":"ApiSearchPrinter","key":"a&b#c+d%"})"));
    // The length check uses the trimmed key, but the query carries the key untrimmed and
    // percent-encoded. "&", "#", "+" and "%" therefore stay inside q.
    EXPECT_EQ(takeRequests(),
        QStringList({ QStringLiteral("GET /user/queryPrinterUser/?q=%20%20abc%20%20"),
            QStringLiteral("GET /user/queryPrinterUser/?q=a%26b%23c%2Bd%25") }));
    // Two loadings, one per search that reached the service; refused keys add none.
    EXPECT_EQ(m_loadings, 2);

    // An error object is no result: status 0 and no notice.
    route("GET /user/queryPrinterUser/", Reply::json(R"({"detail":"Invalid token."})", 401));
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"ApiSearchPrinter","key":"abc"})")), json(R"({"status":0})"));
    EXPECT_EQ(takeNotices(), QStringList());
}

TEST_F(BridgePrinterCommandsTest, FollowAndUnfollowReportTheServiceResult)
{
    // One's own account however written: refused without a request.
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"ApiAddFollow","email":" me@EXAMPLE.com "})")), json(R"({"status":0})"));
    EXPECT_EQ(takeNotices(),
        QStringList { QStringLiteral(
            "error:不能保存自己共享出去的打印机;本软件仅用于不同电脑间打印,本机打印请使用windows原生打印") });
    EXPECT_EQ(takeRequests(), QStringList());

    route("POST /follow", Reply::json(R"({"status":200})"));
    route("GET /follow/printer", Reply::json(R"([{"id":5,"print_name":"Bob's"}])"));
    // The email is sent form-encoded in the body, so "&" and "@" become %26 and %40.
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"ApiAddFollow","email":"b&c@x.y"})")), json(R"({"status":1})"));
    EXPECT_EQ(takeRequests(),
        QStringList({ QStringLiteral("POST /follow email=b%26c%40x.y"), QStringLiteral("GET /follow/printer") }));
    EXPECT_EQ(takeNotices(), QStringList { QStringLiteral("ok:保存成功，主界面已显示该用户的所有共享打印机") });
    // Only a successful follow reloads the followed list and the search page. The failed follow
    // below leaves reloads at 1.
    EXPECT_EQ(m_searchPage.reloads, 1);
    // The reloaded list replaces the follow cache with what GET /follow/printer answered.
    EXPECT_EQ(Follow_DataDriver::instance()->GetJsonCache(FOLLOW_GROUP, FOLLOW_KEY), json(R"([{"id":5,"print_name":"Bob's"}])"));

    route("POST /follow", Reply::json(R"({"status":404})"));
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"ApiAddFollow","email":"nobody@x.y"})")), json(R"({"status":0})"));
    EXPECT_EQ(takeRequests(), QStringList { QStringLiteral("POST /follow email=nobody%40x.y") });
    EXPECT_EQ(takeNotices(), QStringList { QStringLiteral("error:保存失败") });
    EXPECT_EQ(m_searchPage.reloads, 1);

    // Unfollow sends the email in the query, not the body, and on success reloads the followed
    // list the same way.
    route("DELETE /follow", Reply::json(R"({"status":200})"));
    route("GET /follow/printer", Reply::json(R"([])"));
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"ApiDeleteFollow","email":"b@x.y"})")), json(R"({"status":1})"));
    EXPECT_EQ(takeRequests(),
        QStringList({ QStringLiteral("DELETE /follow?email=b%40x.y"), QStringLiteral("GET /follow/printer") }));
    EXPECT_EQ(takeNotices(), QStringList { QStringLiteral("ok:已成功取消关注该用户的所有共享打印机") });

    route("DELETE /follow", Reply::json(R"({"status":404})"));
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"ApiDeleteFollow","email":"b@x.y"})")), json(R"({"status":0})"));
    EXPECT_EQ(takeRequests(), QStringList { QStringLiteral("DELETE /follow?email=b%40x.y") });
    EXPECT_EQ(takeNotices(), QStringList { QStringLiteral("error:删除失败") });
    // Four loadings: two follows and two unfollows reached the service. The refused own-account
    // follow and the list reloads add none.
    EXPECT_EQ(m_loadings, 4);
}

TEST_F(BridgePrinterCommandsTest, PrinterListMarksTheStoredDefaultOrStoresTheFirstPrinter)
{
    const QString request = QStringLiteral(R"({"cmd":"ApiGetPrinterList","flag":""})");
    // Nothing cached: three nulls, nothing stored.
    EXPECT_EQ(call(request),
        json(R"({"Lan":null,"LanSize":0,"Follow":null,"FollowSize":0,"Department":null,"DepartmentSize":0,"TotalSize":0})"));
    // With every list uncached, no printer can be picked, so row 3000 stays unset.
    EXPECT_TRUE(defaultRow().isNull());

    struct Case
    {
        const char* name;
        const char* lan;
        const char* follow;
        const char* department;
        const char* storedRow; // null: no row
        const char* marked;    // "<list>:<id>" of the printer with "isDefault", or ""
        const char* rowAfter;
    };
    // Cases 2 to 5 show the order used when no stored default is found: the first department
    // printer, then the first LAN printer, then the first followed one. A pick made this way
    // stores chosenBy as empty. When all lists are empty the stored row is kept as it was.
    const Case cases[] = {
        { "stored default honoured in its own list", R"([{"id":7}])", R"([{"id":6},{"id":7}])", R"([{"id":1}])",
            R"({"printerId":7,"flag":"Follow"})", "Follow:7", R"({"printerId":7,"flag":"Follow"})" },
        { "a printer gone: the first department printer", R"([{"id":3}])", R"([{"id":6}])", R"([{"id":1},{"id":2}])",
            R"({"printerId":9,"flag":"Follow"})", "Department:1",
            R"({"printerId":1,"flag":"Department","chosenBy":""})" },
        { "no department: the first LAN printer", R"([{"id":3},{"id":4}])", R"([{"id":6}])", "[]", nullptr, "Lan:3",
            R"({"printerId":3,"flag":"Lan","chosenBy":""})" },
        { "only followed printers", "null", R"([{"id":6}])", "null", R"({"printerId":3,"flag":"Lan"})", "Follow:6",
            R"({"printerId":6,"flag":"Follow","chosenBy":""})" },
        // The service's error object is not a list: it counts as nothing cached.
        { "an error object cached", R"({"detail":"Invalid token."})", R"({"id":6})", R"([{"id":1}])", nullptr,
            "Department:1", R"({"printerId":1,"flag":"Department","chosenBy":""})" },
        { "no printers at all", "[]", "[]", "[]", R"({"printerId":7,"flag":"Lan"})", "",
            R"({"printerId":7,"flag":"Lan"})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cacheList(LAN_KEY, c.lan);
        cacheList(FOLLOW_KEY, c.follow);
        cacheList(DEPARTMENT_KEY, c.department);
        if (c.storedRow != nullptr) {
            ASSERT_TRUE(LocalStoreDataDriver::instance()->SaveUserSettingJson(DEFAULT_PRINTER_ROW, json(c.storedRow)));
        }
        const Json::Value reply = call(request);
        QStringList marked;
        unsigned total = 0;
        for (const char* list : { "Lan", "Follow", "Department" }) {
            const Json::Value& printers = reply[list];
            // A list is either null or an array, and its "Size" field equals its length; a null
            // value has size 0.
            EXPECT_TRUE(printers.isNull() || printers.isArray());
            EXPECT_EQ(reply[std::string(list) + "Size"].asUInt(), printers.size());
            total += printers.size();
            for (const Json::Value& printer : printers) {
                if (printer.isMember("isDefault")) {
                    marked << QStringLiteral("%1:%2").arg(QLatin1String(list)).arg(printer["id"].asInt());
                }
            }
        }
        EXPECT_EQ(reply["TotalSize"].asUInt(), total);
        EXPECT_EQ(marked.join(QLatin1Char(',')), QString::fromUtf8(c.marked));
        EXPECT_EQ(defaultRow(), json(c.rowAfter));
        // The marks go to the page only.
        EXPECT_EQ(Follow_DataDriver::instance()->GetJsonCache(FOLLOW_GROUP, DEPARTMENT_KEY), json(c.department));
    }
    EXPECT_EQ(takeRequests(), QStringList());
}

TEST_F(BridgePrinterCommandsTest, DefaultPrinterMarksOnlyItsOwnListAndStoresTheFirstThatSaves)
{
    const WebUI_DataBridge* bridge = WebUI_DataBridge::instance();
    Json::Value follow = json(R"([{"id":"x"},{"id":6},{"id":7}])");
    Json::Value lan = follow;
    // With no row stored, nothing can be marked.
    EXPECT_FALSE(bridge->MarkDefaultPrinter(&follow, "Follow")); // no row stored
    ASSERT_TRUE(LocalStoreDataDriver::instance()->SaveUserSettingJson(
        DEFAULT_PRINTER_ROW, json(R"({"printerId":7,"flag":"Follow"})")));
    // The stored row names Follow. The Lan list and the lower-case "follow" are not marked, even
    // though both hold an id 7, because the flag must match exactly.
    EXPECT_FALSE(bridge->MarkDefaultPrinter(&lan, "Lan"));
    EXPECT_FALSE(bridge->MarkDefaultPrinter(&lan, "follow"));
    EXPECT_TRUE(bridge->MarkDefaultPrinter(&follow, "Follow"));
    EXPECT_EQ(follow, json(R"([{"id":"x"},{"id":6},{"id":7,"isDefault":1}])"));

    Json::Value none(Json::arrayValue);
    EXPECT_FALSE(bridge->SetFirstAsDefaultPrinter(&none, "Lan"));
    EXPECT_EQ(defaultRow(), json(R"({"printerId":7,"flag":"Follow"})"));
    // The first usable printer is picked, so id 6 is chosen and the first entry, whose id "x" is
    // not a number, is skipped.
    EXPECT_TRUE(bridge->SetFirstAsDefaultPrinter(&lan, "Lan"));
    EXPECT_EQ(lan, json(R"([{"id":"x"},{"id":6,"isDefault":1},{"id":7}])"));
    // Picked by the list, not chosen: said so in the row.
    EXPECT_EQ(defaultRow(), json(R"({"printerId":6,"flag":"Lan","chosenBy":""})"));
}

TEST_F(BridgePrinterCommandsTest, ChangeDefaultPrinterStoresOnlyAListedKindAndANumber)
{
    const struct
    {
        const char* request;
        int status;
    } cases[] = {
        { R"({"cmd":"ChangeMyDefaultPrinter","key":"x","flag":"Lan"})", 0 },
        { R"({"cmd":"ChangeMyDefaultPrinter","key":"0","flag":"Lan"})", 0 },
        { R"({"cmd":"ChangeMyDefaultPrinter","key":"-4","flag":"Lan"})", 0 },
        { R"({"cmd":"ChangeMyDefaultPrinter","key":"4","flag":"lan"})", 0 },
        { R"({"cmd":"ChangeMyDefaultPrinter","key":"4"})", 0 },
        { R"({"cmd":"ChangeMyDefaultPrinter","key":"4","flag":"Lan"})", 1 },
        { R"({"cmd":"ChangeMyDefaultPrinter","key":7,"flag":"Follow"})", 1 },
    };
    for (const auto& c : cases) {
        Json::Value expected(Json::objectValue);
        expected["status"] = c.status;
        EXPECT_EQ(call(QString::fromUtf8(c.request)), expected) << c.request;
    }
    // Chosen by the login signed in: said so in the row.
    EXPECT_EQ(defaultRow(), json(R"({"printerId":7,"flag":"Follow","chosenBy":"Me@Example.com"})"));

    cacheList(FOLLOW_KEY, R"([{"id":6},{"id":7}])");
    cacheList(DEPARTMENT_KEY, R"([{"id":1}])");
    // The stored Follow 7 is found in its own list, so no fallback pick happens and the department
    // list is left without a mark.
    const Json::Value reply = call(QStringLiteral(R"({"cmd":"ApiGetPrinterList"})"));
    EXPECT_EQ(reply["Follow"], json(R"([{"id":6},{"id":7,"isDefault":1}])"));
    EXPECT_EQ(reply["Department"], json(R"([{"id":1}])"));
    EXPECT_EQ(takeNotices(), QStringList());
    EXPECT_EQ(m_loadings, 0);
}

TEST_F(BridgePrinterCommandsTest, ReloadSucceedsOnlyWhenAllThreeListsLoaded)
{
    cacheList(FOLLOW_KEY, R"([{"id":1}])");
    // The followed list fails with a 500 error while the other two succeed.
    route("GET /follow/printer", Reply::json(R"({"detail":"error"})", 500));
    route("GET /user/printer_wlan", Reply::json(R"([{"id":2}])"));
    route("GET /department_member/printer", Reply::json(R"([{"id":3}])"));
    const QString request = QStringLiteral(R"({"cmd":"ReloadMyPrinterList"})");
    EXPECT_EQ(call(request), json(R"({"status":0})"));
    EXPECT_EQ(takeNotices(), QStringList { QStringLiteral("error:刷新失败") });
    // All three lists are still requested in this order, so one failure does not stop the others.
    EXPECT_EQ(takeRequests(),
        QStringList({ QStringLiteral("GET /follow/printer"), QStringLiteral("GET /user/printer_wlan"),
            QStringLiteral("GET /department_member/printer") }));
    // The failed list keeps what it had; the others are new.
    EXPECT_EQ(Follow_DataDriver::instance()->GetJsonCache(FOLLOW_GROUP, FOLLOW_KEY), json(R"([{"id":1}])"));
    EXPECT_EQ(Follow_DataDriver::instance()->GetJsonCache(FOLLOW_GROUP, LAN_KEY), json(R"([{"id":2}])"));

    route("GET /follow/printer", Reply::json(R"([{"id":4}])"));
    EXPECT_EQ(call(request), json(R"({"status":1})"));
    EXPECT_EQ(takeNotices(), QStringList { QStringLiteral("ok:已刷新成功") });
    EXPECT_EQ(Follow_DataDriver::instance()->GetJsonCache(FOLLOW_GROUP, FOLLOW_KEY), json(R"([{"id":4}])"));
    // One loading per reload command, not one per list.
    EXPECT_EQ(m_loadings, 2);
}

TEST_F(BridgePrinterCommandsTest, LocalPrintersShowTheirShareAndSwitchIt)
{
    LocalPrinter_DataDriver::instance()->SetJsonCache(QStringLiteral("LocalPrinter_DataDriver"),
        QStringLiteral("GetUsefulLocalPrinter"),
        json(R"([{"printer_name":"HP","driver_name":"HP_LaserJet","color":1},
                 {"printer_name":"Canon","driver_name":"Canon_G3010","color":2},
                 {"printer_name":"Old","driver_name":"New_Driver","color":1}])"));
    // Shares 5 to 7 belong to this machine (print_mid is the chat id); 8 belongs to another
    // machine.
    const std::string shares = QStringLiteral(R"([
        {"id":5,"print_name":"HP","print_code":"HP_LaserJet","print_mid":"%1"},
        {"id":6,"print_name":"Canon","print_code":"canon_g3010","print_mid":"%1"},
        {"id":7,"print_name":"Old","print_code":"Old_Driver","print_mid":"%1"},
        {"id":8,"print_name":"HP","print_code":"HP_LaserJet","print_mid":"another machine"}])")
                                   .arg(m_chatId)
                                   .toStdString();
    PersonPrinter_DataDriver::instance()->SetJsonCache(
        QStringLiteral("PersonPrinter_DataDriver"), QStringLiteral("ApiLoadPersonPrinterList"), json(shares.c_str()));

    // Only a byte-exact match of machine, name and driver is this printer's share.
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"GetMyLocalPrinterList"})")),
        json(R"([{"printer_name":"HP","driver_name":"HP_LaserJet","color":1,"share_id":5,"share_status":1},
                 {"printer_name":"Canon","driver_name":"Canon_G3010","color":2},
                 {"printer_name":"Old","driver_name":"New_Driver","color":1}])"));

    // Unknown printer: nothing happens.
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"ChangeShareMyLocalPrinter","key":"Ghost"})")), json(R"({"status":0})"));
    EXPECT_EQ(takeRequests(), QStringList());
    EXPECT_EQ(takeNotices(), QStringList());
    EXPECT_EQ(m_loadings, 0);

    // The machine id goes into form bodies percent-encoded, so the expected bodies encode it the
    // same way.
    const QString mid = QString::fromUtf8(QUrl::toPercentEncoding(m_chatId));
    route("POST /user/printer_deal/", Reply::json(R"({"status":1,"id":9})"));
    route("POST /user/printer_del/", Reply::json(R"({"status":1})"));
    route("GET /user/printer", Reply::json("[]"));
    // Not shared as the list shows it, so shared now (also the printer whose driver changed).
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"ChangeShareMyLocalPrinter","key":"Canon"})")), json(R"({"status":1})"));
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"ChangeShareMyLocalPrinter","key":"Old"})")), json(R"({"status":1})"));
    // Sharing posts printer_deal with flag=1, the name, the driver as code, the machine, an empty
    // remark and the colour, and then reloads the printer list with GET /user/printer.
    EXPECT_EQ(takeRequests(),
        QStringList({ QStringLiteral("POST /user/printer_deal/ flag=1&name=Canon&code=Canon_G3010&mid=%1&remark=&color=2")
                          .arg(mid),
            QStringLiteral("GET /user/printer"),
            QStringLiteral("POST /user/printer_deal/ flag=1&name=Old&code=New_Driver&mid=%1&remark=&color=1").arg(mid),
            QStringLiteral("GET /user/printer") }));
    EXPECT_EQ(takeNotices(), QStringList({ QStringLiteral("ok:操作成功"), QStringLiteral("ok:操作成功") }));

    // Shared: unshared. The service knows the share by driver and machine only.
    PersonPrinter_DataDriver::instance()->SetJsonCache(
        QStringLiteral("PersonPrinter_DataDriver"), QStringLiteral("ApiLoadPersonPrinterList"), json(shares.c_str()));
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"ChangeShareMyLocalPrinter","key":"HP"})")), json(R"({"status":1})"));
    // Unsharing sends only the driver and the machine, not the printer's name.
    EXPECT_EQ(takeRequests(),
        QStringList({ QStringLiteral("POST /user/printer_del/ code=HP_LaserJet&mid=%1").arg(mid),
            QStringLiteral("GET /user/printer") }));
    EXPECT_EQ(takeNotices(), QStringList { QStringLiteral("ok:操作成功") });

    // A refusal reaches the page as failure.
    route("POST /user/printer_del/", Reply::json(R"({"status":0})"));
    route("POST /user/printer_deal/", Reply::json(R"({"status":0})"));
    // A service answer with status 0 turns into status 0 and an error notice, for both unsharing
    // and sharing.
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"ChangeShareMyLocalPrinter","key":"HP"})")), json(R"({"status":0})"));
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"ChangeShareMyLocalPrinter","key":"Canon"})")), json(R"({"status":0})"));
    EXPECT_EQ(takeNotices(), QStringList({ QStringLiteral("error:操作失败"), QStringLiteral("error:操作失败") }));

    // Nothing usable cached: the page gets null and the share switch does nothing.
    LocalPrinter_DataDriver::instance()->SetJsonCache(
        QStringLiteral("LocalPrinter_DataDriver"), QStringLiteral("GetUsefulLocalPrinter"), json(R"({"HP":1})"));
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"GetMyLocalPrinterList"})")), Json::Value());
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"ChangeShareMyLocalPrinter","key":"HP"})")), json(R"({"status":0})"));
}

TEST_F(BridgePrinterCommandsTest, InstallStartsTheInstallerOnlyForAListedPrinterWithAUsableName)
{
    FakePrinterCatalog catalog;
    RecordingProcessLauncher launcher;
    // Each of these names holds one of "#", "%", ":" or a newline; the install command below is
    // built from "#" and ":" separated parts.
    cacheList(LAN_KEY, R"([{"id":9,"print_name":"Bad#Name"},{"id":10,"print_name":"50%1"}])");
    cacheList(FOLLOW_KEY, R"([{"id":7,"print_name":"Bob's HP"},{"id":11,"print_name":"a:b"}])");
    cacheList(DEPARTMENT_KEY, R"([{"id":12,"print_name":"line\nbreak"}])");

    const struct
    {
        const char* request;
        int status;
    } cases[] = {
        { R"({"cmd":"InstallPrinter","pId":"8","pName":"Bob's HP"})", 0 },   // not listed
        { R"({"cmd":"InstallPrinter","pId":"7","pName":"Other"})", 0 },      // another name
        { R"({"cmd":"InstallPrinter","pId":"7x","pName":"Bob's HP"})", 0 },
        { R"({"cmd":"InstallPrinter","pName":"Bob's HP"})", 0 },
        { R"({"cmd":"InstallPrinter","pId":"9","pName":"Bad#Name"})", 0 },
        { R"({"cmd":"InstallPrinter","pId":"10","pName":"50%1"})", 0 },
        { R"({"cmd":"InstallPrinter","pId":"11","pName":"a:b"})", 0 },
        { R"({"cmd":"InstallPrinter","pId":"12","pName":"line\nbreak"})", 0 },
        { R"({"cmd":"InstallPrinter","pId":"7","pName":"Bob's HP"})", 1 },
    };
    for (const auto& c : cases) {
        Json::Value expected(Json::objectValue);
        expected["status"] = c.status;
        EXPECT_EQ(call(QString::fromUtf8(c.request)), expected) << c.request;
    }
    // The installation runs on the hub's worker; it ends once the installer was started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !launcher.calls().isEmpty(); }, 10000));
    // The extra wait gives a second launch time to appear before the count is checked.
    QTest::qWait(50);
    ASSERT_EQ(launcher.calls().size(), 1);
    // Checks only the start of the first argument: the command, the driver and the printer's
    // display name with its id.
    EXPECT_TRUE(launcher.calls().first().arguments.value(0).startsWith(
        QStringLiteral("INSTALL#TV#driver7#1#Bob's HP(Tavrin打印7):")))
        << launcher.calls().first().arguments.value(0).toStdString();
    EXPECT_EQ(takeRequests(), QStringList());
}

TEST_F(BridgePrinterCommandsTest, PropertyConfigOfTheChosenPrinterComesFromItsFirstRelation)
{
    const QString request = QStringLiteral(R"({"cmd":"GetCurrentPrinterPropConfig"})");
    // With no printer chosen, there is no config and no printer info.
    EXPECT_EQ(call(request), json(R"({"status":0,"current_printer_info":null})"));

    cacheList(DEPARTMENT_KEY, R"([{"id":7,"print_name":"Office"}])");
    auto* configs = PrinterPropConfig_DataDriver::instance();
    configs->SetJsonCache(PROP_GROUP, QStringLiteral("ApiLoadMyPrinterPropRelList"),
        json(R"([{"printer_id":5,"config_id":4},{"printer_id":7,"config_id":3},{"printer_id":7,"config_id":4}])"));
    configs->SetJsonCache(PROP_GROUP, QStringLiteral("ApiLoadMyPrinterPropList"), json(R"([{"id":4,"name":"four"}])"));
    // Chooses department printer 7, which is why the info that comes back carries isDepartment 1.
    call(QStringLiteral(R"({"cmd":"SetPrinterProp","key":7})"));
    // The first relation of printer 7 names configuration 3, which is missing: no configuration.
    EXPECT_EQ(call(request),
        json(R"({"status":0,"current_printer_info":{"id":7,"print_name":"Office","isDepartment":1}})"));

    configs->SetJsonCache(PROP_GROUP, QStringLiteral("ApiLoadMyPrinterPropList"),
        json(R"([{"id":4,"name":"four"},{"id":3,"name":"three","value":"dg=="}])"));
    // Once config 3 exists, its fields are merged into the reply together with status 1 and the
    // printer info.
    EXPECT_EQ(call(request),
        json(R"({"id":3,"name":"three","value":"dg==","status":1,
                 "current_printer_info":{"id":7,"print_name":"Office","isDepartment":1}})"));

    // Lists that are not arrays count as empty.
    configs->SetJsonCache(PROP_GROUP, QStringLiteral("ApiLoadMyPrinterPropRelList"), json(R"({"printer_id":7})"));
    EXPECT_EQ(call(request)["status"], Json::Value(0));
    EXPECT_EQ(takeRequests(), QStringList());
}

TEST_F(BridgePrinterCommandsTest, SavingAPropertyConfigReloadsTheListsOnlyOnSuccess)
{
    auto* configs = PrinterPropConfig_DataDriver::instance();
    const Json::Value before = json(R"([{"id":3,"name":"old"}])");
    configs->SetJsonCache(PROP_GROUP, QStringLiteral("ApiLoadMyPrinterPropList"), before);

    // The service refuses with 400, so the save answers status 0 and the cached list stays as it
    // was.
    route("POST /printerpropconfig", Reply::json(R"({"status":400,"detail":"bad id"})", 400));
    const QString save = QStringLiteral(R"({"cmd":"SetCurrentPrinterPropConfig","args":{"id":3,"name":"n&1",)"
                                        R"("value":"v=","suit_printer_driver":"  ","printer_id":7}})");
    EXPECT_EQ(call(save), json(R"({"status":0})"));
    // A suit_printer_driver that is only blank is left out of the body, and "&" and "=" in the
    // values are percent-encoded.
    EXPECT_EQ(takeRequests(), QStringList { QStringLiteral("POST /printerpropconfig id=3&name=n%261&value=v%3D&printer_id=7") });
    EXPECT_EQ(configs->GetJsonCache(PROP_GROUP, QStringLiteral("ApiLoadMyPrinterPropList")), before);

    route("POST /printerpropconfig", Reply::json(R"({"status":200})"));
    route("GET /printerpropconfig/list",
        Reply::json(R"({"status":200,"configs":[{"id":3,"name":"n&1"}],"rel":[{"printer_id":7,"config_id":3}]})"));
    EXPECT_EQ(call(QStringLiteral(R"({"cmd":"SetCurrentPrinterPropConfig","args":{"id":3,"name":"n&1",)"
                                  R"("value":"v","suit_printer_driver":"HP_LaserJet","printer_id":7}})")),
        json(R"({"status":1})"));
    // A real driver name is sent as last_suit_printer_driver. Only after a successful save is the
    // list fetched again.
    EXPECT_EQ(takeRequests(),
        QStringList({ QStringLiteral("POST /printerpropconfig id=3&name=n%261&value=v&last_suit_printer_driver=HP_LaserJet&printer_id=7"),
            QStringLiteral("GET /printerpropconfig/list") }));
    // The cache takes the "configs" array from the list reply.
    EXPECT_EQ(configs->GetJsonCache(PROP_GROUP, QStringLiteral("ApiLoadMyPrinterPropList")), json(R"([{"id":3,"name":"n&1"}])"));
    // Two loadings, one per save sent; the list fetch after the second save adds none.
    EXPECT_EQ(m_loadings, 2);
    EXPECT_EQ(takeNotices(), QStringList());
}

TEST_F(BridgePrinterCommandsTest, PaperSourceChoicesAreThoseOfTheChosenLocalPrinter)
{
    FakePaperSourceProvider provider;
    // HP reports sources 0, 3 and 300; the expected map names the well-known ones and labels 300
    // as a custom id.
    provider.setSources(QStringLiteral("HP"), { 0, 3, 300 });
    const QString request = QStringLiteral(R"({"cmd":"OpenSetPrinterSourceConfig"})");
    const Json::Value hpSources = json(R"({"0":"OnlyOne","3":"Manual","300":"CustomID:300"})");

    struct Case
    {
        const char* lastLocalPrinter; // as the opener left it
        Json::Value sources;
    };
    const Case cases[] = {
        { R"({"printer_name":"HP","driver_name":"HP_LaserJet","color":1})", hpSources },
        { R"({"PrinterName":"HP"})", hpSources },
        { R"({"printer_name":"Gone"})", Json::Value() },
        { R"({"printer_name":""})", Json::Value() },
        { R"("HP")", Json::Value() },
        { R"(5)", Json::Value() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastLocalPrinter);
        call(QStringLiteral(R"({"cmd":"OpenSetPrinterLocalConfig","lastLocalPrinter":%1})")
                 .arg(QString::fromUtf8(c.lastLocalPrinter)));
        const Json::Value reply = call(request);
        EXPECT_EQ(reply["paperSourceList"], c.sources);
        // The reply echoes back whatever the opener stored, even when it is not an object.
        EXPECT_EQ(reply["lastLocalPrinter"], json(c.lastLocalPrinter));
        // Every size of the table, whatever the printer.
        EXPECT_EQ(reply["paperSize"].size(), 31u);
        EXPECT_EQ(reply["paperSize"]["0"], Json::Value("A4"));
        EXPECT_EQ(reply["paperSize"]["30"], Json::Value("Custom"));
    }
    // Only real names reach the print system.
    EXPECT_EQ(provider.requests(), QStringList({ "HP", "HP", "Gone" }));
}

TEST_F(BridgePrinterCommandsTest, PaperSourceAssignmentsAreStoredPerDriverAndReportTheStoreResult)
{
    // The driver name holds quotes, a backslash, semicolons and SQL text. It must be stored and
    // read back as a plain key, which the load calls below check.
    const QString driver = QStringLiteral(R"(HP 'x\"; drop table printer_paper_source_setting;--)");
    const auto operate = [&](const QString& fields) {
        return call(QStringLiteral(R"({"cmd":"OperatePaperSourceReletion",%1,"driverName":"%2"})").arg(fields, driver));
    };
    const auto load = [&](const QString& name) {
        return call(QStringLiteral(R"({"cmd":"LoadPaperSourceReletion","driverName":"%1"})").arg(name));
    };
    // A driver with no rows gives "data" null rather than an empty array.
    EXPECT_EQ(load(driver), json(R"({"data":null})"));

    const Json::Value ok = json(R"({"status":1})");
    EXPECT_EQ(operate(QStringLiteral(R"("isDel":false,"paperSize":"9","paperSource":"3")")), ok);
    // isDel accepts false or 0, and paperSize accepts a string or a number. A second write for
    // size 9 replaces source 3 with 4 rather than adding a row.
    EXPECT_EQ(operate(QStringLiteral(R"("isDel":0,"paperSize":"9","paperSource":"4")")), ok);
    EXPECT_EQ(operate(QStringLiteral(R"("isDel":false,"paperSize":2,"paperSource":"256")")), ok);
    EXPECT_EQ(operate(QStringLiteral(R"("isDel":false,"paperSize":"11","paperSource":"1")")), ok);
    // Rows come back in numeric order of size (2, 9, 11), not in string order, and keys are
    // returned as strings.
    EXPECT_EQ(load(driver),
        json(R"({"data":[{"paperSizeKey":"2","paperSourceKey":"256"},{"paperSizeKey":"9","paperSourceKey":"4"},
                         {"paperSizeKey":"11","paperSourceKey":"1"}]})"));
    // Deleting ignores the source.
    EXPECT_EQ(operate(QStringLiteral(R"("isDel":true,"paperSize":"11","paperSource":"junk")")), ok);
    EXPECT_EQ(load(driver)["data"].size(), 2u);
    EXPECT_EQ(load(QStringLiteral("Other")), json(R"({"data":null})"));

    // A store that refuses the change: the page is told, the older row stays.
    LocalStore* store = LocalStoreDataDriver::instance()->store();
    // These two triggers make the store refuse inserting source 99 and deleting size 2, so that a
    // failed write can be seen.
    ASSERT_TRUE(store->ExecSql(QStringLiteral("create trigger refuse_paper before insert on printer_paper_source_setting "
                                              "when new.paper_source = 99 begin select raise(abort, 'refused'); end")));
    ASSERT_TRUE(store->ExecSql(QStringLiteral("create trigger refuse_paper_delete before delete on printer_paper_source_setting "
                                              "when old.paper_type = 2 begin select raise(abort, 'refused'); end")));
    const Json::Value failed = json(R"({"status":0})");
    // Both refused changes answer status 0. Size 9 still maps to 4 afterwards, so the refused
    // replacement did not lose the older row.
    EXPECT_EQ(operate(QStringLiteral(R"("isDel":false,"paperSize":"9","paperSource":"99")")), failed);
    EXPECT_EQ(operate(QStringLiteral(R"("isDel":true,"paperSize":"2")")), failed);
    store->ExecSql(QStringLiteral("drop trigger refuse_paper"));
    store->ExecSql(QStringLiteral("drop trigger refuse_paper_delete"));
    EXPECT_EQ(load(driver),
        json(R"({"data":[{"paperSizeKey":"2","paperSourceKey":"256"},{"paperSizeKey":"9","paperSourceKey":"4"}]})"));
    // After the triggers are dropped, the same deletions succeed. No command in this test touches
    // the service.
    EXPECT_EQ(operate(QStringLiteral(R"("isDel":true,"paperSize":"2")")), ok);
    EXPECT_EQ(operate(QStringLiteral(R"("isDel":true,"paperSize":"9")")), ok);
    EXPECT_EQ(takeRequests(), QStringList());
    EXPECT_EQ(m_loadings, 0);
}
