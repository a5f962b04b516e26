/*
 * Forwards calls in namespace bridge to the exports of the same names in the bridge library. On
 * every call, each wrapper looks up its export through resolveExport, which gives null when
 * BridgeLibrary() did not load or the name is absent. The wrapper then answers without calling:
 * MISSING (-1) for int and handle results, false for bool results. Some wrappers first refuse an
 * empty user, or a group id of 0 or less, with REFUSED_ARGUMENT (-2) before any lookup. Pointers
 * returned by the library travel as std::intptr_t handles: toValue makes them, and toConnection
 * turns them back when they are passed in again.
 */
#include "ClientBridgeBinding.h"

#include <QLibrary>

#include "ProcessGlobals.h"

namespace {

// The export of that name from the bridge library, typed as the library declares it; null
// when the library is not loaded or lacks the name.
template <typename Function>
Function resolveExport(const char* name)
{
    // Nothing is cached, so every call looks the name up again in whatever object BridgeLibrary()
    // returns at that time.
    QLibrary* library = BridgeLibrary();
    // resolve() would try again to load a library that failed to load; it is loaded once.
    if (!library->isLoaded()) {
        return nullptr;
    }
    // The generic pointer from resolve, or null when the name is absent, reinterpreted as the
    // Function prototype.
    return reinterpret_cast<Function>(library->resolve(name));
}

// The export bound under its own name, with the prototype from ClientBridgeExports.h.
#define BRIDGE_EXPORT(name) resolveExport<decltype(&::name)>(#name)

KV_Cont_Objet* toConnection(std::intptr_t connection)
{
    // Reverses toValue: a handle from DLL_Cont_connect, DLL_Cont_setsocket, DLL_FileSendorRecv or
    // DLL_Reconnect becomes the library's pointer again.
    return reinterpret_cast<KV_Cont_Objet*>(connection);
}

std::intptr_t toValue(const void* pointer)
{
    // A null pointer gives 0, which stays distinct from MISSING (-1).
    return reinterpret_cast<std::intptr_t>(pointer);
}

bool isEmptyText(const char* text)
{
    // Null and "" both count as empty; only the first byte is read.
    return text == nullptr || text[0] == '\0';
}

// Both values are negative; -1 means an export could not be called, and -2 means a wrapper refused
// its arguments before looking the export up.
const int MISSING = -1;
const int REFUSED_ARGUMENT = -2;

} // namespace

