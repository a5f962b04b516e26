#include "ClientCoreFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include <udt/udt.h>

#include "clientcore.h"

namespace {

const char* const PORT_VARIABLES[]
    = { "PEERVANE_PORT_9013", "PEERVANE_PORT_9014", "PEERVANE_PORT_9015", "PEERVANE_PORT_9016", "PEERVANE_PORT_9017" };

} // namespace

PeerServiceProcess& peerService()
{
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
    m_silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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
