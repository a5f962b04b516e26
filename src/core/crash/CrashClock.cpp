/*
 * The constructor collects the zone's offsets through localtime_r. Afterwards, conversion and
 * formatting use only integer arithmetic and SafeText, working on floored day counts so that
 * moments before 1970 fall on the right day.
 */
#include "CrashClock.h"

#include <ctime>

#include "crashdump/SafeText.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kMsPerDay = kSecondsPerDay * 1000;
constexpr int kSearchDays = 400;

int64_t offsetAt(int64_t utcSeconds)
{
    const time_t when = static_cast<time_t>(utcSeconds);
    struct tm local = {};
    if (!localtime_r(&when, &local)) {
        return 0;
    }
    // tm_gmtoff is in seconds east of UTC, for example 3600 at UTC+1; a failed conversion counts
    // as offset 0.
    return local.tm_gmtoff;
}

int64_t floorDiv(int64_t value, int64_t divisor)
{
    const int64_t quotient = value / divisor;
    // Rounds toward negative infinity: floorDiv(-1, 1000) is -1, where plain division gives 0.
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Year, month (1-12) and day (1-31) of a count of days since 1970-01-01 (proleptic Gregorian).
void civilFromDays(int64_t days, int64_t& year, int& month, int& day)
{
    // Shifts the origin to 0000-03-01 so the leap day ends a year, then splits into 400-year eras
    // of 146097 days. Day 0 gives era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and
    // monthIndex 10, hence 1970-01-01.
    const int64_t z = days + 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153; // March = 0
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

} // namespace

CrashClock::CrashClock()
    : CrashClock(nowUtcMs() / 1000)
{
}

CrashClock::CrashClock(int64_t utcSeconds)
{
    // localtime_r need not load the zone setting itself, so tzset does it first.
    tzset();
    m_offsetSeconds = offsetAt(utcSeconds);
    // Find the day of the next change, then its second.
    for (int day = 1; day <= kSearchDays; ++day) {
        // The first whole day whose offset differs bounds the change from above.
        int64_t high = utcSeconds + day * kSecondsPerDay;
        if (offsetAt(high) == m_offsetSeconds) {
            continue;
        }
        int64_t low = high - kSecondsPerDay;
        // low always has the old offset and high the new one, so the loop ends with high at the
        // first second of the new offset.
        while (high - low > 1) {
            const int64_t middle = low + (high - low) / 2;
            if (offsetAt(middle) == m_offsetSeconds) {
                low = middle;
            } else {
                high = middle;
            }
        }
        // If no day within the search differs, m_changeAt stays INT64_MAX and only the first
        // offset is used.
        m_changeAt = high;
        m_offsetAfter = offsetAt(high);
        break;
    }
}

int64_t CrashClock::nowUtcMs()
{
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t CrashClock::toLocalMs(int64_t utcMs) const
{
    const int64_t offset = floorDiv(utcMs, 1000) >= m_changeAt ? m_offsetAfter : m_offsetSeconds;
    return utcMs + offset * 1000;
}

void CrashClock::formatEntryTime(int64_t utcMs, char out[kEntryTimeSize]) const
{
    const int64_t localMs = toLocalMs(utcMs);
    // Because the division is floored, msOfDay stays within 0 to kMsPerDay - 1 even before 1970.
    const int64_t days = floorDiv(localMs, kMsPerDay);
    const int64_t msOfDay = localMs - days * kMsPerDay;
    int64_t year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, year, month, day);

    crashdump::SafeText text(out, kEntryTimeSize);
    text.addDecFixed(static_cast<uint64_t>(month), 2).addChar('-').addDecFixed(static_cast<uint64_t>(day), 2);
    text.addChar(' ').addDecFixed(static_cast<uint64_t>(msOfDay / 3600000), 2);
    text.addChar(':').addDecFixed(static_cast<uint64_t>(msOfDay / 60000 % 60), 2);
    text.addChar(':').addDecFixed(static_cast<uint64_t>(msOfDay / 1000 % 60), 2);
    // For example, msOfDay 45296789 gives 12:34:56:789; the year is computed but not written.
    text.addChar(':').addDecFixed(static_cast<uint64_t>(msOfDay % 1000), 3);
}
