/*
 * Keeps the installed position function in a function-local atomic. The first call creates it, and
 * setting or reading it takes no lock.
 */
#include "MainWindowAnchor.h"

#include <atomic>

#include <QPoint>

namespace {

std::atomic<MainWindowAnchor::Function>& anchor()
{
    static std::atomic<MainWindowAnchor::Function> function{nullptr};
    return function;
}

} // namespace

void MainWindowAnchor::set(Function function)
{
    // The release store pairs with the acquire load in globalPos, so a reader sees the function
    // that was stored.
    anchor().store(function, std::memory_order_release);
}

QPoint MainWindowAnchor::globalPos()
{
    const Function function = anchor().load(std::memory_order_acquire);
    return function ? function() : QPoint();
}
