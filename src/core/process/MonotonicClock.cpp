#include "MonotonicClock.h"

#include <time.h>

namespace {

// Milliseconds of the kernel's boot clock: it never goes back and, unlike the plain monotonic
// clock, it goes on while the machine sleeps.
qint64 bootClockMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

qint64 monotonicMs()
{
    // Taken once, thread-safely, by the first caller.
    static const qint64 start = bootClockMs();
    return bootClockMs() - start;
}
