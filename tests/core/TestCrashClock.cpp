/*
 * Tests that CrashClock, built from one instant, formats later UTC milliseconds as local "MM-dd
 * hh:mm:ss:zzz" text. It is checked across a daylight saving change that comes after that instant,
 * and against Qt's own local time formatting. ZoneGuard sets TZ for the length of a test, so the
 * results do not depend on the machine's zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <QDateTime>

#include "CrashClock.h"

namespace {

// Sets TZ for one test and puts the old value back.
class ZoneGuard
{
public:
    // Saves TZ, sets the new one and calls tzset so the C library rereads it. The destructor
    // restores the old value, or removes TZ when there was none.
    explicit ZoneGuard(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_hadZone = old != nullptr;
        if (old) {
            m_oldZone = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard()
    {
        if (m_hadZone) {
            setenv("TZ", m_oldZone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_hadZone = false;
    std::string m_oldZone;
};

std::string entryTime(const CrashClock& clock, int64_t utcMs)
{
    char out[CrashClock::kEntryTimeSize];
    clock.formatEntryTime(utcMs, out);
    // This relies on formatEntryTime leaving NUL-terminated text within kEntryTimeSize characters.
    return out;
}

} // namespace

TEST(CrashClockTest, FollowsTheNextDaylightSavingChange)
{
    // Central European rules written out, so that no zone file is needed.
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const int64_t saturdayNoonUtc = 1711800000; // 2024-03-30 12:00:00 UTC
    const int64_t changeUtc = 1711846800; // 2024-03-31 01:00:00 UTC: 02:00 CET becomes 03:00 CEST
    // The clock is built before the change, yet later times must still switch from UTC+1 to UTC+2
    // at the change.
    const CrashClock clock(saturdayNoonUtc);

    EXPECT_EQ(entryTime(clock, saturdayNoonUtc * 1000), "03-30 13:00:00:000");
    // The millisecond before the change still uses +1, so the clock shows 01:59:59:999; at the
    // change itself the hour jumps to 03.
    EXPECT_EQ(entryTime(clock, changeUtc * 1000 - 1), "03-31 01:59:59:999");
    EXPECT_EQ(entryTime(clock, changeUtc * 1000), "03-31 03:00:00:000");
    // Thirty days later it is still summer time, and the 42 milliseconds are kept.
    EXPECT_EQ(entryTime(clock, (changeUtc + 30 * 86400) * 1000 + 42), "04-30 03:00:00:042");
}

TEST(CrashClockTest, MatchesTheLogWritersFormat)
{
    struct Case
    {
        const char* zone;
        const char* utc; // ISO date and time
    };
    const Case cases[] = {
        { "UTC0", "2024-02-29T23:59:59.999" },
        { "UTC0", "1999-12-31T00:00:00.000" },
        { "CST-8", "2024-12-31T16:30:05.007" }, // next day and year in local time
        { "EST5", "2025-01-01T02:00:00.500" }, // previous day and year
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ZoneGuard zone(c.zone);
        QDateTime utc = QDateTime::fromString(QLatin1String(c.utc), Qt::ISODateWithMs);
        utc.setTimeSpec(Qt::UTC);
        const int64_t utcMs = utc.toMSecsSinceEpoch();
        // The clock is built from the whole seconds of the same instant, and the expected text
        // comes from Qt's local time in the same pattern.
        const CrashClock clock(utcMs / 1000);
        const QString expected = utc.toLocalTime().toString(QStringLiteral("MM-dd hh:mm:ss:zzz"));
        EXPECT_EQ(entryTime(clock, utcMs), expected.toStdString());
    }
}
