// The stand-in client bridge library: see ClientBridgeStub.h.

#include "ClientBridgeStub.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ClientBridgeExports.h"

// C linkage and default visibility let a loader resolve each export by its plain name, even in a
// build that hides symbols by default.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// What the listening export hands to the accept callback.
const std::uintptr_t ACCEPTED_CONNECTION = 0x7ff0a1b2c3d4ULL;
// Request text the accept callback receives together with ACCEPTED_CONNECTION.
const char* const ACCEPTED_REQUEST = "@C++1001|stub";
// Replies never exceed what the client core library writes.
const size_t MAX_REPLY = 65534;

// Scripted behaviour for one export, looked up by the export's name. An export never scripted gets
// a default Script: no results and no reply.
struct Script
{
    // Results handed out in order; once used up, the last one repeats.
    std::vector<long long> results;
    // Keeps counting past the end of results; call clamps it when picking.
    size_t next = 0;
    // Tells "no reply scripted" apart from a scripted empty reply, which still writes a terminator
    // and a length of 0.
    bool hasReply = false;
    std::string reply;
};

// Every read or write of g_calls and g_scripts happens under this lock.
std::mutex g_lock;
// For each export name, one entry per call in call order, each holding that call's arguments as
// strings.
std::map<std::string, std::vector<std::vector<std::string>>> g_calls;
std::map<std::string, Script> g_scripts;

// A null pointer is recorded as "(null)" so a test can tell it from empty text.
std::string text(const char* value)
{
    return value != nullptr ? std::string(value) : std::string("(null)");
}

std::string number(long long value)
{
    return std::to_string(value);
}

// Any pointer, data or function, as the decimal value of its address.
template <typename Target>
std::string address(Target* pointer)
{
    // Going through uintptr_t turns data and function pointers into the same kind of decimal
    // number, which a test can compare with an expected address.
    return std::to_string(reinterpret_cast<std::uintptr_t>(pointer));
}

// Recorded for output-only parameters, whose contents mean nothing at call time.
const std::string OUT = "out";

// Records the call and returns the next scripted result (0 when unscripted).
long long call(const char* name, std::vector<std::string> arguments)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // The call is logged before any result is chosen, so unscripted calls are counted too.
    g_calls[name].push_back(std::move(arguments));
    // operator[] creates an empty Script for a name that was never scripted.
    Script& script = g_scripts[name];
    if (script.results.empty()) {
        return 0;
    }
    // Clamping to the last index repeats the final value: results {1, 0} give 1, then 0 on every
    // later call.
    const long long result = script.results[std::min(script.next, script.results.size() - 1)];
    ++script.next;
    return result;
}

// Writes the export's scripted reply, if any, into reply and its length into *length.
void answer(const char* name, char* reply, int* length)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const Script& script = g_scripts[name];
    // Without a scripted reply or a buffer, both the reply and *length keep whatever the caller
    // put there.
    if (!script.hasReply || reply == nullptr) {
        return;
    }
    // At most MAX_REPLY bytes are copied and then terminated, so the longest reply needs MAX_REPLY
    // + 1 bytes of room.
    const size_t size = std::min(script.reply.size(), MAX_REPLY);
    std::memcpy(reply, script.reply.data(), size);
    reply[size] = '\0';
    // Exports without a length parameter pass nullptr, so only the text is written.
    if (length != nullptr) {
        *length = static_cast<int>(size);
    }
}

template <typename Pointer>
Pointer* pointerResult(long long value)
{
    // The scripted integer becomes the returned pointer as is: 0 gives a null pointer, and any
    // other value gives an address that is never dereferenced.
    return reinterpret_cast<Pointer*>(static_cast<std::intptr_t>(value));
}

} // namespace

// ---- Test controls ----

STUB_EXPORT void ClientBridgeStub_Reset(void)
{
    // Afterwards every export returns 0, writes no reply and reports no earlier calls.
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.clear();
    g_scripts.clear();
}

STUB_EXPORT void ClientBridgeStub_SetResults(const char* name, const long long* values, int count)
{
    std::lock_guard<std::mutex> guard(g_lock);
    Script& script = g_scripts[name];
    // Replaces the results and restarts from the first; with count 0 the list is empty and the
    // export goes back to returning 0.
    script.results.assign(values, values + count);
    script.next = 0;
}

