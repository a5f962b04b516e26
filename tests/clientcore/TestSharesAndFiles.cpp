// Groups, shares, store houses, sync folders, list requests, batch lists and offline files.

#include "ClientCoreFixture.h"

#include <functional>
#include <thread>

#include "clientcore.h"

namespace {

using Call = std::function<int(char*, int*)>;

// Builds the bytes a list call is expected to send first on its new connection: a 12-byte head
// holding three numbers at offsets 0, 4 and 8, repeated twice so that both copies arrive as one
// record.
std::string opening()
{
    const std::string head = Bytes(12).number(0, 153).number(4, 1).number(8, 12).str();
    return head + head;
}

// Keeps, in the order they were sent, only the records on the "ctl" channel. These are the
// messages sent straight to a member's machine rather than to the service.
std::vector<std::string> datagrams(const std::vector<PeerRecord>& records)
{
    std::vector<std::string> out;
    for (const PeerRecord& record : records) {
        if (record.channel == "ctl")
            out.push_back(record.bytes);
    }
    return out;
}

// Share record: 0 id(45), 45 path(260), 305 text(25), 330 user(50), 380 text(100), 480 text(430), 912 value.
Bytes shareRecord()
{
    return Bytes(916);
}

// Lays out the follower part of a batch request: five 56-byte slots, each with a name at its start
// and a number at offset 52, and unused slots left zero. For {"a",2},{"b",10}, "a" sits at 0 and 2
// at 52, "b" at 56 and 10 at 108, and the last 168 of the 280 bytes stay zero.
std::string followerSlots(const std::vector<std::pair<std::string, int>>& entries)
{
    Bytes slots(5 * 56);
    for (size_t i = 0; i < entries.size(); ++i)
        slots.text(i * 56, entries[i].first).number(i * 56 + 52, entries[i].second);
    return slots.str();
}

} // namespace

using ShareTest = ClientCoreTest;

// Each of these calls sends exactly one request record and hands back the service's answer whole,
// "1#r" with length 3, without stripping the "1#" prefix.
TEST_F(ShareTest, SendsEachSingleRequestAsItsRecord)
{
    // Only the first 260 characters reach the UploadShare record, so the expected payload uses 260
    // 'p's.
    const std::string path(300, 'p'); // longer than its 260-byte field
    struct Case
    {
        const char* name;
        Call call;
        int command;
        std::string payload;
        const char* printed; // expected standard output, or null
    };
    const std::vector<Case> cases = {
        { "creategroup",
            [](char* r, int* l) { return creategroup("ann", "team", 3, r, l); },
            7,
            Bytes(104).text(0, "ann").text(50, "team").number(100, 3).str(),
            nullptr },
        { "UploadShare",
            [&](char* r, int* l) {
                // The arguments arrive in a different order from the record: the user goes to
                // offset 330, "t100" to 380, the id to 0 and the path to 45.
                return Client_UploadShare("ann", "t100", "id-1", path.c_str(), "t25", "t430", 9, r, l);
            },
            69,
            shareRecord()
                .text(0, "id-1")
                .text(45, std::string(260, 'p'))
                .text(305, "t25")
                .text(330, "ann")
                .text(380, "t100")
                .text(480, "t430")
                .number(912, 9)
                .str(),
            nullptr },
        { "DeleteShare",
            [](char* r, int* l) { return Client_DeleteShare("ann", "id-1", r, l); },
            70,
            shareRecord().text(0, "id-1").text(330, "ann").str(),
            nullptr },
        { "SetShareDiscussion",
            [](char* r, int* l) { return Client_SetShareDiscussion("ann", "id-1", 1, r, l); },
            86,
            Bytes(100).text(0, "ann").text(50, "id-1").number(96, 1).str(),
            "***Client_SetShareDiscussion:1#r\n" },
        { "CreateStoreHouse",
            [](char* r, int* l) { return Client_CreateStoreHouse("ann", "t100", "sh", "/p", "t25", "t430", 4, r, l); },
            81,
            shareRecord()
                .text(0, "sh")
                .text(45, "/p")
                .text(305, "t25")
                .text(330, "ann")
                .text(380, "t100")
                .text(480, "t430")
                .number(912, 4)
                .str(),
            "***Client_CreateStoreHouse:1#r\n" },
        { "UpdateStoreHouse",
            [](char* r, int* l) { return Client_UpdateStoreHouse("ann", "sh", "/p", "t25", "t430", r, l); },
            82,
            shareRecord().text(0, "sh").text(45, "/p").text(305, "t25").text(330, "ann").text(480, "t430").str(),
            "***Client_UpdateStoreHouse:1#r\n" },
        { "CreateStoreSyncFolder",
            [](char* r, int* l) {
                // The fifth argument "/q" lands at 500, after the id "id2" at 455, so the record
                // order differs from the argument order.
                return Client_CreateStoreSyncFolder("ann", "t100", "sh", "/p", "/q", "id2", 6, r, l);
            },
            87,
            Bytes(764)
                .text(0, "ann")
                .text(50, "t100")
                .text(150, "sh")
                .text(195, "/p")
                .text(455, "id2")
                .text(500, "/q")
                .number(760, 6)
                .str(),
            "***Client_CreateStoreSyncFolder:1#r\n" },
        { "AddStoreHouseSyncFolderFollower flag 1",
            [](char* r, int* l) { return Client_AddStoreHouseSyncFolderFollower("ann", "sh", "/p", "x,01", 1, r, l); },
            97,
            Bytes(636).text(0, "ann").text(50, "sh").text(95, "/p").str(),
            "***Client_AddStoreHouseFollower:ret=1#r\n" },
    };
    // Each case queues its answer under its own command key, so a request sent with the wrong
    // command gets no answer and the case fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().push("req:" + std::to_string(c.command), text("1#r"));
        ReplyBuffer reply;
        // Standard output is captured around the call so the printed trace can be compared
        // verbatim for the cases that give one.
        const std::string out = captureStdout([&] { EXPECT_EQ(c.call(reply.data(), &reply.length), 0); });
        EXPECT_EQ(reply.textValue(), "1#r");
        EXPECT_EQ(reply.length, 3);
        if (c.printed) {
            EXPECT_EQ(out, c.printed);
        }
        // Only request records are counted here, so exactly one means no extra request was sent,
        // such as a connection opening.
        const auto sent = requests(service().takeRecords());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes, requestPacket(c.command, c.payload));
    }
}

