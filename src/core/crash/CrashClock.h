#pragma once

#include <cstdint>

// Local wall-clock time for log entries written during a crash, where localtime() must not be
// called (it takes a lock and may read zone files). The constructor asks the zone for its UTC
// offset at that moment and for the next change of that offset within about 400 days;
// afterwards only arithmetic is needed, so the functions below are async-signal-safe.
//
// A run that crosses two offset changes (more than about half a year across daylight saving
// time) keeps the offset after the first change.
class CrashClock
{
public:
    // The entry time "MM-dd hh:mm:ss:zzz" with its terminating null byte.
    static constexpr int kEntryTimeSize = 19;

    CrashClock(); // the zone's offsets from now on
    explicit CrashClock(int64_t utcSeconds); // the zone's offsets from that moment on

    // Milliseconds since 1970-01-01 00:00 UTC, from the system clock.
    static int64_t nowUtcMs();
    // The local time of utcMs, as milliseconds since 1970-01-01 00:00 local time.
    int64_t toLocalMs(int64_t utcMs) const;
    // The local time of utcMs as "MM-dd hh:mm:ss:zzz", the time format of the log entries.
    void formatEntryTime(int64_t utcMs, char out[kEntryTimeSize]) const;

private:
    int64_t m_offsetSeconds = 0; // offset from the constructor's moment on
    int64_t m_changeAt = INT64_MAX; // UTC second of the next offset change
    int64_t m_offsetAfter = 0; // offset from m_changeAt on
};
