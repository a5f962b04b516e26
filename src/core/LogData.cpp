#include "LogData.h"

#include <cstdio>
#include <mutex>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QVector>

#include "ProcessGlobals.h"

namespace {

QString entryTime()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("MM-dd hh:mm:ss:zzz"));
}

bool appendEntry(const QString& filePath, const QString& time, const QByteArray& utf8Line)
{
    const QString folder = QFileInfo(filePath).path();
    if (!QDir(folder).exists()) {
        QDir().mkdir(folder);
    }
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return false;
    }
    // One write per entry keeps the entry in one piece even without a lock across processes.
    const QByteArray entry = time.toUtf8() + "\r\n" + utf8Line + "\r\n";
    const bool written = file.write(entry) == entry.size();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

// The one lock of the running log's file, so that an entry and a rotation never overlap,
// whichever path (LogData or the Qt message handler) writes.
std::mutex g_runningLogLock;

// Moves test_log.kz to test_log.kz.1 (and .1 to .2, ...) once it has reached the size, keeping
// RUNNING_LOG_KEPT_FILES older files. Call with g_runningLogLock held.
void rotateRunningLog(const QString& path)
{
    if (QFileInfo(path).size() < RUNNING_LOG_MAX_BYTES) {
        return;
    }
    QFile::remove(path + QStringLiteral(".%1").arg(RUNNING_LOG_KEPT_FILES));
    for (int n = RUNNING_LOG_KEPT_FILES - 1; n >= 1; --n) {
        QFile::rename(path + QStringLiteral(".%1").arg(n), path + QStringLiteral(".%1").arg(n + 1));
    }
    QFile::rename(path, path + QStringLiteral(".1"));
}

void appendRunningLogEntry(const QString& time, const QByteArray& utf8Line)
{
    const QString path = LogFilePath("/test_log.kz");
    std::lock_guard<std::mutex> locker(g_runningLogLock);
    rotateRunningLog(path);
    appendEntry(path, time, utf8Line);
}

void writeConsole(const QString& text)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    std::fflush(stderr);
}

const char* levelTag(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "[Debug]";
    case QtInfoMsg:
        return "[Info]";
    case QtWarningMsg:
        return "[Warn]";
    case QtCriticalMsg:
        return "[Error]";
    case QtFatalMsg:
        return "[Fatal]";
    }
    return "[Debug]";
}

struct PendingEntry
{
    QString time;
    QByteArray line;
};

constexpr int MAX_PENDING_ENTRIES = 512;

// The entries that came before the data folder was known, and the lock that keeps them in order
// with the entries after.
QMutex g_pendingLock;
QVector<PendingEntry> g_pending;

// A message logged while a message is being routed (a warning of the file code, say) goes to
// stderr only, so that routing never re-enters itself.
thread_local bool t_routing = false;

void routeMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString text = qFormatLogMessage(type, context, message);
    if (t_routing) {
        writeConsole(text);
        return;
    }
    t_routing = true;
    if (type != QtDebugMsg && type != QtInfoMsg) {
        writeConsole(text);
    } else if (ConsoleShowsDebug()) {
        writeConsole(text);
    }

    const PendingEntry entry { entryTime(), levelTag(type) + text.toUtf8() };
    {
        QMutexLocker locker(&g_pendingLock);
        // Until the data folder exists (start-up creates it), the log file has nowhere to go.
        if (g_dataDir.isEmpty() || !QFileInfo(g_dataDir).isDir()) {
            if (g_pending.size() >= MAX_PENDING_ENTRIES) {
                g_pending.removeFirst();
            }
            g_pending.append(entry);
        } else {
            for (const PendingEntry& pending : qAsConst(g_pending)) {
                appendRunningLogEntry(pending.time, pending.line);
            }
            g_pending.clear();
            appendRunningLogEntry(entry.time, entry.line);
        }
    }
    t_routing = false;
}

} // namespace

void InstallLogMessageHandler()
{
    qInstallMessageHandler(routeMessage);
}

bool ConsoleShowsDebug()
{
    return qgetenv("TAVRIN_DEBUG") == "1";
}

QString LogFolderPath()
{
    return g_dataDir + QStringLiteral("LOG_TEXT");
}

QString LogFilePath(const char* fileName)
{
    return LogFolderPath() + QString::fromUtf8(fileName);
}

bool AppendLogEntry(const QString& filePath, const QByteArray& utf8Line)
{
    return appendEntry(filePath, entryTime(), utf8Line);
}

void LogData::WriteLog(const QString& text, int level)
{
    if (level == 1) {
        WriteIn((QStringLiteral("[Info]") + text).toStdString());
    } else if (level == 2) {
        WriteIn((QStringLiteral("[Warn]") + text).toStdString());
    }
}

void LogData::WritePrivate(const QString& text)
{
    appendRunningLogEntry(entryTime(), QByteArrayLiteral("[Debug]") + text.toUtf8());
}

void LogData::WriteIn(const std::string& line)
{
    const QString time = entryTime();
    const QByteArray utf8Line = QByteArray::fromStdString(line);
    appendRunningLogEntry(time, utf8Line);
    if (ConsoleShowsDebug()) {
        writeConsole(time + QStringLiteral("#####@") + QString::fromUtf8(utf8Line));
    }
}
