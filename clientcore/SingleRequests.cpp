// Account and group requests: one connection, one request, one raw reply each.

#include "clientcore.h"

#include "clientcore-private.h"

#include <cstring>

#include "peervane/CliPackage.h"

using clientcore::Payload;
using clientcore::singleRequest;

namespace {

constexpr size_t USER = 50;

// A request whose payload is one 50-byte text.
int userRequest(const char* name, int32_t command, const char* user, char* reply, int* length)
{
    Payload payload(USER);
    payload.text(0, USER, user);
    return singleRequest(name, command, payload, reply, length);
}

// Placeholders of the test request: no real account.
const char* const TEST_EMAIL = "clientcore-test@example.invalid";
const char* const TEST_MACHINE_CODE = "0000000000000000";

} // namespace

extern "C" {

// Uses connectToService, so a success also stores the service address for the other calls. There
// is no opening packet, and the raw reply is delivered with result 0 whatever it says.
int CLIENTCORE_CALL
Client_UserLogin(const char* user, const char* password, const char* thirdLogin, char* reply, int* length)
{
    Payload payload(150);
    payload.text(0, 50, user);
    payload.text(50, 50, password);
    payload.text(100, 50, thirdLogin);
    clientcore::Connection connection;
    if (!connection.connectToService())
        return 1;
    std::string text;
    if (!connection.send(50, payload) || !connection.receiveRaw(text, clientcore::REPLY_CAPACITY))
        return 1;
    clientcore::deliver(text, reply, length);
    return 0;
}

int CLIENTCORE_CALL Client_getuserinfo(const char* user, char* reply, int* length)
{
    return userRequest("Client_getuserinfo", 51, user, reply, length);
}

int CLIENTCORE_CALL Client_updateuserinfo(const char* user,
    const char* text2,
    const char* text3,
    const char* text4,
    char* reply,
    int* length)
{
    // 140 bytes: user 0..49, text2 50..69, text3 70..89, text4 90..139; the reply is limited to
    // SMALL_REPLY_CAPACITY.
    Payload payload(140);
    payload.text(0, 50, user);
    payload.text(50, 20, text2);
    payload.text(70, 20, text3);
    payload.text(90, 50, text4);
    return singleRequest("Client_updateuserinfo", 52, payload, reply, length, clientcore::SMALL_REPLY_CAPACITY);
}

int CLIENTCORE_CALL SelectUserGroupID(const char* user, char* reply, int* length)
{
    const int result = userRequest("SelectUserGroupID", 25, user, reply, length);
    // reply is written only on success, so it is printed only then.
    if (result == 0)
        clientcore::say(std::string("groupid: ") + reply);
    return result;
}

int CLIENTCORE_CALL Client_SelectUserFenwarDot(const char* user, char* reply, int* length)
{
    return userRequest("Client_SelectUserFenwarDot", 36, user, reply, length);
}

int CLIENTCORE_CALL Client_groupaddmoney(const char* user, int value1, int value2, char* reply, int* length)
{
    // 60 bytes: user at 0..49, bytes 50..51 zero, value1 at 52 and value2 at 56.
    Payload payload(60);
    payload.text(0, 50, user);
    payload.number(52, value1);
    payload.number(56, value2);
    return singleRequest("Client_groupaddmoney", 37, payload, reply, length);
}

int CLIENTCORE_CALL Client_UpdateGroupInfo(const char* user, int value, const char* text, char* reply, int* length)
{
    // 108 bytes: user at 0..49, value at 52, text at 56..105, and the last two bytes zero.
    Payload payload(108);
    payload.text(0, 50, user);
    payload.number(52, value);
    payload.text(56, 50, text);
    return singleRequest("Client_UpdateGroupInfo", 38, payload, reply, length);
}

int CLIENTCORE_CALL Client_SelectUserMac(const char* user, char* reply, int* length, int flag)
{
    // A null or empty user is asked as "ee". flag 0 sends command 32, and any other flag sends 68.
    const char* asked = (user && *user) ? user : "ee";
    return userRequest("Client_SelectUserMac", flag == 0 ? 32 : 68, asked, reply, length);
}

int CLIENTCORE_CALL Client_GetUserMsg(const char* user, char* reply, int* length)
{
    const int result = userRequest("Client_GetUserMsg", 39, user, reply, length);
    if (result == 0)
        clientcore::say(reply);
    return result;
}

int CLIENTCORE_CALL Client_IsHaveEmail(const char* email, char* reply, int* length)
{
    return userRequest("Client_IsHaveEmail", 41, email, reply, length);
}

int CLIENTCORE_CALL Client_SelectGroupMembersFromEmail(const char* email, char* reply, int* length)
{
    return userRequest("Client_SelectGroupMembersFromEmail", 48, email, reply, length);
}

int CLIENTCORE_CALL Client_UserActiveShareLimits(const char* user, char* reply, int* length)
{
    return userRequest("Client_UserActiveShareLimits", 54, user, reply, length);
}

int CLIENTCORE_CALL Client_GetUserUndeterminedFriends(const char* user, char* reply, int* length)
{
    return userRequest("Client_GetUserUndeterminedFriends", 66, user, reply, length);
}

int CLIENTCORE_CALL Client_UploadPictures(const char* user, const char* data, int dataLength, char* reply, int* length)
{
    // A zero length with null data is accepted and sends an empty body.
    if (dataLength < 0 || (dataLength > 0 && !data))
        return 1;
    // A separate package client on "9015" that connects to the stored service address rather than
    // through Connection.
    MYNETWORK::CliPackage package("9015");
    if (package.Connect(clientcore::serviceAddress.load()) != 0) {
        clientcore::say("Client_UploadPictures:error 连接失败");
        return 1;
    }
    UDT_PTP::PACKAGE_HEAD_FILE head {};
    head.cmd = 53;
    head.flag = 1;
    head.len = dataLength;
    // The user is cut to the size of head.user; the header is zero-filled first, so shorter names
    // end in zeros.
    if (user)
        std::memcpy(head.user, user, strnlen(user, sizeof(head.user)));
    std::string text;
    // Any send or receive failure returns 1 with nothing delivered.
    if (package.sendmsg_image(head, data, dataLength) != 0
        || !clientcore::receiveText(package.sock, text, clientcore::SMALL_REPLY_CAPACITY))
        return 1;
    clientcore::deliver(text, reply, length);
    clientcore::say("ret: " + text);
    clientcore::say("ret_len:" + std::to_string(text.size()));
    return 0;
}

int CLIENTCORE_CALL Client_GetUserPictures(const char*, char*, int*)
{
    return 1;
}

int CLIENTCORE_CALL Client_Test(void)
{
    // Runs Client_SetShareDiscussion with the two placeholders as user and id, prints the reply,
    // and always returns 0.
    clientcore::say("=====Client_Test is starting!!!");
    std::string reply(clientcore::REPLY_CAPACITY, '\0');
    int length = 0;
    Client_SetShareDiscussion(TEST_EMAIL, TEST_MACHINE_CODE, 0, &reply[0], &length);
    // The buffer is zero-filled, so a failed request prints an empty reply.
    clientcore::say(std::string("=====ret:") + reply.c_str());
    clientcore::say("=====Client_Test is finished!!!");
    return 0;
}

} // extern "C"
