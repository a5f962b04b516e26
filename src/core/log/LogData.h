#pragma once

#include <string>

#include <QByteArray>
#include <QString>

#include "MMSCMibSingleton.h"

// Folder of every log file: the data folder's "LOG_TEXT", without a trailing "/". While
// g_dataDir is still empty (early in start-up) this is the relative folder "LOG_TEXT" under
// the working folder.
QString LogFolderPath();
// A file in the log folder; fileName begins with "/", as in "/error.kz".
QString LogFilePath(const char* fileName);
// Appends one entry (local time "MM-dd hh:mm:ss:zzz", CR LF, the UTF-8 line, CR LF) to the
// file, creating its folder when missing (one level only). Takes no lock: callers that share
// a file serialise their calls. Returns false when the entry could not be written.
bool AppendLogEntry(const QString& filePath, const QByteArray& utf8Line);

// Routes the Qt messages of the whole process (qDebug to qFatal, the program's and Qt's own)
// from now on: each becomes an entry of the running log "test_log.kz" with its level
// ("[Debug]", "[Info]", "[Warn]", "[Error]", "[Fatal]"); warnings, critical and fatal messages
// also go to stderr, debug and info messages only when the debug switch is on. Messages that
// come before the data folder exists (g_dataDir empty or not created yet) wait in memory (at most 512, the
// oldest dropped) and are written with the first one after it, so that a start that ends early
// writes no file. Called once, at the start of main(); thread-safe afterwards.
void InstallLogMessageHandler();

// The debug switch: the environment variable TAVRIN_DEBUG is "1".
bool ConsoleShowsDebug();

// The running log "test_log.kz" keeps at most this many bytes before it is moved to
// "test_log.kz.1" (the older ones to ".2", ...), and this many older files are kept.
constexpr qint64 RUNNING_LOG_MAX_BYTES = 10 * 1024 * 1024;
constexpr int RUNNING_LOG_KEPT_FILES = 3;

// The running log "test_log.kz". One lock keeps each entry whole, and the file's rotation apart
// from the entries, when the GUI thread, the chat thread and worker threads log at the same time
// (through this class or the Qt message handler).
//
// Every entry opens, appends and closes the file (AppendLogEntry); an entry that cannot be
// written is lost silently. The entry is echoed on stderr when the debug switch is on (a warning
// always). Only the "LOG_TEXT" level
// is created when missing, never the data folder itself.
//
// Callers never pass passwords or tokens: the writer does not filter what it is given.
class LogData final : public MMSCMibSingleton<LogData>
{
public:
    // level 1 writes "[Info]" + text, level 2 writes "[Warn]" + text, which also goes to stderr
    // whatever the debug switch, unless it is one of the few warnings that report the normal
    // course of things (a chat login renewed, a job's print path and paper, datagrams of a
    // signed-out user); any other level writes nothing. Texts follow "@Class::function#detail".
    void WriteLog(const QString& text, int level);
    // One entry with the UTF-8 line, echoed on stderr when the debug switch is on.
    void WriteIn(const std::string& line);
    // One entry "[Debug]" + text in the running log only, never echoed: for lines that name
    // the user's documents or folders, which stay in the user's private data folder.
    void WritePrivate(const QString& text);

private:
    friend class MMSCMibSingleton<LogData>;
    LogData() = default;
};
