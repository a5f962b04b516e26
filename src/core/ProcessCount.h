#pragma once

#include <string>

class QString;

// Counts the running processes of one executable name, as the single-instance checks of
// the main program and of the watchdog do. Names are the program's Windows names
// ("Tavrin.exe"); they are mapped to the Linux file names before the comparison.
//
// Only processes of the current user count: a copy that another user runs on the same
// machine neither blocks this user's start nor can be ended by it.
class ProcessCount
{
public:
    // Counts on construction: processes whose executable name equals exeName exactly
    // (case-sensitive, whole name; exeName is cut to 1024 bytes first). The calling process
    // counts too, so 2 or more means another copy runs. An unreadable process table gives 0.
    explicit ProcessCount(const std::string& exeName);

    int count() const { return m_count; }

private:
    int m_count = 0;
};

// Ends the first process of the current user, in ascending pid order, whose executable name
// equals exeName ignoring letter case. When that first match is the calling process, nothing
// is ended and later matches are not looked at. True when a process was ended (SIGKILL).
bool KillProcessByName(const QString& exeName);
