#include "ProcessLauncher.h"

#include <QProcess>

#include "Overridable.h"
#include "WindowsNames.h"

namespace platform {

namespace {

class QProcessLauncher final : public ProcessLauncher
{
public:
    bool startDetached(const QString& program, const QStringList& arguments, const QString& workingFolder) override
    {
        QString path = program;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return QProcess::startDetached(programFileName(path), arguments, workingFolder);
    }
};

} // namespace

ProcessLauncher& processLauncher()
{
    return Overridable<ProcessLauncher, QProcessLauncher>::get();
}

void setProcessLauncher(ProcessLauncher* launcher)
{
    Overridable<ProcessLauncher, QProcessLauncher>::set(launcher);
}

} // namespace platform
