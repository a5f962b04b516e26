// The pomelo client against the scriptable fake server: handshake, ack and heartbeats, the
// request paths (queued, dropped, timed out, reset), pushes with compressed routes, the
// local-storage cache, every failure the fake can stage, and the reconnect back-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "FakePomeloServer.h"
#include "PomeloTestKit.h"
#include "pomelo/pomelo.h"

using namespace pomelo_test;

namespace {

// fastConfig sets time_unit_ms to this, so config values in units scale by 20: conn_timeout 250 is
// 5000 ms, a heartbeat of 25 is 500 ms.
constexpr int kUnitMs = 20; // one "second" of the client's delays in these tests

// A body that is not JSON, or has no "sys", gives an empty object, so contains() checks on it are
// false.
QJsonObject handshakeSys(const FakePomeloServer::Packet& packet)
{
    return QJsonDocument::fromJson(packet.body).object().value(QStringLiteral("sys")).toObject();
}

// Returns the first matching index or -1. The tests compare these indexes to check the order
// packets arrived in.
int indexOf(const QList<FakePomeloServer::Packet>& packets,
    const std::function<bool(const FakePomeloServer::Packet&)>& pred)
{
    for (int i = 0; i < packets.size(); ++i) {
        if (pred(packets[i])) {
            return i;
        }
    }
    return -1;
}

// A TCP port on 127.0.0.1 that refuses connections for as long as the object lives: bound,
// so that no other program can take it and listen there meanwhile, but not listening.
class RefusingPort
{
public:
    // Binding to port 0 lets the kernel choose a free port, and getsockname reads which one.
    // Without listen, connections to it are refused. Any failing step leaves m_port at 0.
    RefusingPort()
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~RefusingPort()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same descriptor twice.
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // 0 when no port could be bound.
    quint16 port() const { return m_port; }

private:
    int m_fd;
    quint16 m_port = 0;
};

class PomeloClient : public ::testing::Test
{
protected:
    // The library is initialised before the fake server starts. A failed start aborts the test
    // before its body runs.
    void SetUp() override
    {
        pc_lib_init(&PomeloClient::log, nullptr);
        ASSERT_TRUE(m_server.start());
    }

    // Every client still listed is cleaned up, checked to be back at NOT_YET_INIT, and freed with
    // free because makeClient used malloc. Tests that clean up a client themselves first take it
    // off m_clients. The library is cleaned up only after all clients.
    void TearDown() override
    {
        for (pc_client_t* client : m_clients) {
            EXPECT_EQ(pc_client_cleanup(client), PC_RC_OK);
            EXPECT_EQ(pc_client_state(client), PC_ST_NOT_YET_INIT);
            std::free(client);
        }
        pc_lib_cleanup();
    }

    static void log(int level, const char* msg)
    {
        if (level >= PC_LOG_ERROR) {
            std::fprintf(stderr, "[pomelo] %s\n", msg);
        }
    }

    // With the 20 ms unit, reconnects wait 1 unit (20 ms), doubling up to 4 units (80 ms).
    static pc_client_config_t fastConfig()
    {
        pc_client_config_t config;
        pc_client_config_init(&config);
        config.time_unit_ms = kUnitMs;
        config.conn_timeout = 250; // 5 s: a handshake answered late on a busy machine is no time-out
        config.reconn_delay = 1;
        config.reconn_delay_max = 4;
        return config;
    }

    // The client is listed before any check, so TearDown cleans it up even if an expectation
    // fails. The recorder is both the client's ex_data and the handler's, which onEvent casts back
    // to Recorder. Failures are EXPECTs, so the client is returned either way.
    pc_client_t* makeClient(const pc_client_config_t& config, Recorder* recorder)
    {
        auto* client = static_cast<pc_client_t*>(std::malloc(pc_client_size()));
        EXPECT_EQ(pc_client_init(client, recorder, &config), PC_RC_OK);
        m_clients.push_back(client);
        EXPECT_GE(pc_client_add_ev_handler(client, &Recorder::onEvent, recorder, nullptr), 0);
        return client;
    }

    // Waits for a first CONNECTED on this recorder, so each client needs a recorder that has not
    // seen one yet. Otherwise the wait returns at once.
    pc_client_t* connectedClient(Recorder* recorder, const pc_client_config_t& config = fastConfig())
    {
        pc_client_t* client = makeClient(config, recorder);
        EXPECT_EQ(pc_client_connect(client, "127.0.0.1", m_server.port(), nullptr), PC_RC_OK);
        EXPECT_TRUE(recorder->waitForEvent(PC_EV_CONNECTED));
        return client;
    }

    // With fastConfig the default time-out of 100 units is 2000 ms.
    static int request(pc_client_t* client,
        const char* route,
        Recorder* recorder,
        int timeout = 100,
        const char* msg = "{\"rid\":3}")
    {
        return pc_request_with_timeout(client, route, msg, recorder, timeout, &Recorder::onRequest);
    }

    // True when no further connection arrives within a few reconnect delays.
    bool staysWithConnections(int count)
    {
        return !m_server.waitForConnections(count + 1, 15 * kUnitMs) && m_server.connectionCount() == count;
    }

    FakePomeloServer m_server;
    Recorder m_recorder;
    std::vector<pc_client_t*> m_clients;
};

} // namespace

