#pragma once

#include <cstddef>

#include "CrashClock.h"

class QString;

// What a crash leaves for the user and for the watchdog, written from inside a signal handler:
// the error-log entries of the crash, and tmp.ini's "isTmpCrash" = "1". The paths are fixed
// beforehand (the setters, at start-up); the writers then use only open, read, write, fsync,
// rename and close on the object's own buffers, with no allocation and no lock, so they are
// async-signal-safe. One crash is handled at a time: the writers share the buffers.
//
// The object is large (about 150 kB of buffers): create it with new.
class CrashWriter final
{
public:
    CrashWriter();
    CrashWriter(const CrashWriter&) = delete;
    CrashWriter& operator=(const CrashWriter&) = delete;

    // Not async-signal-safe; call them before any crash can use the object. A path that does
    // not fit the buffers is dropped, and the writers that need it then fail.
    void setFlagFile(const QString& tmpIniPath);
    void setErrorLogFiles(const QString& fatalErrorPath, const QString& errorPath);

    // The entries WriteErrorLog(type, a, b, c, text) makes: type 0 goes to the fatal file and
    // then the error file, other types to the error file only, each entry in the running
    // log's format with the local time. The log folder is created (one level) when missing.
    // Returns true only when every file it should write was written.
    bool writeErrorLog(int type, int a, int b, int c, const char* utf8Text);

    // Sets "isTmpCrash" = "1" in the General section of tmp.ini, keeping every other line:
    // the key's line is replaced (or added to the section, or a General section is added),
    // the file is written to a temporary name, synced and renamed into place. A file too
    // large to rewrite gets a General section with the key appended instead (the INI reader
    // takes the last value). Returns true when the value is on disk.
    bool setCrashFlag();

private:
    static constexpr size_t kPathSize = 4096;
    static constexpr size_t kIniSize = 64 * 1024;
    static constexpr size_t kEntrySize = 4096;

    bool appendEntry(const char* path, const char* entry, size_t size);
    bool replaceFlagFile(const char* data, size_t size, bool keepMode, unsigned mode);
    bool appendFlagSection();

    CrashClock m_clock;
    char m_flagFile[kPathSize] = {};
    char m_flagTemp[kPathSize] = {};
    char m_flagFolder[kPathSize] = {};
    char m_fatalFile[kPathSize] = {};
    char m_errorFile[kPathSize] = {};
    char m_logFolder[kPathSize] = {};
    char m_iniIn[kIniSize + 1] = {};
    char m_iniOut[kIniSize + 256] = {};
    char m_entry[kEntrySize] = {};
};