namespace bridge {

bool DLL_LoadDll()
{
    // &::DLL_LoadDll inside the macro names the global declaration; unqualified, the name would
    // find this wrapper in namespace bridge.
    const auto function = BRIDGE_EXPORT(DLL_LoadDll);
    // false when the export is missing, as with every bool wrapper here.
    return function != nullptr ? function() : false;
}

int DLL_SetAppPath(const char* path)
{
    const auto function = BRIDGE_EXPORT(DLL_SetAppPath);
    // The path pointer is passed on unchanged; -1 when the export is missing.
    return function != nullptr ? function(path) : MISSING;
}

int DLL_Set_All_CallBack(TransferFinishedCallback finished,
    FileReceivedCallback fileReceived,
    TransferSpeedCallback speed,
    TransferFailedCallback failed)
{
    const auto function = BRIDGE_EXPORT(DLL_Set_All_CallBack);
    // The four callbacks are handed over in one call, so when the export is missing none of them
    // is registered and -1 is returned.
    return function != nullptr ? function(finished, fileReceived, speed, failed) : MISSING;
}

int DLL_LOG_in(char* user,
    char* password,
    char* thirdText,
    char* machinePrefix,
    char* ownMac,
    char* userDataReply,
    char* friendsReply,
    char* messagesReply,
    char* pendingFriendsReply,
    char* macListReply)
{
    const auto function = BRIDGE_EXPORT(DLL_LOG_in);
    // The ten pointers are passed on in their order; the wrapper reads and sizes none of the reply
    // buffers.
    return function != nullptr ? function(user,
               password,
               thirdText,
               machinePrefix,
               ownMac,
               userDataReply,
               friendsReply,
               messagesReply,
               pendingFriendsReply,
               macListReply)
                               : MISSING;
}

int DLL_login_user(char* user, char* password, char* thirdText)
{
    const auto function = BRIDGE_EXPORT(DLL_login_user);
    return function != nullptr ? function(user, password, thirdText) : MISSING;
}

int DLL_userClientLogout(char* user, char* second, int value)
{
    const auto function = BRIDGE_EXPORT(DLL_userClientLogout);
    // Checked separately because the export's own result is not passed on: 0 only says that the
    // export was called.
    if (function == nullptr) {
        return MISSING;
    }
    function(user, second, value);
    return 0;
}

int DLL_getinfor_user(char* user, char* reply)
{
    const auto function = BRIDGE_EXPORT(DLL_getinfor_user);
    return function != nullptr ? function(user, reply) : MISSING;
}

int DLL_setinfor_user(char* user, char* text2, char* text3, char* text4)
{
    const auto function = BRIDGE_EXPORT(DLL_setinfor_user);
    return function != nullptr ? function(user, text2, text3, text4) : MISSING;
}

int DLL_upimagedata(char* user, char* data, int length)
{
    const auto function = BRIDGE_EXPORT(DLL_upimagedata);
    return function != nullptr ? function(user, data, length) : MISSING;
}

int DLL_getuserAllMac(char* user, char* reply)
{
    // An empty or null user returns -2 before the library is touched, so this holds even when the
    // library is not loaded.
    if (isEmptyText(user)) {
        return REFUSED_ARGUMENT;
    }
    const auto function = BRIDGE_EXPORT(DLL_getuserAllMac);
    return function != nullptr ? function(user, reply) : MISSING;
}

int DLL_getGetUserMsg(char* user, char* reply)
{
    const auto function = BRIDGE_EXPORT(DLL_getGetUserMsg);
    return function != nullptr ? function(user, reply) : MISSING;
}

int DLL_getFriendList(char* user, int type, char* reply, int* length)
{
    // Same refusal of an empty user as in DLL_getuserAllMac; length is left untouched then.
    if (isEmptyText(user)) {
        return REFUSED_ARGUMENT;
    }
    const auto function = BRIDGE_EXPORT(DLL_getFriendList);
    return function != nullptr ? function(user, type, reply, length) : MISSING;
}

int DLL_UserGroupID(char* user, char* reply, int* length)
{
    if (isEmptyText(user)) {
        return REFUSED_ARGUMENT;
    }
    const auto function = BRIDGE_EXPORT(DLL_UserGroupID);
    return function != nullptr ? function(user, reply, length) : MISSING;
}

int DLL_GroupMembers(int groupId, char* reply, int* length)
{
    // Example: a group id of 0 or -5 returns -2 without a lookup, while 1 goes on to the export.
    if (groupId <= 0) {
        return REFUSED_ARGUMENT;
    }
    const auto function = BRIDGE_EXPORT(DLL_GroupMembers);
    return function != nullptr ? function(groupId, reply, length) : MISSING;
}

int DLL_sendAddfriend(char* user, char* friendEmail, char* note, int type)
{
    const auto function = BRIDGE_EXPORT(DLL_sendAddfriend);
    return function != nullptr ? function(user, friendEmail, note, type) : MISSING;
}

int DLL_sendmessagetoMac(char* user, char* mac, char* message)
{
    const auto function = BRIDGE_EXPORT(DLL_sendmessagetoMac);
    return function != nullptr ? function(user, mac, message) : MISSING;
}

int DLL_isHaveThisEML(char* email)
{
    const auto function = BRIDGE_EXPORT(DLL_isHaveThisEML);
    return function != nullptr ? function(email) : MISSING;
}

int DLL_userAddBatchFriends(char* user, char* friendList, char* third, char* reply, int* length)
{
    const auto function = BRIDGE_EXPORT(DLL_userAddBatchFriends);
    return function != nullptr ? function(user, friendList, third, reply, length) : MISSING;
}

int DLL_GetUserUndeterminedFriends(char* user, char* reply, int* length)
{
    const auto function = BRIDGE_EXPORT(DLL_GetUserUndeterminedFriends);
    return function != nullptr ? function(user, reply, length) : MISSING;
}

int DLL_Cont_ClientUploadOfflineFile(char* user,
    char* toEmail,
    char* fileName,
    unsigned int fileLengthLow,
    int fileLengthHigh,
    int value,
    int* socket)
{
    // Looked up under the name "DLL_Cont_ClientUploadOfflineFile" but typed with the prototype
    // declared for DLL_ClientUploadOfflineFile; BRIDGE_EXPORT cannot express this, because it uses
    // one name for both.
    const auto function = resolveExport<decltype(&::DLL_ClientUploadOfflineFile)>("DLL_Cont_ClientUploadOfflineFile");
    // The file length arrives as two values, fileLengthLow and fileLengthHigh, and both are passed
    // on unchanged.
    return function != nullptr ? function(user, toEmail, fileName, fileLengthLow, fileLengthHigh, value, socket)
                               : MISSING;
}

int DLL_Client_UploadShare(char* user,
    char* text100,
    char* id,
    char* path,
    char* text25,
    char* text430,
    int value,
    char* reply,
    int* length)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_UploadShare);
    return function != nullptr ? function(user, text100, id, path, text25, text430, value, reply, length) : MISSING;
}