TEST_F(PomeloClient, LibraryAndClientSetUp)
{
    EXPECT_EQ(pc_client_init(nullptr, nullptr, nullptr), PC_RC_INVALID_ARG);
    auto* client = static_cast<pc_client_t*>(std::malloc(pc_client_size()));
    pc_client_config_t config = fastConfig();
    // Each bad config is refused at init.
    config.enable_polling = 1;
    EXPECT_EQ(pc_client_init(client, nullptr, &config), PC_RC_INVALID_ARG);
    config = fastConfig();
    config.transport_name = 3;
    EXPECT_EQ(pc_client_init(client, nullptr, &config), PC_RC_INVALID_ARG);
    // Once the library is cleaned up, init reports INVALID_STATE before it looks at its arguments.
    // It is initialised again so the rest of the test and TearDown can run.
    pc_lib_cleanup();
    EXPECT_EQ(pc_client_init(client, nullptr, nullptr), PC_RC_INVALID_STATE);
    pc_lib_init(&PomeloClient::log, nullptr);
    std::free(client);

    // Static so the address stays valid. Only the pointer is compared, never read.
    static int tag = 0x11;
    client = static_cast<pc_client_t*>(std::malloc(pc_client_size()));
    ASSERT_EQ(pc_client_init(client, &tag, nullptr), PC_RC_OK);
    m_clients.push_back(client);
    EXPECT_EQ(pc_client_ex_data(client), &tag);
    EXPECT_EQ(pc_client_state(client), PC_ST_INITED);
    EXPECT_EQ(pc_client_state(nullptr), PC_ST_UNKNOWN);

    // Handler destructors run on removal and at clean-up.
    static int destroyed;
    // The counter is static because the destructor lambda has no capture, which lets it convert to
    // a plain function pointer.
    destroyed = 0;
    auto destructor = [](void*) { ++destroyed; };
    const int first = pc_client_add_ev_handler(client, &Recorder::onEvent, &m_recorder, destructor);
    const int second = pc_client_add_ev_handler(client, &Recorder::onEvent, &m_recorder, destructor);
    EXPECT_NE(first, second);
    EXPECT_EQ(pc_client_add_ev_handler(client, nullptr, nullptr, nullptr), PC_EV_INVALID_HANDLER_ID);
    EXPECT_EQ(pc_client_rm_ev_handler(client, first), PC_RC_OK);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(pc_client_rm_ev_handler(client, first), PC_RC_NOT_FOUND);

    // Nothing to send on, nothing to disconnect.
    EXPECT_EQ(request(client, "a.b", &m_recorder), PC_RC_INVALID_STATE);
    EXPECT_EQ(pc_notify_with_timeout(client, "a.b", "{}", nullptr, 1, nullptr), PC_RC_INVALID_STATE);
    EXPECT_EQ(pc_client_disconnect(client), PC_RC_INVALID_STATE);
    // Bad arguments are refused whatever the state.
    EXPECT_EQ(request(client, "", &m_recorder), PC_RC_INVALID_ROUTE);
    // A 256-character route is refused.
    EXPECT_EQ(request(client, std::string(256, 'r').c_str(), &m_recorder), PC_RC_INVALID_ROUTE);
    EXPECT_EQ(request(client, "a.b", &m_recorder, 10, "{\"rid\":"), PC_RC_INVALID_JSON);
    EXPECT_EQ(pc_request_with_timeout(client, nullptr, "{}", nullptr, 1, nullptr), PC_RC_INVALID_ARG);
    EXPECT_EQ(pc_client_connect(client, nullptr, 1, nullptr), PC_RC_INVALID_ARG);
    EXPECT_EQ(pc_client_connect(client, "127.0.0.1", 70000, nullptr), PC_RC_INVALID_ARG);
    // The user data must be a JSON object. A JSON array is refused as INVALID_JSON.
    EXPECT_EQ(pc_client_connect(client, "127.0.0.1", 1, "[1]"), PC_RC_INVALID_JSON);
    // Refused calls never reach the completion callback.
    EXPECT_TRUE(m_recorder.completions().empty());

    ASSERT_EQ(pc_client_cleanup(client), PC_RC_OK);
    // Cleared so TearDown does not clean this client a second time.
    m_clients.clear();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(pc_client_state(client), PC_ST_NOT_YET_INIT);
    EXPECT_EQ(pc_client_ex_data(client), nullptr);
    EXPECT_EQ(pc_client_cleanup(client), PC_RC_INVALID_STATE);
    std::free(client);

    EXPECT_STREQ(pc_client_ev_str(PC_EV_USER_DEFINED_PUSH), "PC_EV_USER_DEFINED_PUSH");
    EXPECT_STREQ(pc_client_ev_str(PC_EV_KICKED_BY_SERVER), "PC_EV_KICKED_BY_SERVER");
    EXPECT_STREQ(pc_client_ev_str(PC_EV_PROTO_ERROR), "PC_EV_PROTO_ERROR");
    // An out-of-range event number maps to the unknown name.
    EXPECT_STREQ(pc_client_ev_str(PC_EV_COUNT), "PC_EV_UNKNOWN");
    EXPECT_STREQ(pc_client_rc_str(PC_RC_RESET), "PC_RC_RESET");
}

TEST_F(PomeloClient, HandshakeAckThenData)
{
    FakePomeloServer::Script script;
    script.heartbeatSeconds = 50;
    m_server.setScript(script);
    pc_client_t* client = makeClient(fastConfig(), &m_recorder);
    ASSERT_EQ(pc_client_connect(client, "localhost", m_server.port(), "{\"name\":\"test\"}"), PC_RC_OK);
    ASSERT_TRUE(m_recorder.waitForEvent(PC_EV_CONNECTED));
    EXPECT_EQ(pc_client_state(client), PC_ST_CONNECTED);
    EXPECT_EQ(m_recorder.eventsOfType(PC_EV_CONNECTED)[0].state, PC_ST_CONNECTED);
    // Connecting while connected is refused.
    EXPECT_EQ(pc_client_connect(client, "127.0.0.1", m_server.port(), nullptr), PC_RC_INVALID_STATE);

    ASSERT_EQ(request(client,
                  "connector.entryHandler.entry",
                  &m_recorder,
                  100,
                  "{\n   \"rid\" : 3,\n   \"uAccount\" : \"a@x\",\n   \"username\" : \"mid1\"\n}\n"),
        PC_RC_OK);
    ASSERT_TRUE(m_recorder.waitForCompletions(1));
    const Completion reply = m_recorder.completions()[0];
    EXPECT_EQ(reply.rc, PC_RC_OK);
    EXPECT_EQ(reply.resp, "{\"code\":200}");
    EXPECT_EQ(reply.route, "connector.entryHandler.entry");
    EXPECT_EQ(reply.timeout, 100);

    const QList<FakePomeloServer::Packet> packets = m_server.packets();
    ASSERT_EQ(packets.size(), 3);
    EXPECT_EQ(packets[0].type, FakePomeloServer::Handshake);
    const QJsonObject sys = handshakeSys(packets[0]);
    EXPECT_EQ(sys.value(QStringLiteral("type")).toString(), QStringLiteral("linux"));
    EXPECT_EQ(sys.value(QStringLiteral("version")).toString(), QStringLiteral(PC_LIB_VERSION));
    EXPECT_FALSE(sys.contains(QStringLiteral("dictVersion")));
    EXPECT_EQ(QJsonDocument::fromJson(packets[0].body).object().value(QStringLiteral("user")).toObject(),
        QJsonObject({ { QStringLiteral("name"), QStringLiteral("test") } }));
    EXPECT_EQ(packets[1].type, FakePomeloServer::HandshakeAck);
    EXPECT_TRUE(packets[1].body.isEmpty());
    EXPECT_EQ(packets[2].type, FakePomeloServer::Data);
    EXPECT_EQ(packets[2].messageType, 0);
    // The first request of a connection carries id 1.
    EXPECT_EQ(packets[2].id, 1u);
    EXPECT_EQ(packets[2].route, QByteArray("connector.entryHandler.entry"));
    EXPECT_FALSE(packets[2].routeCompressed);
    // The body goes out compact.
    EXPECT_EQ(packets[2].message, QByteArray("{\"rid\":3,\"uAccount\":\"a@x\",\"username\":\"mid1\"}"));
}

