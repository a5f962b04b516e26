// Account and group requests: packet layout, replies, failures, the picture upload and the
// error log.

#include "ClientCoreFixture.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include "clientcore.h"

namespace {

// One request function paired with the command number and the payload bytes the service should
// receive for it; requestPacket wraps both into the expected packet.
struct LayoutCase
{
    const char* name;
    // Gets the reply buffer and a pointer to its length, and returns the library's result code.
    std::function<int(char*, int*)> call;
    int32_t command;
    std::string payload;
};

// 70 characters: longer than every field it is put into (50 for a user, 20 for updateuserinfo's
// third field), so the cases show the text being cut at the field's width.
const std::string LONG_TEXT(70, 'L');

// Each lambda captures user by value, so the std::function objects still hold their own copy after
// this function returns. Payloads are built field by field: groupaddmoney, for example, is 60
// bytes with the user at 0, 7 at 52 and -3 at 56.
std::vector<LayoutCase> layoutCases()
{
    const std::string user = "alice@example.invalid";
    return {
        { "getuserinfo",
            [user](char* r, int* l) { return Client_getuserinfo(user.c_str(), r, l); },
            51,
            Bytes(50).text(0, user).str() },
        { "getuserinfo, long user cut to its field",
            [](char* r, int* l) { return Client_getuserinfo(LONG_TEXT.c_str(), r, l); },
            51,
            Bytes(50).text(0, std::string(50, 'L')).str() },
        { "updateuserinfo",
            [user](char* r, int* l) {
                // The 70 L's go into the 20-byte field at offset 70, so the payload holds 20 L's
                // there and "four" at 90, inside a 140-byte record.
                return Client_updateuserinfo(user.c_str(), "two", LONG_TEXT.c_str(), "four", r, l);
            },
            52,
            Bytes(140).text(0, user).text(50, "two").text(70, std::string(20, 'L')).text(90, "four").str() },
        { "SelectUserGroupID",
            [user](char* r, int* l) { return SelectUserGroupID(user.c_str(), r, l); },
            25,
            Bytes(50).text(0, user).str() },
        { "SelectUserFenwarDot",
            [user](char* r, int* l) { return Client_SelectUserFenwarDot(user.c_str(), r, l); },
            36,
            Bytes(50).text(0, user).str() },
        { "groupaddmoney",
            [user](char* r, int* l) { return Client_groupaddmoney(user.c_str(), 7, -3, r, l); },
            37,
            Bytes(60).text(0, user).number(52, 7).number(56, -3).str() },
        { "UpdateGroupInfo",
            [user](char* r, int* l) { return Client_UpdateGroupInfo(user.c_str(), 12, "name", r, l); },
            38,
            Bytes(108).text(0, user).number(52, 12).text(56, "name").str() },
        { "SelectUserMac flag 0",
            [user](char* r, int* l) { return Client_SelectUserMac(user.c_str(), r, l, 0); },
            32,
            Bytes(50).text(0, user).str() },
        { "SelectUserMac flag 1",
            [user](char* r, int* l) { return Client_SelectUserMac(user.c_str(), r, l, 1); },
            68,
            Bytes(50).text(0, user).str() },
        { "SelectUserMac empty user",
            [](char* r, int* l) { return Client_SelectUserMac("", r, l, 0); },
            32,
            Bytes(50).text(0, "ee").str() },
        { "GetUserMsg",
            [user](char* r, int* l) { return Client_GetUserMsg(user.c_str(), r, l); },
            39,
            Bytes(50).text(0, user).str() },
        { "IsHaveEmail",
            [user](char* r, int* l) { return Client_IsHaveEmail(user.c_str(), r, l); },
            41,
            Bytes(50).text(0, user).str() },
        { "SelectGroupMembersFromEmail",
            [user](char* r, int* l) { return Client_SelectGroupMembersFromEmail(user.c_str(), r, l); },
            48,
            Bytes(50).text(0, user).str() },
        { "UserActiveShareLimits",
            [user](char* r, int* l) { return Client_UserActiveShareLimits(user.c_str(), r, l); },
            54,
            Bytes(50).text(0, user).str() },
        { "GetUserUndeterminedFriends",
            [user](char* r, int* l) { return Client_GetUserUndeterminedFriends(user.c_str(), r, l); },
            66,
            Bytes(50).text(0, user).str() },
    };
}

} // namespace

