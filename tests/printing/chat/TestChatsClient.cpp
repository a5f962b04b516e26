// The chat transport: its handshake cache file, its connect set-up, the entry request and
// what reaches the event sink, against the scriptable fake chat server.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <json/json.h>
#include <pomelo/pomelo.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ChatTestSupport.h"
#include "ChatsClient.h"
#include "FakePomeloServer.h"
#include "JsonReader.h"
#include "ProcessGlobals.h"

using namespace ChatTest;

namespace {

// Points the data folder at a folder of its own for one test.
class DataFolderScope
{
public:
    // Saves the current g_dataDir and swaps in the given folder; the destructor puts it back, so a
    // test that stops early on a failed ASSERT still leaves the next test with the old folder. The
    // folder must end in a slash, because the cache path is the folder with "pomelo.dat" appended
    // directly.
    explicit DataFolderScope(const QString& folder)
        : m_saved(g_dataDir)
    {
        g_dataDir = folder;
    }
    ~DataFolderScope() { g_dataDir = m_saved; }

private:
    QString m_saved;
};

// True only when the file opened and every byte was written; opening write-only replaces whatever
// the file held before.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// The library asks for the cache twice: first with a null buffer, to learn the size through
// length, then with a buffer of that size to be filled.
TEST(ChatsClientStorageTest, HandshakeCacheReadIsBoundedAndWriteRoundTrips)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    DataFolderScope scope(folder.path() + QLatin1Char('/'));
    EXPECT_EQ(ChatsClient::LocalStoragePath(), folder.path() + QStringLiteral("/pomelo.dat"));

    // A non-zero start value, so the missing-file read is shown to give -1 whatever length holds.
    size_t length = 77;
    // No file yet.
    EXPECT_EQ(ChatsClient::LocalStorage(PC_LOCAL_STORAGE_OP_READ, nullptr, &length, nullptr), -1);

    // Write, then the two reads the library makes.
    QByteArray text = R"({"dictVersion":"v1","routeToCode":{"onChat":3}})";
    length = size_t(text.size());
    ASSERT_EQ(ChatsClient::LocalStorage(PC_LOCAL_STORAGE_OP_WRITE, text.data(), &length, nullptr), 0);
    // Size query: the buffer is null and length starts at 0, and the call must report the file's
    // full length.
    length = 0;
    ASSERT_EQ(ChatsClient::LocalStorage(PC_LOCAL_STORAGE_OP_READ, nullptr, &length, nullptr), 0);
    ASSERT_EQ(length, size_t(text.size()));
    // The buffer is sized from the query, so the second read copies the whole file and leaves
    // length unchanged.
    std::vector<char> buffer(length);
    ASSERT_EQ(ChatsClient::LocalStorage(PC_LOCAL_STORAGE_OP_READ, buffer.data(), &length, nullptr), 0);
    EXPECT_EQ(QByteArray(buffer.data(), int(length)), text);

    // The file grew between the two reads: only the buffer's capacity is filled.
    ASSERT_TRUE(writeFile(ChatsClient::LocalStoragePath(), text + text));
    // With the 47-byte text, the file holds 94 bytes, the buffer has 55 and length says 47.
    // Exactly 47 bytes must be copied and the 8 trailing '#' guard bytes must stay untouched.
    std::vector<char> guarded(text.size() + 8, '#');
    length = size_t(text.size());
    ASSERT_EQ(ChatsClient::LocalStorage(PC_LOCAL_STORAGE_OP_READ, guarded.data(), &length, nullptr), 0);
    EXPECT_EQ(length, size_t(text.size()));
    EXPECT_EQ(QByteArray(guarded.data(), text.size()), text);
    EXPECT_EQ(QByteArray(guarded.data() + text.size(), 8), QByteArray(8, '#'));

    // An empty file is no cache, with or without a buffer.
    ASSERT_TRUE(writeFile(ChatsClient::LocalStoragePath(), QByteArray()));
    // An empty file gives -1 in all three forms: size query, buffered read, and a read with no
    // length pointer at all.
    length = 0;
    EXPECT_EQ(ChatsClient::LocalStorage(PC_LOCAL_STORAGE_OP_READ, nullptr, &length, nullptr), -1);
    length = 4;
    EXPECT_EQ(ChatsClient::LocalStorage(PC_LOCAL_STORAGE_OP_READ, guarded.data(), &length, nullptr), -1);
    EXPECT_EQ(ChatsClient::LocalStorage(PC_LOCAL_STORAGE_OP_READ, guarded.data(), nullptr, nullptr), -1);
}

