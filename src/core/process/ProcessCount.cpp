/*
 * Finds the current user's processes that run one program file. Each public function takes a
 * single snapshot of the process table and builds a ProgramFile (resolved path plus file id) for
 * the program. It then tests every process with runs: a match by file id, or, for a process whose
 * executable was replaced on disk, a match by recorded path. ProcessCount counts the matches,
 * RunningCopiesOfThisProgram counts them for the caller's own executable, and KillProcessByName
 * ends the first one.
 */
#include "ProcessCount.h"

#include <QDir>
#include <QFileInfo>

#include "ProcessTable.h"
#include "WindowsNames.h"

namespace {

// The name is cut to this many bytes before it is decoded and mapped.
constexpr std::string::size_type MAX_NAME_BYTES = 1024;

// A program file: its path in the form /proc/PID/exe shows it, and its id.
struct ProgramFile
{
    QString path;
    platform::FileId id;
};

// The result points into processes, so that list must outlive it; null when no entry has the pid.
const platform::ProcessInfo* findProcess(const QList<platform::ProcessInfo>& processes, qint64 pid)
{
    for (const platform::ProcessInfo& process : processes) {
        if (process.pid == pid) {
            return &process;
        }
    }
    return nullptr;
}

// The program file exeName of folder (empty: the folder of the calling process's executable).
// The folder is resolved as the kernel shows executables (links followed) so that the path can
// stand in for the id of a program that was replaced on disk.
ProgramFile programFile(platform::ProcessTable& table,
    const QList<platform::ProcessInfo>& processes,
    const QString& exeName,
    QString folder)
{
    if (folder.isEmpty()) {
        const platform::ProcessInfo* self = findProcess(processes, table.currentProcessId());
        if (!self || self->exePath.isEmpty()) {
            // An empty ProgramFile has an empty path and an invalid id, so runs matches no process
            // and every count made with it is 0.
            return ProgramFile();
        }
        folder = QFileInfo(self->exePath).path();
    }
    // canonicalPath is empty for a folder that does not exist, and the folder is then used as
    // given; cleanPath removes the doubled separator, so "/opt/t/" plus "/" plus the name becomes
    // "/opt/t/name".
    const QString canonical = QDir(folder).canonicalPath();
    const QString path
        = QDir::cleanPath((canonical.isEmpty() ? folder : canonical) + QLatin1Char('/') + platform::programFileName(exeName));
    return ProgramFile { path, table.fileId(path) };
}

bool runs(const platform::ProcessInfo& process, const ProgramFile& program)
{
    // Only a valid id is compared, so a file id match needs a known file.
    if (program.id.isValid() && process.exe == program.id) {
        return true;
    }
    // The path test applies only to processes whose executable was replaced, so a process of
    // another file that now sits at that path is not matched by path.
    return process.exeReplaced && !program.path.isEmpty() && process.exePath == program.path;
}

} // namespace

ProcessCount::ProcessCount(const std::string& exeName, const QString& folder)
{
    platform::ProcessTable& table = platform::processTable();
    const QList<platform::ProcessInfo> processes = table.processes();
    const ProgramFile program
        = programFile(table, processes, QString::fromStdString(exeName.substr(0, MAX_NAME_BYTES)), folder);
    const uint user = table.currentUserId();
    for (const platform::ProcessInfo& process : processes) {
        if (process.uid == user && runs(process, program)) {
            ++m_count;
        }
    }
}

int RunningCopiesOfThisProgram()
{
    platform::ProcessTable& table = platform::processTable();
    const QList<platform::ProcessInfo> processes = table.processes();
    const platform::ProcessInfo* self = findProcess(processes, table.currentProcessId());
    // When the caller is missing from the table, 1 stands for the caller alone.
    if (!self) {
        return 1;
    }
    const ProgramFile program { self->exePath, self->exe };
    const uint user = table.currentUserId();
    int count = 0;
    for (const platform::ProcessInfo& process : processes) {
        // The pid test counts the caller even where runs would not match it.
        if (process.uid == user && (process.pid == self->pid || runs(process, program))) {
            ++count;
        }
    }
    return count;
}

bool KillProcessByName(const QString& exeName, const QString& folder)
{
    platform::ProcessTable& table = platform::processTable();
    const QList<platform::ProcessInfo> processes = table.processes();
    const ProgramFile program = programFile(table, processes, exeName, folder);
    const uint user = table.currentUserId();
    for (const platform::ProcessInfo& process : processes) {
        if (process.uid != user || !runs(process, program)) {
            continue;
        }
        // The loop stops at the first match: when that match is the caller, nothing is ended and
        // false is returned.
        if (process.pid == table.currentProcessId()) {
            return false;
        }
        return table.terminate(process.pid);
    }
    return false;
}
