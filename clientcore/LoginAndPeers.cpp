// Login, the machine's presence in the hole-punching service, peer messages and the raw
// calls on peer sockets.

#include "clientcore.h"

#include "clientcore-private.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <udt/udt.h>

#include "peervane/ClientUdpHoles.h"

using clientcore::Connection;
using clientcore::deliver;
using clientcore::Payload;
using clientcore::say;

namespace {

// Width of the user field in every payload built here. A longer user is cut to 50 bytes, and a
// user of exactly 50 bytes fills the field with no NUL after it.
constexpr size_t USER = 50;
// Size of the comma-separated peer message buffer and of the note field in the add-friend payload;
// snprintf cuts a longer message to 199 characters plus the NUL.
constexpr size_t PEER_MESSAGE = 200;
// A MAC entry of this length or longer in the Client_SelectUserMac reply is skipped, but it still
// counts towards online = 1.
constexpr size_t MAC_TEXT = 100;
// Fixed size of the first packet sent on a newly punched socket; the message is cut or zero-padded
// to exactly 20 bytes.
constexpr size_t HOLE_MESSAGE = 20;
// How many full GetUserAllData rounds step2 tries before it gives up.
constexpr int FETCH_ATTEMPTS = 3;

// A 50-byte payload holding only the user field at offset 0.
Payload userPayload(const char* user)
{
    Payload payload(USER);
    payload.text(0, USER, user);
    return payload;
}

// 56 bytes: the user at 0..49, bytes 50..51 left zero, and the group id as a native-order int32 at
// 52..55.
Payload groupPayload(const char* user, int groupId)
{
    Payload payload(56);
    payload.text(0, USER, user);
    payload.number(52, groupId);
    return payload;
}

// One request on an open connection with a framed reply.
bool framedExchange(Connection& connection, int32_t command, const Payload& payload, std::string& text)
{
    // Short-circuits, so nothing is received after a failed send. text holds a reply only when
    // both steps succeed.
    return connection.send(command, payload) && connection.receiveFramed(text);
}

// The user's data after login on one connection: user data, friends, messages, pending
// friends. 0, 1 connect, 2 opening, 4 to 7 the failing request.
int GetUserAllData(const char* user,
    char* userData,
    int* userDataLength,
    char* friends,
    int* friendsLength,
    char* messages,
    int* messagesLength,
    char* pending,
    int* pendingLength)
{
    // Each call opens its own connection. connectToService also stores the service address that
    // every later connect() and the hole-punching login use.
    Connection connection;
    if (!connection.connectToService())
        return 1;
    // The opening announces 4 requests, one per entry of the fetch table below, so the count and
    // the table must change together.
    if (!connection.sendOpening(4, 12))
        return 2;
    // The same 50-byte user payload is sent with all four commands.
    const Payload payload = userPayload(user);
    struct Fetch
    {
        int32_t command;
        char* reply;
        int* length;
        int failure;
    };
    // Requests go out and replies are read in table order on one connection. The failure code
    // tells the caller which step broke, e.g. 6 means user data and friends were already delivered
    // but messages failed.
    const Fetch fetches[] = {
        { 51, userData, userDataLength, 4 },
        { 23, friends, friendsLength, 5 },
        { 39, messages, messagesLength, 6 },
        { 66, pending, pendingLength, 7 },
    };
    for (const Fetch& fetch : fetches) {
        std::string text;
        // On failure, replies of the earlier fetches stay in their buffers and the later buffers
        // are left untouched.
        if (!framedExchange(connection, fetch.command, payload, text))
            return fetch.failure;
        deliver(text, fetch.reply, fetch.length);
    }
    return 0;
}

// A group request with its 56-byte payload; members are told kind once the service answered
// exactly "1#".
int groupAnswer(const char* name,
    int32_t command,
    const char* kind,
    const char* user,
    int groupId,
    char* reply,
    int* length)
{
    // singleRequest makes its own connection to the stored service address. On a nonzero result
    // reply is not written, which is why the strcmp runs only after result == 0.
    const int result = clientcore::singleRequest(name, command, groupPayload(user, groupId), reply, length);
    // Only the exact reply "1#" counts; "1#x" does not. The group id goes out as decimal text,
    // e.g. 42 becomes "42".
    if (result == 0 && std::strcmp(reply, "1#") == 0)
        clientcore::holes().TellGroupMemberMessage(std::to_string(groupId).c_str(), user, kind);
    return result;
}

} // namespace

