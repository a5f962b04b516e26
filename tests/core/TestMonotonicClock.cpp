#include <gtest/gtest.h>

#include <dlfcn.h>
#include <time.h>

#include <atomic>

#include "MonotonicClock.h"

namespace {

// What the test lets the clocks do: the machine sleeps (every clock that counts sleep moves on
// by the time asleep) and the wall clock is set (only the wall clock moves).
std::atomic<qint64> g_sleptMs { 0 };
std::atomic<qint64> g_wallSetMs { 0 };

void shift(timespec* now, qint64 ms)
{
    constexpr qint64 NS = 1000000000;
    const qint64 total = static_cast<qint64>(now->tv_sec) * NS + now->tv_nsec + ms * 1000000;
    now->tv_sec = static_cast<time_t>(total / NS);
    now->tv_nsec = static_cast<long>(total % NS);
}

// For the test's life: the machine has slept sleptMs and its wall clock was set by wallSetMs.
class ClockEvents
{
public:
    ClockEvents(qint64 sleptMs, qint64 wallSetMs)
    {
        g_sleptMs = sleptMs;
        g_wallSetMs = wallSetMs;
    }
    ~ClockEvents()
    {
        g_sleptMs = 0;
        g_wallSetMs = 0;
    }
    ClockEvents(const ClockEvents&) = delete;
    ClockEvents& operator=(const ClockEvents&) = delete;
};

} // namespace

// Every clock_gettime call of the test program comes here first (the program's own definition
// goes before the C library's); outside the test it answers as the C library does.
extern "C" int clock_gettime(clockid_t clock, timespec* now) noexcept
{
    using Real = int (*)(clockid_t, timespec*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "clock_gettime"));
    const int result = real(clock, now);
    if (result != 0) {
        return result;
    }
    switch (clock) {
    case CLOCK_BOOTTIME:
    case CLOCK_BOOTTIME_ALARM:
        shift(now, g_sleptMs.load());
        break;
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
    case CLOCK_REALTIME_ALARM:
    case CLOCK_TAI:
        shift(now, g_sleptMs.load() + g_wallSetMs.load());
        break;
    default: // the monotonic clocks stop while the machine sleeps
        break;
    }
    return 0;
}

TEST(MonotonicClock, CountsTheTimeTheMachineSleptAndNeverFollowsTheWallClockBack)
{
    constexpr qint64 HOUR_MS = 60LL * 60 * 1000;
    const qint64 before = monotonicMs();
    qint64 after = 0;
    {
        // Three hours asleep, and the wall clock set back by two days on waking.
        const ClockEvents events(3 * HOUR_MS, -48 * HOUR_MS);
        after = monotonicMs();
    }
    EXPECT_GE(after - before, 3 * HOUR_MS);
    EXPECT_LT(after - before, 3 * HOUR_MS + 60 * 1000);
    EXPECT_GE(monotonicMs(), before);
}
