// Login steps, the hole-punching presence, peer messages, group answers and peer sockets.

#include "ClientCoreFixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "clientcore.h"

namespace {

// The head {153, count, len} followed by its own first len bytes, so opening(2, 12) is the 12-byte
// head sent twice. In the tests below, count equals the number of requests that follow on the
// opening's connection: 2 in step one, 4 in step two and 5 in the integrated login.
std::string opening(int32_t count, int32_t len)
{
    const std::string head = Bytes(12).number(0, 153).number(4, count).number(8, len).str();
    return head + head.substr(0, static_cast<size_t>(len));
}

// A zero-filled 50-byte field with the user at offset 0. It is the payload of commands 32 and 51.
std::string userRecord(const std::string& user)
{
    return Bytes(50).text(0, user).str();
}

// The control channel's packets in the order received, which the tests compare with text datagrams
// such as "MSG\n<mac>\n<text>".
std::vector<std::string> datagrams(const std::vector<PeerRecord>& records)
{
    std::vector<std::string> out;
    for (const PeerRecord& record : records) {
        if (record.channel == "ctl")
            out.push_back(record.bytes);
    }
    return out;
}

// The first int32 of each request packet, which is its command.
std::vector<int> commands(const std::vector<PeerRecord>& records)
{
    std::vector<int> out;
    for (const PeerRecord& record : requests(records))
        out.push_back(intAt(record.bytes, 0));
    return out;
}

// Each attempt of a fetch begins with its own opening, so this counts the attempts.
int openings(const std::vector<PeerRecord>& records)
{
    int n = 0;
    for (int command : commands(records))
        n += command == 153;
    return n;
}

// A fresh current folder for the error log, with or without its LOG_TEXT folder.
class LogFolder
{
public:
    // Makes the temporary folder the process's current folder until the destructor restores the
    // previous one, so the library's relative log paths land inside it. withLogText decides
    // whether the LOG_TEXT subfolder exists, and that chooses which file the library logs to.
    explicit LogFolder(bool withLogText)
    {
        char pattern[] = "/tmp/clientcore-log-XXXXXX";
        m_path = mkdtemp(pattern);
        if (withLogText)
            mkdir((m_path + "/LOG_TEXT").c_str(), 0700);
        m_previous = getcwd(nullptr, 0);
        EXPECT_EQ(chdir(m_path.c_str()), 0);
    }
    ~LogFolder()
    {
        EXPECT_EQ(chdir(m_previous), 0);
        free(m_previous);
        // Removes the folder and everything in it through the shell.
        std::system(("rm -rf '" + m_path + "'").c_str());
    }
    std::string read(const std::string& name) const
    {
        std::ifstream file(m_path + "/" + name);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }
    bool exists(const std::string& name) const { return access((m_path + "/" + name).c_str(), F_OK) == 0; }

private:
    std::string m_path;
    char* m_previous = nullptr;
};

// The search resumes one byte after each match, so overlapping matches count: "aa" occurs twice in
// "aaa".
size_t count(const std::string& haystack, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace

using LoginTest = ClientCoreTest;

// Each case scripts the answer to login request 50 and, where a machine request is expected, to
// request 32. Only "1#" and "-3#" count as success; "1#x" and "-1#" give 2, a closed connection
// gives 1, and a failed machine request gives 3.
TEST_F(LoginTest, FirstStepAcceptsOnlyItsTwoSuccessRepliesThenAsksForTheMachines)
{
    struct Case
    {
        const char* user;
        const char* loginReply; // null: the service closes instead of answering
        bool macFails;
        int result;
        const char* macAskedFor; // null: no machine request
    };
    const Case cases[] = {
        { "frank", "1#", false, 0, "frank" },
        { "frank", "-3#", false, 0, "frank" },
        { "", "1#", false, 0, "ee" },
        { "frank", "1#x", false, 2, nullptr },
        { "frank", "-1#", false, 2, nullptr },
        { "frank", nullptr, false, 1, nullptr },
        { "frank", "1#", true, 3, "frank" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + (c.loginReply ? c.loginReply : "(closed)"));
        // A pushed answer serves only the next request of that command.
        if (c.loginReply)
            service().push("req:50", text(c.loginReply));
        else
            service().pushClose("req:50");
        if (c.macFails)
            service().pushClose("req:32");
        else if (c.macAskedFor)
            service().push("req:32", text("1#M1#"));
        ReplyBuffer login, macs;
        EXPECT_EQ(Client_UserLogin_Integrate_step1(
                      c.user, "pw", "3rd", login.data(), &login.length, macs.data(), &macs.length),
            c.result);
        // Every case starts with opening(2, 12) and the 150-byte login record: user at 0, password
        // at 50, the third text at 100.
        const auto sent = requests(service().takeRecords());
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[0].bytes, opening(2, 12));
        EXPECT_EQ(sent[1].bytes, requestPacket(50, Bytes(150).text(0, c.user).text(50, "pw").text(100, "3rd").str()));
        if (c.macAskedFor) {
            ASSERT_EQ(sent.size(), 3u);
            EXPECT_EQ(sent[2].bytes, requestPacket(32, userRecord(c.macAskedFor)));
        } else {
            EXPECT_EQ(sent.size(), 2u);
        }
        // On success both buffers hold the service's text. 5 is the length of "1#M1#" without its
        // NUL.
        if (c.result == 0) {
            EXPECT_EQ(login.textValue(), c.loginReply);
            EXPECT_EQ(macs.textValue(), "1#M1#");
            EXPECT_EQ(macs.length, 5);
        }
    }
}

TEST_F(LoginTest, MachineCodeUploadLowersACopyOfTheUserAndLogsTheMachineIn)
{
    const char user[] = "Grace@Example.Invalid"; // read-only: the caller's text must stay as it is
    service().push("req:34", text("1#code-ok"));
    ReplyBuffer reply;
    ASSERT_EQ(userlogin_createlist(user, "MACHINE-1", reply.data(), &reply.length), 1);
    EXPECT_STREQ(user, "Grace@Example.Invalid");
    EXPECT_EQ(reply.textValue(), "1#code-ok");
    const auto sent = service().takeRecords();
    const auto req = requests(sent);
    ASSERT_EQ(req.size(), 1u);
    // Request 34 carries the lowered user at 0 and the machine at 50. Three control datagrams
    // follow it, in the order LOGIN, LOGINSERVER, USERLIST.
    EXPECT_EQ(req[0].bytes, requestPacket(34, Bytes(150).text(0, "grace@example.invalid").text(50, "MACHINE-1").str()));
    EXPECT_EQ(datagrams(sent),
        (std::vector<std::string> { "LOGIN\ngrace@example.invalid\nMACHINE-1", "LOGINSERVER", "USERLIST" }));

    // A refused machine login fails; a refused user list does not.
    service().push("ctl:LOGIN", "NO");
    // These failures show only in printed text, so standard output is captured.
    std::string out
        = captureStdout([&] { EXPECT_EQ(userlogin_createlist(user, "M", reply.data(), &reply.length), 0); });
    EXPECT_NE(out.find("Login--->fail"), std::string::npos);
    service().push("ctl:LOGINSERVER", "NO");
    out = captureStdout([&] { EXPECT_EQ(userlogin_createlist(user, "M", reply.data(), &reply.length), 0); });
    EXPECT_NE(out.find("LoginForServer--->fail"), std::string::npos);
    service().push("ctl:USERLIST", "NO");
    // A refused user list still gives 1.
    EXPECT_EQ(userlogin_createlist(user, "M", reply.data(), &reply.length), 1);

    // A machine-code request without an answer fails before the machine login.
    service().pushClose("req:34");
    EXPECT_EQ(userlogin_createlist(user, "M", reply.data(), &reply.length), 0);
    service().takeRecords();
}

TEST_F(LoginTest, SecondStepFetchesTheUserDataIntoEachReply)
{
    // The machine-code request 34 comes first. Then come opening(4, 12) and the four fetches 51,
    // 23, 39 and 66, each copying its answer into its own buffer; 9 is the length of "1#pending".
    service().push("req:34", text("1#machine"));
    service().push("req:51", text("1#data"));
    service().push("req:23", text("1#friends"));
    service().push("req:39", text("1#messages"));
    service().push("req:66", text("1#pending"));
    ReplyBuffer data, friends, messages, pending;
    LogFolder logs(true);
    ASSERT_EQ(Client_UserLogin_Integrate_step2("hank",
                  "MC",
                  data.data(),
                  &data.length,
                  friends.data(),
                  &friends.length,
                  messages.data(),
                  &messages.length,
                  pending.data(),
                  &pending.length),
        0);
    EXPECT_EQ(data.textValue(), "1#data");
    EXPECT_EQ(friends.textValue(), "1#friends");
    EXPECT_EQ(messages.textValue(), "1#messages");
    EXPECT_EQ(pending.textValue(), "1#pending");
    EXPECT_EQ(pending.length, 9);
    const auto sent = requests(service().takeRecords());
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(intAt(sent[0].bytes, 0), 34);
    EXPECT_EQ(sent[1].bytes, opening(4, 12));
    EXPECT_EQ(sent[2].bytes, requestPacket(51, userRecord("hank")));
    EXPECT_EQ(commands(sent), (std::vector<int> { 34, 153, 51, 23, 39, 66 }));
}

TEST_F(LoginTest, SecondStepTriesTheFetchThreeTimesAndLogsTheLastFailure)
{
    {
        // The first fetch breaks off, the second succeeds: nothing is logged.
        LogFolder logs(true);
        // A single closed answer costs one attempt: the second opening succeeds and no log file is
        // written.
        service().pushClose("req:23");
        ReplyBuffer d, f, m, p;
        EXPECT_EQ(Client_UserLogin_Integrate_step2(
                      "ivy", "MC", d.data(), &d.length, f.data(), &f.length, m.data(), &m.length, p.data(), &p.length),
            0);
        EXPECT_EQ(openings(service().takeRecords()), 2);
        EXPECT_FALSE(logs.exists("LOG_TEXT/kz_net_err.log"));
    }
    {
        LogFolder logs(true);
        // Three closed answers use up all three attempts and give 6. The log then holds the retry
        // message once, and its four line ends make two entries.
        for (int i = 0; i < 3; ++i)
            service().pushClose("req:39");
        ReplyBuffer d, f, m, p;
        EXPECT_EQ(Client_UserLogin_Integrate_step2(
                      "ivy", "MC", d.data(), &d.length, f.data(), &f.length, m.data(), &m.length, p.data(), &p.length),
            6);
        EXPECT_EQ(openings(service().takeRecords()), 3);
        const std::string log = logs.read("LOG_TEXT/kz_net_err.log");
        EXPECT_EQ(count(log, "调取用户信息等数据，尝试3次依然失败！错误结果如下：\n"), 1u);
        // asctime's line, the message and a line end per entry: two entries.
        EXPECT_EQ(count(log, "\n"), 4u);
    }
    {
        // A refused machine login: kind 10 goes to the unusual-errors file, or, without the
        // LOG_TEXT folder, to the file of all errors.
        LogFolder logs(true);
        // A "NO" to the LOGIN datagram makes step two return 3.
        service().push("ctl:LOGIN", "NO");
        ReplyBuffer d, f, m, p;
        EXPECT_EQ(Client_UserLogin_Integrate_step2(
                      "ivy", "MC", d.data(), &d.length, f.data(), &f.length, m.data(), &m.length, p.data(), &p.length),
            3);
        EXPECT_NE(logs.read("LOG_TEXT/unusual_err.log").find("上传机器码失败！\n"), std::string::npos);
    }
    {
        // The same failure without LOG_TEXT goes to all_err_info.log in the current folder.
        LogFolder logs(false);
        service().push("ctl:LOGIN", "NO");
        ReplyBuffer d, f, m, p;
        EXPECT_EQ(Client_UserLogin_Integrate_step2(
                      "ivy", "MC", d.data(), &d.length, f.data(), &f.length, m.data(), &m.length, p.data(), &p.length),
            3);
        EXPECT_NE(logs.read("all_err_info.log").find("上传机器码失败！\n"), std::string::npos);
    }
    service().takeRecords();
}

TEST_F(LoginTest, IntegratedLoginAnnouncesItsFiveRequestsAndRunsThemInOrder)
{
    // One answer is pushed for each of the six requests that the integrated login makes.
    service().push("req:50", text("1#welcome"));
    service().push("req:34", text("1#machine"));
    service().push("req:51", text("1#data"));
    service().push("req:23", text("1#friends"));
    service().push("req:32", text("1#M1#"));
    service().push("req:39", text("1#messages"));
    ReplyBuffer login, data, friends, macs, messages;
    ASSERT_EQ(Client_UserLogin_Integrate("jack",
                  "pw",
                  "",
                  "MC",
                  login.data(),
                  &login.length,
                  data.data(),
                  &data.length,
                  friends.data(),
                  &friends.length,
                  macs.data(),
                  &macs.length,
                  messages.data(),
                  &messages.length,
                  0,
                  0),
        0);
    EXPECT_EQ(login.textValue(), "1#welcome");
    EXPECT_EQ(data.textValue(), "1#data");
    EXPECT_EQ(friends.textValue(), "1#friends");
    EXPECT_EQ(macs.textValue(), "1#M1#");
    EXPECT_EQ(messages.textValue(), "1#messages");
    const auto sent = requests(service().takeRecords());
    ASSERT_EQ(sent.size(), 7u);
    // The opening announces five requests, and commands come in the order 153, 50, 34, 51, 23, 32,
    // 39.
    EXPECT_EQ(sent[0].bytes, opening(5, 12));
    EXPECT_EQ(commands(sent), (std::vector<int> { 153, 50, 34, 51, 23, 32, 39 }));
    // The last request shares the opening's connection, while the machine-code request 34 goes
    // over a connection of its own.
    EXPECT_EQ(sent[0].connection, sent[6].connection);
    EXPECT_NE(sent[0].connection, sent[2].connection);

    struct Failure
    {
        const char* closes;
        int result;
    };
    // Closing one request at a time shows the result code of each step: 1 for login, 3 for machine
    // code, then 4 to 7 for 51, 23, 32 and 39. Code 2 is a refused login, checked below.
    for (const Failure f : { Failure { "req:50", 1 },
             Failure { "req:34", 3 },
             Failure { "req:51", 4 },
             Failure { "req:23", 5 },
             Failure { "req:32", 6 },
             Failure { "req:39", 7 } }) {
        SCOPED_TRACE(f.closes);
        service().pushClose(f.closes);
        EXPECT_EQ(Client_UserLogin_Integrate("jack",
                      "pw",
                      "",
                      "MC",
                      login.data(),
                      &login.length,
                      data.data(),
                      &data.length,
                      friends.data(),
                      &friends.length,
                      macs.data(),
                      &macs.length,
                      messages.data(),
                      &messages.length,
                      0,
                      0),
            f.result);
    }
    // A refused login returns 2 but still copies the service's text into the login buffer.
    service().push("req:50", text("-1#"));
    EXPECT_EQ(Client_UserLogin_Integrate("jack",
                  "pw",
                  "",
                  "MC",
                  login.data(),
                  &login.length,
                  data.data(),
                  &data.length,
                  friends.data(),
                  &friends.length,
                  macs.data(),
                  &macs.length,
                  messages.data(),
                  &messages.length,
                  0,
                  0),
        2);
    EXPECT_EQ(login.textValue(), "-1#");
    service().takeRecords();
}

using PeerMessageTest = ClientCoreTest;

TEST_F(PeerMessageTest, MessageGoesToEveryMachineThatTheListCloses)
{
    struct Case
    {
        const char* macReply;
        int online;
        std::vector<std::string> messaged;
    };
    // Every machine name closed by a '#' gets a message, so "1#A#B" messages only A. online is 1
    // when any machine is listed, 0 for "1#" and -1 for a refusal or an empty reply, while the
    // call itself returns 0 each time.
    const Case cases[] = {
        { "1#", 0, {} },
        { "1#A#B#", 1, { "A", "B" } },
        { "1#A#B", 1, { "A" } },
        { "-1#", -1, {} },
        { "", -1, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.macReply);
        service().push("req:32", text(c.macReply));
        // It starts at 9 so that each case shows the value was written.
        int online = 9;
        EXPECT_EQ(Client_SendPeerEmailMsg("kim@example.invalid", "hello", &online), 0);
        EXPECT_EQ(online, c.online);
        const auto sent = service().takeRecords();
        ASSERT_EQ(requests(sent).size(), 1u);
        EXPECT_EQ(requests(sent)[0].bytes, requestPacket(32, userRecord("kim@example.invalid")));
        std::vector<std::string> expected;
        for (const std::string& mac : c.messaged)
            expected.push_back("MSG\n" + mac + "\nhello");
        EXPECT_EQ(datagrams(sent), expected);
    }
}

TEST_F(PeerMessageTest, PlainMessageAndLogoutGoToTheHolePunchingService)
{
    // Both go out as control datagrams. The logout text ends with the call's last argument, 5.
    EXPECT_EQ(Client_SendPeerMsg("MAC-9", "ping"), 0);
    EXPECT_EQ(DBuserlogout("lee", nullptr, nullptr, nullptr, 5), 0);
    EXPECT_EQ(datagrams(service().takeRecords()), (std::vector<std::string> { "MSG\nMAC-9\nping", "LOGOUT\nlee\n5" }));
}

TEST_F(PeerMessageTest, FriendRequestAsksTheFriendsMachinesBeforeTheService)
{
    ReplyBuffer reply;
    // Online friend: the peer message is the request.
    service().push("req:32", text("1#FM#"));
    ASSERT_EQ(user_add_group_friend("mia", "ned", 1, reply.data(), &reply.length, "hi"), 0);
    EXPECT_EQ(reply.textValue(), "1#");
    auto sent = service().takeRecords();
    EXPECT_EQ(commands(sent), (std::vector<int> { 32 }));
    EXPECT_EQ(datagrams(sent), (std::vector<std::string> { "MSG\nFM\nMsgOfAddFriend,mia,ned," }));

    service().push("req:32", text("-1#"));
    ASSERT_EQ(user_add_group_friend("mia", "ned", 1, reply.data(), &reply.length, "hi"), 0);
    EXPECT_EQ(reply.textValue(), "-1#");
    EXPECT_EQ(commands(service().takeRecords()), (std::vector<int> { 32 }));

    // Known but offline: request 67 with the note.
    service().push("req:32", text("1#"));
    // With no machines listed, request 67 follows, carrying a 300-byte record: user at 0, friend
    // at 50, note at 100.
    service().push("req:67", text("1#queued"));
    ASSERT_EQ(user_add_group_friend("mia", "ned", 1, reply.data(), &reply.length, "hi"), 0);
    EXPECT_EQ(reply.textValue(), "1#queued");
    sent = requests(service().takeRecords());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].bytes, requestPacket(67, Bytes(300).text(0, "mia").text(50, "ned").text(100, "hi").str()));

    // Types 2 and 3 go straight to commands 18 and 35 with the two names in a 100-byte record,
    // without asking for machines. Type 9 sends command 0 in the same record.
    for (const auto& typed : { std::make_pair(2, 18), std::make_pair(3, 35), std::make_pair(9, 0) }) {
        ASSERT_EQ(user_add_group_friend("mia", "ned", typed.first, reply.data(), &reply.length, "hi"), 0);
        sent = requests(service().takeRecords());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes, requestPacket(typed.second, Bytes(100).text(0, "mia").text(50, "ned").str()));
    }

    // A "," would add fields to the peer message: refused here, nothing sent.
    ASSERT_EQ(user_add_group_friend("mia", "ned,forged", 1, reply.data(), &reply.length, "hi"), 0);
    // 3 is the length of "-5#" without its NUL.
    EXPECT_EQ(reply.textValue(), "-5#");
    EXPECT_EQ(reply.length, 3);
    EXPECT_TRUE(service().takeRecords().empty());
}