int DLL_Client_DeleteShare(char* user, char* id, char* reply, int* length)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_DeleteShare);
    return function != nullptr ? function(user, id, reply, length) : MISSING;
}

int DLL_Client_AddShareFollower(char* user, char* id, char* followerList, char* reply, int* length)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_AddShareFollower);
    return function != nullptr ? function(user, id, followerList, reply, length) : MISSING;
}

int DLL_Client_GetShares(char* user, char* reply, int* length, int value)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_GetShares);
    return function != nullptr ? function(user, reply, length, value) : MISSING;
}

int DLL_Client_GetShareComments(char* user,
    char* id,
    char* reply,
    int* length,
    int value1,
    int value2,
    int value3,
    int value4)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_GetShareComments);
    return function != nullptr ? function(user, id, reply, length, value1, value2, value3, value4) : MISSING;
}

int DLL_Client_GetShareFollower(char* user, char* id, char* reply, int* length)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_GetShareFollower);
    return function != nullptr ? function(user, id, reply, length) : MISSING;
}

int DLL_Client_SetShareDiscussion(char* user, char* id, int value, char* reply, int* length)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_SetShareDiscussion);
    return function != nullptr ? function(user, id, value, reply, length) : MISSING;
}

int DLL_Client_CreateStoreHouse(char* user,
    char* text100,
    char* id,
    char* path,
    char* text25,
    char* text430,
    int value,
    char* reply,
    int* length)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_CreateStoreHouse);
    return function != nullptr ? function(user, text100, id, path, text25, text430, value, reply, length) : MISSING;
}

int DLL_Client_UpdateStoreHouse(char* user, char* id, char* path, char* text25, char* text430, char* reply, int* length)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_UpdateStoreHouse);
    return function != nullptr ? function(user, id, path, text25, text430, reply, length) : MISSING;
}

int DLL_Client_AddStoreHouseFollower(char* user, char* id, char* followerList, char* reply, int* length)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_AddStoreHouseFollower);
    return function != nullptr ? function(user, id, followerList, reply, length) : MISSING;
}

int DLL_Client_SelectStoreHouseFollower(char* user, char* id, char* reply, int* length)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_SelectStoreHouseFollower);
    return function != nullptr ? function(user, id, reply, length) : MISSING;
}

int DLL_Client_CreateStoreSyncFolder(char* user,
    char* text100,
    char* id,
    char* path,
    char* secondPath,
    char* secondId,
    int value,
    char* reply,
    int* length)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_CreateStoreSyncFolder);
    return function != nullptr ? function(user, text100, id, path, secondPath, secondId, value, reply, length)
                               : MISSING;
}

int DLL_Client_SelectStoreHouseSyncFolderFollower(char* user, char* id, char* path, char* reply, int* length)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_SelectStoreHouseSyncFolderFollower);
    return function != nullptr ? function(user, id, path, reply, length) : MISSING;
}

int DLL_Client_SelectStoreHouse(char* user, char* reply, int* length, int value)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_SelectStoreHouse);
    return function != nullptr ? function(user, reply, length, value) : MISSING;
}

int DLL_Client_SelectStoreHouseSyncFolder(char* user, char* reply, int* length, int value)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_SelectStoreHouseSyncFolder);
    return function != nullptr ? function(user, reply, length, value) : MISSING;
}

