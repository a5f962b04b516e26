// Set-up, login and the forwarders to the client core library.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "bridge-private.h"

namespace bridge {

namespace {

    // Size of the local reply buffers for core calls whose reply is only parsed here or discarded.
    constexpr int kReply = 65535;

    // Guards g_ownMac, which the login path writes and ownMac() reads. g_appPath has no lock.
    std::mutex g_ownMacLock;
    std::string g_ownMac;
    std::string g_appPath;

    // The folder of this library, ending with "/".
    std::string libraryFolder()
    {
        // Passing the address of coreHandle, which lives in this library, makes dladdr report this
        // library's file. An empty result leaves a bare "libclientcore.so", which dlopen looks up
        // on its standard search path.
        Dl_info info {};
        if (dladdr(reinterpret_cast<void*>(&coreHandle), &info) == 0 || !info.dli_fname)
            return std::string();
        std::string path = info.dli_fname;
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }

} // namespace

// Copies at most size − 1 characters and always terminates when there is room. It returns the full
// source length, so a result ≥ size means the text was cut. For example, "abcdef" with size 4
// gives "abc" and returns 6. A null or zero-size destination is left untouched; a null source
// yields "".
size_t copyBounded(char* destination, const char* source, size_t size)
{
    if (!destination || size == 0)
        return source ? std::strlen(source) : 0;
    destination[0] = '\0';
    if (!source)
        return 0;
    const size_t length = std::strlen(source);
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(destination, source, n);
    destination[n] = '\0';
    return length;
}

// Loaded on the first call only, and the static's initialisation is thread-safe. RTLD_NOW makes
// missing symbols fail at load, and RTLD_LOCAL keeps the core's symbols out of the global scope. A
// failed load leaves null for every later call.
void* coreHandle()
{
    // CLIENTBRIDGE_CORE names another client core library (tests use it for a missing one).
    static void* handle = [] {
        const char* overridePath = std::getenv("CLIENTBRIDGE_CORE");
        const std::string path
            = overridePath && *overridePath ? std::string(overridePath) : libraryFolder() + "libclientcore.so";
        return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }();
    return handle;
}

std::string ownMac()
{
    // Returns a copy taken under the lock, so callers never see a half-written value.
    std::lock_guard<std::mutex> lock(g_ownMacLock);
    return g_ownMac;
}

void setOwnMac(const std::string& mac)
{
    std::lock_guard<std::mutex> lock(g_ownMacLock);
    g_ownMac = mac;
}

std::string appPath()
{
    return g_appPath;
}

Callbacks& callbacks()
{
    // One table for the whole process, filled by DLL_Set_All_CallBack.
    static Callbacks table;
    return table;
}

int lanPort()
{
    // CLIENTBRIDGE_LAN_PORT lets tests run peers on a port of their own.
    const char* value = std::getenv("CLIENTBRIDGE_LAN_PORT");
    // A missing or non-numeric value gives 0. Only 1..65535 is accepted; anything else falls back
    // to 9333.
    const int port = value ? std::atoi(value) : 0;
    return port > 0 && port < 65536 ? port : 9333;
}

// This machine's identity: prefix + the e-mail without "@" and ".", followed by the letter
// that tells it from the user's other machines in the MAC list reply ("1#mac,..#mac,..#"),
// or the listed entry that already is this machine.
std::string deriveOwnMac(const std::string& prefix, const std::string& email, const std::string& macList)
{
    // The e-mail is capped at 1024 characters before "@" and "." are stripped.
    std::string user = email.substr(0, 1024);
    std::string cleaned;
    for (char c : user) {
        if (c != '@' && c != '.')
            cleaned += c;
    }
    std::string base = prefix + cleaned;

    std::vector<std::string> items;
    // The extra "#" closes the last entry. Example: "1#a1,x#b2,y#" splits into "1", "a1,x", "b2,y"
    // and "".
    const std::string list = macList + "#";
    size_t start = 0;
    for (size_t hash = list.find('#'); hash != std::string::npos; hash = list.find('#', start)) {
        items.push_back(list.substr(start, hash - start));
        start = hash + 1;
    }
    std::vector<std::string> counted;
    // The first item (the status) and the last, which is always empty, are skipped. In the
    // example, "a1" and "b2" remain after cutting at the comma.
    for (size_t i = 1; i + 1 < items.size(); ++i) {
        std::string item = items[i];
        if (!item.empty()) {
            std::cout << "原始MAC" << item << std::endl;
            item = item.substr(0, item.find(','));
            std::cout << "处理后MAC" << item << std::endl;
        }
        counted.push_back(item);
    }
    bool matched = false;
    for (const std::string& item : counted) {
        // An entry matches when it is base plus exactly one character. With several matches, the
        // last one wins.
        if (!item.empty() && item.substr(0, item.size() - 1) == base) {
            base = item;
            matched = true;
        }
    }
    if (matched)
        return base;
    // An empty list gives the suffix "0".
    if (counted.empty())
        return base + "0";
    // Picks the first letter from 'A' upward that no entry ends with. Entries ending in A and C
    // give B. The last character of every entry counts, whether or not the entry shares this base.
    for (char c = 'A';; ++c) {
        bool taken = false;
        for (const std::string& item : counted)
            taken = taken || (!item.empty() && item.back() == c);
        if (!taken)
            return base + c;
    }
}

} // namespace bridge

