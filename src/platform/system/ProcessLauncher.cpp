/*
 * Starts outside programs through QProcess, passing arguments as a list. Both methods of the
 * launcher turn backslashes in the program into slashes and pass the result through
 * programFileName before starting it. The base class's startDetachedWithOutput ignores the output
 * file and calls startDetached with the default working folder, so an override that only
 * implements startDetached still launches programs. processLauncher() returns the QProcess
 * launcher unless one is set.
 */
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
        // Backslashes become slashes so that a path written with them forms a Linux path.
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return QProcess::startDetached(programFileName(path), arguments, workingFolder);
    }

    bool startDetachedWithOutput(const QString& program,
                                 const QStringList& arguments,
                                 const QString& outputFile) override
    {
        QString path = program;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QProcess process;
        process.setProgram(programFileName(path));
        process.setArguments(arguments);
        // With standard input on the null device, the program cannot read this process's console.
        // Both output streams are appended to the same file, so earlier content stays. No working
        // folder is set, so the program starts in this process's current folder.
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(outputFile, QIODevice::Append);
        process.setStandardErrorFile(outputFile, QIODevice::Append);
        return process.startDetached();
    }
};

} // namespace

bool ProcessLauncher::startDetachedWithOutput(const QString& program,
                                              const QStringList& arguments,
                                              const QString& outputFile)
{
    // This fallback drops outputFile, so output goes wherever startDetached sends it.
    Q_UNUSED(outputFile)
    return startDetached(program, arguments);
}

ProcessLauncher& processLauncher()
{
    return Overridable<ProcessLauncher, QProcessLauncher>::get();
}

void setProcessLauncher(ProcessLauncher* launcher)
{
    Overridable<ProcessLauncher, QProcessLauncher>::set(launcher);
}

} // namespace platform
