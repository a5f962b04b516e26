#include "ClientCoreFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <udt/udt.h>

#include "clientcore.h"

namespace {

const char* const PORT_VARIABLES[]
    = { "PEERVANE_PORT_9013", "PEERVANE_PORT_9014", "PEERVANE_PORT_9015", "PEERVANE_PORT_9016", "PEERVANE_PORT_9017" };

} // namespace

// UDT 4 ends the queues of a closed connection's port by closing the port's UDP socket first and
// only then, holding UDT's global lock, waiting for the port's receiving thread. Between the two
// that thread may call recvmsg on the same descriptor number after another thread took it again;
// for a blocking socket it then waits for good, and so does every later connect of the process.
// Under ctest standard output is a socketpair, and captureStdout duplicates it many times while
// connections close. Behind a pipe those duplicates are not sockets (a stray recvmsg fails at
// once); a thread copies the pipe to the socket, which keeps its one number for the process's
// life, and is joined at exit after the pipe closes.
class StdoutBehindPipe
{
public:
    StdoutBehindPipe()
    {
        struct stat status {};
        int pipeEnds[2];
        if (::fstat(1, &status) != 0 || !S_ISSOCK(status.st_mode) || ::pipe2(pipeEnds, O_CLOEXEC) != 0)
            return;
        m_socket = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
        std::fflush(stdout);
        ::dup2(pipeEnds[1], 1);
        ::close(pipeEnds[1]);
        const int reader = pipeEnds[0];
        const int socket = m_socket;
        m_copier = std::thread([reader, socket] {
            char chunk[65536];
            ssize_t got;
            while ((got = ::read(reader, chunk, sizeof(chunk))) > 0) {
                for (ssize_t done = 0; done < got;) {
                    const ssize_t written = ::write(socket, chunk + done, static_cast<size_t>(got - done));
                    if (written <= 0)
                        break;
                    done += written;
                }
            }
            ::close(reader);
        });
    }
    ~StdoutBehindPipe()
    {
        if (m_socket < 0)
            return;
        std::fflush(stdout);
        ::dup2(m_socket, 1); // closes the pipe's only writer: the copier ends after the rest
        m_copier.join();
    }
    StdoutBehindPipe(const StdoutBehindPipe&) = delete;
    StdoutBehindPipe& operator=(const StdoutBehindPipe&) = delete;

private:
    int m_socket = -1;
    std::thread m_copier;
};

PeerServiceProcess& peerService()
{
    // Before the first connection, and ended after the service (statics end in reverse order).
    static StdoutBehindPipe stdoutBehindPipe;
    static std::unique_ptr<PeerServiceProcess> service;
    static std::string failure;
    if (!service) {
        service.reset(new PeerServiceProcess);
        if (!service->start(&failure))
            ADD_FAILURE() << failure;
    }
    return *service;
}

void signInOnce()
{
    static bool signedIn = false;
    if (signedIn)
        return;
    peerService();
    ReplyBuffer reply;
    ASSERT_EQ(Client_UserLogin("setup@example.invalid", "pw", "", reply.data(), &reply.length), 0);
    signedIn = true;
}

void ClientCoreTest::SetUp()
{
    signInOnce();
    service().reset();
    service().takeRecords();
}

std::string requestPacket(int32_t command, const std::string& payload, int32_t flag)
{
    return Bytes(12).number(0, command).number(4, flag).number(8, static_cast<int32_t>(payload.size())).str() + payload;
}

UnreachableService::UnreachableService()
{
    // Non-blocking: see StdoutBehindPipe.
    m_silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_silent, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t len = sizeof(address);
    ::getsockname(m_silent, reinterpret_cast<sockaddr*>(&address), &len);
    const std::string port = std::to_string(ntohs(address.sin_port));
    for (const char* name : PORT_VARIABLES) {
        const char* value = std::getenv(name);
        m_saved.emplace_back(name, value ? value : "");
        setenv(name, port.c_str(), 1);
    }
}

UnreachableService::~UnreachableService()
{
    for (const auto& saved : m_saved)
        setenv(saved.first.c_str(), saved.second.c_str(), 1);
    ::close(m_silent);
}

std::string captureStdout(const std::function<void()>& call)
{
    ::testing::internal::CaptureStdout();
    call();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

int connectToFileServer()
{
    const UDTSOCKET sock = UDT::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(peerService().port("files")));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (UDT::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == UDT::ERROR)
        return -1;
    return sock;
}
