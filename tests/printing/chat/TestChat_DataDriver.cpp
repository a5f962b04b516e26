// The chat message driver on its own and against the scriptable fake chat server: the
// envelope, the dispatch by command, malformed pushes, and the login, entry and send paths.
#include <gtest/gtest.h>

#include <json/json.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QString>
#include <QTest>

#include "ChatTestSupport.h"
#include "Chat_DataDriver.h"
#include "FakePomeloServer.h"
#include "JsonReader.h"
#include "Login_DataDriver.h"

using namespace ChatTest;

namespace {

// A print request with a non-ASCII printer name, file name and email and an unsigned printer id,
// so the envelope tests cover multibyte UTF-8 and the unsigned JSON type.
Json::Value printRequest()
{
    Json::Value request(Json::objectValue);
    request["cmd"] = 100;
    request["uuid"] = "0123456789abcdef0123456789abcdef";
    request["print_mac"] = "mid-host";
    request["status"] = 100;
    request["waitLoop"] = 0;
    request["printer_id"] = 7u;
    request["printer_name"] = "办公室打印机";
    request["pageNum"] = 2;
    request["fFilename"] = "Ostrafen打印的文档 – 季度报告.pdf";
    request["fEmail"] = "张三@example.com";
    return request;
}

// Base64 of raw bytes, used to build msg members that EncryptChatMsg would never produce, such as
// encoded plain text, arrays or invalid UTF-8.
QByteArray base64(const QByteArray& bytes)
{
    return bytes.toBase64();
}

// A push's message text with the given members (raw JSON pieces).
QString envelopeWith(const QByteArray& msgMember)
{
    // Built by joining strings rather than through Json::Value, so a test can place a msg member
    // that is a number, an object or any raw piece of JSON.
    return QString::fromUtf8("{\"msg\":" + msgMember + ",\"from\":\"mid-peer\",\"target\":\"mid-me\"}");
}

// Every test drives the process-wide driver singleton directly. TearDown logs it out, drops its
// kept results and restores its retry settings, so no test's state reaches the next one.
class ChatDataDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PrepareDataFolder();
        // A 200 ms entry retry delay keeps the retry tests short.
        Chat_DataDriver::instance()->SetEntryRetryDelay(200);
    }

    void TearDown() override
    {
        Chat_DataDriver* driver = Chat_DataDriver::instance();
        driver->LogoutChat();
        // Otherwise, results kept for a later sign-in would be sent when a following test signs in
        // as the same login.
        driver->ForgetKeptResultsForTests();
        driver->SetEntryRetryDelay(Chat_DataDriver::ENTRY_RETRY_DELAY_MS);
        driver->SetOfflineRetry(Chat_DataDriver::OFFLINE_RETRY_MS, Chat_DataDriver::OFFLINE_KEEP_MS);
    }

    Chat_DataDriver* driver = Chat_DataDriver::instance();
};

} // namespace

TEST_F(ChatDataDriverTest, EnvelopeCarriesNonAsciiCommandsUnchanged)
{
    const QString text = Styled(printRequest());
    const QString encoded = Chat_DataDriver::EncryptChatMsg(text);
    // The envelope is Base64 of the UTF-8 bytes, so the Chinese text and the en dash survive
    // unchanged. The encoded form is pure ASCII, read here as Latin-1.
    EXPECT_EQ(encoded, QString::fromLatin1(text.toUtf8().toBase64()));
    EXPECT_EQ(Chat_DataDriver::DecryptChatMsg(encoded), text);
    // Input that is not Base64 decodes to an empty string.
    EXPECT_TRUE(Chat_DataDriver::DecryptChatMsg(QStringLiteral("not base64!")).isEmpty());

    // The same text through a push: every member arrives, plus "from" and "target".
    DriverRecorder recorder;
    // OnChatMsg is called directly with the push route and no connection, which tests the decoding
    // and dispatch on their own.
    driver->OnChatMsg(QStringLiteral("onChat"),
        QString::fromUtf8(Envelope(printRequest(), QStringLiteral("mid-peer"), QStringLiteral("mid-me"))));
    ASSERT_EQ(recorder.handled().size(), 1);
    Json::Value expected = printRequest();
    expected["from"] = "mid-peer";
    expected["target"] = "mid-me";
    // Compared as styled text: the inner command plus the envelope's sender and target.
    EXPECT_EQ(Styled(recorder.handled().at(0).second), Styled(expected));
}