int DLL_Client_AddStoreHouseSyncFolderFollower(char* user,
    char* id,
    char* path,
    char* followerList,
    int flag,
    char* reply,
    int* length)
{
    const auto function = BRIDGE_EXPORT(DLL_Client_AddStoreHouseSyncFolderFollower);
    return function != nullptr ? function(user, id, path, followerList, flag, reply, length) : MISSING;
}

int DLL_Test()
{
    const auto function = BRIDGE_EXPORT(DLL_Test);
    return function != nullptr ? function() : MISSING;
}

std::intptr_t DLL_Cont_connect(const char* lanAddresses, const char* peerMac, const char* messageType)
{
    const auto function = BRIDGE_EXPORT(DLL_Cont_connect);
    // The returned pointer becomes a handle: 0 when the export returned null, -1 when the export
    // is missing.
    return function != nullptr ? toValue(function(lanAddresses, peerMac, messageType)) : MISSING;
}

std::intptr_t DLL_Cont_setsocket(int socket, int mode)
{
    const auto function = BRIDGE_EXPORT(DLL_Cont_setsocket);
    // Same handle rules as in DLL_Cont_connect.
    return function != nullptr ? toValue(function(socket, mode)) : MISSING;
}

bool DLL_add_socket_list(std::intptr_t connection)
{
    const auto function = BRIDGE_EXPORT(DLL_add_socket_list);
    // The handle goes back to the library as the pointer it was made from.
    return function != nullptr ? function(toConnection(connection)) : false;
}

bool DLL_Cont_send(std::intptr_t connection, const char* data, int length)
{
    const auto function = BRIDGE_EXPORT(DLL_Cont_send);
    // data and length are passed as given; false when the export is missing.
    return function != nullptr ? function(toConnection(connection), data, length) : false;
}

bool DLL_Cont_recv(std::intptr_t connection, char* buffer, int capacity, int* received)
{
    const auto function = BRIDGE_EXPORT(DLL_Cont_recv);
    // When the export is missing, false is returned and received is not written.
    return function != nullptr ? function(toConnection(connection), buffer, capacity, received) : false;
}

bool DLL_Cont_close(std::intptr_t connection)
{
    const auto function = BRIDGE_EXPORT(DLL_Cont_close);
    return function != nullptr ? function(toConnection(connection)) : false;
}

bool DLL_Cont_listening(AcceptCallback callback, int port)
{
    const auto function = BRIDGE_EXPORT(DLL_Cont_listening);
    // The callback and port pass unchanged; false when the export is missing.
    return function != nullptr ? function(callback, port) : false;
}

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
    int userValue)
{
    const auto function = BRIDGE_EXPORT(DLL_FileSendorRecv);
    // A missing export returns -1 directly; toValue is applied only to a real result.
    if (function == nullptr) {
        return MISSING;
    }
    // The connection handle becomes a pointer before the call, and the result becomes a handle
    // after it.
    return toValue(function(peerText1,
        peerText2,
        lanAddresses,
        peerMac,
        localPath,
        remotePath,
        hostText1,
        hostText2,
        isFolder,
        ignored,
        mode,
        name,
        toConnection(connection),
        userValue));
}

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
    std::intptr_t connection)
{
    // Same arguments as DLL_FileSendorRecv but without userValue, and the same handle rules.
    const auto function = BRIDGE_EXPORT(DLL_Reconnect);
    if (function == nullptr) {
        return MISSING;
    }
    return toValue(function(peerText1,
        peerText2,
        lanAddresses,
        peerMac,
        localPath,
        remotePath,
        hostText1,
        hostText2,
        isFolder,
        ignored,
        mode,
        name,
        toConnection(connection)));
}

int DLL_Close_socket(const char* name)
{
    const auto function = BRIDGE_EXPORT(DLL_Close_socket);
    // -1 when the export is missing.
    return function != nullptr ? function(name) : MISSING;
}

int DLL_Recv_add_socket(const char* name, std::intptr_t connection)
{
    const auto function = BRIDGE_EXPORT(DLL_Recv_add_socket);
    // The handle is turned back into the library's pointer; -1 when the export is missing.
    return function != nullptr ? function(name, toConnection(connection)) : MISSING;
}

} // namespace bridge
