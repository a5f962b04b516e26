// Test helper: installs the crash handler on the dump folder given, then crashes the way the
// first argument asks. The callback and the filter report what they received on standard
// output, one line each, so the test can check them after the process has died.
//
//   crashdump_child <mode> <dump folder>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <sys/prctl.h>
#include <unistd.h>

#include "crashdump/ExceptionHandler.h"
#include "crashdump/SafeText.h"

namespace {

void report(crashdump::SafeText& line)
{
    line.addChar('\n');
    crashdump::WriteAll(STDOUT_FILENO, line.data(), line.size());
}

bool onDump(const char* dumpPath,
    const char* minidumpId,
    void* context,
    const crashdump::ExceptionRecord* exinfo,
    bool succeeded)
{
    char buffer[512];
    crashdump::SafeText line(buffer, sizeof buffer);
    line.add("callback path=").add(dumpPath).add(" id=").add(minidumpId);
    line.add(" context=").add(static_cast<const char*>(context));
    line.add(" code=").addHex(exinfo->code, 8).add(" flags=").addHex(exinfo->flags, 8);
    line.add(" address=").add(exinfo->address != 0 ? "set" : "zero");
    line.add(" params=").addDec(exinfo->numberParameters);
    line.add(" succeeded=").addDec(succeeded ? 1 : 0);
    report(line);
    return succeeded;
}

long onUnhandled(const crashdump::ExceptionRecord* exinfo)
{
    char buffer[128];
    crashdump::SafeText line(buffer, sizeof buffer);
    line.add("filter code=").addHex(exinfo->code, 8);
    report(line);
    return 1;
}

volatile int g_zero = 0;
volatile int g_seven = 7; // both volatile: the compiler rewrites 1 / x without a division
volatile bool g_keepGoing = true;

int recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (g_keepGoing) {
        return recurse(depth + 1) + frame[0];
    }
    return frame[0];
}

} // namespace

struct Base
{
    Base()
    {
        // While the object is still a Base its pure function has no body: a pure virtual
        // call. The empty asm, and external linkage for both classes, keep the optimiser from
        // dropping the call as undefined.
        Base* self = this;
        asm volatile("" : "+r"(self));
        self->pure();
    }
    virtual ~Base() = default;
    virtual void pure() = 0;
};

struct Derived : Base
{
    void pure() override { }
};

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    const char* mode = argv[1];
    static char context[] = "ctx";
    // The crashes are on purpose: leave no core file behind.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    crashdump::SetUnhandledExceptionFilter(&onUnhandled);
    crashdump::ExceptionHandler handler(argv[2], &onDump, context);
    if (!handler.isActive()) {
        return 3;
    }

    if (std::strcmp(mode, "segv") == 0) {
        volatile uintptr_t address = 0x10;
        *reinterpret_cast<volatile int*>(address) = 1;
    } else if (std::strcmp(mode, "bus") == 0) {
        raise(SIGBUS);
    } else if (std::strcmp(mode, "fpe") == 0) {
        volatile int result = g_seven / g_zero;
        (void)result;
    } else if (std::strcmp(mode, "ill") == 0) {
        __builtin_trap();
    } else if (std::strcmp(mode, "abort") == 0) {
        abort();
    } else if (std::strcmp(mode, "pure") == 0) {
        Derived object;
    } else if (std::strcmp(mode, "throw") == 0) {
        throw std::runtime_error("nobody catches this");
    } else if (std::strcmp(mode, "trap") == 0) {
        raise(SIGTRAP);
    } else if (std::strcmp(mode, "overflow") == 0) {
        return recurse(0);
    } else if (std::strcmp(mode, "none") == 0) {
        return 0;
    }
    return 4;
}
