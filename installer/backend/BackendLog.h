#pragma once

#include <QString>

namespace backend {

// One line of the job's log for the scheduler: the level ("ERROR", "WARNING", "INFO", "DEBUG")
// and the text as plain text, on standard error. A text too long for one line goes on, after
// the first, on "DEBUG" lines.
void message(const char* level, const QString& text);
// The text of the last system call's error (errno).
QString systemError();

} // namespace backend