// A ',' or '#' in a group name is refused before anything is sent: the call still returns 0 and
// writes "-5#" with length 3.
TEST_F(ShareTest, GroupNamesAndInvitationsWithSeparatorsAreRefusedLocally)
{
    for (const char* name : { "a,b", "a#b" }) {
        ReplyBuffer reply;
        EXPECT_EQ(creategroup("ann", name, 0, reply.data(), &reply.length), 0);
        EXPECT_EQ(reply.textValue(), "-5#");
        EXPECT_EQ(reply.length, 3);
    }
    ReplyBuffer reply;
    // The check also covers the group id: "g,1" is refused with "-5#", although the invitation
    // test below passes a message text that contains a comma.
    EXPECT_EQ(addgroupmember("ann", "join us", "g,1", "bo@example.invalid", reply.data(), &reply.length), 0);
    EXPECT_EQ(reply.textValue(), "-5#");
    // None of the three refused calls put a single record on the wire.
    EXPECT_TRUE(service().takeRecords().empty());
}

// The first request (command 32) decides the route. "1#BM#" sends the invitation as a "ctl"
// message addressed with the text between the '#'s and returns "1#". "-1#" is returned as it
// stands with nothing else sent. A bare "1#" falls back to a command-8 request, and that request's
// answer becomes the reply.
TEST_F(ShareTest, InvitationGoesToTheMembersMachinesOrElseToTheService)
{
    struct Case
    {
        const char* macReply;
        const char* reply;
        bool asksService;
        bool messaged;
    };
    for (const Case c : { Case { "1#BM#", "1#", false, true },
             Case { "-1#", "-1#", false, false },
             Case { "1#", "1#stored", true, false } }) {
        SCOPED_TRACE(c.macReply);
        service().push("req:32", text(c.macReply));
        service().push("req:8", text("1#stored"));
        ReplyBuffer reply;
        ASSERT_EQ(addgroupmember("ann", "join, please", "g7", "bo@example.invalid", reply.data(), &reply.length), 0);
        EXPECT_EQ(reply.textValue(), c.reply);
        const auto sent = service().takeRecords();
        const auto req = requests(sent);
        ASSERT_EQ(req.size(), c.asksService ? 2u : 1u);
        if (c.asksService) {
            EXPECT_EQ(req[1].bytes,
                requestPacket(8, Bytes(120).text(0, "ann").text(50, "g7").text(70, "bo@example.invalid").str()));
        }
        // The message carries the group id, the address and the invitation text joined by commas,
        // with the text's own comma left as it stands.
        const std::vector<std::string> messages = c.messaged
            ? std::vector<std::string> { "MSG\nBM\nMsgOfAddGroupMember,g7,bo@example.invalid,join, please" }
            : std::vector<std::string> {};
        EXPECT_EQ(datagrams(sent), messages);
    }
}

