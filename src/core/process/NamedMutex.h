#pragma once

#include <memory>

#include <QString>

class QLockFile;

// A lock that a process holds by name for as long as the object lives: a lock file
// (folder + name + ".lock") that records its owner's process id. The main program holds
// "TavrinPrint_Mutex" for its life; the watchdog holds its own to settle two watchdogs that
// start at the same moment.
//
// A lock left behind by a process that has ended is recognised and taken over, also when its
// process id has since gone to a later process (one that started after the lock was written). Other users
// cannot reach the lock as long as the folder is the user's own (the data folder).
class NamedMutex
{
public:
    enum class State
    {
        Held,          // this object holds the lock
        HeldElsewhere, // a running process holds it
        Failed,        // the lock file could not be created (missing or unwritable folder)
        Released,      // held until unlock() was called
    };

    // Tries once to take the lock, without waiting; the folder must exist and end with "/".
    NamedMutex(const QString& name, const QString& folder);
    ~NamedMutex(); // releases the lock when held
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    State state() const { return m_state; }
    bool isHeld() const { return m_state == State::Held; }
    QString fileName() const { return m_fileName; }

    // Releases the lock now (the lock file is removed); no effect when not held.
    void unlock();

private:
    QString m_fileName;
    std::unique_ptr<QLockFile> m_lock;
    State m_state = State::Failed;
};