TEST_F(PeerMessageTest, GroupMembersHearOfAnAnswerOnlyWhenTheServiceAgreed)
{
    struct Case
    {
        const char* name;
        int (*call)(const char*, int, char*, int*);
        int command;
        const char* kind;
    };
    // Each call sends its command with a 56-byte record: user at 0, group number at 52. A TELL
    // datagram with group, user and kind goes out only when the answer is exactly "1#", not for
    // "1#ok" or "-1#".
    const Case cases[] = {
        { "agree", agree_join_group, 16, "1" },
        { "refuse", refuse_join_group, 9, "2" },
        { "delete", Client_DeleteGroup, 49, "3" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* answer : { "1#", "1#ok", "-1#" }) {
            SCOPED_TRACE(answer);
            service().push("req:" + std::to_string(c.command), text(answer));
            ReplyBuffer reply;
            ASSERT_EQ(c.call("olga", 42, reply.data(), &reply.length), 0);
            EXPECT_EQ(reply.textValue(), answer);
            const auto sent = service().takeRecords();
            ASSERT_EQ(requests(sent).size(), 1u);
            EXPECT_EQ(
                requests(sent)[0].bytes, requestPacket(c.command, Bytes(56).text(0, "olga").number(52, 42).str()));
            const std::vector<std::string> told = std::string(answer) == "1#"
                ? std::vector<std::string> { std::string("TELL\n42\nolga\n") + c.kind }
                : std::vector<std::string> {};
            EXPECT_EQ(datagrams(sent), told);
        }
    }
}

