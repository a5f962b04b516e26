// Groups, shares, store houses and sync folders: single requests with raw replies and list
// requests (opening packet, one request, framed reply).

#include "clientcore.h"

#include "clientcore-private.h"

#include <cstdio>
#include <cstring>

using clientcore::Connection;
using clientcore::labelledRequest;
using clientcore::Payload;
using clientcore::say;
using clientcore::singleRequest;

namespace {

constexpr size_t USER = 50;
// Share record layout: id 0..44, path 45..304, text25 305..329, user 330..379, text100 380..479,
// text430 480..909, 910..911 zero, value as int32 at 912..915.
constexpr size_t SHARE_RECORD = 916;
// Used by the store house calls too, so their connect failures print the share name.
constexpr const char* SHARE_FAILURE = "***Client_UploadShare";
constexpr const char* SYNC_FAILURE = "***Client_CreateStoreSyncFolder 连接失败";

// The share record; fields left null stay zero.
struct ShareFields
{
    const char* id = nullptr;
    const char* path = nullptr;
    const char* text25 = nullptr;
    const char* user = nullptr;
    const char* text100 = nullptr;
    const char* text430 = nullptr;
    // Written as an int32 at offset 912; 0 when the caller leaves it unset.
    int value = 0;
};

Payload shareRecord(const ShareFields& fields)
{
    Payload payload(SHARE_RECORD);
    payload.text(0, 45, fields.id);
    payload.text(45, 260, fields.path);
    payload.text(305, 25, fields.text25);
    payload.text(330, USER, fields.user);
    payload.text(380, 100, fields.text100);
    payload.text(480, 430, fields.text430);
    payload.number(912, fields.value);
    return payload;
}

// Example: "***Client_UploadShare" becomes "***Client_UploadShare:error 连接失败".
std::string connectFailure(const char* name)
{
    return std::string(name) + ":error 连接失败";
}

// A list request. requestFailure: the result when the request or its reply fails.
// label: printed with the reply and its length after "|||" (null: nothing printed).
int listRequest(int32_t command,
    const Payload& payload,
    int requestFailure,
    const char* label,
    char* reply,
    int* length)
{
    Connection connection;
    if (!connection.connect())
        return 1;
    if (!connection.sendOpening(1, 12))
        return 2;
    std::string text;
    if (!connection.send(command, payload) || !connection.receiveFramed(text))
        return requestFailure;
    clientcore::deliver(text, reply, length);
    if (label)
        say(label + text + "|||" + std::to_string(text.size()));
    return 0;
}

// 56 bytes: user at 0..49, bytes 50..51 zero, value at 52, the same layout as groupPayload.
Payload userAndValue(const char* user, int value)
{
    Payload payload(56);
    payload.text(0, USER, user);
    payload.number(52, value);
    return payload;
}

} // namespace

