// The chat driver, the keep-alive and a second chat client against the real pomelo chat
// application (tests/servers/chat): entering, the command messages in both directions, a
// duplicate entry, a login as another user and a server restart.
#include <mutex>

#include <gtest/gtest.h>

#include <json/json.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include "ChatTestSupport.h"
#include "Chat_DataDriver.h"
#include "Chat_GoalKeeper.h"
#include "ChatsClient.h"
#include "JsonReader.h"
#include "LogData.h"
#include "Login_DataDriver.h"
#include "PomeloServerProcess.h"

using namespace ChatTest;

namespace {

// Builds a bare JSON object that holds only the command number under "cmd"; callers add each
// command's other members on top of it.
Json::Value command(int cmd)
{
    Json::Value value(Json::objectValue);
    value["cmd"] = cmd;
    return value;
}

// Styles the command and wraps it the way the driver's own sends are wrapped (Base64 of the UTF-8
// text, as the driver test checks), so a second client sends exactly what the driver expects to
// unwrap.
std::string encoded(const Json::Value& value)
{
    return Chat_DataDriver::EncryptChatMsg(Styled(value)).toStdString();
}

// Runs each test against a started chat server process and points the process-wide driver at that
// server's port. The driver, the keep-alive and their settings outlive a single test, so TearDown
// puts back every setting the tests change.
class ChatWithPomeloServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // When startOrSkip returns false, SetUp returns before the driver is pointed at any port
        // or has its entry retry delay shortened.
        PrepareDataFolder();
        if (!server.startOrSkip(m_useDict)) {
            return;
        }
        SetChatServer(server.port());
        // A 300 ms entry retry keeps the refused-entry test short; TearDown restores the default
        // delay.
        driver->SetEntryRetryDelay(300);
    }

    void TearDown() override
    {
        // Stopping the heartbeat first keeps it from sending or renewing the login while the
        // driver logs out below.
        Chat_GoalKeeper::instance()->StopHeartBeat();
        Chat_GoalKeeper::instance()->SetTiming(Chat_GoalKeeper::Timing());
        driver->LogoutChat();
        // Restores the defaults changed by SetUp and by the offline-retry test, because the same
        // driver instance serves every test in the process.
        driver->SetEntryRetryDelay(Chat_DataDriver::ENTRY_RETRY_DELAY_MS);
        driver->SetOfflineRetry(Chat_DataDriver::OFFLINE_RETRY_MS, Chat_DataDriver::OFFLINE_KEEP_MS);
    }

    // Connects a second client with its own sink and waits until the service let it in.
    static bool enter(ChatsClient& client, RecordingChatsHandler& sink)
    {
        // Connect reports success as 0, and the sink's "connected" record arrives asynchronously.
        // Entry is sent only after that record appears, and the helper then waits until the client
        // reports itself entered.
        if (client.Connect(&sink) != 0 || !WaitFor([&] { return sink.count(QStringLiteral("connected")) >= 1; })) {
            return false;
        }
        client.Entry();
        return WaitFor([&] { return client.IsEntered(); });
    }

    // Sends the driver's own heartbeat every half second until its echo comes back: proof that
    // the driver has entered as chatId.
    bool driverEchoes(DriverRecorder& recorder, const QString& chatId)
    {
        // Only echoes recorded after this call count, so an echo left over from an earlier login
        // under another chat id cannot end the wait.
        const int before = recorder.heartbeats().size();
        QElapsedTimer sinceSend;
        // sinceSend is not started until the first send, so the first pass sends without reading
        // an unstarted timer. Later passes resend only after 500 ms have passed.
        bool first = true;
        return WaitFor([&] {
            for (int i = before; i < recorder.heartbeats().size(); ++i) {
                // The echo's "from" comes from the envelope the service delivers, so a match means
                // the driver is entered under chatId and not under a previous one.
                if (JsonReader::Text(ParseObject(recorder.heartbeats().at(i)), "from") == chatId) {
                    return true;
                }
            }
            if (first || sinceSend.elapsed() > 500) {
                Json::Value heartbeat = command(10000);
                heartbeat["info"] = "ok";
                driver->SendChatMsg(Styled(heartbeat), chatId);
                sinceSend.start();
                first = false;
            }
            return false;
        });
    }

    // Set by the dictionary subclass before the base SetUp passes it to startOrSkip.
    bool m_useDict = false;
    PomeloServerProcess server;
    // The process-wide driver; every test here drives and then resets this same instance.
    Chat_DataDriver* driver = Chat_DataDriver::instance();
};

