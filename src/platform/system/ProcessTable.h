#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// The machine's running processes: the Linux counterpart of the Windows process snapshot
// and of terminating a process by its id.
namespace platform {

// Which file a program is: the device and inode of its executable. Two processes run the same
// program file when their ids are equal, whatever path they were started by (a link, another
// mount). A default id (inode 0) names no file.
struct FileId
{
    quint64 device = 0;
    quint64 inode = 0;

    bool isValid() const { return inode != 0; }
    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const FileId& other) const { return !(*this == other); }
};

struct ProcessInfo
{
    qint64 pid = 0;
    uint uid = 0;  // real user id of the process
    QString name;  // executable file name without folder ("Tavrin"), never cut short
    // The executable as /proc/PID/exe shows it: its path (without the kernel's " (deleted)"
    // mark), whether the file was removed or replaced on disk since the start, and the id of the
    // file the process runs. Empty, false and invalid when the link cannot be read (another
    // user's process).
    QString exePath;
    bool exeReplaced = false;
    FileId exe;
};

class ProcessTable
{
public:
    virtual ~ProcessTable() = default;

    // Every process of every user that has a name, in ascending pid order. Kernel threads
    // and processes that have already exited (zombies) have no name and are left out.
    // An unreadable process table gives an empty list.
    virtual QList<ProcessInfo> processes() = 0;

    // Ends the process at once (SIGKILL); false when it could not be signalled.
    virtual bool terminate(qint64 pid) = 0;

    virtual qint64 currentProcessId() = 0;
    virtual uint currentUserId() = 0;

    // The id of the file at path (links followed); invalid when there is no such file.
    virtual FileId fileId(const QString& path) = 0;

    // When the process started (UTC, to a few hundredths of a second); invalid when there is
    // no such process. A process id can be reused by a later process: its start time tells
    // the two apart.
    virtual QDateTime startTime(qint64 pid) = 0;
};

// The /proc implementation. A process's name is the file name of its executable
// (/proc/PID/exe), with the kernel's " (deleted)" mark removed so that a program replaced
// on disk while running still counts; when that link cannot be read (another user's
// process), the file name of argv[0] from /proc/PID/cmdline. /proc/PID/comm is never used:
// it is cut to 15 characters. The executable's id is that of the file the link leads to, which
// the kernel keeps reachable even when it was deleted.
class ProcfsProcessTable final : public ProcessTable
{
public:
    // procRoot lets tests read a prepared folder tree instead of the real /proc.
    explicit ProcfsProcessTable(const QString& procRoot = QStringLiteral("/proc"));

    QList<ProcessInfo> processes() override;
    bool terminate(qint64 pid) override;
    qint64 currentProcessId() override;
    uint currentUserId() override;
    FileId fileId(const QString& path) override;
    // From the start tick of PROC/PID/stat and the seconds since boot of PROC/uptime.
    QDateTime startTime(qint64 pid) override;

private:
    QString m_procRoot;
};

ProcessTable& processTable();
void setProcessTable(ProcessTable* table); // not owned; nullptr restores the default

} // namespace platform
