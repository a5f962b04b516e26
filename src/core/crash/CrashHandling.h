#pragma once

namespace crashdump {
struct ExceptionRecord;
}

// Crash handling of the main program, in two layers set up by main: the program's own
// last-chance filter (install_crash_exception_filter, before the data-folder step) and the
// crash-dump handler (create_crash_handler, right after it), which sees every crash first.
//
// On a crash the handler writes "MiniDump.dmp" into home + "/TavrinPrint_Data/LOG_TEXT"
// (replacing the last one) and calls crash_dump_callback, which sets tmp.ini's "isTmpCrash" to
// "1" for the watchdog and writes the fatal error line (or prints "dump failed" when there is
// no dump). Breakpoint traps are not dumped; they go to crash_exception_filter, which sets the
// flag too. The process then ends with the crash's signal, so its exit status shows a crash.
//
// Everything that runs during a crash is async-signal-safe: the paths are fixed when the
// layers are set up, and no event processing or Qt call happens in the crashed process.

// Windows' "execute handler" answer of a filter: the process ends.
constexpr long kExceptionExecuteHandler = 1;

// Sets the program's own filter, with tmp.ini of home + "/TavrinPrint_Data/" as its flag file.
void install_crash_exception_filter();
// Registers delete_crash_handler with atexit (once) and creates the crash-dump handler, with
// the error-log files of LogFilePath (g_dataDir must be set). Call on the GUI thread: it gets
// the alternate signal stack. Returns false when a handler already exists or could not be
// made active.
bool create_crash_handler();
// Deletes the handler, which puts back the signal and terminate handlers it replaced.
void delete_crash_handler();

// The program's own filter: sets "isTmpCrash" = "1" and answers kExceptionExecuteHandler.
long crash_exception_filter(const crashdump::ExceptionRecord* exinfo);
// The handler's dump callback; returns succeeded. Runs inside the signal handler.
bool crash_dump_callback(const char* dump_path,
    const char* minidump_id,
    void* context,
    const crashdump::ExceptionRecord* exinfo,
    bool succeeded);
// Writes "异常代码：%08X  异常标记：%08X  异常地址：%08X  错误类型：%08X  " (code, flags,
// address, number of parameters; an address above 32 bits keeps all its digits) as a fatal
// error line, WriteErrorLog(0, 1000, 0, 0, text), and returns the writer's result.
bool crash_dump_text(const crashdump::ExceptionRecord* exinfo);

// Kept for the interface: there is no system filter function to patch here. Returns 0.
int patch_set_unhandled_exception_filter();
