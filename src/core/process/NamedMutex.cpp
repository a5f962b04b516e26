#include "NamedMutex.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>

#include "ProcessTable.h"

namespace {

constexpr int STALE_LOCK_MS = 30000;
// The owner wrote its lock after it started. The start time is known to a clock tick and
// some file systems keep whole seconds, so only a process that started clearly after the
// lock was written is another one that reuses the id.
constexpr qint64 START_AFTER_LOCK_MARGIN_MS = 1000;

// The lock names a process that runs under the same name but is not the one that wrote it:
// the writer ended and a later process got its id, as a fresh PID namespace hands out the
// same small ids again.
bool ownerIdReused(const QLockFile& lock, const QString& fileName)
{
    qint64 pid = 0;
    QString hostName;
    QString appName;
    if (!lock.getLockInfo(&pid, &hostName, &appName) || pid <= 0) {
        return false;
    }
    const QDateTime written = QFileInfo(fileName).lastModified().toUTC();
    const QDateTime started = platform::processTable().startTime(pid);
    return written.isValid() && started.isValid() && written.msecsTo(started) > START_AFTER_LOCK_MARGIN_MS;
}

} // namespace

NamedMutex::NamedMutex(const QString& name, const QString& folder)
    : m_fileName(folder + name + QStringLiteral(".lock"))
    , m_lock(std::make_unique<QLockFile>(m_fileName))
{
    // A lock whose owner no longer runs is taken over at once. One that cannot be read (its
    // owner died while writing it) is taken over once older than the stale time. A running
    // owner keeps its lock however old it is: it holds an OS lock (flock) on the open file,
    // which the take-over checks first. A lock whose process id now belongs to a process that
    // started after the lock was written is taken over too (the OS lock still guards a live
    // owner, should the clocks disagree).
    m_lock->setStaleLockTime(STALE_LOCK_MS);
    bool held = m_lock->tryLock(0);
    if (!held && m_lock->error() == QLockFile::LockFailedError && ownerIdReused(*m_lock, m_fileName)
        && m_lock->removeStaleLockFile()) {
        held = m_lock->tryLock(0);
    }
    if (held) {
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