class ChatWithPomeloDictTest : public ChatWithPomeloServerTest
{
protected:
    void SetUp() override
    {
        // Must be set before the base SetUp runs, because that is where the server is started with
        // it.
        m_useDict = true;
        ChatWithPomeloServerTest::SetUp();
    }
};

} // namespace

TEST_F(ChatWithPomeloDictTest, TwoClientsExchangeEveryCommand)
{
    ASSERT_TRUE(LoginAs(QStringLiteral("host@example.com"), QStringLiteral("mid-host")));
    DriverRecorder recorder;
    driver->LoginChat();

    // The keep-alive's heartbeat comes back through the service to its own handler.
    Chat_GoalKeeper* keeper = Chat_GoalKeeper::instance();
    // Short intervals keep the first echo and any renewal within the wait's limit; TearDown resets
    // the timing to its defaults.
    Chat_GoalKeeper::Timing timing;
    timing.heartBeatIntervalMs = 300;
    timing.waitAfterDisconnectMs = 50;
    timing.waitAfterLoginMs = 50;
    keeper->SetTiming(timing);
    keeper->StartHeartBeat();
    ASSERT_TRUE(WaitFor([&] { return !recorder.heartbeats().isEmpty(); }));
    const Json::Value echo = ParseObject(recorder.heartbeats().at(0));
    EXPECT_EQ(JsonReader::Int(echo, "cmd"), 10000);
    EXPECT_EQ(JsonReader::Text(echo, "info"), QStringLiteral("ok"));
    // Both fields carry the driver's own chat id, because the heartbeat was addressed to itself.
    EXPECT_EQ(JsonReader::Text(echo, "from"), QStringLiteral("mid-host"));
    EXPECT_EQ(JsonReader::Text(echo, "target"), QStringLiteral("mid-host"));
    keeper->StopHeartBeat();
    // The echo came back, so the keeper had no reason to renew the login.
    EXPECT_EQ(keeper->ReloginCount(), 0);

    RecordingChatsHandler peerSink;
    ChatsClient peer("peer@example.com", "mid-peer", 3);
    // The peer enters under its own chat id, which becomes the "from" of everything the driver
    // receives from it.
    ASSERT_TRUE(enter(peer, peerSink));

    // Peer to driver: 1, 100, 101, 102.
    Json::Value uiAction = command(1);
    uiAction["cmdUI"] = 1;
    uiAction["opt"] = 1;
    Json::Value request = command(100);
    request["uuid"] = "00112233445566778899aabbccddeeff";
    request["print_mac"] = "mid-host";
    request["printer_id"] = 12u;
    request["fFilename"] = "Ostrafen打印的文档";
    request["fEmail"] = "peer@example.com";
    Json::Value answer = command(101);
    answer["permission"] = "0";
    answer["uuid"] = "00112233445566778899aabbccddeeff";
    Json::Value fileReady = command(102);
    fileReady["file_url"] = "http://files.example.com/任务.zip";
    // The four commands leave in this order on the peer's one connection.
    for (const Json::Value& sent : { uiAction, request, answer, fileReady }) {
        ASSERT_TRUE(peer.SendPrivate(encoded(sent), "mid-host"));
    }
    // Commands 1, 100 and 101 go to the registered handlers and 102 to the file-ready signal.
    // Three handled commands plus one file-ready therefore mean all four arrived.
    ASSERT_TRUE(WaitFor([&] { return recorder.handled().size() == 3 && recorder.fileReady().size() == 1; }));

    const auto handled = recorder.handled();
    const QList<QPair<int, Json::Value>> expected = { { 1, uiAction }, { 100, request }, { 101, answer } };
    // The order of handled commands is not assumed. Each expected command is looked up by number
    // and compared with what was sent, plus the "from" and "target" the driver adds from the
    // envelope.
    for (const auto& want : expected) {
        SCOPED_TRACE(want.first);
        bool found = false;
        for (const auto& got : handled) {
            if (got.first != want.first) {
                continue;
            }
            found = true;
            Json::Value withEnvelope = want.second;
            withEnvelope["from"] = "mid-peer";
            withEnvelope["target"] = "mid-host";
            EXPECT_EQ(Styled(got.second), Styled(withEnvelope));
        }
        EXPECT_TRUE(found);
    }
    Json::Value fileReadyReceived = fileReady;
    fileReadyReceived["from"] = "mid-peer";
    fileReadyReceived["target"] = "mid-host";
    // File-ready commands are recorded as styled text, so the expected command is styled before
    // the comparison.
    EXPECT_EQ(recorder.fileReady().at(0), Styled(fileReadyReceived));

    // Driver to peer: the permission answer, through the same envelope.
    Json::Value reply = command(101);
    reply["permission"] = "3";
    reply["uuid"] = "00112233445566778899aabbccddeeff";
    // Sent to the peer's chat id; the peer sink records decoded commands, so their members can be
    // read directly.
    driver->SendChatMsg(Styled(reply), QStringLiteral("mid-peer"));
    ASSERT_TRUE(WaitFor([&] { return peerSink.commands().size() == 1; }));
    const Json::Value atPeer = peerSink.commands().at(0);
    EXPECT_EQ(JsonReader::Int(atPeer, "cmd"), 101);
    EXPECT_EQ(JsonReader::Text(atPeer, "permission"), QStringLiteral("3"));
    EXPECT_EQ(JsonReader::Text(atPeer, "from"), QStringLiteral("mid-host"));
    EXPECT_EQ(JsonReader::Text(atPeer, "target"), QStringLiteral("mid-peer"));
    // Pushes of the dictionary server arrive with the route resolved.
    EXPECT_EQ(peerSink.pushes().at(0).route, QStringLiteral("onChat"));
}

