#pragma once

#include <atomic>

namespace platform {

// Holds the process-wide implementation of a platform interface: the Linux default,
// unless a test has put a fake in its place. The override is not owned.
template <typename Interface, typename Default>
class Overridable
{
public:
    static Interface& get()
    {
        if (Interface* fake = slot().load(std::memory_order_acquire)) {
            return *fake;
        }
        static Default linuxDefault;
        return linuxDefault;
    }

    // nullptr restores the Linux implementation.
    static void set(Interface* fake) { slot().store(fake, std::memory_order_release); }

private:
    static std::atomic<Interface*>& slot()
    {
        static std::atomic<Interface*> override{nullptr};
        return override;
    }
};

} // namespace platform
