/*
 * Drives AllDataDriverManager one tick at a time through HandleNextRequest and checks how it
 * orders queued request codes, drops codes it has no work for, and runs the VIP check of code 2
 * against a scripted HTTP server. Code 2 carries a "sleep" argument that each tick counts down. At
 * zero the tick calls /user/vip_verify, resets sleep to 21600 and queues code 2 again; it emits an
 * answer only when the service replied. SetUp redirects every service root and the data folder,
 * and TearDown restores them.
 */
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>

#include "AllDataDriverManager.h"
#include "CommonDataDriver.h"
#include "LocalStoreDataDriver.h"
#include "Login_DataDriver.h"
#include "ProcessGlobals.h"
#include "ScriptedHttpServer.h"
#include "ServiceRoots.h"

namespace {

using Reply = ScriptedHttpServer::Reply;
using Recorded = ScriptedHttpServer::Request;
using Args = QMap<QString, QString>;

// A scheduler of its own per test; the VIP check goes through the process-wide account
// driver, whose service root points at the scripted server.
class FreshManager final : public AllDataDriverManager
{
public:
    FreshManager() = default;
    ~FreshManager() override = default;
};

// Members are built in order, so the server exists before the manager and is destroyed after it.
class AllDataDriverManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start());
        // g_dataDir is process-wide, so it is swapped for the private home's data folder here and
        // put back in TearDown.
        m_savedDataDir = g_dataDir;
        g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
        QDir().mkpath(g_dataDir);
        m_savedRoots = { ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(),
            ServiceRoots::RegisterApiUrl() };
        const std::string base = m_server.baseUrl().toStdString();
        // All four roots point at the one scripted server, so the VIP check's request lands in
        // m_server.requests().
        ServiceRoots::SetRoots({ base, base, base, base });
        // The account driver is shared by the whole test binary; clearing VIP here keeps an
        // earlier test's result from showing through IsVip.
        Login_DataDriver::instance()->SetVip(false);
    }

    void TearDown() override
    {
        ServiceRoots::SetRoots(m_savedRoots);
        g_dataDir = m_savedDataDir;
    }

    QString sleepArg()
    {
        // A read leaves the value unchanged when the code has no argument map, so this marker
        // shows up in a failing expectation instead of an empty text.
        QString value = QStringLiteral("<no map>");
        m_manager.AccessRequestArg(AllDataDriverManager::VIP_CODE, QStringLiteral("sleep"), &value, true);
        return value;
    }

    void queueVipCheck(const QString& sleep)
    {
        // The sleep argument is stored before code 2 is queued; without it the first tick drops
        // the code for good.
        m_manager.slot_setRequestArgs(2, { { QStringLiteral("sleep"), sleep } });
        m_manager.slot_data_refresh_request_from_ui(2, false);
    }

    ScriptedHttpServer m_server;
    FreshManager m_manager;
    ServiceRoots::Roots m_savedRoots;
    QString m_savedDataDir;
};

} // namespace

// A code already queued keeps its place even when asked again with the urgent flag, while a new
// code with that flag goes to the front: 5,3 stay as they are, then 9 makes it 9,5,3.
TEST_F(AllDataDriverManagerTest, QueuedCodeKeepsItsFirstPlace)
{
    m_manager.slot_data_refresh_request_from_ui(5, false);
    m_manager.slot_data_refresh_request_from_ui(3, false);
    m_manager.slot_data_refresh_request_from_ui(5, true);
    m_manager.slot_data_refresh_request_from_ui(3, false);
    EXPECT_EQ(m_manager.QueuedCodes(), QList<int>({ 5, 3 }));

    m_manager.slot_data_refresh_request_from_ui(9, true);
    EXPECT_EQ(m_manager.QueuedCodes(), QList<int>({ 9, 5, 3 }));
}

