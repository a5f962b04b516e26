#pragma once

/*
 * clientcore - the client side of the peer service: accounts, friends, groups, shares, store
 * houses, sync folders, offline files, pictures and peer messages, over UDT.
 *
 * Conventions of every function below:
 * - Input texts are NUL-terminated. A text going into a request field of N bytes is copied up
 *   to its NUL or N bytes, whichever comes first, and the rest of the field is zero-filled;
 *   a null pointer counts as the empty text.
 * - "reply" is a caller buffer of at least 65535 bytes (255 where a function says so); the
 *   reply text is stored there NUL-terminated, at most capacity - 1 bytes, and its length
 *   in *length. On a failure the function returns before touching reply and length, except
 *   where a comment says otherwise.
 * - Status results: 0 sent and answered (the reply itself may be a refusal "-N#"); 1 the
 *   service could not be reached, or the request or its reply failed; further codes are
 *   given per function. Replies beginning "1#" report success.
 * - A call waits at most 30 s for the service's side of each exchange (its reply, or room to
 *   send the request); a service that stays silent longer fails the call as a failed reply
 *   does. A peer or file-server socket handed to the caller keeps blocking without limit.
 * - Every request opens its own connection; the functions may run on several threads.
 * - The library writes progress and failure lines to standard output and errors to files
 *   under "LOG_TEXT/" in the current folder.
 * The login functions find the service through the peer layer and remember its address for
 * all other requests, which fail with 1 until one of them has succeeded in reaching it.
 */

#include <stdint.h>

#if defined(_WIN32)
#define CLIENTCORE_CALL __stdcall
#define CLIENTCORE_API __declspec(dllexport)
#else
#define CLIENTCORE_CALL
#define CLIENTCORE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Single requests, account and group data ---- */

/* 'Client_UserLogin()' - Signs in (command 50) and remembers the service's address.
   The password travels as text: the service checks the text itself. 0; 1 when the service
   cannot be found or the request or its reply fails. */
CLIENTCORE_API int CLIENTCORE_CALL
Client_UserLogin(const char* user, const char* password, const char* thirdLogin, char* reply, int* length);
/* 'Client_getuserinfo()' - The user's data (51). 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_getuserinfo(const char* user, char* reply, int* length);
/* 'Client_updateuserinfo()' - Changes the user's data (52): texts of 20, 20 and 50 bytes.
   reply holds 255 bytes. 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_updateuserinfo(const char* user,
    const char* text2,
    const char* text3,
    const char* text4,
    char* reply,
    int* length);
/* 'SelectUserGroupID()' - The user's group ids (25); prints them. 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL SelectUserGroupID(const char* user, char* reply, int* length);
/* 'Client_SelectUserFenwarDot()' - The user's points (36). 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_SelectUserFenwarDot(const char* user, char* reply, int* length);
/* 'Client_groupaddmoney()' - Group payment (37) with two values. 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL
Client_groupaddmoney(const char* user, int value1, int value2, char* reply, int* length);
/* 'Client_UpdateGroupInfo()' - Group change (38): a value and a 50-byte text. 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL
Client_UpdateGroupInfo(const char* user, int value, const char* text, char* reply, int* length);
/* 'Client_SelectUserMac()' - The user's machines, "1#mac#mac#": command 32 for flag 0,
   else 68; an empty user asks for "ee". 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_SelectUserMac(const char* user, char* reply, int* length, int flag);
/* 'Client_GetUserMsg()' - The user's messages (39); prints them. 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_GetUserMsg(const char* user, char* reply, int* length);
/* 'Client_IsHaveEmail()' - Whether an account has this e-mail (41). 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_IsHaveEmail(const char* email, char* reply, int* length);
/* 'Client_SelectGroupMembersFromEmail()' - Groups and members of an e-mail (48). 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_SelectGroupMembersFromEmail(const char* email, char* reply, int* length);
/* 'Client_UserActiveShareLimits()' - The user's share limits (54). 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_UserActiveShareLimits(const char* user, char* reply, int* length);
/* 'Client_GetUserUndeterminedFriends()' - Friend requests waiting for an answer (66). 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_GetUserUndeterminedFriends(const char* user, char* reply, int* length);
/* 'Client_UploadPictures()' - Uploads dataLength bytes of picture data on the picture port.
   reply holds 255 bytes. 0; 1 when the connection, the upload or the reply fails. */
