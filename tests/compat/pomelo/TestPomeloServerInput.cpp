// What the pomelo client refuses from a server, seen through the public API: message bodies
// that are not plain JSON and route dictionaries it cannot trust.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>

#include "FakePomeloServer.h"
#include "PomeloTestKit.h"
#include "pomelo/pomelo.h"

using namespace pomelo_test;

namespace {

class PomeloServerInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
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

    static void log(int level, const char* msg)
    {
        if (level >= PC_LOG_ERROR) {
            std::fprintf(stderr, "[pomelo] %s\n", msg);
        }
    }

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
        m_clients.push_back(client);
        EXPECT_GE(pc_client_add_ev_handler(client, &Recorder::onEvent, recorder, nullptr), 0);
        EXPECT_EQ(pc_client_connect(client, "127.0.0.1", m_server.port(), nullptr), PC_RC_OK);
        EXPECT_TRUE(recorder->waitForEvent(PC_EV_CONNECTED));
        return client;
    }

    FakePomeloServer m_server;
    std::vector<pc_client_t*> m_clients;
};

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
        Recorder recorder;
        connectedClient(&recorder);
        m_server.push("onChat", c.body);
        ASSERT_TRUE(recorder.waitForEvent(PC_EV_PROTO_ERROR)) << c.name;
        EXPECT_EQ(recorder.eventsOfType(PC_EV_PROTO_ERROR)[0].arg1, PC_REASON_DECODE) << c.name;
        EXPECT_EQ(recorder.count(PC_EV_USER_DEFINED_PUSH), 0) << c.name;
        EXPECT_EQ(pc_client_cleanup(m_clients.back()), PC_RC_OK);
        std::free(m_clients.back());
        m_clients.pop_back();
    }
}
