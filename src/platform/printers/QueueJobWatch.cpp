/*
 * Each thread keeps a chain of watches linked through m_outer, so reportQueueJob reaches only the
 * calling thread's innermost watch.
 */
#include "QueueJobWatch.h"

#include <utility>

#include <QString>

namespace platform {

namespace {

    thread_local ScopedQueueJobWatch* t_watch = nullptr;

} // namespace

ScopedQueueJobWatch::ScopedQueueJobWatch(Watcher watcher)
    : m_watcher(std::move(watcher))
    , m_outer(t_watch)
{
    t_watch = this;
}

ScopedQueueJobWatch::~ScopedQueueJobWatch()
{
    // Puts the enclosing watch back, so watches must end in the reverse order of their creation.
    t_watch = m_outer;
}

void reportQueueJob(QueueJobStep step, const QString& printerName, int jobId)
{
    if (t_watch != nullptr && t_watch->m_watcher) {
        t_watch->m_watcher(step, printerName, jobId);
    }
}

} // namespace platform
