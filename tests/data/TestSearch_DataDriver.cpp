/*
 * Tests Search_DataDriver::ApiLoadPrinterOwners against the fixture's scripted server. Each call
 * sends a GET with the search text. A list reply is cached under GROUP and RESULT_KEY, with each
 * object in it given isSaved 1 or 0 by whether its id is in the followed list held by the
 * process-wide Follow_DataDriver. setFollowed runs before the queries because the marks are read
 * from that shared cache. The second test also checks the request's form, that a reload signal
 * follows only a cached list, and that no request is sent once the user is reset.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <QSignalSpy>

#include "DataReloadRelay.h"
#include "Follow_DataDriver.h"
#include "JsonReader.h"
#include "Login_DataDriver.h"
#include "PrinterListDriverFixture.h"
#include "Search_DataDriver.h"

namespace {

// The reload signal carries the group and the key joined by "/".
const QString GROUP = QStringLiteral("Search_DataDriver");
const QString RESULT_KEY = QStringLiteral("ApiLoadPrinterOwners");

// Gives each test a driver object of its own, built through this class's public default
// constructor.
class FreshSearchDriver final : public Search_DataDriver
{
public:
    FreshSearchDriver() = default;
};

// An invalid text fails the current test but does not end it; the parsed value is returned either
// way.
Json::Value parse(const char* text)
{
    Json::Value value;
    EXPECT_TRUE(JsonReader::Parse(text, &value)) << text;
    return value;
}

class SearchDataDriverTest : public PrinterListDriverFixture
{
protected:
    // The marks come from the followed list of the process-wide follow driver.
    void setFollowed(const char* list)
    {
        // Writes the followed list straight into the follow driver's cache, so no request is
        // needed for it.
        Follow_DataDriver::instance()->SetJsonCache(
            QStringLiteral("Follow_DataDriver"), QStringLiteral("LoadMyFollowPrinterList"), parse(list));
    }

    FreshSearchDriver m_driver;
};

} // namespace

TEST_F(SearchDataDriverTest, ResultsAreMarkedByTheFollowedList)
{
    struct Case
    {
        const char* name;
        const char* followed;
        const char* reply;
        const char* cached;
    };
    // Ids match across number and text, so a followed "4" marks a reply id 4. A followed value
    // that is not a list (null, or an error object even with an id) marks nothing.
    const Case cases[] = {
        { "one followed", R"([{"id":4}])", R"([{"id":3},{"id":4}])", R"([{"id":3,"isSaved":0},{"id":4,"isSaved":1}])" },
        { "ids as texts",
            R"([{"id":"4"}])",
            R"([{"id":4},{"id":"3"}])",
            R"([{"id":4,"isSaved":1},{"id":"3","isSaved":0}])" },
        { "nothing followed", "null", R"([{"id":4}])", R"([{"id":4,"isSaved":0}])" },
        { "followed list is an error object",
            R"({"status":401,"id":4})",
            R"([{"id":4}])",
            R"([{"id":4,"isSaved":0}])" },
        // Elements that cannot carry a mark pass through unchanged.
        { "odd elements",
            R"([{"id":4}])",
            R"([{"name":"no id"},"text",null,[4]])",
            R"([{"name":"no id","isSaved":0},"text",null,[4]])" },
        { "empty result", R"([{"id":4}])", "[]", "[]" },
    };
    // Each case replaces the followed list and queues exactly one reply, which the single call
    // that follows consumes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setFollowed(c.followed);
        m_server.enqueue(Reply::json(c.reply));
        EXPECT_TRUE(m_driver.ApiLoadPrinterOwners(QStringLiteral("bob")));
        // The whole cached value is compared, so both the mark values and the element order count.
        EXPECT_EQ(m_driver.GetJsonCache(GROUP, RESULT_KEY), parse(c.cached));
    }
}

TEST_F(SearchDataDriverTest, SearchTextIsEncodedAndOnlyAListIsCached)
{
    setFollowed("[]");
    // The spy counts reload signals over all calls below; only the first, successful call may add
    // one.
    QSignalSpy reloads(DataReloadRelay::instance(), &DataReloadRelay::signalGenericReloadUIByKeyName);

    // The HTTP status is not read.
    m_server.enqueue(Reply::json(R"([{"id":1}])", 500));
    // trickyText and its encoded form come from the fixture; the query must be exactly "q="
    // followed by that encoding.
    EXPECT_TRUE(m_driver.ApiLoadPrinterOwners(trickyText()));
    EXPECT_EQ(lastRequest().method, QByteArray("GET"));
    EXPECT_EQ(lastRequest().path, QByteArray("/user/queryPrinterUser/"));
    EXPECT_EQ(lastRequest().query, QByteArray("q=") + trickyTextEncoded());
    EXPECT_EQ(lastRequest().header("Authorization"), QByteArray("Token  tok-1"));
    ASSERT_EQ(reloads.count(), 1);
    EXPECT_EQ(reloads.last().at(0).toString(), GROUP + QLatin1Char('/') + RESULT_KEY);

    // Neither an error object nor a body that is not JSON replaces the earlier cached list, and
    // neither emits a reload.
    m_server.enqueue(Reply::json(R"({"status":401,"info":"bad token"})", 401));
    EXPECT_FALSE(m_driver.ApiLoadPrinterOwners(QStringLiteral("x")));
    m_server.enqueue(Reply::json("<html>"));
    EXPECT_FALSE(m_driver.ApiLoadPrinterOwners(QStringLiteral("x")));
    EXPECT_EQ(m_driver.GetJsonCache(GROUP, RESULT_KEY), parse(R"([{"id":1,"isSaved":0}])"));
    EXPECT_EQ(reloads.count(), 1);

    // With no signed-in user the call fails before sending, as the unchanged request count shows.
    Login_DataDriver::instance()->ResetUser();
    const int before = requests().size();
    EXPECT_FALSE(m_driver.ApiLoadPrinterOwners(QStringLiteral("x")));
    EXPECT_EQ(requests().size(), before);
}