TEST_F(PeerMessageTest, PeerSocketCarriesTheMessageAndTheRawCalls)
{
    ReplyBuffer reply;
    // userlogin_createlist sets the machine name that the relay request below carries.
    ASSERT_EQ(userlogin_createlist("pat", "OWN-MAC", reply.data(), &reply.length), 1);
    service().takeRecords();

    int sock = -1;
    ASSERT_NE(Client_UserNetHoles("PEER-MAC", "1000", &sock), 0);
    ASSERT_GE(sock, 0);
    EXPECT_EQ(ClientSend(sock, "abc", 3), 0);
    char buffer[16] = {};
    int received = 0;
    EXPECT_EQ(ClientRecv(sock, buffer, sizeof(buffer), &received), 0);
    EXPECT_EQ(std::string(buffer, received), "abc");

    // The relay first gets a 200-byte record with the caller's machine at 0 and the peer's at 100,
    // then a 20-byte record holding "1000", then the raw bytes sent.
    auto sent = service().takeRecords();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, Bytes(200).text(0, "OWN-MAC").text(100, "PEER-MAC").str());
    EXPECT_EQ(sent[1].bytes, Bytes(20).text(0, "1000").str());
    EXPECT_EQ(sent[2].bytes, "abc");

    // A second close returns 1. Send and receive on the closed socket also return 1 and print
    // their errors.
    EXPECT_EQ(ClientCloseSock(sock), 0);
    EXPECT_EQ(ClientCloseSock(sock), 1);
    const std::string out = captureStdout([&] {
        EXPECT_EQ(ClientSend(sock, "x", 1), 1);
        EXPECT_EQ(ClientRecv(sock, buffer, sizeof(buffer), &received), 1);
    });
    EXPECT_NE(out.find("ClientSend error:"), std::string::npos);
    EXPECT_NE(out.find("ClientRecv error:"), std::string::npos);

    // When the relay refuses, the call returns 0 and leaves the socket at -1.
    service().push("relay", "refuse");
    int refused = -1;
    EXPECT_EQ(Client_UserNetHoles("PEER-MAC", "1000", &refused), 0);
    EXPECT_EQ(refused, -1);
    service().takeRecords();
}