// Every list call opens its own connection, sends the opening head and then its request on that
// same connection. When the service closes instead of answering, each call returns its own code
// (5, 3 or 1) and leaves the reply buffer untouched.
TEST_F(ShareTest, ListRequestsOpenTheirConnectionAndReportTheirOwnFailureCodes)
{
    const std::string longId(60, 'i');
    struct Case
    {
        const char* name;
        Call call;
        int command;
        std::string payload;
        int requestFailure;
        const char* printed;
    };
    // Friend list type 3 is expected under command 0. The 60-character id is cut to 50 characters
    // for share followers and to 45 for store-house followers.
    const std::vector<Case> cases = {
        { "friends type 1",
            [](char* r, int* l) { return SelectUserFriendList("ann", 1, r, l); },
            24,
            Bytes(50).text(0, "ann").str(),
            5,
            "" },
        { "friends type 2",
            [](char* r, int* l) { return SelectUserFriendList("ann", 2, r, l); },
            23,
            Bytes(50).text(0, "ann").str(),
            5,
            "" },
        { "friends type 3",
            [](char* r, int* l) { return SelectUserFriendList("ann", 3, r, l); },
            0,
            Bytes(50).text(0, "ann").str(),
            5,
            "" },
        { "group members",
            [](char* r, int* l) { return SelectGroupMembers(77, r, l); },
            33,
            Bytes(4).number(0, 77).str(),
            5,
            "" },
        { "shares",
            [](char* r, int* l) { return Client_GetShares("ann", r, l, 2); },
            72,
            Bytes(56).text(0, "ann").number(52, 2).str(),
            3,
            "***Client_GetShares:1#list|||6\n" },
        { "comments",
            [](char* r, int* l) { return Client_GetShareComments("ann", "id-1", r, l, 1, 2, 3, 4); },
            73,
            Bytes(112).text(0, "ann").text(50, "id-1").number(96, 1).number(100, 2).number(104, 3).number(108, 4).str(),
            1,
            "***Client_GetShareComments:1#list\n" },
        { "share followers",
            [&](char* r, int* l) { return Client_GetShareFollower("ann", longId.c_str(), r, l); },
            80,
            Bytes(112).text(0, "ann").text(50, std::string(50, 'i')).str(),
            3,
            "***Client_GetShareFollower:1#list|||6\n" },
        { "store houses",
            [](char* r, int* l) { return Client_SelectStoreHouse("ann", r, l, 5); },
            84,
            Bytes(56).text(0, "ann").number(52, 5).str(),
            3,
            "***Client_SelectStoreHouse:1#list|||6\n" },
        { "store-house followers",
            [&](char* r, int* l) { return Client_SelectStoreHouseFollower("ann", longId.c_str(), r, l); },
            85,
            Bytes(112).text(0, "ann").text(50, std::string(45, 'i')).str(),
            3,
            "***Client_SelectStoreHouseFollower:1#list|||6\n" },
        { "sync folders",
            [](char* r, int* l) { return Client_SelectStoreHouseSyncFolder("ann", r, l, 6); },
            89,
            Bytes(56).text(0, "ann").number(52, 6).str(),
            3,
            "***Client_SelectStoreHouse:1#list|||6\n" },
        { "sync-folder followers",
            [](char* r, int* l) { return Client_SelectStoreHouseSyncFolderFollower("ann", "sh", "/p", r, l); },
            96,
            shareRecord().text(0, "sh").text(45, "/p").text(330, "ann").str(),
            3,
            "***Client_SelectStoreHouseFollower:1#list|||6\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = "req:" + std::to_string(c.command);
        // The answer is queued as plain text, and the printed lines end with that text followed by
        // "|||" and 6, its length.
        service().push(key, "1#list");
        ReplyBuffer reply;
        const std::string out = captureStdout([&] { EXPECT_EQ(c.call(reply.data(), &reply.length), 0); });
        EXPECT_EQ(reply.textValue(), "1#list");
        EXPECT_EQ(reply.length, 6);
        EXPECT_EQ(out, c.printed);
        const auto sent = requests(service().takeRecords());
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].bytes, opening());
        EXPECT_EQ(sent[1].bytes, requestPacket(c.command, c.payload));
        EXPECT_EQ(sent[0].connection, sent[1].connection);

        // The same call is repeated against a closing service to read its family's failure code.
        service().pushClose(key);
        ReplyBuffer failed;
        EXPECT_EQ(c.call(failed.data(), &failed.length), c.requestFailure);
        EXPECT_TRUE(failed.untouched());
        // The failed attempt's records are dropped so the next case starts with an empty record
        // list.
        service().takeRecords();
    }
    service().takeRecords();
}

