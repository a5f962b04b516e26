#pragma once

// clientbridge - the client bridge library's C interface.
//
// The main program loads libclientbridge.so from its install folder and looks each
// function up by name when it calls it; the library itself includes this header for its
// definitions, so both sides share one set of prototypes. The library forwards the peer
// service's account, friend, group, share and store-house calls to the client core library,
// keeps the live peer connections and runs peer-to-peer file transfers.
//
// Texts are NUL-terminated 8-bit texts. Text fields of the library are 1025 bytes (1024
// characters and a NUL). Buffers named "reply" receive the client core library's answer of
// up to 65535 bytes, and "length" receives that answer's length, so a reply buffer must hold
// at least 65535 bytes. The client core library reads its fixed-width request fields
// (20 to 430 bytes) straight from the caller's text buffers, so those buffers must be at
// least as long as the field, NUL-padded.
//
// Connections (KV_Cont_Objet) and transfers (KV_File_Transfer) are opaque objects owned by
// the library; they cross as pointers, never as 32-bit numbers.
//
// Results: "-1" in a comment below means the client core library or the function it
// forwards to is missing.

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(CLIENTBRIDGE_BUILDING)
#define CLIENTBRIDGE_EXPORT __attribute__((visibility("default")))
#else
#define CLIENTBRIDGE_EXPORT
#endif

// The library's functions use the platform's one C calling convention on Linux.
#define CLIENTBRIDGE_CALL

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KV_Cont_Objet KV_Cont_Objet; // a peer connection
typedef struct KV_File_Transfer KV_File_Transfer; // a peer file transfer

// Called on a listener thread for each accepted peer whose first message (request, valid
// during the call) was accepted. The callee owns the connection from then on.
typedef void(CLIENTBRIDGE_CALL* AcceptCallback)(KV_Cont_Objet* connection, const char* request);

// The four transfer callbacks, called on the library's transfer threads; texts are valid
// during the call only.
typedef void(CLIENTBRIDGE_CALL* TransferFinishedCallback)(int completed,
    int mode,
    const char* hostText1,
    const char* hostText2,
    const char* fileName,
    const char* transferName,
    int userValue);
typedef void(CLIENTBRIDGE_CALL* FileReceivedCallback)(const char* transferName);
typedef void(CLIENTBRIDGE_CALL* TransferSpeedCallback)(const char* transferName,
    long long totalBytes,
    const char* speed,
    int percent);
typedef void(CLIENTBRIDGE_CALL* TransferFailedCallback)(const char* transferName, int code);

// ---- Set-up ----

// 'DLL_LoadDll()' - Start the idle-connection clean-up thread (once per process). Always true.
CLIENTBRIDGE_EXPORT bool CLIENTBRIDGE_CALL DLL_LoadDll(void);

// 'DLL_SetAppPath()' - Set the folder (ending with "/") under whose "LOG_TEXT/" the transfer
// resume records are kept. Returns 0.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_SetAppPath(const char* path);

// 'DLL_Set_All_CallBack()' - Store the four transfer callbacks. Returns 0.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Set_All_CallBack(TransferFinishedCallback finished,
    FileReceivedCallback fileReceived,
    TransferSpeedCallback speed,
    TransferFailedCallback failed);

// ---- Login and account forwarders ----

// 'DLL_LOG_in()' - Two-step login; derives and stores this machine's own MAC text.
// ownMac receives it (1025 bytes); the five reply buffers take up to 65535 bytes each.
// Returns 0 signed in, -1/-3 a login step missing, -2 no connection, 1/2/4 refused by the
// service, 5 MAC list failed, -4 and 6 to 10 the data fetches failed.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_LOG_in(char* user,
    char* password,
    char* thirdText,
    char* machinePrefix,
    char* ownMac,
    char* userDataReply,
    char* friendsReply,
    char* messagesReply,
    char* pendingFriendsReply,
    char* macListReply);

// 'DLL_login_user()' - One login request. Returns 0 accepted, 1 to 4 the service's refusal
// codes, -2 no reply, -3 an unreadable reply, -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_login_user(char* user, char* password, char* thirdText);

// 'DLL_userClientLogout()' - Forget the own MAC text and log the machine out.
CLIENTBRIDGE_EXPORT void CLIENTBRIDGE_CALL DLL_userClientLogout(char* user, char* second, int value);

// 'DLL_getinfor_user()' - The user's data into reply. The core status, or -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_getinfor_user(char* user, char* reply);

// 'DLL_setinfor_user()' - Update the user's data. The core status, or -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_setinfor_user(char* user, char* text2, char* text3, char* text4);

// 'DLL_upimagedata()' - Upload a picture of length bytes for the user. 0, or -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_upimagedata(char* user, char* data, int length);

