#pragma once

#include <map>
#include <mutex>
#include <utility>

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What the printer host knows of each job it took, by sender and uuid, from its download's start
// to the end of its day: the index of the job entries below "PrintHostJobs/" (one file per job,
// the book itself), read again at every sign-in and kept in step with every write of an entry.
// A 100, 102 or 103 about a job it knows is answered from its state here, and its uuid is never
// taken again from that sender while it is known. Ended jobs are kept for ENDED_KEPT_MS after
// their end, at most MAX_ENDED of them (the oldest go first). Any thread: one lock guards it.
class HostJobBook
{
public:
    enum class State {
        Downloading, // its archive is on its way (again, for a parked one told to print)
        Parked, // downloaded, waiting for its sender's "print" 1 (its archive maybe dropped)
        Printing, // with the executor, or in the printer's queue
        Ended, // printed or failed, its sender told
        Withdrawn, // its sender gave up on it before its pages reached the queue
    };
    struct Job
    {
        QString sender;
        QString uuid;
        State state = State::Downloading;
        bool printed = false; // Ended: how
        QString reason; // Ended: why it failed
        QString loginAccount; // the login that took it
        QString loginChatId;
        QString entry; // its entry file
        qint64 endedAtEpochMs = 0; // Ended, Withdrawn
    };

    // How long an ended job stays known, and how many ended ones at most.
    static constexpr qint64 ENDED_KEPT_MS = 24LL * 60 * 60 * 1000;
    static constexpr int MAX_ENDED = 4096;

    // Notes the job in its state now (a job of no sender or no uuid is never asked for: ignored).
    void Put(const Job& job);
    // The job of that sender and uuid; false when it is not known.
    bool Find(const QString& sender, const QString& uuid, Job* job) const;
    // Forgets the ended jobs past ENDED_KEPT_MS at nowEpochMs, and the oldest beyond MAX_ENDED;
    // their entry files, for the caller to remove.
    QStringList PruneEnded(qint64 nowEpochMs);
    int Count() const;

private:
    using Key = std::pair<QString, QString>;
    mutable std::mutex m_lock;
    std::map<Key, Job> m_jobs;
};
