// Helper of bench/peer-transfer. Both peers run in this process over loopback.
//   bench_peer_transfer bridge <file> <folder> <port>  sends file into folder through the
//                                                       bridge library (LAN path, port)
//   bench_peer_transfer udt <file> <folder> <port>     sends it with a plain UDT sendfile
// Each prints, on its last line, the seconds from the start of the connection to the last
// byte on disk.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <udt/udt.h>

#include <boost/archive/text_iarchive.hpp>
#include <boost/serialization/string.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "ClientBridgeExports.h"
#include "TransferArchive.h"

namespace {

// Set from argv[3] before either run. Both the bridge receiver and the UDT receiver write into it.
std::string g_folder;
std::mutex g_lock;
std::condition_variable g_done;
// Counts finish callbacks under g_lock. bridgeRun waits until it reaches 2, one for each side of
// the loopback transfer.
int g_finished = 0;

// Registered as the bridge's finish callback. Its arguments are ignored, and each call only bumps
// the count and wakes the waiter.
void onFinished(int, int, const char*, const char*, const char*, const char*, int)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        ++g_finished;
    }
    g_done.notify_all();
}

// Reads exactly 1025 bytes, looping over partial receives. The buffer has 1026 bytes, so the last
// stays zero and terminates the text, which ends at its first NUL. Any failed or empty receive
// returns false.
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

// The accepting host: answers the handshake and receives into g_folder.
void onAccepted(KV_Cont_Objet* connection, const char*)
{
    // Sends a 1025-byte "ok" reply padded with zeros, then reads two fixed-size messages. The
    // first is unused; the second holds a text archive.
    DLL_add_socket_list(connection);
    char feedback[1025] = "ok";
    std::string type, first, tag, name;
    KV_File_Transfer_Data data;
    if (!DLL_Cont_send(connection, feedback, sizeof(feedback)) || !receiveMessage(connection, type)
        || !receiveMessage(connection, first))
        return;
    std::istringstream stream(first);
    boost::archive::text_iarchive archive(stream);
    // Fields must be read in the same order the sender wrote them: tag, transfer data, then name.
    archive >> tag >> data >> name;
    // After SwapSides, the data's remotePath, isFolder and mode drive the receive into g_folder
    // over this connection.
    data.SwapSides();
    DLL_FileSendorRecv("",
        "",
        "",
        "",
        g_folder.c_str(),
        data.remotePath.c_str(),
        "",
        "",
        data.isFolder,
        0,
        data.mode,
        name.c_str(),
        connection,
        0);
}

double bridgeRun(const std::string& file, int port)
{
    // The library's lanPort reads this variable, so it must be set before listening and sending
    // for both peers to use the given port.
    setenv("CLIENTBRIDGE_LAN_PORT", std::to_string(port).c_str(), 1);
    DLL_Set_All_CallBack(onFinished, nullptr, nullptr, nullptr);
    DLL_Cont_listening(onAccepted, port);
    // The pause gives the listener time to start before the sender connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    struct stat source
    {
    };
    stat(file.c_str(), &source);
    // The expected file is the source's base name inside g_folder. With no slash, rfind gives
    // npos, and npos + 1 wraps to 0, keeping the whole name.
    const std::string target = g_folder + "/" + file.substr(file.rfind('/') + 1);
    const auto start = std::chrono::steady_clock::now();
    // The sending side is started with no connection object, aimed at 127.0.0.1.
    DLL_FileSendorRecv(
        "", "", "127.0.0.1", "@C++bench", file.c_str(), g_folder.c_str(), "", "", 0, 0, 100, "bench", nullptr, 0);
    // The last byte is on disk when the file has its full size; the transfer's end then
    // takes fixed pauses (700 ms on each side), reported apart.
    for (struct stat st {}; stat(target.c_str(), &st) != 0 || st.st_size < source.st_size;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Measured as soon as the target reaches the source's size, before the library's
    // end-of-transfer pauses.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::unique_lock<std::mutex> lock(g_lock);
    // Waits for both finish callbacks, so the second printed time includes the closing pauses.
    g_done.wait(lock, [] { return g_finished == 2; });
    std::printf("until both sides finished: %.3f\n",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return seconds;
}

double udtRun(const std::string& file, int port)
{
    struct stat st
    {
    };
    stat(file.c_str(), &st);
    const int64_t size = st.st_size;
    // Both sockets use loopback on the same port. The server accepts one connection.
    UDTSOCKET server = UDT::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (UDT::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == UDT::ERROR
        || UDT::listen(server, 1) == UDT::ERROR)
        return -1;
    const std::string target = g_folder + "/udt.bin";
    // The receiver accepts one peer and receives exactly size bytes into udt.bin. It captures by
    // reference, which holds because it is joined before the locals go away.
    std::thread receiver([&] {
        UDTSOCKET peer = UDT::accept(server, nullptr, nullptr);
        std::fstream out(target, std::ios::out | std::ios::binary | std::ios::trunc);
        int64_t offset = 0;
        UDT::recvfile(peer, out, offset, size);
        out.close();
        UDT::close(peer);
    });
    // The clock starts before connect, so connection set-up is included.
    const auto start = std::chrono::steady_clock::now();
    UDTSOCKET client = UDT::socket(AF_INET, SOCK_STREAM, 0);
    if (UDT::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != UDT::ERROR) {
        std::fstream in(file, std::ios::in | std::ios::binary);
        int64_t offset = 0;
        UDT::sendfile(client, in, offset, size);
    }
    receiver.join();
    // Read after join, so the time covers the last byte written and the output stream closed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    UDT::close(client);
    UDT::close(server);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    // Exactly four arguments are required; otherwise the exit status is 2.
    if (argc != 5)
        return 2;
    const std::string how = argv[1];
    g_folder = argv[3];
    const int port = std::atoi(argv[4]);
    UDT::startup();
    // Any mode other than "bridge" runs the plain UDT transfer.
    const double seconds = how == "bridge" ? bridgeRun(argv[2], port) : udtRun(argv[2], port);
    std::printf("%.3f\n", seconds);
    std::fflush(stdout);
    // _Exit skips destructors and atexit handlers and does not flush stdio, hence the explicit
    // fflush before it.
    std::_Exit(seconds < 0 ? 1 : 0);
}
