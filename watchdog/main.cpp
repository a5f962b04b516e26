// Tavrin_Zorizuzav, the watchdog: started by the main program, it waits for the main
// program to end and starts it again when it ended through a crash. It shows no window and
// needs no display, so it runs on a core application object.
#include <chrono>
#include <cstdio>
#include <thread>

#include <QCoreApplication>
#include <QDir>

#include "NamedMutex.h"
#include "ProcessCount.h"
#include "SoftWatchStart.h"
#include "StartAfterExit.h"
#include "WindowsNames.h"
#include "watchdog-private.h"

namespace {

// How long a watchdog that holds the lock waits for another starter to give up. One that lost
// the lock in the same moment ends at once, but on a busy machine its end can take seconds to
// show: were both to give up, none would be left. A watchdog of another data folder is seen
// as one only after this wait; it holds no lock of this one's, so nothing else tells the two
// apart.
constexpr auto RIVAL_GRACE = std::chrono::milliseconds(20000);
constexpr auto RIVAL_STEP = std::chrono::milliseconds(20);
constexpr int MAX_POLL_MS = 3600000;

const char* levelPrefix(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Error:
        return "ERROR";
    }
    return "ERROR";
}

int watchdogCount()
{
    return ProcessCount(platform::WATCHDOG_EXE.toStdString()).count();
}

// True when another watchdog of this user runs. The lock settles two watchdogs that start at
// the same moment: counting alone would let both see two and both end, leaving none.
bool anotherWatchdogRuns(NamedMutex& lock)
{
    if (lock.state() == NamedMutex::State::HeldElsewhere) {
        return true;
    }
    if (lock.state() == NamedMutex::State::Failed) {
        logMessage(LogLevel::Info,
                   QStringLiteral("cannot create %1; relying on the process count alone").arg(lock.fileName()));
        return watchdogCount() >= 2;
    }
    // This one holds the lock. Another watchdog seen now is either a starter that lost the
    // lock and is ending, or one that does not take this lock (another data folder).
    const auto deadline = std::chrono::steady_clock::now() + RIVAL_GRACE;
    while (watchdogCount() >= 2) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return true;
        }
        std::this_thread::sleep_for(RIVAL_STEP);
    }
    return false;
}

} // namespace

void logMessage(LogLevel level, const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", levelPrefix(level), qUtf8Printable(text));
    std::fflush(stderr);
}

int pollIntervalMs()
{
    const QByteArray setting = qgetenv("TAVRIN_WATCHDOG_POLL_MS");
    if (setting.isEmpty()) {
        return DEFAULT_POLL_MS;
    }
    bool ok = false;
    const int value = setting.toInt(&ok);
    if (!ok || value < 1 || value > MAX_POLL_MS) {
        logMessage(LogLevel::Info,
                   QStringLiteral("ignoring TAVRIN_WATCHDOG_POLL_MS=%1; polling every %2 ms")
                       .arg(QString::fromLocal8Bit(setting))
                       .arg(DEFAULT_POLL_MS));
        return DEFAULT_POLL_MS;
    }
    return value;
}

int watchdogMain(int argc, char* argv[])
{
    // The single-instance decision comes before any application object exists.
    const QString dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
    QDir().mkpath(dataDir);
    NamedMutex lock(QStringLiteral("Tavrin_Zorizuzav"), dataDir);
    if (anotherWatchdogRuns(lock)) {
        logMessage(LogLevel::Info, QStringLiteral("another watchdog is running; exiting"));
        return EXIT_ALREADY_RUNNING;
    }

    QString relaunchPath;
    {
        QCoreApplication app(argc, argv);
        SoftWatchStart watcher(dataDir, pollIntervalMs());
        watcher.start(platform::MAIN_PROGRAM_EXE);
        app.exec();
        relaunchPath = watcher.relaunchPath();
    }

    // The relaunched main program starts a watchdog of its own only when none runs, so this
    // one must be gone first: the lock is released now, and the program is started only once
    // this process has ended.
    lock.unlock();
    if (!relaunchPath.isEmpty()) {
        QString error;
        if (!platform::startDetachedAfterExit(relaunchPath, &error)) {
            logMessage(LogLevel::Error, QStringLiteral("cannot relaunch the main program: %1").arg(error));
            return EXIT_RELAUNCH_FAILED;
        }
    }
    return EXIT_DONE;
}

int main(int argc, char* argv[])
{
    return watchdogMain(argc, argv);
}