TEST_F(ChatWithPomeloServerTest, DuplicateEntryIsReportedAndRetriedUntilFree)
{
    RecordingChatsHandler holderSink;
    ChatsClient holder("other@example.com", "mid-dup", 3);
    // The holder occupies the chat id that the second client, and later the driver, try to enter
    // with.
    ASSERT_TRUE(enter(holder, holderSink));

    // A second client with the same chat id is refused, and told so.
    RecordingChatsHandler secondSink;
    ChatsClient second("other@example.com", "mid-dup", 3);
    // The second client connects but does not get in: the refusal shows up as an "entry-refused"
    // record, and IsEntered stays false.
    ASSERT_EQ(second.Connect(&secondSink), 0);
    ASSERT_TRUE(WaitFor([&] { return secondSink.count(QStringLiteral("connected")) == 1; }));
    ASSERT_TRUE(second.Entry());
    ASSERT_TRUE(WaitFor([&] { return secondSink.count(QStringLiteral("entry-refused")) == 1; }));
    EXPECT_FALSE(second.IsEntered());
    // Disconnected so that only the holder keeps the chat id while the driver tries to enter.
    second.Disconnect();

    // The driver reports the refusal as state 1 and enters once the chat id is free.
    ASSERT_TRUE(LoginAs(QStringLiteral("dup@example.com"), QStringLiteral("mid-dup")));
    DriverRecorder recorder;
    driver->LoginChat();
    // States begin with 0 on connecting and 1 on the refusal, and the driver keeps retrying while
    // the holder stays.
    ASSERT_TRUE(WaitFor([&] { return recorder.states().mid(0, 2) == QList<int>({ 0, 1 }); }));
    // Freeing the chat id lets a later retried entry succeed, which the final state 0 shows.
    holder.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return recorder.states().size() >= 3 && recorder.states().last() == 0; }));
    // State 0 alone does not prove that the entry took the chat id; an echo from mid-dup does.
    EXPECT_TRUE(driverEchoes(recorder, QStringLiteral("mid-dup")));
}

