#include "LogData.h"

#include <cstdio>
#include <mutex>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include "PlainText.h"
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
    // One write per entry keeps the entry in one piece even without a lock across processes. The
    // line is plain text: what a peer or a document said cannot start an entry of its own or
    // steer the terminal that shows the log.
    const QByteArray entry = time.toUtf8() + "\r\n"
        + plainText(QString::fromUtf8(utf8Line.constData(), utf8Line.size())).toUtf8() + "\r\n";
    const bool written = file.write(entry) == entry.size();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

struct PendingEntry
{
    QString time;
    QByteArray line;
};

// What the log's writers share. Never destroyed: a thread still running while the process
// exits (the record writer, a detached worker) may log while static objects are destroyed.
struct LogState
{
    // The one lock of the running log's file, so that an entry and a rotation never overlap,
    // whichever path (LogData or the Qt message handler) writes.
    std::mutex runningLogLock;
    // The entries that came before the data folder was known, and the lock that keeps them in
    // order with the entries after. Taken before runningLogLock when both are held.
    std::mutex pendingLock;
    QVector<PendingEntry> pending;
    // Set at exit, before the data folder's path is destroyed; guarded by both locks. Entries
    // after it go nowhere.
    bool closed = false;
};

LogState& logState();

// Closes the log when static objects are destroyed at exit. It is created on the first entry,
// after the process's globals (g_dataDir among them), so it is destroyed before them.
struct LogCloser
{
    LogCloser() = default;
    LogCloser(const LogCloser&) = delete;
    LogCloser& operator=(const LogCloser&) = delete;
    ~LogCloser()
    {
        LogState& state = logState();
        std::lock_guard<std::mutex> pending(state.pendingLock);
        std::lock_guard<std::mutex> running(state.runningLogLock);
        state.closed = true;
    }
};

LogState& logState()
{
    static LogState* const state = new LogState();
    // What an entry's time needs of Qt (the local time, the locale) is made before the closer,
    // so that the closer is destroyed first.
    static const QString firstTime = entryTime();
    static LogCloser closer;
    return *state;
}

// Moves test_log.kz to test_log.kz.1 (and .1 to .2, ...) once it has reached the size, keeping
// RUNNING_LOG_KEPT_FILES older files. Call with runningLogLock held.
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

// Call with runningLogLock held and the log open.
void appendRunningLogEntryLocked(const QString& time, const QByteArray& utf8Line)
{
    const QString path = LogFilePath("/test_log.kz");
    rotateRunningLog(path);
    appendEntry(path, time, utf8Line);
}

void appendRunningLogEntry(const QString& time, const QByteArray& utf8Line)
{
    LogState& state = logState();
    std::lock_guard<std::mutex> locker(state.runningLogLock);
    if (!state.closed) {
        appendRunningLogEntryLocked(time, utf8Line);
    }
}

void writeConsole(const QString& text)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(plainText(text)));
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

constexpr int MAX_PENDING_ENTRIES = 512;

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

    {
        LogState& state = logState();
        std::lock_guard<std::mutex> locker(state.pendingLock);
        // At exit what an entry needs (the time's formatting, the data folder's path) may be
        // gone already.
        if (state.closed) {
            t_routing = false;
            return;
        }
        const PendingEntry entry { entryTime(), levelTag(type) + text.toUtf8() };
        // Until the data folder exists (start-up creates it), the log file has nowhere to go.
        if (g_dataDir.isEmpty() || !QFileInfo(g_dataDir).isDir()) {
            if (state.pending.size() >= MAX_PENDING_ENTRIES) {
                state.pending.removeFirst();
            }
            state.pending.append(entry);
        } else {
            for (const PendingEntry& pending : qAsConst(state.pending)) {
                appendRunningLogEntry(pending.time, pending.line);
            }
            state.pending.clear();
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

namespace {

// Warnings that tell of the normal course of things (a chat login renewed, the path and paper a
// host prints a job with, datagrams that came while the user was signed out or that were not the
// program's): "[Warn]" lines of the running log like any other, but kept off the console, where
// a user looks for what went wrong.
bool shownOnConsole(const QString& text)
{
    for (const char* routine :
        { "@Chat_GoalKeeper::ReloginChat,error code:done", "@HandlePrintRequest#not login, not handle request" }) {
        if (text == QLatin1String(routine)) {
            return false;
        }
    }
    for (const char* routine : { "@PrintRequestActionDataDriver::ReadDatagrams#", "_paper_source=", "Copies=" }) {
        if (text.startsWith(QLatin1String(routine))) {
            return false;
        }
    }
    // The mode alone; a line that names the other path taken is a warning for the console.
    const QLatin1String coreMode("@printCoreMode#:");
    if (text.startsWith(coreMode)) {
        bool number = false;
        text.midRef(coreMode.size()).toInt(&number);
        return !number;
    }
    return true;
}

} // namespace

void LogData::WriteLog(const QString& text, int level)
{
    if (level == 1) {
        WriteIn((QStringLiteral("[Info]") + text).toStdString());
    } else if (level == 2) {
        const std::string line = (QStringLiteral("[Warn]") + text).toStdString();
        WriteIn(line);
        // Warnings reach the console as the program's Qt warnings do; with the debug switch
        // on, WriteIn has echoed the entry already.
        if (!ConsoleShowsDebug() && shownOnConsole(text)) {
            writeConsole(QString::fromStdString(line));
        }
    }
}

void LogData::WritePrivate(const QString& text)
{
    LogState& state = logState();
    std::lock_guard<std::mutex> locker(state.runningLogLock);
    if (!state.closed) {
        appendRunningLogEntryLocked(entryTime(), QByteArrayLiteral("[Debug]") + text.toUtf8());
    }
}

void LogData::WriteIn(const std::string& line)
{
    LogState& state = logState();
    // The time is formatted under the lock too: once the log is closed at exit, an entry uses
    // nothing that the exit destroys.
    std::lock_guard<std::mutex> locker(state.runningLogLock);
    if (state.closed) {
        return;
    }
    const QString time = entryTime();
    const QByteArray utf8Line = QByteArray::fromStdString(line);
    appendRunningLogEntryLocked(time, utf8Line);
    if (ConsoleShowsDebug()) {
        writeConsole(time + QStringLiteral("#####@") + QString::fromUtf8(utf8Line));
    }
}
