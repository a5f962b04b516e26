#pragma once

#include <QString>

// Shared by the watchdog's files: its exit codes, its stderr messages and its settings.

// Exit codes of Tavrin_Zorizuzav.
enum WatchdogExitCode
{
    EXIT_DONE = 0,            // the main program had ended; relaunched when it had crashed
    EXIT_ALREADY_RUNNING = 1, // another watchdog of this user runs
    EXIT_RELAUNCH_FAILED = 2, // the crashed main program could not be started again
};

enum class LogLevel
{
    Debug,
    Info,
    Error,
};

// One line on stderr, UTF-8, prefixed with its level ("DEBUG: ", "INFO: ", "ERROR: ").
void logMessage(LogLevel level, const QString& text);

// Milliseconds between two looks for the main program. The environment variable
// TAVRIN_WATCHDOG_POLL_MS (1 to 3600000) overrides the default, so tests need not wait.
constexpr int DEFAULT_POLL_MS = 5000;
int pollIntervalMs();