TEST_F(ChatDataDriverTest, DispatchesEachCommandToItsHandler)
{
    struct Case
    {
        int cmd;
        int handledAs; // registered handler, 0 for none
        int fileReady;
        int heartbeats;
    };
    // Each row gives the command number, the handler that got it (0 for none) and how many
    // file-ready and heartbeat signals it raised. Commands 0, 2 and 99999 must reach nothing.
    const Case cases[] = {
        { 1, 1, 0, 0 },
        { 100, 100, 0, 0 },
        { 101, 101, 0, 0 },
        { 102, 0, 1, 0 },
        { 103, 0, 1, 0 }, // the sender's answer to a start goes the 102's way, in its order
        { 10000, 0, 0, 1 },
        { 0, 0, 0, 0 },
        { 2, 0, 0, 0 },
        { 99999, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        // A new recorder for each case, so each case sees only its own dispatch.
        DriverRecorder recorder;
        Json::Value command(Json::objectValue);
        command["cmd"] = c.cmd;
        command["info"] = "ok";
        driver->OnChatMsg(QStringLiteral("onChat"),
            QString::fromUtf8(Envelope(command, QStringLiteral("mid-peer"), QStringLiteral("mid-me"))));

        const auto handled = recorder.handled();
        ASSERT_EQ(handled.size(), c.handledAs != 0 ? 1 : 0);
        ASSERT_EQ(recorder.fileReady().size(), c.fileReady);
        ASSERT_EQ(recorder.heartbeats().size(), c.heartbeats);
        Json::Value received;
        if (c.handledAs != 0) {
            EXPECT_EQ(handled.at(0).first, c.handledAs);
            received = handled.at(0).second;
        } else if (c.fileReady != 0) {
            received = ParseObject(recorder.fileReady().at(0));
        } else if (c.heartbeats != 0) {
            received = ParseObject(recorder.heartbeats().at(0));
        } else {
            // Nothing was dispatched, as the assertions above confirmed, so there is no received
            // command to inspect.
            continue;
        }
        EXPECT_EQ(JsonReader::Int(received, "cmd"), c.cmd);
        EXPECT_EQ(JsonReader::Text(received, "info"), QStringLiteral("ok"));
        EXPECT_EQ(JsonReader::Text(received, "from"), QStringLiteral("mid-peer"));
        EXPECT_EQ(JsonReader::Text(received, "target"), QStringLiteral("mid-me"));
    }
}

TEST_F(ChatDataDriverTest, OnlyAJsonIntegerIsACommandNumber)
{
    const struct
    {
        const char* command;
        int handledAs; // 0: not dispatched
    } cases[] = {
        { R"({"cmd":100})", 100 },
        { R"({"cmd":"100"})", 0 },
        { R"({"cmd":100.0})", 0 },
        { R"({"cmd":1e2})", 0 },
        { R"({"cmd":true})", 0 },
        { R"({"cmd":null})", 0 },
        { R"({"info":"ok"})", 0 },
        { R"({"cmd":4294967396})", 0 }, // 100 + 2^32: out of range, not cut down to 100
        { R"({"cmd":"1"})", 0 },
        { R"({"cmd":"10000"})", 0 },
        { R"({"cmd":10000.0})", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        DriverRecorder recorder;
        // The command text is Base64 encoded and quoted as a JSON string without going through
        // EncryptChatMsg, so each raw number form reaches the parser as written.
        driver->OnChatMsg(QStringLiteral("onChat"), envelopeWith("\"" + base64(c.command) + "\""));
        const auto handled = recorder.handled();
        // Only the plain integer 100 is dispatched. Strings, fractions, exponents, booleans, null,
        // a missing cmd and an out-of-range value are all refused, and none may fall through to
        // the file-ready or heartbeat paths.
        ASSERT_EQ(handled.size(), c.handledAs != 0 ? 1 : 0);
        if (c.handledAs != 0) {
            EXPECT_EQ(handled.at(0).first, c.handledAs);
        }
        EXPECT_TRUE(recorder.fileReady().isEmpty());
        EXPECT_TRUE(recorder.heartbeats().isEmpty());
    }
}

TEST_F(ChatDataDriverTest, SenderAndTargetComeFromTheEnvelopeOnly)
{
    DriverRecorder recorder;
    Json::Value command = printRequest();
    // The inner command claims its own sender and target; the driver must replace both with the
    // envelope's.
    command["from"] = "forged";
    command["target"] = "forged";
    // No "from" in the envelope: the handler still runs, with an empty sender.
    Json::Value envelope(Json::objectValue);
    envelope["msg"] = Chat_DataDriver::EncryptChatMsg(Styled(command)).toStdString();
    // A number as target: it arrives as the text "42", while the missing "from" arrives as an
    // empty string.
    envelope["target"] = 42;
    driver->OnChatMsg(QStringLiteral("onChat"), Styled(envelope));

    ASSERT_EQ(recorder.handled().size(), 1);
    const Json::Value& received = recorder.handled().at(0).second;
    EXPECT_EQ(received["from"], Json::Value(""));
    EXPECT_EQ(received["target"], Json::Value("42"));
}

TEST_F(ChatDataDriverTest, MalformedOrWrongTypedPushesAreDropped)
{
    const struct
    {
        const char* name;
        QString msg;
    } cases[] = {
        { "null message (protocol error)", QString() },
        { "empty", QStringLiteral("") },
        { "not JSON", QStringLiteral("{\"msg\":") },
        { "envelope is an array", QStringLiteral("[\"eyJjbWQiOjF9\"]") },
        { "envelope is a text", QStringLiteral("\"eyJjbWQiOjF9\"") },
        { "no msg", QStringLiteral("{\"from\":\"mid-peer\"}") },
        { "msg is a number", envelopeWith("12") },
        { "msg is an object", envelopeWith("{\"cmd\":1}") },
        { "msg not Base64", envelopeWith("\"@@not base64@@\"") },
        { "msg is Base64 of text", envelopeWith("\"" + base64("just text") + "\"") },
        { "msg is Base64 of null", envelopeWith("\"" + base64("null") + "\"") },
        { "msg is Base64 of an array", envelopeWith("\"" + base64("[{\"cmd\":100}]") + "\"") },
        { "msg is Base64 of a number", envelopeWith("\"" + base64("100") + "\"") },
        { "msg is Base64 of cut JSON", envelopeWith("\"" + base64("{\"cmd\":100,") + "\"") },
        { "msg is Base64 of bad UTF-8", envelopeWith("\"" + base64("{\"cmd\":\"\xff\xfe\"}") + "\"") },
        { "cmd is a text", envelopeWith("\"" + base64("{\"cmd\":\"abc\"}") + "\"") },
        { "cmd is an object", envelopeWith("\"" + base64("{\"cmd\":{\"n\":100}}") + "\"") },
        { "cmd is a fraction", envelopeWith("\"" + base64("{\"cmd\":100.5}") + "\"") },
        { "cmd out of range", envelopeWith("\"" + base64("{\"cmd\":1e300}") + "\"") },
        { "cmd missing", envelopeWith("\"" + base64("{\"info\":\"ok\"}") + "\"") },
    };
    // One recorder serves all cases, so a case that wrongly dispatched would also fail every later
    // check; the trace names the case that failed first.
    DriverRecorder recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each malformed push is fed in turn. None may reach a handler or raise a signal, and the
        // driver must stay usable for the next case.
        driver->OnChatMsg(QStringLiteral("onChat"), c.msg);
        EXPECT_TRUE(recorder.handled().isEmpty());
        EXPECT_TRUE(recorder.fileReady().isEmpty());
        EXPECT_TRUE(recorder.heartbeats().isEmpty());
    }
}

TEST_F(ChatDataDriverTest, CommandWithoutHandlerIsDropped)
{
    // No recorder: nothing registered for commands 1, 100 and 101, and none of them may fall
    // through to the signals of the other commands.
    QSignalSpy fileReady(driver, &Chat_DataDriver::signal_ChatCmdPrintReqNetFileReady_Recv);
    QSignalSpy heartbeats(driver, &Chat_DataDriver::signal_ChatCmdHeartBeatTest);
    for (int cmd : { 1, 100, 101 }) {
        SCOPED_TRACE(cmd);
        Json::Value command(Json::objectValue);
        command["cmd"] = cmd;
        // With no recorder alive, the route table holds no handler for these commands, so Dispatch
        // reports false.
        EXPECT_FALSE(driver->CommandRoutes().Dispatch(cmd, command));
        driver->OnChatMsg(QStringLiteral("onChat"),
            QString::fromUtf8(Envelope(command, QStringLiteral("mid-peer"), QStringLiteral("mid-me"))));
    }
    // The file-ready and heartbeat signals stay silent: an unhandled command is dropped, not
    // passed to another path.
    EXPECT_EQ(fileReady.count(), 0);
    EXPECT_EQ(heartbeats.count(), 0);
}

// ---- Against the fake chat server ----

namespace {

// Collects request bodies (message type 0) sent on the given route, parsed as JSON, in the order
// the fake server recorded them.
QList<Json::Value> requestsOn(const FakePomeloServer& server, const char* route)
{
    QList<Json::Value> bodies;
    for (const FakePomeloServer::Packet& packet : server.packetsOfType(FakePomeloServer::Data)) {
        if (packet.messageType == 0 && packet.route == route) {
            bodies << ParseObject(QString::fromUtf8(packet.message));
        }
    }
    return bodies;
}

// The entry requests; their count shows how many times the driver tried to enter.
QList<Json::Value> entries(const FakePomeloServer& server)
{
    return requestsOn(server, "connector.entryHandler.entry");
}

class ChatDataDriverWireTest : public ChatDataDriverTest
{
protected:
    void SetUp() override
    {
        // After the base setup, the driver points at the fake server and a user is signed in, so
        // LoginChat enters under that user's account and chat id. A failed ASSERT here ends the
        // test before its body runs.
        ChatDataDriverTest::SetUp();
        ASSERT_TRUE(server.start());
        SetChatServer(server.port());
        ASSERT_TRUE(LoginAs(QStringLiteral("alice@example.com"), QStringLiteral("mid-alice")));
    }

    void TearDown() override
    {
        // The base teardown logs the driver out first; the wait below depends on that disconnect.
        ChatDataDriverTest::TearDown();
        // The disconnect is carried out before the server goes.
        WaitFor([this] { return server.openConnectionCount() == 0; });
        // Sends that failed with the connection are kept for the login's next sign-in: not
        // for the next test's.
        QCoreApplication::processEvents();
        driver->ForgetKeptResultsForTests();
    }

    // Started fresh for each test; its script decides whether and how requests are answered.
    FakePomeloServer server;
};

} // namespace

TEST_F(ChatDataDriverWireTest, SendBeforeLoginLogsInEntersAndThenSends)
{
    DriverRecorder recorder;
    // Not logged in yet, so the send below is what starts the login.
    ASSERT_FALSE(driver->IsChatLoggedIn());
    Json::Value command(Json::objectValue);
    command["cmd"] = 102;
    command["file_url"] = "http://files.example.com/报告.zip";
    driver->SendChatMsg(Styled(command), QStringLiteral("mid-host"));
    // The login state changes at once, inside SendChatMsg, before anything reaches the wire.
    EXPECT_TRUE(driver->IsChatLoggedIn());

    // The message waits for the entry's answer, which reaches the driver through this
    // thread's event loop.
    ASSERT_TRUE(WaitFor([&] {
        // Counts only requests, ignoring other packet types; two requests means the entry and the
        // send.
        int requests = 0;
        for (const auto& packet : server.packetsOfType(FakePomeloServer::Data)) {
            requests += packet.messageType == 0 ? 1 : 0;
        }
        return requests >= 2;
    }));
    // The entry goes first, with the login's identity; the message follows in its envelope.
    QList<FakePomeloServer::Packet> requests;
    for (const auto& packet : server.packetsOfType(FakePomeloServer::Data)) {
        if (packet.messageType == 0) {
            requests << packet;
        }
    }
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests.at(0).route, QByteArray("connector.entryHandler.entry"));
    const Json::Value entry = ParseObject(QString::fromUtf8(requests.at(0).message));
    // rid comes from the driver, while uAccount and username are the account and chat id given to
    // LoginAs.
    EXPECT_EQ(JsonReader::Int(entry, "rid"), 3);
    EXPECT_EQ(JsonReader::Text(entry, "uAccount"), QStringLiteral("alice@example.com"));
    EXPECT_EQ(JsonReader::Text(entry, "username"), QStringLiteral("mid-alice"));

    EXPECT_EQ(requests.at(1).route, QByteArray("chat.chatHandler.sendprivate"));
    const Json::Value send = ParseObject(QString::fromUtf8(requests.at(1).message));
    EXPECT_EQ(JsonReader::Text(send, "target"), QStringLiteral("mid-host"));
    // The content decodes back to exactly the text that was sent.
    EXPECT_EQ(Chat_DataDriver::DecryptChatMsg(JsonReader::Text(send, "content")), Styled(command));
    // A single state 0: the entry was accepted without any refusal.
    EXPECT_TRUE(WaitFor([&] { return recorder.states() == QList<int> { 0 }; }));
}