TEST_F(PomeloClient, HandshakeRefusalsFailWithoutRetry)
{
    const std::vector<std::pair<const char*, FakePomeloServer::HandshakeReply>> cases = {
        { "code 500", FakePomeloServer::HandshakeReply::Refuse500 },
        { "code 501", FakePomeloServer::HandshakeReply::Refuse501 },
        { "not JSON", FakePomeloServer::HandshakeReply::NotJson },
        { "no sys", FakePomeloServer::HandshakeReply::NoSys },
    };
    // The server lives for the whole test and counts every connection across cases, so this total
    // grows by one per case.
    int connections = 0;
    for (const auto& c : cases) {
        FakePomeloServer::Script script;
        script.handshake = c.second;
        m_server.setScript(script);
        auto recorder = std::make_unique<Recorder>();
        pc_client_t* client = makeClient(fastConfig(), recorder.get());
        ASSERT_EQ(pc_client_connect(client, "127.0.0.1", m_server.port(), nullptr), PC_RC_OK) << c.first;
        ASSERT_EQ(request(client, "a.b", recorder.get()), PC_RC_OK) << c.first;
        ASSERT_TRUE(recorder->waitForEvent(PC_EV_CONNECT_FAILED)) << c.first;
        EXPECT_TRUE(staysWithConnections(++connections)) << c.first;
        // Exactly one event: the server's hang-up after a refusal is not a second failure.
        const std::vector<Event> events = recorder->events();
        ASSERT_EQ(events.size(), 1u) << c.first;
        EXPECT_EQ(events[0].arg1, PC_REASON_HANDSHAKE) << c.first;
        // INITED at the moment of the event shows no retry was scheduled.
        EXPECT_EQ(events[0].state, PC_ST_INITED) << c.first;
        EXPECT_EQ(pc_client_state(client), PC_ST_INITED) << c.first;
        // The queued request ends, and no ack was ever sent.
        ASSERT_TRUE(recorder->waitForCompletions(1)) << c.first;
        EXPECT_EQ(recorder->completions()[0].rc, PC_RC_RESET) << c.first;
        EXPECT_TRUE(m_server.packetsOfType(FakePomeloServer::HandshakeAck).isEmpty()) << c.first;
        EXPECT_EQ(pc_client_cleanup(client), PC_RC_OK);
        m_clients.pop_back();
        std::free(client);
    }
}

TEST_F(PomeloClient, UnansweredHandshakeTimesOutAndRetries)
{
    // The first connection's handshake stays unanswered; the retry meets a server that answers.
    FakePomeloServer::Script script;
    script.unansweredConnections = 1;
    m_server.setScript(script);
    // 1 s: short for the test, long for an answer the retry does get.
    pc_client_config_t config = fastConfig();
    config.conn_timeout = 50;
    pc_client_t* client = makeClient(config, &m_recorder);
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(pc_client_connect(client, "127.0.0.1", m_server.port(), nullptr), PC_RC_OK);
    ASSERT_TRUE(m_recorder.waitForEvent(PC_EV_CONNECTED));

    const std::vector<Event> events = m_recorder.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, PC_EV_CONNECT_ERROR);
    EXPECT_EQ(events[0].arg1, PC_REASON_CONNECT_TIMEOUT);
    EXPECT_EQ(events[0].state, PC_ST_CONNECTING);
    EXPECT_GE(msBetween(start, events[0].at), config.conn_timeout * kUnitMs - 5);
    EXPECT_EQ(events[1].type, PC_EV_CONNECTED);
    EXPECT_EQ(m_server.connectionCount(), 2);
    EXPECT_EQ(pc_client_state(client), PC_ST_CONNECTED);
}

TEST_F(PomeloClient, RequestsWhileConnectingGoOutAfterTheAckBehindTheConnectedHandlersOwn)
{
    // The ack comes late enough for the request below to be made while connecting, and the
    // time-outs leave room for a slow machine.
    FakePomeloServer::Script script;
    // The handshake answer waits a second, so the request below is made while still connecting.
    // Each request's 250 units are 5000 ms.
    script.handshakeDelayMs = 1000;
    m_server.setScript(script);

    // Like the chat entry: a CONNECTED handler sends its own request at once.
    struct Entry
    {
        Recorder* recorder;
        int rc = 1;
    } entry { &m_recorder };
    pc_client_t* client = makeClient(fastConfig(), &m_recorder);
    pc_client_add_ev_handler(
        client,
        [](pc_client_t* self, int type, void* exData, const char*, const char*) {
            if (type == PC_EV_CONNECTED) {
                auto* e = static_cast<Entry*>(exData);
                e->rc = pc_request_with_timeout(
                    self, "connector.entryHandler.entry", "{\"rid\":3}", e->recorder, 250, &Recorder::onRequest);
            }
        },
        &entry,
        nullptr);

    ASSERT_EQ(pc_client_connect(client, "127.0.0.1", m_server.port(), nullptr), PC_RC_OK);
    EXPECT_EQ(pc_client_state(client), PC_ST_CONNECTING);
    ASSERT_EQ(request(client, "chat.chatHandler.sendprivate", &m_recorder, 250, "{\"content\":\"x\",\"target\":\"m\"}"),
        PC_RC_OK);
    // Waits up to 15 s because the handshake alone is delayed by a second.
    ASSERT_TRUE(m_recorder.waitForCompletions(2, 15000));
    EXPECT_EQ(entry.rc, PC_RC_OK);
    for (const Completion& done : m_recorder.completions()) {
        EXPECT_EQ(done.rc, PC_RC_OK) << done.route;
    }

    const QList<FakePomeloServer::Packet> packets = m_server.packets();
    const int ack = indexOf(packets, [](const auto& p) { return p.type == FakePomeloServer::HandshakeAck; });
    const int entered = indexOf(packets, [](const auto& p) { return p.route == "connector.entryHandler.entry"; });
    const int sent = indexOf(packets, [](const auto& p) { return p.route == "chat.chatHandler.sendprivate"; });
    // At least 1 because the handshake is packet 0. The order checks show that the request made
    // inside the CONNECTED handler goes out before the one queued earlier.
    ASSERT_GE(ack, 1);
    EXPECT_LT(ack, entered);
    EXPECT_LT(entered, sent);
}

