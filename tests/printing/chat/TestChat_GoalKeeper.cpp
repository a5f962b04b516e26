// The chat keep-alive, tick by tick, against the scriptable fake chat server: heartbeats to
// the own chat id, relogins while the echo is overdue (at most 10 in a row), and which echoes
// count.
#include <gtest/gtest.h>

#include <json/json.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimerEvent>

#include "ChatTestSupport.h"
#include "Chat_DataDriver.h"
#include "Chat_GoalKeeper.h"
#include "FakePomeloServer.h"
#include "JsonReader.h"

using namespace ChatTest;

namespace {

const QString OWN_ID = QStringLiteral("mid-keeper");

class ChatGoalKeeperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        SetChatServer(server.port());
        ASSERT_TRUE(LoginAs(QStringLiteral("keeper@example.com"), OWN_ID));
        // A clock that moves one millisecond per reading, so that a send and an echo never
        // share a millisecond by accident.
        Chat_GoalKeeper::Timing timing;
        // Long enough for each relogin's connection to reach the server.
        timing.waitAfterDisconnectMs = 0;
        timing.waitAfterLoginMs = 100;
        timing.clock = [this] { return ++m_now; };
        keeper->SetTiming(timing);
        keeper->StopHeartBeat();
    }

    void TearDown() override
    {
        keeper->StopHeartBeat();
        keeper->SetTiming(Chat_GoalKeeper::Timing());
        Chat_DataDriver::instance()->LogoutChat();
        WaitFor([this] { return server.openConnectionCount() == 0; });
    }

    void tick()
    {
        QTimerEvent event(0);
        QCoreApplication::sendEvent(keeper, &event);
    }

    static QString echoFrom(const QString& from)
    {
        Json::Value echo(Json::objectValue);
        echo["cmd"] = 10000;
        echo["info"] = "ok";
        echo["from"] = from.toStdString();
        echo["target"] = OWN_ID.toStdString();
        return Styled(echo);
    }

    // Heartbeats the server has received: (target, decoded command).
    QList<QPair<QString, Json::Value>> heartbeats() const
    {
        QList<QPair<QString, Json::Value>> sent;
        for (const FakePomeloServer::Packet& packet : server.packetsOfType(FakePomeloServer::Data)) {
            if (packet.messageType == 0 && packet.route == "chat.chatHandler.sendprivate") {
                const Json::Value body = ParseObject(QString::fromUtf8(packet.message));
                sent << qMakePair(JsonReader::Text(body, "target"),
                    ParseObject(Chat_DataDriver::DecryptChatMsg(JsonReader::Text(body, "content"))));
            }
        }
        return sent;
    }

    FakePomeloServer server;
    Chat_GoalKeeper* keeper = Chat_GoalKeeper::instance();
    qint64 m_now = 1000;
};

} // namespace

TEST_F(ChatGoalKeeperTest, WithoutEchoesItReloginsOnTicksTwoToElevenThenOnlySends)
{
    // Relogin count after each tick: the first tick after a reset only sends.
    const int expected[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10 };
    for (int i = 0; i < int(sizeof expected / sizeof expected[0]); ++i) {
        SCOPED_TRACE(i + 1);
        tick();
        EXPECT_EQ(keeper->ReloginCount(), expected[i]);
        // The first tick's send has logged in, and each relogin is a new connection. Waiting
        // for it before the next tick keeps a busy machine from ending a connection attempt
        // before it reached the server.
        const int connections = expected[i] + 1;
        ASSERT_TRUE(WaitFor([&] { return server.connectionCount() == connections; })) << server.connectionCount();
    }
    EXPECT_TRUE(WaitFor([this] { return heartbeats().size() >= 1; }));
    const auto sent = heartbeats();
    for (const auto& heartbeat : sent) {
        EXPECT_EQ(heartbeat.first, OWN_ID);
        EXPECT_EQ(JsonReader::Int(heartbeat.second, "cmd"), 10000);
        EXPECT_EQ(JsonReader::Text(heartbeat.second, "info"), QStringLiteral("ok"));
    }

    // Our own echo ends the series; the next overdue heartbeat starts a new one.
    keeper->SlotRecvedChatMsg(echoFrom(OWN_ID));
    EXPECT_EQ(keeper->ReloginCount(), 0);
    tick();
    EXPECT_EQ(keeper->ReloginCount(), 0);
    tick();
    EXPECT_EQ(keeper->ReloginCount(), 1);
}

TEST_F(ChatGoalKeeperTest, OnlyAnEchoFromTheOwnChatIdCounts)
{
    tick();
    const struct
    {
        const char* name;
        QString text;
        bool counts;
    } cases[] = {
        { "own echo", echoFrom(OWN_ID), true },
        { "another user's heartbeat", echoFrom(QStringLiteral("mid-someone")), false },
        { "no sender", echoFrom(QString()), false },
        { "not JSON", QStringLiteral("{\"from\":"), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keeper->StopHeartBeat();
        tick(); // sends; nothing overdue yet
        keeper->SlotRecvedChatMsg(c.text);
        tick();
        EXPECT_EQ(keeper->ReloginCount(), c.counts ? 0 : 1);
    }
}

TEST_F(ChatGoalKeeperTest, TimerSendsHeartbeatsUntilStopped)
{
    Chat_GoalKeeper::Timing timing;
    timing.heartBeatIntervalMs = 50;
    timing.waitAfterDisconnectMs = 0;
    timing.waitAfterLoginMs = 0;
    keeper->SetTiming(timing);

    EXPECT_FALSE(keeper->IsRunning());
    keeper->StartHeartBeat();
    keeper->StartHeartBeat(); // one timer only
    EXPECT_TRUE(keeper->IsRunning());
    ASSERT_TRUE(WaitFor([this] { return heartbeats().size() >= 3; }));
    keeper->StopHeartBeat();
    EXPECT_FALSE(keeper->IsRunning());
    EXPECT_EQ(keeper->ReloginCount(), 0);

    // Once what was under way has arrived (on a busy machine that may take a while: it is
    // awaited as a second of quiet), no timer (not even a second one) sends any more.
    int settled = heartbeats().size();
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer bound; // a timer still running is never quiet
    bound.start();
    while (quiet.elapsed() < 1000 && bound.elapsed() < 10000) {
        QTest::qWait(timing.heartBeatIntervalMs);
        if (heartbeats().size() != settled) {
            settled = heartbeats().size();
            quiet.restart();
        }
    }
    QTest::qWait(5 * timing.heartBeatIntervalMs);
    EXPECT_EQ(heartbeats().size(), settled);
}
