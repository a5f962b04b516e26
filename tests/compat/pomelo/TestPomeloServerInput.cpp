// What the pomelo client refuses from a server, seen through the public API: message bodies
// that are not plain JSON and route dictionaries it cannot trust.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QByteArray>

#include "FakePomeloServer.h"
#include "PomeloTestKit.h"
#include "pomelo/pomelo.h"

using namespace pomelo_test;

namespace {

// Fixture for tests that feed a fake server's bad input to the client: SetUp starts the server,
// every client made by connectedClient is cleaned up and freed in TearDown, and every library log
// line is kept so a test can ask whether something was logged.
class PomeloServerInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(s_logMutex);
            // Cleared before pc_lib_init so that lines from an earlier test cannot satisfy
            // logged() in this one.
            s_log.clear();
        }
        pc_lib_init(&PomeloServerInput::log, nullptr);
        ASSERT_TRUE(m_server.start());
    }

    void TearDown() override
    {
        for (pc_client_t* client : m_clients) {
            EXPECT_EQ(pc_client_cleanup(client), PC_RC_OK);
            std::free(client);
        }
        pc_lib_cleanup();
    }

    // Static because pc_lib_init takes a plain function with no context pointer, so the lines go
    // to static storage under a mutex; only errors are printed, but lines of every level are
    // recorded.
    static void log(int level, const char* msg)
    {
        if (level >= PC_LOG_ERROR) {
            std::fprintf(stderr, "[pomelo] %s\n", msg);
        }
        std::lock_guard<std::mutex> lock(s_logMutex);
        s_log.emplace_back(msg);
    }

    // True when any recorded line contains part as a substring, e.g. "contradicts" in the
    // dictionary test.
    static bool logged(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(s_logMutex);
        for (const std::string& line : s_log) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Starts from the caller's config when one is given, otherwise from the defaults, and then
    // always overrides time_unit_ms with 20. It uses EXPECT rather than ASSERT because gtest's
    // fatal assertions need a void function, so a failure here still returns the client.
    pc_client_t* connectedClient(Recorder* recorder, const pc_client_config_t* config = nullptr)
    {
        pc_client_config_t fast;
        pc_client_config_init(&fast);
        if (config != nullptr) {
            fast = *config;
        }
        fast.time_unit_ms = 20;
        auto* client = static_cast<pc_client_t*>(std::malloc(pc_client_size()));
        EXPECT_EQ(pc_client_init(client, recorder, &fast), PC_RC_OK);
        // Recorded before connecting, so TearDown cleans up and frees the client even when
        // connecting fails.
        m_clients.push_back(client);
        EXPECT_GE(pc_client_add_ev_handler(client, &Recorder::onEvent, recorder, nullptr), 0);
        EXPECT_EQ(pc_client_connect(client, "127.0.0.1", m_server.port(), nullptr), PC_RC_OK);
        EXPECT_TRUE(recorder->waitForEvent(PC_EV_CONNECTED));
        return client;
    }

    FakePomeloServer m_server;
    std::vector<pc_client_t*> m_clients;
    static std::mutex s_logMutex;
    static std::vector<std::string> s_log;
};

std::mutex PomeloServerInput::s_logMutex;
std::vector<std::string> PomeloServerInput::s_log;

} // namespace

TEST_F(PomeloServerInput, PushBodyThatIsNotPlainJsonIsAProtocolError)
{
    struct Case
    {
        const char* name;
        QByteArray body;
    };
    const std::vector<Case> cases = {
        { "NUL inside a string", QByteArray("{\"a\":\"x\0y\"}", 11) },
        { "line feed inside a string", QByteArray("{\"a\":\"x\ny\"}") },
        { "comment", QByteArray("{\"a\":1 //c\n}") },
    };
    for (const Case& c : cases) {
        // Each case gets a fresh recorder and client, so events from one body cannot be counted
        // for the next.
        Recorder recorder;
        connectedClient(&recorder);
        m_server.push("onChat", c.body);
        ASSERT_TRUE(recorder.waitForEvent(PC_EV_PROTO_ERROR)) << c.name;
        EXPECT_EQ(recorder.eventsOfType(PC_EV_PROTO_ERROR)[0].arg1, PC_REASON_DECODE) << c.name;
        EXPECT_EQ(recorder.count(PC_EV_USER_DEFINED_PUSH), 0) << c.name;
        // Cleaned up, freed and popped here so that TearDown does not clean up the same client a
        // second time.
        EXPECT_EQ(pc_client_cleanup(m_clients.back()), PC_RC_OK);
        std::free(m_clients.back());
        m_clients.pop_back();
    }
}

TEST_F(PomeloServerInput, ContradictoryDictionaryIsRefusedAndRoutesGoAsText)
{
    // "a.b" is 2, yet 2 is "c.d": sent as 2, a request on "a.b" would reach "c.d".
    FakePomeloServer::Script script;
    script.extraSys = "\"useDict\":true,\"dictVersion\":\"d1\",\"routeToCode\":{\"a.b\":2},"
                      "\"codeToRoute\":{\"2\":\"c.d\"}";
    m_server.setScript(script);
    Storage storage;
    pc_client_config_t config;
    pc_client_config_init(&config);
    config.local_storage_cb = &Storage::callback;
    config.ls_ex_data = &storage;
    Recorder recorder;
    pc_client_t* client = connectedClient(&recorder, &config);
    EXPECT_TRUE(logged("contradicts"));

    ASSERT_EQ(pc_request_with_timeout(client, "a.b", "{}", &recorder, 10, &Recorder::onRequest), PC_RC_OK);
    ASSERT_TRUE(recorder.waitForCompletions(1));
    // The fake server received exactly one data packet, and its route is the plain text "a.b", so
    // no code from the refused dictionary was used.
    const QList<FakePomeloServer::Packet> data = m_server.packetsOfType(FakePomeloServer::Data);
    ASSERT_EQ(data.size(), 1);
    EXPECT_FALSE(data[0].routeCompressed);
    EXPECT_EQ(data[0].route, QByteArray("a.b"));

    // Nothing of it is stored, so the next handshake asks for the dictionary again.
    std::lock_guard<std::mutex> lock(storage.mutex);
    // The lock above guards storage.data against the storage callback and is held to the end of
    // the test.
    EXPECT_EQ(storage.data.find("d1"), std::string::npos);
    EXPECT_EQ(storage.data.find("c.d"), std::string::npos);
}