TEST_F(PomeloClient, RequestTimeoutsAndLateOrUnknownAnswers)
{
    // Answers come well after the short time-out, also on a slow machine.
    FakePomeloServer::Script script;
    // The answer comes 1500 ms after the request, far past the 3-unit (60 ms) time-out of the
    // first request.
    script.answerDelayMs = 1500;
    m_server.setScript(script);
    pc_client_t* client = connectedClient(&m_recorder);

    const Clock::time_point sent = Clock::now();
    ASSERT_EQ(request(client, "slow.route", &m_recorder, 3), PC_RC_OK);
    ASSERT_TRUE(m_recorder.waitForCompletions(1));
    Completion done = m_recorder.completions()[0];
    EXPECT_EQ(done.rc, PC_RC_TIMEOUT);
    EXPECT_FALSE(done.hasResp);
    // Checked once a unit, so up to a unit late.
    EXPECT_GE(msBetween(sent, done.at), 3 * kUnitMs - 2);
    EXPECT_LT(msBetween(sent, done.at), script.answerDelayMs);

    // The late answer and one to an id never used are ignored; the connection stays.
    m_server.respond(999, "{\"code\":200}");
    // 250 units is 5000 ms, enough for the 1500 ms answer. Meanwhile the first request's late
    // answer also arrives and must be dropped.
    ASSERT_EQ(request(client, "slow.route", &m_recorder, 250), PC_RC_OK);
    ASSERT_TRUE(m_recorder.waitForCompletions(2, 10000));
    done = m_recorder.completions()[1];
    EXPECT_EQ(done.rc, PC_RC_OK);
    EXPECT_EQ(done.resp, "{\"code\":200}");
    // No disconnect or protocol error was reported for the stray answers.
    EXPECT_EQ(m_recorder.events().size(), 1u); // CONNECTED only
    EXPECT_EQ(m_server.connectionCount(), 1);

    // No time-out: waits as long as the connection lives.
    script.answerRequests = false;
    m_server.setScript(script);
    ASSERT_EQ(request(client, "never.answered", &m_recorder, PC_WITHOUT_TIMEOUT), PC_RC_OK);
    // Only 200 ms are checked. A third completion within them would mean the request ended without
    // a time-out or a drop.
    EXPECT_FALSE(m_recorder.waitForCompletions(3, 10 * kUnitMs));
}

TEST_F(PomeloClient, DisconnectResetsOutstandingRequestsAndStaysDown)
{
    FakePomeloServer::Script script;
    script.answerRequests = false;
    m_server.setScript(script);
    pc_client_t* client = connectedClient(&m_recorder);
    ASSERT_EQ(request(client, "a.b", &m_recorder), PC_RC_OK);
    // Waiting for the server to receive it makes the request outstanding on the wire, not just
    // queued.
    ASSERT_TRUE(m_server.waitForPackets(FakePomeloServer::Data, 1));

    ASSERT_EQ(pc_client_disconnect(client), PC_RC_OK);
    ASSERT_TRUE(m_recorder.waitForEvent(PC_EV_DISCONNECT));
    ASSERT_EQ(m_recorder.completions().size(), 1u);
    EXPECT_EQ(m_recorder.completions()[0].rc, PC_RC_RESET);
    // INITED at DISCONNECT shows no reconnect was scheduled, which the next check confirms.
    EXPECT_EQ(m_recorder.eventsOfType(PC_EV_DISCONNECT)[0].state, PC_ST_INITED);
    EXPECT_TRUE(staysWithConnections(1));
    EXPECT_EQ(request(client, "a.b", &m_recorder), PC_RC_INVALID_STATE);
    EXPECT_EQ(pc_client_disconnect(client), PC_RC_INVALID_STATE);
}

TEST_F(PomeloClient, DisconnectThenConnectAtOnceConnectsAgain)
{
    pc_client_t* client = connectedClient(&m_recorder);
    ASSERT_EQ(pc_client_disconnect(client), PC_RC_OK);
    // disconnect returns while still DISCONNECTING, and connect is accepted in that state.
    EXPECT_EQ(pc_client_state(client), PC_ST_DISCONNECTING);
    ASSERT_EQ(pc_client_connect(client, "127.0.0.1", m_server.port(), nullptr), PC_RC_OK);
    EXPECT_EQ(pc_client_state(client), PC_ST_CONNECTING);
    // A request made now waits for the new connection.
    ASSERT_EQ(request(client, "a.b", &m_recorder), PC_RC_OK);
    // CONNECTED counts are cumulative, so 2 means the new connection.
    ASSERT_TRUE(m_recorder.waitForEvent(PC_EV_CONNECTED, 2));
    ASSERT_TRUE(m_recorder.waitForCompletions(1));
    EXPECT_EQ(m_recorder.completions()[0].rc, PC_RC_OK);
    EXPECT_EQ(m_recorder.count(PC_EV_DISCONNECT), 1);
    EXPECT_EQ(m_server.connectionCount(), 2);
    EXPECT_EQ(pc_client_state(client), PC_ST_CONNECTED);
}

TEST_F(PomeloClient, KickEndsTheConnectionWithoutRetry)
{
    FakePomeloServer::Script script;
    script.answerRequests = false;
    m_server.setScript(script);
    pc_client_t* client = connectedClient(&m_recorder);
    ASSERT_EQ(request(client, "a.b", &m_recorder), PC_RC_OK);
    ASSERT_TRUE(m_server.waitForPackets(FakePomeloServer::Data, 1));

    m_server.kick("{\"reason\":\"duplicate login\"}");
    ASSERT_TRUE(m_recorder.waitForEvent(PC_EV_KICKED_BY_SERVER));
    const Event kicked = m_recorder.eventsOfType(PC_EV_KICKED_BY_SERVER)[0];
    // arg1 carries the reason field of the kick's JSON.
    EXPECT_EQ(kicked.arg1, "duplicate login");
    // INITED at the event shows no automatic reconnect was scheduled.
    EXPECT_EQ(kicked.state, PC_ST_INITED);
    ASSERT_TRUE(m_recorder.waitForCompletions(1));
    EXPECT_EQ(m_recorder.completions()[0].rc, PC_RC_RESET);
    EXPECT_TRUE(staysWithConnections(1));
    EXPECT_EQ(request(client, "a.b", &m_recorder), PC_RC_INVALID_STATE);

    // The application may connect again itself.
    ASSERT_EQ(pc_client_connect(client, "127.0.0.1", m_server.port(), nullptr), PC_RC_OK);
    EXPECT_TRUE(m_recorder.waitForEvent(PC_EV_CONNECTED, 2));
}