using SingleRequestTest = ClientCoreTest;

// Each case gets "1#answer" queued on "req:<command>". The call must return 0, hand over the 8
// bytes with their length, and have sent exactly one record equal to requestPacket(command,
// payload).
TEST_F(SingleRequestTest, SendsEachRequestAsItsFixedRecordAndDeliversTheReply)
{
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        // For example, command 51 queues the answer under "req:51".
        service().push("req:" + std::to_string(c.command), text("1#answer"));
        ReplyBuffer reply;
        // An ASSERT here ends the whole loop at the first failing case.
        ASSERT_EQ(c.call(reply.data(), &reply.length), 0);
        EXPECT_EQ(reply.textValue(), "1#answer");
        EXPECT_EQ(reply.length, 8);
        // Taking the records each round leaves the next case only its own record, which the size
        // check of 1 relies on.
        const auto sent = service().takeRecords();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes, requestPacket(c.command, c.payload));
    }
}

// Places "bob" and its NUL in the last 4 bytes of a readable page that is followed by a page with
// no access. A copy that reads further than the NUL faults.
TEST_F(SingleRequestTest, ShortTextAtTheEndOfReadableMemoryIsCopiedWithoutReadingPastIt)
{
    // "bob" and its NUL end a page whose next page cannot be read: copying the whole 50-byte
    // field would fault.
    const long page = sysconf(_SC_PAGESIZE);
    char* pages
        = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // The second page is made unreadable, so any read past pages + page crashes the test.
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    // page - 4 leaves exactly 'b', 'o', 'b' and NUL before the protected page.
    char* user = pages + page - 4;
    std::memcpy(user, "bob", 4);
    ReplyBuffer reply;
    EXPECT_EQ(Client_getuserinfo(user, reply.data(), &reply.length), 0);
    // The same pointer goes into all four text fields; each must be copied only up to its NUL.
    EXPECT_EQ(Client_updateuserinfo(user, user, user, user, reply.data(), &reply.length), 0);
    const auto sent = service().takeRecords();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, requestPacket(51, Bytes(50).text(0, "bob").str()));
    EXPECT_EQ(sent[1].bytes,
        requestPacket(52, Bytes(140).text(0, "bob").text(50, "bob").text(70, "bob").text(90, "bob").str()));
    // Only reached when every assertion above passed.
    munmap(pages, 2 * page);
}

// Login hands every answer over unchanged and returns 0: a token, negative codes, junk and an
// empty answer alike, so the call does not judge the answer itself.
TEST_F(SingleRequestTest, LoginSendsItsThreeFieldsAndHandsOverAnyReply)
{
    for (const std::string answer : { "1#token", "-1#", "-4#", "-9#", "x", "" }) {
        SCOPED_TRACE(answer);
        service().push("req:50", text(answer));
        ReplyBuffer reply;
        ASSERT_EQ(Client_UserLogin("bob", "secret", "third", reply.data(), &reply.length), 0);
        EXPECT_EQ(reply.textValue(), answer);
        // The length is the answer's size: 0 for the empty answer.
        EXPECT_EQ(reply.length, static_cast<int>(answer.size()));
    }
    const auto sent = service().takeRecords();
    // Six logins give six records; only the first is compared, as all of them send the same three
    // 50-byte fields at offsets 0, 50 and 100.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].bytes, requestPacket(50, Bytes(150).text(0, "bob").text(50, "secret").text(100, "third").str()));
}

