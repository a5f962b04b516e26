/*
 * Tests the bridge namespace wrappers over the client bridge library in three settings. The first
 * is the stub library, which records each call's arguments as text and answers with scripted
 * values. The second is no library at all. The third is the build's real library with its core
 * library missing. wrapperCases lists, for each wrapper, its export, the scripted answer, the
 * expected result, the value returned without a library, a call with fixed inputs and the argument
 * texts the stub should record. Further tests cover the offline upload, refusal of an empty user
 * or group, and callbacks handed to the library.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QLibrary>

#include "BridgeStubFixture.h"
#include "ClientBridgeBinding.h"
#include "ProcessGlobals.h"
#include "SYSTEM_KZ.h"

namespace {

// Inputs of the wrapper table: texts the stub records as they are, buffers it records as "out".
const std::intptr_t CONNECTION = STUB_CONNECTION;
// The stub records pointers and numbers as decimal text. Because CONNECTION has bits above the low
// 32, a connection cut to 32 bits on the way in would not match this text.
const std::string CONNECTION_TEXT = decimalText(static_cast<std::uintptr_t>(CONNECTION));
// Also above 32 bits, so a transfer result narrowed to int on the way back would differ from the
// scripted value.
const long long TRANSFER = 0x7ff0feedbeefLL;

// Pointer arguments, such as the length pointer, are recorded as their address in decimal, not as
// the value they point to.
std::string addressText(const void* pointer)
{
    return decimalText(reinterpret_cast<std::uintptr_t>(pointer));
}

char g_user[] = "alice@example.com";
char g_t1[] = "t1";
char g_t2[] = "t2";
char g_t3[] = "t3";
char g_t4[] = "t4";
char g_t5[] = "t5";
// One shared output buffer for every wrapper; the stub records it as "out" rather than by its
// contents.
char g_reply[65536];
int g_length = 0;
int g_socket = 0;
const std::string U = g_user;
const std::string OUT = "out";
// Holds the address of g_length, so each length argument is expected as that address.
const std::string LENGTH = addressText(&g_length);

// One row per wrapper. call is a lambda, so the same row can run against the stub, the real
// library or no library.
struct WrapperCase
{
    const char* name; // the export the stub records
    long long scripted; // the stub's answer
    long long expected; // the wrapper's result with the stub
    long long failure; // the wrapper's result without the library
    std::function<long long()> call;
    std::vector<std::string> arguments; // as the stub recorded them
};

std::vector<WrapperCase> wrapperCases()
{
    const long long T = TRANSFER;
    // Most rows script 7 and expect it back, and fail with -1 without a library. LoadDll and the
    // calls on a connection object fail with 0. DLL_userClientLogout gives 0 when the stub answers
    // 7. The connect calls pass CONNECTION through, and the transfers pass TRANSFER through.
    return {
        { "DLL_LoadDll", 1, 1, 0, [] { return bridge::DLL_LoadDll(); }, {} },
        { "DLL_SetAppPath", 7, 7, -1, [] { return bridge::DLL_SetAppPath(g_t1); }, { "t1" } },
        { "DLL_Set_All_CallBack",
            7,
            7,
            -1,
            [] { return bridge::DLL_Set_All_CallBack(nullptr, nullptr, nullptr, nullptr); },
            { "0", "0", "0", "0" } },
        { "DLL_LOG_in",
            7,
            7,
            -1,
            [] {
                return bridge::DLL_LOG_in(
                    g_user, g_t1, g_t2, g_t3, g_reply, g_reply, g_reply, g_reply, g_reply, g_reply);
            },
            { U, "t1", "t2", "t3", OUT, OUT, OUT, OUT, OUT, OUT } },
        { "DLL_login_user", 7, 7, -1, [] { return bridge::DLL_login_user(g_user, g_t1, g_t2); }, { U, "t1", "t2" } },
        { "DLL_userClientLogout",
            7,
            0,
            -1,
            [] { return bridge::DLL_userClientLogout(g_user, g_t1, 5); },
            { U, "t1", "5" } },
        { "DLL_getinfor_user", 7, 7, -1, [] { return bridge::DLL_getinfor_user(g_user, g_reply); }, { U, OUT } },
        { "DLL_setinfor_user",
            7,
            7,
            -1,
            [] { return bridge::DLL_setinfor_user(g_user, g_t1, g_t2, g_t3); },
            { U, "t1", "t2", "t3" } },
        { "DLL_upimagedata", 7, 7, -1, [] { return bridge::DLL_upimagedata(g_user, g_t1, 2); }, { U, "t1", "2" } },
        { "DLL_getuserAllMac", 7, 7, -1, [] { return bridge::DLL_getuserAllMac(g_user, g_reply); }, { U, OUT } },
        { "DLL_getGetUserMsg", 7, 7, -1, [] { return bridge::DLL_getGetUserMsg(g_user, g_reply); }, { U, OUT } },
        { "DLL_getFriendList",
            7,
            7,
            -1,
            [] { return bridge::DLL_getFriendList(g_user, 2, g_reply, &g_length); },
            { U, "2", OUT, LENGTH } },
        { "DLL_UserGroupID",
            7,
            7,
            -1,
            [] { return bridge::DLL_UserGroupID(g_user, g_reply, &g_length); },
            { U, OUT, LENGTH } },
        { "DLL_GroupMembers",
            7,
            7,
            -1,
            [] { return bridge::DLL_GroupMembers(12, g_reply, &g_length); },
            { "12", OUT, LENGTH } },
        { "DLL_sendAddfriend",
            7,
            7,
            -1,
            [] { return bridge::DLL_sendAddfriend(g_user, g_t1, g_t2, 3); },
            { U, "t1", "t2", "3" } },
        { "DLL_sendmessagetoMac",
            7,
            7,
            -1,
            [] { return bridge::DLL_sendmessagetoMac(g_user, g_t1, g_t2); },
            { U, "t1", "t2" } },
        { "DLL_isHaveThisEML", 7, 7, -1, [] { return bridge::DLL_isHaveThisEML(g_user); }, { U } },
        { "DLL_userAddBatchFriends",
            7,
            7,
            -1,
            [] { return bridge::DLL_userAddBatchFriends(g_user, g_t1, g_t2, g_reply, &g_length); },
            { U, "t1", "t2", OUT, LENGTH } },
        { "DLL_GetUserUndeterminedFriends",
            7,
            7,
            -1,
            [] { return bridge::DLL_GetUserUndeterminedFriends(g_user, g_reply, &g_length); },
            { U, OUT, LENGTH } },
        { "DLL_Client_UploadShare",
            7,
            7,
            -1,
            [] { return bridge::DLL_Client_UploadShare(g_user, g_t1, g_t2, g_t3, g_t4, g_t5, 9, g_reply, &g_length); },
            { U, "t1", "t2", "t3", "t4", "t5", "9", OUT, LENGTH } },
        { "DLL_Client_DeleteShare",
            7,
            7,
            -1,
            [] { return bridge::DLL_Client_DeleteShare(g_user, g_t1, g_reply, &g_length); },
            { U, "t1", OUT, LENGTH } },
        { "DLL_Client_AddShareFollower",
            7,
            7,
            -1,
            [] { return bridge::DLL_Client_AddShareFollower(g_user, g_t1, g_t2, g_reply, &g_length); },
            { U, "t1", "t2", OUT, LENGTH } },
        { "DLL_Client_GetShares",
            7,
            7,
            -1,
            [] { return bridge::DLL_Client_GetShares(g_user, g_reply, &g_length, 4); },
            { U, OUT, LENGTH, "4" } },
        { "DLL_Client_GetShareComments",
            7,
            7,
            -1,
            [] { return bridge::DLL_Client_GetShareComments(g_user, g_t1, g_reply, &g_length, 1, 2, 3, 4); },
            { U, "t1", OUT, LENGTH, "1", "2", "3", "4" } },
        { "DLL_Client_GetShareFollower",
            7,
            7,
            -1,
            [] { return bridge::DLL_Client_GetShareFollower(g_user, g_t1, g_reply, &g_length); },
            { U, "t1", OUT, LENGTH } },
        { "DLL_Client_SetShareDiscussion",
            7,
            7,
            -1,
            [] { return bridge::DLL_Client_SetShareDiscussion(g_user, g_t1, 1, g_reply, &g_length); },
            { U, "t1", "1", OUT, LENGTH } },
        { "DLL_Client_CreateStoreHouse",
            7,
            7,
            -1,
            [] {
                return bridge::DLL_Client_CreateStoreHouse(g_user, g_t1, g_t2, g_t3, g_t4, g_t5, 8, g_reply, &g_length);
            },
            { U, "t1", "t2", "t3", "t4", "t5", "8", OUT, LENGTH } },
        { "DLL_Client_UpdateStoreHouse",
            7,
            7,
            -1,
            [] { return bridge::DLL_Client_UpdateStoreHouse(g_user, g_t1, g_t2, g_t3, g_t4, g_reply, &g_length); },
            { U, "t1", "t2", "t3", "t4", OUT, LENGTH } },
        { "DLL_Client_AddStoreHouseFollower",
            7,
            7,
            -1,
            [] { return bridge::DLL_Client_AddStoreHouseFollower(g_user, g_t1, g_t2, g_reply, &g_length); },
            { U, "t1", "t2", OUT, LENGTH } },
        { "DLL_Client_SelectStoreHouseFollower",
            7,
            7,
            -1,
            [] { return bridge::DLL_Client_SelectStoreHouseFollower(g_user, g_t1, g_reply, &g_length); },
            { U, "t1", OUT, LENGTH } },
        { "DLL_Client_CreateStoreSyncFolder",
            7,
            7,
            -1,
            [] {
                return bridge::DLL_Client_CreateStoreSyncFolder(
                    g_user, g_t1, g_t2, g_t3, g_t4, g_t5, 6, g_reply, &g_length);
            },
            { U, "t1", "t2", "t3", "t4", "t5", "6", OUT, LENGTH } },
        { "DLL_Client_SelectStoreHouseSyncFolderFollower",
            7,
            7,
            -1,
            [] {
                return bridge::DLL_Client_SelectStoreHouseSyncFolderFollower(g_user, g_t1, g_t2, g_reply, &g_length);
            },
            { U, "t1", "t2", OUT, LENGTH } },
        { "DLL_Client_SelectStoreHouse",
            7,
            7,
            -1,
            [] { return bridge::DLL_Client_SelectStoreHouse(g_user, g_reply, &g_length, 5); },
            { U, OUT, LENGTH, "5" } },
        { "DLL_Client_SelectStoreHouseSyncFolder",
            7,
            7,
            -1,
            [] { return bridge::DLL_Client_SelectStoreHouseSyncFolder(g_user, g_reply, &g_length, 5); },
            { U, OUT, LENGTH, "5" } },
        { "DLL_Client_AddStoreHouseSyncFolderFollower",
            7,
            7,
            -1,
            [] {
                return bridge::DLL_Client_AddStoreHouseSyncFolderFollower(
                    g_user, g_t1, g_t2, g_t3, 1, g_reply, &g_length);
            },
            { U, "t1", "t2", "t3", "1", OUT, LENGTH } },
        { "DLL_Test", 7, 7, -1, [] { return bridge::DLL_Test(); }, {} },
        { "DLL_Cont_connect",
            CONNECTION,
            CONNECTION,
            -1,
            [] { return bridge::DLL_Cont_connect(g_t1, g_t2, g_t3); },
            { "t1", "t2", "t3" } },
        { "DLL_Cont_setsocket",
            CONNECTION,
            CONNECTION,
            -1,
            [] { return bridge::DLL_Cont_setsocket(11, 2); },
            { "11", "2" } },
        { "DLL_add_socket_list", 1, 1, 0, [] { return bridge::DLL_add_socket_list(CONNECTION); }, { CONNECTION_TEXT } },
        { "DLL_Cont_send",
            1,
            1,
            0,
            [] { return bridge::DLL_Cont_send(CONNECTION, "hello", 5); },
            { CONNECTION_TEXT, "hello", "5" } },
        { "DLL_Cont_recv",
            1,
            1,
            0,
            [] { return bridge::DLL_Cont_recv(CONNECTION, g_reply, 100, &g_length); },
            { CONNECTION_TEXT, OUT, "100", LENGTH } },
        { "DLL_Cont_close", 1, 1, 0, [] { return bridge::DLL_Cont_close(CONNECTION); }, { CONNECTION_TEXT } },
        { "DLL_Cont_listening", 1, 1, 0, [] { return bridge::DLL_Cont_listening(nullptr, 9333); }, { "0", "9333" } },
        { "DLL_FileSendorRecv",
            T,
            T,
            -1,
            [] {
                // The connection is recorded as its full decimal text, between the name argument
                // and the final number.
                return bridge::DLL_FileSendorRecv(
                    "p1", "p2", "lan", "mac", "local", "remote", "h1", "h2", 1, 0, 1100, "n", CONNECTION, 6);
            },
            { "p1", "p2", "lan", "mac", "local", "remote", "h1", "h2", "1", "0", "1100", "n", CONNECTION_TEXT, "6" } },
        { "DLL_Reconnect",
            T,
            T,
            -1,
            [] {
                return bridge::DLL_Reconnect(
                    "p1", "p2", "lan", "mac", "local", "remote", "h1", "h2", 0, 0, 200, "n", CONNECTION);
            },
            { "p1", "p2", "lan", "mac", "local", "remote", "h1", "h2", "0", "0", "200", "n", CONNECTION_TEXT } },
        { "DLL_Close_socket", 7, 7, -1, [] { return bridge::DLL_Close_socket(g_t1); }, { "t1" } },
        { "DLL_Recv_add_socket",
            7,
            7,
            -1,
            [] { return bridge::DLL_Recv_add_socket(g_t1, CONNECTION); },
            { "t1", CONNECTION_TEXT } },
    };
}

// Kept out of the table because the stub records no call for it. With the 47 rows, it makes the 48
// names the program binds.
long long uploadOfflineFile()
{
    return bridge::DLL_Cont_ClientUploadOfflineFile(g_user, g_t1, g_t2, 0x89abcdefu, 1, 5, &g_socket);
}

TEST_F(BridgeStubTest, EveryWrapperPassesItsArgumentsAndResultThroughUnchanged)
{
    loadStub();
    const std::vector<WrapperCase> cases = wrapperCases();
    // With the offline upload below, the 48 names the program binds.
    EXPECT_EQ(cases.size(), 47u);
    // Each export appears in one row only, and loadStub cleared the counts, so exactly 1 call
    // means the wrapper called its export once. The ASSERT stops the test at the first miscount,
    // so call 0 is not compared for an export that was never called.
    for (const WrapperCase& c : cases) {
        m_stub.results(c.name, { c.scripted });
        EXPECT_EQ(c.call(), c.expected) << c.name;
        ASSERT_EQ(m_stub.callCount(c.name), 1) << c.name;
        EXPECT_EQ(m_stub.arguments(c.name), c.arguments) << c.name;
    }
}

TEST_F(BridgeStubTest, OfflineUploadIsBoundUnderANameTheLibraryLacks)
{
    loadStub();
    // The library has its offline upload, only under another name.
    ASSERT_NE(BridgeLibrary()->resolve("DLL_ClientUploadOfflineFile"), nullptr);
    m_stub.results("DLL_ClientUploadOfflineFile", { 0 });

    // The wrapper and SYSTEM_KZ::UploadOfflineFile both give -1, and the export under the other
    // name records no call, so the binding does not fall back to that export.
    EXPECT_EQ(uploadOfflineFile(), -1);
    SYSTEM_KZ kz;
    EXPECT_EQ(kz.UploadOfflineFile(g_user, g_t1, g_t2, 10, 0, 1, &g_socket), -1);
    EXPECT_EQ(m_stub.callCount("DLL_ClientUploadOfflineFile"), 0);
}

TEST_F(BridgeStubTest, WithoutTheLibraryEveryWrapperGivesItsFailureValue)
{
    loadNoLibrary();
    for (const WrapperCase& c : wrapperCases()) {
        // With no library, every row must give its failure value without crashing: -1 for most
        // rows, and 0 for the rows that give a yes-or-no answer.
        EXPECT_EQ(c.call(), c.failure) << c.name;
    }
    EXPECT_EQ(uploadOfflineFile(), -1);
}

TEST_F(BridgeStubTest, TheRealLibraryAnswersEveryWrapperWithoutItsCoreLibrary)
{
    loadRealLibrary();
    // Calls that start library threads or take the made-up connection over come below.
    const std::set<std::string> skipped = { "DLL_LoadDll",
        "DLL_Cont_listening",
        "DLL_add_socket_list",
        "DLL_Cont_setsocket",
        "DLL_FileSendorRecv",
        "DLL_Reconnect" };
    // The rows not listed here are expected to give -1 from the real library when its core library
    // is missing.
    const std::map<std::string, long long> answers = { { "DLL_SetAppPath", 0 },
        { "DLL_Set_All_CallBack", 0 },
        { "DLL_userClientLogout", 0 },
        { "DLL_Cont_connect", 0 },
        { "DLL_Cont_send", 0 },
        { "DLL_Cont_recv", 0 },
        { "DLL_Cont_close", 1 },
        { "DLL_Close_socket", 1 },
        { "DLL_Recv_add_socket", 1 } };
    int called = 0;
    for (const WrapperCase& c : wrapperCases()) {
        if (skipped.count(c.name) != 0)
            continue;
        const auto answer = answers.find(c.name);
        EXPECT_EQ(c.call(), answer == answers.end() ? -1 : answer->second) << c.name;
        ++called;
    }
    // 47 rows minus the 6 skipped rows gives 41, which also shows that each skipped name matches a
    // row.
    EXPECT_EQ(called, 41);
    EXPECT_EQ(uploadOfflineFile(), -1);

    // The rest with arguments the real library can take: a connection of its own, a listener
    // on a port the system picks, transfers that fail before any traffic.
    EXPECT_TRUE(bridge::DLL_LoadDll());
    // The real library makes a connection of its own here, so the calls below do not act on
    // CONNECTION.
    const std::intptr_t connection = bridge::DLL_Cont_setsocket(0, 1);
    ASSERT_NE(connection, 0);
    EXPECT_TRUE(bridge::DLL_add_socket_list(connection));
    // Adding the same connection a second time is refused.
    EXPECT_FALSE(bridge::DLL_add_socket_list(connection));
    EXPECT_TRUE(bridge::DLL_Cont_close(connection));
    EXPECT_TRUE(bridge::DLL_Cont_listening(nullptr, 0));
    // Only a non-zero result is checked: the transfer fails with an address that cannot be used,
    // before any traffic.
    EXPECT_NE(bridge::DLL_FileSendorRecv(
                  "p1", "p2", "no address", "mac", "local", "remote", "h1", "h2", 0, 0, 100, "real1", 0, 6),
        0);
    EXPECT_NE(
        bridge::DLL_Reconnect("p1", "p2", "no address", "mac", "local", "remote", "h1", "h2", 0, 0, 100, "real2", 0),
        0);
}

TEST_F(BridgeStubTest, EmptyUserOrGroupIsRefusedBeforeAnyLookup)
{
    char empty[] = "";
    // Both null and empty user texts are refused, and so are group numbers 0 and -4.
    const std::vector<std::pair<const char*, std::function<int()>>> refusals = {
        { "DLL_getuserAllMac", [&] { return bridge::DLL_getuserAllMac(empty, g_reply); } },
        { "DLL_getuserAllMac", [] { return bridge::DLL_getuserAllMac(nullptr, g_reply); } },
        { "DLL_getFriendList", [&] { return bridge::DLL_getFriendList(empty, 1, g_reply, &g_length); } },
        { "DLL_UserGroupID", [&] { return bridge::DLL_UserGroupID(empty, g_reply, &g_length); } },
        { "DLL_GroupMembers", [] { return bridge::DLL_GroupMembers(0, g_reply, &g_length); } },
        { "DLL_GroupMembers", [] { return bridge::DLL_GroupMembers(-4, g_reply, &g_length); } },
    };
    // With the stub, no call is recorded. With no library, the result is still -2 rather than the
    // -1 of a missing library. Both show that the check runs in the wrapper before the export is
    // looked up.
    loadStub();
    for (const auto& refusal : refusals) {
        EXPECT_EQ(refusal.second(), -2) << refusal.first;
        EXPECT_EQ(m_stub.callCount(refusal.first), 0) << refusal.first;
    }
    loadNoLibrary();
    for (const auto& refusal : refusals) {
        EXPECT_EQ(refusal.second(), -2) << refusal.first;
    }
}

// Filled in by the callbacks below, which the stub calls from inside the export.
struct CallbackRecord
{
    // Kept in a global because the callbacks are plain function pointers and cannot capture state.
    std::vector<std::string> calls;
} g_callbacks;

void onFinished(int completed, int mode, const char* h1, const char* h2, const char* file, const char* name, int value)
{
    // Each callback writes its arguments, in order, on one line, so the expected list checks both
    // the order and the values of what the library passed.
    g_callbacks.calls.push_back("finished " + std::to_string(completed) + " " + std::to_string(mode) + " " + h1 + " "
        + h2 + " " + file + " " + name + " " + std::to_string(value));
}
void onFileReceived(const char* name)
{
    g_callbacks.calls.push_back(std::string("received ") + name);
}
// total is 64-bit; the stub's 1099511627776 is 2^40, which does not fit in 32 bits.
void onSpeed(const char* name, long long total, const char* speed, int percent)
{
    g_callbacks.calls.push_back(
        std::string("speed ") + name + " " + std::to_string(total) + " " + speed + " " + std::to_string(percent));
}
void onFailed(const char* name, int code)
{
    g_callbacks.calls.push_back(std::string("failed ") + name + " " + std::to_string(code));
}
void onAccepted(KV_Cont_Objet* connection, const char* request)
{
    // The connection pointer is written in decimal. The stub's value is above 32 bits, so
    // truncation would show.
    g_callbacks.calls.push_back(
        "accepted " + decimalText(reinterpret_cast<std::uintptr_t>(connection)) + " " + std::string(request));
}

TEST_F(BridgeStubTest, CallbacksReachTheLibraryAsTheFunctionsItCalls)
{
    loadStub();
    g_callbacks.calls.clear();
    SYSTEM_KZ kz;
    // The stub invokes the callbacks from inside its exports, so their records already exist when
    // the list is compared below, with no waiting.
    EXPECT_EQ(kz.SetAllCallBack(onFinished, onFileReceived, onSpeed, onFailed), 0);
    // The port goes where the library takes the port, the handler where it takes a handler.
    m_stub.results("DLL_Cont_listening", { 1 });
    EXPECT_TRUE(bridge::DLL_Cont_listening(onAccepted, 9333));
    // The handler's address comes first and the port second, which shows that the two are not
    // swapped on the way to the library.
    EXPECT_EQ(m_stub.arguments("DLL_Cont_listening"),
        (std::vector<std::string> { decimalText(reinterpret_cast<std::uintptr_t>(&onAccepted)), "9333" }));

    EXPECT_EQ(g_callbacks.calls,
        (std::vector<std::string> {
            "finished 1 1100 host1 host2 file.txt stub-transfer 7",
            "received stub-transfer",
            "speed stub-transfer 1099511627776 2.86M/s 42",
            "failed stub-transfer 4",
            "accepted " + decimalText(0x7ff0a1b2c3d4ULL) + " @C++1001|stub",
        }));
}

} // namespace
