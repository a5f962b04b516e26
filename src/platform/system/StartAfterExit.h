#pragma once

class QString;

namespace platform {

// Starts a program, without arguments and detached in its own session, as soon as this
// process has ended: a waiting child is forked now and runs the program only when it sees
// this process's end. A program that must not find its starter still running (the
// watchdog's relaunch of the main program, which starts a new watchdog only when none runs)
// is started this way. The caller should end soon after; until then the waiting child is a
// copy of this process.
//
// False (with the reason in error) when program is not an executable file or the waiting
// child could not be created. A failure of the start itself happens after this process has
// ended and is not reported.
bool startDetachedAfterExit(const QString& program, QString* error = nullptr);

} // namespace platform
