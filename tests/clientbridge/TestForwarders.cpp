// The login and the forwarders of the bridge library against a scripted client core library.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ClientBridgeExports.h"

namespace {

// The bridge library loads its client core library at its first forwarder call.
const bool CORE_STUB_CHOSEN = setenv("CLIENTBRIDGE_CORE", CORE_STUB, 1) == 0;

// Each test gets the bridge library loaded with the scripted stub, plus the stub's control
// functions.
class ForwarderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CORE_STUB_CHOSEN);
        // Loaded by the bridge library at its first forwarder call.
        DLL_Test();
        // RTLD_NOLOAD returns a handle only if the stub is already loaded, so this proves the
        // bridge loaded this very stub.
        void* stub = dlopen(CORE_STUB, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(stub, nullptr);
        m_reset = reinterpret_cast<void (*)()>(dlsym(stub, "CoreStub_Reset"));
        m_answer = reinterpret_cast<void (*)(const char*, int, const char*)>(dlsym(stub, "CoreStub_Answer"));
        m_calls = reinterpret_cast<int (*)(const char*)>(dlsym(stub, "CoreStub_Calls"));
        m_lastText = reinterpret_cast<const char* (*)(const char*)>(dlsym(stub, "CoreStub_LastText"));
        ASSERT_TRUE(m_reset && m_answer && m_calls && m_lastText);
        // Clears answers and call counts left by an earlier test.
        m_reset();
    }

    // Signs in as bob.s with the prefix PC1; the own MAC text lands in m_ownMac.
    int logIn()
    {
        char user[] = "bob.s";
        char password[] = "pw";
        char third[] = "";
        char prefix[] = "PC1";
        // The buffers the bridge writes into: 1025 bytes for the own MAC text, 65535 for each
        // reply.
        m_ownMac.assign(1025, '\0');
        for (auto& reply : m_replies)
            reply.assign(65535, '\0');
        return DLL_LOG_in(user,
            password,
            third,
            prefix,
            &m_ownMac[0],
            &m_replies[0][0],
            &m_replies[1][0],
            &m_replies[2][0],
            &m_replies[3][0],
            &m_replies[4][0]);
    }

    void (*m_reset)() = nullptr;
    void (*m_answer)(const char*, int, const char*) = nullptr;
    int (*m_calls)(const char*) = nullptr;
    const char* (*m_lastText)(const char*) = nullptr;
    std::string m_ownMac;
    std::string m_replies[5];
};

TEST_F(ForwarderTest, LoginUserMapsTheServiceReply)
{
    const struct
    {
        int status;
        const char* reply;
        int expected;
    } cases[] = { { 0, "1#abc", 0 },
        { 0, "-2#", 2 },
        { 0, "-4#", 4 },
        { 0, "-9#", -3 },
        { 1, "-9#", 1 },
        { 0, "x", -3 },
        { 0, "", -2 } };
    char user[] = "bob";
    char text[] = "pw";
    for (const auto& c : cases) {
        m_reset();
        m_answer("Client_UserLogin", c.status, c.reply);
        EXPECT_EQ(DLL_login_user(user, text, text), c.expected) << c.reply;
    }
}

