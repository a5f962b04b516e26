/*
 * Implements the book as one map from sender and uuid to job, with every method under the lock.
 * Put overwrites, Find copies out, and PruneEnded first drops ended jobs past the keep time, then
 * trims the oldest survivors down to MAX_ENDED, returning their entry files.
 */
#include "HostJobBook.h"

#include <algorithm>
#include <vector>

namespace {

// Withdrawn counts as ended, so it is pruned too.
bool ended(const HostJobBook::Job& job)
{
    return job.state == HostJobBook::State::Ended || job.state == HostJobBook::State::Withdrawn;
}

} // namespace

void HostJobBook::Put(const Job& job)
{
    if (job.sender.isEmpty() || job.uuid.isEmpty()) {
        return;
    }
    const std::lock_guard<std::mutex> locker(m_lock);
    // A second Put for the same sender and uuid replaces the earlier state.
    m_jobs[Key(job.sender, job.uuid)] = job;
}

bool HostJobBook::Find(const QString& sender, const QString& uuid, Job* job) const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    const auto it = m_jobs.find(Key(sender, uuid));
    if (it == m_jobs.end()) {
        return false;
    }
    *job = it->second;
    return true;
}

QStringList HostJobBook::PruneEnded(qint64 nowEpochMs)
{
    QStringList gone;
    const std::lock_guard<std::mutex> locker(m_lock);
    // Pairs of end time and key, so sorting puts the oldest first, with ties ordered by key.
    std::vector<std::pair<qint64, Key>> kept;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (ended(it->second) && nowEpochMs - it->second.endedAtEpochMs >= ENDED_KEPT_MS) {
            gone << it->second.entry;
            it = m_jobs.erase(it);
            continue;
        }
        if (ended(it->second)) {
            kept.emplace_back(it->second.endedAtEpochMs, it->first);
        }
        ++it;
    }
    if (kept.size() > static_cast<size_t>(MAX_ENDED)) {
        std::sort(kept.begin(), kept.end());
        // With 4100 kept, the first 4 after sorting go.
        for (size_t i = 0; i < kept.size() - MAX_ENDED; ++i) {
            const auto it = m_jobs.find(kept[i].second);
            gone << it->second.entry;
            m_jobs.erase(it);
        }
    }
    return gone;
}

int HostJobBook::Count() const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return static_cast<int>(m_jobs.size());
}
