#pragma once

#include <QtGlobal>

// Milliseconds since the first call in this process, from a clock that never goes back (wall
// clock changes do not move it). The default clock of the objects that age what they keep;
// tests give those objects a clock of their own.
qint64 monotonicMs();
