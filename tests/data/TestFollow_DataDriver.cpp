/*
 * Drives Follow_DataDriver against the fixture's scripted HTTP server: a test queues replies on
 * m_server, calls a driver method, then checks the return value, the request lastRequest()
 * recorded, and what the driver's JSON cache holds under GROUP. The printer-list loads store a
 * successful reply in that cache and announce it through DataReloadRelay. The look-ups only read
 * the cache, so tests fill it either by a load or directly with SetJsonCache. The last test runs
 * similar calls against a local print-service process.
 */
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>

#include <json/json.h>

#include <QSignalSpy>

#include "DataReloadRelay.h"
#include "Follow_DataDriver.h"
#include "JsonReader.h"
#include "LocalStoreDataDriver.h"
#include "Login_DataDriver.h"
#include "PrintServiceProcess.h"
#include "PrinterListDriverFixture.h"
#include "UserDeviceRecord.h"

namespace {

// Cache group of the printer lists. Each list sits under the name of the method that loads it, and
// a stored list is announced as GROUP + "/" + that name, e.g.
// "Follow_DataDriver/LoadMyLanPrinterList".
const QString GROUP = QStringLiteral("Follow_DataDriver");

// A driver with a cache of its own per test; the process-wide one is left alone.
class FreshFollowDriver final : public Follow_DataDriver
{
public:
    FreshFollowDriver() = default;
};

// A literal that does not parse is reported with its text as a non-fatal failure, so a mistyped
// expectation is named and the test goes on.
Json::Value parse(const char* text)
{
    Json::Value value;
    EXPECT_TRUE(JsonReader::Parse(text, &value)) << text;
    return value;
}

class FollowDataDriverTest : public PrinterListDriverFixture
{
protected:
    // gtest builds a new fixture object for each test, so cache entries set with SetJsonCache in
    // one test never reach another.
    FreshFollowDriver m_driver;
};

} // namespace

// All three list loads keep one rule, checked with the same replies in the same order. A call
// returns true, and replaces the cached list, only for a 2xx status with a body that parses to a
// JSON array, an empty one included. Every other reply returns false and keeps the list stored
// earlier.
TEST_F(FollowDataDriverTest, ListLoadsCacheOnlyAnHttpSuccessCarryingAList)
{
    struct Load
    {
        const char* key;
        const char* path;
        std::function<bool(Follow_DataDriver&)> run;
    };
    const Load loads[] = {
        { "LoadMyFollowPrinterList",
            "/follow/printer",
            [](Follow_DataDriver& d) { return d.LoadMyFollowPrinterList(); } },
        { "LoadMyLanPrinterList", "/user/printer_wlan", [](Follow_DataDriver& d) { return d.LoadMyLanPrinterList(); } },
        { "LoadMyDepartmentPrinterList",
            "/department_member/printer",
            [](Follow_DataDriver& d) { return d.LoadMyDepartmentPrinterList(); } },
    };
    struct Step
    {
        const char* name;
        Reply reply;
        bool result;
        // Cache content expected after the step. A failing step must leave what an earlier step
        // stored, e.g. after "500 list" the cache still holds [{"id":1}] from "200 list".
        const char* cachedAfter;
    };
    // Order matters: "200 error object" can only show that a failure keeps the old list because
    // "201 list" has just stored [{"id":3}] before it.
    const Step steps[] = {
        { "200 list", Reply::json(R"([{"id":1}])", 200), true, R"([{"id":1}])" },
        { "500 list", Reply::json(R"([{"id":2}])", 500), false, R"([{"id":1}])" },
        { "201 list", Reply::json(R"([{"id":3}])", 201), true, R"([{"id":3}])" },
        { "200 error object", Reply::json(R"({"status":401,"info":"bad token"})", 200), false, R"([{"id":3}])" },
        { "not JSON", Reply::json("<html>", 200), false, R"([{"id":3}])" },
        { "no answer", Reply::json("", 502), false, R"([{"id":3}])" },
        { "empty list", Reply::json("[]", 200), true, "[]" },
    };

    for (const Load& load : loads) {
        // A new driver and spy per load, so each load's first step starts from an empty cache and
        // a reload count of zero.
        FreshFollowDriver driver;
        QSignalSpy reloads(DataReloadRelay::instance(), &DataReloadRelay::signalGenericReloadUIByKeyName);
        int expectedReloads = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(load.key) + ": " + step.name);
            m_server.enqueue(step.reply);
            EXPECT_EQ(load.run(driver), step.result);
            EXPECT_EQ(driver.GetJsonCache(GROUP, QLatin1String(load.key)), parse(step.cachedAfter));

            const Recorded request = lastRequest();
            EXPECT_EQ(request.method, QByteArray("GET"));
            EXPECT_EQ(request.path, QByteArray(load.path));
            EXPECT_TRUE(request.query.isEmpty());
            EXPECT_EQ(request.header("Authorization"), QByteArray("Token  tok-1"));

            // Each stored list is announced under its cache address, and only then.
            expectedReloads += step.result ? 1 : 0;
            // Fatal, so reloads.last() below is never read from a spy with the wrong count. Over
            // the seven steps the count grows at "200 list", "201 list" and "empty list", ending
            // at 3.
            ASSERT_EQ(reloads.count(), expectedReloads);
            if (step.result) {
                EXPECT_EQ(reloads.last().at(0).toString(), GROUP + QLatin1Char('/') + QLatin1String(load.key));
            }
        }
    }
}

