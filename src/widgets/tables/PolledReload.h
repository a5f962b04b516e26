#pragma once

#include <atomic>
#include <mutex>

// The reload request of a timer-driven table: a flag any thread may raise, and the load lock
// a rebuild runs under. A timer tick takes the request only when the lock is free, so a load
// holding it makes the tick skip and never makes the GUI thread wait. Starts requested.
class PolledReload
{
public:
    bool IsRequested() const;
    void Request();
    std::mutex& Lock();
    // True, with the request cleared and *held owning the lock, when a rebuild is due now.
    bool TakeRequest(std::unique_lock<std::mutex>* held);

private:
    std::atomic<bool> m_requested { true };
    std::mutex m_lock;
};
