#pragma once

#include <QtGlobal>

// Milliseconds since the first call in this process, from a clock that never goes back (wall
// clock changes do not move it) and counts the time the machine slept: a day-long limit ends
// at the same time on both sides of a job whichever of them was suspended. The default clock
// of the objects that age what they keep; tests give those objects a clock of their own.
qint64 monotonicMs();