TEST_F(ChatDataDriverWireTest, AMessageTheServiceDidNotDeliverIsSentAgainUntilItDoes)
{
    DriverRecorder recorder;
    driver->LoginChat();
    ASSERT_TRUE(WaitFor([&] { return recorder.states() == QList<int> { 0 }; }));
    // Retries every 100 ms and keeps the message for 60 s, so several retries fit well within the
    // wait.
    driver->SetOfflineRetry(100, 60000, 60000);
    const auto sends = [this] { return requestsOn(server, "chat.chatHandler.sendprivate").size(); };

    // The service refuses the send, then does not answer it: the job's result is kept.
    FakePomeloServer::Script script;
    // From here every request is answered with code 500, so the send is refused each time.
    script.answerBody = R"({"code":500})";
    server.setScript(script);
    Json::Value result(Json::objectValue);
    result["cmd"] = 1;
    result["cmdUI"] = 2;
    result["opt"] = 2;
    result["uuid"] = "0123456789abcdef0123456789abcdef";
    driver->SendChatMsg(Styled(result), QStringLiteral("mid-sender"));
    // Three sends means the first try plus at least two retries of the same message.
    ASSERT_TRUE(WaitFor([&] { return sends() >= 3; }));

    // Once delivered, it goes no more.
    script.answerBody = R"({"code":200})";
    server.setScript(script);
    // With code 200 the next retry is accepted. One more send is awaited, and then two 500 ms
    // windows must show no further send.
    const int before = sends();
    ASSERT_TRUE(WaitFor([&] { return sends() > before; }));
    QTest::qWait(500);
    const int delivered = sends();
    QTest::qWait(500);
    EXPECT_EQ(sends(), delivered);
    // Every attempt, before and after acceptance, had the same target and the same decoded
    // content: retries resend the original message.
    for (const Json::Value& send : requestsOn(server, "chat.chatHandler.sendprivate")) {
        EXPECT_EQ(JsonReader::Text(send, "target"), QStringLiteral("mid-sender"));
        EXPECT_EQ(Chat_DataDriver::DecryptChatMsg(JsonReader::Text(send, "content")), Styled(result));
    }
}

