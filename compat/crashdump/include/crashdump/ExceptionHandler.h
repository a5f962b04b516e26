#pragma once

#include <cstdint>
#include <string>

namespace crashdump {

// Windows-style exception codes, so that crash reports read the same on every system.
constexpr uint32_t kCodeAccessViolation = 0xC0000005; // SIGSEGV, SIGBUS
constexpr uint32_t kCodeIllegalInstruction = 0xC000001D; // SIGILL (also __builtin_trap)
constexpr uint32_t kCodeIntegerDivideByZero = 0xC0000094; // SIGFPE, integer division
constexpr uint32_t kCodeIntegerOverflow = 0xC0000095; // SIGFPE, integer overflow
constexpr uint32_t kCodeFloatDivideByZero = 0xC000008E; // SIGFPE, floating-point division
constexpr uint32_t kCodeFloatInvalidOperation = 0xC0000090; // SIGFPE, other floating-point traps
constexpr uint32_t kCodeFloatOverflow = 0xC0000091;
constexpr uint32_t kCodeFloatUnderflow = 0xC0000093;
constexpr uint32_t kCodeFloatInexactResult = 0xC000008F;
constexpr uint32_t kCodeNoncontinuable = 0xC0000025; // std::terminate without an exception (pure virtual call)
constexpr uint32_t kCodeCppException = 0xE06D7363; // std::terminate for an uncaught C++ exception
constexpr uint32_t kCodeFatalAppExit = 0x40000015; // SIGABRT (abort(), failed assertions)
constexpr uint32_t kCodeBreakpoint = 0x80000003; // SIGTRAP
constexpr uint32_t kCodeSingleStep = 0x80000004; // SIGTRAP from a trace trap

// Exception flag of crashes raised by the program itself (abort, terminate): they cannot go on.
constexpr uint32_t kFlagNoncontinuable = 1;

// One crash, in the shape of a Windows exception record.
struct ExceptionRecord
{
    uint32_t code = 0; // one of the kCode values
    uint32_t flags = 0; // 0, or kFlagNoncontinuable
    uint64_t address = 0; // instruction that crashed (0 when unknown)
    uint32_t numberParameters = 0; // 2 for an access violation, else 0
    // Access violation: [0] 0 read, 1 write, 8 execute; [1] the address that was accessed.
    uint64_t parameters[2] = {};
    int signal = 0; // the signal number; 0 for std::terminate
    int signalCode = 0; // siginfo si_code
};

// Called after the dump attempt, on the crashing thread and, for signals, inside the signal
// handler: it may do only async-signal-safe work (no allocation, no locks, no stdio).
// dumpPath is the dump folder, minidumpId the dump file's name without ".dmp"; succeeded
// tells whether the dump file was written completely. Returns whether the crash counts as
// handled; when it returns false the unhandled-exception filter runs as well.
using MinidumpCallback = bool (*)(const char* dumpPath,
    const char* minidumpId,
    void* context,
    const ExceptionRecord* exinfo,
    bool succeeded);

// The last-chance filter: runs for crashes that are not dumped (breakpoint and trace traps)
// and for crashes whose callback returned false. Same rules as the callback. Its result is
// kept for the filter's own callers; the process ends whatever it returns.
using UnhandledExceptionFilter = long (*)(const ExceptionRecord* exinfo);

// Sets the filter and returns the one it replaces (null when none). Takes effect while an
// ExceptionHandler exists: signals are caught only by a handler object.
UnhandledExceptionFilter SetUnhandledExceptionFilter(UnhandledExceptionFilter filter);

// Catches the crashes of the process (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and
// std::terminate, which is where a pure virtual call ends), writes a small text dump
// "MiniDump.dmp" into the dump folder, replacing any earlier one, calls the callback, and ends
// the process with the crash's signal (SIGABRT after std::terminate): the exit status always
// shows a crash.
//
// The dump holds the signal, the exception code and address, the fault address, the
// registers and a backtrace, one "name: value" per line, ending with the line "end".
//
// Signal handlers run on an alternate stack, installed for the thread that creates the
// handler (the one most likely to overflow its stack is the GUI thread); crashes of other
// threads run the handler on their own stacks. Crashes of several threads are handled one at
// a time; a crash inside the handling ends the process at once.
//
// One handler object at a time: a second one while the first exists stays inactive
// (isActive() false). The destructor puts back the signal handlers, the terminate handler and
// the alternate stack it replaced. Create and destroy it on one thread, not during a crash.
class ExceptionHandler
{
public:
    static constexpr const char* kDumpId = "MiniDump";
    static constexpr const char* kDumpFileName = "MiniDump.dmp";

    // dumpFolder without a trailing "/". callback may be null (the crash then counts as
    // handled when the dump was written).
    ExceptionHandler(const std::string& dumpFolder, MinidumpCallback callback, void* context);
    ~ExceptionHandler();
    ExceptionHandler(const ExceptionHandler&) = delete;
    ExceptionHandler& operator=(const ExceptionHandler&) = delete;

    bool isActive() const { return m_active; }
    const std::string& dumpFilePath() const { return m_dumpFile; }

private:
    friend struct HandlerAccess;

    std::string m_dumpFolder;
    std::string m_dumpFile;
    MinidumpCallback m_callback;
    void* m_context;
    bool m_active = false;
    char* m_altStack = nullptr;
};

} // namespace crashdump
