#include "DataReloadRelay.h"

#include <QCoreApplication>
#include <QThread>

DataReloadRelay::DataReloadRelay()
{
    // The first emitter may be a worker thread that ends soon after; the relay must outlive it.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (thread() != app->thread()) {
            moveToThread(app->thread());
        }
    }
}