// Follow and unfollow succeed only for a JSON object whose status is the number 200, so 201, a
// text "ok", a list or a non-JSON body all fail; white-list actions also accept 0 and 201. Each
// case also pins where the argument travels: the email goes in the form body for POST and in the
// query for DELETE, an unfollow id goes in the query, and a white-list id goes in the path.
TEST_F(FollowDataDriverTest, ReplyStatusDecidesFollowAndWhiteListActions)
{
    struct Case
    {
        const char* name;
        std::function<bool(Follow_DataDriver&)> run;
        const char* reply;
        bool result;
        QByteArray method;
        QByteArray path;
        QByteArray query;
        QByteArray body;
    };
    const QString email = QStringLiteral("bob@example.com");
    const auto follow = [email](Follow_DataDriver& d) { return d.ApiFollow(email); };
    const auto unfollow = [email](Follow_DataDriver& d) { return d.ApiUnfollow(email); };
    const auto unfollowById = [](Follow_DataDriver& d) { return d.ApiUnfollowById(7); };
    const auto addWhite = [email](Follow_DataDriver& d) { return d.ApiAddWhite(email); };
    const auto deleteWhite = [](Follow_DataDriver& d) { return d.ApiDeleteWhite(7); };
    const QByteArray emailBody = "email=bob%40example.com";
    const Case cases[] = {
        { "follow 200", follow, R"({"status":200})", true, "POST", "/follow", "", emailBody },
        { "follow 201", follow, R"({"status":201})", false, "POST", "/follow", "", emailBody },
        { "follow 404", follow, R"({"status":404,"info":"x"})", false, "POST", "/follow", "", emailBody },
        { "follow text status", follow, R"({"status":"ok"})", false, "POST", "/follow", "", emailBody },
        { "follow list reply", follow, R"([{"status":200}])", false, "POST", "/follow", "", emailBody },
        { "follow not JSON", follow, "status=200", false, "POST", "/follow", "", emailBody },
        { "unfollow 200", unfollow, R"({"status":200})", true, "DELETE", "/follow", emailBody, "" },
        { "unfollow 404", unfollow, R"({"status":404})", false, "DELETE", "/follow", emailBody, "" },
        { "unfollow by id", unfollowById, R"({"status":200})", true, "DELETE", "/follow", "id=7", "" },
        { "add white 0", addWhite, R"({"status":0})", true, "POST", "/white", "", emailBody },
        { "add white 200", addWhite, R"({"status":200})", true, "POST", "/white", "", emailBody },
        { "add white 201", addWhite, R"({"status":201,"id":3})", true, "POST", "/white", "", emailBody },
        { "add white 404", addWhite, R"({"status":404})", false, "POST", "/white", "", emailBody },
        // Status 0 counts as success here, so a reply without any status must not pass for it.
        { "add white no status", addWhite, R"({"info":"x"})", false, "POST", "/white", "", emailBody },
        { "add white null status", addWhite, R"({"status":null})", false, "POST", "/white", "", emailBody },
        { "delete white 0", deleteWhite, R"({"status":0})", true, "DELETE", "/white/7", "", "" },
        { "delete white 404", deleteWhite, R"({"status":404})", false, "DELETE", "/white/7", "", "" },
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.enqueue(Reply::json(c.reply));
        EXPECT_EQ(c.run(m_driver), c.result);
        const Recorded request = lastRequest();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, c.path);
        // Query and body are compared exactly, empty included, so an email sent in both places or
        // an extra parameter fails the case.
        EXPECT_EQ(request.query, c.query);
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.header("Authorization"), QByteArray("Token  tok-1"));
    }
}