TEST_F(AllDataDriverManagerTest, OtherCodesTakeATickAndAreDroppedWithoutAnswer)
{
    QSignalSpy answers(&m_manager, &AllDataDriverManager::signal_data_refreshed_answer_to_ui);
    m_server.enqueue(Reply::json(R"({"status":1})"));
    m_manager.slot_setRequestArgs(100, { { QStringLiteral("log"), QStringLiteral("text") } });
    m_manager.slot_data_refresh_request_from_ui(7, false);
    m_manager.slot_data_refresh_request_from_ui(100, false);
    queueVipCheck(QStringLiteral("0"));

    // The first two ticks drop 7 and 100 in turn, sending nothing and emitting no answer.
    m_manager.HandleNextRequest();
    m_manager.HandleNextRequest();
    EXPECT_EQ(m_manager.QueuedCodes(), QList<int>({ 2 }));
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_TRUE(answers.isEmpty());
    // The dropped code's arguments stay stored.
    QString log;
    m_manager.AccessRequestArg(100, QStringLiteral("log"), &log, true);
    EXPECT_EQ(log, QStringLiteral("text"));

    // Third tick: the VIP check, answered by the service, and the answer 2 (never 802).
    m_manager.HandleNextRequest();
    ASSERT_EQ(m_server.requests().size(), 1);
    EXPECT_EQ(m_server.requests()[0].path, QByteArray("/user/vip_verify"));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].at(0).toInt(), 2);
    // The reply's status 1 is what makes IsVip true; the next test replies status 0 and still gets
    // an answer.
    EXPECT_TRUE(Login_DataDriver::instance()->IsVip());
    // After a check the countdown restarts at 21600 ticks and code 2 stays queued.
    EXPECT_EQ(sleepArg(), QStringLiteral("21600"));
    EXPECT_EQ(m_manager.QueuedCodes(), QList<int>({ 2 }));
}

TEST_F(AllDataDriverManagerTest, SleepCountsDownToTheCheck)
{
    QSignalSpy answers(&m_manager, &AllDataDriverManager::signal_data_refreshed_answer_to_ui);
    m_server.enqueue(Reply::json(R"({"status":0})"));
    queueVipCheck(QStringLiteral("3"));

    // Sleep 3 needs three ticks to reach 0 (3, 2, 1, 0) and a fourth to send the check.
    for (const char* expected : { "2", "1", "0" }) {
        m_manager.HandleNextRequest();
        EXPECT_EQ(sleepArg(), QString::fromLatin1(expected));
        EXPECT_EQ(m_manager.QueuedCodes(), QList<int>({ 2 }));
    }
    EXPECT_TRUE(m_server.requests().isEmpty());

    m_manager.HandleNextRequest();
    EXPECT_EQ(m_server.requests().size(), 1);
    EXPECT_EQ(sleepArg(), QStringLiteral("21600"));
    EXPECT_EQ(answers.size(), 1);
    // Status 0 still counts as a service answer: the signal fires once, but IsVip stays false.
    EXPECT_FALSE(Login_DataDriver::instance()->IsVip());
}