TEST_F(PomeloClient, DroppedConnectionResetsAndReconnects)
{
    FakePomeloServer::Script script;
    script.answerRequests = false;
    m_server.setScript(script);
    pc_client_t* client = connectedClient(&m_recorder);
    ASSERT_EQ(request(client, "a.b", &m_recorder), PC_RC_OK);
    ASSERT_TRUE(m_server.waitForPackets(FakePomeloServer::Data, 1));

    m_server.dropConnections();
    ASSERT_TRUE(m_recorder.waitForEvent(PC_EV_UNEXPECTED_DISCONNECT));
    const Event lost = m_recorder.eventsOfType(PC_EV_UNEXPECTED_DISCONNECT)[0];
    EXPECT_EQ(lost.arg1, PC_REASON_CLOSED);
    // CONNECTING at the event shows a reconnect was already scheduled.
    EXPECT_EQ(lost.state, PC_ST_CONNECTING);
    ASSERT_TRUE(m_recorder.waitForCompletions(1));
    EXPECT_EQ(m_recorder.completions()[0].rc, PC_RC_RESET);
    ASSERT_TRUE(m_recorder.waitForEvent(PC_EV_CONNECTED, 2));
    EXPECT_EQ(m_server.connectionCount(), 2);
    EXPECT_EQ(pc_client_state(client), PC_ST_CONNECTED);
}

TEST_F(PomeloClient, HeartbeatsFollowTheTimerNotTheServer)
{
    FakePomeloServer::Script script;
    // 500 ms here, the time-out twice that: the healthy phase must outlast a busy machine's
    // delays in answering.
    script.heartbeatSeconds = 25;
    // 25 units is 500 ms per heartbeat.
    m_server.setScript(script);
    connectedClient(&m_recorder);

    // The client's heartbeats that follow the ack, then a burst from the server: none of
    // its heartbeats is answered.
    ASSERT_TRUE(m_server.waitForPackets(FakePomeloServer::Heartbeat, 1));
    const int before = m_server.packetsOfType(FakePomeloServer::Heartbeat).size();
    QByteArray burst;
    for (int i = 0; i < 40; ++i) {
        burst += FakePomeloServer::package(FakePomeloServer::Heartbeat, QByteArray());
    }
    m_server.sendRaw(burst);
    // Waits for three heartbeats past the ones counted before the burst.
    ASSERT_TRUE(m_server.waitForPackets(FakePomeloServer::Heartbeat, before + 3));
    // Counted, not timed one by one (the fake reads them late when the machine is busy): at
    // most one an interval since the last one before the burst, plus one for that lateness.
    // Answering the burst would have sent 40 at once.
    const QList<FakePomeloServer::Packet> beats = m_server.packetsOfType(FakePomeloServer::Heartbeat);
    const qint64 window = beats.last().atMs - beats[before - 1].atMs;
    const qint64 interval = script.heartbeatSeconds * kUnitMs;
    EXPECT_LE(beats.size() - before, window / interval + 2) << "in " << window << " ms";
    EXPECT_EQ(m_recorder.count(PC_EV_UNEXPECTED_DISCONNECT), 0);

    // A server that falls silent is given up for its silence, and the client retries. (How
    // long after is not asserted: the last answer may have come any time before.)
    script.answerHeartbeats = false;
    script.heartbeatAfterAck = false;
    // The server now neither answers nor starts heartbeats, so only the client's own time-out can
    // end the connection.
    m_server.setScript(script);
    const Clock::time_point silent = Clock::now();
    ASSERT_TRUE(m_recorder.waitForEvent(PC_EV_UNEXPECTED_DISCONNECT));
    const Event timedOut = m_recorder.eventsOfType(PC_EV_UNEXPECTED_DISCONNECT)[0];
    EXPECT_EQ(timedOut.arg1, PC_REASON_HB_TIMEOUT);
    // 10 intervals is 5000 ms.
    EXPECT_LT(msBetween(silent, timedOut.at), 10 * interval);
    EXPECT_TRUE(m_recorder.waitForEvent(PC_EV_CONNECTED, 2));
}