TEST_F(FollowDataDriverTest, EmailsTravelPercentEncodedInBodiesQueriesAndPaths)
{
    // A handler answers every request alike, unlike enqueue's one reply per call, so several calls
    // can run without queuing.
    m_server.setHandler([](const Recorded&) { return Reply::json(R"({"status":200})"); });

    EXPECT_TRUE(m_driver.ApiFollow(trickyText()));
    EXPECT_EQ(lastRequest().body, QByteArray("email=") + trickyTextEncoded());
    EXPECT_TRUE(m_driver.ApiUnfollow(trickyText()));
    EXPECT_EQ(lastRequest().query, QByteArray("email=") + trickyTextEncoded());
    EXPECT_TRUE(m_driver.ApiAddWhite(trickyText()));
    EXPECT_EQ(lastRequest().body, QByteArray("email=") + trickyTextEncoded());

    // The MAC list's text is one path segment: its "/" and "?" must not reach another route.
    m_server.setHandler([](const Recorded&) { return Reply::json("[]"); });
    std::list<UserDeviceRecord> devices;
    // Encoding every "/" keeps ".." inside one segment, so "x%2F..%2Fy" cannot be resolved as a
    // step up. The non-ASCII character arrives as its percent-encoded UTF-8 bytes.
    EXPECT_TRUE(m_driver.ApiLoadMacList(QStringLiteral("x/../y?z=1 中"), &devices));
    EXPECT_EQ(lastRequest().path, QByteArray("/user/mac_list/x%2F..%2Fy%3Fz%3D1%20%E4%B8%AD"));
    EXPECT_TRUE(lastRequest().query.isEmpty());
}

// After ResetUser there is no token. Every call returns false before sending a request, leaves the
// caller's device list untouched and keeps the list cached while logged in.
TEST_F(FollowDataDriverTest, WithoutTokenNothingIsSentAndTheCacheStays)
{
    m_server.enqueue(Reply::json(R"([{"id":1}])"));
    ASSERT_TRUE(m_driver.LoadMyFollowPrinterList());
    Login_DataDriver::instance()->ResetUser();
    const int before = requests().size();

    std::list<UserDeviceRecord> devices;
    EXPECT_FALSE(m_driver.LoadMyFollowPrinterList());
    EXPECT_FALSE(m_driver.LoadMyLanPrinterList());
    EXPECT_FALSE(m_driver.LoadMyDepartmentPrinterList());
    EXPECT_FALSE(m_driver.ApiFollow(QStringLiteral("a@b.c")));
    EXPECT_FALSE(m_driver.ApiUnfollow(QStringLiteral("a@b.c")));
    EXPECT_FALSE(m_driver.ApiUnfollowById(1));
    EXPECT_FALSE(m_driver.ApiLoadFollowList());
    EXPECT_FALSE(m_driver.ApiAddWhite(QStringLiteral("a@b.c")));
    EXPECT_FALSE(m_driver.ApiDeleteWhite(1));
    EXPECT_FALSE(m_driver.ApiLoadWhiteList());
    EXPECT_FALSE(m_driver.ApiLoadMacList(QStringLiteral("a"), &devices));
    EXPECT_FALSE(m_driver.ApiLoadLoginFollowerList(&devices));
    EXPECT_FALSE(m_driver.HasMacInList(QStringLiteral("a"), QStringLiteral("02")));

    EXPECT_EQ(requests().size(), before);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(m_driver.GetJsonCache(GROUP, QStringLiteral("LoadMyFollowPrinterList")), parse(R"([{"id":1}])"));
}