// 'DLL_getuserAllMac()' - The user's machine list ("1#mac,...#mac,...#") into reply. 0, or -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_getuserAllMac(char* user, char* reply);

// 'DLL_getGetUserMsg()' - The user's messages (UTF-8) into reply. 1, or -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_getGetUserMsg(char* user, char* reply);

// 'DLL_getFriendList()' - The friend list of the given type, retried while the service
// refuses. 0 answered, 1 refused five times, -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_getFriendList(char* user, int type, char* reply, int* length);

// 'DLL_UserGroupID()' - The user's group ids, up to three tries. 0, 1 or -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_UserGroupID(char* user, char* reply, int* length);

// 'DLL_GroupMembers()' - The members of a group, up to three tries. 0, 1 or -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_GroupMembers(int groupId, char* reply, int* length);

// 'DLL_sendAddfriend()' - Ask a user to become a friend (note up to 200 bytes). 0, or -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_sendAddfriend(char* user, char* friendEmail, char* note, int type);

// 'DLL_sendmessagetoMac()' - Send a peer message to one machine (user is not used). 0, or -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_sendmessagetoMac(char* user, char* mac, char* message);

// 'DLL_isHaveThisEML()' - 0 when no account has this e-mail address, 1 otherwise, or -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_isHaveThisEML(char* email);

// 'DLL_userAddBatchFriends()' - Add the ","-separated friends in batches. The core status, or -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL
DLL_userAddBatchFriends(char* user, char* friendList, char* third, char* reply, int* length);

// 'DLL_GetUserUndeterminedFriends()' - Pending friend requests. The core status, or -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_GetUserUndeterminedFriends(char* user, char* reply, int* length);

// 'DLL_ClientUploadOfflineFile()' - Announce an offline file (its length as two 32-bit halves,
// low half first) to the file server; *socket stays open for the transfer on 0. The core
// status (0 accepted, 1 to 4 failures), or -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_ClientUploadOfflineFile(char* user,
    char* toEmail,
    char* fileName,
    unsigned int fileLengthLow,
    int fileLengthHigh,
    int value,
    int* socket);

// ---- Share and store-house forwarders: the core status of the function of the same name
// without "DLL_", or -1 ----

CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Client_UploadShare(char* user,
    char* text100,
    char* id,
    char* path,
    char* text25,
    char* text430,
    int value,
    char* reply,
    int* length);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Client_DeleteShare(char* user, char* id, char* reply, int* length);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL
DLL_Client_AddShareFollower(char* user, char* id, char* followerList, char* reply, int* length);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Client_GetShares(char* user, char* reply, int* length, int value);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Client_GetShareComments(char* user,
    char* id,
    char* reply,
    int* length,
    int value1,
    int value2,
    int value3,
    int value4);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Client_GetShareFollower(char* user, char* id, char* reply, int* length);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL
DLL_Client_SetShareDiscussion(char* user, char* id, int value, char* reply, int* length);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Client_CreateStoreHouse(char* user,
    char* text100,
    char* id,
    char* path,
    char* text25,
    char* text430,
    int value,
    char* reply,
    int* length);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL
DLL_Client_UpdateStoreHouse(char* user, char* id, char* path, char* text25, char* text430, char* reply, int* length);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL
DLL_Client_AddStoreHouseFollower(char* user, char* id, char* followerList, char* reply, int* length);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Client_SelectStoreHouseFollower(char* user,
    char* id,
    char* reply,
    int* length);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Client_CreateStoreSyncFolder(char* user,
    char* text100,
    char* id,
    char* path,
    char* secondPath,
    char* secondId,
    int value,
    char* reply,
    int* length);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL
DLL_Client_SelectStoreHouseSyncFolderFollower(char* user, char* id, char* path, char* reply, int* length);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Client_SelectStoreHouse(char* user, char* reply, int* length, int value);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Client_SelectStoreHouseSyncFolder(char* user,
    char* reply,
    int* length,
    int value);
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Client_AddStoreHouseSyncFolderFollower(char* user,
    char* id,
    char* path,
    char* followerList,
    int flag,
    char* reply,
    int* length);

// 'DLL_Test()' - The client core library's self test. Its status, or -1.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Test(void);

// ---- Peer connections ----

// 'DLL_Cont_connect()' - Connect to a peer: its LAN addresses ("a|b|c") first, then the
// relay. The new listed connection, or NULL.
CLIENTBRIDGE_EXPORT KV_Cont_Objet* CLIENTBRIDGE_CALL DLL_Cont_connect(const char* lanAddresses,
    const char* peerMac,
    const char* messageType);

// 'DLL_Cont_setsocket()' - Wrap an existing socket (mode 1 UDT, 2 relay) in a new, unlisted
// connection. NULL when out of memory.
CLIENTBRIDGE_EXPORT KV_Cont_Objet* CLIENTBRIDGE_CALL DLL_Cont_setsocket(int socket, int mode);