// A client whose loop was held up (its process stopped, or starved on a busy machine) runs its
// timers before it reads: what the server sent meanwhile is still in the socket and shows the
// server alive, so the connection stays and what was sent is read, not thrown away with it.
TEST_F(PomeloClient, WhatTheServerSentWhileTheClientWasHeldUpKeepsTheConnection)
{
    FakePomeloServer::Script script;
    script.heartbeatSeconds = 25; // 500 ms, the time-out twice that
    m_server.setScript(script);
    pc_client_t* client = connectedClient(&m_recorder);
    // 2 × 25 × 20 = 1000 ms. The hold is twice that, 2000 ms.
    const int timeoutMs = 2 * script.heartbeatSeconds * kUnitMs;

    // The answer's callback runs on the client's loop and holds it up past the time-out.
    struct Hold
    {
        // Atomic because it is set on the client's thread and read by the test thread.
        std::atomic<bool> entered { false };
        int ms = 0;
    };
    Hold hold;
    hold.ms = timeoutMs * 2;
    ASSERT_EQ(pc_request_with_timeout(client, "connector.entryHandler.entry", "{\"rid\":3}", &hold, 100,
                  [](const pc_request_t* req, int, const char*) {
                      auto* held = static_cast<Hold*>(pc_request_ex_data(req));
                      held->entered = true;
                      std::this_thread::sleep_for(std::chrono::milliseconds(held->ms));
                  }),
        PC_RC_OK);
    // Polls in 10 ms steps for up to 5 s until the callback has started and blocks the loop.
    for (int waited = 0; !hold.entered && waited < 5000; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(hold.entered) << "no answer";
    // While the loop is held, the server's heartbeat arrives.
    m_server.sendRaw(FakePomeloServer::package(FakePomeloServer::Heartbeat, QByteArray()));

    // Waits 3000 ms, enough to cover the 2000 ms hold plus a full time-out afterwards.
    EXPECT_FALSE(m_recorder.waitForEvent(PC_EV_UNEXPECTED_DISCONNECT, 1, 3 * timeoutMs))
        << "the connection was given up although the server had spoken";
    EXPECT_EQ(pc_client_state(client), PC_ST_CONNECTED);
    EXPECT_EQ(m_server.connectionCount(), 1);
}

TEST_F(PomeloClient, MalformedDataIsAProtocolErrorFollowedByAReconnect)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    const QByteArray data = QByteArray(1, char(FakePomeloServer::Data));
    const std::vector<Case> cases = {
        { "unknown package type", QByteArray::fromHex("07000000"), PC_REASON_PACKAGE },
        { "oversize package", QByteArray::fromHex("04500000") + QByteArray(64, 'x'), PC_REASON_TOO_LARGE },
        { "gzip flag",
            FakePomeloServer::package(FakePomeloServer::Data, QByteArray::fromHex("1606") + "onChat{}"),
            PC_REASON_DECODE },
        { "route code not in the dictionary",
            FakePomeloServer::package(FakePomeloServer::Data, QByteArray::fromHex("070063") + "{}"),
            PC_REASON_DECODE },
        { "empty push body",
            FakePomeloServer::package(FakePomeloServer::Data, QByteArray::fromHex("0606") + "onChat"),
            PC_REASON_DECODE },
        { "push body not JSON",
            FakePomeloServer::package(FakePomeloServer::Data, QByteArray::fromHex("0606") + "onChat{\"msg\":"),
            PC_REASON_DECODE },
        { "route cut short",
            FakePomeloServer::package(FakePomeloServer::Data, QByteArray::fromHex("060A") + "on"),
            PC_REASON_DECODE },
        { "request from the server",
            FakePomeloServer::package(FakePomeloServer::Data, QByteArray::fromHex("000101") + "a{}"),
            PC_REASON_DECODE },
        { "answer not JSON",
            FakePomeloServer::package(FakePomeloServer::Data, QByteArray::fromHex("0401") + "<"),
            PC_REASON_DECODE },
    };
    FakePomeloServer::Script script;
    script.useDict = true;
    // Dictionary code 3 resolves to onChat for the cases that use compressed routes.
    script.routeToCode = { { "onChat", 3 } };
    script.answerRequests = false;
    m_server.setScript(script);
    // Grows by two per case, once for the client's own connection and once for its reconnect. So
    // p.connection == connections picks the request this client just sent on its current
    // connection.
    int connections = 0;
    for (const Case& c : cases) {
        auto recorder = std::make_unique<Recorder>();
        pc_client_t* client = connectedClient(recorder.get());
        connections += 1;
        ASSERT_EQ(request(client, "a.b", recorder.get()), PC_RC_OK) << c.name;
        ASSERT_TRUE(m_server.waitFor([&](const QList<FakePomeloServer::Packet>& packets) {
            return indexOf(packets, [&](const auto& p) { return p.connection == connections && p.route == "a.b"; })
                >= 0;
        })) << c.name;

        m_server.sendRaw(c.bytes);
        ASSERT_TRUE(recorder->waitForEvent(PC_EV_PROTO_ERROR)) << c.name;
        const Event error = recorder->eventsOfType(PC_EV_PROTO_ERROR)[0];
        EXPECT_EQ(error.arg1, c.reason) << c.name;
        EXPECT_FALSE(error.hasArg2) << c.name;
        EXPECT_EQ(error.state, PC_ST_CONNECTING) << c.name;
        EXPECT_EQ(recorder->count(PC_EV_USER_DEFINED_PUSH), 0) << c.name;
        ASSERT_TRUE(recorder->waitForCompletions(1)) << c.name;
        // The outstanding request must end, but not successfully.
        EXPECT_NE(recorder->completions()[0].rc, PC_RC_OK) << c.name;
        ASSERT_TRUE(recorder->waitForEvent(PC_EV_CONNECTED, 2)) << c.name;
        connections += 1;

        EXPECT_EQ(pc_client_cleanup(client), PC_RC_OK);
        m_clients.pop_back();
        std::free(client);
    }
}

TEST_F(PomeloClient, CompressedRoutesAndTheCachedDictionary)
{
    FakePomeloServer::Script script;
    script.useDict = true;
    script.dictVersion = "v1";
    script.routeToCode = { { "chat.chatHandler.sendprivate", 1 }, { "onChat", 3 } };
    m_server.setScript(script);
    Storage storage;
    pc_client_config_t config = fastConfig();
    config.local_storage_cb = &Storage::callback;
    config.ls_ex_data = &storage;

    pc_client_t* first = connectedClient(&m_recorder, config);
    // The server's dictionary was stored once, in one line, and holds the version.
    EXPECT_EQ(storage.writes, 1);
    EXPECT_EQ(storage.data.find('\n'), std::string::npos);
    EXPECT_NE(storage.data.find("\"v1\""), std::string::npos);

    // Out: routes in the dictionary travel as their code, others as text.
    ASSERT_EQ(request(first, "chat.chatHandler.sendprivate", &m_recorder), PC_RC_OK);
    ASSERT_EQ(request(first, "connector.entryHandler.entry", &m_recorder), PC_RC_OK);
    ASSERT_TRUE(m_recorder.waitForCompletions(2));
    const QList<FakePomeloServer::Packet> data = m_server.packetsOfType(FakePomeloServer::Data);
    ASSERT_EQ(data.size(), 2);
    // Only the route in the dictionary goes out as a code. The fake resolves it back, so the text
    // is still checked.
    EXPECT_TRUE(data[0].routeCompressed);
    EXPECT_EQ(data[0].route, QByteArray("chat.chatHandler.sendprivate"));
    EXPECT_FALSE(data[1].routeCompressed);

    // In: a compressed push arrives with its route resolved and its body compact.
    m_server.pushCompressed(3, "{ \"msg\" : \"eyJjbWQiOjEwMDAwfQ==\", \"from\" : \"mid1\", \"target\" : \"mid1\" }");
    ASSERT_TRUE(m_recorder.waitForEvent(PC_EV_USER_DEFINED_PUSH));
    Event push = m_recorder.eventsOfType(PC_EV_USER_DEFINED_PUSH)[0];
    EXPECT_EQ(push.arg1, "onChat");
    // The push body arrives compacted, without the spaces it was sent with.
    EXPECT_EQ(push.arg2, "{\"msg\":\"eyJjbWQiOjEwMDAwfQ==\",\"from\":\"mid1\",\"target\":\"mid1\"}");

    // A second client starts from the stored dictionary: it announces the version, the server
    // leaves the dictionary out, and compressed pushes still resolve.
    Recorder second;
    // A separate recorder, so the CONNECTED wait counts only this client's event.
    connectedClient(&second, config);
    const QList<FakePomeloServer::Packet> handshakes = m_server.packetsOfType(FakePomeloServer::Handshake);
    ASSERT_EQ(handshakes.size(), 2);
    EXPECT_FALSE(handshakeSys(handshakes[0]).contains(QStringLiteral("dictVersion")));
    EXPECT_EQ(handshakeSys(handshakes[1]).value(QStringLiteral("dictVersion")).toString(), QStringLiteral("v1"));
    // Still 1, so the dictionary was not rewritten when the cached version was accepted.
    EXPECT_EQ(storage.writes, 1);
    m_server.pushCompressed(3, "{\"msg\":\"x\"}");
    ASSERT_TRUE(second.waitForEvent(PC_EV_USER_DEFINED_PUSH));
    push = second.eventsOfType(PC_EV_USER_DEFINED_PUSH)[0];
    EXPECT_EQ(push.arg1, "onChat");
    EXPECT_EQ(push.arg2, "{\"msg\":\"x\"}");
}