CLIENTCORE_API int CLIENTCORE_CALL
Client_UploadPictures(const char* user, const char* data, int dataLength, char* reply, int* length);
/* 'Client_GetUserPictures()' - Not offered by the service: always 1, arguments unused. */
CLIENTCORE_API int CLIENTCORE_CALL Client_GetUserPictures(const char* user, char* reply, int* length);
/* 'Client_Test()' - Sends one share-discussion request for a placeholder account and
   prints its reply. 0. */
CLIENTCORE_API int CLIENTCORE_CALL Client_Test(void);

/* ---- Login, hole punching and peer messages ---- */

/* 'userlogin_createlist()' - Uploads the machine code (34, user lower-cased) and logs this
   machine in to the hole-punching service. 1 success; 0 failure. */
CLIENTCORE_API int CLIENTCORE_CALL userlogin_createlist(const char* user,
    const char* machineCode,
    char* reply,
    int* length);
/* 'Client_UserLogin_Integrate()' - Login, machine code, user data, friends, machines and
   messages in one call. 0; 1 connect, opening or login request; 2 login refused (a reply
   not beginning "1#"); 3 machine code; 4 to 7 the data requests. */
CLIENTCORE_API int CLIENTCORE_CALL Client_UserLogin_Integrate(const char* user,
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
    int unused1,
    int unused2);
/* 'Client_UserLogin_Integrate_step1()' - Login and the user's machines. 0; 1 connect,
   opening, login request or its reply; 2 refused (reply not exactly "1#" or "-3#");
   3 machine list. */
CLIENTCORE_API int CLIENTCORE_CALL Client_UserLogin_Integrate_step1(const char* user,
    const char* password,
    const char* thirdLogin,
    char* loginReply,
    int* loginLength,
    char* macReply,
    int* macLength);
/* 'Client_UserLogin_Integrate_step2()' - Machine code, hole-punching login, then the user's
   data (three attempts). 0; 3 machine code; else the last attempt's code (1, 2, 4 to 7). */
CLIENTCORE_API int CLIENTCORE_CALL Client_UserLogin_Integrate_step2(const char* user,
    const char* machineCode,
    char* userDataReply,
    int* userDataLength,
    char* friendsReply,
    int* friendsLength,
    char* messagesReply,
    int* messagesLength,
    char* pendingReply,
    int* pendingLength);
/* 'Client_UserNetHoles()' - Connects to a peer machine through the service and sends it
   message (at most 20 bytes). Non-zero with *sock set, or 0. */
CLIENTCORE_API int CLIENTCORE_CALL Client_UserNetHoles(const char* peerMac, const char* message, int* sock);
/* 'DBuserlogout()' - Logs the user out of the hole-punching service. 0. */
CLIENTCORE_API int CLIENTCORE_CALL
DBuserlogout(const char* user, const char* unused1, const char* unused2, const char* unused3, int value);
/* 'ClientSend()' - Sends on a peer socket. 0; 1 failed. */
CLIENTCORE_API int CLIENTCORE_CALL ClientSend(int sock, const char* buffer, int length);
/* 'ClientRecv()' - Receives at most capacity bytes on a peer socket, count in *received.
   0; 1 failed. */
CLIENTCORE_API int CLIENTCORE_CALL ClientRecv(int sock, char* buffer, int capacity, int* received);
/* 'ClientCloseSock()' - Closes a peer socket. 0; 1 failed. */
CLIENTCORE_API int CLIENTCORE_CALL ClientCloseSock(int sock);
/* 'Client_SendPeerMsg()' - Sends a message to one machine. 0. */
CLIENTCORE_API int CLIENTCORE_CALL Client_SendPeerMsg(const char* mac, const char* message);
/* 'Client_SendPeerEmailMsg()' - Sends a message to every listed machine of a user. 0;
   *online 1 sent to at least one machine, 0 no machine listed, -1 the user's machines
   could not be asked. */
