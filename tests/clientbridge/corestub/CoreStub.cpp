// A stand-in client core library for the bridge library's forwarder tests: each function
// answers from a script (status and reply text per call, the last one repeating) and counts
// its calls. Built under the real library's file name into a folder of its own.

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Script
{
    std::vector<std::pair<int, std::string>> answers;
    int calls = 0;
    std::string lastText;
};

std::mutex g_lock;
std::map<std::string, Script> g_scripts;

int answer(const char* name, char* reply, int* length, const char* text = nullptr)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Script& script = g_scripts[name];
    const size_t index = static_cast<size_t>(script.calls);
    ++script.calls;
    script.lastText = text ? text : "";
    if (script.answers.empty())
        return 0;
    const auto& a = script.answers[index < script.answers.size() ? index : script.answers.size() - 1];
    if (reply) {
        std::memcpy(reply, a.second.c_str(), a.second.size() + 1);
        if (length)
            *length = static_cast<int>(a.second.size());
    }
    return a.first;
}

} // namespace

STUB_EXPORT void CoreStub_Reset()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_scripts.clear();
}

STUB_EXPORT void CoreStub_Answer(const char* name, int status, const char* reply)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_scripts[name].answers.emplace_back(status, reply);
}

STUB_EXPORT int CoreStub_Calls(const char* name)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_scripts[name].calls;
}

// The text argument of the last call (the machine code of the second login step).
STUB_EXPORT const char* CoreStub_LastText(const char* name)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_scripts[name].lastText.c_str();
}

STUB_EXPORT int Client_UserLogin(const char*, const char*, const char*, char* reply, int* length)
{
    return answer("Client_UserLogin", reply, length);
}

STUB_EXPORT int Client_UserLogin_Integrate_step1(const char*,
    const char*,
    const char*,
    char* loginReply,
    int* loginLength,
    char* macReply,
    int* macLength)
{
    const int status = answer("Client_UserLogin_Integrate_step1", loginReply, loginLength);
    answer("mac list", macReply, macLength);
    return status;
}

STUB_EXPORT int Client_UserLogin_Integrate_step2(const char*,
    const char* machineCode,
    char*,
    int*,
    char*,
    int*,
    char*,
    int*,
    char*,
    int*)
{
    return answer("Client_UserLogin_Integrate_step2", nullptr, nullptr, machineCode);
}

STUB_EXPORT int SelectUserFriendList(const char*, int, char* reply, int* length)
{
    return answer("SelectUserFriendList", reply, length);
}

STUB_EXPORT int Client_IsHaveEmail(const char*, char* reply, int* length)
{
    return answer("Client_IsHaveEmail", reply, length);
}

STUB_EXPORT int Client_UploadPictures(const char*, const char*, int, char* reply, int* length)
{
    return answer("Client_UploadPictures", reply, length);
}

STUB_EXPORT int user_add_group_friend(const char*, const char*, int, char* reply, int* length, const char*)
{
    return answer("user_add_group_friend", reply, length);
}