namespace {

// Asks again while the service is unreachable or refuses ("-..."): 0 for an answer, 1 after
// tries such calls.
template <typename Call>
int retryList(int tries, char* reply, Call call)
{
    // The reply is cleared before each try so that text from a failed try cannot read as an
    // answer. A nonzero status, or a reply starting with '-', leads to another try. With a null
    // reply no try can succeed, so the result is 1.
    for (int i = 0; i < tries; ++i) {
        if (reply)
            reply[0] = '\0';
        const int status = call();
        if (status == 0 && reply && reply[0] != '-')
            return 0;
    }
    return 1;
}

} // namespace

using namespace bridge;

extern "C" {

CLIENTBRIDGE_EXPORT bool DLL_LoadDll(void)
{
    // However often this is called, the idle cleaner is started once. The result is always true.
    static std::once_flag started;
    std::call_once(started, startIdleCleaner);
    return true;
}

CLIENTBRIDGE_EXPORT int DLL_SetAppPath(const char* path)
{
    // Read later by appPath() without a lock. A null path stores "".
    g_appPath = path ? path : "";
    return 0;
}

CLIENTBRIDGE_EXPORT int DLL_Set_All_CallBack(TransferFinishedCallback finished,
    FileReceivedCallback fileReceived,
    TransferSpeedCallback speed,
    TransferFailedCallback failed)
{
    // All four are replaced together, and null entries are stored as given.
    callbacks().finished = finished;
    callbacks().fileReceived = fileReceived;
    callbacks().speed = speed;
    callbacks().failed = failed;
    return 0;
}

CLIENTBRIDGE_EXPORT int DLL_LOG_in(char* user,
    char* password,
    char* thirdText,
    char* machinePrefix,
    char* ownMacOut,
    char* userDataReply,
    char* friendsReply,
    char* messagesReply,
    char* pendingFriendsReply,
    char* macListReply)
{
    // The core receives copies cut to kTextField − 1 characters; longer input is silently
    // shortened.
    char userField[kTextField];
    char passwordField[kTextField];
    char thirdField[kTextField];
    copyBounded(userField, user, kTextField);
    copyBounded(passwordField, password, kTextField);
    copyBounded(thirdField, thirdText, kTextField);
    std::vector<char> loginReply(kReply, '\0');
    int length = 0;
    int macLength = 0;

    auto step1 = BRIDGE_CORE(Client_UserLogin_Integrate_step1);
    if (!step1)
        return -1;
    // Step 1 results: 1 maps to −2 and 3 maps to 5. For 2, the code comes from the reply's second
    // character, as below. Any other value continues to step 2.
    const int first = step1(userField, passwordField, thirdField, loginReply.data(), &length, macListReply, &macLength);
    if (first == 1)
        return -2;
    if (first == 3)
        return 5;
    if (first == 2) {
        // For a refusal such as "-2#", the character after the '-' selects 1, 2 or 4. Any other
        // character gives 3.
        switch (loginReply[1]) {
        case '1':
            return 1;
        case '2':
            return 2;
        case '4':
            return 4;
        default:
            // Any other refusal is still a refusal.
            return 3;
        }
    }

    char prefixField[kTextField];
    copyBounded(prefixField, machinePrefix, kTextField);
    // Derived from the truncated user text. A null MAC list is treated as empty, which yields the
    // suffix "0".
    const std::string mac = deriveOwnMac(prefixField, userField, macListReply ? macListReply : "");
    char macField[kTextField];
    copyBounded(macField, mac.c_str(), kTextField);
    if (ownMacOut)
        copyBounded(ownMacOut, macField, kTextField);
    // Stored before step 2 runs, so it stays set even when step 2 fails.
    setOwnMac(macField);

    auto step2 = BRIDGE_CORE(Client_UserLogin_Integrate_step2);
    if (!step2)
        return -3;
    int l1 = 0, l2 = 0, l3 = 0, l4 = 0;
    // Step 2 status mapping: 0 is success, 1 maps to −4, and 2..6 map to 6..10.
    switch (step2(
        userField, macField, userDataReply, &l1, friendsReply, &l2, messagesReply, &l3, pendingFriendsReply, &l4)) {
    case 0:
        return 0;
    case 1:
        return -4;
    case 2:
        return 6;
    case 3:
        return 7;
    case 4:
        return 8;
    case 5:
        return 9;
    case 6:
        return 10;
    // Any unlisted status is treated as success.
    default:
        return 0;
    }
}

CLIENTBRIDGE_EXPORT int DLL_login_user(char* user, char* password, char* thirdText)
{
    auto login = BRIDGE_CORE(Client_UserLogin);
    if (!login)
        return -1;
    std::vector<char> reply(kReply, '\0');
    int length = 0;
    const int status = login(user, password, thirdText, reply.data(), &length);
    const char* r = reply.data();
    // An empty reply or zero length gives −2 whatever the status was.
    if (r[0] == '\0' || length == 0)
        return -2;
    if (std::strncmp(r, "1#", 2) == 0)
        return 0;
    // A reply of the form "-N#" with N from 1 to 4 returns N.
    if (r[0] == '-' && r[1] >= '1' && r[1] <= '4' && r[2] == '#')
        return r[1] - '0';
    if (r[0] == '-' && r[1] != '\0' && r[2] == '#')
        return status != 0 ? status : -3; // a refusal must never read as accepted
    // Anything else returns −3, such as "-12#", where the third character is not '#'.
    return -3;
}

CLIENTBRIDGE_EXPORT void DLL_userClientLogout(char* user, char* second, int value)
{
    // The own MAC is cleared first, even when the core or its logout function is absent.
    setOwnMac(std::string());
    if (auto logout = BRIDGE_CORE(DBuserlogout)) {
        std::vector<char> reply(kReply, '\0');
        logout(user, second, reply.data(), "", value);
    }
}

CLIENTBRIDGE_EXPORT int DLL_getinfor_user(char* user, char* reply)
{
    auto fn = BRIDGE_CORE(Client_getuserinfo);
    int length = 0;
    // The caller owns the reply buffer, and its size is not checked here. The result is −1 when
    // the core function is missing.
    return fn ? fn(user, reply, &length) : -1;
}

CLIENTBRIDGE_EXPORT int DLL_setinfor_user(char* user, char* text2, char* text3, char* text4)
{
    auto fn = BRIDGE_CORE(Client_updateuserinfo);
    if (!fn)
        return -1;
    std::vector<char> reply(kReply, '\0');
    int length = 0;
    return fn(user, text2, text3, text4, reply.data(), &length);
}

CLIENTBRIDGE_EXPORT int DLL_upimagedata(char* user, char* data, int length)
{
    auto fn = BRIDGE_CORE(Client_UploadPictures);
    if (!fn)
        return -1;
    std::vector<char> reply(kReply, '\0');
    int replyLength = 0;
    return fn(user, data, length, reply.data(), &replyLength);
}

CLIENTBRIDGE_EXPORT int DLL_getuserAllMac(char* user, char* reply)
{
    auto fn = BRIDGE_CORE(Client_SelectUserMac);
    if (!fn)
        return -1;
    int length = 0;
    return fn(user, reply, &length, 1);
}

CLIENTBRIDGE_EXPORT int DLL_getGetUserMsg(char* user, char* reply)
{
    auto fn = BRIDGE_CORE(Client_GetUserMsg);
    if (!fn)
        return -1;
    int length = 0;
    fn(user, reply, &length);
    // Once the function is found, the result is 1 whatever the core returned.
    return 1;
}

CLIENTBRIDGE_EXPORT int DLL_getFriendList(char* user, int type, char* reply, int* length)
{
    auto fn = BRIDGE_CORE(SelectUserFriendList);
    if (!fn)
        return -1;
    // Up to 5 tries here; the two group lookups below allow 3.
    return retryList(5, reply, [&] { return fn(user, type, reply, length); });
}

CLIENTBRIDGE_EXPORT int DLL_UserGroupID(char* user, char* reply, int* length)
{
    auto fn = BRIDGE_CORE(SelectUserGroupID);
    if (!fn)
        return -1;
    return retryList(3, reply, [&] { return fn(user, reply, length); });
}

CLIENTBRIDGE_EXPORT int DLL_GroupMembers(int groupId, char* reply, int* length)
{
    auto fn = BRIDGE_CORE(SelectGroupMembers);
    if (!fn)
        return -1;
    return retryList(3, reply, [&] { return fn(groupId, reply, length); });
}

CLIENTBRIDGE_EXPORT int DLL_sendAddfriend(char* user, char* friendEmail, char* note, int type)
{
    auto fn = BRIDGE_CORE(user_add_group_friend);
    if (!fn)
        return -1;
    std::vector<char> reply(kReply, '\0');
    int length = 0;
    return fn(user, friendEmail, type, reply.data(), &length, note);
}

CLIENTBRIDGE_EXPORT int DLL_sendmessagetoMac(char* /*user*/, char* mac, char* message)
{
    auto fn = BRIDGE_CORE(Client_SendPeerMsg);
    return fn ? fn(mac, message) : -1;
}

CLIENTBRIDGE_EXPORT int DLL_isHaveThisEML(char* email)
{
    auto fn = BRIDGE_CORE(Client_IsHaveEmail);
    if (!fn)
        return -1;
    std::vector<char> reply(kReply, '\0');
    int length = 0;
    fn(email, reply.data(), &length);
    // Returns 0 only when the reply begins "1#0". Anything else, an empty reply included, gives 1.
    return std::strncmp(reply.data(), "1#0", 3) == 0 ? 0 : 1;
}

CLIENTBRIDGE_EXPORT int DLL_userAddBatchFriends(char* user, char* friendList, char* third, char* reply, int* length)
{
    auto fn = BRIDGE_CORE(user_add_batch_friends);
    return fn ? fn(user, friendList, third, reply, length) : -1;
}

CLIENTBRIDGE_EXPORT int DLL_GetUserUndeterminedFriends(char* user, char* reply, int* length)
{
    auto fn = BRIDGE_CORE(Client_GetUserUndeterminedFriends);
    return fn ? fn(user, reply, length) : -1;
}

CLIENTBRIDGE_EXPORT int DLL_ClientUploadOfflineFile(char* user,
    char* toEmail,
    char* fileName,
    unsigned int fileLengthLow,
    int fileLengthHigh,
    int value,
    int* socket)
{
    auto fn = BRIDGE_CORE(Client_UploadOfflineFile);
    return fn ? fn(user, toEmail, fileName, fileLengthLow, fileLengthHigh, value, socket) : -1;
}

CLIENTBRIDGE_EXPORT int DLL_Client_UploadShare(char* user,
    char* text100,
    char* id,
    char* path,
    char* text25,
    char* text430,
    int value,
    char* reply,
    int* length)
{
    auto fn = BRIDGE_CORE(Client_UploadShare);
    if (!fn)
        return -1;
    const int status = fn(user, text100, id, path, text25, text430, value, reply, length);
    // The reply is printed after the call; a null reply prints as empty.
    std::cout << "添加共享返回结果：" << (reply ? reply : "") << std::endl;
    return status;
}

CLIENTBRIDGE_EXPORT int DLL_Client_DeleteShare(char* user, char* id, char* reply, int* length)
{
    auto fn = BRIDGE_CORE(Client_DeleteShare);
    if (!fn)
        return -1;
    const int status = fn(user, id, reply, length);
    std::cout << "删除共享返回结果：" << (reply ? reply : "") << std::endl;
    return status;
}

CLIENTBRIDGE_EXPORT int DLL_Client_AddShareFollower(char* user, char* id, char* followerList, char* reply, int* length)
{
    auto fn = BRIDGE_CORE(Client_AddShareFollower);
    if (!fn)
        return -1;
    const int status = fn(user, id, followerList, reply, length);
    std::cout << "设置权限返回结果：" << (reply ? reply : "") << std::endl;
    return status;
}

// Defines an exported function that forwards its arguments to the named core function, or returns
// −1 when that function is missing. The params and args lists must name the same parameters in the
// same order.
#define BRIDGE_FORWARD(exportName, coreName, params, args)                                                             \
    CLIENTBRIDGE_EXPORT int exportName params                                                                          \
    {                                                                                                                  \
        auto fn = BRIDGE_CORE(coreName);                                                                               \
        return fn ? fn args : -1;                                                                                      \
    }

// None of these forwarders inspect or log the reply; they pass the core's status straight through.
BRIDGE_FORWARD(DLL_Client_GetShares,
    Client_GetShares,
    (char* user, char* reply, int* length, int value),
    (user, reply, length, value))
BRIDGE_FORWARD(DLL_Client_GetShareComments,
    Client_GetShareComments,
    (char* user, char* id, char* reply, int* length, int value1, int value2, int value3, int value4),
    (user, id, reply, length, value1, value2, value3, value4))
BRIDGE_FORWARD(DLL_Client_GetShareFollower,
    Client_GetShareFollower,
    (char* user, char* id, char* reply, int* length),
    (user, id, reply, length))
BRIDGE_FORWARD(DLL_Client_SetShareDiscussion,
    Client_SetShareDiscussion,
    (char* user, char* id, int value, char* reply, int* length),
    (user, id, value, reply, length))
BRIDGE_FORWARD(DLL_Client_CreateStoreHouse,
    Client_CreateStoreHouse,
    (char* user, char* text100, char* id, char* path, char* text25, char* text430, int value, char* reply, int* length),
    (user, text100, id, path, text25, text430, value, reply, length))
BRIDGE_FORWARD(DLL_Client_UpdateStoreHouse,
    Client_UpdateStoreHouse,
    (char* user, char* id, char* path, char* text25, char* text430, char* reply, int* length),
    (user, id, path, text25, text430, reply, length))
BRIDGE_FORWARD(DLL_Client_AddStoreHouseFollower,
    Client_AddStoreHouseFollower,
    (char* user, char* id, char* followerList, char* reply, int* length),
    (user, id, followerList, reply, length))
BRIDGE_FORWARD(DLL_Client_SelectStoreHouseFollower,
    Client_SelectStoreHouseFollower,
    (char* user, char* id, char* reply, int* length),
    (user, id, reply, length))
BRIDGE_FORWARD(DLL_Client_CreateStoreSyncFolder,
    Client_CreateStoreSyncFolder,
    (char* user,
        char* text100,
        char* id,
        char* path,
        char* secondPath,
        char* secondId,
        int value,
        char* reply,
        int* length),
    (user, text100, id, path, secondPath, secondId, value, reply, length))
BRIDGE_FORWARD(DLL_Client_SelectStoreHouseSyncFolderFollower,
    Client_SelectStoreHouseSyncFolderFollower,
    (char* user, char* id, char* path, char* reply, int* length),
    (user, id, path, reply, length))
BRIDGE_FORWARD(DLL_Client_SelectStoreHouse,
    Client_SelectStoreHouse,
    (char* user, char* reply, int* length, int value),
    (user, reply, length, value))
BRIDGE_FORWARD(DLL_Client_SelectStoreHouseSyncFolder,
    Client_SelectStoreHouseSyncFolder,
    (char* user, char* reply, int* length, int value),
    (user, reply, length, value))
BRIDGE_FORWARD(DLL_Client_AddStoreHouseSyncFolderFollower,
    Client_AddStoreHouseSyncFolderFollower,
    (char* user, char* id, char* path, char* followerList, int flag, char* reply, int* length),
    (user, id, path, followerList, flag, reply, length))

CLIENTBRIDGE_EXPORT int DLL_Test(void)
{
    // The core's result is printed and returned unchanged, or −1 when the function is missing.
    auto fn = BRIDGE_CORE(Client_Test);
    if (!fn)
        return -1;
    const int status = fn();
    std::cout << "测试按钮44返回值：" << status << std::endl;
    return status;
}

} // extern "C"