// The reply buffer takes at most 65534 characters plus a terminating NUL. An answer of 65534
// characters is accepted whole, while one of 65535 makes the call return 3 and write nothing.
TEST_F(ShareTest, ListReplyLongerThanTheReplyBufferIsRefused)
{
    ReplyBuffer reply;
    service().push("req:72", std::string(65534, 's'));
    ASSERT_EQ(Client_GetShares("ann", reply.data(), &reply.length, 0), 0);
    EXPECT_EQ(reply.length, 65534);

    // The head announces more text than the caller's buffer holds with its NUL.
    service().push("req:72", std::string(65535, 's'));
    ReplyBuffer refused;
    EXPECT_EQ(Client_GetShares("ann", refused.data(), &refused.length, 0), 3);
    EXPECT_TRUE(refused.untouched());
    service().takeRecords();
}

using BatchTest = ClientCoreTest;

// 17 addresses are split into batches of at most eight, giving 8 + 8 + 1 and so three command-56
// requests. Each answer's "1#" prefix is dropped and the rest appended, so "1#a", "1#b" and "1#c"
// give "abc" with length 3.
TEST_F(BatchTest, FriendListIsSentEightAddressesAtATime)
{
    std::string list;
    std::vector<std::string> addresses;
    for (int i = 0; i < 17; ++i) {
        addresses.push_back("f" + std::to_string(i) + "@example.invalid");
        list += addresses.back() + ",";
    }
    for (const char* answer : { "1#a", "1#b", "1#c" })
        service().push("req:56", text(answer));
    ReplyBuffer reply;
    ASSERT_EQ(user_add_batch_friends("ann", list.c_str(), nullptr, reply.data(), &reply.length), 0);
    EXPECT_EQ(reply.textValue(), "abc");
    EXPECT_EQ(reply.length, 3);
    const auto sent = requests(service().takeRecords());
    ASSERT_EQ(sent.size(), 3u);
    for (size_t batch = 0; batch < 3; ++batch) {
        Bytes payload(450);
        payload.text(0, "ann");
        // Each 450-byte payload holds the user at 0 and up to eight 50-byte address slots from
        // offset 50. The last batch fills only slot 0 with "f16" and leaves the rest zero.
        for (size_t slot = 0; slot < 8 && batch * 8 + slot < addresses.size(); ++slot)
            payload.text(50 + slot * 50, addresses[batch * 8 + slot]);
        EXPECT_EQ(sent[batch].bytes, requestPacket(56, payload.str())) << batch;
    }

    // Empty entries between commas and after the trailing comma are skipped, so "a,,b," sends one
    // request with "a" and "b" in the first two slots.
    ASSERT_EQ(user_add_batch_friends("ann", "a,,b,", nullptr, reply.data(), &reply.length), 0);
    const auto one = requests(service().takeRecords());
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].bytes, requestPacket(56, Bytes(450).text(0, "ann").text(50, "a").text(100, "b").str()));
}