TEST_F(LoginTest, UnreachableServiceFailsEveryLoginAndGroupCall)
{
    // All eight calls run at once in their own threads while the ports point at the silent UDP
    // port. They are joined inside the capture, so the output of every call is caught.
    UnreachableService unreachable;
    ReplyBuffer a, b, c, d, e;
    std::vector<std::thread> calls;
    int results[8];
    std::fill(std::begin(results), std::end(results), -1);
    const std::string out = captureStdout([&] {
        calls.emplace_back([&] {
            results[0] = Client_UserLogin_Integrate_step1("u", "p", "", a.data(), &a.length, b.data(), &b.length);
        });
        calls.emplace_back([&] {
            ReplyBuffer f, g, h, i, j;
            results[1] = Client_UserLogin_Integrate("u",
                "p",
                "",
                "MC",
                f.data(),
                &f.length,
                g.data(),
                &g.length,
                h.data(),
                &h.length,
                i.data(),
                &i.length,
                j.data(),
                &j.length,
                0,
                0);
        });
        calls.emplace_back([&] { results[2] = userlogin_createlist("u", "MC", c.data(), &c.length); });
        calls.emplace_back([&] { results[3] = user_add_group_friend("u", "f", 2, d.data(), &d.length, ""); });
        calls.emplace_back([&] { results[4] = agree_join_group("u", 1, e.data(), &e.length); });
        calls.emplace_back([&] {
            ReplyBuffer r;
            results[5] = refuse_join_group("u", 1, r.data(), &r.length);
        });
        calls.emplace_back([&] {
            ReplyBuffer r;
            results[6] = Client_DeleteGroup("u", 1, r.data(), &r.length);
        });
        calls.emplace_back([&] {
            int sock = -1;
            results[7] = Client_UserNetHoles("PEER", "1000", &sock);
        });
        for (auto& call : calls)
            call.join();
    });
    // The login and group calls give 1, while userlogin_createlist and Client_UserNetHoles give 0.
    // No reply buffer is written.
    EXPECT_EQ(std::vector<int>(results, results + 8), (std::vector<int> { 1, 1, 0, 1, 1, 1, 1, 0 }));
    for (const char* name : { "userlogin_createlist",
             "user_add_group_friend",
             "agree_join_group",
             "refuse_join_group",
             "Client_DeleteGroup" })
        EXPECT_NE(out.find(std::string(name) + ":error 连接失败\n"), std::string::npos) << name;
    EXPECT_TRUE(a.untouched() && b.untouched() && c.untouched() && d.untouched() && e.untouched());
}