TEST_F(PomeloClient, UnusableLocalStorageMeansNoCache)
{
    const std::string cache
        = "{\"dictVersion\":\"v1\",\"routeToCode\":{\"onChat\":3},\"codeToRoute\":{\"3\":\"onChat\"}}";
    struct Case
    {
        const char* name;
        bool exists;
        std::string data;
        std::optional<std::string> changed;
        bool overReport;
        bool usable; // the handshake announces the cached version
    };
    // In "grew" the length query reports 40 and the file then becomes cache plus 200 spaces, so
    // only 40 bytes of the cache are read, truncated. Over-reporting 240 does not make it usable.
    // In "shrank" the length query reports the cache plus 500 spaces, but only the cache itself is
    // there to copy, and that is usable.
    const std::vector<Case> cases = {
        { "intact", true, cache, std::nullopt, false, true },
        { "no file", false, "", std::nullopt, false, false },
        { "empty file", true, "", std::nullopt, false, false },
        { "not JSON", true, "garbage", std::nullopt, false, false },
        { "grew between the reads", true, std::string(40, ' '), cache + std::string(200, ' '), false, false },
        { "grew and over-reported", true, std::string(40, ' '), cache + std::string(200, ' '), true, false },
        { "shrank between the reads", true, cache + std::string(500, ' '), cache, false, true },
    };
    FakePomeloServer::Script script;
    script.useDict = true;
    script.dictVersion = "v1";
    script.routeToCode = { { "onChat", 3 } };
    m_server.setScript(script);
    int handshakes = 0;
    for (const Case& c : cases) {
        Storage storage;
        storage.exists = c.exists;
        storage.data = c.data;
        storage.changeAfterLengthQuery = c.changed;
        storage.overReport = c.overReport;
        pc_client_config_t config = fastConfig();
        config.local_storage_cb = &Storage::callback;
        config.ls_ex_data = &storage;
        auto recorder = std::make_unique<Recorder>();
        pc_client_t* client = connectedClient(recorder.get(), config);
        ++handshakes;
        // 2 for a length query followed by a read. An absent or empty file stops after the length
        // query.
        EXPECT_EQ(storage.reads, c.exists && !c.data.empty() ? 2 : 1) << c.name;

        const QList<FakePomeloServer::Packet> sent = m_server.packetsOfType(FakePomeloServer::Handshake);
        ASSERT_EQ(sent.size(), handshakes) << c.name;
        EXPECT_EQ(handshakeSys(sent.last()).contains(QStringLiteral("dictVersion")), c.usable) << c.name;
        // Without a usable cache the server's dictionary is stored afresh.
        EXPECT_EQ(storage.writes, c.usable ? 0 : 1) << c.name;
        m_server.pushCompressed(3, "{}");
        // Code 3 resolves either way, from the cache or from the dictionary sent in the handshake.
        EXPECT_TRUE(recorder->waitForEvent(PC_EV_USER_DEFINED_PUSH)) << c.name;

        EXPECT_EQ(pc_client_cleanup(client), PC_RC_OK);
        m_clients.pop_back();
        std::free(client);
    }
}

TEST_F(PomeloClient, ProtobufRoutesAreRefused)
{
    FakePomeloServer::Script script;
    // The handshake announces protobuf with one server route and one client route.
    script.extraSys
        = "\"useProto\":true,\"protos\":{\"version\":1,\"server\":{\"onProto\":{}},\"client\":{\"c.proto\":{}}}";
    m_server.setScript(script);
    pc_client_t* client = connectedClient(&m_recorder);

    ASSERT_EQ(request(client, "c.proto", &m_recorder), PC_RC_OK);
    ASSERT_TRUE(m_recorder.waitForCompletions(1));
    EXPECT_EQ(m_recorder.completions()[0].rc, PC_RC_ERROR);
    EXPECT_TRUE(m_server.packetsOfType(FakePomeloServer::Data).isEmpty());

    m_server.push("onProto", "{}");
    ASSERT_TRUE(m_recorder.waitForEvent(PC_EV_PROTO_ERROR));
    // A push on the protobuf route is a decode protocol error.
    EXPECT_EQ(m_recorder.eventsOfType(PC_EV_PROTO_ERROR)[0].arg1, PC_REASON_DECODE);
}

TEST_F(PomeloClient, NotifyIsWrittenAndReported)
{
    pc_client_t* client = connectedClient(&m_recorder);
    ASSERT_EQ(
        pc_notify_with_timeout(
            client, "test.testHandler.notify", "{\"content\": \"test content\"}", &m_recorder, 30, &Recorder::onNotify),
        PC_RC_OK);
    ASSERT_TRUE(m_recorder.waitForCompletions(1));
    const Completion done = m_recorder.completions()[0];
    EXPECT_EQ(done.rc, PC_RC_OK);
    EXPECT_EQ(done.route, "test.testHandler.notify");
    EXPECT_EQ(done.msg, "{\"content\":\"test content\"}");
    EXPECT_EQ(done.timeout, 30);

    ASSERT_TRUE(m_server.waitForPackets(FakePomeloServer::Data, 1));
    const FakePomeloServer::Packet packet = m_server.packetsOfType(FakePomeloServer::Data)[0];
    EXPECT_EQ(packet.messageType, 1);
    EXPECT_EQ(packet.route, QByteArray("test.testHandler.notify"));
    EXPECT_EQ(packet.message, QByteArray("{\"content\":\"test content\"}"));
}