// For ApiLoadFollowList and ApiLoadWhiteList, a 201 with a JSON body counts as success, while a
// 403 or a 200 body that is not JSON fails.
TEST_F(FollowDataDriverTest, CheckedLoadsNeedAnHttpSuccess)
{
    struct Case
    {
        std::function<bool(Follow_DataDriver&)> run;
        QByteArray path;
    };
    const Case cases[] = {
        { [](Follow_DataDriver& d) { return d.ApiLoadFollowList(); }, "/follow/list" },
        { [](Follow_DataDriver& d) { return d.ApiLoadWhiteList(); }, "/white/list" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.constData());
        m_server.enqueue(Reply::json("[]", 201));
        EXPECT_TRUE(c.run(m_driver));
        EXPECT_EQ(lastRequest().path, c.path);
        m_server.enqueue(Reply::json("[]", 403));
        EXPECT_FALSE(c.run(m_driver));
        m_server.enqueue(Reply::json("oops", 200));
        EXPECT_FALSE(c.run(m_driver));
    }
}

// Device-list calls append one UserDeviceRecord per array element without clearing the caller's
// list: an object fills the fields it has, and any other element still adds a record. One kept
// record plus three elements gives 4, the follower list's one element makes 5, and the failing
// replies leave 5.
TEST_F(FollowDataDriverTest, DeviceListsAppendOneRecordPerElement)
{
    std::list<UserDeviceRecord> devices(1);
    devices.front().SetMac("kept");

    m_server.enqueue(Reply::json(R"([
        {"email":"bob@example.com","mac":"02:00:00:00:00:0A","lan_ip":"192.0.2.12","wlan_ip":"198.51.100.12"},
        {"mac":7},
        "not an object"
    ])"));
    ASSERT_TRUE(m_driver.ApiLoadMacList(QStringLiteral("bob@example.com"), &devices));
    EXPECT_EQ(lastRequest().path, QByteArray("/user/mac_list/bob%40example.com"));
    ASSERT_EQ(devices.size(), 4u);
    auto it = devices.begin();
    EXPECT_EQ(it->GetMac(), "kept");
    ++it;
    EXPECT_EQ(it->GetEmail(), "bob@example.com");
    EXPECT_EQ(it->GetMac(), "02:00:00:00:00:0A");
    EXPECT_EQ(it->GetLanIp(), "192.0.2.12");
    EXPECT_EQ(it->GetWlanIp(), "198.51.100.12");
    ++it;
    // The number 7 in "mac" becomes the text "7", and absent fields stay empty.
    EXPECT_EQ(it->GetMac(), "7");
    EXPECT_EQ(it->GetEmail(), "");
    ++it;
    EXPECT_EQ(it->GetMac(), "");

    // The follower list's URL holds "//follow/..."; Qt's HTTP layer sends the path with one "/".
    m_server.enqueue(Reply::json(R"([{"mac":"m"}])"));
    ASSERT_TRUE(m_driver.ApiLoadLoginFollowerList(&devices));
    EXPECT_EQ(lastRequest().path, QByteArray("/follow/login_follower_list"));
    EXPECT_EQ(devices.size(), 5u);

    // A parsable reply with an HTTP failure, or an error object, appends nothing.
    m_server.enqueue(Reply::json(R"([{"mac":"m"}])", 500));
    EXPECT_FALSE(m_driver.ApiLoadLoginFollowerList(&devices));
    m_server.enqueue(Reply::json(R"({"status":401})", 200));
    EXPECT_FALSE(m_driver.ApiLoadMacList(QString(), &devices));
    EXPECT_EQ(devices.size(), 5u);
}

