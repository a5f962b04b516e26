#include "crashdump/ExceptionHandler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "crashdump-private.h"

namespace crashdump {

// Gives the signal handler access to the active handler's settings.
struct HandlerAccess
{
    static const char* folder(const ExceptionHandler* h) { return h->m_dumpFolder.c_str(); }
    static const char* file(const ExceptionHandler* h) { return h->m_dumpFile.c_str(); }
    static MinidumpCallback callback(const ExceptionHandler* h) { return h->m_callback; }
    static void* context(const ExceptionHandler* h) { return h->m_context; }
};

namespace {

    const int kSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP };
    constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
    // Enough for the unwinder, the dump writer and the callback's own fixed buffers.
    constexpr size_t kAltStackSize = 128 * 1024;
    // How long a second crashing thread waits for the first one to end the process.
    constexpr int kWaitForOtherCrashMs = 30000;

    std::atomic<ExceptionHandler*> g_handler { nullptr };
    std::atomic<UnhandledExceptionFilter> g_filter { nullptr };
    std::atomic<long> g_crashingThread { 0 };

    struct sigaction g_previousActions[kSignalCount];
    std::terminate_handler g_previousTerminate = nullptr;
    stack_t g_previousAltStack;
    bool g_altStackReplaced = false;

    long currentThreadId()
    {
        return syscall(SYS_gettid);
    }

    // True for the first crash of the process. A crash inside the crash handling returns false
    // at once; a crash of another thread waits (bounded) for the first one to end the process.
    bool enterCrash()
    {
        const long self = currentThreadId();
        long expected = 0;
        if (g_crashingThread.compare_exchange_strong(expected, self)) {
            return true;
        }
        if (expected != self) {
            for (int waited = 0; waited < kWaitForOtherCrashMs; waited += 100) {
                struct timespec slice = { 0, 100 * 1000 * 1000 };
                nanosleep(&slice, nullptr);
            }
        }
        return false;
    }

    [[noreturn]] void dieWithSignal(int signal)
    {
        struct sigaction defaultAction;
        std::memset(&defaultAction, 0, sizeof defaultAction);
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset(&defaultAction.sa_mask);
        sigaction(signal, &defaultAction, nullptr);

        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, signal);
        pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
        raise(signal);
        // Not reached: the default action of every handled signal ends the process.
        _exit(128 + signal);
    }

    // Dump, callback, and the filter when the crash was not handled.
    void handleCrash(const ExceptionRecord& record, const ucontext_t* context)
    {
        const ExceptionHandler* handler = g_handler.load();
        bool handled = false;
        if (handler && !IsTrap(record)) {
            const bool written = WriteDumpFile(HandlerAccess::file(handler), record, context);
            const MinidumpCallback callback = HandlerAccess::callback(handler);
            handled = callback ? callback(HandlerAccess::folder(handler),
                          ExceptionHandler::kDumpId,
                          HandlerAccess::context(handler),
                          &record,
                          written)
                               : written;
        }
        if (!handled) {
            if (const UnhandledExceptionFilter filter = g_filter.load()) {
                filter(&record);
            }
        }
    }

    void onSignal(int signal, siginfo_t* info, void* context)
    {
        if (enterCrash()) {
            const ucontext_t* userContext = static_cast<const ucontext_t*>(context);
            handleCrash(RecordForSignal(signal, info, userContext), userContext);
        }
        dieWithSignal(signal);
    }

    [[noreturn]] void onTerminate()
    {
        if (enterCrash()) {
            // While std::terminate runs for an uncaught exception, that exception counts as the
            // current one; a pure virtual call or a direct call has none.
            const bool uncaught = abi::__cxa_current_exception_type() != nullptr;
            ucontext_t context;
            const bool haveContext = getcontext(&context) == 0;
            const ExceptionRecord record
                = RecordForTerminate(uncaught, reinterpret_cast<uint64_t>(__builtin_return_address(0)));
            handleCrash(record, haveContext ? &context : nullptr);
        }
        // End as std::terminate would have: the earlier handler prints its diagnostic and aborts.
        // The abort must not be caught and dumped a second time.
        struct sigaction defaultAction;
        std::memset(&defaultAction, 0, sizeof defaultAction);
        defaultAction.sa_handler = SIG_DFL;
        sigaction(SIGABRT, &defaultAction, nullptr);
        if (g_previousTerminate && g_previousTerminate != &onTerminate) {
            g_previousTerminate();
        }
        dieWithSignal(SIGABRT);
    }

    void installAltStack(char*& ownStack)
    {
        stack_t current;
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)
            && current.ss_size >= kAltStackSize) {
            return; // the thread already has a large enough one
        }
        ownStack = new char[kAltStackSize];
        stack_t stack;
        stack.ss_sp = ownStack;
        stack.ss_flags = 0;
        stack.ss_size = kAltStackSize;
        if (sigaltstack(&stack, &g_previousAltStack) == 0) {
            g_altStackReplaced = true;
        } else {
            delete[] ownStack;
            ownStack = nullptr;
        }
    }

    void restoreAltStack(char*& ownStack)
    {
        if (!g_altStackReplaced) {
            return;
        }
        stack_t previous = g_previousAltStack;
        if (previous.ss_flags & SS_DISABLE) {
            previous.ss_sp = nullptr;
            previous.ss_size = 0;
            previous.ss_flags = SS_DISABLE;
        }
        // Free our stack only when it is no longer installed; otherwise keep it for good.
        if (sigaltstack(&previous, nullptr) == 0) {
            delete[] ownStack;
        }
        ownStack = nullptr;
        g_altStackReplaced = false;
    }

} // namespace

UnhandledExceptionFilter SetUnhandledExceptionFilter(UnhandledExceptionFilter filter)
{
    return g_filter.exchange(filter);
}

ExceptionHandler::ExceptionHandler(const std::string& dumpFolder, MinidumpCallback callback, void* context)
    : m_dumpFolder(dumpFolder)
    , m_dumpFile(dumpFolder + "/" + kDumpFileName)
    , m_callback(callback)
    , m_context(context)
{
    ExceptionHandler* expected = nullptr;
    if (!g_handler.compare_exchange_strong(expected, this)) {
        return;
    }
    m_active = true;

    // The first backtrace() loads the unwinder library, which allocates: do it now rather than
    // inside a crash.
    void* frame[1];
    backtrace(frame, 1);

    installAltStack(m_altStack);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // While one crash is handled, the other crash signals of the thread wait; a fault inside
    // the handling then ends the process with the kernel's default action.
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (int i = 0; i < kSignalCount; ++i) {
        sigaction(kSignals[i], &action, &g_previousActions[i]);
    }
    g_previousTerminate = std::set_terminate(&onTerminate);
}

ExceptionHandler::~ExceptionHandler()
{
    if (!m_active) {
        return;
    }
    std::set_terminate(g_previousTerminate);
    g_previousTerminate = nullptr;
    for (int i = 0; i < kSignalCount; ++i) {
        sigaction(kSignals[i], &g_previousActions[i], nullptr);
    }
    restoreAltStack(m_altStack);
    g_handler.store(nullptr);
}

} // namespace crashdump
