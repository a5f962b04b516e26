#pragma once

#include <csignal>

#include <ucontext.h>

#include "crashdump/ExceptionHandler.h"

namespace crashdump {

// The record of a crash reported by a signal. context may be null. Async-signal-safe.
ExceptionRecord RecordForSignal(int signal, const siginfo_t* info, const ucontext_t* context);
// The record of a std::terminate call: an uncaught exception, or none (a pure virtual call
// or a direct call). Async-signal-safe.
ExceptionRecord RecordForTerminate(bool uncaughtException, uint64_t address);
// Breakpoint and trace traps are reported to the filter but not dumped.
bool IsTrap(const ExceptionRecord& record);

// Writes the dump file at path (replacing it). context may be null (no registers then).
// Returns true only when the whole file was written; a partly written file is removed.
// Async-signal-safe once backtrace() has been called before.
bool WriteDumpFile(const char* path, const ExceptionRecord& record, const ucontext_t* context);

} // namespace crashdump