// The transport's threads (UDT's collector and each connection's queues) are the library's: it
// ends them when it is unloaded, or at exit, before the transport's globals go. A thread left
// running then frees those globals a second time (a double free at the exit of a process that
// had signed in) or runs on in unloaded code. Loaded, used and unloaded again three times in a
// process of its own, the library leaves only that process's thread.
TEST_F(LoginTest, TheUnloadedLibraryLeavesNoThreadOfItsOwnRunning)
{
    // UNLOAD_PROBE and CLIENTCORE_LIBRARY come from the build. Standard error is merged so that
    // the probe's whole output shows when the check fails.
    const std::string command = std::string("'") + UNLOAD_PROBE + "' '" + CLIENTCORE_LIBRARY + "' 2>&1";
    std::FILE* probe = ::popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof(chunk), probe))
        output += chunk;
    const int status = ::pclose(probe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
    EXPECT_NE(output.find("round 3: signed in 1, threads 1"), std::string::npos) << output;
    service().takeRecords();
}

// Connections close one after another while another thread keeps duplicating standard output,
// as captureStdout does; under ctest standard output is a socketpair. When a duplicate took the
// number of a closed connection's UDP socket, UDT's receiving thread waited on it for good and
// every later connect hung (see StdoutBehindPipe). A process wedged like that cannot be freed:
// it fails and ends.
TEST_F(LoginTest, RequestsGoOnWhileStandardOutputIsDuplicated)
{
    std::atomic<bool> done { false };
    // Takes and frees four descriptor numbers over and over, the low numbers that a closed
    // connection's UDP socket gives back.
    std::thread duplicator([&] {
        while (!done) {
            int copies[4];
            for (int& copy : copies)
                copy = ::dup(1);
            for (int copy : copies)
                ::close(copy);
        }
    });
    std::future<int> requests = std::async(std::launch::async, [] {
        // Long enough for UDT's collector, which runs once a second, to end the queues of
        // connections closed more than a second before.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        int failed = 0;
        // At least 40 requests and at least four seconds, whichever takes longer.
        for (int sent = 0; sent < 40 || std::chrono::steady_clock::now() < end; ++sent) {
            ReplyBuffer reply;
            if (Client_getuserinfo("ann", reply.data(), &reply.length) != 0)
                ++failed;
        }
        return failed;
    });
    // Threads that stall this way cannot be joined, so the process flushes its output so that the
    // failure shows, then ends with status 1.
    if (requests.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the requests stalled";
        std::fflush(stdout);
        std::_Exit(1);
    }
    // The duplicator stops only after the requests have finished, so it runs during all of them.
    done = true;
    duplicator.join();
    EXPECT_EQ(requests.get(), 0);
    service().takeRecords();
}
