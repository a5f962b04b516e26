#include "MonotonicClock.h"

#include <QElapsedTimer>

qint64 monotonicMs()
{
    // Started once, thread-safely, by the first caller.
    static const QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}
