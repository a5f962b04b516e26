// The pomelo client against the real npm pomelo chat application (tests/servers/chat):
// handshake and ack, the entry request, a private message to oneself and its push, with the
// route dictionary off and on. Skipped only when node is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <QJsonDocument>
#include <QJsonObject>

#include "PomeloServerProcess.h"
#include "PomeloTestKit.h"
#include "pomelo/pomelo.h"

using namespace pomelo_test;

namespace {

void quietLog(int level, const char* msg)
{
    if (level >= PC_LOG_ERROR) {
        std::fprintf(stderr, "[pomelo] %s\n", msg);
    }
}

class PomeloRealServer : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { pc_lib_init(&quietLog, nullptr); }

    void TearDown() override
    {
        if (m_client != nullptr) {
            EXPECT_EQ(pc_client_cleanup(m_client), PC_RC_OK);
            std::free(m_client);
        }
        pc_lib_cleanup();
    }

    pc_client_t* m_client = nullptr;
};

} // namespace

TEST_P(PomeloRealServer, EntryThenPrivateMessageToOneself)
{
    const bool useDict = GetParam();
    PomeloServerProcess server;
    // A short interval: the test outlives two of them, so heartbeats must really flow.
    server.setHeartbeatSeconds(1);
    if (!server.startOrSkip(useDict)) {
        return;
    }

    Recorder recorder;
    Storage storage;
    pc_client_config_t config;
    pc_client_config_init(&config);
    config.local_storage_cb = &Storage::callback;
    config.ls_ex_data = &storage;
    m_client = static_cast<pc_client_t*>(std::malloc(pc_client_size()));
    ASSERT_EQ(pc_client_init(m_client, nullptr, &config), PC_RC_OK);
    ASSERT_GE(pc_client_add_ev_handler(m_client, &Recorder::onEvent, &recorder, nullptr), 0);
    ASSERT_EQ(pc_client_connect(m_client, "127.0.0.1", server.port(), nullptr), PC_RC_OK);
    ASSERT_TRUE(recorder.waitForEvent(PC_EV_CONNECTED, 1, 15000));
    // The server sends its dictionary only when it uses one.
    EXPECT_EQ(storage.writes, useDict ? 1 : 0);
    if (useDict) {
        EXPECT_NE(storage.data.find("onChat"), std::string::npos);
    }

    ASSERT_EQ(pc_request_with_timeout(m_client,
                  "connector.entryHandler.entry",
                  "{\"rid\":3,\"uAccount\":\"a@x\",\"username\":\"mid1\"}",
                  &recorder,
                  10,
                  &Recorder::onRequest),
        PC_RC_OK);
    ASSERT_TRUE(recorder.waitForCompletions(1, 15000));
    EXPECT_EQ(recorder.completions()[0].rc, PC_RC_OK);
    EXPECT_EQ(recorder.completions()[0].resp, "{\"code\":200}");

    // Two and a half heartbeat intervals: a client that stayed silent would be dropped.
    EXPECT_FALSE(recorder.waitForEvent(PC_EV_UNEXPECTED_DISCONNECT, 1, 2500));

    const char* content = "eyJjbWQiOjEwMDAwLCJpbmZvIjoib2sifQ==";
    ASSERT_EQ(pc_request_with_timeout(m_client,
                  "chat.chatHandler.sendprivate",
                  "{\"content\":\"eyJjbWQiOjEwMDAwLCJpbmZvIjoib2sifQ==\",\"target\":\"mid1\"}",
                  &recorder,
                  30,
                  &Recorder::onRequest),
        PC_RC_OK);
    ASSERT_TRUE(recorder.waitForEvent(PC_EV_USER_DEFINED_PUSH, 1, 15000));
    const Event push = recorder.eventsOfType(PC_EV_USER_DEFINED_PUSH)[0];
    EXPECT_EQ(push.arg1, "onChat");
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(push.arg2)).object();
    EXPECT_EQ(body.value(QStringLiteral("msg")).toString(), QString::fromLatin1(content));
    EXPECT_EQ(body.value(QStringLiteral("from")).toString(), QStringLiteral("mid1"));
    EXPECT_EQ(body.value(QStringLiteral("target")).toString(), QStringLiteral("mid1"));
    ASSERT_TRUE(recorder.waitForCompletions(2, 15000));
    EXPECT_EQ(recorder.completions()[1].rc, PC_RC_OK);
    EXPECT_EQ(recorder.completions()[1].resp, "{\"code\":200}");

    EXPECT_EQ(recorder.count(PC_EV_PROTO_ERROR), 0);
    EXPECT_EQ(recorder.count(PC_EV_UNEXPECTED_DISCONNECT), 0);
    EXPECT_EQ(pc_client_state(m_client), PC_ST_CONNECTED);

    // Stopping the server is an unexpected disconnect, and the client goes on retrying.
    server.stop();
    ASSERT_TRUE(recorder.waitForEvent(PC_EV_UNEXPECTED_DISCONNECT, 1, 15000));
    EXPECT_EQ(pc_client_state(m_client), PC_ST_CONNECTING);
}

INSTANTIATE_TEST_SUITE_P(Dictionary,
    PomeloRealServer,
    ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });
