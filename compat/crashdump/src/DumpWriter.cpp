/*
 * Turns a crash signal or a terminate call into an ExceptionRecord with Windows-style exception
 * codes, then writes it to a text dump together with the registers and a backtrace.
 * RecordForSignal and RecordForTerminate build the record. WriteDumpFile opens the file and emits
 * "name: value" lines through DumpLines. DumpLines formats each line in a fixed stack buffer
 * through SafeText, writes it at once and remembers whether any write failed. The backtrace
 * symbols go straight to the descriptor before the closing "end" line, and any failed write or
 * close removes the file.
 */
#include "crashdump-private.h"

#include <cstddef>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "crashdump/SafeText.h"

namespace crashdump {

namespace {

    // Bounds the stack array passed to backtrace, so a deeper stack is cut to its innermost 64
    // frames.
    constexpr int kMaxFrames = 64;

    // Any number without a case prints as "other"; 0 is used for terminate records, which carry no
    // signal.
    const char* signalName(int signal)
    {
        switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        case SIGTRAP:
            return "SIGTRAP";
        case 0:
            return "terminate";
        default:
            return "other";
        }
    }

    // FPE_FLTINV and FPE_FLTSUB both map to the invalid-operation code.
    uint32_t floatingPointCode(int signalCode)
    {
        switch (signalCode) {
        case FPE_INTOVF:
            return kCodeIntegerOverflow;
        case FPE_FLTDIV:
            return kCodeFloatDivideByZero;
        case FPE_FLTOVF:
            return kCodeFloatOverflow;
        case FPE_FLTUND:
            return kCodeFloatUnderflow;
        case FPE_FLTRES:
            return kCodeFloatInexactResult;
        case FPE_FLTINV:
        case FPE_FLTSUB:
            return kCodeFloatInvalidOperation;
        default:
            // Integer division, and SIGFPE sent by another process.
            return kCodeIntegerDivideByZero;
        }
    }

#if defined(__x86_64__)
    // Pairs each printed register name with its index into uc_mcontext.gregs; the order of
    // kRegisters is the order of the dump lines.
    struct RegisterName
    {
        const char* name;
        int index;
    };

    const RegisterName kRegisters[] = {
        { "rip", REG_RIP },
        { "rsp", REG_RSP },
        { "rbp", REG_RBP },
        { "rax", REG_RAX },
        { "rbx", REG_RBX },
        { "rcx", REG_RCX },
        { "rdx", REG_RDX },
        { "rsi", REG_RSI },
        { "rdi", REG_RDI },
        { "r8", REG_R8 },
        { "r9", REG_R9 },
        { "r10", REG_R10 },
        { "r11", REG_R11 },
        { "r12", REG_R12 },
        { "r13", REG_R13 },
        { "r14", REG_R14 },
        { "r15", REG_R15 },
        { "eflags", REG_EFL },
        { "trapno", REG_TRAPNO },
        { "err", REG_ERR },
        { "cr2", REG_CR2 },
    };

    // Without a context the address is 0, which lets RecordForSignal fall back to si_addr for
    // SIGILL and SIGFPE.
    uint64_t instructionAddress(const ucontext_t* context)
    {
        return context ? static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]) : 0;
    }

    // Windows' first access-violation parameter: 0 read, 1 write, 8 instruction fetch, taken from
    // the page-fault error code (bit 1 write, bit 4 instruction fetch).
    uint64_t accessKind(const ucontext_t* context)
    {
        // Trap 14 is the x86 page fault; for any other trap REG_ERR is not a page-fault error
        // code, so the kind stays 0 (read).
        if (!context || context->uc_mcontext.gregs[REG_TRAPNO] != 14) {
            return 0;
        }
        const uint64_t error = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_ERR]);
        // Example: error 0x15 has bit 4 set and gives 8; 0x7 has bit 1 set and bit 4 clear and
        // gives 1.
        if (error & 0x10) {
            return 8;
        }
        return (error & 0x2) ? 1 : 0;
    }
#else
    // Outside x86-64 no address is known, so RecordForSignal falls back to si_addr for SIGILL and
    // SIGFPE, and every access is reported as a read.
    uint64_t instructionAddress(const ucontext_t*)
    {
        return 0;
    }

    uint64_t accessKind(const ucontext_t*)
    {
        return 0;
    }
#endif

    // Builds one line at a time and writes it to the dump; remembers the first failure.
    class DumpLines
    {
    public:
        // m_text is declared after m_buffer, so the buffer exists before SafeText writes its first
        // NUL into it.
        explicit DumpLines(int fd)
            : m_fd(fd)
            , m_text(m_buffer, sizeof m_buffer)
        {
        }

        // Each begin must be closed by end(), which adds the line feed and writes the line; the
        // returned SafeText lets callers chain values.
        SafeText& begin(const char* name)
        {
            m_text.clear();
            return m_text.add(name).add(": ");
        }
        void end()
        {
            m_text.addChar('\n');
            // WriteAll runs before the && so that later lines are still attempted after a failed
            // one, while m_ok stays false once any write failed.
            m_ok = WriteAll(m_fd, m_text.data(), m_text.size()) && m_ok;
        }
        void line(const char* name, const char* value)
        {
            begin(name).add(value);
            end();
        }
        // Writes text directly, without the 256-byte line buffer.
        void raw(const char* text) { m_ok = WriteAll(m_fd, text, TextLength(text)) && m_ok; }
        void hexLine(const char* name, uint64_t value, int digits)
        {
            begin(name).addHex(value, digits);
            end();
        }
        void decLine(const char* name, int64_t value)
        {
            begin(name).addDec(value);
            end();
        }
        bool ok() const { return m_ok; }

    private:
        int m_fd;
        char m_buffer[256];
        SafeText m_text;
        bool m_ok = true;
    };

    // Writes 21 lines of 16 hex digits on x86-64 with a context, otherwise the single line
    // "registers: not recorded".
    void writeRegisters(DumpLines& out, const ucontext_t* context)
    {
#if defined(__x86_64__)
        if (context) {
            for (const RegisterName& reg : kRegisters) {
                out.hexLine(reg.name, static_cast<uint64_t>(context->uc_mcontext.gregs[reg.index]), 16);
            }
            return;
        }
#else
        (void)context;
#endif
        out.line("registers", "not recorded");
    }

} // namespace