// Follower entries are "name,number" separated by '#'. Only "a,02" and "b,10" are kept, with the
// numbers read as 2 and 10. The four skipped entries are the one without a comma, the one with an
// empty name, the one with an empty number and the one whose name is 55 characters long.
TEST_F(BatchTest, FollowerListIsReadFromACopyAndMalformedEntriesSkipped)
{
    const char list[] = "a,02#b,10#nocomma#,05#c,#" // read-only: the caller's text stays whole
                        "toolong-toolong-toolong-toolong-toolong-toolong-toolong,01";
    const std::string original = list;
    struct Case
    {
        const char* name;
        std::function<int(const char*, char*, int*)> call;
        int command;
        std::string base;
        size_t slots;
    };
    const std::vector<Case> cases = {
        { "share",
            [](const char* l, char* r, int* n) { return Client_AddShareFollower("ann", "id-1", l, r, n); },
            71,
            Bytes(96).text(0, "ann").text(50, "id-1").str(),
            96 },
        { "store house",
            [](const char* l, char* r, int* n) { return Client_AddStoreHouseFollower("ann", "id-1", l, r, n); },
            83,
            Bytes(96).text(0, "ann").text(50, "id-1").str(),
            96 },
        { "sync folder",
            [](const char* l, char* r, int* n) {
                return Client_AddStoreHouseSyncFolderFollower("ann", "id-1", "/p", l, 0, r, n);
            },
            88,
            Bytes(356).text(0, "ann").text(50, "id-1").text(95, "/p").str(),
            356 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().push("req:" + std::to_string(c.command), text("1#ok"));
        ReplyBuffer reply;
        const std::string out = captureStdout([&] { ASSERT_EQ(c.call(list, reply.data(), &reply.length), 0); });
        EXPECT_EQ(reply.textValue(), "ok");
        EXPECT_EQ(reply.length, 2);
        // The skip count is reported on standard output, and the test looks for it anywhere in the
        // captured text.
        EXPECT_NE(out.find("4 follower entries skipped"), std::string::npos);
        EXPECT_EQ(std::string(list), original);
        const auto sent = requests(service().takeRecords());
        ASSERT_EQ(sent.size(), 1u);
        // The kept followers fill the first two of five slots, right after each family's fixed
        // head of 96 or 356 bytes.
        EXPECT_EQ(sent[0].bytes, requestPacket(c.command, c.base + followerSlots({ { "a", 2 }, { "b", 10 } })));
    }
}

// Six followers give two command-71 requests, one per queued answer.
TEST_F(BatchTest, AnswersAreCollectedAfterTheirPrefixWithinTheCapacity)
{
    // Six followers make two batches: "1#ok" adds "ok", "1" adds nothing, and an answer
    // longer than the batch buffer is cut to 49 characters.
    const char list[] = "a,01#b,01#c,01#d,01#e,01#f,01";
    service().push("req:71", text("1#ok"));
    service().push("req:71", text("1"));
    ReplyBuffer reply;
    ASSERT_EQ(Client_AddShareFollower("ann", "id", list, reply.data(), &reply.length), 0);
    EXPECT_EQ(reply.textValue(), "ok");

    // The long answer is queued as plain text, without text(). Only 47 of its 'z's end up in the
    // reply, and the second batch's "1#" adds nothing.
    service().push("req:71", std::string(80, 'z'));
    service().push("req:71", text("1#"));
    ASSERT_EQ(Client_AddShareFollower("ann", "id", list, reply.data(), &reply.length), 0);
    EXPECT_EQ(reply.textValue(), std::string(47, 'z'));
    EXPECT_EQ(reply.length, 47);

    // A batch without an answer ends the call; what came before stays collected.
    service().push("req:71", text("1#first"));
    service().pushClose("req:71");
    EXPECT_EQ(Client_AddShareFollower("ann", "id", list, reply.data(), &reply.length), 1);
    EXPECT_EQ(reply.textValue(), "first");
    EXPECT_EQ(reply.length, 5);
    service().takeRecords();
}

// With 1394 × 47 = 65518 characters collected, only 16 more fit before the 65534-character limit.
// The length is therefore expected to end at exactly 65534, with the 1395th answer partly kept.
TEST_F(BatchTest, CollectedAnswersNeverOutgrowTheReplyBuffer)
{
    // 1400 batches of 47 collected characters would be 65800 characters.
    service().set("req:56", text("1#" + std::string(47, 'w')));
    std::string list;
    // 11200 entries at eight per batch give exactly 1400 requests.
    for (int i = 0; i < 1400 * 8; ++i)
        list += "x,";
    std::string reply;
    int length = 0;
    // 1400 connections, one after another: on a busy machine the service may be too slow to
    // set one up within the library's connect time-out, which ends the call (as a program's
    // call would end) with the connect failure. Only that failure is tried again, whole.
    int result = 1;
    // The buffer is refilled with '\x7f' on every attempt so that a write past the terminator
    // shows up in the 16 guard bytes. Any result other than 0 must be the connect failure, or the
    // test stops.
    for (int attempt = 0; attempt < 3 && result != 0; ++attempt) {
        reply.assign(65535 + 16, '\x7f');
        length = 0;
        const std::string out
            = captureStdout([&] { result = user_add_batch_friends("ann", list.c_str(), nullptr, &reply[0], &length); });
        if (result != 0) {
            ASSERT_NE(out.find("user_add_batch_friends 1:error 连接失败"), std::string::npos) << out;
        }
    }
    ASSERT_EQ(result, 0);
    // The collected text stops at 65534 characters with its NUL at index 65534. The 16 bytes past
    // the 65535-byte reply area must still hold '\x7f'.
    EXPECT_EQ(length, 65534);
    EXPECT_EQ(reply[65534], '\0');
    EXPECT_EQ(reply.substr(65535), std::string(16, '\x7f'));
    service().takeRecords();
}

// With no service reachable, every family returns 1. Each prints its own failure line, and the two
// friend-batch cases print different lines for a two-entry list and an eight-entry list.
TEST_F(BatchTest, UnreachableServiceStopsTheBatchAndTheOtherFamilies)
{
    UnreachableService unreachable;
    struct Case
    {
        Call call;
        int result;
        const char* printed;
    };
    const std::vector<Case> cases = {
        { [](char* r, int* l) { return user_add_batch_friends("a", "x,y", nullptr, r, l); },
            1,
            "=====>>>user_add_batch_friends 2:error 连接失败\n" },
        { [](char* r, int* l) { return user_add_batch_friends("a", "1,2,3,4,5,6,7,8", nullptr, r, l); },
            1,
            "user_add_batch_friends 1:error 连接失败\n" },
        { [](char* r, int* l) { return Client_AddShareFollower("a", "i", "x,01", r, l); },
            1,
            "***Client_AddShareFollower 2:error 连接失败\n" },
        { [](char* r, int* l) { return creategroup("a", "g", 0, r, l); }, 1, "creategroup:error 连接失败\n" },
        { [](char* r, int* l) { return Client_UploadShare("a", "", "i", "", "", "", 0, r, l); },
            1,
            "***Client_UploadShare:error 连接失败\n" },
        { [](char* r, int* l) { return Client_CreateStoreSyncFolder("a", "", "i", "", "", "", 0, r, l); },
            1,
            "***Client_CreateStoreSyncFolder 连接失败\n" },
        { [](char* r, int* l) { return Client_GetShares("a", r, l, 0); }, 1, "" },
        { [](char* r, int* l) { return SelectGroupMembers(1, r, l); }, 1, "" },
    };
    std::vector<ReplyBuffer> replies(cases.size());
    std::vector<int> results(cases.size(), -1);
    std::vector<std::string> outputs(cases.size());
    // Each case runs alone for its output, all of them side by side against the time-out.
    const std::string out = captureStdout([&] {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < cases.size(); ++i)
            threads.emplace_back([&, i] { results[i] = cases[i].call(replies[i].data(), &replies[i].length); });
        for (auto& thread : threads)
            thread.join();
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], cases[i].result);
        // An empty expected string means nothing is checked on the output for that case.
        if (*cases[i].printed) {
            EXPECT_NE(out.find(cases[i].printed), std::string::npos);
        }
    }
}

