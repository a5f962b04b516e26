#include "NamedMutex.h"

#include <QLockFile>

namespace {

constexpr int STALE_LOCK_MS = 30000;

} // namespace

NamedMutex::NamedMutex(const QString& name, const QString& folder)
    : m_fileName(folder + name + QStringLiteral(".lock"))
    , m_lock(std::make_unique<QLockFile>(m_fileName))
{
    // A lock whose owner no longer runs is taken over at once. One that cannot be read (its
    // owner died while writing it) is taken over once older than the stale time. A running
    // owner keeps its lock however old it is: it holds an OS lock (flock) on the open file,
    // which the take-over checks first.
    m_lock->setStaleLockTime(STALE_LOCK_MS);
    if (m_lock->tryLock(0)) {
        m_state = State::Held;
    } else if (m_lock->error() == QLockFile::LockFailedError) {
        m_state = State::HeldElsewhere;
    } else {
        m_state = State::Failed;
    }
}

NamedMutex::~NamedMutex() = default;

void NamedMutex::unlock()
{
    if (m_state == State::Held) {
        m_lock->unlock();
        m_state = State::Released;
    }
}
