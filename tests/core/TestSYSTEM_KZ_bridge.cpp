/*
 * Checks the bridge class SYSTEM_KZ against a stub library held by the BridgeStubTest fixture.
 * Each test queues return values with results or a reply with setReply, calls a bridge method,
 * then reads what the stub recorded through callCount and arguments. arguments indexes calls from
 * 0 and records numbers and handles as decimal text. loadNoLibrary switches to having no library,
 * so several tests end by checking each method's failure value. Calls made on worker threads are
 * awaited with waitForCall before their arguments are read, and the last three tests use only text
 * helpers with no fixture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>

#include "BridgeStubFixture.h"
#include "SYSTEM_KZ.h"

namespace {

// The stub records a connection handle as decimal text, so expected argument lists compare against
// this form.
const std::string CONNECTION_TEXT = decimalText(static_cast<std::uintptr_t>(STUB_CONNECTION));
// Longer than any fixed text field the bridge fills, so truncation shows in the recorded
// arguments.
const std::string LONG_TEXT(2000, 'x');
// The part of LONG_TEXT that a fixed text field passes on.
const std::string CUT_TEXT(1024, 'x');

using Arguments = std::vector<std::string>;

TEST_F(BridgeStubTest, LoginUserIsTrueOnlyForAnAcceptedLogin)
{
    loadStub();
    SYSTEM_KZ kz;
    const struct
    {
        long long answer;
        bool signedIn;
    } cases[] = { { 0, true }, { 1, false }, { 2, false }, { 4, false }, { -2, false }, { -3, false } };
    // Only an answer of 0 counts as signed in; positive and negative codes alike give false.
    for (const auto& c : cases) {
        m_stub.results("DLL_login_user", { c.answer });
        EXPECT_EQ(kz.LoginUser("bob"), c.signedIn) << c.answer;
    }
    // The two extra texts are passed empty on every call.
    EXPECT_EQ(m_stub.arguments("DLL_login_user"), (Arguments { "bob", "", "" }));

    // The text arrives in a 1025-byte buffer: 1024 bytes of it.
    kz.LoginUser(LONG_TEXT);
    // Six cases came before, so index 6 is this seventh call.
    EXPECT_EQ(m_stub.arguments("DLL_login_user", 6), (Arguments { CUT_TEXT, "", "" }));

    loadNoLibrary();
    EXPECT_FALSE(kz.LoginUser("bob"));
}

TEST_F(BridgeStubTest, UploadImageDataCarriesAtMostOneBufferOfPictureData)
{
    loadStub();
    SYSTEM_KZ kz;
    const QByteArray full(65536, 'p');
    // The first call answers 0, which UploadImageData reports as true; the second answers 3,
    // reported as false.
    m_stub.results("DLL_upimagedata", { 0, 3 });
    EXPECT_TRUE(kz.UploadImageData("alice", full));
    EXPECT_FALSE(kz.UploadImageData(LONG_TEXT, QByteArray("ab")));
    // The length follows the bytes as decimal text, and 65536 bytes, exactly one full buffer, are
    // still accepted.
    EXPECT_EQ(m_stub.arguments("DLL_upimagedata", 0), (Arguments { "alice", full.toStdString(), "65536" }));
    EXPECT_EQ(m_stub.arguments("DLL_upimagedata", 1), (Arguments { CUT_TEXT, "ab", "2" }));

    // One byte more than the buffer holds is refused before the library is asked.
    EXPECT_FALSE(kz.UploadImageData("alice", QByteArray(65537, 'p')));
    EXPECT_EQ(m_stub.callCount("DLL_upimagedata"), 2);
}

TEST_F(BridgeStubTest, SendAddFriendTriesThreeTimesUntilAccepted)
{
    loadStub();
    SYSTEM_KZ kz;
    char user[] = "alice";
    char friendEmail[] = "bob@example.com";

    // The first attempt answers 5, so the call is repeated; the second answers 0 and ends the
    // loop, leaving 9 unused.
    m_stub.results("DLL_sendAddfriend", { 5, 0, 9 });
    // The final number reaches the library as decimal text.
    EXPECT_EQ(kz.SendAddFriend(user, friendEmail, "hi", 1), 0);
    EXPECT_EQ(m_stub.callCount("DLL_sendAddfriend"), 2);
    EXPECT_EQ(m_stub.arguments("DLL_sendAddfriend", 1), (Arguments { "alice", "bob@example.com", "hi", "1" }));

    m_stub.reset();
    m_stub.results("DLL_sendAddfriend", { 4 });
    // The note arrives as valid UTF-8, cut to the 1025-byte field.
    EXPECT_EQ(kz.SendAddFriend(user, friendEmail, "a\xff" + LONG_TEXT, 2), 4);
    // Every attempt answers 4, so all three are made and the last answer is returned.
    EXPECT_EQ(m_stub.callCount("DLL_sendAddfriend"), 3);
    // The 0xff byte becomes a valid three-byte sequence, so 1 + 3 + 1020 = 1024 bytes fill the
    // field and the rest of LONG_TEXT is dropped.
    EXPECT_EQ(m_stub.arguments("DLL_sendAddfriend", 2)[2], "a\xEF\xBF\xBD" + std::string(1020, 'x'));

    loadNoLibrary();
    // Without a library the call returns -1.
    EXPECT_EQ(kz.SendAddFriend(user, friendEmail, "hi", 1), -1);
}

TEST_F(BridgeStubTest, GetUserMsgMakesTheReplyValidUtf8InPlace)
{
    loadStub();
    SYSTEM_KZ kz;
    char user[] = "alice";
    // A 65535-byte buffer is big enough for the reply; the 100-byte one below is not.
    std::vector<char> buffer(65535, '\0');
    m_stub.setReply("DLL_getGetUserMsg", "msg\xff!");
    m_stub.results("DLL_getGetUserMsg", { 1 });
    // The library's answer 1 is returned unchanged, and the reply is repaired inside the caller's
    // buffer.
    EXPECT_EQ(kz.GetUserMsg(user, buffer.data(), static_cast<int>(buffer.size())), 1);
    // The lone 0xff byte is replaced by a three-byte sequence, so the text grows by two bytes.
    EXPECT_EQ(std::string(buffer.data()), "msg\xEF\xBF\xBD!");

    // A buffer smaller than the library's reply is refused without a call.
    std::vector<char> small(100, '\0');
    // -2 is the refusal value; the count below stays at the one earlier call.
    EXPECT_EQ(kz.GetUserMsg(user, small.data(), static_cast<int>(small.size())), -2);
    EXPECT_EQ(m_stub.callCount("DLL_getGetUserMsg"), 1);
}

TEST_F(BridgeStubTest, SendMessageToUserMacsMessagesEachListedMachine)
{
    loadStub();
    SYSTEM_KZ kz;
    char user[] = "alice";
    const struct
    {
        const char* list;
        int result;
        std::vector<std::string> macs;
    } cases[] = {
        { "h#AA:BB:CC:DD:EE,x#short#t", 0, { "AA:BB:CC:DD:EE" } },
        { "1#PC1alicecomA,192.168.1.2#PC1alicecomB#", 0, { "PC1alicecomA", "PC1alicecomB" } },
        { "1#short#", 0, {} },
        { "1#", 1, {} },
        { "1#PC1alicecomA", 1, {} },
        { "", 1, {} },
    };
    // The reply is split at '#'. The first field is skipped, and each later field closed by '#' is
    // cut at any ',' and messaged unless it is too short, like "short". An unclosed last field
    // such as "t" or "PC1alicecomA" is never messaged. The result is 0 once at least one closed
    // field follows the first, even if nothing is sent, and 1 otherwise, as for "1#" or an empty
    // reply.
    for (const auto& c : cases) {
        // Reset so each case's call count starts from zero.
        m_stub.reset();
        m_stub.setReply("DLL_getuserAllMac", c.list);
        EXPECT_EQ(kz.SendMessageToUserMacs(user, "hello"), c.result) << c.list;
        // ASSERT stops the loop before arguments is asked for calls that were never made.
        ASSERT_EQ(m_stub.callCount("DLL_sendmessagetoMac"), static_cast<int>(c.macs.size())) << c.list;
        for (size_t i = 0; i < c.macs.size(); ++i) {
            EXPECT_EQ(m_stub.arguments("DLL_sendmessagetoMac", static_cast<int>(i)),
                (Arguments { "alice", c.macs[i], "hello" }))
                << c.list;
        }
    }
    // The list request gets the user and an output argument that the stub records as "out".
    EXPECT_EQ(m_stub.arguments("DLL_getuserAllMac"), (Arguments { "alice", "out" }));

    loadNoLibrary();
    // With no library there is no list, which gives 1 like an empty reply.
    EXPECT_EQ(kz.SendMessageToUserMacs(user, "hello"), 1);
}

TEST_F(BridgeStubTest, ContCloseClearsTheVariableAndClosesOnce)
{
    loadStub();
    SYSTEM_KZ kz;
    // ContConnect returns the library's handle unchanged.
    m_stub.results("DLL_Cont_connect", { STUB_CONNECTION });
    std::intptr_t connection = kz.ContConnect("127.0.0.1", "@C++peer", "type");
    ASSERT_EQ(connection, STUB_CONNECTION);

    // ContSend inverts the library's answer: 1 gives 0 and 0 gives 1.
    m_stub.results("DLL_Cont_send", { 1, 0 });
    EXPECT_EQ(kz.ContSend(connection, "abc", 3), 0);
    EXPECT_EQ(kz.ContSend(connection, "abc", 3), 1);
    m_stub.results("DLL_Cont_recv", { 0 });
    char buffer[16];
    int received = 0;
    // A library answer of 0 from receive also comes back as 1.
    EXPECT_EQ(kz.ContRecv(connection, buffer, sizeof(buffer), &received), 1);
    m_stub.results("DLL_add_socket_list", { 1 });
    // AddSocketList is true for a library answer of 1 and passes the handle as its only argument.
    EXPECT_TRUE(kz.AddSocketList(connection));
    EXPECT_EQ(m_stub.arguments("DLL_add_socket_list"), (Arguments { CONNECTION_TEXT }));

    m_stub.results("DLL_Cont_close", { 1 });
    // Closing returns the library's 1 and zeroes the caller's variable.
    EXPECT_EQ(kz.ContClose(&connection), 1);
    EXPECT_EQ(connection, 0);
    // A zeroed handle is not closed again: the result is still 1, but the library sees only the
    // first call.
    EXPECT_EQ(kz.ContClose(&connection), 1);
    EXPECT_EQ(m_stub.callCount("DLL_Cont_close"), 1);
    EXPECT_EQ(m_stub.arguments("DLL_Cont_close"), (Arguments { CONNECTION_TEXT }));

    // A failed close still leaves the variable empty.
    loadNoLibrary();
    connection = STUB_CONNECTION;
    // Without a library the close itself reports 0.
    EXPECT_EQ(kz.ContClose(&connection), 0);
    EXPECT_EQ(connection, 0);
    // Without a library send returns 1 and connect returns -1.
    EXPECT_EQ(kz.ContSend(STUB_CONNECTION, "abc", 3), 1);
    EXPECT_EQ(kz.ContConnect("127.0.0.1", "@C++peer", "type"), -1);
}

// Gives every field a distinct value so that swaps and argument order show in the expectations.
KV_File_Transfer_Data sampleData()
{
    KV_File_Transfer_Data data;
    data.prefixText1 = "x0";
    data.prefixText2 = "x1";
    data.localPath = "/home/alice/a.pdf";
    data.remotePath = "/home/bob/in";
    data.hostText1 = "h1";
    data.hostText2 = "h2";
    data.isFolder = 1;
    data.spareFlag = 3;
    data.mode = 100;
    data.userValue = 77;
    data.peerText1 = "p1";
    data.peerText2 = "p2";
    data.lanAddresses = "192.168.1.2|10.0.0.2";
    data.peerMac = "@C++bob";
    return data;
}

TEST_F(BridgeStubTest, SendFileRecordPassesTextsSixToNineFirstThenTwoToFive)
{
    loadStub();
    SYSTEM_KZ kz;
    KV_File_Transfer_Data data = sampleData();
    data.localPath = LONG_TEXT;
    // The answer needs more than 32 bits, which checks that it is passed back whole.
    m_stub.results("DLL_FileSendorRecv", { 0x7ff0feedbeefLL });
    EXPECT_EQ(kz.SendFileRecord(data, "job-1", STUB_CONNECTION), 0x7ff0feedbeefLL);
    // The record carries the peer texts, LAN addresses and MAC first, then the local path cut to
    // 1024 bytes, the remote path, the host texts, the three numbers, the job name, the handle and
    // a trailing 0; prefixText1, prefixText2 and userValue are not passed.
    EXPECT_EQ(m_stub.arguments("DLL_FileSendorRecv"),
        (Arguments { "p1",
            "p2",
            "192.168.1.2|10.0.0.2",
            "@C++bob",
            CUT_TEXT,
            "/home/bob/in",
            "h1",
            "h2",
            "1",
            "3",
            "100",
            "job-1",
            CONNECTION_TEXT,
            "0" }));
}

TEST_F(BridgeStubTest, TransferWorkersCallTheLibraryWithTheirOwnCopies)
{
    loadStub();
    SYSTEM_KZ kz;
    // Arguments 1 to 4 become texts 6 to 9 and 5 to 8 texts 2 to 5; the name comes from a
    // temporary that is gone before the worker runs.
    EXPECT_EQ(kz.StartFileTransfer("p1",
                  "p2",
                  "lan",
                  "mac",
                  "local",
                  "remote",
                  "h1",
                  "h2",
                  0x101,
                  55,
                  1100,
                  std::string("transfer-") + std::to_string(42),
                  STUB_CONNECTION),
        0);
    // The call runs on a worker thread, so wait for it before reading its arguments.
    ASSERT_TRUE(waitForCall("DLL_Reconnect"));
    // 0x101 (257) is recorded as 1 and 55 as 0, while 1100 passes unchanged.
    EXPECT_EQ(m_stub.arguments("DLL_Reconnect"),
        (Arguments { "p1",
            "p2",
            "lan",
            "mac",
            "local",
            "remote",
            "h1",
            "h2",
            "1",
            "0",
            "1100",
            "transfer-42",
            CONNECTION_TEXT }));

    m_stub.reset();
    // The long name is cut to 1024 bytes in the worker's copy.
    EXPECT_EQ(kz.ResumeFileTransfer(sampleData(), LONG_TEXT, 0), 0);
    ASSERT_TRUE(waitForCall("DLL_Reconnect"));
    // Same order as SendFileRecord but without the trailing 0; the handle here is the 0 given as
    // the third argument.
    EXPECT_EQ(m_stub.arguments("DLL_Reconnect"),
        (Arguments { "p1",
            "p2",
            "192.168.1.2|10.0.0.2",
            "@C++bob",
            "/home/alice/a.pdf",
            "/home/bob/in",
            "h1",
            "h2",
            "1",
            "3",
            "100",
            CUT_TEXT,
            "0" }));

    // The name is built from a temporary, so the worker must hold its own copy.
    EXPECT_EQ(kz.CloseSocketAsync(std::string("transfer-") + "42"), 0);
    ASSERT_TRUE(waitForCall("DLL_Close_socket"));
    EXPECT_EQ(m_stub.arguments("DLL_Close_socket"), (Arguments { "transfer-42" }));
}

TEST(SystemKzBridgeText, SwapSidesGivesTheOtherSidesDescription)
{
    KV_File_Transfer_Data data = sampleData();
    // Paired texts trade places, peerText1 with lanAddresses and peerText2 with peerMac, while
    // isFolder, spareFlag and userValue stay.
    data.SwapSides();
    EXPECT_EQ(data.prefixText1, "x1");
    EXPECT_EQ(data.prefixText2, "x0");
    EXPECT_EQ(data.localPath, "/home/bob/in");
    EXPECT_EQ(data.remotePath, "/home/alice/a.pdf");
    EXPECT_EQ(data.hostText1, "h2");
    EXPECT_EQ(data.hostText2, "h1");
    EXPECT_EQ(data.peerText1, "192.168.1.2|10.0.0.2");
    EXPECT_EQ(data.lanAddresses, "p1");
    EXPECT_EQ(data.peerText2, "@C++bob");
    EXPECT_EQ(data.peerMac, "p2");
    // mode 100 becomes 1100.
    EXPECT_EQ(data.mode, 1100);
    EXPECT_EQ(data.isFolder, 1);
    EXPECT_EQ(data.spareFlag, 3);
    EXPECT_EQ(data.userValue, 77);

    // Each of these modes comes back after two swaps. The shown values fit a rule of adding 1000
    // below 1000 and subtracting 1000 from 1000 on, so 999 goes to 1999 and back.
    for (const int mode : { 0, 100, 201, 999, 1000, 1101, 1999 }) {
        KV_File_Transfer_Data twice = sampleData();
        twice.mode = mode;
        twice.SwapSides();
        twice.SwapSides();
        EXPECT_EQ(twice.mode, mode);
        EXPECT_EQ(twice.localPath, "/home/alice/a.pdf");
        EXPECT_EQ(twice.peerMac, "@C++bob");
    }

    KV_File_Transfer_Data high = sampleData();
    high.mode = 2500;
    high.SwapSides();
    // 2500 is above 1000, so it drops to 1500 and then to 500, never returning to 2500.
    EXPECT_EQ(high.mode, 1500);
    high.SwapSides();
    EXPECT_EQ(high.mode, 500);
}

TEST(SystemKzBridgeText, ParseLanRequestNumberReadsTheNumberAfterTheMarker)
{
    SYSTEM_KZ kz;
    const struct
    {
        const char* text;
        int number;
    } cases[] = {
        { "@C++1001|x", 1001 },
        { "@C++1001", 0 },
        { "1001|x", 0 },
        { "@C++ -12abc|x|y", -12 },
        { "@C++abc|x", 0 },
        { "@C++99999999999|x", 2147483647 },
        { "", 0 },
    };
    // A number is read only after the "@C++" marker and only when a '|' follows. Leading spaces
    // are skipped, and reading stops at the first non-digit, so "-12abc" gives -12. No digits give
    // 0, and a value past the int range clamps to 2147483647.
    for (const auto& c : cases) {
        EXPECT_EQ(kz.ParseLanRequestNumber(c.text), c.number) << c.text;
    }
}

TEST(SystemKzBridgeText, SecondBarFieldIsTheWholeFieldUpTo1024Bytes)
{
    SYSTEM_KZ kz;
    const struct
    {
        std::string text;
        std::string field;
    } cases[] = {
        { "a|xyz|b", "xyz" },
        { "a|xyz", "xyz" },
        { "xyz", "xyz" },
        { "a||b", "" },
        { "", "" },
        { "a|" + std::string(1024, 'y'), std::string(1024, 'y') },
        { "a|" + LONG_TEXT + "|b", CUT_TEXT },
    };
    // The field runs from the first '|' to the next one or the end. Text with no '|' is returned
    // whole, and anything over 1024 bytes is cut to 1024.
    for (const auto& c : cases) {
        EXPECT_EQ(kz.SecondBarField(c.text), c.field) << c.text;
    }
}

} // namespace