using OfflineFileTest = ClientCoreTest;

// An upload sends two requests on the "file" channel: a 64-byte permission request answered under
// "file:open" and a 344-byte file record answered under "file:info". Only an exact "1#" to the
// first leads on to the second. Any other first answer gives 3, and a second answer other than
// "1#" gives 4. A closed connection gives 2.
TEST_F(OfflineFileTest, UploadNeedsBothPermissionsAndKeepsTheSocketForTheData)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> answers; // "!close" closes instead of answering
        int result;
        bool socketOpen;
    };
    const std::vector<Case> cases = {
        { "allowed", { text("1#"), text("1#") }, 0, true },
        { "no permission: three characters", { text("1#x") }, 3, false },
        { "no permission: a refusal", { text("-1") }, 3, false },
        { "over quota", { text("1#"), text("quota") }, 4, false },
        { "over quota: a refusal", { text("1#"), text("-3") }, 4, false },
        { "transport error", { "!close" }, 2, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* keys[] = { "file:open", "file:info" };
        // Answers are matched to the two steps in order. A case with one answer never reaches the
        // second step's reply.
        for (size_t i = 0; i < c.answers.size(); ++i) {
            if (c.answers[i] == "!close")
                service().pushClose(keys[i]);
            else
                service().push(keys[i], c.answers[i]);
        }
        int sock = -1;
        ASSERT_EQ(Client_UploadOfflineFile("ann", "bo@example.invalid", "report.pdf", 5, 1, 3, &sock), c.result);
        // The socket is handed back even when the upload is refused. ClientCloseSock then shows
        // whether it was still open (0) or already closed (1).
        ASSERT_GE(sock, 0);
        const auto sent = service().takeRecords();
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(sent[0].channel, "file");
        EXPECT_EQ(sent[0].bytes, Bytes(64).number(0, 57).number(4, 1).text(12, "ann").str());
        if (c.result == 0 || c.result == 4) {
            ASSERT_EQ(sent.size(), 2u);
            // The text at 321 equals 1 × 4294967296 + 5, so the fifth argument (1) and the fourth
            // (5) make up one 64-bit value written in decimal. The 3 at offset 4 is the sixth
            // argument.
            EXPECT_EQ(sent[1].bytes,
                Bytes(344)
                    .number(0, 57)
                    .number(4, 3)
                    .text(8, "bo@example.invalid")
                    .text(58, "report.pdf")
                    .text(321, "4294967301")
                    .str());
        }
        // Only an accepted upload leaves the socket open, for the caller to close.
        EXPECT_EQ(ClientCloseSock(sock), c.socketOpen ? 0 : 1);
    }
    service().takeRecords();
}

