/*
 * Tests for a driver that loads, saves and deletes a user's printer property configurations over
 * HTTP and reads a printer's configuration document back from its cached lists. Most tests queue a
 * canned reply on the fixture's fake server, call one driver method, then check the recorded
 * request and the driver's JSON cache. The cache under GROUP holds the "configs" and "rel" arrays,
 * and GetPrinterConfig resolves a printer through the first matching "rel" entry and then its
 * config. A final test runs the same calls against a separately started print service.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <QByteArray>
#include <QString>

#include "../data/PrinterListDriverFixture.h"
#include "JsonReader.h"
#include "Login_DataDriver.h"
#include "PrintServiceProcess.h"
#include "PrinterPropConfig_DataDriver.h"
#include "ServiceRoots.h"

namespace {

// Cache group and keys under which the driver stores the configs array and the printer-to-config
// assignment array; the tests read and seed the cache through them.
const QString GROUP = QStringLiteral("PrinterPropConfig_DataDriver");
const QString CONFIG_KEY = QStringLiteral("ApiLoadMyPrinterPropList");
const QString REL_KEY = QStringLiteral("ApiLoadMyPrinterPropRelList");

// A driver with a cache of its own per test; the process-wide one is left alone.
class FreshPropConfigDriver final : public PrinterPropConfig_DataDriver
{
public:
    FreshPropConfigDriver() = default;
};

// A parse failure is recorded with EXPECT rather than ASSERT, so the test goes on and the failing
// text appears in the message.
Json::Value parse(const char* text)
{
    Json::Value value;
    EXPECT_TRUE(JsonReader::Parse(text, &value)) << text;
    return value;
}

// The printer configuration document as the page stores it: Base64 of its UTF-8 JSON text.
QString base64Of(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// The CJK note checks that the text survives the UTF-8 and Base64 round trip intact.
const QString PAPER_DOCUMENT
    = QStringLiteral(R"({"is_customer_paper":1,"customer_paper_w":"80","customer_paper_h":"120","note":"小票"})");

// gtest builds a new fixture for each test, so every test starts with an empty driver cache.
class PrinterPropConfigDataDriverTest : public PrinterListDriverFixture
{
protected:
    FreshPropConfigDriver m_driver;
};

} // namespace

TEST_F(PrinterPropConfigDataDriverTest, ListLoadCachesBothListsButNeverAnErrorObject)
{
    const char* list = R"({"status":200,"configs":[{"id":9,"name":"n","value":"e30="}],
                           "rel":[{"printer_id":5,"config_id":9}]})";
    // Success is judged from the body alone: a 500 reply carrying both arrays still loads.
    m_server.enqueue(Reply::json(list, 500)); // the HTTP status is not examined
    EXPECT_TRUE(m_driver.LoadMyPrinterPropList());
    EXPECT_EQ(lastRequest().method, QByteArray("GET"));
    EXPECT_EQ(lastRequest().path, QByteArray("/printerpropconfig/list"));
    EXPECT_EQ(lastRequest().query, QByteArray());
    EXPECT_EQ(lastRequest().header("Authorization"), QByteArray("Token  tok-1"));
    // Only the "configs" and "rel" arrays are cached, not the whole reply object.
    const Json::Value configs = parse(R"([{"id":9,"name":"n","value":"e30="}])");
    const Json::Value rel = parse(R"([{"printer_id":5,"config_id":9}])");
    EXPECT_EQ(m_driver.GetJsonCache(GROUP, CONFIG_KEY), configs);
    EXPECT_EQ(m_driver.GetJsonCache(GROUP, REL_KEY), rel);

    // The printers' configurations stay those of the last good list.
    const char* bad[] = {
        R"({"status":401,"info":"bad token","detail":"x"})",
        R"({"status":200,"configs":[]})",
        R"({"status":200,"configs":{},"rel":[]})",
        R"([[],[]])",
        "<html>",
        "",
    };
    // The replies cover an error status, a missing "rel", an object in place of the "configs"
    // array, a top-level array, HTML and an empty body; each fails and leaves both cached arrays
    // unchanged.
    for (const char* reply : bad) {
        SCOPED_TRACE(reply);
        m_server.enqueue(Reply::json(reply, 401));
        EXPECT_FALSE(m_driver.LoadMyPrinterPropList());
        EXPECT_EQ(m_driver.GetJsonCache(GROUP, CONFIG_KEY), configs);
        EXPECT_EQ(m_driver.GetJsonCache(GROUP, REL_KEY), rel);
    }

    // A body without "status" but with both arrays is accepted, and the empty arrays replace the
    // cache.
    m_server.enqueue(Reply::json(R"({"configs":[],"rel":[]})"));
    EXPECT_TRUE(m_driver.LoadMyPrinterPropList());
    EXPECT_EQ(m_driver.GetJsonCache(GROUP, REL_KEY), Json::Value(Json::arrayValue));
}

TEST_F(PrinterPropConfigDataDriverTest, SaveSendsEncodedFormAndAcceptsStatusZeroOr2xx)
{
    // Base64 text carries "+", "/" and "="; a name with "&" and CJK text stays one field.
    const QString value = QStringLiteral("ab+/cd==");
    m_server.enqueue(Reply::json(R"({"status":201,"id":3})"));
    EXPECT_TRUE(m_driver.SaveMyPrinterProp(0, trickyText(), value, QStringLiteral("HP LaserJet 1020"), 1001));
    EXPECT_EQ(lastRequest().method, QByteArray("POST"));
    EXPECT_EQ(lastRequest().path, QByteArray("/printerpropconfig"));
    EXPECT_EQ(lastRequest().header("Authorization"), QByteArray("Token  tok-1"));
    // Fields go in the order id, name, value, last_suit_printer_driver, printer_id, each
    // percent-encoded: "+" gives %2B, "/" gives %2F, "=" gives %3D and a space gives %20.
    EXPECT_EQ(lastRequest().body,
        QByteArray("id=0&name=") + trickyTextEncoded()
            + "&value=ab%2B%2Fcd%3D%3D&last_suit_printer_driver=HP%20LaserJet%201020&printer_id=1001");

    // A blank driver is left out; one with blanks around it is sent as it is.
    m_server.enqueue(Reply::json(R"({"status":200})"));
    // An all-whitespace driver drops its field, while the negative printer id -2 is sent
    // unchanged.
    EXPECT_TRUE(m_driver.SaveMyPrinterProp(7, QStringLiteral("n"), QString(), QStringLiteral(" \t "), -2));
    EXPECT_EQ(lastRequest().body, QByteArray("id=7&name=n&value=&printer_id=-2"));
    m_server.enqueue(Reply::json(R"({"status":200})"));
    EXPECT_TRUE(m_driver.SaveMyPrinterProp(7, QStringLiteral("n"), QString(), QStringLiteral(" D "), 1));
    EXPECT_EQ(lastRequest().body, QByteArray("id=7&name=n&value=&last_suit_printer_driver=%20D%20&printer_id=1"));

    // Save accepts status 0 or 2xx; a null or missing status, an array body or unparsable text all
    // give false.
    const struct
    {
        const char* reply;
        bool result;
    } cases[] = {
        { R"({"status":0})", true },
        { R"({"status":200})", true },
        { R"({"status":201})", true },
        { R"({"status":400,"info":"x"})", false },
        { R"({"status":404})", false },
        { R"({"status":null})", false },
        { R"({"info":"no status"})", false },
        { R"([{"status":0}])", false },
        { "not json", false },
        { "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        m_server.enqueue(Reply::json(c.reply));
        EXPECT_EQ(m_driver.SaveMyPrinterProp(1, QStringLiteral("n"), QStringLiteral("v"), QString(), 2), c.result);
    }
}

// Unlike save, delete rejects status 0 and accepts only 2xx.
TEST_F(PrinterPropConfigDataDriverTest, DeleteSendsTheIdAndAcceptsOnly2xx)
{
    const struct
    {
        const char* reply;
        bool result;
    } cases[] = {
        { R"({"status":200})", true },
        { R"({"status":201})", true },
        { R"({"status":0})", false },
        { R"({"status":404,"info":"x"})", false },
        { "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        m_server.enqueue(Reply::json(c.reply));
        EXPECT_EQ(m_driver.DeleteMyPrinterProp(42), c.result);
        EXPECT_EQ(lastRequest().method, QByteArray("DELETE"));
        EXPECT_EQ(lastRequest().path, QByteArray("/printerpropconfig"));
        // The id travels in the query string, and a DELETE request has no form body.
        EXPECT_EQ(lastRequest().query, QByteArray("id=42"));
        EXPECT_EQ(lastRequest().header("Authorization"), QByteArray("Token  tok-1"));
    }
}

TEST_F(PrinterPropConfigDataDriverTest, WithoutTokenNothingIsSentAndTheCacheStays)
{
    m_driver.SetJsonCache(GROUP, REL_KEY, parse("[1]"));
    // Clearing the user removes the token, so every driver call must fail before any request is
    // made.
    Login_DataDriver::instance()->ResetUser();
    EXPECT_FALSE(m_driver.LoadMyPrinterPropList());
    EXPECT_FALSE(m_driver.SaveMyPrinterProp(0, QStringLiteral("n"), QStringLiteral("v"), QString(), 1));
    EXPECT_FALSE(m_driver.DeleteMyPrinterProp(1));
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_EQ(m_driver.GetJsonCache(GROUP, REL_KEY), parse("[1]"));
}

TEST_F(PrinterPropConfigDataDriverTest, PrinterDocumentComesFromTheFirstAssignment)
{
    const QString document = base64Of(PAPER_DOCUMENT);
    // The first entry has the string id "9", and printer 1 still resolves to it rather than to the
    // later numeric 9 ("ignored"), so the first config whose id equals 9 wins. The list also holds
    // an empty value, text that is not Base64, Base64 of non-JSON, Base64 of a JSON array and a
    // non-object entry.
    const std::string configs = QStringLiteral(R"([{"id":"9","value":"%1"},{"id":9,"value":"ignored"},
        {"id":3,"value":""},{"id":4,"value":"not base64!"},{"id":6,"value":"%2"},{"id":7,"value":"%3"},
        "stray"])")
                                    .arg(document, base64Of(QStringLiteral("not json")),
                                        base64Of(QStringLiteral("[1,2]")))
                                    .toStdString();
    Json::Value configList;
    ASSERT_TRUE(JsonReader::Parse(configs, &configList));
    m_driver.SetJsonCache(GROUP, CONFIG_KEY, configList);
    // Printer 5 is first assigned config 0, which does not exist, so its later assignment to 9
    // never counts. The non-object entry, the string printer id and printer 10's missing config_id
    // also test lookups that must not match.
    m_driver.SetJsonCache(GROUP, REL_KEY, parse(R"([7, {"printer_id":"x","config_id":9},
        {"printer_id":5,"config_id":0}, {"printer_id":5,"config_id":9},
        {"printer_id":1,"config_id":9}, {"printer_id":2,"config_id":3}, {"printer_id":3,"config_id":4},
        {"printer_id":4,"config_id":6}, {"printer_id":6,"config_id":8}, {"printer_id":8,"config_id":7},
        {"printer_id":10}])"));

    const Json::Value preset = parse(R"({"preset":true})");
    // The returned text is the stored value even when it cannot be decoded (printers 3 and 4),
    // while out is replaced only when Base64 decoding and JSON parsing both succeed. Printer 8's
    // array result shows that a non-object document still replaces out.
    const struct
    {
        int printer;
        QString text;
        bool replaced;
    } cases[] = {
        { 5, QString(), false }, // only the first assignment counts, and it assigns nothing
        { 1, document, true },
        { 2, QString(), false }, // empty value
        { 3, QStringLiteral("not base64!"), false },
        { 4, base64Of(QStringLiteral("not json")), false },
        { 6, QString(), false }, // no such configuration
        { 8, base64Of(QStringLiteral("[1,2]")), true },
        { 10, QString(), false }, // no configuration id
        { 99, QString(), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        // Out starts as a marker value, so an unchanged marker shows the driver did not write to
        // it.
        Json::Value out = preset;
        EXPECT_EQ(m_driver.GetPrinterConfig(c.printer, &out), c.text);
        if (c.replaced) {
            EXPECT_NE(out, preset);
        } else {
            EXPECT_EQ(out, preset);
        }
    }

    Json::Value paper;
    m_driver.GetPrinterConfig(1, &paper);
    EXPECT_EQ(JsonReader::Int(paper, "is_customer_paper"), 1);
    EXPECT_EQ(JsonReader::Text(paper, "customer_paper_w"), QStringLiteral("80"));
    EXPECT_EQ(JsonReader::Text(paper, "customer_paper_h"), QStringLiteral("120"));
    EXPECT_EQ(JsonReader::Text(paper, "note"), QStringLiteral("小票"));
    // A null output pointer is allowed, and the raw Base64 text is still returned.
    EXPECT_EQ(m_driver.GetPrinterConfig(1, nullptr), document);

    // Nothing cached: no document.
    FreshPropConfigDriver empty;
    Json::Value out;
    // With nothing cached, the result is an empty string and out stays a default null value.
    EXPECT_EQ(empty.GetPrinterConfig(1, &out), QString());
    EXPECT_TRUE(out.isNull());
}

TEST(PrinterPropConfigWithPrintService, SaveListAndDeleteAgainstTheFakeService)
{
    PrintServiceProcess service;
    // When startOrSkip reports that the service is not running, the test ends here without
    // checking anything.
    if (!service.startOrSkip()) {
        return;
    }
    ASSERT_NE(sharedStore(), nullptr);
    const ScopedPrintServiceRoot root(service.baseUrl());

    Login_DataDriver* login = Login_DataDriver::instance();
    ASSERT_TRUE(login->DoLogin(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass")));
    FreshPropConfigDriver driver;
    const QString value = base64Of(PAPER_DOCUMENT);

    EXPECT_TRUE(driver.LoadMyPrinterPropList());
    Json::Value document;
    // A printer that has no assignment yet yields no document, even though the list loaded.
    EXPECT_EQ(driver.GetPrinterConfig(1001, &document), QString());

    EXPECT_TRUE(driver.SaveMyPrinterProp(0, QStringLiteral("小票纸"), value, QStringLiteral("HP LaserJet"), 1001));
    ASSERT_TRUE(driver.LoadMyPrinterPropList());
    EXPECT_EQ(driver.GetPrinterConfig(1001, &document), value);
    EXPECT_EQ(JsonReader::Text(document, "customer_paper_h"), QStringLiteral("120"));
    const Json::Value configs = driver.GetJsonCache(GROUP, CONFIG_KEY);
    // Exactly one config after the save shows that the account held none before, so index 0 is the
    // config just saved.
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(JsonReader::Text(configs[0], "name"), QStringLiteral("小票纸"));
    const int id = JsonReader::Int(configs[0], "id");

    // An id that is unknown to the service makes the save fail instead of creating a new config.
    EXPECT_FALSE(driver.SaveMyPrinterProp(id + 100, QStringLiteral("x"), value, QString(), 1001)); // 404
    EXPECT_TRUE(driver.DeleteMyPrinterProp(id));
    EXPECT_FALSE(driver.DeleteMyPrinterProp(id)); // already gone: 404
    ASSERT_TRUE(driver.LoadMyPrinterPropList());
    // After the delete, a reload replaces the cache with an empty configs array.
    EXPECT_EQ(driver.GetJsonCache(GROUP, CONFIG_KEY), Json::Value(Json::arrayValue));
}
