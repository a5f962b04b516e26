/*
 * Formats error lines from a type prefix, three numbers and a text, and appends them to the
 * general error file; type 0 lines also go to the fatal file first. The public writers convert
 * their text to QString and write under one mutex of the error files; WriteErrorLogUnlocked skips
 * that mutex. The Append functions write a ready-made line under the same mutex.
 */
#include "ErrorLog.h"

#include <mutex>

#include "LogData.h"

namespace {

std::mutex* errorFileLock()
{
    static std::mutex* const lock = new std::mutex(); // never destroyed: used on the way out too
    return lock;
}

QString errorLine(int type, int a, int b, int c, const QString& text)
{
    QString prefix;
    switch (type) {
    case 0:
        prefix = QStringLiteral("致命——错误: ");
        break;
    case 1:
        prefix = QStringLiteral("错误: ");
        break;
    case 2:
        prefix = QStringLiteral("警告: ");
        break;
    default:
        prefix = QStringLiteral("其他: ");
        break;
    }
    const QChar sep = QLatin1Char('_');
    // Type 1 with a=3, b=0, c=7 and text "x" gives "错误: _3_0_7_x", since the prefix already ends
    // in ": ".
    return prefix + sep + QString::number(a) + sep + QString::number(b) + sep + QString::number(c) + sep + text;
}

bool appendFatal(const QString& line)
{
    return AppendLogEntry(LogFilePath("/fatal_error.kz"), line.toUtf8());
}

bool appendError(const QString& line)
{
    return AppendLogEntry(LogFilePath("/error.kz"), line.toUtf8());
}

bool writeUnlocked(int type, int a, int b, int c, const QString& text)
{
    const QString line = errorLine(type, a, b, c, text);
    bool ok = true;
    // The fatal file is written before the general one, and only for type 0.
    if (type == 0) {
        ok = appendFatal(line);
    }
    // The general error file gets the line even when the fatal file could not be written.
    return appendError(line) && ok;
}

bool writeLocked(int type, int a, int b, int c, const QString& text)
{
    // std::mutex is not recursive: a locked writer called again on the same thread while this lock
    // is held would deadlock.
    std::lock_guard<std::mutex> locker(*errorFileLock());
    return writeUnlocked(type, a, b, c, text);
}

} // namespace

bool WriteErrorLog(int type, int a, int b, int c, const QString& text)
{
    return writeLocked(type, a, b, c, text);
}

bool WriteErrorLog(int type, int a, int b, int c, const std::string& text)
{
    return writeLocked(type, a, b, c, QString::fromStdString(text));
}

bool WriteErrorLog(int type, int a, int b, int c, const char* text)
{
    return writeLocked(type, a, b, c, QString::fromUtf8(text));
}

bool WriteErrorLogUnlocked(int type, int a, int b, int c, const char* text)
{
    return writeUnlocked(type, a, b, c, QString::fromUtf8(text));
}

bool AppendFatalErrorFile(const QString& line)
{
    std::lock_guard<std::mutex> locker(*errorFileLock());
    return appendFatal(line);
}

bool AppendErrorFile(const QString& line)
{
    std::lock_guard<std::mutex> locker(*errorFileLock());
    return appendError(line);
}
