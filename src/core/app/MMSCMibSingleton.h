#pragma once

#include <atomic>
#include <mutex>

// Base of every class that exists once per process and is reached through T::instance().
// It owns, per class T, the instance pointer and the lock that serialises its creation.
// The instance is created on the first call, from any thread, and never deleted.
//
// A class T with a private default constructor declares `friend class MMSCMibSingleton<T>;`.
// T's constructor runs with T's lock held: it must not call T::instance() itself (that would
// block forever), but it may create other singletons.
template <class T>
class MMSCMibSingleton
{
public:
    MMSCMibSingleton(const MMSCMibSingleton&) = delete;
    MMSCMibSingleton& operator=(const MMSCMibSingleton&) = delete;

    // The one T of the process. A failure of allocation or of T's constructor propagates to
    // the caller; the lock is released on the way out, so a later call tries again.
    static T* instance()
    {
        // Fast path without the lock: the acquire load pairs with the release store below,
        // so a thread that sees the pointer also sees the fully constructed object.
        T* object = s_instance.load(std::memory_order_acquire);
        if (object) {
            return object;
        }
        std::lock_guard<std::mutex> locker(*creationLock());
        object = s_instance.load(std::memory_order_relaxed);
        if (!object) {
            object = new T();
            s_instance.store(object, std::memory_order_release);
        }
        return object;
    }

protected:
    MMSCMibSingleton() = default;
    ~MMSCMibSingleton() = default;

private:
    // Created on first use (thread-safe static initialisation) and never destroyed, so a
    // singleton can still be reached while other statics are being torn down at exit.
    static std::mutex* creationLock()
    {
        static std::mutex* const lock = new std::mutex(); // non-recursive
        return lock;
    }

    static inline std::atomic<T*> s_instance { nullptr };
};
