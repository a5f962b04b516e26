#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// The watch loop: looks at a fixed interval whether the main program runs. When it has ended,
// reads the crash flag it left in the data folder's tmp.ini, notes the program for a
// relaunch when the flag is set, and ends the event loop either way.
//
// The looks run from a timer on the main thread: the loop only waits, so it needs no thread
// of its own. The relaunch itself is left to the caller, which starts the program once the
// watchdog has ended (see watchdogMain).
class SoftWatchStart final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SoftWatchStart)

public:
    // dataDir: the data folder with a trailing "/"; pollMs: the interval between looks.
    SoftWatchStart(const QString& dataDir, int pollMs, QObject* parent = nullptr);

    // Starts looking for the process exeName (a Windows name such as "Tavrin.exe"); the first
    // look is one interval from now.
    bool start(const QString& exeName);

    // After the event loop has ended: the program to start again, empty when none.
    QString relaunchPath() const { return m_relaunchPath; }

private:
    // One look: goes on while the program runs, otherwise decides and ends the event loop.
    void Thread_Watch2();
    int readCrashFlag() const;

    QString m_dataDir;
    QString m_exeName;
    QString m_relaunchPath;
    QTimer m_timer;
};
