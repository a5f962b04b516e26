/*
 * Reads, writes and deletes the program's Run values through platform::registryStore(), reporting
 * each probe and deletion on standard output. RemoveRunValue builds on ProbeRunValue to learn
 * which views hold the value before deleting it.
 */
#include "RunKeyValues.h"

#include <cstdio>

#include <QByteArray>

#include "ProcessGlobals.h"
#include "RegistryStore.h"
#include "WindowsNames.h"

namespace {

using View = platform::RegistryStore::View;

void printLine(const char* utf8Text)
{
    std::fputs(utf8Text, stdout);
    std::fputc('\n', stdout);
    // Flushing after each line makes the outcome visible at once, even when standard output is
    // fully buffered, as it is for a pipe or file.
    std::fflush(stdout);
}

bool readRunValue(View view, const QString& name, QString* value)
{
    return platform::registryStore().readValue(view, platform::RUN_KEY, name, value);
}

bool deleteAndReport(View view, const QString& name)
{
    const bool deleted = platform::registryStore().deleteValue(view, platform::RUN_KEY, name);
    printLine(deleted ? "删除成功" : "删除失败");
    return deleted;
}

} // namespace

RunValuePresence ProbeRunValue(const QString& name)
{
    RunValuePresence presence;
    presence.in64 = readRunValue(View::Native64, name, &presence.value64);
    printLine(presence.in64 ? "64位中存在存在！" : "64位中不存在！");
    presence.inDefault = readRunValue(View::Default, name, &presence.valueDefault);
    printLine(presence.inDefault ? "32位中存在存在！" : "32位中不存在！");
    return presence;
}

bool WriteRunValue(const QString& name, const QString& command)
{
    return platform::registryStore().writeValue(View::Default, platform::RUN_KEY, name, command);
}

bool RemoveRunValue(const QString& name)
{
    const RunValuePresence presence = ProbeRunValue(name);
    // A deletion can fail after the value itself is gone (the autostart entry of the default
    // view stays behind), so both the deletions and what the store holds afterwards count.
    bool deleted = true;
    if (presence.inDefault) {
        // The deletion is written before && so it still runs after an earlier deletion failed;
        // with the operands the other way round, short-circuiting would skip it.
        deleted = deleteAndReport(View::Default, name) && deleted;
    }
    if (presence.in64) {
        deleted = deleteAndReport(View::Native64, name) && deleted;
    }
    QString ignored;
    // Re-reading both views makes a deletion that reported success but left the value behind count
    // as a failure.
    return deleted && !readRunValue(View::Native64, name, &ignored) && !readRunValue(View::Default, name, &ignored);
}

QString AutoStartCommand()
{
    QString program = g_appDir + platform::MAIN_PROGRAM_EXE;
    // A g_appDir of "/opt/x/" gives "\opt\x\" followed by the main program's file name.
    program.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return program + QStringLiteral(" /autoStart");
}
