#include "ProcessTable.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

#include "Overridable.h"

namespace platform {

namespace {

// /proc files report a size of 0, so they are read until end of file. The limit only guards
// against a runaway file; argv[0] and the status lines we need come first.
QByteArray readProcFile(const QByteArray& path, int limit = 64 * 1024)
{
    QByteArray content;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    char buffer[4096];
    while (content.size() < limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        content.append(buffer, static_cast<int>(got));
    }
    ::close(fd);
    return content;
}

QByteArray readLink(const QByteArray& path)
{
    char buffer[4096];
    const ssize_t got = ::readlink(path.constData(), buffer, sizeof buffer);
    if (got <= 0 || got >= static_cast<ssize_t>(sizeof buffer)) {
        return QByteArray();
    }
    return QByteArray(buffer, static_cast<int>(got));
}

QString baseName(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return QFile::decodeName(slash < 0 ? path : path.mid(slash + 1));
}

FileId statFileId(const QByteArray& path)
{
    struct stat status = {};
    if (::stat(path.constData(), &status) != 0) {
        return FileId();
    }
    return FileId { static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino) };
}

// The name, path and file of the process's executable.
void readExecutable(const QByteArray& pidFolder, ProcessInfo* info)
{
    static const QByteArray deletedMark(" (deleted)");

    QByteArray exe = readLink(pidFolder + "/exe");
    if (!exe.isEmpty()) {
        if (exe.endsWith(deletedMark)) {
            exe.chop(deletedMark.size());
            info->exeReplaced = true;
        }
        info->name = baseName(exe);
        info->exePath = QFile::decodeName(exe);
        info->exe = statFileId(pidFolder + "/exe");
        return;
    }
    // argv[0] is the text up to the first NUL; a process that has exited has an empty cmdline.
    const QByteArray cmdline = readProcFile(pidFolder + "/cmdline");
    const int end = cmdline.indexOf('\0');
    info->name = baseName(end < 0 ? cmdline : cmdline.left(end));
}

// The real user id: the first number of the "Uid:" line of /proc/PID/status.
bool processUid(const QByteArray& pidFolder, uint* uid)
{
    const QByteArray status = readProcFile(pidFolder + "/status");
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith("Uid:")) {
            const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
            bool ok = false;
            *uid = fields.value(0).toUInt(&ok);
            return ok;
        }
    }
    return false;
}

} // namespace

ProcfsProcessTable::ProcfsProcessTable(const QString& procRoot)
    : m_procRoot(procRoot)
{
}

QList<ProcessInfo> ProcfsProcessTable::processes()
{
    QList<ProcessInfo> result;
    const QByteArray root = QFile::encodeName(m_procRoot);
    DIR* dir = ::opendir(root.constData());
    if (!dir) {
        return result;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray folderName(entry->d_name);
        bool isPid = false;
        const qint64 pid = folderName.toLongLong(&isPid);
        if (!isPid || pid <= 0) {
            continue;
        }
        // A process may end between the listing and the reads: it is then simply skipped.
        const QByteArray pidFolder = root + '/' + folderName;
        ProcessInfo info;
        info.pid = pid;
        readExecutable(pidFolder, &info);
        if (info.name.isEmpty() || !processUid(pidFolder, &info.uid)) {
            continue;
        }
        result.append(info);
    }
    ::closedir(dir);
    std::sort(result.begin(), result.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return result;
}

bool ProcfsProcessTable::terminate(qint64 pid)
{
    if (pid <= 0) {
        return false; // 0 and negative ids address process groups, never one process
    }
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

qint64 ProcfsProcessTable::currentProcessId()
{
    return ::getpid();
}

uint ProcfsProcessTable::currentUserId()
{
    return ::getuid();
}

FileId ProcfsProcessTable::fileId(const QString& path)
{
    return path.isEmpty() ? FileId() : statFileId(QFile::encodeName(path));
}

QDateTime ProcfsProcessTable::startTime(qint64 pid)
{
    if (pid <= 0) {
        return QDateTime();
    }
    const QByteArray root = QFile::encodeName(m_procRoot);
    // The name in parentheses may itself hold spaces and parentheses, so the fields are
    // counted from the last ")": state is field 3, the start tick field 22.
    const QByteArray stat = readProcFile(root + '/' + QByteArray::number(pid) + "/stat");
    const int nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0) {
        return QDateTime();
    }
    const QList<QByteArray> fields = stat.mid(nameEnd + 1).simplified().split(' ');
    bool tickOk = false;
    const qulonglong startTick = fields.value(22 - 3).toULongLong(&tickOk);
    bool uptimeOk = false;
    const double uptime = readProcFile(root + "/uptime").split(' ').value(0).toDouble(&uptimeOk);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!tickOk || !uptimeOk || ticksPerSecond <= 0) {
        return QDateTime();
    }
    const double ageSeconds = uptime - static_cast<double>(startTick) / static_cast<double>(ticksPerSecond);
    return QDateTime::currentDateTimeUtc().addMSecs(-static_cast<qint64>(ageSeconds * 1000.0));
}

ProcessTable& processTable()
{
    return Overridable<ProcessTable, ProcfsProcessTable>::get();
}

void setProcessTable(ProcessTable* table)
{
    Overridable<ProcessTable, ProcfsProcessTable>::set(table);
}

} // namespace platform
