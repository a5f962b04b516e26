/*
 * Both functions read the platform process table, keep only entries whose uid is the current
 * user's, and match names after mapping the Windows name through programFileName.
 */
#include "ProcessCount.h"

#include <QString>

#include "ProcessTable.h"
#include "WindowsNames.h"

namespace {

constexpr std::string::size_type MAX_NAME_BYTES = 1024;

} // namespace

ProcessCount::ProcessCount(const std::string& exeName)
{
    const QString name = platform::programFileName(QString::fromStdString(exeName.substr(0, MAX_NAME_BYTES)));
    platform::ProcessTable& table = platform::processTable();
    const uint user = table.currentUserId();
    for (const platform::ProcessInfo& process : table.processes()) {
        // A plain QString comparison, so letter case must match.
        if (process.uid == user && process.name == name) {
            ++m_count;
        }
    }
}

bool KillProcessByName(const QString& exeName)
{
    const QString name = platform::programFileName(exeName).toLower();
    platform::ProcessTable& table = platform::processTable();
    const uint user = table.currentUserId();
    for (const platform::ProcessInfo& process : table.processes()) {
        if (process.uid != user || process.name.toLower() != name) {
            continue;
        }
        if (process.pid == table.currentProcessId()) {
            return false;
        }
        // Only the first match is tried; if terminate fails, the result is false and later matches
        // are not looked at.
        return table.terminate(process.pid);
    }
    return false;
}
