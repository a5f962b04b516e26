#pragma once

#include <cstdint>

#include "ClientBridgeExports.h"

// The main program's binding to the client bridge library (BridgeLibrary()). Each function
// carries the name of the export it calls, looks that export up in the loaded library at
// every call (no address is kept) and passes its arguments on unchanged and in order, with
// the export's own prototype (ClientBridgeExports.h). When the library is not loaded or
// lacks the name, nothing is called and the function returns its failure value: -1, or
// false for the bool ones. A few first test an argument and return -2 without any lookup.
// Nothing is logged.
//
// Connections and transfers cross this binding as pointer-sized values (std::intptr_t): the
// library's pointer, 0 for its NULL, and -1 (the failure value) when the export is missing.
// A value received here is handed back unchanged; the library never dereferences a
// connection it does not list.
//
// Any thread; the library does its own locking.
namespace bridge {

bool DLL_LoadDll();
int DLL_SetAppPath(const char* path);
int DLL_Set_All_CallBack(TransferFinishedCallback finished,
    FileReceivedCallback fileReceived,
    TransferSpeedCallback speed,
    TransferFailedCallback failed);

int DLL_LOG_in(char* user,
    char* password,
    char* thirdText,
    char* machinePrefix,
    char* ownMac,
    char* userDataReply,
    char* friendsReply,
    char* messagesReply,
    char* pendingFriendsReply,
    char* macListReply);
int DLL_login_user(char* user, char* password, char* thirdText);
// The export returns nothing: 0 once it has returned.
int DLL_userClientLogout(char* user, char* second, int value);
int DLL_getinfor_user(char* user, char* reply);
int DLL_setinfor_user(char* user, char* text2, char* text3, char* text4);
int DLL_upimagedata(char* user, char* data, int length);
// -2 for a null or empty user text.
int DLL_getuserAllMac(char* user, char* reply);
int DLL_getGetUserMsg(char* user, char* reply);
// -2 for a null or empty user text.
int DLL_getFriendList(char* user, int type, char* reply, int* length);
// -2 for a null or empty user text.
int DLL_UserGroupID(char* user, char* reply, int* length);
// -2 for a group id of 0 or less.
int DLL_GroupMembers(int groupId, char* reply, int* length);
int DLL_sendAddfriend(char* user, char* friendEmail, char* note, int type);
int DLL_sendmessagetoMac(char* user, char* mac, char* message);
int DLL_isHaveThisEML(char* email);
int DLL_userAddBatchFriends(char* user, char* friendList, char* third, char* reply, int* length);
int DLL_GetUserUndeterminedFriends(char* user, char* reply, int* length);
// Bound under this name, which the library does not export (its offline upload is
// DLL_ClientUploadOfflineFile), so it returns -1.
int DLL_Cont_ClientUploadOfflineFile(char* user,
    char* toEmail,
    char* fileName,
    unsigned int fileLengthLow,
    int fileLengthHigh,
    int value,
    int* socket);

int DLL_Client_UploadShare(char* user,
    char* text100,
    char* id,
    char* path,
    char* text25,
    char* text430,
    int value,
    char* reply,
    int* length);
int DLL_Client_DeleteShare(char* user, char* id, char* reply, int* length);
int DLL_Client_AddShareFollower(char* user, char* id, char* followerList, char* reply, int* length);
int DLL_Client_GetShares(char* user, char* reply, int* length, int value);
int DLL_Client_GetShareComments(char* user,
    char* id,
    char* reply,
    int* length,
    int value1,
    int value2,
    int value3,
    int value4);
int DLL_Client_GetShareFollower(char* user, char* id, char* reply, int* length);
int DLL_Client_SetShareDiscussion(char* user, char* id, int value, char* reply, int* length);
int DLL_Client_CreateStoreHouse(char* user,
    char* text100,
    char* id,
    char* path,
    char* text25,
    char* text430,
    int value,
    char* reply,
    int* length);
int DLL_Client_UpdateStoreHouse(char* user,
    char* id,
    char* path,
    char* text25,
    char* text430,
    char* reply,
    int* length);
int DLL_Client_AddStoreHouseFollower(char* user, char* id, char* followerList, char* reply, int* length);
int DLL_Client_SelectStoreHouseFollower(char* user, char* id, char* reply, int* length);
int DLL_Client_CreateStoreSyncFolder(char* user,
    char* text100,
    char* id,
    char* path,
    char* secondPath,
    char* secondId,
    int value,
    char* reply,
    int* length);
int DLL_Client_SelectStoreHouseSyncFolderFollower(char* user, char* id, char* path, char* reply, int* length);
int DLL_Client_SelectStoreHouse(char* user, char* reply, int* length, int value);
int DLL_Client_SelectStoreHouseSyncFolder(char* user, char* reply, int* length, int value);
int DLL_Client_AddStoreHouseSyncFolderFollower(char* user,
    char* id,
    char* path,
    char* followerList,
    int flag,
    char* reply,
    int* length);
int DLL_Test();

std::intptr_t DLL_Cont_connect(const char* lanAddresses, const char* peerMac, const char* messageType);
std::intptr_t DLL_Cont_setsocket(int socket, int mode);
bool DLL_add_socket_list(std::intptr_t connection);
bool DLL_Cont_send(std::intptr_t connection, const char* data, int length);
bool DLL_Cont_recv(std::intptr_t connection, char* buffer, int capacity, int* received);
bool DLL_Cont_close(std::intptr_t connection);
// The callback runs on the library's threads for every accepted peer.
bool DLL_Cont_listening(AcceptCallback callback, int port);

std::intptr_t DLL_FileSendorRecv(const char* peerText1,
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
    std::intptr_t connection,
    int userValue);
std::intptr_t DLL_Reconnect(const char* peerText1,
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
    std::intptr_t connection);
int DLL_Close_socket(const char* name);
int DLL_Recv_add_socket(const char* name, std::intptr_t connection);

} // namespace bridge