// A download sends one 64-byte request with the file id at 12 on the socket the caller passes in,
// without opening a connection of its own. The user and the third argument may be null.
TEST_F(OfflineFileTest, DownloadAsksForTheFileOnTheGivenSocket)
{
    struct Case
    {
        const char* answer; // null: the server closes
        int result;
    };
    // Only an exact "1#" succeeds: "-1#" and "1#x" both give 3, and a closed connection gives 2.
    for (const Case c : { Case { "1#", 0 }, Case { "-1#", 3 }, Case { "1#x", 3 }, Case { nullptr, 2 } }) {
        SCOPED_TRACE(c.answer ? c.answer : "(closed)");
        if (c.answer)
            service().push("file:down", text(c.answer));
        else
            service().pushClose("file:down");
        int sock = connectToFileServer();
        ASSERT_GE(sock, 0);
        EXPECT_EQ(Client_DownloadOfflineFile(nullptr, "file-42", nullptr, &sock), c.result);
        const auto sent = service().takeRecords();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes, Bytes(64).number(0, 64).number(4, 1).number(8, 7).text(12, "file-42").str());
        // The caller's socket stays open after a refusal. Only the transport failure leaves it
        // closed, so closing it then returns 1.
        EXPECT_EQ(ClientCloseSock(sock), c.result == 2 ? 1 : 0);
    }
}

// When the file server cannot be reached the call returns 1 and leaves the socket variable at -1,
// unlike the refusals above, which still hand back a socket.
TEST_F(OfflineFileTest, UploadWithoutFileServerGivesOne)
{
    UnreachableService unreachable;
    int sock = -1;
    EXPECT_EQ(Client_UploadOfflineFile("ann", "bo", "f", 1, 0, 0, &sock), 1);
    EXPECT_EQ(sock, -1);
}