TEST_F(PomeloClient, CleanupFromACallbackIsRefusedAndLaterResetsWhatIsOutstanding)
{
    FakePomeloServer::Script script;
    script.answerRequests = false;
    m_server.setScript(script);
    struct Probe
    {
        // Starts at 1 and is atomic because the handler writes it on the client's thread.
        std::atomic<int> rc { 1 };
    } probe;
    pc_client_t* client = makeClient(fastConfig(), &m_recorder);
    pc_client_add_ev_handler(
        client,
        [](pc_client_t* self, int type, void* exData, const char*, const char*) {
            if (type == PC_EV_CONNECTED) {
                static_cast<Probe*>(exData)->rc = pc_client_cleanup(self);
            }
        },
        &probe,
        nullptr);
    ASSERT_EQ(pc_client_connect(client, "127.0.0.1", m_server.port(), nullptr), PC_RC_OK);
    ASSERT_TRUE(m_recorder.waitForEvent(PC_EV_CONNECTED));
    ASSERT_EQ(request(client, "a.b", &m_recorder), PC_RC_OK);
    ASSERT_TRUE(m_server.waitForPackets(FakePomeloServer::Data, 1));
    // The probe's handler ran before the request went out, which the loop did after CONNECTED.
    EXPECT_EQ(probe.rc.load(), PC_RC_INVALID_THREAD);
    ASSERT_EQ(pc_client_cleanup(client), PC_RC_OK);
    // Cleared so TearDown does not clean this client up again.
    m_clients.clear();
    ASSERT_EQ(m_recorder.completions().size(), 1u);
    EXPECT_EQ(m_recorder.completions()[0].rc, PC_RC_RESET);
    std::free(client);
}

TEST_F(PomeloClient, AHandlerRemovedDuringAnEventIsNotCalledAfterwards)
{
    // The first handler removes the second on CONNECTED; the second's data is gone by then.
    struct Pair
    {
        pc_client_t* client = nullptr;
        int secondId = -1;
        std::atomic<int> secondCalls { 0 };
        std::atomic<int> destroyed { 0 };
    } pair;
    pc_client_t* client = makeClient(fastConfig(), &m_recorder);
    pair.client = client;
    pc_client_add_ev_handler(
        client,
        [](pc_client_t* self, int type, void* exData, const char*, const char*) {
            auto* p = static_cast<Pair*>(exData);
            if (type == PC_EV_CONNECTED) {
                pc_client_rm_ev_handler(self, p->secondId);
            }
        },
        &pair,
        nullptr);
    // Added after the first handler, so the first handler runs earlier on each event and removes
    // this one before it sees CONNECTED.
    pair.secondId = pc_client_add_ev_handler(
        client,
        [](pc_client_t*, int, void* exData, const char*, const char*) { ++static_cast<Pair*>(exData)->secondCalls; },
        &pair,
        [](void* exData) { ++static_cast<Pair*>(exData)->destroyed; });
    ASSERT_GE(pair.secondId, 0);
    ASSERT_EQ(pc_client_connect(client, "127.0.0.1", m_server.port(), nullptr), PC_RC_OK);
    ASSERT_TRUE(m_recorder.waitForEvent(PC_EV_CONNECTED));
    ASSERT_EQ(request(client, "a.b", &m_recorder), PC_RC_OK);
    // Waiting for a completion gives the loop time to have called the removed handler, had it
    // still been listed.
    ASSERT_TRUE(m_recorder.waitForCompletions(1));
    EXPECT_EQ(pair.destroyed.load(), 1);
    EXPECT_EQ(pair.secondCalls.load(), 0);
}

TEST_F(PomeloClient, ConnectErrorsWithoutRetry)
{
    // Kept for the whole test so the port stays bound and refusing.
    const RefusingPort refused;
    ASSERT_NE(refused.port(), 0);
    const quint16 refusedPort = refused.port();

    struct Case
    {
        const char* name;
        const char* host;
        int port;
        const char* reason;
    };
    // An empty host fails name resolution. Port 0 and the refusing port both fail at connect.
    const std::vector<Case> cases = {
        { "no host", "", 3010, PC_REASON_DNS },
        { "port 0", "127.0.0.1", 0, PC_REASON_CONNECT },
        { "nothing listens", "127.0.0.1", refusedPort, PC_REASON_CONNECT },
    };
    for (const Case& c : cases) {
        pc_client_config_t config = fastConfig();
        config.enable_reconn = 0;
        auto recorder = std::make_unique<Recorder>();
        pc_client_t* client = makeClient(config, recorder.get());
        ASSERT_EQ(pc_client_connect(client, c.host, c.port, nullptr), PC_RC_OK) << c.name;
        ASSERT_TRUE(recorder->waitForEvent(PC_EV_CONNECT_ERROR)) << c.name;
        const Event error = recorder->eventsOfType(PC_EV_CONNECT_ERROR)[0];
        EXPECT_EQ(error.arg1, c.reason) << c.name;
        EXPECT_EQ(error.state, PC_ST_INITED) << c.name;
        EXPECT_EQ(pc_client_cleanup(client), PC_RC_OK);
        m_clients.pop_back();
        std::free(client);
    }
}

TEST_F(PomeloClient, ReconnectBackOffDoublesWithinTheRandomisedWindow)
{
    const RefusingPort refused;
    ASSERT_NE(refused.port(), 0);
    const quint16 refusedPort = refused.port();

    // A unit long against a busy machine's scheduling delays.
    constexpr int unit = 100;
    pc_client_config_t config = fastConfig();
    // With 100 ms units, reconnects wait 100, 200 and then 400 ms.
    config.time_unit_ms = unit;
    config.reconn_delay = 1;
    config.reconn_delay_max = 4;
    config.reconn_max_retry = 5;
    pc_client_t* client = makeClient(config, &m_recorder);
    ASSERT_EQ(pc_client_connect(client, "127.0.0.1", refusedPort, nullptr), PC_RC_OK);
    ASSERT_TRUE(m_recorder.waitForEvent(PC_EV_CONNECT_ERROR, 6, 10000));
    EXPECT_FALSE(m_recorder.waitForEvent(PC_EV_CONNECT_ERROR, 7, 8 * unit));
    EXPECT_EQ(pc_client_state(client), PC_ST_INITED);

    const std::vector<Event> errors = m_recorder.eventsOfType(PC_EV_CONNECT_ERROR);
    const int expectedBase[] = { 1, 2, 4, 4, 4 }; // in units: 1 doubling to the cap of 4
    for (int retry = 0; retry < 5; ++retry) {
        const long long base = expectedBase[retry] * unit;
        const long long gap = msBetween(errors[retry].at, errors[retry + 1].at);
        // The gap must lie between half and one and a half times the base delay, plus 500 ms for
        // scheduling. For retry 3 the base is 400 ms, so 195 ≤ gap < 1100.
        EXPECT_GE(gap, base / 2 - 5) << "retry " << retry + 1;
        // Late only by the machine's scheduling delays, which may reach a good part of a second.
        EXPECT_LT(gap, base * 3 / 2 + 500) << "retry " << retry + 1;
        EXPECT_EQ(errors[retry].state, PC_ST_CONNECTING) << "retry " << retry + 1;
    }
    // After the last retry the client is back at INITED.
    EXPECT_EQ(errors[5].state, PC_ST_INITED);
}
