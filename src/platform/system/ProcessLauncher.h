#pragma once

#include <QString>
#include <QStringList>

// Starting outside programs. Arguments always travel as a list: nothing is ever
// handed to a shell, so no argument can change what runs.
namespace platform {

class ProcessLauncher
{
public:
    virtual ~ProcessLauncher() = default;

    // Starts the program detached from this process; false when it could not be started.
    // A program given as a Windows name ("Tavrin.exe") is mapped to its Linux file name.
    virtual bool startDetached(const QString& program,
                               const QStringList& arguments,
                               const QString& workingFolder = QString())
        = 0;
    // As startDetached, with the program's standard output and error appended to outputFile
    // instead of going to this process's console. This default starts it with startDetached.
    virtual bool startDetachedWithOutput(const QString& program,
                                         const QStringList& arguments,
                                         const QString& outputFile);
};

ProcessLauncher& processLauncher();
void setProcessLauncher(ProcessLauncher* launcher); // not owned; nullptr restores the default

} // namespace platform