TEST_F(AllDataDriverManagerTest, VipCodeWithoutSleepArgumentIsDroppedForGood)
{
    // With no argument map at all, one tick removes code 2 and it does not come back.
    m_manager.slot_data_refresh_request_from_ui(2, false);
    m_manager.HandleNextRequest();
    EXPECT_TRUE(m_manager.QueuedCodes().isEmpty());

    // A map lacking the sleep key is treated like no map.
    m_manager.slot_setRequestArgs(2, { { QStringLiteral("other"), QStringLiteral("1") } });
    m_manager.slot_data_refresh_request_from_ui(2, false);
    m_manager.HandleNextRequest();
    EXPECT_TRUE(m_manager.QueuedCodes().isEmpty());
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(AllDataDriverManagerTest, FailedCheckRestartsTheCountdownWithoutAnswer)
{
    QSignalSpy answers(&m_manager, &AllDataDriverManager::signal_data_refreshed_answer_to_ui);
    m_server.enqueue(Reply::json("<html>502</html>", 502));
    // Not a number: counts as 0, so the check runs at once.
    queueVipCheck(QStringLiteral("soon"));

    // The 502 reply still resets sleep to 21600 and keeps code 2 queued, but emits no answer.
    m_manager.HandleNextRequest();
    EXPECT_EQ(m_server.requests().size(), 1);
    EXPECT_EQ(sleepArg(), QStringLiteral("21600"));
    EXPECT_EQ(m_manager.QueuedCodes(), QList<int>({ 2 }));
    EXPECT_TRUE(answers.isEmpty());
}

TEST_F(AllDataDriverManagerTest, TickDuringTheCheckFindsTheVipCodeOffTheQueue)
{
    QSignalSpy answers(&m_manager, &AllDataDriverManager::signal_data_refreshed_answer_to_ui);
    // The service holds its answer until the nested tick has run.
    QSemaphore nestedTickDone;
    // The handler holds the reply until the nested tick releases the semaphore, or for at most 5
    // seconds, so the nested tick runs while the check is still waiting.
    m_server.setHandler([&nestedTickDone](const Recorded&) {
        nestedTickDone.tryAcquire(1, 5000);
        return Reply::json(R"({"status":1})");
    });
    queueVipCheck(QStringLiteral("0"));
    m_manager.slot_data_refresh_request_from_ui(7, false);

    QList<int> queueDuringCheck;
    // The zero-delay timer fires only while the outer HandleNextRequest processes events as it
    // waits for the reply; that nested tick finds code 2 already off the queue and consumes 7.
    QTimer::singleShot(0, [&] {
        m_manager.HandleNextRequest();
        queueDuringCheck = m_manager.QueuedCodes();
        nestedTickDone.release();
    });
    m_manager.HandleNextRequest();

    // The nested tick took 7 (dropped); 2 came back only once the check had finished.
    EXPECT_TRUE(queueDuringCheck.isEmpty());
    EXPECT_EQ(m_manager.QueuedCodes(), QList<int>({ 2 }));
    EXPECT_EQ(answers.size(), 1);
    EXPECT_EQ(m_server.requests().size(), 1);
}

// Two StartLoop calls must leave exactly one timer on the manager, with the id TimerId reports;
// StopLoop then kills it and resets TimerId to 0.
TEST_F(AllDataDriverManagerTest, SecondStartReplacesTheTimerSoStopLeavesNone)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    m_manager.StartLoop();
    m_manager.StartLoop();
    const auto timers = dispatcher->registeredTimers(&m_manager);
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0].interval, AllDataDriverManager::TICK_INTERVAL_MS);
    EXPECT_EQ(timers[0].timerId, m_manager.TimerId());

    m_manager.StopLoop();
    EXPECT_TRUE(dispatcher->registeredTimers(&m_manager).isEmpty());
    EXPECT_EQ(m_manager.TimerId(), 0);
}

// AccessRequestArg reads with true and writes with false, but only into a map that
// slot_setRequestArgs created; TakeRequestArgs hands that map over and removes it.
TEST_F(AllDataDriverManagerTest, RequestArgumentsNeedAMapForTheCode)
{
    // With no map for code 4, the read keeps "kept", the write is lost, and Take clears the
    // caller's map.
    QString value = QStringLiteral("kept");
    m_manager.AccessRequestArg(4, QStringLiteral("k"), &value, true);
    EXPECT_EQ(value, QStringLiteral("kept"));
    m_manager.AccessRequestArg(4, QStringLiteral("k"), &value, false);
    Args taken = { { QStringLiteral("junk"), QStringLiteral("1") } };
    m_manager.TakeRequestArgs(4, &taken);
    EXPECT_TRUE(taken.isEmpty());

    m_manager.slot_setRequestArgs(4, { { QStringLiteral("a"), QStringLiteral("1") } });
    m_manager.AccessRequestArg(4, QStringLiteral("k"), &value, false);
    // Reading a missing key from an existing map yields an empty text.
    m_manager.AccessRequestArg(4, QStringLiteral("absent"), &value, true);
    EXPECT_TRUE(value.isEmpty());
    m_manager.TakeRequestArgs(4, &taken);
    const Args expected = { { QStringLiteral("a"), QStringLiteral("1") },
        { QStringLiteral("k"), QStringLiteral("kept") } };
    EXPECT_EQ(taken, expected);
    // The first Take removed the map, so a second one yields nothing.
    m_manager.TakeRequestArgs(4, &taken);
    EXPECT_TRUE(taken.isEmpty());
}

TEST_F(AllDataDriverManagerTest, InitDataDriversCreatesTheStartUpDrivers)
{
    // InitDataDrivers returns a CommonDataDriver owned by the manager through Qt parenting,
    // already holding a setting record.
    CommonDataDriver* common = m_manager.InitDataDrivers();
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->parent(), &m_manager);
    EXPECT_NE(common->GetSettingRecord(), nullptr);
}