TEST_F(SingleRequestTest, ReplyWithoutAnswerIsAFailureAndLeavesTheBufferAlone)
{
    // The service closes this connection without answering.
    service().pushClose("req:51");
    ReplyBuffer reply;
    EXPECT_EQ(Client_getuserinfo("carol", reply.data(), &reply.length), 1);
    EXPECT_TRUE(reply.untouched());
    // The length is still written, -7 in this case, although the buffer keeps ReplyBuffer's
    // initial contents.
    EXPECT_EQ(reply.length, -7);

    // The same buffer is reused; for login only the contents are checked, not the length.
    service().pushClose("req:50");
    EXPECT_EQ(Client_UserLogin("carol", "pw", "", reply.data(), &reply.length), 1);
    EXPECT_TRUE(reply.untouched());
}

// A 60000-byte reply is expected in full, read until its NUL.
TEST_F(SingleRequestTest, ReplyIsReadWholeAndCutToTheCapacity)
{
    // A long list arrives in many segments and is read up to its NUL.
    const std::string list(60000, 'f');
    service().push("req:66", text(list));
    ReplyBuffer reply;
    ASSERT_EQ(Client_GetUserUndeterminedFriends("dave", reply.data(), &reply.length), 0);
    EXPECT_EQ(reply.textValue(), list);

    // Replies that fill the caller's buffer without a NUL stay terminated inside it.
    service().push("req:51", std::string(70000, 'x'));
    ASSERT_EQ(Client_getuserinfo("dave", reply.data(), &reply.length), 0);
    EXPECT_EQ(reply.length, 65534);
    EXPECT_EQ(reply.buffer[65534], '\0');

    // 255 bytes of 0x7f, so that a missing terminator would show.
    std::string small(255, '\x7f');
    int length = 0;
    service().push("req:52", std::string(300, 'y'));
    // The length passed in is 0, so the cut to 254 expected below does not come from *length.
    ASSERT_EQ(Client_updateuserinfo("dave", "", "", "", &small[0], &length), 0);
    // A 300-byte reply leaves 254 bytes, with the NUL at index 254, the last byte of the 255-byte
    // string.
    EXPECT_EQ(length, 254);
    EXPECT_EQ(small[254], '\0');
}

// Unreachable service: each listed call returns 1, leaves the buffer untouched, sets the length to
// -7 and prints "<function name>:error" followed by the message on standard output. Login also
// fails but prints nothing under its own name.
TEST_F(SingleRequestTest, UnreachableServiceGivesOneAndNamesTheFunction)
{
    // Lives for the whole test, so every call below, the login included, runs while it is in
    // place.
    UnreachableService unreachable;
    struct Case
    {
        const char* name;
        std::function<int(char*, int*)> call;
    };
    const std::vector<Case> cases = {
        { "Client_getuserinfo", [](char* r, int* l) { return Client_getuserinfo("u", r, l); } },
        { "Client_updateuserinfo", [](char* r, int* l) { return Client_updateuserinfo("u", "", "", "", r, l); } },
        { "SelectUserGroupID", [](char* r, int* l) { return SelectUserGroupID("u", r, l); } },
        { "Client_SelectUserFenwarDot", [](char* r, int* l) { return Client_SelectUserFenwarDot("u", r, l); } },
        { "Client_groupaddmoney", [](char* r, int* l) { return Client_groupaddmoney("u", 1, 2, r, l); } },
        { "Client_UpdateGroupInfo", [](char* r, int* l) { return Client_UpdateGroupInfo("u", 1, "t", r, l); } },
        { "Client_SelectUserMac", [](char* r, int* l) { return Client_SelectUserMac("u", r, l, 0); } },
        { "Client_GetUserMsg", [](char* r, int* l) { return Client_GetUserMsg("u", r, l); } },
        { "Client_IsHaveEmail", [](char* r, int* l) { return Client_IsHaveEmail("u", r, l); } },
        { "Client_SelectGroupMembersFromEmail",
            [](char* r, int* l) { return Client_SelectGroupMembersFromEmail("u", r, l); } },
        { "Client_UserActiveShareLimits", [](char* r, int* l) { return Client_UserActiveShareLimits("u", r, l); } },
        { "Client_GetUserUndeterminedFriends",
            [](char* r, int* l) { return Client_GetUserUndeterminedFriends("u", r, l); } },
        { "Client_UploadPictures", [](char* r, int* l) { return Client_UploadPictures("u", "pic", 3, r, l); } },
    };
    // Connection attempts take the transport's time-out, so they run side by side.
    std::vector<ReplyBuffer> replies(cases.size());
    // Starts at -1, so a slot that no thread filled cannot pass as 1.
    std::vector<int> results(cases.size(), -1);
    // All threads start and end inside the capture, so each thread's error line is in out.
    const std::string out = captureStdout([&] {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < cases.size(); ++i)
            threads.emplace_back([&, i] { results[i] = cases[i].call(replies[i].data(), &replies[i].length); });
        // The login runs on the main thread while the other calls are still connecting.
        ReplyBuffer login;
        EXPECT_EQ(Client_UserLogin("u", "p", "", login.data(), &login.length), 1);
        EXPECT_TRUE(login.untouched());
        for (auto& thread : threads)
            thread.join();
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i], 1);
        EXPECT_TRUE(replies[i].untouched());
        EXPECT_EQ(replies[i].length, -7);
        // The expected line is the function's name, then ":error ", then the message text and a
        // newline.
        EXPECT_NE(out.find(std::string(cases[i].name) + ":error 连接失败\n"), std::string::npos);
    }
    // Login's failure must print nothing that names Client_UserLogin.
    EXPECT_EQ(out.find("Client_UserLogin"), std::string::npos);
}