CLIENTCORE_API int CLIENTCORE_CALL Client_SendPeerEmailMsg(const char* email, const char* message, int* online);
/* 'user_add_group_friend()' - Friend request: type 1 asks the friend's machines first, then
   the service (67, with a 200-byte note); types 2 and 3 are commands 18 and 35. A user or
   friend holding "," is answered "-5#" locally. 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL
user_add_group_friend(const char* user, const char* friendEmail, int type, char* reply, int* length, const char* note);
/* 'agree_join_group()', 'refuse_join_group()', 'Client_DeleteGroup()' - Answers an
   invitation (16 / 9) or deletes a group (49); the group's members are told once the
   service answered exactly "1#". 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL agree_join_group(const char* user, int groupId, char* reply, int* length);
CLIENTCORE_API int CLIENTCORE_CALL refuse_join_group(const char* user, int groupId, char* reply, int* length);
CLIENTCORE_API int CLIENTCORE_CALL Client_DeleteGroup(const char* user, int groupId, char* reply, int* length);

/* ---- Groups, shares, store houses and sync folders ---- */

/* 'creategroup()' - Creates a group (7). A name holding "," or "#" is answered "-5#"
   locally. 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL
creategroup(const char* user, const char* groupName, int value, char* reply, int* length);
/* 'addgroupmember()' - Invites a member: through the member's machines when one is online
   ("1#", or "-1#" when they could not be asked), else the service (8). A group id or
   e-mail holding "," is answered "-5#" locally. 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL addgroupmember(const char* user,
    const char* text,
    const char* groupId,
    const char* memberEmail,
    char* reply,
    int* length);
/* 'Client_UploadShare()', 'Client_CreateStoreHouse()' - A share or store-house record
   (69 / 81). 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_UploadShare(const char* user,
    const char* text100,
    const char* id,
    const char* path,
    const char* text25,
    const char* text430,
    int value,
    char* reply,
    int* length);
CLIENTCORE_API int CLIENTCORE_CALL Client_CreateStoreHouse(const char* user,
    const char* text100,
    const char* id,
    const char* path,
    const char* text25,
    const char* text430,
    int value,
    char* reply,
    int* length);
/* 'Client_DeleteShare()' - Deletes a share (70). 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_DeleteShare(const char* user, const char* id, char* reply, int* length);
/* 'Client_SetShareDiscussion()' - Turns a share's discussion on or off (86). 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL
Client_SetShareDiscussion(const char* user, const char* id, int value, char* reply, int* length);
/* 'Client_UpdateStoreHouse()' - Changes a store house (82). 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_UpdateStoreHouse(const char* user,
    const char* id,
    const char* path,
    const char* text25,
    const char* text430,
    char* reply,
    int* length);
/* 'Client_CreateStoreSyncFolder()' - Creates a sync folder of a store house (87). 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_CreateStoreSyncFolder(const char* user,
    const char* text100,
    const char* id,
    const char* path,
    const char* secondPath,
    const char* secondId,
    int value,
    char* reply,
    int* length);
/* 'Client_AddStoreHouseSyncFolderFollower()' - flag 0: adds the followers of list
   ("mail,NN#mail,NN") in batches of 5 (88), like Client_AddShareFollower(); flag != 0:
   one request (97) without followers. 0; 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_AddStoreHouseSyncFolderFollower(const char* user,
    const char* id,
    const char* path,
    const char* list,
    int flag,
    char* reply,
    int* length);

/* ---- List requests (opening packet, one request, framed reply) ---- */
/* Results: 0; 1 connect; 2 opening packet; then the request's own code. */

