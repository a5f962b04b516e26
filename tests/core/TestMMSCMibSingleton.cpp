#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "MMSCMibSingleton.h"

namespace {

constexpr int THREADS = 16;

std::atomic<int> g_arrived { 0 };
std::atomic<int> g_constructions { 0 };

// Its constructor holds the creation lock until every thread has reached instance(), so all of
// them really race for the first creation instead of finding the object already there.
class RacedSingleton : public MMSCMibSingleton<RacedSingleton>
{
    friend class MMSCMibSingleton<RacedSingleton>;
    RacedSingleton()
    {
        g_constructions.fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (g_arrived.load() < THREADS && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }
};

std::atomic<int> g_throwingAttempts { 0 };

class FailsOnceSingleton : public MMSCMibSingleton<FailsOnceSingleton>
{
    friend class MMSCMibSingleton<FailsOnceSingleton>;
    FailsOnceSingleton()
    {
        if (g_throwingAttempts.fetch_add(1) == 0) {
            throw std::runtime_error("first construction fails");
        }
    }
};

class OtherSingleton : public MMSCMibSingleton<OtherSingleton>
{
};

// Creates another singleton while its own creation lock is held, as drivers do.
class NestingSingleton : public MMSCMibSingleton<NestingSingleton>
{
public:
    OtherSingleton* other = nullptr;

private:
    friend class MMSCMibSingleton<NestingSingleton>;
    NestingSingleton()
        : other(OtherSingleton::instance())
    {
    }
};

} // namespace

TEST(MMSCMibSingleton, RacingThreadsShareOneConstruction)
{
    std::atomic<bool> go { false };
    std::vector<RacedSingleton*> seen(THREADS, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            g_arrived.fetch_add(1);
            seen[i] = RacedSingleton::instance();
        });
    }
    go.store(true);
    for (auto& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(g_constructions.load(), 1);
    ASSERT_NE(seen[0], nullptr);
    for (RacedSingleton* object : seen) {
        EXPECT_EQ(object, seen[0]);
    }
    EXPECT_EQ(RacedSingleton::instance(), seen[0]);
}

TEST(MMSCMibSingleton, ThrowingConstructorReleasesTheLock)
{
    if (g_throwingAttempts.load() != 0) {
        GTEST_SKIP() << "the instance exists already (repeated run)";
    }
    EXPECT_THROW(FailsOnceSingleton::instance(), std::runtime_error);
    // With the lock still held this call would block for ever.
    FailsOnceSingleton* object = FailsOnceSingleton::instance();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(FailsOnceSingleton::instance(), object);
    EXPECT_EQ(g_throwingAttempts.load(), 2);
}

TEST(MMSCMibSingleton, EachClassHasItsOwnInstanceAndLock)
{
    // With one lock shared by all classes, the nested creation would block for ever.
    NestingSingleton* nesting = NestingSingleton::instance();
    ASSERT_NE(nesting->other, nullptr);
    EXPECT_EQ(nesting->other, OtherSingleton::instance());
    EXPECT_NE(static_cast<void*>(nesting), static_cast<void*>(nesting->other));
}