// HasMacInList loads the caller's MAC list and is true when the given text appears inside any
// listed mac, letter case counting: "00:0A" is found in "02:00:00:00:00:0A", but "00:0a" is not.
// An empty list gives false even for empty text, and a 500 gives false even when the list would
// match.
TEST_F(FollowDataDriverTest, MacTestIsACaseSensitiveSubstringMatch)
{
    const char* list = R"([{"mac":"02:00:00:00:00:01"},{"mac":"02:00:00:00:00:0A"}])";
    struct Case
    {
        const char* reply;
        int status;
        const char* mac;
        bool result;
    };
    const Case cases[] = {
        { list, 200, "00:0A", true },
        { list, 200, "00:0a", false },
        { list, 200, "02:00:00:00:00:01", true },
        { "[]", 200, "", false },
        { list, 500, "00:0A", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mac) + " in " + c.reply);
        m_server.enqueue(Reply::json(c.reply, c.status));
        EXPECT_EQ(m_driver.HasMacInList(QStringLiteral("me"), QString::fromLatin1(c.mac)), c.result);
    }
}

// Look-ups search the LAN list, then the followed list, then the department list, and the first
// entry with the id wins: 5 comes from the LAN list and 8 from the followed one. A text id "6"
// matches 6, and only a department match gets "isDepartment":1 added to the returned copy.
TEST_F(FollowDataDriverTest, PrinterLookUpSearchesLanFollowedThenDepartment)
{
    m_driver.SetJsonCache(GROUP, QStringLiteral("LoadMyLanPrinterList"), parse(R"([{"id":5,"from":"lan"}])"));
    m_driver.SetJsonCache(GROUP,
        QStringLiteral("LoadMyFollowPrinterList"),
        parse(R"([{"print_name":"no id"},{"id":"6","from":"follow"},{"id":8,"from":"follow"}])"));
    m_driver.SetJsonCache(GROUP,
        QStringLiteral("LoadMyDepartmentPrinterList"),
        parse(R"([{"id":5,"from":"department"},{"id":7,"from":"department"},{"id":8,"from":"department"}])"));

    struct Case
    {
        int id;
        const char* expected; // null: the caller's value stays as it was
    };
    const Case cases[] = {
        { 5, R"({"id":5,"from":"lan"})" },
        { 6, R"({"id":"6","from":"follow"})" },
        { 7, R"({"id":7,"from":"department","isDepartment":1})" },
        { 8, R"({"id":8,"from":"follow"})" },
        { 9, nullptr },
        // A printer without an id is never the printer 0.
        { 0, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Json::Value printer;
        m_driver.GetPrinterInfoById(&printer, c.id);
        EXPECT_EQ(printer, c.expected ? parse(c.expected) : Json::Value());
    }

    // The cached department list itself does not get the mark.
    EXPECT_FALSE(
        m_driver.GetJsonCache(GROUP, QStringLiteral("LoadMyDepartmentPrinterList"))[1].isMember("isDepartment"));

    EXPECT_TRUE(m_driver.IsFollowedPrinter(6));
    // IsFollowedPrinter reads the followed list alone: 5 is cached, but only in the LAN and
    // department lists.
    EXPECT_FALSE(m_driver.IsFollowedPrinter(5));

    // Whatever sits in the cache, a look-up never fails: an error object holds no printer.
    m_driver.SetJsonCache(GROUP, QStringLiteral("LoadMyLanPrinterList"), parse(R"({"status":401,"id":5})"));
    Json::Value printer = parse(R"({"keep":1})");
    m_driver.GetPrinterInfoById(&printer, 5);
    // The error object in the LAN cache is passed over, so 5 is found in the department list. The
    // found entry replaces the caller's value whole, dropping "keep".
    EXPECT_EQ(printer, parse(R"({"id":5,"from":"department","isDepartment":1})"));
    m_driver.SetJsonCache(GROUP, QStringLiteral("LoadMyFollowPrinterList"), parse(R"("text")"));
    // A cache that holds no array, here a JSON string, answers false.
    EXPECT_FALSE(m_driver.IsFollowedPrinter(6));
}

// GetMyDefaultPrinter reads user setting 3000 as JSON and looks up its printerId as
// GetPrinterInfoById does. A row that is not JSON, or an id that is missing, in text or not
// cached, leaves the caller's value. Each case overwrites the row left by the one before.
TEST_F(FollowDataDriverTest, DefaultPrinterComesFromRow3000)
{
    m_driver.SetJsonCache(GROUP, QStringLiteral("LoadMyLanPrinterList"), parse(R"([{"id":5}])"));
    LocalStoreDataDriver* store = LocalStoreDataDriver::instance();

    struct Case
    {
        const char* name;
        const char* row; // null: a row that is not JSON
        const char* expected; // null: the caller's value stays as it was
    };
    const Case cases[] = {
        { "no usable row", nullptr, nullptr },
        { "known printer", R"({"printerId":5,"flag":0})", R"({"id":5})" },
        { "unknown printer", R"({"printerId":6,"flag":1})", nullptr },
        { "no printer id", R"({"flag":1})", nullptr },
        { "text printer id", R"({"printerId":"abc"})", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.row) {
            ASSERT_TRUE(store->SaveUserSettingJson(3000, parse(c.row)));
        } else {
            ASSERT_TRUE(store->SaveUserSetting(3000, QStringLiteral("not json")));
        }
        Json::Value printer = parse(R"({"preset":true})");
        m_driver.GetMyDefaultPrinter(&printer);
        // A found printer replaces the preset value whole, so "preset" is gone.
        EXPECT_EQ(printer, c.expected ? parse(c.expected) : parse(R"({"preset":true})"));
    }
    ASSERT_TRUE(store->SaveUserSetting(3000, QString()));
}

// Needs the local print service; when startOrSkip returns false, the test ends with no checks.
// root is built from the service's base URL and lives to the end of the test.
TEST(FollowDataDriverEndToEnd, LoadsListsAndFollowsAgainstTheLocalPrintService)
{
    PrintServiceProcess service;
    if (!service.startOrSkip()) {
        return;
    }
    ASSERT_NE(sharedStore(), nullptr);
    const ScopedPrintServiceRoot root(service.baseUrl());

    Login_DataDriver* login = Login_DataDriver::instance();
    ASSERT_TRUE(login->DoLogin(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass")));
    FreshFollowDriver driver;
    const QString bob = QStringLiteral("bob@example.com");

    // Alice follows Bob (printer 1002, also in her department) and shares a LAN with Carol (1003).
    ASSERT_TRUE(driver.LoadMyFollowPrinterList());
    ASSERT_TRUE(driver.LoadMyLanPrinterList());
    ASSERT_TRUE(driver.LoadMyDepartmentPrinterList());
    EXPECT_TRUE(driver.IsFollowedPrinter(1002));
    Json::Value printer;
    driver.GetPrinterInfoById(&printer, 1003);
    EXPECT_EQ(JsonReader::Text(printer, "email"), QStringLiteral("carol@example.com"));

    EXPECT_TRUE(driver.ApiUnfollow(bob));
    EXPECT_FALSE(driver.ApiUnfollow(bob)); // no longer followed: status 404
    ASSERT_TRUE(driver.LoadMyFollowPrinterList());
    EXPECT_FALSE(driver.IsFollowedPrinter(1002));
    // Reset first, because a miss would leave the old value. 1002 is now found only through the
    // department list, hence the mark.
    printer = Json::Value();
    driver.GetPrinterInfoById(&printer, 1002);
    EXPECT_EQ(JsonReader::Int(printer, "isDepartment"), 1);

    EXPECT_TRUE(driver.ApiFollow(bob));
    EXPECT_FALSE(driver.ApiFollow(QStringLiteral("nobody+x@example.com")));
    ASSERT_TRUE(driver.LoadMyFollowPrinterList());
    EXPECT_TRUE(driver.IsFollowedPrinter(1002));
}