/* 'SelectUserFriendList()' - Friends (24 for type 1, 23 for type 2, else 0). Request 5. */
CLIENTCORE_API int CLIENTCORE_CALL SelectUserFriendList(const char* user, int type, char* reply, int* length);
/* 'SelectGroupMembers()' - A group's members (33). Request 5. */
CLIENTCORE_API int CLIENTCORE_CALL SelectGroupMembers(int groupId, char* reply, int* length);
/* 'Client_GetShares()' - Shares (72). Request 3. */
CLIENTCORE_API int CLIENTCORE_CALL Client_GetShares(const char* user, char* reply, int* length, int value);
/* 'Client_GetShareComments()' - A share's comments (73). Request 1. */
CLIENTCORE_API int CLIENTCORE_CALL Client_GetShareComments(const char* user,
    const char* id,
    char* reply,
    int* length,
    int value1,
    int value2,
    int value3,
    int value4);
/* 'Client_GetShareFollower()' - A share's followers (80). Request 3. */
CLIENTCORE_API int CLIENTCORE_CALL Client_GetShareFollower(const char* user, const char* id, char* reply, int* length);
/* 'Client_SelectStoreHouse()' - Store houses (84). Request 3. */
CLIENTCORE_API int CLIENTCORE_CALL Client_SelectStoreHouse(const char* user, char* reply, int* length, int value);
/* 'Client_SelectStoreHouseFollower()' - A store house's followers (85). Request 3. */
CLIENTCORE_API int CLIENTCORE_CALL Client_SelectStoreHouseFollower(const char* user,
    const char* id,
    char* reply,
    int* length);
/* 'Client_SelectStoreHouseSyncFolder()' - Sync folders (89). Request 3. */
CLIENTCORE_API int CLIENTCORE_CALL Client_SelectStoreHouseSyncFolder(const char* user,
    char* reply,
    int* length,
    int value);
/* 'Client_SelectStoreHouseSyncFolderFollower()' - A sync folder's followers (96). Request 3. */
CLIENTCORE_API int CLIENTCORE_CALL
Client_SelectStoreHouseSyncFolderFollower(const char* user, const char* id, const char* path, char* reply, int* length);

/* ---- Batch lists ---- */
/* One connection per batch; each answer after its "1#" (two characters) is appended to reply,
   which is set empty first; reply and *length stop growing at 65534 characters. 0; 1 when a
   batch cannot reach the service (earlier batches stay sent). Malformed entries are skipped. */

/* 'user_add_batch_friends()' - Friend requests (56) for a ","-separated list, 8 per batch. */
CLIENTCORE_API int CLIENTCORE_CALL
user_add_batch_friends(const char* user, const char* list, const char* unused, char* reply, int* length);
/* 'Client_AddShareFollower()', 'Client_AddStoreHouseFollower()' - Followers (71 / 83) from
   a list "mail,NN#mail,NN" (NN the permission), 5 per batch. */
CLIENTCORE_API int CLIENTCORE_CALL
Client_AddShareFollower(const char* user, const char* id, const char* list, char* reply, int* length);
CLIENTCORE_API int CLIENTCORE_CALL
Client_AddStoreHouseFollower(const char* user, const char* id, const char* list, char* reply, int* length);

/* ---- Offline files ---- */

/* 'Client_UploadOfflineFile()' - Asks the file server to take a file of
   (fileLengthHigh << 32 | fileLengthLow) bytes for another user. 0 accepted, *sock open for
   the data; 1 no file server; 2 transport error; 3 no permission; 4 over quota. */
CLIENTCORE_API int CLIENTCORE_CALL Client_UploadOfflineFile(const char* user,
    const char* toEmail,
    const char* fileName,
    uint32_t fileLengthLow,
    uint32_t fileLengthHigh,
    int value,
    int* sock);
/* 'Client_DownloadOfflineFile()' - Asks for an offline file on a connected file-server
   socket. 0 when answered "1#"; 3 other answers; 2 transport error (socket closed). */
CLIENTCORE_API int CLIENTCORE_CALL Client_DownloadOfflineFile(const char* unused1,
    const char* fileId,
    const char* unused2,
    int* sock);

#ifdef __cplusplus
}
#endif