extern "C" {

// Returns 1 on success and 0 on any failure, the opposite of the other calls. It registers the
// machine with command 34, then sets up hole punching: Init, server selection, Login,
// LoginForServer and GetUserList, in that order.
int CLIENTCORE_CALL userlogin_createlist(const char* user, const char* machineCode, char* reply, int* length)
{
    // The service keys machines by the lower-cased user; the caller's text stays as it is.
    std::string lowered(user ? user : "", user ? strnlen(user, USER) : 0);
    // The cast to unsigned char keeps tolower defined for bytes with the high bit set; the lowered
    // copy is also cut to 50 bytes.
    for (char& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // 150 bytes: the lowered user at 0..49 and the machine code at 50..149; a null machine code
    // leaves its field zero.
    Payload payload(150);
    payload.text(0, USER, lowered.c_str());
    payload.text(50, 100, machineCode);
    // Only transport success is checked here; the content of the service's reply is not inspected.
    if (clientcore::singleRequest("userlogin_createlist", 34, payload, reply, length) != 0)
        return 0;

    // This is the single object from holes(). Its server is the address stored by an earlier
    // connectToService, so a login call must have connected first.
    UDPHOLES::CClientUdpHoles& holes = clientcore::holes();
    holes.Init(0, true);
    uint32_t address = clientcore::serviceAddress.load();
    holes.SelectServerIpForUDP(address, clientcore::HOLE_PORT);
    // A null machine code becomes "" here, while the payload above left that field zero.
    if (!holes.Login(lowered.c_str(), machineCode ? machineCode : "", address, clientcore::HOLE_PORT, true)) {
        say("Login--->fail");
        return 0;
    }
    if (!holes.LoginForServer()) {
        say("LoginForServer--->fail");
        return 0;
    }
    // A failed GetUserList is only printed; the call still reports success.
    if (!holes.GetUserList())
        say("GetUserList返回了false ！");
    return 1;
}

// Returns 0 on success, 1 on a connect, opening or login transport failure, 2 when the login reply
// does not start with "1#", 3 when machine registration fails, and 4..7 for the fetch that failed.
// The last two int parameters are ignored.
int CLIENTCORE_CALL Client_UserLogin_Integrate(const char* user,
    const char* password,
    const char* thirdLogin,
    const char* machineCode,
    char* loginReply,
    int* loginLength,
    char* userDataReply,
    int* userDataLength,
    char* friendsReply,
    int* friendsLength,
    char* macReply,
    int* macLength,
    char* messagesReply,
    int* messagesLength,
    int,
    int)
{
    Connection connection;
    if (!connection.connectToService())
        return 1;
    // Five requests follow on this connection.
    if (!connection.sendOpening(5, 12))
        return 1;
    Payload login(150);
    login.text(0, USER, user);
    login.text(50, USER, password);
    login.text(100, USER, thirdLogin);
    std::string text;
    // The login request: command 50 with user, password and third-party login text at offsets 0,
    // 50 and 100.
    if (!framedExchange(connection, 50, login, text))
        return 1;
    // The login reply is delivered even when it is a refusal, so the caller sees the service's
    // answer with result 2.
    deliver(text, loginReply, loginLength);
    // This is a prefix test: "1#" and "1#abc" both pass, and a reply shorter than two characters
    // fails.
    if (text.compare(0, 2, "1#") != 0)
        return 2;

    // Registration uses its own connection while this one waits. Its reply lands in userDataReply,
    // which the first fetch below overwrites.
    if (userlogin_createlist(user, machineCode, userDataReply, userDataLength) != 1)
        return 3;

    const Payload payload = userPayload(user);
    struct Fetch
    {
        int32_t command;
        char* reply;
        int* length;
        int failure;
    };
    // Same scheme as GetUserAllData, but the third request is command 32 into macReply, and there
    // is no pending-friends fetch.
    const Fetch fetches[] = {
        { 51, userDataReply, userDataLength, 4 },
        { 23, friendsReply, friendsLength, 5 },
        { 32, macReply, macLength, 6 },
        { 39, messagesReply, messagesLength, 7 },
    };
    for (const Fetch& fetch : fetches) {
        // framedExchange reassigns text on success, so the login reply held there is not mixed in.
        if (!framedExchange(connection, fetch.command, payload, text))
            return fetch.failure;
        deliver(text, fetch.reply, fetch.length);
    }
    return 0;
}

// Returns 0 on success, 1 on a connect, opening or login transport failure, 2 when the login reply
// is neither "1#" nor "-3#", and 3 when the MAC request fails. The opening announces the two
// requests made here.
int CLIENTCORE_CALL Client_UserLogin_Integrate_step1(const char* user,
    const char* password,
    const char* thirdLogin,
    char* loginReply,
    int* loginLength,
    char* macReply,
    int* macLength)
{
    Connection connection;
    if (!connection.connectToService())
        return 1;
    if (!connection.sendOpening(2, 12))
        return 1;
    Payload login(150);
    login.text(0, USER, user);
    login.text(50, USER, password);
    login.text(100, USER, thirdLogin);
    std::string text;
    if (!framedExchange(connection, 50, login, text))
        return 1;
    deliver(text, loginReply, loginLength);
    // Exact matches, unlike the prefix test in Client_UserLogin_Integrate. A "-3#" reply also goes
    // on to the MAC lookup.
    if (text != "1#" && text != "-3#")
        return 2;
    // A null or empty user is replaced by "ee", the same rule and command 32 that
    // Client_SelectUserMac uses with flag 0.
    const Payload mac = userPayload((user && *user) ? user : "ee");
    if (!framedExchange(connection, 32, mac, text))
        return 3;
    deliver(text, macReply, macLength);
    return 0;
}

// Registers the machine once, then makes up to three full GetUserAllData rounds, each on a fresh
// connection. The registration reply goes into friendsReply and is overwritten by the friends
// fetch.
int CLIENTCORE_CALL Client_UserLogin_Integrate_step2(const char* user,
    const char* machineCode,
    char* userDataReply,
    int* userDataLength,
    char* friendsReply,
    int* friendsLength,
    char* messagesReply,
    int* messagesLength,
    char* pendingReply,
    int* pendingLength)
{
    if (userlogin_createlist(user, machineCode, friendsReply, friendsLength) != 1) {
        WriteErrLog(10, "上传机器码失败！");
        return 3;
    }
    int result = 0;
    // Partial replies from a failed round stay in the buffers until a later round overwrites them.
    for (int attempt = 0; attempt < FETCH_ATTEMPTS; ++attempt) {
        result = GetUserAllData(user,
            userDataReply,
            userDataLength,
            friendsReply,
            friendsLength,
            messagesReply,
            messagesLength,
            pendingReply,
            pendingLength);
        if (result == 0)
            return 0;
    }
    WriteErrLog(1, "调取用户信息等数据，尝试3次依然失败！错误结果如下：");
    WriteErrLogStr(1, clientcore::lastTransportError());
    // The result is the last round's code: 1, 2 or 4..7.
    return result;
}

// A result of 0 from UserNetHoles means failure and is passed straight back. Otherwise the 20-byte
// first packet is sent on the new socket and that nonzero result is returned.
int CLIENTCORE_CALL Client_UserNetHoles(const char* peerMac, const char* message, int* sock)
{
    const int result = clientcore::holes().UserNetHoles(peerMac, sock);
    if (result == 0)
        return 0;
    // Zero-filled, so a shorter message is padded with NULs and a longer one is cut to 20 bytes
    // with no terminator.
    char field[HOLE_MESSAGE] = {};
    if (message)
        std::memcpy(field, message, strnlen(message, sizeof(field)));
    // When the send fails, the socket is closed and 0 is returned, the same as a failed punch;
    // *sock still holds the closed handle.
    if (UDT::send(*sock, field, sizeof(field), 0) == UDT::ERROR) {
        UDT::ERRORINFO& error = UDT::getlasterror();
        UDT::close(*sock);
        say("Client_UserNetHoles-->send fail:" + std::to_string(error.getErrorCode()) + " " + error.getErrorMessage());
        return 0;
    }
    return result;
}

// Only user and value are used, and 0 is returned whatever Logout does.
int CLIENTCORE_CALL DBuserlogout(const char* user, const char*, const char*, const char*, int value)
{
    clientcore::holes().Logout(user, value);
    return 0;
}

int CLIENTCORE_CALL ClientSend(int sock, const char* buffer, int length)
{
    // Returns 0 or 1 and prints the UDT error text on failure.
    if (UDT::send(sock, buffer, length, 0) == UDT::ERROR) {
        say(std::string("ClientSend error:") + UDT::getlasterror().getErrorMessage());
        return 1;
    }
    return 0;
}

int CLIENTCORE_CALL ClientRecv(int sock, char* buffer, int capacity, int* received)
{
    *received = UDT::recv(sock, buffer, capacity, 0);
    if (*received == UDT::ERROR) {
        say(std::string("ClientRecv error:") + UDT::getlasterror().getErrorMessage());
        return 1;
    }
    return 0;
}

int CLIENTCORE_CALL ClientCloseSock(int sock)
{
    return UDT::close(sock) == UDT::ERROR ? 1 : 0;
}

// Always returns 0; whether the message went out is not reported.
int CLIENTCORE_CALL Client_SendPeerMsg(const char* mac, const char* message)
{
    clientcore::holes().SendPeerMessage(mac, message);
    return 0;
}

// online becomes -1 when the reply does not start with "1#" (a failed lookup gives an empty
// reply), 0 for "1#" with no entries, and 1 when at least one '#'-closed entry follows. Trace of
// "1#aa#bb#": first = 1, start = 2, end = 4 gives "aa", start = 5, end = 7 gives "bb", start = 8,
// and then no '#' is left.
int CLIENTCORE_CALL Client_SendPeerEmailMsg(const char* email, const char* message, int* online)
{
    std::string reply(clientcore::REPLY_CAPACITY, '\0');
    int length = 0;
    // Its result is ignored; a transport failure shows up as the empty reply left in the
    // zero-filled buffer.
    Client_SelectUserMac(email, &reply[0], &length, 0);
    const std::string text(reply.c_str());

    // "1#mac#mac#": every MAC closed by a "#" gets the message.
    const size_t first = text.find('#');
    if (first == std::string::npos || text.compare(0, first, "1") != 0) {
        *online = -1;
        return 0;
    }
    size_t start = first + 1;
    if (text.find('#', start) == std::string::npos) {
        *online = 0;
        return 0;
    }
    *online = 1;
    for (size_t end = text.find('#', start); end != std::string::npos; end = text.find('#', start)) {
        const std::string mac = text.substr(start, end - start);
        if (mac.size() < MAC_TEXT)
            clientcore::holes().SendPeerMessage(mac.c_str(), message);
        start = end + 1;
    }
    return 0;
}

// Type 1 first tries a peer message. When the friend is online (1) or the lookup failed (-1), the
// answer is "1#" or "-1#" with no service request. Only online == 0 sends command 67 with the
// note. Type 2 uses command 18, type 3 uses 35, and any other type uses 0.
int CLIENTCORE_CALL
user_add_group_friend(const char* user, const char* friendEmail, int type, char* reply, int* length, const char* note)
{
    if (type == 1) {
        // Peer messages are comma-separated fields; a "," in a field would forge the fields after it.
        if (clientcore::hasComma(user) || clientcore::hasComma(friendEmail)) {
            // The refusal is delivered as a reply with result 0, so callers must read the reply,
            // not only the return value.
            deliver("-5#", reply, length);
            return 0;
        }
        char message[PEER_MESSAGE];
        // Example: user "a" and friend "b" give "MsgOfAddFriend,a,b,", with a trailing comma.
        std::snprintf(
            message, sizeof(message), "MsgOfAddFriend,%s,%s,", user ? user : "", friendEmail ? friendEmail : "");
        int online = 0;
        Client_SendPeerEmailMsg(friendEmail, message, &online);
        if (online == 1 || online == -1) {
            deliver(online == 1 ? "1#" : "-1#", reply, length);
            return 0;
        }
        // 300 bytes: user at 0, friend at 50, and the note at 100..299, cut to 200 bytes.
        Payload payload(300);
        payload.text(0, USER, user);
        payload.text(50, USER, friendEmail);
        payload.text(100, PEER_MESSAGE, note);
        return clientcore::singleRequest("user_add_group_friend", 67, payload, reply, length);
    }
    const int32_t command = type == 2 ? 18 : type == 3 ? 35 : 0;
    Payload payload(100);
    payload.text(0, USER, user);
    payload.text(50, USER, friendEmail);
    return clientcore::singleRequest("user_add_group_friend", command, payload, reply, length);
}

int CLIENTCORE_CALL agree_join_group(const char* user, int groupId, char* reply, int* length)
{
    // Members are told "1"; refuse_join_group tells them "2" and Client_DeleteGroup tells them
    // "3".
    return groupAnswer("agree_join_group", 16, "1", user, groupId, reply, length);
}

int CLIENTCORE_CALL refuse_join_group(const char* user, int groupId, char* reply, int* length)
{
    return groupAnswer("refuse_join_group", 9, "2", user, groupId, reply, length);
}

int CLIENTCORE_CALL Client_DeleteGroup(const char* user, int groupId, char* reply, int* length)
{
    return groupAnswer("Client_DeleteGroup", 49, "3", user, groupId, reply, length);
}

} // extern "C"