TEST_F(SingleRequestTest, PicturesAreUploadedBehindTheirHeadAndFailuresReported)
{
    // The length 7 keeps the embedded NUL and the bytes after it.
    const std::string picture("\x89PNG\0\1\2", 7);
    service().push("pic", text("1#pic-7"));
    ReplyBuffer reply;
    ASSERT_EQ(Client_UploadPictures("erin", picture.data(), 7, reply.data(), &reply.length), 0);
    EXPECT_EQ(reply.textValue(), "1#pic-7");
    EXPECT_EQ(reply.length, 7);
    const auto sent = service().takeRecords();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, "pic");
    // The "pic" record is a 64-byte head (53 at 0, 1 at 4, the picture length 7 at 8, the user at
    // 12), followed by the raw picture bytes.
    EXPECT_EQ(sent[0].bytes, Bytes(64).number(0, 53).number(4, 1).number(8, 7).text(12, "erin").str() + picture);

    // A closed connection gives 1 and leaves the buffer untouched.
    service().pushClose("pic");
    ReplyBuffer failed;
    EXPECT_EQ(Client_UploadPictures("erin", picture.data(), 7, failed.data(), &failed.length), 1);
    EXPECT_TRUE(failed.untouched());
}

// Returns 1 and sends no record at all.
TEST_F(SingleRequestTest, GetUserPicturesIsRefusedWithoutTraffic)
{
    ReplyBuffer reply;
    EXPECT_EQ(Client_GetUserPictures("u", reply.data(), &reply.length), 1);
    EXPECT_TRUE(service().takeRecords().empty());
}

// Client_Test takes no arguments. It sends command 86, prints the reply after "=====ret:" and
// returns 0.
TEST_F(SingleRequestTest, TestCallAsksForAPlaceholderShareDiscussion)
{
    service().push("req:86", text("1#done"));
    const std::string out = captureStdout([] { EXPECT_EQ(Client_Test(), 0); });
    EXPECT_NE(out.find("=====ret:1#done\n"), std::string::npos);
    const auto sent = service().takeRecords();
    ASSERT_EQ(sent.size(), 1u);
    // The packet starts with the command, as an int at offset 0.
    EXPECT_EQ(intAt(sent[0].bytes, 0), 86);
    // The test expects a zero int 108 bytes into the packet (12 + 96), and an example.invalid
    // address somewhere in it.
    EXPECT_EQ(intAt(sent[0].bytes, 12 + 96), 0);
    EXPECT_NE(sent[0].bytes.find("example.invalid"), std::string::npos);
}