ExceptionRecord RecordForSignal(int signal, const siginfo_t* info, const ucontext_t* context)
{
    ExceptionRecord record;
    record.signal = signal;
    // Without siginfo the code is 0, which floatingPointCode maps to integer divide by zero and
    // SIGTRAP maps to a breakpoint.
    record.signalCode = info ? info->si_code : 0;
    // si_addr is meaningful only for faults the kernel reports (si_code > 0); for a signal
    // sent by a process the same bytes hold the sender's pid and uid.
    const uint64_t faultAddress = (info && info->si_code > 0) ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
    record.address = instructionAddress(context);

    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
        record.code = kCodeAccessViolation;
        // Parameter 0 is the access kind (0, 1 or 8) and parameter 1 the faulting data address.
        record.numberParameters = 2;
        record.parameters[0] = accessKind(context);
        record.parameters[1] = faultAddress;
        break;
    case SIGILL:
        record.code = kCodeIllegalInstruction;
        break;
    case SIGFPE:
        record.code = floatingPointCode(record.signalCode);
        break;
    case SIGTRAP:
        // TRAP_TRACE means single-step; every other code, including a raised SIGTRAP, counts as a
        // breakpoint.
        record.code = record.signalCode == TRAP_TRACE ? kCodeSingleStep : kCodeBreakpoint;
        break;
    default:
        // SIGABRT and any other signal become a noncontinuable fatal application exit.
        record.code = kCodeFatalAppExit;
        record.flags = kFlagNoncontinuable;
        break;
    }
    // For SIGILL and SIGFPE the kernel reports the instruction itself.
    if (record.address == 0 && (signal == SIGILL || signal == SIGFPE)) {
        // Example: on a non-x86 build a SIGFPE from a division gets the dividing instruction's
        // si_addr as its address.
        record.address = faultAddress;
    }
    return record;
}

ExceptionRecord RecordForTerminate(bool uncaughtException, uint64_t address)
{
    ExceptionRecord record;
    // An uncaught exception gets the C++ exception code, any other terminate the plain
    // noncontinuable code.
    record.code = uncaughtException ? kCodeCppException : kCodeNoncontinuable;
    record.flags = kFlagNoncontinuable;
    record.address = address;
    return record;
}

bool IsTrap(const ExceptionRecord& record)
{
    return record.code == kCodeBreakpoint || record.code == kCodeSingleStep;
}

// Mode 0600 makes the dump readable by its owner only; O_TRUNC replaces an earlier dump at the
// same path.
bool WriteDumpFile(const char* path, const ExceptionRecord& record, const ucontext_t* context)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }

    DumpLines out(fd);
    out.line("format", "crashdump text 1");
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Prints seconds and milliseconds; tv_nsec 45678901 gives 45, written as ".045".
    out.begin("time").addDec(now.tv_sec).addChar('.').addDecFixed(static_cast<uint64_t>(now.tv_nsec / 1000000), 3);
    out.end();
    out.decLine("pid", getpid());
    out.decLine("thread", static_cast<int64_t>(syscall(SYS_gettid)));
    out.begin("signal").addDec(record.signal).addChar(' ').add(signalName(record.signal));
    out.end();
    out.decLine("signal_code", record.signalCode);
    out.hexLine("exception_code", record.code, 8);
    out.hexLine("exception_flags", record.flags, 8);
    out.hexLine("exception_address", record.address, 16);
    out.decLine("parameter_count", record.numberParameters);
    const char* const parameterNames[] = { "parameter0", "parameter1" };
    // The bound of 2 matches parameterNames, so a larger numberParameters cannot read past either
    // array.
    for (uint32_t i = 0; i < record.numberParameters && i < 2; ++i) {
        out.hexLine(parameterNames[i], record.parameters[i], 16);
    }
    writeRegisters(out, context);

    // backtrace_symbols_fd writes straight to the file without allocating; it reports no
    // errors, so a failure there shows only as a missing "end".
    void* frames[kMaxFrames];
    // The count includes the crash handler's own frames at the top.
    const int count = backtrace(frames, kMaxFrames);
    out.decLine("backtrace", count);
    if (count > 0) {
        backtrace_symbols_fd(frames, count, fd);
    }
    out.raw("end\n");

    // close is checked too, since a write error may first be reported there.
    const bool closed = ::close(fd) == 0;
    if (!out.ok() || !closed) {
        ::unlink(path);
        return false;
    }
    return true;
}

} // namespace crashdump