TEST_F(ChatDataDriverWireTest, RefusedEntryIsReportedAndSentAgain)
{
    FakePomeloServer::Script script;
    // Entries are refused with code 500 and an error flag until the script changes.
    script.answerBody = R"({"code":500,"error":true})";
    server.setScript(script);
    DriverRecorder recorder;
    driver->LoginChat();

    // Connected, then refused: the state goes back to 1 and the entry is repeated.
    ASSERT_TRUE(WaitFor([&] { return recorder.states().size() >= 2 && entries(server).size() >= 2; }));
    // State 0 on connecting, then 1 on the refusal.
    EXPECT_EQ(recorder.states().mid(0, 2), QList<int>({ 0, 1 }));
    script.answerBody = R"({"code":200})";
    server.setScript(script);
    // Once the script accepts, the last state is 0, with at least one refused round before it.
    ASSERT_TRUE(WaitFor([&] { return recorder.states().last() == 0 && recorder.states().size() >= 3; }));

    // All on the one connection, each time with the same identity: one entry per refusal and
    // the accepted one.
    EXPECT_EQ(server.connectionCount(), 1);
    // One entry for each state 1 recorded plus the accepted entry; for example, three refusals
    // mean four entries.
    EXPECT_EQ(entries(server).size(), recorder.states().count(1) + 1);
    for (const Json::Value& entry : entries(server)) {
        EXPECT_EQ(JsonReader::Text(entry, "username"), QStringLiteral("mid-alice"));
    }
}