// 'DLL_add_socket_list()' - List a connection. False when it already was.
CLIENTBRIDGE_EXPORT bool CLIENTBRIDGE_CALL DLL_add_socket_list(KV_Cont_Objet* connection);

// 'DLL_Cont_send()' - Send length bytes on a listed connection. False for NULL, an unlisted
// connection or a failed send.
CLIENTBRIDGE_EXPORT bool CLIENTBRIDGE_CALL DLL_Cont_send(KV_Cont_Objet* connection, const char* data, int length);

// 'DLL_Cont_recv()' - Receive up to capacity bytes on a listed connection; *received gets
// the count. False as for DLL_Cont_send.
CLIENTBRIDGE_EXPORT bool CLIENTBRIDGE_CALL DLL_Cont_recv(KV_Cont_Objet* connection,
    char* buffer,
    int capacity,
    int* received);

// 'DLL_Cont_close()' - Close and free a listed connection; an unlisted one is left alone
// (true). False for NULL or a failed close.
CLIENTBRIDGE_EXPORT bool CLIENTBRIDGE_CALL DLL_Cont_close(KV_Cont_Objet* connection);

// 'DLL_Cont_listening()' - Accept LAN peers on port in a background thread and hand each
// accepted connection to callback. Returns true at once.
CLIENTBRIDGE_EXPORT bool CLIENTBRIDGE_CALL DLL_Cont_listening(AcceptCallback callback, int port);

// ---- Peer file transfers ----

// 'DLL_FileSendorRecv()' - Start a fresh transfer named name; connection is NULL for the
// side that connects, the accepted connection for the other. The transfer, or NULL.
CLIENTBRIDGE_EXPORT KV_File_Transfer* CLIENTBRIDGE_CALL DLL_FileSendorRecv(const char* peerText1,
    const char* peerText2,
    const char* lanAddresses,
    const char* peerMac,
    const char* localPath,
    const char* remotePath,
    const char* hostText1,
    const char* hostText2,
    char isFolder,
    int ignored,
    int mode,
    const char* name,
    KV_Cont_Objet* connection,
    int userValue);

// 'DLL_Reconnect()' - Resume a transfer from its record; the arguments of DLL_FileSendorRecv
// without userValue. The transfer, or NULL.
CLIENTBRIDGE_EXPORT KV_File_Transfer* CLIENTBRIDGE_CALL DLL_Reconnect(const char* peerText1,
    const char* peerText2,
    const char* lanAddresses,
    const char* peerMac,
    const char* localPath,
    const char* remotePath,
    const char* hostText1,
    const char* hostText2,
    char isFolder,
    int ignored,
    int mode,
    const char* name,
    KV_Cont_Objet* connection);

// 'DLL_Close_socket()' - Stop the transfer of that name. 0 stopped, 1 no such transfer.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Close_socket(const char* name);

// 'DLL_Recv_add_socket()' - Hand a further connection to the receiving transfer of that name.
// 0, or 1 when no transfer has that name.
CLIENTBRIDGE_EXPORT int CLIENTBRIDGE_CALL DLL_Recv_add_socket(const char* name, KV_Cont_Objet* connection);

#ifdef __cplusplus
}

#include <cstdint>
#include <string>

// The description of one peer file transfer. The library's transfer code and the main
// program's bridge operations share this record; it holds std::string members, so both must
// be built with the same compiler and standard library (they are, in this tree). The field
// order is fixed: texts 0 to 5, flag 0, flag 1, mode, spare, texts 6 to 9.
struct KV_File_Transfer_Data
{
    std::string prefixText1; // text 0
    std::string prefixText2; // text 1
    std::string localPath; // text 2: this side's file or folder
    std::string remotePath; // text 3: the other side's path
    std::string hostText1; // text 4: handed back when the transfer ends
    std::string hostText2; // text 5: handed back when the transfer ends
    char isFolder = 0; // flag 0
    char spareFlag = 0; // flag 1
    std::int32_t mode = 0;
    std::int32_t userValue = 0; // spare
    std::string peerText1; // text 6
    std::string peerText2; // text 7
    std::string lanAddresses; // text 8: the peer's LAN addresses, "a|b|c"
    std::string peerMac; // text 9: the peer's identity

    // Turns this side's description into the one the other side uses: swaps texts 0 and 1,
    // 2 and 3, 4 and 5, 6 and 8, 7 and 9; a mode of 1000 or more loses 1000, a smaller one
    // gains 1000. The flags and the spare value stay.
    void SwapSides()
    {
        prefixText1.swap(prefixText2);
        localPath.swap(remotePath);
        hostText1.swap(hostText2);
        peerText1.swap(lanAddresses);
        peerText2.swap(peerMac);
        mode = mode >= 1000 ? mode - 1000 : mode + 1000;
    }
};
#endif
