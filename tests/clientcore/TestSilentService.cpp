// A service that takes a request and never answers: every call gives up after the library's
// wait for an exchange, and sockets handed to the caller keep blocking as before.

#include "ClientCoreFixture.h"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "ExchangeWaitKnob.h"
#include "clientcore.h"

namespace {

// The library's wait for the service's side of one exchange, shortened for these tests.
constexpr int EXCHANGE_WAIT_MS = 700;
// Far longer than the wait on any machine: a call still blocked then would block for good.
constexpr std::chrono::seconds STILL_WAITING(60);

class ShortExchangeWait
{
public:
    explicit ShortExchangeWait(int ms) { clientcoreTesting_SetExchangeWait(ms); }
    ~ShortExchangeWait() { clientcoreTesting_SetExchangeWait(0); }
    ShortExchangeWait(const ShortExchangeWait&) = delete;
    ShortExchangeWait& operator=(const ShortExchangeWait&) = delete;
};

class SilentServiceTest : public ClientCoreTest
{
protected:
    // Runs call on a thread of its own, its standard output captured. When it is still blocked
    // long after the wait, the test fails and the service lets go of its silent connections, so
    // that the call ends.
    int resultOf(const std::function<int()>& call)
    {
        bool blocked = false;
        int result = -1;
        captureStdout([&] {
            std::packaged_task<int()> task(call);
            std::future<int> done = task.get_future();
            std::thread caller(std::move(task));
            if (done.wait_for(STILL_WAITING) != std::future_status::ready) {
                blocked = true;
                service().release();
            }
            caller.join();
            result = done.get();
        });
        EXPECT_FALSE(blocked) << "the call still waited for the silent service";
        return result;
    }

    ShortExchangeWait m_wait { EXCHANGE_WAIT_MS };
};

} // namespace

TEST_F(SilentServiceTest, EveryFamilyGivesUpOnARequestThatIsNeverAnswered)
{
    struct Case
    {
        const char* name;
        const char* key;     // the answer the service keeps back
        const char* channel; // where the request arrives
        std::function<int(char*, int*)> call;
        int failure;
        bool replyCleared = false; // batch lists empty the reply before their first batch
    };
    const std::vector<Case> cases = {
        { "single request", "req:51", "req", [](char* r, int* l) { return Client_getuserinfo("ann", r, l); }, 1 },
        { "login", "req:50", "req", [](char* r, int* l) { return Client_UserLogin("ann", "pw", "", r, l); }, 1 },
        { "first login step",
            "req:50",
            "req",
            [](char* r, int* l) {
                ReplyBuffer machines;
                return Client_UserLogin_Integrate_step1("ann", "pw", "", r, l, machines.data(), &machines.length);
            },
            1 },
        { "list request", "req:72", "req", [](char* r, int* l) { return Client_GetShares("ann", r, l, 0); }, 3 },
        { "friend list", "req:24", "req", [](char* r, int* l) { return SelectUserFriendList("ann", 1, r, l); }, 5 },
        { "batch list",
            "req:56",
            "req",
            [](char* r, int* l) { return user_add_batch_friends("ann", "f@example.invalid", nullptr, r, l); },
            1,
            true },
        { "picture", "pic", "pic", [](char* r, int* l) { return Client_UploadPictures("ann", "pic", 3, r, l); }, 1 },
        { "offline upload",
            "file:open",
            "file",
            [](char*, int*) {
                int sock = -1;
                return Client_UploadOfflineFile("ann", "bo@example.invalid", "f.pdf", 1, 0, 0, &sock);
            },
            2 },
        { "offline download",
            "file:down",
            "file",
            [](char*, int*) {
                int sock = connectToFileServer();
                const int result = Client_DownloadOfflineFile(nullptr, "file-42", nullptr, &sock);
                ClientCloseSock(sock);
                return result;
            },
            2 },
        { "peer connection",
            "relay",
            "relay",
            [](char*, int*) {
                int sock = -1;
                return Client_UserNetHoles("PEER-MAC", "1000", &sock);
            },
            0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().setSilent(c.key);
        ReplyBuffer reply;
        const int result = resultOf([&] { return c.call(reply.data(), &reply.length); });
        EXPECT_EQ(result, c.failure);
        if (c.replyCleared)
            EXPECT_EQ(reply.textValue(), "");
        else
            EXPECT_TRUE(reply.untouched());
        // The request reached the service: the call gave up waiting for the answer.
        bool arrived = false;
        for (const PeerRecord& record : service().takeRecords())
            arrived = arrived || record.channel == c.channel;
        EXPECT_TRUE(arrived);
    }
    service().reset();
}

TEST_F(SilentServiceTest, PeerSocketOfTheCallerBlocksLongerThanTheWait)
{
    int sock = -1;
    ASSERT_NE(Client_UserNetHoles("PEER-MAC", "1000", &sock), 0);
    char buffer[16] = {};
    int received = 0;
    std::future<int> receiving = std::async(std::launch::async, [&] { return ClientRecv(sock, buffer, 16, &received); });
    // The peer answers only after several of the library's waits have passed.
    EXPECT_NE(receiving.wait_for(std::chrono::milliseconds(3 * EXCHANGE_WAIT_MS)), std::future_status::ready);
    EXPECT_EQ(ClientSend(sock, "abc", 3), 0);
    EXPECT_EQ(receiving.get(), 0);
    EXPECT_EQ(std::string(buffer, received > 0 ? received : 0), "abc");
    EXPECT_EQ(ClientCloseSock(sock), 0);
    service().takeRecords();
}