TEST_F(ChatWithPomeloServerTest, AfterLoginAsAnotherUserMessagesReachTheNewUserOnly)
{
    RecordingChatsHandler peerSink;
    ChatsClient peer("peer@example.com", "mid-peer", 3);
    ASSERT_TRUE(enter(peer, peerSink));

    ASSERT_TRUE(LoginAs(QStringLiteral("first@example.com"), QStringLiteral("mid-first")));
    DriverRecorder recorder;
    driver->LoginChat();
    ASSERT_TRUE(driverEchoes(recorder, QStringLiteral("mid-first")));

    // The old connection and user are dropped before the next login, so the new entry carries only
    // the second user's identity.
    driver->DisconnectChat();
    Login_DataDriver::instance()->ResetUser();
    ASSERT_TRUE(LoginAs(QStringLiteral("second@example.com"), QStringLiteral("mid-second")));
    driver->LoginChat();
    ASSERT_TRUE(driverEchoes(recorder, QStringLiteral("mid-second")));

    Json::Value toFirst = command(102);
    toFirst["file_url"] = "http://files.example.com/first.zip";
    Json::Value toSecond = command(102);
    toSecond["file_url"] = "http://files.example.com/second.zip";
    // Both go out on the peer's one connection, the one for the replaced chat id first.
    ASSERT_TRUE(peer.SendPrivate(encoded(toFirst), "mid-first"));
    ASSERT_TRUE(peer.SendPrivate(encoded(toSecond), "mid-second"));
    ASSERT_TRUE(WaitFor([&] { return !recorder.fileReady().isEmpty(); }));
    // Sent in order on one connection: had the first one been delivered, it would be here.
    ASSERT_EQ(recorder.fileReady().size(), 1);
    const Json::Value received = ParseObject(recorder.fileReady().at(0));
    EXPECT_EQ(JsonReader::Text(received, "file_url"), QStringLiteral("http://files.example.com/second.zip"));
    EXPECT_EQ(JsonReader::Text(received, "target"), QStringLiteral("mid-second"));
}

