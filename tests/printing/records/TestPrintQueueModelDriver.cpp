/*
 * Tests PrintQueueModel records and PrintQueueModelDriver, which sends records as form bodies to
 * the print service's "/spool/add/" and "/spool/update/" paths. Most tests use the fixture's
 * scripted HTTP server, either by queuing replies or by setting a handler. They then check the
 * recorded requests and the files the driver keeps in the data directory's PrintRecordWrites
 * folder. Worker-thread writes report through Done callbacks, which Outcome turns into a future
 * with a 10 s limit. Writes that cannot be sent are kept per login and sent again after
 * ResumeKeptWrites. A test clock and MAX_WRITE_AGE_MS bound how long a write is retried. The last
 * tests use a fake print-service process and check record lists read while other threads replace
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <json/json.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QString>
#include <QTest>

#include "../data/PrinterListDriverFixture.h"
#include "FileSizeLimit.h"
#include "JsonReader.h"
#include "Login_DataDriver.h"
#include "PrintQueueModelDriver.h"
#include "PrintServiceProcess.h"
#include "ScopedDataDir.h"
#include "ServiceRoots.h"

namespace {

// Tries a write that did not reach the service again after 20 ms, then 40, ... up to 200.
class FreshQueueDriver final : public PrintQueueModelDriver
{
public:
    // The short pauses let every retry in these tests finish well inside Outcome's 10 s wait.
    FreshQueueDriver() { SetRetryPausesForTests(20, 200); }
};

// A text that fails to parse records a non-fatal failure, and the returned value is then whatever
// the reader left.
Json::Value parse(const char* text)
{
    Json::Value value;
    EXPECT_TRUE(JsonReader::Parse(text, &value)) << text;
    return value;
}

// A callback for the worker-thread operations and a wait for its result.
struct Outcome
{
    // Held through a shared_ptr so the callback's lambda is copyable and keeps the promise alive
    // wherever the driver calls it.
    std::shared_ptr<std::promise<bool>> promise = std::make_shared<std::promise<bool>>();
    // Taken once at construction; get may be called only once, so wait (or a direct get) is used
    // at most once for each Outcome.
    std::future<bool> future = promise->get_future();

    PrintQueueModelDriver::Done callback()
    {
        auto shared = promise;
        // set_value may run only once, so each callback must be handed to exactly one operation.
        return [shared](bool ok) { shared->set_value(ok); };
    }
    // False, with a failure recorded, when no result came in time: the test goes on.
    bool wait()
    {
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "no result within 10 s";
            return false;
        }
        return future.get();
    }
};

// The file name holds "&", "=", "+" and spaces, so the form encoding is tested; totalPage 3
// becomes page_num "3".
const char* const REQUEST = R"({"cmd":100,"uuid":"0123456789abcdef0123456789abcdef","printer_email":"bob@example.com",
    "print_mac":"mac-b","printer_name":"HP LaserJet","printer_code":"HP1020","fFilename":"R&D = 1+1.docx",
    "imgZippath":"/home/a/.cache/netprinter/job1.zip","totalPage":3})";

class PrintQueueModelDriverTest : public PrinterListDriverFixture
{
protected:
    void SetUp() override
    {
        // The process's own driver may still hold writes of an earlier test of another
        // fixture, which would reach this test's service between its own.
        PrintQueueModelDriver::instance()->DropQueuedWritesForTests();
        PrinterListDriverFixture::SetUp();
    }

    // Signs in again as the fixture did, with the login's reply queued first.
    void signInAgain()
    {
        // The login's own request goes to the same scripted server, so its reply must be queued
        // before DoLogin; it hands out token tok-1.
        m_server.enqueue(Reply::json(R"({"status":1,"token":"tok-1","nick":"Me"})"));
        ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(QStringLiteral("me@example.com"), QStringLiteral("pw")));
    }
    QStringList keptWrites() const
    {
        // The folder name is joined without a separator, so m_data.path() must end in one.
        return QDir(m_data.path() + QStringLiteral("PrintRecordWrites/")).entryList(QDir::Files);
    }

    // Declared before m_driver, so the data directory is set up before the driver is constructed
    // and is torn down after it.
    ScopedDataDir m_data;
    FreshQueueDriver m_driver;
};

} // namespace

// The full constructor takes its texts and numbers in the record's order and makes a requested
// record; every getter hands back its field.
TEST(PrintQueueModelRecord, TheFullConstructorMakesARequestedRecordOfItsArgumentsInOrder)
{
    // The arguments are uuid, the two emails, the two chat ids, printer name, printer uuid, file
    // name and client path, then page count 12, did 5 and sid 6.
    const PrintQueueModel record(QStringLiteral("u1"),
        QStringLiteral("from@example.com"),
        QStringLiteral("to@example.com"),
        QStringLiteral("chat-from"),
        QStringLiteral("chat-to"),
        QStringLiteral("Office"),
        QStringLiteral("P-7"),
        QStringLiteral("a.docx"),
        QStringLiteral("/tmp/job.zip"),
        12,
        5,
        6);
    const QStringList texts { record.GetUuid(),
        record.GetOriginEmail(),
        record.GetAcceptEmail(),
        record.GetOriginUuid(),
        record.GetAcceptUuid(),
        record.GetPrinterName(),
        record.GetPrinterUuid(),
        record.GetFileName(),
        record.GetFileClientPath(),
        record.GetPageNum(),
        record.GetFilePath() };
    // The page count comes back as text, and the file path is left empty.
    EXPECT_EQ(texts,
        QStringList({ "u1",
            "from@example.com",
            "to@example.com",
            "chat-from",
            "chat-to",
            "Office",
            "P-7",
            "a.docx",
            "/tmp/job.zip",
            "12",
            "" }));
    EXPECT_EQ(record.GetStatus(), PrintQueueModel::Requested);
    EXPECT_EQ(record.GetDid(), 5);
    EXPECT_EQ(record.GetSid(), 6);
    for (const QString& spare : { record.GetSpare11(),
             record.GetSpare12(),
             record.GetSpare14(),
             record.GetSpare17(),
             record.GetSpare18(),
             record.GetSpare19() }) {
        EXPECT_TRUE(spare.isEmpty());
    }
    EXPECT_EQ(record.GetSpare16(), 0);

    const PrintQueueModel none;
    EXPECT_TRUE(none.GetUuid().isEmpty() && none.GetPageNum().isEmpty() && none.GetFileClientPath().isEmpty());
    // A negative page count is kept as is: -3 reads back as "-3".
    EXPECT_EQ(
        PrintQueueModel(
            QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(), -3, 0, 0)
            .GetPageNum(),
        QStringLiteral("-3"));
}

TEST(PrintQueueModelRecord, RequestMapsToTheRecordWithPageCountAndDefaults)
{
    // printer_email becomes accept_email, print_mac accept_uuid, printer_code printer_uuid,
    // fFilename file_name, imgZippath file_client_path and totalPage page_num; the origin fields
    // come from the two arguments.
    const PrintQueueModel record = PrintQueueModelDriver::RecordFromRequest(
        parse(REQUEST), QStringLiteral("me@example.com"), QStringLiteral("chat-me"));
    EXPECT_EQ(record.uuid, QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(record.origin_email, QStringLiteral("me@example.com"));
    EXPECT_EQ(record.accept_email, QStringLiteral("bob@example.com"));
    EXPECT_EQ(record.origin_uuid, QStringLiteral("chat-me"));
    EXPECT_EQ(record.accept_uuid, QStringLiteral("mac-b"));
    EXPECT_EQ(record.printer_name, QStringLiteral("HP LaserJet"));
    EXPECT_EQ(record.printer_uuid, QStringLiteral("HP1020"));
    EXPECT_EQ(record.file_name, QStringLiteral("R&D = 1+1.docx"));
    EXPECT_EQ(record.file_client_path, QStringLiteral("/home/a/.cache/netprinter/job1.zip"));
    EXPECT_EQ(record.page_num, QStringLiteral("3"));
    // 1 is the requested status.
    EXPECT_EQ(record.status, 1);
    EXPECT_EQ(record.file_path, QString());

    // Absent members give empty texts and page count 0; so does a request that is no object.
    for (const char* text : { "{}", "[1]", R"({"totalPage":"x","uuid":null})" }) {
        SCOPED_TRACE(text);
        const PrintQueueModel empty = PrintQueueModelDriver::RecordFromRequest(parse(text), QString(), QString());
        EXPECT_EQ(empty.uuid, QString());
        EXPECT_EQ(empty.page_num, QStringLiteral("0"));
        EXPECT_EQ(empty.status, 1);
    }
}

TEST_F(PrintQueueModelDriverTest, AddSendsEveryFieldEncodedWithStatusOneAndTheToken)
{
    // trickyText stands as the origin email so its encoding can be compared with
    // trickyTextEncoded.
    PrintQueueModel record
        = PrintQueueModelDriver::RecordFromRequest(parse(REQUEST), trickyText(), QStringLiteral("chat-me"));
    record.status = 3; // the add always creates a requested record
    m_server.enqueue(Reply::json(R"({"status":0,"id":1})"));
    EXPECT_TRUE(m_driver.CommitMyPrintQueue(record));
    EXPECT_EQ(lastRequest().method, QByteArray("POST"));
    EXPECT_EQ(lastRequest().path, QByteArray("/spool/add/"));
    // The header has two spaces between "Token" and the token.
    EXPECT_EQ(lastRequest().header("Authorization"), QByteArray("Token  tok-1"));
    // Spaces are encoded as %20, "+" as %2B and "/" as %2F; the empty file_path is still sent, and
    // did and sid go as 0.
    EXPECT_EQ(lastRequest().body,
        QByteArray("uuid=0123456789abcdef0123456789abcdef&origin_email=") + trickyTextEncoded()
            + "&accept_email=bob%40example.com&origin_uuid=chat-me&accept_uuid=mac-b"
              "&printer_name=HP%20LaserJet&printer_uuid=HP1020&file_path="
              "&file_name=R%26D%20%3D%201%2B1.docx&page_num=3&status=1"
              "&file_client_path=%2Fhome%2Fa%2F.cache%2Fnetprinter%2Fjob1.zip&did=0&sid=0");
}

TEST_F(PrintQueueModelDriverTest, UpdatesSendUuidWithStatusOrFilePath)
{
    PrintQueueModel record;
    record.uuid = QStringLiteral("u&1");
    record.status = 2;
    record.file_path = QStringLiteral("www/upload/a b.zip");
    m_server.enqueue(Reply::json(R"({"status":0})"));
    EXPECT_TRUE(m_driver.UpdateStatus(record));
    EXPECT_EQ(lastRequest().path, QByteArray("/spool/update/"));
    // An update sends the uuid and only the one field being changed.
    EXPECT_EQ(lastRequest().body, QByteArray("uuid=u%261&status=2"));
    m_server.enqueue(Reply::json(R"({"status":0})"));
    EXPECT_TRUE(m_driver.UpdateFilePath(record));
    EXPECT_EQ(lastRequest().path, QByteArray("/spool/update/"));
    EXPECT_EQ(lastRequest().body, QByteArray("uuid=u%261&file_path=www%2Fupload%2Fa%20b.zip"));
}

// Covers a refusal, other status numbers, a missing or null status, a non-object, a non-JSON body,
// an empty body and an HTTP 401.
TEST_F(PrintQueueModelDriverTest, OnlyReplyStatusZeroIsSuccess)
{
    const struct
    {
        QByteArray reply;
        int httpStatus;
        bool result;
    } cases[] = {
        { R"({"status":0})", 200, true },
        { R"({"status":1,"info":"exists"})", 200, false },
        { R"({"status":200})", 200, false },
        { R"({"id":4})", 200, false },
        { R"({"status":null})", 200, false },
        { R"([0])", 200, false },
        { "<html>", 200, false },
        { "", 200, false },
        { R"({"status":401,"info":"token"})", 401, false },
    };
    PrintQueueModel record;
    record.uuid = QStringLiteral("u1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.constData());
        m_server.enqueue(Reply::json(c.reply, c.httpStatus));
        // The same reply is given once to an add and once to an update, and both must agree with
        // the expected result.
        EXPECT_EQ(m_driver.CommitMyPrintQueue(record), c.result);
        m_server.enqueue(Reply::json(c.reply, c.httpStatus));
        EXPECT_EQ(m_driver.UpdateStatus(record), c.result);
    }
}

TEST_F(PrintQueueModelDriverTest, SignedOutSendsNothingAndAQueuedWriteWaitsForTheSignIn)
{
    Login_DataDriver::instance()->ResetUser();
    PrintQueueModel record;
    record.uuid = QStringLiteral("u1");
    EXPECT_FALSE(m_driver.CommitMyPrintQueue(record));
    EXPECT_FALSE(m_driver.UpdateStatus(record));
    Outcome outcome;
    // The job result is queued rather than failed: no answer within 300 ms, and one file is kept
    // on disk.
    m_driver.ReportJobResult(QStringLiteral("u1"), true, outcome.callback());
    EXPECT_EQ(outcome.future.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_EQ(keptWrites().size(), 1);

    // From here on the service accepts every request.
    m_server.setHandler([](const Recorded&) { return Reply::json(R"({"status":0})"); });
    signInAgain();
    m_driver.ResumeKeptWrites();
    EXPECT_TRUE(outcome.wait());
    ASSERT_FALSE(requests().isEmpty());
    // A printed job is sent as status 2.
    EXPECT_EQ(requests().last().body, QByteArray("uuid=u1&status=2"));
    EXPECT_TRUE(keptWrites().isEmpty());
}

// A write the service refuses for its token (no longer valid, or not of the record's people) is
// not the record's end: it is not sent again with that token, and goes with the login's next.
TEST_F(PrintQueueModelDriverTest, AWriteRefusedForItsTokenWaitsForItsLoginsNextSignIn)
{
    struct Case
    {
        const char* name;
        Reply refusal;
    };
    const Case cases[] = {
        { "token no longer valid", Reply::json(R"({"status":401,"info":"登录已失效，请重新登录"})", 401) },
        { "not the record's people", Reply::json(R"({"status":1,"info":"无权修改此打印记录"})") },
    };
    // Counts the sign-ins so far; the fixture's sign-in gave tok-1.
    int signIns = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray refused = "Token  tok-" + QByteArray::number(signIns);
        // Only requests carrying the current token are refused; any other token is accepted.
        m_server.setHandler([refused, c](const Recorded& request) {
            return request.header("Authorization") == refused ? c.refusal : Reply::json(R"({"status":0})");
        });
        const int before = requests().size();
        Outcome outcome;
        m_driver.ReportJobResultOf(QStringLiteral("me@example.com"), QStringLiteral("u1"), true, outcome.callback());
        EXPECT_EQ(outcome.future.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
        // Exactly one request was made, so the refused token is not retried.
        EXPECT_EQ(requests().size(), before + 1) << "sent again with the refused token";
        EXPECT_EQ(keptWrites().size(), 1);

        ++signIns;
        // The next sign-in hands out tok-2, then tok-3.
        m_server.enqueue(
            Reply::json(QStringLiteral(R"({"status":1,"token":"tok-%1","nick":"Me"})").arg(signIns).toUtf8()));
        ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(QStringLiteral("me@example.com"), QStringLiteral("pw")));
        m_driver.ResumeKeptWrites();
        EXPECT_TRUE(outcome.wait());
        // The kept write went out with the newly issued token.
        EXPECT_EQ(lastRequest().header("Authorization"), "Token  tok-" + QByteArray::number(signIns));
        EXPECT_TRUE(keptWrites().isEmpty());
    }
}

// Each login's waiting writes are bounded on their own: a login whose writes fill its bound
// never crowds out another's.
TEST_F(PrintQueueModelDriverTest, OneLoginsWaitingWritesLeaveRoomForAnothersWithinTheirOwnBound)
{
    Login_DataDriver::instance()->ResetUser();
    const QString carol = QStringLiteral("carol@example.com");
    // Fills carol's bound with writes that have no callback.
    for (size_t i = 0; i < PrintQueueModelDriver::MAX_QUEUED_WRITES; ++i) {
        m_driver.ReportJobResultOf(carol, QStringLiteral("c%1").arg(i), true);
    }
    Outcome carolsOneTooMany;
    // One write past the bound is refused at once, and its callback gets false.
    m_driver.ReportJobResultOf(carol, QStringLiteral("c-more"), true, carolsOneTooMany.callback());
    EXPECT_FALSE(carolsOneTooMany.wait());
    Outcome mine;
    m_driver.ReportJobResultOf(QStringLiteral("me@example.com"), QStringLiteral("a1"), false, mine.callback());
    // A timeout here means the write is waiting, so carol's full bound did not refuse it.
    EXPECT_EQ(mine.future.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "not queued";

    m_server.setHandler([](const Recorded&) { return Reply::json(R"({"status":0})"); });
    signInAgain();
    m_driver.ResumeKeptWrites();
    // Carol's thousand writes are looked at (and wait on) first: an instrumented build takes a
    // while over them.
    ASSERT_EQ(mine.future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(mine.future.get());
    // A failed job is sent as status 3.
    EXPECT_EQ(lastRequest().body, QByteArray("uuid=a1&status=3"));
    // Drops carol's remaining writes so they cannot reach a later test.
    m_driver.DropQueuedWritesForTests();
}

TEST_F(PrintQueueModelDriverTest, AWriteThatDidNotReachTheServiceIsTriedAgainAndNothingOvertakesIt)
{
    // An error page, a cut reply, a stranger's answer and the service's own server error reach
    // no record; the next try does.
    m_server.enqueue(Reply::json("<html><body>500</body></html>", 500));
    m_server.enqueue(Reply::json("", 200));
    m_server.enqueue(Reply::json(R"({"id":4})", 502));
    m_server.enqueue(Reply::json(R"({"status":500,"info":"Server error."})", 500));
    m_server.enqueue(Reply::json(R"({"status":0})"));
    m_server.enqueue(Reply::json(R"({"status":0})"));
    Outcome added;
    Outcome updated;
    // The update is queued behind the add, so it waits through all five of the add's tries.
    m_driver.CommitFromRequest(parse(REQUEST), added.callback());
    m_driver.ReportJobResult(QStringLiteral("0123456789abcdef0123456789abcdef"), true, updated.callback());
    EXPECT_TRUE(added.wait());
    EXPECT_TRUE(updated.wait());
    const QList<Recorded> seen = requests();
    // Five tries of the add, then the update once.
    ASSERT_EQ(seen.size(), 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(seen.at(i).path, QByteArray("/spool/add/")) << i;
    }
    EXPECT_EQ(seen.at(5).body, QByteArray("uuid=0123456789abcdef0123456789abcdef&status=2"));
    EXPECT_TRUE(keptWrites().isEmpty());
}

TEST_F(PrintQueueModelDriverTest, WritesARunCouldNotFinishAreSentInTheirOrderByTheNext)
{
    // The service is down for the whole of the earlier run.
    m_server.setHandler([](const Recorded&) { return Reply::json("<html>down</html>", 503); });
    {
        // When this driver goes out of scope, its run ends with both writes unsent.
        FreshQueueDriver earlier;
        earlier.CommitFromRequest(parse(REQUEST));
        earlier.ReportJobResult(QStringLiteral("0123456789abcdef0123456789abcdef"), false);
        // Waits until both writes have been tried once.
        ASSERT_TRUE(QTest::qWaitFor([this] { return requests().size() >= 2; }, 10000));
    }
    // Both writes outlive the driver as two kept files.
    EXPECT_EQ(keptWrites().size(), 2);

    m_server.setHandler([](const Recorded&) { return Reply::json(R"({"status":0})"); });
    const int before = requests().size();
    FreshQueueDriver next;
    // Kept writes are queued before anything this driver is then given.
    next.ResumeKeptWrites();
    Outcome own; // this run's write goes after them
    next.ReportJobResult(QStringLiteral("own"), true, own.callback());
    EXPECT_TRUE(own.wait());
    const QList<Recorded> seen = requests().mid(before);
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen.at(0).path, QByteArray("/spool/add/"));
    EXPECT_TRUE(seen.at(0).body.startsWith("uuid=0123456789abcdef0123456789abcdef&")) << seen.at(0).body.constData();
    // The earlier run reported a failure, so status 3 is sent.
    EXPECT_EQ(seen.at(1).body, QByteArray("uuid=0123456789abcdef0123456789abcdef&status=3"));
    EXPECT_EQ(seen.at(2).body, QByteArray("uuid=own&status=2"));
    EXPECT_TRUE(keptWrites().isEmpty());
}

TEST_F(PrintQueueModelDriverTest, AKeptWriteThatCannotBeWrittenWholeLeavesNoEmptyFile)
{
    // A full disk: the write is sent from memory, and no empty file stands for it.
    m_server.setHandler([](const Recorded&) { return Reply::json("<html>down</html>", 503); });
    {
        FileSizeLimit full(0);
        // Within this scope a kept write's file cannot grow; isSet confirms the limit took effect.
        ASSERT_TRUE(full.isSet());
        m_driver.ReportJobResult(QStringLiteral("u1"), true);
        // Waits for the first try, which runs while the limit holds.
        ASSERT_TRUE(m_server.waitForRequests(m_server.requests().size() + 1));
    }
    EXPECT_TRUE(keptWrites().isEmpty()) << keptWrites().join(QLatin1Char(',')).toStdString();
    m_server.setHandler([](const Recorded&) { return Reply::json(R"({"status":0})"); });
    Outcome after;
    // u1, still held in memory, is sent ahead of this write once the service answers; the last
    // request is u2's.
    m_driver.ReportJobResult(QStringLiteral("u2"), true, after.callback());
    EXPECT_TRUE(after.wait());
    EXPECT_EQ(requests().last().body, QByteArray("uuid=u2&status=2"));
}

TEST_F(PrintQueueModelDriverTest, AStatusThatComesBeforeItsAddWaitsForItAndAnAddThatLandedIsDone)
{
    // The host's update reaches the service before the sender's add: answered "no such record"
    // until the add lands, then written.
    m_server.enqueue(Reply::json(R"({"status":1,"info":"记录不存在"})"));
    m_server.enqueue(Reply::json(R"({"status":1,"info":"记录不存在"})"));
    m_server.enqueue(Reply::json(R"({"status":0})"));
    // An add whose earlier try landed (its reply was lost) finds its record there.
    m_server.enqueue(Reply::json(R"({"status":1,"info":"记录已存在"})"));
    Outcome updated;
    Outcome added;
    // The update for u1 is queued before the add for u2, so it is retried while the add waits.
    m_driver.ReportJobResult(QStringLiteral("u1"), true, updated.callback());
    m_driver.CommitFromRequest(parse(R"({"uuid":"u2"})"), added.callback());
    EXPECT_TRUE(updated.wait());
    EXPECT_TRUE(added.wait());
    ASSERT_EQ(requests().size(), 4);
    // Requests 0 and 1 were u1's refused tries, 2 is its written update, and 3 is u2's add.
    EXPECT_EQ(requests().at(2).body, QByteArray("uuid=u1&status=2"));
    EXPECT_TRUE(keptWrites().isEmpty());
}

TEST_F(PrintQueueModelDriverTest, AJobsFailingWriteHoldsNoOtherJobAndIsGivenUpInTimeWithTheUserTold)
{
    // A test clock starting at 1,000,000 ms, moved by hand below.
    std::atomic<qint64> now { 1000000 };
    m_driver.SetClockForTests([&now] { return now.load(); });
    std::mutex toldLock;
    QStringList told;
    // The notice is called from the worker thread, hence the lock around the shared list.
    m_driver.SetUnwrittenNotice([&](const QString& uuid) {
        const std::lock_guard<std::mutex> locker(toldLock);
        told << uuid;
    });
    // The service fails every write of one job, and only of that one.
    m_server.setHandler([](const Recorded& request) {
        // Only bodies with uuid=stuck are failed; every other write succeeds.
        return request.body.contains("uuid=stuck") ? Reply::json("<html>500</html>", 500)
                                                   : Reply::json(R"({"status":0})");
    });
    Outcome stuck;
    Outcome other;
    m_driver.CommitFromRequest(parse(R"({"uuid":"stuck"})"), stuck.callback());
    m_driver.ReportJobResult(QStringLiteral("other"), false, other.callback());
    // The other job's write finishes while the stuck one is still being retried.
    EXPECT_TRUE(other.wait());
    EXPECT_EQ(stuck.future.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

    // Tried for its time and no longer, across its pauses.
    now += PrintQueueModelDriver::MAX_WRITE_AGE_MS;
    EXPECT_FALSE(stuck.wait());
    // A write given up is not kept on disk.
    EXPECT_TRUE(keptWrites().isEmpty());
    {
        const std::lock_guard<std::mutex> locker(toldLock);
        EXPECT_EQ(told, QStringList { QStringLiteral("stuck") });
    }
    // Clears both hooks, since they capture locals of this test by reference.
    m_driver.SetUnwrittenNotice(nullptr);
    m_driver.SetClockForTests(nullptr);
}

TEST_F(PrintQueueModelDriverTest, AJobsStatusUpdatesMergeIntoItsLatest)
{
    // While the service is down, a job's statuses replace each other behind its add: the
    // queue holds at most an add and a status for each job.
    m_server.setHandler([](const Recorded&) { return Reply::json("<html>down</html>", 503); });
    Outcome failed;
    Outcome printed;
    // One add and two statuses for the same job.
    m_driver.CommitFromRequest(parse(R"({"uuid":"u1"})"));
    m_driver.ReportJobResult(QStringLiteral("u1"), false, failed.callback());
    m_driver.ReportJobResult(QStringLiteral("u1"), true, printed.callback());
    // Waits for the first failed try.
    ASSERT_TRUE(m_server.waitForRequests(m_server.requests().size() + 1));
    // Two files: the add, and only the latest status.
    EXPECT_EQ(keptWrites().size(), 2);

    m_server.setHandler([](const Recorded&) { return Reply::json(R"({"status":0})"); });
    m_driver.ResumeKeptWrites();
    // The replaced status's callback is answered as well as the latest one's.
    EXPECT_TRUE(failed.wait());
    EXPECT_TRUE(printed.wait());
    QList<QByteArray> bodies;
    for (const Recorded& request : requests()) {
        if (request.path == "/spool/update/") {
            bodies << request.body;
        }
    }
    EXPECT_EQ(bodies, QList<QByteArray> { QByteArray("uuid=u1&status=2") });
}

TEST_F(PrintQueueModelDriverTest, KeptWritesAreReadAsOutsideInput)
{
    // An earlier run's folder, as a spoilt disk or another program may leave it.
    const QString folder = m_data.path() + QStringLiteral("PrintRecordWrites/");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Writes a kept-write file with operation, path and body, as the driver's own files hold.
    const auto keep = [&](const QString& name, const char* operation, const char* path, const char* body) {
        Json::Value kept(Json::objectValue);
        kept["operation"] = operation;
        kept["path"] = path;
        kept["body"] = body;
        QFile file(folder + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(Json::FastWriter().write(kept)));
    };
    // Valid and on a record path: the only kept write that is sent.
    keep(QStringLiteral("0000000000000001.json"), "UpdateStatus", "spool/update/", "uuid=first&status=3");
    // Any path would go out with the user's token: only the two record paths are ours.
    keep(QStringLiteral("0000000000000002.json"), "UpdateStatus", "user/delete/", "uuid=x&status=3");
    // A file-path update naming "/etc" is not sent either.
    keep(QStringLiteral("0000000000000003.json"), "UpdateFilePath", "spool/update/", "uuid=x&file_path=/etc");
    {
        QFile spoilt(folder + QStringLiteral("0000000000000004.json"));
        ASSERT_TRUE(spoilt.open(QIODevice::WriteOnly));
        // Cut-off JSON.
        spoilt.write("{\"operation\":");
    }
    // The largest number would make the next one wrap to the front of the order.
    keep(QStringLiteral("18446744073709551615.json"), "UpdateStatus", "spool/update/", "uuid=huge&status=2");

    std::atomic<int> told { 0 };
    // Counts notices of kept writes that will not be sent.
    m_driver.SetUnwrittenNotice([&told](const QString&) { ++told; });
    m_server.setHandler([](const Recorded&) { return Reply::json(R"({"status":0})"); });
    m_driver.ResumeKeptWrites();
    Outcome own;
    m_driver.ReportJobResult(QStringLiteral("own"), true, own.callback());
    EXPECT_TRUE(own.wait());
    QList<QByteArray> bodies;
    for (const Recorded& request : requests()) {
        bodies << request.path + ' ' + request.body;
    }
    // Of the five files only "first" is sent, and this run's own write follows it.
    EXPECT_EQ(bodies,
        (QList<QByteArray> { "/spool/update/ uuid=first&status=3", "/spool/update/ uuid=own&status=2" }));
    EXPECT_TRUE(keptWrites().isEmpty());
    // The notice arrives from another thread, so the test polls for it.
    EXPECT_TRUE(QTest::qWaitFor([&told] { return told.load() >= 1; }, 5000)) << "the user learns of lost records";
    m_driver.SetUnwrittenNotice(nullptr);
}

TEST_F(PrintQueueModelDriverTest, ADozenKeptWritesAreSentInWriteOrder)
{
    // Past nine files, names must still sort in the order written.
    m_server.setHandler([](const Recorded&) { return Reply::json("<html>down</html>", 503); });
    {
        FreshQueueDriver earlier;
        const int seen = m_server.requests().size();
        // Twelve writes, so file numbers run past nine.
        for (int job = 1; job <= 12; ++job) {
            earlier.ReportJobResult(QStringLiteral("job%1").arg(job), true);
        }
        // Waits for the first try while the service is down.
        ASSERT_TRUE(m_server.waitForRequests(seen + 1));
    }
    ASSERT_EQ(keptWrites().size(), 12);

    m_server.setHandler([](const Recorded&) { return Reply::json(R"({"status":0})"); });
    const int before = requests().size();
    FreshQueueDriver next;
    next.ResumeKeptWrites();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests().size() - before >= 12; }, 10000));
    const QList<Recorded> seen = requests().mid(before);
    for (int job = 1; job <= 12; ++job) {
        // job1 through job12 come back in the order they were written.
        EXPECT_EQ(seen.at(job - 1).body, QStringLiteral("uuid=job%1&status=2").arg(job).toUtf8());
    }
}

TEST_F(PrintQueueModelDriverTest, JobResultIsReportedOnAWorkerThreadAsStatusTwoOrThree)
{
    // printed gives status 2; failed gives status 3.
    for (const bool printed : { true, false }) {
        SCOPED_TRACE(printed);
        m_server.enqueue(Reply::json(R"({"status":0})"));
        Outcome outcome;
        m_driver.ReportJobResult(QStringLiteral("abc"), printed, outcome.callback());
        EXPECT_TRUE(outcome.wait());
        EXPECT_EQ(lastRequest().path, QByteArray("/spool/update/"));
        EXPECT_EQ(lastRequest().body, printed ? QByteArray("uuid=abc&status=2") : QByteArray("uuid=abc&status=3"));
    }
    // A refused update reaches the callback as a failure.
    m_server.enqueue(Reply::json(R"({"status":1})"));
    Outcome refused;
    m_driver.ReportJobResult(QStringLiteral("abc"), true, refused.callback());
    EXPECT_FALSE(refused.wait());
}

TEST_F(PrintQueueModelDriverTest, OperationsReachTheServiceOneAfterTheOtherInTheOrderQueued)
{
    // The add's reply trickles in; the update queued right after it must not reach the
    // service before the add has finished, nor may the next add overtake the update.
    Reply slow = Reply::json(R"({"status":0})");
    // The reply arrives in pieces every 25 ms, so the add stays in flight for a while.
    slow.chunkIntervalMs = 25;
    m_server.enqueue(slow);
    std::atomic<int> finished { 0 };
    // For requests 1 and 2, the number of operations finished when each arrived; -1 means it never
    // arrived.
    std::atomic<int> finishedWhenAsked[3] = { { -1 }, { -1 }, { -1 } };
    m_server.setHandler([&](const Recorded&) {
        // Relies on the current request already being recorded when the handler runs.
        const int index = requests().size() - 1;
        if (index >= 1 && index < 3) {
            finishedWhenAsked[index] = finished.load();
        }
        return Reply::json(R"({"status":0})");
    });
    // Counts finished operations whatever their result.
    const auto count = [&finished](bool) { ++finished; };
    Outcome last;
    m_driver.CommitFromRequest(parse(REQUEST), count);
    m_driver.ReportJobResult(QStringLiteral("0123456789abcdef0123456789abcdef"), false, count);
    m_driver.CommitFromRequest(parse(R"({"uuid":"next"})"), last.callback());
    EXPECT_TRUE(last.wait());
    const QList<Recorded> seen = requests();
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen.at(0).path, QByteArray("/spool/add/"));
    EXPECT_EQ(seen.at(1).body, QByteArray("uuid=0123456789abcdef0123456789abcdef&status=3"));
    EXPECT_TRUE(seen.at(2).body.startsWith("uuid=next&"));
    // The update arrived after only the add had finished, and the next add after two operations
    // had finished.
    EXPECT_EQ(finishedWhenAsked[1].load(), 1);
    EXPECT_EQ(finishedWhenAsked[2].load(), 2);
}

TEST(PrintQueueWithPrintService, RecordIsAddedAndMarkedFailedOnTheFakeService)
{
    PrintServiceProcess service;
    // Without the fake service the test returns and counts as passed.
    if (!service.startOrSkip()) {
        return;
    }
    ASSERT_NE(sharedStore(), nullptr);
    // For this scope, data drivers talk to the fake service.
    const ScopedPrintServiceRoot root(service.baseUrl());
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass")));

    FreshQueueDriver driver;
    Outcome added;
    driver.CommitFromRequest(parse(REQUEST), added.callback());
    ASSERT_TRUE(added.wait());
    Outcome again; // the record is there already: an add tried again after its reply was lost
    driver.CommitFromRequest(parse(REQUEST), again.callback());
    // The second add is still reported as a success.
    EXPECT_TRUE(again.wait());

    // Reads the fake service's "__test/spool" listing of records.
    DataDriver probe;
    const auto spool = [&probe]() {
        Json::Value list;
        EXPECT_TRUE(JsonReader::Parse(probe.ApiGet(QStringLiteral("__test/spool"), QString(), QString()).toStdString(),
            &list));
        return list;
    };
    Json::Value list = spool();
    // Two adds left one record.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(JsonReader::Text(list[0], "origin_email"), QStringLiteral("alice@example.com"));
    // The service stores who added the record.
    EXPECT_EQ(JsonReader::Text(list[0], "added_by"), QStringLiteral("alice@example.com"));
    EXPECT_EQ(JsonReader::Text(list[0], "file_name"), QStringLiteral("R&D = 1+1.docx"));
    EXPECT_EQ(JsonReader::Text(list[0], "page_num"), QStringLiteral("3"));
    EXPECT_EQ(JsonReader::Int(list[0], "status"), 1);

    Outcome failed;
    driver.ReportJobResult(QStringLiteral("0123456789abcdef0123456789abcdef"), false, failed.callback());
    EXPECT_TRUE(failed.wait());
    EXPECT_EQ(JsonReader::Int(spool()[0], "status"), 3);
    // An update whose record never comes waits for its add, until its time is up.
    std::atomic<qint64> now { QDateTime::currentMSecsSinceEpoch() };
    driver.SetClockForTests([&now] { return now.load(); });
    Outcome unknown;
    // No record "ffff" is ever added, so its update keeps waiting.
    driver.ReportJobResult(QStringLiteral("ffff"), true, unknown.callback());
    EXPECT_EQ(unknown.future.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    now += PrintQueueModelDriver::MAX_WRITE_AGE_MS;
    EXPECT_FALSE(unknown.wait());

    // A job that fails at once: its add and its update are queued together.
    Outcome failedAtOnce;
    // No callback: the add and the update go through the queue together.
    driver.CommitFromRequest(parse(R"({"uuid":"fedcba9876543210fedcba9876543210","totalPage":1})"));
    driver.ReportJobResult(QStringLiteral("fedcba9876543210fedcba9876543210"), false, failedAtOnce.callback());
    EXPECT_TRUE(failedAtOnce.wait());
    driver.SetClockForTests(nullptr);
    list = spool();
    ASSERT_EQ(list.size(), 2u);
    // The second record is the one that failed at once.
    EXPECT_EQ(JsonReader::Int(list[1], "status"), 3);
}

// Bob's end of alice's job, queued while carol is signed in on the same program: it is never
// sent with her token, it outlasts the run, and it goes with bob's once he signs in.
TEST(PrintQueueWithPrintService, AJobsEndIsWrittenWithTheTokenOfItsOwnLoginOnlyEvenInALaterRun)
{
    PrintServiceProcess service;
    if (!service.startOrSkip()) {
        return;
    }
    ASSERT_NE(sharedStore(), nullptr);
    const ScopedPrintServiceRoot root(service.baseUrl());
    // A fresh data directory, so this test's kept writes start from an empty folder.
    const ScopedDataDir data;
    Login_DataDriver* login = Login_DataDriver::instance();
    const QString uuid = QStringLiteral("0123456789abcdef0123456789abcdef");
    DataDriver probe;
    // Finds the job's record in the listing, or returns a null value when it is not there.
    const auto record = [&probe, &uuid]() {
        Json::Value list;
        JsonReader::Parse(probe.ApiGet(QStringLiteral("__test/spool"), QString(), QString()).toStdString(), &list);
        for (const Json::Value& entry : list) {
            if (JsonReader::Text(entry, "uuid") == uuid) {
                return entry;
            }
        }
        return Json::Value();
    };
    ASSERT_TRUE(login->DoLogin(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass")));
    {
        // Alice, the sender, adds the record.
        FreshQueueDriver driver;
        Outcome added;
        driver.CommitFromRequest(parse(REQUEST), added.callback());
        ASSERT_TRUE(added.wait());
    }

    ASSERT_TRUE(login->DoLogin(QStringLiteral("carol@example.com"), QStringLiteral("carol-pass")));
    Outcome printed;
    {
        FreshQueueDriver driver;
        // Bob's result is queued while carol is signed in; at the end of the scope it is kept on
        // disk.
        driver.ReportJobResultOf(QStringLiteral("bob@example.com"), uuid, true, printed.callback());
        EXPECT_EQ(printed.future.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    }
    // Status 1: nothing was written with carol's token.
    EXPECT_EQ(JsonReader::Int(record(), "status"), 1);
    FreshQueueDriver later;
    later.ResumeKeptWrites();
    // Gives a wrongly sent write time to land before the check.
    QTest::qWait(500);
    EXPECT_EQ(JsonReader::Int(record(), "status"), 1) << "written with carol's token";

    ASSERT_TRUE(login->DoLogin(QStringLiteral("bob@example.com"), QStringLiteral("bob-pass")));
    // With bob signed in, the kept write goes out with his token.
    later.ResumeKeptWrites();
    EXPECT_TRUE(QTest::qWaitFor([&] { return JsonReader::Int(record(), "status") == 2; }, 30000));
    EXPECT_EQ(JsonReader::Text(record(), "updated_by"), QStringLiteral("bob@example.com"));
    // Signs out so later tests start with no login.
    login->ResetUser();
}

namespace {

// count records with the given uuid, every third finished (printed or failed in turn).
QList<PrintQueueModel> recordList(const QString& uuid, int count)
{
    // For example, with count 9, indices 2, 5 and 8 are finished: 2 failed, 5 printed, 8 failed.
    QList<PrintQueueModel> records;
    for (int i = 0; i < count; ++i) {
        PrintQueueModel record;
        record.uuid = uuid;
        if (i % 3 == 2) {
            record.SetStatus(i % 2 ? PrintQueueModel::Printed : PrintQueueModel::Failed);
        }
        records.append(record);
    }
    return records;
}

} // namespace

TEST(PrintQueueModelRecordList, ReadersSeeWholeListsWhileOtherThreadsReplaceThem)
{
    FreshQueueDriver driver;
    // out starts with one "kept" record; the getters append to the list they are given.
    QList<PrintQueueModel> out = { recordList(QStringLiteral("kept"), 1) };
    driver.GetRequestedRecords(out);
    driver.GetFinishedRecords(out);
    // Before SetRecords, neither getter appends anything.
    EXPECT_EQ(out.size(), 1); // nothing held yet

    // Two lists: "a" holds 20 requested and 10 finished records, "b" 40 and 20. A reader that
    // gets a mix, or counts of neither, read one list while another thread replaced it.
    const QList<PrintQueueModel> a = recordList(QStringLiteral("a"), 30);
    const QList<PrintQueueModel> b = recordList(QStringLiteral("b"), 60);
    driver.SetRecords(a);
    std::atomic<int> torn { 0 };
    // A read is whole when item 0 is "kept", every later item has item 1's uuid, their number
    // matches that list's count, and every status falls on the expected side of Requested.
    const auto check = [&torn](const QList<PrintQueueModel>& got, int countA, int countB, bool finished) {
        const QString uuid = got.value(1).uuid;
        bool whole = got.size() - 1 == (uuid == QLatin1String("a") ? countA : countB)
            && got.first().uuid == QLatin1String("kept");
        for (int i = 1; i < got.size(); ++i) {
            whole = whole && got.at(i).uuid == uuid && (got.at(i).status > PrintQueueModel::Requested) == finished;
        }
        torn += whole ? 0 : 1;
    };
    std::vector<std::thread> threads;
    // Threads 0 and 1 keep swapping the lists; threads 2 and 3 read both kinds and check them.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t < 2) {
                    driver.SetRecords(i % 2 ? a : b);
                    continue;
                }
                QList<PrintQueueModel> requested = { recordList(QStringLiteral("kept"), 1) };
                QList<PrintQueueModel> finished = requested;
                driver.GetRequestedRecords(requested);
                driver.GetFinishedRecords(finished);
                check(requested, 20, 40, false);
                check(finished, 10, 20, true);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(torn.load(), 0);

    // An empty list adds no finished records.
    driver.SetRecords({});
    out = { recordList(QStringLiteral("kept"), 1) };
    driver.GetFinishedRecords(out);
    EXPECT_EQ(out.size(), 1);
}