TEST(ChatsClientStorageTest, WriteIntoMissingFolderFails)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The subfolder is never created, so the cache file cannot be opened and the write reports -1.
    DataFolderScope scope(folder.path() + QStringLiteral("/missing/"));
    QByteArray text = "{}";
    size_t length = 2;
    EXPECT_EQ(ChatsClient::LocalStorage(PC_LOCAL_STORAGE_OP_WRITE, text.data(), &length, nullptr), -1);
}

namespace {

// Each test gets a prepared data folder and its own fake server, and the chat client is pointed at
// that server's port before any ChatsClient is built.
class ChatsClientWireTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PrepareDataFolder();
        ASSERT_TRUE(server.start());
        SetChatServer(server.port());
    }

    // Bodies of requests (message type 0) on the entry route, in arrival order, so each
    // connection's identity can be checked.
    QList<Json::Value> entries() const
    {
        QList<Json::Value> bodies;
        for (const FakePomeloServer::Packet& packet : server.packetsOfType(FakePomeloServer::Data)) {
            if (packet.messageType == 0 && packet.route == "connector.entryHandler.entry") {
                bodies << ParseObject(QString::fromUtf8(packet.message));
            }
        }
        return bodies;
    }

    FakePomeloServer server;
};

} // namespace

// None of these addresses is usable ("70000" is above the port range, "" is empty). Connect still
// returns 0, and the failure arrives later as a connect-error event with no connected event.
TEST_F(ChatsClientWireTest, BadServerPortEndsInConnectError)
{
    const struct
    {
        const char* host;
        const char* port;
    } cases[] = {
        { "127.0.0.1", "not a port" },
        { "127.0.0.1", "70000" },
        { "127.0.0.1", "-1" },
        { "127.0.0.1", "" },
        { "", "3010" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + c.port);
        SetChatServer(QString::fromLatin1(c.host), QString::fromLatin1(c.port));
        // A fresh sink and client for each case, so event counts never carry over between cases.
        RecordingChatsHandler sink;
        ChatsClient client("a@example.com", "mid-a", 3);
        EXPECT_EQ(client.Connect(&sink), 0);
        EXPECT_TRUE(WaitFor([&] { return sink.count(QStringLiteral("connect-error")) >= 1; }));
        EXPECT_EQ(sink.count(QStringLiteral("connected")), 0);
    }
}

TEST_F(ChatsClientWireTest, EachConnectionEntersWithTheCurrentIdentity)
{
    RecordingChatsHandler first;
    ChatsClient client("a@example.com", "mid-a", 3);
    // Nothing to send on before a connection: dropped, not queued.
    EXPECT_FALSE(client.SendPrivate("x", "mid-b"));
    EXPECT_FALSE(client.Entry());

    ASSERT_EQ(client.Connect(&first), 0);
    ASSERT_TRUE(WaitFor([&] { return first.count(QStringLiteral("connected")) == 1; }));
    ASSERT_TRUE(client.Entry());
    // A second Entry while the first is pending or accepted is refused locally and never reaches
    // the server.
    EXPECT_FALSE(client.Entry()); // one entry per connection
    ASSERT_TRUE(WaitFor([&] { return client.IsEntered(); }));
    EXPECT_EQ(first.events(), QStringList({ QStringLiteral("connected"), QStringLiteral("entry-accepted") }));
    EXPECT_FALSE(client.Entry());

    client.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return first.count(QStringLiteral("disconnected")) == 1; }));
    EXPECT_FALSE(client.IsEntered());

    // A second Connect reuses the client: a new sink, no second event handler.
    RecordingChatsHandler second;
    // The new identity goes into the next entry request, while rid keeps the 3 given to the
    // constructor, as the second body shows.
    client.SetIdentity("b@example.com", "mid-b");
    ASSERT_EQ(client.Connect(&second), 0);
    ASSERT_TRUE(WaitFor([&] { return second.count(QStringLiteral("connected")) == 1; }));
    ASSERT_TRUE(client.Entry());
    ASSERT_TRUE(WaitFor([&] { return client.IsEntered(); }));
    EXPECT_EQ(second.events(), QStringList({ QStringLiteral("connected"), QStringLiteral("entry-accepted") }));
    // The first sink saw connected, entry-accepted and disconnected, and nothing from the second
    // connection.
    EXPECT_EQ(first.events().size(), 3);

    const QList<Json::Value> bodies = entries();
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_EQ(JsonReader::Text(bodies.at(0), "uAccount"), QStringLiteral("a@example.com"));
    EXPECT_EQ(JsonReader::Text(bodies.at(0), "username"), QStringLiteral("mid-a"));
    EXPECT_EQ(JsonReader::Text(bodies.at(1), "uAccount"), QStringLiteral("b@example.com"));
    EXPECT_EQ(JsonReader::Text(bodies.at(1), "username"), QStringLiteral("mid-b"));
    EXPECT_EQ(JsonReader::Int(bodies.at(1), "rid"), 3);
    EXPECT_EQ(server.connectionCount(), 2);
}