STUB_EXPORT void ClientBridgeStub_SetReply(const char* name, const char* reply)
{
    std::lock_guard<std::mutex> guard(g_lock);
    Script& script = g_scripts[name];
    // A null reply removes the scripted reply. Any other text, even empty, is written on each
    // later call.
    script.hasReply = reply != nullptr;
    script.reply = reply != nullptr ? reply : "";
}

STUB_EXPORT int ClientBridgeStub_CallCount(const char* name)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const auto found = g_calls.find(name);
    // An export never called reports 0.
    return found != g_calls.end() ? static_cast<int>(found->second.size()) : 0;
}

// Copies argument index of the call-th call (both counted from 0) into out, cut to size - 1 bytes
// and terminated. It returns the argument's full length so truncation can be detected, or -1 if
// there is no such call or argument.
STUB_EXPORT int ClientBridgeStub_Argument(const char* name, int call, int index, char* out, int size)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const auto found = g_calls.find(name);
    if (found == g_calls.end() || call < 0 || static_cast<size_t>(call) >= found->second.size()) {
        return -1;
    }
    const std::vector<std::string>& arguments = found->second[static_cast<size_t>(call)];
    if (index < 0 || static_cast<size_t>(index) >= arguments.size()) {
        return -1;
    }
    const std::string& argument = arguments[static_cast<size_t>(index)];
    // A null out or a size of zero or less asks only for the length.
    if (out != nullptr && size > 0) {
        const size_t copied = std::min(argument.size(), static_cast<size_t>(size - 1));
        std::memcpy(out, argument.data(), copied);
        out[copied] = '\0';
    }
    return static_cast<int>(argument.size());
}

// ---- Set-up ----

STUB_EXPORT bool DLL_LoadDll(void)
{
    // Any nonzero scripted value means true; unscripted, the export returns false.
    return call("DLL_LoadDll", {}) != 0;
}

STUB_EXPORT int DLL_SetAppPath(const char* path)
{
    return static_cast<int>(call("DLL_SetAppPath", { text(path) }));
}

// Calls each given callback once, so a test sees that they arrive as the right functions.
STUB_EXPORT int DLL_Set_All_CallBack(TransferFinishedCallback finished,
    FileReceivedCallback fileReceived,
    TransferSpeedCallback speed,
    TransferFailedCallback failed)
{
    // The four callback addresses are recorded before any callback is invoked.
    const long long result
        = call("DLL_Set_All_CallBack", { address(finished), address(fileReceived), address(speed), address(failed) });
    if (finished != nullptr) {
        // Fixed sample values reach each callback's parameters. The speed value 1 << 40 needs more
        // than 32 bits, so it shows whether the 64-bit parameter arrives whole.
        finished(1, 1100, "host1", "host2", "file.txt", "stub-transfer", 7);
    }
    if (fileReceived != nullptr) {
        fileReceived("stub-transfer");
    }
    if (speed != nullptr) {
        speed("stub-transfer", 1LL << 40, "2.86M/s", 42);
    }
    if (failed != nullptr) {
        failed("stub-transfer", 4);
    }
    // The scripted result is returned only after all the callbacks have run.
    return static_cast<int>(result);
}

// ---- Login and account forwarders ----

STUB_EXPORT int DLL_LOG_in(char* user,
    char* password,
    char* thirdText,
    char* machinePrefix,
    char* /*ownMac*/,
    char* /*userDataReply*/,
    char* /*friendsReply*/,
    char* /*messagesReply*/,
    char* /*pendingFriendsReply*/,
    char* /*macListReply*/)
{
    // The six output buffers are logged as OUT and never written, so a scripted reply has no
    // effect here.
    return static_cast<int>(call("DLL_LOG_in",
        { text(user), text(password), text(thirdText), text(machinePrefix), OUT, OUT, OUT, OUT, OUT, OUT }));
}

STUB_EXPORT int DLL_login_user(char* user, char* password, char* thirdText)
{
    return static_cast<int>(call("DLL_login_user", { text(user), text(password), text(thirdText) }));
}

STUB_EXPORT void DLL_userClientLogout(char* user, char* second, int value)
{
    // Returns nothing; a scripted result is still used up, then thrown away.
    call("DLL_userClientLogout", { text(user), text(second), number(value) });
}

