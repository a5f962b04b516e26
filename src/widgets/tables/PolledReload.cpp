/*
 * Holds the reload flag and the load lock that timer ticks poll.
 */
#include "PolledReload.h"

bool PolledReload::IsRequested() const
{
    return m_requested.load();
}

void PolledReload::Request()
{
    m_requested.store(true);
}

std::mutex& PolledReload::Lock()
{
    return m_lock;
}

bool PolledReload::TakeRequest(std::unique_lock<std::mutex>* held)
{
    if (!m_requested.load()) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false;
    }
    // The flag is cleared only once the lock is owned, so a skipped tick leaves the request for
    // the next tick.
    m_requested.store(false);
    *held = std::move(lock);
    return true;
}
