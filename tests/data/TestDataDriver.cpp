/*
 * Drives DataDriver's HTTP wrappers against a local ScriptedHttpServer. Before each test the
 * fixture starts the server, points all four service roots at it (the login root without its final
 * slash) and saves the request time-out. Tear-down restores the roots, the time-out and g_dataDir.
 * Each test queues replies or installs a handler, makes calls, then checks the recorded requests
 * for method, path, query, body and headers. The cases cover time-outs, replies that count as no
 * answer (body empty, status 0), cookies, the server's Date header and multipart uploads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QNetworkCookie>
#include <QTemporaryDir>

#include "CodePage.h"
#include "DataDriver.h"
#include "ProcessGlobals.h"
#include "ScriptedHttpServer.h"
#include "ServiceRoots.h"

namespace {

using Reply = ScriptedHttpServer::Reply;
using Recorded = ScriptedHttpServer::Request;

// m_server is declared before m_driver, so the server outlives the driver in every test.
class DataDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start());
        m_savedDataDir = g_dataDir;
        g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
        m_savedRoots = { ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(),
            ServiceRoots::RegisterApiUrl() };
        const std::string base = m_server.baseUrl().toStdString();
        // The login root is the base URL without its final "/", because callers of PostLogin pass
        // paths that start with "/".
        ServiceRoots::SetRoots({ base, base.substr(0, base.size() - 1), base, base });
        // The time-out is process-wide, so the saved value is put back in TearDown; otherwise a
        // short limit set by one test would carry into later ones.
        m_savedTimeout = DataDriver::RequestTimeoutMs();
    }

    void TearDown() override
    {
        DataDriver::SetRequestTimeoutMs(m_savedTimeout);
        ServiceRoots::SetRoots(m_savedRoots);
        g_dataDir = m_savedDataDir;
    }

    // value(0) gives a default request when nothing was recorded, so a test goes on to report
    // field mismatches instead of crashing.
    Recorded onlyRequest() const
    {
        const QList<Recorded> requests = m_server.requests();
        EXPECT_EQ(requests.size(), 1);
        return requests.value(0);
    }

    ScriptedHttpServer m_server;
    DataDriver m_driver;
    ServiceRoots::Roots m_savedRoots;
    QString m_savedDataDir;
    int m_savedTimeout = 0;
};

} // namespace

// Each case queues one reply and checks that the request count grows by exactly one, so every
// wrapper sends a single request. Queries lose their leading "?", and a "+" in one is sent as %2B
// ("?email=a+b" becomes "email=a%2Bb"). PostTo, GetFrom and Request take the root or URL from the
// caller instead of the configured roots.
TEST_F(DataDriverTest, EachWrapperBuildsItsUrlAndMethod)
{
    struct Case
    {
        const char* name;
        std::function<QString(DataDriver&, const std::string& base)> call;
        QByteArray method;
        QByteArray path;
        QByteArray query;
        QByteArray body;
    };
    const Case cases[] = {
        { "ApiGet", [](DataDriver& d, const std::string&) { return d.ApiGet(QStringLiteral("user/printer"),
                                                                QStringLiteral("?id=1"), QString()); },
            "GET", "/user/printer", "id=1", "" },
        { "ApiDelete", [](DataDriver& d, const std::string&) { return d.ApiDelete(QStringLiteral("follow"),
                                                                   QStringLiteral("?email=a+b"), QString()); },
            "DELETE", "/follow", "email=a%2Bb", "" },
        { "ApiPost", [](DataDriver& d, const std::string&) { return d.ApiPost(QStringLiteral("follow"),
                                                                 QStringLiteral("email=x"), QString()); },
            "POST", "/follow", "", "email=x" },
        { "ApiPut", [](DataDriver& d, const std::string&) { return d.ApiPut(QStringLiteral("white/3"),
                                                                QStringLiteral("a=1"), QString()); },
            "PUT", "/white/3", "", "a=1" },
        { "ApiPatch", [](DataDriver& d, const std::string&) { return d.ApiPatch(QStringLiteral("printerpropconfig"),
                                                                  QStringLiteral("v=2"), QString()); },
            "PATCH", "/printerpropconfig", "", "v=2" },
        { "PostForm", [](DataDriver& d, const std::string&) { return d.PostForm(QStringLiteral("clogin/"),
                                                                  QStringLiteral("email=e")); },
            "POST", "/clogin/", "", "email=e" },
        // The login root has no trailing "/" and the path brings its own.
        { "PostLogin", [](DataDriver& d, const std::string&) { return d.PostLogin(QStringLiteral("/forgetPwd"),
                                                                   QStringLiteral("account=a")); },
            "POST", "/forgetPwd", "", "account=a" },
        { "PostTo", [](DataDriver& d, const std::string& base) { return d.PostTo(QStringLiteral("user/bind"),
                                                                     QStringLiteral("id=7"), base); },
            "POST", "/user/bind", "", "id=7" },
        { "GetFrom", [](DataDriver& d, const std::string& base) { return d.GetFrom(QStringLiteral("x"),
                                                                      QStringLiteral("a=1"), base.c_str()); },
            "GET", "/x", "a=1", "" },
        { "Request PUT", [](DataDriver& d, const std::string& base) {
             // Request takes a full URL rather than a path under a root.
             return d.Request(DataDriver::MethodPut, QString::fromStdString(base) + QStringLiteral("r"),
                 QStringLiteral("k=v"), QString(), nullptr); },
            "PUT", "/r", "", "k=v" },
    };

    const std::string base = m_server.baseUrl().toStdString();
    int index = 0;
    for (const Case& c : cases) {
        m_server.enqueue(Reply::json("\"answer\""));
        // The reply body comes back unchanged, quotes included.
        EXPECT_EQ(c.call(m_driver, base), QStringLiteral("\"answer\"")) << c.name;
        const QList<Recorded> requests = m_server.requests();
        ASSERT_EQ(requests.size(), index + 1) << c.name;
        const Recorded& request = requests.last();
        EXPECT_EQ(request.method, c.method) << c.name;
        EXPECT_EQ(request.path, c.path) << c.name;
        EXPECT_EQ(request.query, c.query) << c.name;
        EXPECT_EQ(request.body, c.body) << c.name;
        // The form content type goes with every call, GET and DELETE included.
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded")) << c.name;
        // No token is given, so no Authorization header is sent.
        EXPECT_FALSE(request.headers.contains("authorization")) << c.name;
        ++index;
    }
}

// The header is "Token", two blanks and the token converted with platform::toLocal. An empty token
// leaves the header out here, unlike UploadFile further down, which sends the bare word.
TEST_F(DataDriverTest, TokenHeaderIsTheWordTwoBlanksAndTheTokenInGbk)
{
    m_server.setHandler([](const Recorded&) { return Reply::json("{}"); });

    m_driver.ApiGet(QStringLiteral("user/printer"), QString(), QStringLiteral("abc123"));
    m_driver.ApiPost(QStringLiteral("follow"), QString(), QStringLiteral("令牌"));
    m_driver.ApiDelete(QStringLiteral("follow"), QString(), QString());

    const QList<Recorded> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Token  abc123"));
    EXPECT_EQ(requests[1].header("Authorization"), QByteArray("Token  ") + platform::toLocal(QStringLiteral("令牌")));
    EXPECT_FALSE(requests[2].headers.contains("authorization"));
}

TEST_F(DataDriverTest, PlusSignsAreSentEscapedAndExistingEscapesStay)
{
    // Each bare "+" becomes %2B, while an existing %2B is left alone rather than escaped again;
    // "++" gives %2B%2B.
    EXPECT_EQ(DataDriver::EscapeFormBody(QStringLiteral("a=1+2&b=%2B&c=++")),
        QStringLiteral("a=1%2B2&b=%2B&c=%2B%2B"));

    m_server.enqueue(Reply::json("{}"));
    m_driver.ApiPost(QStringLiteral("spool/add/"), QStringLiteral("a=1+2&b=%2B"), QStringLiteral("t"));
    EXPECT_EQ(onlyRequest().body, QByteArray("a=1%2B2&b=%2B"));
}

TEST_F(DataDriverTest, StatusIsReportedAndMayBeLeftOut)
{
    // A 404 still hands back the body, and the status is written out.
    m_server.enqueue(Reply::json("{\"e\":1}", 404));
    int status = 0;
    EXPECT_EQ(m_driver.ApiGet(QStringLiteral("x"), QString(), QString(), &status), QStringLiteral("{\"e\":1}"));
    EXPECT_EQ(status, 404);

    // No status pointer is fine.
    m_server.enqueue(Reply::json("{}", 201));
    EXPECT_EQ(m_driver.Request(DataDriver::MethodGet, m_server.baseUrl() + QStringLiteral("y"), QString(), QString(),
                  nullptr),
        QStringLiteral("{}"));

    // An unknown method sends nothing and leaves the status as it was.
    status = 77;
    // Method 9 matches no known method, so nothing is sent; the request count of 2 confirms that
    // only the two earlier calls reached the server.
    EXPECT_TRUE(m_driver.Request(9, m_server.baseUrl(), QString(), QString(), &status).isEmpty());
    EXPECT_EQ(status, 77);
    EXPECT_EQ(m_server.requests().size(), 2);
}

TEST_F(DataDriverTest, SilentServerGivesAnEmptyBodyAndStatusZeroAfterTheTimeOut)
{
    // A 300 ms time-out against a reply that never comes must end with an empty body, the status
    // overwritten to 0, and a call far shorter than 5 s.
    DataDriver::SetRequestTimeoutMs(300);
    m_server.enqueue(Reply::stalled());
    int status = 123;
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    EXPECT_TRUE(m_driver.ApiGet(QStringLiteral("user/vip_verify"), QString(), QStringLiteral("t"), &status).isEmpty());
    EXPECT_EQ(status, 0);
    EXPECT_LT(QDateTime::currentMSecsSinceEpoch() - started, 5000);
}

TEST_F(DataDriverTest, AThreadsOwnTimeOutShortensItsCallsOnlyWhileItLasts)
{
    // Each row: the process-wide time-out, the thread's own limit (0: none), and the window
    // the silent server's call must end in: not before the shorter time-out, and before the
    // longer one, which must not apply.
    struct Case {
        int processWide;
        int threadLimit;
        qint64 atLeast;
        qint64 below;
    } const cases[] = {
        { 3000, 200, 150, 3000 },
        { 300, 5000, 250, 5000 }, // a longer limit never lengthens a call
    };
    for (const Case& c : cases) {
        DataDriver::SetRequestTimeoutMs(c.processWide);
        m_server.enqueue(Reply::stalled());
        QElapsedTimer timer;
        std::thread worker([&] {
            // The limit lives until the lambda ends, so it covers the call; the timer also starts
            // on the worker thread, after the limit is in place.
            const DataDriver::ScopedThreadTimeout limit(c.threadLimit);
            timer.start();
            EXPECT_TRUE(m_driver.ApiGet(QStringLiteral("user/print_verify"), QString(), QStringLiteral("t")).isEmpty());
        });
        // The join comes before the timer is read, since the worker set it.
        worker.join();
        EXPECT_GE(timer.elapsed(), c.atLeast) << c.threadLimit;
        EXPECT_LT(timer.elapsed(), c.below) << c.threadLimit;
    }
    // Another thread, and this one once the limit is gone, wait the process-wide time.
    DataDriver::SetRequestTimeoutMs(600);
    {
        const DataDriver::ScopedThreadTimeout limit(100);
    }
    m_server.enqueue(Reply::stalled());
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(m_driver.ApiGet(QStringLiteral("w"), QString(), QString()).isEmpty());
    // Had the 100 ms limit outlived its block, the call would end near 100 ms and fail this check.
    EXPECT_GE(timer.elapsed(), 500);
}

TEST_F(DataDriverTest, RefusedConnectionGivesAnEmptyBodyAndStatusZero)
{
    // Port 1 on loopback serves as an address with no listener, so the connection fails at once.
    const std::string closed = "http://127.0.0.1:1/";
    ServiceRoots::SetRoots({ closed, closed, closed, closed });
    int status = 123;
    EXPECT_TRUE(m_driver.ApiPost(QStringLiteral("follow"), QStringLiteral("a=1"), QString(), &status).isEmpty());
    EXPECT_EQ(status, 0);
}

TEST_F(DataDriverTest, CallsBlockOnAWorkerThreadToo)
{
    m_server.enqueue(Reply::json("{\"from\":\"worker\"}"));
    QString reply;
    // The call runs on a plain std::thread and still waits there for its reply.
    std::thread worker([&] { reply = m_driver.ApiGet(QStringLiteral("w"), QString(), QString()); });
    worker.join();
    EXPECT_EQ(reply, QStringLiteral("{\"from\":\"worker\"}"));
}

TEST_F(DataDriverTest, OversizedReplyCountsAsNoAnswer)
{
    // A 33 MiB body is over the size bound, so a reply the server sent in full still counts as no
    // answer.
    m_server.enqueue(Reply::json(QByteArray(33 * 1024 * 1024, 'x')));
    int status = -5;
    EXPECT_TRUE(m_driver.ApiGet(QStringLiteral("big"), QString(), QString(), &status).isEmpty());
    EXPECT_EQ(status, 0);
    // The next call works normally and reports 200, so a dropped oversized reply does not spoil
    // the driver.
    m_server.enqueue(Reply::json("{\"status\":1}"));
    EXPECT_EQ(
        m_driver.ApiGet(QStringLiteral("small"), QString(), QString(), &status), QStringLiteral("{\"status\":1}"));
    EXPECT_EQ(status, 200);
}

TEST_F(DataDriverTest, CompressedReplyCountsAsNoAnswer)
{
    // A megabyte of gzip inflates to a gigabyte, far past the bound: the request asks for no
    // encoding, and a reply that comes encoded all the same is no answer.
    m_server.enqueue(Reply::gzipBomb());
    int status = -5;
    EXPECT_TRUE(m_driver.ApiGet(QStringLiteral("packed"), QString(), QString(), &status).isEmpty());
    EXPECT_EQ(status, 0);
    ASSERT_EQ(m_server.requests().size(), 1);
    // The request itself asks for no content encoding.
    EXPECT_EQ(m_server.requests().at(0).header("accept-encoding"), QByteArray("identity"));
}

TEST(DataDriverUtilities, IsHttpOkAndUrlEncode)
{
    // Among these codes only 200 and 201 count as success; 204 does not.
    const std::pair<int, bool> statuses[] = { { 200, true }, { 201, true }, { 204, false }, { 0, false },
        { 302, false }, { 404, false }, { 500, false } };
    for (const auto& [status, ok] : statuses) {
        EXPECT_EQ(DataDriver::IsHttpOk(status), ok) << status;
    }
    // A space becomes %20, and "+", "&" and "=" are escaped while "~" is kept; the Chinese
    // character is percent-encoded as its UTF-8 bytes.
    EXPECT_EQ(DataDriver::UrlEncode(QStringLiteral("a b+&=~中")), QStringLiteral("a%20b%2B%26%3D~%E4%B8%AD"));
    // FormField is the name, "=" and the value put through the same encoding.
    EXPECT_EQ(DataDriver::FormField("k", QStringLiteral("a b+&=中")), QStringLiteral("k=a%20b%2B%26%3D%E4%B8%AD"));
    // Tests that change the time-out put it back, so the default 30000 ms shows here.
    EXPECT_EQ(DataDriver::RequestTimeoutMs(), 30000);
}

// Each Set-Cookie header gives one cookie, in the order received; attributes such as Path are not
// part of the name or value. The cookies sent are joined as "a=1; b=2".
TEST_F(DataDriverTest, PostWithCookiesSendsTheGivenCookiesAndReturnsTheReplys)
{
    Reply withCookies = Reply::json("{\"success\":true}");
    withCookies.headers << qMakePair(QByteArray("Set-Cookie"), QByteArray("SESSION=s1; Path=/"))
                        << qMakePair(QByteArray("Set-Cookie"), QByteArray("lang=zh"));
    m_server.enqueue(withCookies);
    m_server.enqueue(Reply::json("{}"));

    const std::string base = m_server.baseUrl().toStdString();
    const QList<QNetworkCookie> send = { QNetworkCookie("a", "1"), QNetworkCookie("b", "2") };
    QList<QNetworkCookie> received;
    EXPECT_EQ(m_driver.PostWithCookies(QStringLiteral("register"), QStringLiteral("mobile=1"), base, send, &received),
        QStringLiteral("{\"success\":true}"));
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0].name(), QByteArray("SESSION"));
    EXPECT_EQ(received[0].value(), QByteArray("s1"));
    EXPECT_EQ(received[1].name(), QByteArray("lang"));

    // No cookies to send means no Cookie header; a reply without Set-Cookie empties the list.
    m_driver.PostWithCookies(QStringLiteral("pcode"), QString(), base, {}, &received);
    EXPECT_TRUE(received.isEmpty());

    const QList<Recorded> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].path, QByteArray("/register"));
    EXPECT_EQ(requests[0].header("Cookie"), QByteArray("a=1; b=2"));
    EXPECT_FALSE(requests[1].headers.contains("cookie"));
}

TEST_F(DataDriverTest, ServerTimeIsTheDateHeaderReadAsUtc)
{
    Reply dated = Reply::json("{}");
    dated.headers << qMakePair(QByteArray("Date"), QByteArray("Tue, 15 Nov 1994 08:12:31 GMT"));
    m_server.enqueue(dated);
    const std::string base = m_server.baseUrl().toStdString();
    // The root is given without its final slash, and the request goes to /getServerTime under it.
    const QDateTime time = m_driver.getServerTime(base.substr(0, base.size() - 1));
    ASSERT_EQ(m_server.requests().size(), 1);
    EXPECT_EQ(m_server.requests()[0].path, QByteArray("/getServerTime"));
    // The result is in local time but equals the header's instant in UTC.
    EXPECT_EQ(time.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(time.toUTC(), QDateTime(QDate(1994, 11, 15), QTime(8, 12, 31), Qt::UTC));

    // In a UTC+8 zone that is 16:12:31 on the clock.
    if (QFile::exists(QStringLiteral("/usr/share/zoneinfo/Asia/Shanghai"))) {
        const QByteArray savedTz = qgetenv("TZ");
        const bool hadTz = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "Asia/Shanghai");
        m_server.enqueue(dated);
        const QDateTime shanghai = m_driver.getServerTime(base);
        // TZ is restored before the expectations, so a failed check cannot leave the zone changed
        // for later tests.
        if (hadTz) {
            qputenv("TZ", savedTz);
        } else {
            qunsetenv("TZ");
        }
        EXPECT_EQ(shanghai.date(), QDate(1994, 11, 15));
        EXPECT_EQ(shanghai.time(), QTime(16, 12, 31));
    }

    // Without the header the local clock answers.
    m_server.enqueue(Reply::json("{}"));
    const QDateTime fallback = m_driver.getServerTime(base);
    // With no Date header the result is the current local time, allowed to differ by under a
    // minute.
    EXPECT_LT(qAbs(fallback.secsTo(QDateTime::currentDateTime())), 60);
}

// The text fields come out as "a" then "uid" although "uid" was given first, and file parts follow
// them. Each part carries Content-Disposition and an 8bit Content-Transfer-Encoding. The filename
// is the full path as given, and the body ends with the closing boundary and CR LF.
TEST_F(DataDriverTest, UploadFileSendsOneWellFormedMultipartBody)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString filePath = dir.filePath(QStringLiteral("job.zip"));
    QFile file(filePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("PK-bytes");
    file.close();

    m_server.enqueue(Reply::json("{\"status\":1}"));
    const QString reply = m_driver.UploadFile(QStringLiteral("index/upload"),
        { { QStringLiteral("uid"), QStringLiteral("7") }, { QStringLiteral("a"), QStringLiteral("名") } },
        { { QStringLiteral("file"), filePath } }, QString());
    EXPECT_EQ(reply, QStringLiteral("{\"status\":1}"));

    const Recorded request = onlyRequest();
    EXPECT_EQ(request.path, QByteArray("/index/upload"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("Token"));  // "Token  " with trailing blanks trimmed
    const QByteArray contentType = request.header("Content-Type");
    const QByteArray prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(contentType.startsWith(prefix));
    const QByteArray boundary = contentType.mid(prefix.size());
    // The boundary begins with 27 dashes.
    EXPECT_TRUE(boundary.startsWith(QByteArray(27, '-')));
    const QByteArray expected = "--" + boundary + "\r\n"
        + "Content-Disposition: form-data; name=\"a\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        + QStringLiteral("名").toUtf8() + "\r\n--" + boundary + "\r\n"
        + "Content-Disposition: form-data; name=\"uid\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n7"
        + "\r\n--" + boundary + "\r\n"
        + "Content-Disposition: form-data; name=\"file\"; filename=\"" + filePath.toLatin1()
        + "\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\nPK-bytes"
        + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(request.body, expected);

    // A missing or empty file sends nothing.
    EXPECT_EQ(m_driver.UploadFile(QStringLiteral("index/upload"), {},
                  { { QStringLiteral("file"), dir.filePath(QStringLiteral("missing")) } }, QStringLiteral("t")),
        QStringLiteral("error file path"));
    EXPECT_EQ(m_server.requests().size(), 1);
}

TEST_F(DataDriverTest, UploadFileGivesUpOnASilentServer)
{
    QTemporaryDir dir;
    const QString filePath = dir.filePath(QStringLiteral("f"));
    QFile file(filePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();

    // Uploads obey the same request time-out as the other calls, so a silent server gives an empty
    // reply after 300 ms.
    DataDriver::SetRequestTimeoutMs(300);
    m_server.enqueue(Reply::stalled());
    EXPECT_TRUE(m_driver.UploadFile(QStringLiteral("index/upload"), {}, { { QStringLiteral("file"), filePath } },
                    QStringLiteral("t"))
                    .isEmpty());
}