extern "C" {

// A group name with "," or "#" gets "-5#" as its reply and result 0 without contacting the
// service. Otherwise a 104-byte payload goes out: user at 0, name cut to 50 at 50, value at 100.
int CLIENTCORE_CALL creategroup(const char* user, const char* groupName, int value, char* reply, int* length)
{
    // "," and "#" separate the fields of the service's group lists.
    if (groupName && std::strpbrk(groupName, ",#")) {
        clientcore::deliver("-5#", reply, length);
        return 0;
    }
    Payload payload(104);
    payload.text(0, USER, user);
    payload.text(50, 50, groupName);
    payload.number(100, value);
    return singleRequest("creategroup", 7, payload, reply, length);
}

int CLIENTCORE_CALL addgroupmember(const char* user,
    const char* text,
    const char* groupId,
    const char* memberEmail,
    char* reply,
    int* length)
{
    // Peer messages are comma-separated fields; a "," in the group id or the e-mail would
    // forge the fields after it. The text is the last field.
    if (clientcore::hasComma(groupId) || clientcore::hasComma(memberEmail)) {
        clientcore::deliver("-5#", reply, length);
        return 0;
    }
    char message[200];
    // Example: group "7", member "a@b" and text "hi" give "MsgOfAddGroupMember,7,a@b,hi", with no
    // trailing comma; the whole message is cut to 199 characters.
    std::snprintf(message,
        sizeof(message),
        "MsgOfAddGroupMember,%s,%s,%s",
        groupId ? groupId : "",
        memberEmail ? memberEmail : "",
        text ? text : "");
    int online = 0;
    // Same rule as adding a friend: online 1 or -1 is answered locally, and only 0 goes to the
    // service as command 8.
    Client_SendPeerEmailMsg(memberEmail, message, &online);
    if (online == 1 || online == -1) {
        clientcore::deliver(online == 1 ? "1#" : "-1#", reply, length);
        return 0;
    }
    // 120 bytes: user at 0..49, group id cut to 20 bytes at 50..69, member at 70..119.
    Payload payload(120);
    payload.text(0, USER, user);
    payload.text(50, 20, groupId);
    payload.text(70, USER, memberEmail);
    return singleRequest("addgroupmember", 8, payload, reply, length);
}

int CLIENTCORE_CALL Client_UploadShare(const char* user,
    const char* text100,
    const char* id,
    const char* path,
    const char* text25,
    const char* text430,
    int value,
    char* reply,
    int* length)
{
    ShareFields fields;
    fields.id = id;
    fields.path = path;
    fields.text25 = text25;
    fields.user = user;
    fields.text100 = text100;
    fields.text430 = text430;
    fields.value = value;
    // Fills the whole share record and sends command 69; with no label, a success prints nothing.
    return labelledRequest(connectFailure(SHARE_FAILURE).c_str(), nullptr, 69, shareRecord(fields), reply, length);
}

int CLIENTCORE_CALL Client_DeleteShare(const char* user, const char* id, char* reply, int* length)
{
    ShareFields fields;
    fields.id = id;
    fields.user = user;
    // Only id and user are set; the rest of the record stays zero and the command is 70.
    return labelledRequest(connectFailure(SHARE_FAILURE).c_str(), nullptr, 70, shareRecord(fields), reply, length);
}

int CLIENTCORE_CALL Client_SetShareDiscussion(const char* user, const char* id, int value, char* reply, int* length)
{
    // 100 bytes: user at 0..49, id at 50..94, byte 95 zero, and value at 96..99.
    Payload payload(100);
    payload.text(0, USER, user);
    payload.text(50, 45, id);
    payload.number(96, value);
    return labelledRequest(
        connectFailure(SHARE_FAILURE).c_str(), "***Client_SetShareDiscussion:", 86, payload, reply, length);
}

int CLIENTCORE_CALL Client_CreateStoreHouse(const char* user,
    const char* text100,
    const char* id,
    const char* path,
    const char* text25,
    const char* text430,
    int value,
    char* reply,
    int* length)
{
    // The same full record as an upload, sent with command 81.
    ShareFields fields;
    fields.id = id;
    fields.path = path;
    fields.text25 = text25;
    fields.user = user;
    fields.text100 = text100;
    fields.text430 = text430;
    fields.value = value;
    return labelledRequest(
        connectFailure(SHARE_FAILURE).c_str(), "***Client_CreateStoreHouse:", 81, shareRecord(fields), reply, length);
}

int CLIENTCORE_CALL Client_UpdateStoreHouse(const char* user,
    const char* id,
    const char* path,
    const char* text25,
    const char* text430,
    char* reply,
    int* length)
{
    // text100 and value stay zero; the command is 82.
    ShareFields fields;
    fields.id = id;
    fields.path = path;
    fields.text25 = text25;
    fields.user = user;
    fields.text430 = text430;
    return labelledRequest(
        connectFailure(SHARE_FAILURE).c_str(), "***Client_UpdateStoreHouse:", 82, shareRecord(fields), reply, length);
}

int CLIENTCORE_CALL Client_CreateStoreSyncFolder(const char* user,
    const char* text100,
    const char* id,
    const char* path,
    const char* secondPath,
    const char* secondId,
    int value,
    char* reply,
    int* length)
{
    // 764 bytes: user 0, text100 50, id 150, path 195, secondId 455, secondPath 500, and value at
    // 760. The second pair is written id first, unlike the parameter order.
    Payload payload(764);
    payload.text(0, USER, user);
    payload.text(50, 100, text100);
    payload.text(150, 45, id);
    payload.text(195, 260, path);
    payload.text(455, 45, secondId);
    payload.text(500, 260, secondPath);
    payload.number(760, value);
    return labelledRequest(SYNC_FAILURE, "***Client_CreateStoreSyncFolder:", 87, payload, reply, length);
}

int CLIENTCORE_CALL SelectUserFriendList(const char* user, int type, char* reply, int* length)
{
    Payload payload(USER);
    payload.text(0, USER, user);
    // Type 1 gives command 24, type 2 gives 23, and any other type gives 0; a failed request or
    // reply returns 5.
    const int32_t command = type == 1 ? 24 : type == 2 ? 23 : 0;
    return listRequest(command, payload, 5, nullptr, reply, length);
}

int CLIENTCORE_CALL SelectGroupMembers(int groupId, char* reply, int* length)
{
    // The payload is only the group id as a 4-byte int.
    Payload payload(4);
    payload.number(0, groupId);
    return listRequest(33, payload, 5, nullptr, reply, length);
}

int CLIENTCORE_CALL Client_GetShares(const char* user, char* reply, int* length, int value)
{
    return listRequest(72, userAndValue(user, value), 3, "***Client_GetShares:", reply, length);
}

int CLIENTCORE_CALL Client_GetShareComments(const char* user,
    const char* id,
    char* reply,
    int* length,
    int value1,
    int value2,
    int value3,
    int value4)
{
    // 112 bytes: user, id at 50..94, and four ints at 96, 100, 104 and 108.
    Payload payload(112);
    payload.text(0, USER, user);
    payload.text(50, 45, id);
    payload.number(96, value1);
    payload.number(100, value2);
    payload.number(104, value3);
    payload.number(108, value4);
    // The listRequest steps done inline, except that a failed request returns 1 and the print
    // leaves out the length.
    Connection connection;
    if (!connection.connect())
        return 1;
    if (!connection.sendOpening(1, 12))
        return 2;
    std::string text;
    if (!connection.send(73, payload) || !connection.receiveFramed(text))
        return 1;
    clientcore::deliver(text, reply, length);
    say("***Client_GetShareComments:" + text);
    return 0;
}

int CLIENTCORE_CALL Client_GetShareFollower(const char* user, const char* id, char* reply, int* length)
{
    // A 112-byte payload of which only user and a 50-byte id at 50..99 are set; the other requests
    // here give the id 45 bytes.
    Payload payload(112);
    payload.text(0, USER, user);
    payload.text(50, 50, id);
    return listRequest(80, payload, 3, "***Client_GetShareFollower:", reply, length);
}

int CLIENTCORE_CALL Client_SelectStoreHouse(const char* user, char* reply, int* length, int value)
{
    return listRequest(84, userAndValue(user, value), 3, "***Client_SelectStoreHouse:", reply, length);
}

int CLIENTCORE_CALL Client_SelectStoreHouseFollower(const char* user, const char* id, char* reply, int* length)
{
    Payload payload(112);
    payload.text(0, USER, user);
    payload.text(50, 45, id);
    return listRequest(85, payload, 3, "***Client_SelectStoreHouseFollower:", reply, length);
}

int CLIENTCORE_CALL Client_SelectStoreHouseSyncFolder(const char* user, char* reply, int* length, int value)
{
    return listRequest(89, userAndValue(user, value), 3, "***Client_SelectStoreHouse:", reply, length);
}

int CLIENTCORE_CALL
Client_SelectStoreHouseSyncFolderFollower(const char* user, const char* id, const char* path, char* reply, int* length)
{
    ShareFields fields;
    fields.id = id;
    fields.path = path;
    fields.user = user;
    // A share record with only id, path and user set, sent as list command 96.
    return listRequest(96, shareRecord(fields), 3, "***Client_SelectStoreHouseFollower:", reply, length);
}

} // extern "C"