// Only a code field that reads as 500, whether number or string, refuses the entry; a missing,
// null or non-object answer is accepted.
TEST_F(ChatsClientWireTest, EntryAnswerDecidesAcceptance)
{
    const struct
    {
        const char* answer;
        const char* event;
    } cases[] = {
        { R"({"code":200})", "entry-accepted" },
        { R"({"users":["mid-a","mid-b"]})", "entry-accepted" },
        { R"({"code":500,"error":true})", "entry-refused" },
        { R"({"code":"500"})", "entry-refused" },
        { R"({"code":null})", "entry-accepted" },
        { R"([500])", "entry-accepted" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        FakePomeloServer::Script script;
        script.answerBody = c.answer;
        server.setScript(script);
        RecordingChatsHandler sink;
        ChatsClient client("a@example.com", "mid-a", 3);
        ASSERT_EQ(client.Connect(&sink), 0);
        ASSERT_TRUE(WaitFor([&] { return sink.count(QStringLiteral("connected")) == 1; }));
        ASSERT_TRUE(client.Entry());
        // Two events: connected, then the single outcome of the entry answer.
        ASSERT_TRUE(WaitFor([&] { return sink.events().size() == 2; }));
        EXPECT_EQ(sink.events().at(1), QString::fromLatin1(c.event));
        EXPECT_EQ(client.IsEntered(), QByteArray(c.event) == "entry-accepted");
        // A refused entry may be sent again on the same connection.
        EXPECT_EQ(client.Entry(), QByteArray(c.event) == "entry-refused");
    }
}

// With a route dictionary, onChat travels as code 3. A push by name and a compressed push by code
// must both reach the sink under the route name.
TEST_F(ChatsClientWireTest, PushesReachTheSinkAndUndecodableOnesAreProtocolErrors)
{
    FakePomeloServer::Script script;
    script.useDict = true;
    script.routeToCode.insert("onChat", 3);
    server.setScript(script);
    RecordingChatsHandler sink;
    ChatsClient client("a@example.com", "mid-a", 3);
    ASSERT_EQ(client.Connect(&sink), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.count(QStringLiteral("connected")) == 1; }));

    server.push("onChat", R"({"msg":"eA==","from":"mid-b","target":"mid-a"})");
    server.pushCompressed(3, R"({"msg":"eQ==", "from":"mid-b","target":"mid-a"})");
    ASSERT_TRUE(WaitFor([&] { return sink.pushes().size() == 2; }));
    EXPECT_EQ(sink.pushes().at(0).route, QStringLiteral("onChat"));
    EXPECT_EQ(sink.pushes().at(1).route, QStringLiteral("onChat"));
    // The pushed text had a space after the first comma and the expected text has none, so the
    // sink gets the decoded message written out again, not the raw bytes.
    EXPECT_EQ(sink.pushes().at(1).msg, QStringLiteral(R"({"msg":"eQ==","from":"mid-b","target":"mid-a"})"));

    // A route code outside the dictionary: a protocol error with its reason and no message,
    // then a reconnect.
    server.pushCompressed(99, "{}");
    // Code 99 is not in the dictionary. The sink gets a push whose route is the decode reason and
    // whose message is null, and the client then reconnects on its own, so a second connected
    // event follows without a new Connect.
    ASSERT_TRUE(WaitFor([&] { return sink.pushes().size() == 3; }));
    EXPECT_EQ(sink.pushes().at(2).route, QStringLiteral(PC_REASON_DECODE));
    EXPECT_TRUE(sink.pushes().at(2).msg.isNull());
    EXPECT_TRUE(WaitFor([&] { return sink.count(QStringLiteral("connected")) == 2; }));
    // Ends the reconnected session so the test leaves no open connection behind.
    client.Disconnect();
}