TEST_F(ChatWithPomeloServerTest, MessagesSentBeforeTheEntryLeaveInOrderOnceEntered)
{
    RecordingChatsHandler peerSink;
    ChatsClient peer("peer@example.com", "mid-peer", 3);
    ASSERT_TRUE(enter(peer, peerSink));
    ASSERT_TRUE(LoginAs(QStringLiteral("early@example.com"), QStringLiteral("mid-early")));

    // The first message starts the login; the service would drop a send that came before
    // the entry.
    for (int i = 1; i <= 3; ++i) {
        Json::Value fileReady = command(102);
        fileReady["file_url"] = QStringLiteral("http://files.example.com/%1.zip").arg(i).toStdString();
        // Sent before any LoginChat: the first send finds no entered session and starts the login,
        // and the others wait behind it.
        driver->SendChatMsg(Styled(fileReady), QStringLiteral("mid-peer"));
    }
    // The arrival order matches the send order, and each message carries the new chat id as
    // sender. So the held messages were neither reordered nor sent under another identity.
    ASSERT_TRUE(WaitFor([&] { return peerSink.commands().size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(JsonReader::Text(peerSink.commands().at(i), "file_url"),
            QStringLiteral("http://files.example.com/%1.zip").arg(i + 1));
        EXPECT_EQ(JsonReader::Text(peerSink.commands().at(i), "from"), QStringLiteral("mid-early"));
    }
}

TEST_F(ChatWithPomeloServerTest, APrivateSendHearsWhetherItsTargetTookIt)
{
    RecordingChatsHandler senderSink;
    RecordingChatsHandler peerSink;
    ChatsClient sender("sender@example.com", "mid-sender", 3);
    ChatsClient peer("peer@example.com", "mid-peer", 3);
    ASSERT_TRUE(enter(sender, senderSink));
    ASSERT_TRUE(enter(peer, peerSink));

    // Send results may be reported on a thread other than the test's, so the list is guarded by a
    // lock and heard returns a copy taken under that lock.
    std::mutex lock;
    QList<ChatsClient::SendResult> results;
    const auto listen = [&](ChatsClient::SendResult result) {
        std::lock_guard<std::mutex> locker(lock);
        results << result;
    };
    const auto heard = [&] {
        std::lock_guard<std::mutex> locker(lock);
        return results;
    };
    ASSERT_TRUE(sender.SendPrivate(encoded(command(102)), "mid-peer", listen));
    ASSERT_TRUE(WaitFor([&] { return heard().size() == 1; }));
    // No client has entered as mid-nobody, so this send's result is TargetOffline.
    ASSERT_TRUE(sender.SendPrivate(encoded(command(102)), "mid-nobody", listen));
    ASSERT_TRUE(WaitFor([&] { return heard().size() == 2; }));
    EXPECT_EQ(heard(),
        (QList<ChatsClient::SendResult> {
            ChatsClient::SendResult::Delivered, ChatsClient::SendResult::TargetOffline }));
    // Only the delivered send reached the peer.
    EXPECT_EQ(peerSink.commands().size(), 1);
}

TEST_F(ChatWithPomeloServerTest, AMessageForAnOfflineTargetLeavesOnceItIsBackWithinItsTime)
{
    ASSERT_TRUE(LoginAs(QStringLiteral("sender@example.com"), QStringLiteral("mid-sender")));
    DriverRecorder recorder;
    driver->LoginChat();
    ASSERT_TRUE(driverEchoes(recorder, QStringLiteral("mid-sender")));

    struct Case
    {
        const char* target;
        qint64 keepMs;
        int cmdUi; // 0: a 102; else a command 1
        int received;
    };
    const Case cases[] = {
        { "mid-later", 60000, 0, 1 }, // back in time: the message arrives, once
        { "mid-too-late", 300, 0, 0 }, // back after the message's time: it was dropped
        { "mid-result", 300, 2, 1 }, // a job's result waits as long as its sender does
        { "mid-started", 300, 1, 1 }, // and so does the start of its download
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Retries every 100 ms and keeps the case's message for keepMs. Per the case table, a
        // command 1 with cmdUI 1 or 2 still arrives after 300 ms, so that limit does not end those
        // messages.
        driver->SetOfflineRetry(100, c.keepMs, 60000);
        Json::Value fileReady = command(c.cmdUi == 0 ? 102 : 1);
        if (c.cmdUi != 0) {
            fileReady["cmdUI"] = c.cmdUi;
        }
        fileReady["file_url"] = "http://files.example.com/held.zip";
        // No client has entered as the target yet, so the send is answered as target offline and
        // kept for retrying.
        driver->SendChatMsg(Styled(fileReady), QLatin1String(c.target));
        // Answered "target offline" and tried again a few times meanwhile.
        QTest::qWait(800);

        RecordingChatsHandler peerSink;
        // A fresh peer for each case, entered under the case's target only after the wait, so the
        // message can arrive only through a retry.
        ChatsClient peer("later@example.com", c.target, 3);
        ASSERT_TRUE(enter(peer, peerSink));
        if (c.received > 0) {
            ASSERT_TRUE(WaitFor([&] { return !peerSink.commands().isEmpty(); }));
            EXPECT_EQ(JsonReader::Text(peerSink.commands().at(0), "file_url"),
                QStringLiteral("http://files.example.com/held.zip"));
        }
        // A further wait catches a second delivery, so the count must come out exactly 0 or 1.
        QTest::qWait(400);
        EXPECT_EQ(peerSink.commands().size(), c.received);
    }
}

TEST_F(ChatWithPomeloServerTest, KeepAliveReconnectsAfterServerRestart)
{
    ASSERT_TRUE(LoginAs(QStringLiteral("keeper@example.com"), QStringLiteral("mid-keeper")));
    DriverRecorder recorder;
    Chat_GoalKeeper* keeper = Chat_GoalKeeper::instance();
    Chat_GoalKeeper::Timing timing;
    timing.heartBeatIntervalMs = 500;
    timing.waitAfterDisconnectMs = 50;
    timing.waitAfterLoginMs = 50;
    keeper->SetTiming(timing);
    driver->LoginChat();
    keeper->StartHeartBeat();
    ASSERT_TRUE(WaitFor([&] { return !recorder.heartbeats().isEmpty(); }));

    // The port is kept so the restarted server can be checked against it, since the driver stays
    // pointed at the port set in SetUp.
    const quint16 port = server.port();
    server.stop();
    // While the service is gone the echo stays out and the keeper reconnects.
    ASSERT_TRUE(WaitFor([&] { return keeper->ReloginCount() >= 2; }, 20000));
    EXPECT_EQ(recorder.states().last(), 1);
    // Each renewal is a warning of the running log.
    QFile log(LogFilePath("/test_log.kz"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("[Warn]@Chat_GoalKeeper::ReloginChat,error code:done"));

    // Echoes recorded before the restart; only a new one after it counts.
    const int echoes = recorder.heartbeats().size();
    QString error;
    ASSERT_TRUE(server.start(false, &error)) << error.toStdString();
    ASSERT_EQ(server.port(), port);
    // A new echo together with a relogin count back at 0 shows that the keeper reconnected and
    // entered again; 30 s allows for the server restart.
    ASSERT_TRUE(WaitFor([&] { return recorder.heartbeats().size() > echoes && keeper->ReloginCount() == 0; }, 30000));
    EXPECT_EQ(recorder.states().last(), 0);
}
