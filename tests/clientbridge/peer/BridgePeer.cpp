// A peer host for the bridge library's tests: listens for LAN peers on CLIENTBRIDGE_LAN_PORT,
// reads each accepted peer's first message, takes the other side of the transfer it
// describes and starts it (fresh or resumed) with the accepted connection. Files it receives
// go into its folder, whatever folder the peer names.
//
// Usage: bridge_peer <folder> <app folder, ending with "/"> <events file>
// Events, one line each: "finished <completed> <mode> <file name> <name> <user value>",
// "received <name>", "failed <name> <code>", "listening".

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ClientBridgeExports.h"
#include "TransferArchive.h"

namespace {

std::string g_folder;
std::FILE* g_events = nullptr;
std::mutex g_eventsLock;

void event(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_eventsLock);
    std::fprintf(g_events, "%s\n", line.c_str());
    std::fflush(g_events);
}

void onFinished(int completed,
    int mode,
    const char*,
    const char*,
    const char* fileName,
    const char* name,
    int userValue)
{
    event("finished " + std::to_string(completed) + " " + std::to_string(mode) + " " + fileName + " " + name + " "
        + std::to_string(userValue));
}
void onReceived(const char* name)
{
    event(std::string("received ") + name);
}
void onSpeed(const char*, long long, const char*, int) { }
void onFailed(const char* name, int code)
{
    event(std::string("failed ") + name + " " + std::to_string(code));
}

bool receiveMessage(KV_Cont_Objet* connection, std::string& text)
{
    char message[1026] = {};
    int got = 0;
    while (got < 1025) {
        int n = 0;
        if (!DLL_Cont_recv(connection, message + got, 1025 - got, &n) || n <= 0)
            return false;
        got += n;
    }
    text = message;
    return true;
}

void onAccepted(KV_Cont_Objet* connection, const char* /*request*/)
{
    DLL_add_socket_list(connection);
    char feedback[1025] = "ok";
    std::string type;
    std::string first;
    if (!DLL_Cont_send(connection, feedback, sizeof(feedback)) || !receiveMessage(connection, type)
        || !receiveMessage(connection, first)) {
        DLL_Cont_close(connection);
        return;
    }
    std::string name;
    int number = 0;
    KV_File_Transfer_Data data;
    if (!bridge::readMessageType(type, &number) || !bridge::readTransferMessage(first, &data, &name)) {
        event("unreadable");
        DLL_Cont_close(connection);
        return;
    }
    data.SwapSides();
    if (data.mode >= 1001 && data.mode <= 1199)
        data.localPath = g_folder;
    if (number == 4000) {
        DLL_Reconnect(data.prefixText1.c_str(),
            data.prefixText2.c_str(),
            data.lanAddresses.c_str(),
            data.peerMac.c_str(),
            data.localPath.c_str(),
            data.remotePath.c_str(),
            data.hostText1.c_str(),
            data.hostText2.c_str(),
            data.isFolder,
            0,
            data.mode,
            name.c_str(),
            connection);
    } else {
        DLL_FileSendorRecv(data.prefixText1.c_str(),
            data.prefixText2.c_str(),
            data.lanAddresses.c_str(),
            data.peerMac.c_str(),
            data.localPath.c_str(),
            data.remotePath.c_str(),
            data.hostText1.c_str(),
            data.hostText2.c_str(),
            data.isFolder,
            0,
            data.mode,
            name.c_str(),
            connection,
            9);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    g_folder = argv[1];
    g_events = std::fopen(argv[3], "a");
    if (!g_events)
        return 2;
    const char* port = std::getenv("CLIENTBRIDGE_LAN_PORT");
    DLL_SetAppPath(argv[2]);
    DLL_Set_All_CallBack(onFinished, onReceived, onSpeed, onFailed);
    DLL_Cont_listening(onAccepted, port ? std::atoi(port) : 9333);
    event("listening");
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(60));
}
