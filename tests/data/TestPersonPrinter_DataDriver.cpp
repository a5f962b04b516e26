/*
 * Tests PersonPrinter_DataDriver's four calls against the scripted server that
 * PrinterListDriverFixture provides: each test enqueues replies, calls the driver synchronously
 * and reads the request back through lastRequest() or requests(). For each call the tests pin the
 * verb, path, Authorization header and form body, and which replies count as success. The shared
 * printer list also has its JSON cache and its DataReloadRelay signal checked. The last test
 * clears the user and expects no call to be sent.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <QMap>
#include <QSignalSpy>

#include "DataReloadRelay.h"
#include "JsonReader.h"
#include "Login_DataDriver.h"
#include "PersonPrinter_DataDriver.h"
#include "PrinterListDriverFixture.h"

namespace {

const QString GROUP = QStringLiteral("PersonPrinter_DataDriver");
const QString LIST_KEY = QStringLiteral("ApiLoadPersonPrinterList");

// Lets the fixture own a driver object of its own for each test.
class FreshPersonPrinterDriver final : public PersonPrinter_DataDriver
{
public:
    FreshPersonPrinterDriver() = default;
};

// A parse failure is reported as a test failure and yields a default Json::Value.
Json::Value parse(const char* text)
{
    Json::Value value;
    EXPECT_TRUE(JsonReader::Parse(text, &value)) << text;
    return value;
}

// The four keys map to the form fields name, code, mid and color; the driver adds flag and an
// empty remark itself.
QMap<QString, QString> shareArgs(const QString& name)
{
    return { { QStringLiteral("PrinterName"), name },
        { QStringLiteral("DriverName"), QStringLiteral("D") },
        { QStringLiteral("mid"), QStringLiteral("M") },
        { QStringLiteral("PrinterColor"), QStringLiteral("C") } };
}

class PersonPrinterDataDriverTest : public PrinterListDriverFixture
{
protected:
    FreshPersonPrinterDriver m_driver;
};

} // namespace

TEST_F(PersonPrinterDataDriverTest, SharedListIsCachedOnlyAsAListWithAnHttpSuccess)
{
    QSignalSpy reloads(DataReloadRelay::instance(), &DataReloadRelay::signalGenericReloadUIByKeyName);

    m_server.enqueue(Reply::json(R"([{"id":1,"print_name":"P"}])"));
    EXPECT_TRUE(m_driver.ApiLoadPersonPrinterList());
    EXPECT_EQ(lastRequest().method, QByteArray("GET"));
    EXPECT_EQ(lastRequest().path, QByteArray("/user/printer"));
    // The token tok-1 is the one Login_DataDriver holds for the fixture's user.
    EXPECT_EQ(lastRequest().header("Authorization"), QByteArray("Token  tok-1"));
    ASSERT_EQ(reloads.count(), 1);
    // The reload key is the cache group and key joined by a slash.
    EXPECT_EQ(reloads.last().at(0).toString(), GROUP + QLatin1Char('/') + LIST_KEY);

    // Every other answer leaves the shared printers shown those of the last list.
    const struct
    {
        const char* body;
        int httpStatus;
    } refused[] = {
        { R"([{"id":2,"print_name":"Q"}])", 500 }, // a list under an HTTP error
        { R"([{"id":2,"print_name":"Q"}])", 404 },
        { R"({"status":401,"info":"bad token"})", 401 },
        { R"({"status":1,"info":"ok"})", 200 }, // an object is no list
        { "", 200 },
        { "<html>busy</html>", 200 },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body);
        SCOPED_TRACE(c.httpStatus);
        m_server.enqueue(Reply::json(c.body, c.httpStatus));
        EXPECT_FALSE(m_driver.ApiLoadPersonPrinterList());
    }
    EXPECT_EQ(m_driver.GetJsonCache(GROUP, LIST_KEY), parse(R"([{"id":1,"print_name":"P"}])"));
    EXPECT_EQ(reloads.count(), 1);

    // 201 with an empty array still counts, and it replaces the cached list.
    m_server.enqueue(Reply::json("[]", 201));
    EXPECT_TRUE(m_driver.ApiLoadPersonPrinterList());
    EXPECT_EQ(m_driver.GetJsonCache(GROUP, LIST_KEY), parse("[]"));
}

TEST_F(PersonPrinterDataDriverTest, ShareAndWithdrawSendTheirFormsAndNeedStatusOne)
{
    m_server.enqueue(Reply::json(R"({"status":1,"id":9})"));
    EXPECT_TRUE(m_driver.ApiSharePrinter(shareArgs(QStringLiteral("P")), true));
    EXPECT_EQ(lastRequest().method, QByteArray("POST"));
    EXPECT_EQ(lastRequest().path, QByteArray("/user/printer_deal/"));
    // Fields go out in a fixed order, flag first; flag 1 shares, and flag 2 below withdraws.
    EXPECT_EQ(lastRequest().body, QByteArray("flag=1&name=P&code=D&mid=M&remark=&color=C"));

    // Only status 1 is success; 200 is not.
    m_server.enqueue(Reply::json(R"({"status":200})"));
    EXPECT_FALSE(m_driver.ApiSharePrinter(shareArgs(QStringLiteral("P")), false));
    EXPECT_EQ(lastRequest().body, QByteArray("flag=2&name=P&code=D&mid=M&remark=&color=C"));

    // A printer name with "+", "&" and CJK text stays one field.
    m_server.enqueue(Reply::json(R"({"status":1})"));
    EXPECT_TRUE(m_driver.ApiSharePrinter(shareArgs(trickyText()), true));
    EXPECT_EQ(lastRequest().body, QByteArray("flag=1&name=") + trickyTextEncoded() + "&code=D&mid=M&remark=&color=C");

    m_server.enqueue(Reply::json(R"({"status":1})"));
    EXPECT_TRUE(m_driver.ApiDeleteSharePrinter(shareArgs(QStringLiteral("P"))));
    EXPECT_EQ(lastRequest().path, QByteArray("/user/printer_del/"));
    // Withdrawal sends only code and mid, taken from DriverName and mid.
    EXPECT_EQ(lastRequest().body, QByteArray("code=D&mid=M"));

    for (const char* reply : { R"({"status":0,"info":"x"})", R"({"info":"x"})", "[1]", "<html>" }) {
        SCOPED_TRACE(reply);
        m_server.enqueue(Reply::json(reply));
        // An empty map still sends both fields, with empty values.
        EXPECT_FALSE(m_driver.ApiDeleteSharePrinter({}));
        EXPECT_EQ(lastRequest().body, QByteArray("code=&mid="));
    }
}

TEST_F(PersonPrinterDataDriverTest, PermissionCheckWritesStatusAndVipOnlyForAReplyObject)
{
    struct Case
    {
        const char* reply;
        bool result;
        int status;
        int vip;
        // Defaults to 200 so that most cases can leave it out.
        int httpStatus = 200;
    };
    // Any JSON object under a 2xx status returns true and writes both outputs; the string "1" for
    // vip reads as 1 while "yes" for status becomes 0. Everything else returns false and leaves
    // the -5 sentinels untouched.
    const Case cases[] = {
        { R"({"status":2,"vip":0})", true, 2, 0 },
        { R"({"status":1,"vip":1,"info":""})", true, 1, 1 },
        { R"({"status":1})", true, 1, 0, 201 },
        // A status that cannot be read is a refusal, never a permission.
        { R"({"status":"yes","vip":"1"})", true, 0, 1 },
        { "not json", false, -5, -5 },
        { R"([{"status":1}])", false, -5, -5 },
        { "", false, -5, -5 },
        // A service error answers nothing on the sender, whatever its body says.
        { R"({"status":500,"info":"Server error."})", false, -5, -5, 500 },
        { R"({"status":1})", false, -5, -5, 502 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        m_server.enqueue(Reply::json(c.reply, c.httpStatus));
        int status = -5;
        int vip = -5;
        EXPECT_EQ(m_driver.PrinterPermissionVerify(trickyText(), &status, &vip), c.result);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(vip, c.vip);
        EXPECT_EQ(lastRequest().path, QByteArray("/user/print_verify/"));
        // Every case sends the same request, whatever its reply.
        EXPECT_EQ(lastRequest().body, QByteArray("email=") + trickyTextEncoded());
        EXPECT_EQ(lastRequest().header("Authorization"), QByteArray("Token  tok-1"));
    }
}

TEST_F(PersonPrinterDataDriverTest, WithoutTokenNothingIsSent)
{
    // With the user cleared, each call returns false without sending anything and leaves its
    // outputs at 0.
    Login_DataDriver::instance()->ResetUser();
    int status = 0;
    int vip = 0;
    EXPECT_FALSE(m_driver.ApiLoadPersonPrinterList());
    EXPECT_FALSE(m_driver.ApiSharePrinter(shareArgs(QStringLiteral("P")), true));
    EXPECT_FALSE(m_driver.ApiDeleteSharePrinter(shareArgs(QStringLiteral("P"))));
    EXPECT_FALSE(m_driver.PrinterPermissionVerify(QStringLiteral("a@b.c"), &status, &vip));
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(vip, 0);
}