STUB_EXPORT int DLL_getinfor_user(char* user, char* reply)
{
    // Without a length parameter, answer receives nullptr and writes only the reply text.
    const long long result = call("DLL_getinfor_user", { text(user), OUT });
    answer("DLL_getinfor_user", reply, nullptr);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_setinfor_user(char* user, char* text2, char* text3, char* text4)
{
    return static_cast<int>(call("DLL_setinfor_user", { text(user), text(text2), text(text3), text(text4) }));
}

STUB_EXPORT int DLL_upimagedata(char* user, char* data, int length)
{
    // Raw bytes are recorded with their given length, so embedded NULs survive. Null data or a
    // length of zero or less records empty text, but the length itself is still logged.
    const std::string bytes = data != nullptr && length > 0 ? std::string(data, static_cast<size_t>(length)) : "";
    return static_cast<int>(call("DLL_upimagedata", { text(user), bytes, number(length) }));
}

STUB_EXPORT int DLL_getuserAllMac(char* user, char* reply)
{
    const long long result = call("DLL_getuserAllMac", { text(user), OUT });
    answer("DLL_getuserAllMac", reply, nullptr);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_getGetUserMsg(char* user, char* reply)
{
    const long long result = call("DLL_getGetUserMsg", { text(user), OUT });
    answer("DLL_getGetUserMsg", reply, nullptr);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_getFriendList(char* user, int type, char* reply, int* length)
{
    // The length pointer is logged by address before answer writes the reply size through it.
    const long long result = call("DLL_getFriendList", { text(user), number(type), OUT, address(length) });
    answer("DLL_getFriendList", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_UserGroupID(char* user, char* reply, int* length)
{
    const long long result = call("DLL_UserGroupID", { text(user), OUT, address(length) });
    answer("DLL_UserGroupID", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_GroupMembers(int groupId, char* reply, int* length)
{
    const long long result = call("DLL_GroupMembers", { number(groupId), OUT, address(length) });
    answer("DLL_GroupMembers", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_sendAddfriend(char* user, char* friendEmail, char* note, int type)
{
    return static_cast<int>(call("DLL_sendAddfriend", { text(user), text(friendEmail), text(note), number(type) }));
}

STUB_EXPORT int DLL_sendmessagetoMac(char* user, char* mac, char* message)
{
    return static_cast<int>(call("DLL_sendmessagetoMac", { text(user), text(mac), text(message) }));
}

STUB_EXPORT int DLL_isHaveThisEML(char* email)
{
    return static_cast<int>(call("DLL_isHaveThisEML", { text(email) }));
}

STUB_EXPORT int DLL_userAddBatchFriends(char* user, char* friendList, char* third, char* reply, int* length)
{
    const long long result
        = call("DLL_userAddBatchFriends", { text(user), text(friendList), text(third), OUT, address(length) });
    answer("DLL_userAddBatchFriends", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_GetUserUndeterminedFriends(char* user, char* reply, int* length)
{
    const long long result = call("DLL_GetUserUndeterminedFriends", { text(user), OUT, address(length) });
    answer("DLL_GetUserUndeterminedFriends", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_ClientUploadOfflineFile(char* user,
    char* toEmail,
    char* fileName,
    unsigned int fileLengthLow,
    int fileLengthHigh,
    int value,
    int* socket)
{
    // The file length arrives as a low unsigned half and a high signed half, logged separately;
    // the socket pointer is logged but never written.
    return static_cast<int>(call("DLL_ClientUploadOfflineFile",
        { text(user),
            text(toEmail),
            text(fileName),
            number(fileLengthLow),
            number(fileLengthHigh),
            number(value),
            address(socket) }));
}

// ---- Share and store-house forwarders ----

STUB_EXPORT int DLL_Client_UploadShare(char* user,
    char* text100,
    char* id,
    char* path,
    char* text25,
    char* text430,
    int value,
    char* reply,
    int* length)
{
    const long long result = call("DLL_Client_UploadShare",
        { text(user),
            text(text100),
            text(id),
            text(path),
            text(text25),
            text(text430),
            number(value),
            OUT,
            address(length) });
    // The reply is written after the call is logged, so reply and *length change only when a reply
    // is scripted.
    answer("DLL_Client_UploadShare", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_Client_DeleteShare(char* user, char* id, char* reply, int* length)
{
    const long long result = call("DLL_Client_DeleteShare", { text(user), text(id), OUT, address(length) });
    answer("DLL_Client_DeleteShare", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_Client_AddShareFollower(char* user, char* id, char* followerList, char* reply, int* length)
{
    const long long result
        = call("DLL_Client_AddShareFollower", { text(user), text(id), text(followerList), OUT, address(length) });
    answer("DLL_Client_AddShareFollower", reply, length);
    return static_cast<int>(result);
}

// value comes after the length pointer, both in the parameters and in the log.
STUB_EXPORT int DLL_Client_GetShares(char* user, char* reply, int* length, int value)
{
    const long long result = call("DLL_Client_GetShares", { text(user), OUT, address(length), number(value) });
    answer("DLL_Client_GetShares", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_Client_GetShareComments(char* user,
    char* id,
    char* reply,
    int* length,
    int value1,
    int value2,
    int value3,
    int value4)
{
    // The log follows the parameter order: user, id, OUT, the length address, then the four
    // values.
    const long long result = call("DLL_Client_GetShareComments",
        { text(user), text(id), OUT, address(length), number(value1), number(value2), number(value3), number(value4) });
    answer("DLL_Client_GetShareComments", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_Client_GetShareFollower(char* user, char* id, char* reply, int* length)
{
    const long long result = call("DLL_Client_GetShareFollower", { text(user), text(id), OUT, address(length) });
    answer("DLL_Client_GetShareFollower", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_Client_SetShareDiscussion(char* user, char* id, int value, char* reply, int* length)
{
    const long long result
        = call("DLL_Client_SetShareDiscussion", { text(user), text(id), number(value), OUT, address(length) });
    answer("DLL_Client_SetShareDiscussion", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_Client_CreateStoreHouse(char* user,
    char* text100,
    char* id,
    char* path,
    char* text25,
    char* text430,
    int value,
    char* reply,
    int* length)
{
    const long long result = call("DLL_Client_CreateStoreHouse",
        { text(user),
            text(text100),
            text(id),
            text(path),
            text(text25),
            text(text430),
            number(value),
            OUT,
            address(length) });
    answer("DLL_Client_CreateStoreHouse", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int
DLL_Client_UpdateStoreHouse(char* user, char* id, char* path, char* text25, char* text430, char* reply, int* length)
{
    const long long result = call("DLL_Client_UpdateStoreHouse",
        { text(user), text(id), text(path), text(text25), text(text430), OUT, address(length) });
    answer("DLL_Client_UpdateStoreHouse", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_Client_AddStoreHouseFollower(char* user, char* id, char* followerList, char* reply, int* length)
{
    const long long result
        = call("DLL_Client_AddStoreHouseFollower", { text(user), text(id), text(followerList), OUT, address(length) });
    answer("DLL_Client_AddStoreHouseFollower", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_Client_SelectStoreHouseFollower(char* user, char* id, char* reply, int* length)
{
    const long long result
        = call("DLL_Client_SelectStoreHouseFollower", { text(user), text(id), OUT, address(length) });
    answer("DLL_Client_SelectStoreHouseFollower", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_Client_CreateStoreSyncFolder(char* user,
    char* text100,
    char* id,
    char* path,
    char* secondPath,
    char* secondId,
    int value,
    char* reply,
    int* length)
{
    const long long result = call("DLL_Client_CreateStoreSyncFolder",
        { text(user),
            text(text100),
            text(id),
            text(path),
            text(secondPath),
            text(secondId),
            number(value),
            OUT,
            address(length) });
    answer("DLL_Client_CreateStoreSyncFolder", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int
DLL_Client_SelectStoreHouseSyncFolderFollower(char* user, char* id, char* path, char* reply, int* length)
{
    const long long result = call(
        "DLL_Client_SelectStoreHouseSyncFolderFollower", { text(user), text(id), text(path), OUT, address(length) });
    answer("DLL_Client_SelectStoreHouseSyncFolderFollower", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_Client_SelectStoreHouse(char* user, char* reply, int* length, int value)
{
    const long long result = call("DLL_Client_SelectStoreHouse", { text(user), OUT, address(length), number(value) });
    answer("DLL_Client_SelectStoreHouse", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_Client_SelectStoreHouseSyncFolder(char* user, char* reply, int* length, int value)
{
    const long long result
        = call("DLL_Client_SelectStoreHouseSyncFolder", { text(user), OUT, address(length), number(value) });
    answer("DLL_Client_SelectStoreHouseSyncFolder", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_Client_AddStoreHouseSyncFolderFollower(char* user,
    char* id,
    char* path,
    char* followerList,
    int flag,
    char* reply,
    int* length)
{
    const long long result = call("DLL_Client_AddStoreHouseSyncFolderFollower",
        { text(user), text(id), text(path), text(followerList), number(flag), OUT, address(length) });
    answer("DLL_Client_AddStoreHouseSyncFolderFollower", reply, length);
    return static_cast<int>(result);
}

STUB_EXPORT int DLL_Test(void)
{
    // Takes no arguments, so each call logs an empty list; the scripted value comes back as the
    // result.
    return static_cast<int>(call("DLL_Test", {}));
}

// ---- Peer connections: pointers are recorded and returned, never dereferenced ----

STUB_EXPORT KV_Cont_Objet* DLL_Cont_connect(const char* lanAddresses, const char* peerMac, const char* messageType)
{
    // The connection returned is the scripted value; unscripted, it is null.
    return pointerResult<KV_Cont_Objet>(
        call("DLL_Cont_connect", { text(lanAddresses), text(peerMac), text(messageType) }));
}

STUB_EXPORT KV_Cont_Objet* DLL_Cont_setsocket(int socket, int mode)
{
    return pointerResult<KV_Cont_Objet>(call("DLL_Cont_setsocket", { number(socket), number(mode) }));
}

STUB_EXPORT bool DLL_add_socket_list(KV_Cont_Objet* connection)
{
    return call("DLL_add_socket_list", { address(connection) }) != 0;
}

STUB_EXPORT bool DLL_Cont_send(KV_Cont_Objet* connection, const char* data, int length)
{
    // Same byte recording as DLL_upimagedata: embedded NULs survive, and null or empty data logs
    // empty text.
    const std::string bytes = data != nullptr && length > 0 ? std::string(data, static_cast<size_t>(length)) : "";
    return call("DLL_Cont_send", { address(connection), bytes, number(length) }) != 0;
}

STUB_EXPORT bool DLL_Cont_recv(KV_Cont_Objet* connection, char* /*buffer*/, int capacity, int* received)
{
    // The buffer is never filled and *received never written; only the capacity and the pointer's
    // address are logged.
    return call("DLL_Cont_recv", { address(connection), OUT, number(capacity), address(received) }) != 0;
}

STUB_EXPORT bool DLL_Cont_close(KV_Cont_Objet* connection)
{
    return call("DLL_Cont_close", { address(connection) }) != 0;
}

// Hands one accepted peer to the callback before returning.
STUB_EXPORT bool DLL_Cont_listening(AcceptCallback callback, int port)
{
    // The callback runs synchronously, exactly once, before the export returns, even when the
    // scripted result is failure.
    const long long result = call("DLL_Cont_listening", { address(callback), number(port) });
    if (callback != nullptr) {
        // A fixed, non-null address that is never dereferenced, so a test can check the exact
        // value reaching the callback.
        callback(reinterpret_cast<KV_Cont_Objet*>(ACCEPTED_CONNECTION), ACCEPTED_REQUEST);
    }
    return result != 0;
}

// ---- Peer file transfers ----

STUB_EXPORT KV_File_Transfer* DLL_FileSendorRecv(const char* peerText1,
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
    int userValue)
{
    // isFolder is a char logged as a number, so a value of 1 is recorded as "1" and not as a
    // control character.
    return pointerResult<KV_File_Transfer>(call("DLL_FileSendorRecv",
        { text(peerText1),
            text(peerText2),
            text(lanAddresses),
            text(peerMac),
            text(localPath),
            text(remotePath),
            text(hostText1),
            text(hostText2),
            number(isFolder),
            number(ignored),
            number(mode),
            text(name),
            address(connection),
            number(userValue) }));
}

STUB_EXPORT KV_File_Transfer* DLL_Reconnect(const char* peerText1,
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
    KV_Cont_Objet* connection)
{
    // Same argument order as DLL_FileSendorRecv, without the trailing userValue.
    return pointerResult<KV_File_Transfer>(call("DLL_Reconnect",
        { text(peerText1),
            text(peerText2),
            text(lanAddresses),
            text(peerMac),
            text(localPath),
            text(remotePath),
            text(hostText1),
            text(hostText2),
            number(isFolder),
            number(ignored),
            number(mode),
            text(name),
            address(connection) }));
}

STUB_EXPORT int DLL_Close_socket(const char* name)
{
    // Logs the name and returns the scripted value, 0 when unscripted.
    return static_cast<int>(call("DLL_Close_socket", { text(name) }));
}

STUB_EXPORT int DLL_Recv_add_socket(const char* name, KV_Cont_Objet* connection)
{
    // The connection is logged only by address and is never dereferenced.
    return static_cast<int>(call("DLL_Recv_add_socket", { text(name), address(connection) }));
}