TEST_F(ForwarderTest, LogInMapsBothStepsAndNeverSignsInARefusal)
{
    const struct
    {
        int step1;
        const char* loginReply;
        int step2;
        // Traced: step-1 status 1 gives -2 and 3 gives 5; status 2 maps the reply; after a
        // successful step 1 the step-2 statuses 1 to 7 give -4, 6, 7, 8, 9, 10 and 0.
        int expected;
    } cases[] = { { 1, "", 0, -2 },
        { 3, "", 0, 5 },
        { 2, "-1#", 0, 1 },
        { 2, "-2#", 0, 2 },
        { 2, "-4#", 0, 4 },
        { 2, "-9#", 0, 3 },
        { 2, "", 0, 3 },
        { 0, "1#", 0, 0 },
        { 0, "1#", 1, -4 },
        { 0, "1#", 2, 6 },
        { 0, "1#", 3, 7 },
        { 0, "1#", 4, 8 },
        { 0, "1#", 5, 9 },
        { 0, "1#", 6, 10 },
        { 0, "1#", 7, 0 } };
    for (const auto& c : cases) {
        m_reset();
        m_answer("Client_UserLogin_Integrate_step1", c.step1, c.loginReply);
        m_answer("mac list", 0, "1#");
        m_answer("Client_UserLogin_Integrate_step2", c.step2, "");
        EXPECT_EQ(logIn(), c.expected) << c.step1 << " " << c.loginReply << " " << c.step2;
        // The second step runs only after the first one let the user in.
        EXPECT_EQ(m_calls("Client_UserLogin_Integrate_step2"), c.step1 == 0 ? 1 : 0);
    }
}

TEST_F(ForwarderTest, LogInDerivesTheOwnMacFromTheMachineList)
{
    const struct
    {
        const char* macList;
        const char* ownMac;
    } cases[] = { { "1#PC1bobsA#", "PC1bobsA" },
        { "1#otherA#otherB#", "PC1bobsC" },
        { "1#", "PC1bobs0" },
        { "1#PC1bobsB,online#x#", "PC1bobsB" },
        { "1#xA,PC1bobsB#", "PC1bobsB" } };
    for (const auto& c : cases) {
        m_reset();
        m_answer("Client_UserLogin_Integrate_step1", 0, "1#");
        m_answer("mac list", 0, c.macList);
        m_answer("Client_UserLogin_Integrate_step2", 0, "");
        EXPECT_EQ(logIn(), 0) << c.macList;
        EXPECT_STREQ(m_ownMac.c_str(), c.ownMac) << c.macList;
        EXPECT_STREQ(m_lastText("Client_UserLogin_Integrate_step2"), c.ownMac) << c.macList;
    }
}

TEST_F(ForwarderTest, FriendListRetriesRefusalsAndAnUnreachableService)
{
    char user[] = "bob";
    std::string reply(65535, '\0');
    int length = 0;
    // A refusal is retried until 5 calls in all, and then 1 is returned.
    m_answer("SelectUserFriendList", 0, "-1#");
    EXPECT_EQ(DLL_getFriendList(user, 1, &reply[0], &length), 1);
    EXPECT_EQ(m_calls("SelectUserFriendList"), 5);

    // Unreachable: the reply stays empty, which is no answer either.
    m_reset();
    m_answer("SelectUserFriendList", 1, "");
    EXPECT_EQ(DLL_getFriendList(user, 1, &reply[0], &length), 1);
    EXPECT_EQ(m_calls("SelectUserFriendList"), 5);

    m_reset();
    m_answer("SelectUserFriendList", 0, "-1#");
    // After one refusal, the second call succeeds, giving 0 after 2 calls.
    m_answer("SelectUserFriendList", 0, "1#alice");
    EXPECT_EQ(DLL_getFriendList(user, 1, &reply[0], &length), 0);
    EXPECT_EQ(m_calls("SelectUserFriendList"), 2);
}

TEST_F(ForwarderTest, ForwardersReportTheCoreResult)
{
    char user[] = "bob";
    char text[] = "x";
    // The digit after "1#" is returned as the answer, 0 or 1.
    m_answer("Client_IsHaveEmail", 0, "1#0");
    EXPECT_EQ(DLL_isHaveThisEML(user), 0);
    m_reset();
    m_answer("Client_IsHaveEmail", 0, "1#1");
    EXPECT_EQ(DLL_isHaveThisEML(user), 1);

    // A failed upload or friend request is not reported as done.
    m_answer("Client_UploadPictures", 1, "");
    // Core status 1 gives 1.
    EXPECT_EQ(DLL_upimagedata(user, text, 1), 1);
    m_answer("user_add_group_friend", 1, "");
    EXPECT_EQ(DLL_sendAddfriend(user, user, text, 1), 1);
}

} // namespace
