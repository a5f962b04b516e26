#include "CrashHandling.h"

#include <cstdlib>

#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <QString>

#include "crashdump/ExceptionHandler.h"
#include "crashdump/SafeText.h"
#include "CrashWriter.h"
#include "LogData.h"

namespace {

crashdump::ExceptionHandler* g_crashHandler = nullptr;
// Never deleted: a crash may need it until the very end of the process.
CrashWriter* g_crashWriter = nullptr;

CrashWriter* crashWriter()
{
    if (!g_crashWriter) {
        g_crashWriter = new CrashWriter();
    }
    return g_crashWriter;
}

// The crash files hang off the home folder directly, not off g_dataDir, so that they do not
// depend on how far start-up got.
QString homeDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/TavrinPrint_Data");
}

// The watchdog restarts the program after every crash, whether or not it was dumped.
void setCrashFlag()
{
    if (g_crashWriter) {
        g_crashWriter->setCrashFlag();
    }
}

} // namespace

void install_crash_exception_filter()
{
    crashWriter()->setFlagFile(homeDataFolder() + QStringLiteral("/tmp.ini"));
    crashdump::SetUnhandledExceptionFilter(&crash_exception_filter);
}

bool create_crash_handler()
{
    if (g_crashHandler) {
        return false;
    }
    CrashWriter* writer = crashWriter();
    writer->setFlagFile(homeDataFolder() + QStringLiteral("/tmp.ini"));
    writer->setErrorLogFiles(LogFilePath("/fatal_error.kz"), LogFilePath("/error.kz"));

    static bool cleanupRegistered = false;
    if (!cleanupRegistered) {
        std::atexit(&delete_crash_handler);
        cleanupRegistered = true;
    }
    const QByteArray dumpFolder = QFile::encodeName(homeDataFolder() + QStringLiteral("/LOG_TEXT"));
    g_crashHandler = new crashdump::ExceptionHandler(dumpFolder.toStdString(), &crash_dump_callback, nullptr);
    return g_crashHandler->isActive();
}

void delete_crash_handler()
{
    delete g_crashHandler;
    g_crashHandler = nullptr;
}

long crash_exception_filter(const crashdump::ExceptionRecord* exinfo)
{
    (void)exinfo;
    setCrashFlag();
    return kExceptionExecuteHandler;
}

bool crash_dump_callback(const char* dump_path,
    const char* minidump_id,
    void* context,
    const crashdump::ExceptionRecord* exinfo,
    bool succeeded)
{
    (void)dump_path;
    (void)minidump_id;
    (void)context;
    // After a failed dump the filter runs as well and writes the same value again.
    setCrashFlag();
    if (succeeded) {
        crash_dump_text(exinfo);
    } else {
        // Straight to the descriptor: stdio is not usable here, and nothing flushes it later.
        static const char message[] = "dump failed\n";
        crashdump::WriteAll(STDOUT_FILENO, message, sizeof message - 1);
    }
    return succeeded;
}

bool crash_dump_text(const crashdump::ExceptionRecord* exinfo)
{
    if (!exinfo || !g_crashWriter) {
        return false;
    }
    char buffer[1024];
    crashdump::SafeText text(buffer, sizeof buffer);
    text.add("异常代码：").addHex(exinfo->code, 8).add("  ");
    text.add("异常标记：").addHex(exinfo->flags, 8).add("  ");
    text.add("异常地址：").addHex(exinfo->address, 8).add("  ");
    text.add("错误类型：").addHex(exinfo->numberParameters, 8).add("  ");
    return g_crashWriter->writeErrorLog(0, 1000, 0, 0, text.data());
}

int patch_set_unhandled_exception_filter()
{
    return 0;
}