TEST_F(ChatDataDriverWireTest, UnansweredEntryIsRetriedOnANewConnection)
{
    FakePomeloServer::Script script;
    // Requests are recorded but never answered, so the entry stays pending.
    script.answerRequests = false;
    server.setScript(script);
    DriverRecorder recorder;
    driver->LoginChat();
    // The entry has gone out and the only state recorded so far is 0.
    ASSERT_TRUE(WaitFor([&] { return entries(server).size() == 1 && recorder.states() == QList<int> { 0 }; }));

    // What the transport reports after the entry's 10 s without an answer.
    driver->OnChatEntryResult(BaseChatsHandler::EntryResult::NoAnswer);
    // The retry opens a second connection and sends a second entry on it.
    ASSERT_TRUE(WaitFor([&] { return server.connectionCount() == 2 && entries(server).size() == 2; }));
    EXPECT_TRUE(WaitFor([&] { return recorder.states().size() >= 4; }));
    // The states start with 0, then 1 for the entry that got no answer, and end at 0 on the new
    // connection.
    EXPECT_EQ(recorder.states().mid(0, 2), QList<int>({ 0, 1 }));
    EXPECT_EQ(recorder.states().last(), 0);
}

TEST_F(ChatDataDriverWireTest, MessagesWaitingForAnEntryLeaveOnlyUnderTheSameLogin)
{
    // Every user of a machine has the machine's chat id, so a new login with the same chat id is
    // still another login.
    const struct
    {
        const char* name;
        bool signOut; // LogoutChat instead of DisconnectChat
        const char* nextAccount; // nullptr: the same login reconnects, as the keep-alive does
        const char* nextChatId;
        bool waitingLeaves;
    } cases[] = {
        { "reconnect of the same login", false, nullptr, nullptr, true },
        { "next user, own chat id", false, "bob@example.com", "mid-bob", false },
        { "next user, same machine", false, "bob@example.com", "mid-alice", false },
        { "sign-out, same user again", true, "alice@example.com", "mid-alice", false },
    };
    // Decodes the content of each private send and collects its file_url in wire order, so
    // messages are identified by their address.
    const auto sentAddresses = [&] {
        QStringList sent;
        for (const auto& packet : server.packetsOfType(FakePomeloServer::Data)) {
            if (packet.route == "chat.chatHandler.sendprivate") {
                const Json::Value send = ParseObject(QString::fromUtf8(packet.message));
                sent << JsonReader::Text(
                    ParseObject(Chat_DataDriver::DecryptChatMsg(JsonReader::Text(send, "content"))), "file_url");
            }
        }
        return sent;
    };
    // A file-ready command (102) carrying the given URL, styled for SendChatMsg.
    const auto fileReady = [](const QString& url) {
        Json::Value command(Json::objectValue);
        command["cmd"] = 102;
        command["file_url"] = url.toStdString();
        return Styled(command);
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the mid-alice login again, whatever the previous case signed in
        // as.
        Login_DataDriver::instance()->ResetUser();
        ASSERT_TRUE(LoginAs(QStringLiteral("alice@example.com"), QStringLiteral("mid-alice")));
        const int entriesBefore = entries(server).size();
        const int sentBefore = sentAddresses().size();
        // The entry count at the start makes both URLs unique to the case, since all cases share
        // one server and its record of sends.
        const QString waiting = QStringLiteral("http://files.example.com/alice-%1.zip").arg(entriesBefore);
        const QString own = QStringLiteral("http://files.example.com/next-%1.zip").arg(entriesBefore);

        // The entry stays unanswered, so the message waits in the outbox.
        FakePomeloServer::Script silent;
        silent.answerRequests = false;
        server.setScript(silent);
        // With the entry unanswered, this message stays waiting for the entry.
        driver->SendChatMsg(fileReady(waiting), QStringLiteral("mid-host"));
        ASSERT_TRUE(WaitFor([&] { return entries(server).size() == entriesBefore + 1; }));
        if (c.signOut) {
            driver->LogoutChat();
        } else {
            driver->DisconnectChat();
        }
        // Both the disconnect and the sign-out close the connection before the next login starts.
        ASSERT_TRUE(WaitFor([&] { return server.openConnectionCount() == 0; }));

        // The default script answers again, so the next entry is accepted.
        server.setScript(FakePomeloServer::Script());
        if (c.nextAccount != nullptr) {
            Login_DataDriver::instance()->ResetUser();
            ASSERT_TRUE(LoginAs(QLatin1String(c.nextAccount), QLatin1String(c.nextChatId)));
        }
        DriverRecorder recorder;
        driver->LoginChat();
        // The next entry, number entriesBefore + 2, is accepted with a single state 0.
        ASSERT_TRUE(WaitFor(
            [&] { return entries(server).size() == entriesBefore + 2 && recorder.states() == QList<int> { 0 }; }));
        driver->SendChatMsg(fileReady(own), QStringLiteral("mid-host"));

        ASSERT_TRUE(WaitFor([&] { return sentAddresses().contains(own); }));
        // The waiting message and the new one are of different jobs: either may leave first.
        if (c.waitingLeaves) {
            ASSERT_TRUE(WaitFor([&] { return sentAddresses().contains(waiting); }));
        } else {
            // Gives a wrongly released waiting message time to show up before the comparison.
            QTest::qWait(200);
        }
        QStringList expected = c.waitingLeaves ? QStringList { waiting, own } : QStringList { own };
        // Keeps only this case's sends and sorts them, because the two messages may leave in
        // either order. They are compared as one joined string, so a failure prints both lists.
        QStringList sent = sentAddresses().mid(sentBefore);
        expected.sort();
        sent.sort();
        EXPECT_EQ(sent.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
        driver->DisconnectChat();
        ASSERT_TRUE(WaitFor([&] { return server.openConnectionCount() == 0; }));
    }
}

namespace {

// The commands 1 and 103 of the private sends so far, as "cmdUI:uuid" (command 1) or
// "103:uuid".
QStringList commandsOneSent(const FakePomeloServer& server)
{
    QStringList sent;
    for (const Json::Value& send : requestsOn(server, "chat.chatHandler.sendprivate")) {
        const Json::Value command = ParseObject(Chat_DataDriver::DecryptChatMsg(JsonReader::Text(send, "content")));
        const int cmd = JsonReader::Int(command, "cmd");
        if (cmd == 1 || cmd == 103) {
            // For example, jobResult("held") is recorded as "2:held" and a 103 with uuid "answer"
            // as "103:answer"; all other commands are skipped.
            sent << QStringLiteral("%1:%2")
                        .arg(cmd == 1 ? JsonReader::Int(command, "cmdUI") : cmd)
                        .arg(JsonReader::Text(command, "uuid"));
        }
    }
    return sent;
}

// A command of a job: cmd (with cmdUI for command 1) and its uuid.
QString jobCommand(int cmd, int cmdUI, const char* uuid)
{
    Json::Value command(Json::objectValue);
    command["cmd"] = cmd;
    // cmdUI is set only for command 1, so the cmdUI passed with any other command is ignored.
    if (cmd == 1) {
        command["cmdUI"] = cmdUI;
    }
    command["uuid"] = uuid;
    return Styled(command);
}

// A host's report that the job printed.
QString jobResult(const char* uuid)
{
    Json::Value command(Json::objectValue);
    command["cmd"] = 1;
    command["cmdUI"] = 2;
    command["opt"] = 2;
    command["uuid"] = uuid;
    return Styled(command);
}

} // namespace

TEST_F(ChatDataDriverWireTest, WhatAPeerAwaitsOfAJobLeftAtSignOutLeavesAtTheSameLoginsNextSignInOnly)
{
    DriverRecorder recorder;
    driver->LoginChat();
    ASSERT_TRUE(WaitFor([&] { return recorder.states() == QList<int> { 0 }; }));
    // Retries every 50 ms and keeps messages for 60 s, so many retry rounds fit into a short wait.
    driver->SetOfflineRetry(50, 60000, 60000);

    // Alice's host holds a result the service refused, then one the service takes and never
    // answers; she signs out meanwhile, and both fail with her connection, after the sign-out.
    // So do a host's start and a sender's answer to a start: their peers await them as long.
    FakePomeloServer::Script script;
    script.answerBody = R"({"code":500})";
    server.setScript(script);
    driver->SendChatMsg(jobResult("held"), QStringLiteral("mid-sender"));
    driver->SendChatMsg(jobCommand(1, 1, "start"), QStringLiteral("mid-sender"));
    driver->SendChatMsg(jobCommand(103, 0, "answer"), QStringLiteral("mid-host"));
    // Each of the three has been sent at least twice, that is, refused and then retried.
    ASSERT_TRUE(WaitFor([&] {
        const QStringList sent = commandsOneSent(server);
        return sent.count(QStringLiteral("2:held")) >= 2 && sent.count(QStringLiteral("1:start")) >= 2
            && sent.count(QStringLiteral("103:answer")) >= 2;
    }));
    // The next request is taken but never answered, so "in-flight" is still pending when the
    // sign-out comes.
    FakePomeloServer::Script silent;
    silent.answerRequests = false;
    server.setScript(silent);
    driver->SendChatMsg(jobResult("in-flight"), QStringLiteral("mid-sender"));
    ASSERT_TRUE(WaitFor([&] { return commandsOneSent(server).contains(QStringLiteral("2:in-flight")); }));
    // Signing out ends the connection while all four are still undelivered.
    driver->LogoutChat();
    ASSERT_TRUE(WaitFor([&] { return server.openConnectionCount() == 0; }));
    server.setScript(FakePomeloServer::Script());

    // Only the last login, the same account on the same chat id, gets the four. A different
    // account on that chat id gets none, and so does the same account on another chat id.
    const struct
    {
        const char* account;
        const char* chatId;
        bool leaves;
    } logins[] = {
        { "bob@example.com", "mid-alice", false }, // another user of the same machine
        { "alice@example.com", "mid-other", false }, // alice on another machine
        { "alice@example.com", "mid-alice", true },
    };
    for (const auto& login : logins) {
        SCOPED_TRACE(login.account + std::string(" ") + login.chatId);
        // Sends counted before this login, so only the sends it caused are compared.
        const int before = commandsOneSent(server).size();
        Login_DataDriver::instance()->ResetUser();
        ASSERT_TRUE(LoginAs(QLatin1String(login.account), QLatin1String(login.chatId)));
        DriverRecorder next;
        driver->LoginChat();
        ASSERT_TRUE(WaitFor([&] { return next.states() == QList<int> { 0 }; }));
        if (login.leaves) {
            // At least four new sends, one for each kept command.
            ASSERT_TRUE(WaitFor([&] { return commandsOneSent(server).size() >= before + 4; }));
        } else {
            QTest::qWait(300); // many retry rounds of the session
        }
        QStringList sent = commandsOneSent(server).mid(before);
        // Retries may repeat a command, so duplicates are removed before the sorted list is
        // compared.
        sent.removeDuplicates();
        sent.sort();
        EXPECT_EQ(sent,
            login.leaves ? QStringList({ QStringLiteral("103:answer"),
                               QStringLiteral("1:start"),
                               QStringLiteral("2:held"),
                               QStringLiteral("2:in-flight") })
                         : QStringList());
        driver->LogoutChat();
        ASSERT_TRUE(WaitFor([&] { return server.openConnectionCount() == 0; }));
    }
}

TEST_F(ChatDataDriverWireTest, AResultMadeAfterItsLoginSignedOutWaitsForItAndNothingConnectsAsNobody)
{
    // Quick retries and long keep times, as in the previous test.
    driver->SetOfflineRetry(50, 60000, 60000);
    // Signed out: nobody is signed in, and nothing connects under an empty identity.
    driver->LogoutChat();
    Login_DataDriver::instance()->ResetUser();
    const int entriesBefore = entries(server).size();
    // A plain send while nobody is signed in; it must not start a login under an empty identity.
    driver->SendChatMsg(QStringLiteral("{\"cmd\":101}"), QStringLiteral("mid-sender"));
    // A result that names the account and chat id it belongs to, made while no login is signed in.
    driver->SendResultOfLogin(jobResult("late"),
        QStringLiteral("mid-sender"),
        QStringLiteral("alice@example.com"),
        QStringLiteral("mid-alice"));
    // Leaves enough time for a wrongly started login to show; there must be no login state, no new
    // entry and no open connection.
    QTest::qWait(300);
    EXPECT_FALSE(driver->IsChatLoggedIn());
    EXPECT_EQ(entries(server).size(), entriesBefore);
    EXPECT_EQ(server.openConnectionCount(), 0);

    // The login that took the job signs in again: its result leaves then.
    ASSERT_TRUE(LoginAs(QStringLiteral("alice@example.com"), QStringLiteral("mid-alice")));
    DriverRecorder recorder;
    driver->LoginChat();
    ASSERT_TRUE(WaitFor([&] { return recorder.states() == QList<int> { 0 }; }));
    // Once that login has entered again, the kept result is sent.
    ASSERT_TRUE(WaitFor([&] { return commandsOneSent(server).contains(QStringLiteral("2:late")); }));
    // Across the whole test, no entry on the server went out with an empty account.
    for (const Json::Value& entry : entries(server)) {
        EXPECT_FALSE(JsonReader::Text(entry, "uAccount").isEmpty()) << "an entry as nobody";
    }
}

TEST_F(ChatDataDriverWireTest, LoginAsAnotherUserEntersAsThatUser)
{
    driver->LoginChat();
    // The first entry goes out under the test login before the driver disconnects.
    ASSERT_TRUE(WaitFor([&] { return entries(server).size() == 1; }));
    driver->DisconnectChat();
    ASSERT_TRUE(WaitFor([&] { return server.openConnectionCount() == 0; }));

    Login_DataDriver::instance()->ResetUser();
    ASSERT_TRUE(LoginAs(QStringLiteral("bob@example.com"), QStringLiteral("mid-bob")));
    driver->LoginChat();
    ASSERT_TRUE(WaitFor([&] { return entries(server).size() == 2; }));
    // The second entry carries the new user's account and chat id, not the first user's.
    const Json::Value second = entries(server).at(1);
    EXPECT_EQ(JsonReader::Text(second, "uAccount"), QStringLiteral("bob@example.com"));
    EXPECT_EQ(JsonReader::Text(second, "username"), QStringLiteral("mid-bob"));
}

TEST_F(ChatDataDriverWireTest, BadPushesOnTheWireAreDroppedAndTheConnectionGoesOn)
{
    DriverRecorder recorder;
    driver->LoginChat();
    ASSERT_TRUE(WaitFor([&] { return entries(server).size() == 1; }));

    // Three bad pushes: a msg that is not Base64, an array as the envelope, and Base64 of an empty
    // array with an object and an array as sender and target.
    server.push("onChat", "{\"msg\":\"%%%\",\"from\":\"x\",\"target\":\"y\"}");
    server.push("onChat", "[1,2,3]");
    server.push("onChat", "{\"msg\":\"" + base64("[]") + "\",\"from\":{},\"target\":[]}");
    Json::Value heartbeat(Json::objectValue);
    heartbeat["cmd"] = 10000;
    heartbeat["info"] = "ok";
    // A valid heartbeat addressed to the driver, pushed after the bad ones on the same connection.
    server.push("onChat", Envelope(heartbeat, QStringLiteral("mid-alice"), QStringLiteral("mid-alice")));
    ASSERT_TRUE(WaitFor([&] { return recorder.heartbeats().size() == 1; }));
    // One connection and no other dispatch show that the bad pushes were dropped without ending
    // the connection.
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_TRUE(recorder.handled().isEmpty());
    EXPECT_TRUE(recorder.fileReady().isEmpty());

    // A body that is not JSON is a protocol error: dropped too, then the library reconnects
    // and the driver enters again.
    server.push("onChat", "not json");
    // A second connection and a second entry show that the connection was renewed and the driver
    // entered again.
    ASSERT_TRUE(WaitFor([&] { return server.connectionCount() == 2 && entries(server).size() == 2; }));
    // The renewal neither replayed nor duplicated the earlier heartbeat.
    EXPECT_EQ(recorder.heartbeats().size(), 1);
}
