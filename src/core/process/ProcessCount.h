#pragma once

#include <string>

#include <QString>

// Counts the running copies of one of the program's executables, as the single-instance checks
// of the main program and of the watchdog do. Names are the program's Windows names
// ("Tavrin.exe"); they are mapped to the Linux file names first.
//
// A copy is a process that runs the same program file: the file of that name in the install
// folder (by default the folder of the calling program's own executable), compared by device
// and inode as /proc/PID/exe shows it, not by name. A program of the same name in another
// folder (another install, a test's stand-in) is not a copy. A process whose executable was
// replaced or removed on disk since it started counts while its recorded path is that file's.
//
// Only processes of the current user count: a copy that another user runs on the same machine
// neither blocks this user's start nor can be ended by it.
class ProcessCount
{
public:
    // Counts on construction the copies of folder + "/" + the mapped exeName (exeName is cut to
    // 1024 bytes first); an empty folder is the calling program's folder. The calling process
    // counts too when it is such a copy, so 2 or more means another copy runs. An unreadable
    // process table, or no such file, gives 0.
    explicit ProcessCount(const std::string& exeName, const QString& folder = QString());

    int count() const { return m_count; }

private:
    int m_count = 0;
};

// The number of running copies, of the current user, of the calling process's own executable
// file, the calling process included (1 when no other copy runs).
int RunningCopiesOfThisProgram();

// Ends the first copy (same rules as ProcessCount), in ascending pid order, of the program
// exeName in folder (empty: the calling program's folder). When that first copy is the calling
// process, nothing is ended and later copies are not looked at. True when a process was ended
// (SIGKILL).
bool KillProcessByName(const QString& exeName, const QString& folder = QString());
