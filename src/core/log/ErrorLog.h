#pragma once

#include <string>

#include <QString>

// Error-log writers. Every error line goes to "error.kz" in the log folder; lines of type 0
// (fatal) go to "fatal_error.kz" first. A line reads: type prefix ("致命——错误: " type 0,
// "错误: " type 1, "警告: " type 2, "其他: " any other type), "_", a, "_", b, "_", c, "_", text.
// Entries use the running log's format (AppendLogEntry) and are UTF-8.
//
// The writers serialise on a lock of the error files only, not on the running log's lock:
// the files differ, and an error reported while the running log is held (for example by a
// crash inside it) must not block. For the crash path, where the crashing thread may hold any
// lock, WriteErrorLogUnlocked writes the same entries without locking; concurrent entries may
// then interleave. None of them is async-signal-safe (they allocate): call them from a crash
// callback or a handler thread, not from inside a signal handler.
//
// Callers never pass passwords or tokens: the writers do not filter what they are given.
// Each returns true only when every file it should write was written.

bool WriteErrorLog(int type, int a, int b, int c, const QString& text);
bool WriteErrorLog(int type, int a, int b, int c, const std::string& text); // UTF-8
bool WriteErrorLog(int type, int a, int b, int c, const char* text); // UTF-8, null = empty
bool WriteErrorLogUnlocked(int type, int a, int b, int c, const char* text);

// Append one entry to "fatal_error.kz" / "error.kz".
bool AppendFatalErrorFile(const QString& line);
bool AppendErrorFile(const QString& line);
