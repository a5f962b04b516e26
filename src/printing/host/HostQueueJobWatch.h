#pragma once

#include <functional>
#include <mutex>

#include <QList>
#include <QString>

namespace platform {
struct QueueJobStatus;
struct QueueJobRef;
}

// The printer host's watch over the queue jobs of the jobs it printed: a job the host's queue
// accepted is printed only once the queue completed it. Each look at a watched job asks the
// print system where it stands and ends it when the queue did: completed is printed; cancelled
// or aborted there is failed with the reason. A job the queue no longer lists (or whose id now
// names a job of another uuid) ends as the scheduler's subscription heard it end; without that
// word the queue lost it: it is failed with REASON_LOST, never counted printed. A job that
// waits (a paused printer, no paper, held, or printing for WAITING_NOTICE_AFTER_MS without a
// further page done) is told to its sender once, with why, and keeps being watched; one still not
// ended LIMIT_MS after its queue accepted it is cancelled on the queue and failed.
//
// Jobs are added from any thread; a look (Poll) blocks on the print system and runs on a
// worker thread, one at a time. The outcomes go to the handler given at construction, on the
// polling thread: each job ends once, and its waiting notice comes at most once.
class HostQueueJobWatch final
{
public:
    // How long a job may wait in the host's queue: within the 24 hours that the host's journal
    // and the sender keep a job, with time left for the end to reach the sender.
    static constexpr qint64 LIMIT_MS = 23LL * 60 * 60 * 1000;
    // A job still pending this long after its queue accepted it, or printing this long
    // without a page done, waits, whatever the queue says of it.
    static constexpr qint64 WAITING_NOTICE_AFTER_MS = 60 * 1000;
    // Longest part of the printer's own message carried in a reason, in UTF-16 units.
    static constexpr int MAX_PRINTER_MESSAGE = 60;

    // The reasons of a job that ended on the host's queue without printing.
    static const QString REASON_CANCELLED;
    static const QString REASON_ABORTED;
    static const QString REASON_WAITED_TOO_LONG;
    // The queue no longer has the job and the scheduler kept no word of its end.
    static const QString REASON_LOST;

    struct Job
    {
        QString key; // one watch per key: the job's entry file
        QString uuid;
        QString sender;
        QString printerName;
        QString printerCode;
        QString loginAccount; // the login that took the job
        QString loginChatId;
        int queueJob = 0;
        QString queueJobUuid; // as the queue gave it; empty when not known
        int subscription = 0; // the scheduler's subscription to the ends of jobs; 0: none
        qint64 acceptedAtMs = 0; // by the watch's clock
        qint64 acceptedAtEpochMs = 0; // as journaled
        bool waitingTold = false;
        qint64 printingSinceMs = 0; // by the watch's clock, while printing without a further page done
        int impressions = 0; // the pages the queue counted done at the last look
    };
    enum class Outcome {
        Waiting, // the sender is to hear that the job waits, and why (job.waitingTold is set)
        Printed,
        Failed,
    };
    using Handler = std::function<void(const Job& job, Outcome outcome, const QString& reason)>;

    explicit HostQueueJobWatch(Handler handler);
    HostQueueJobWatch(const HostQueueJobWatch&) = delete;
    HostQueueJobWatch& operator=(const HostQueueJobWatch&) = delete;

    // Watches the job from now on (a job already watched under its key is replaced). Any thread.
    void Add(const Job& job);
    int Count() const;
    // One look at every watched job at nowMs, asking the print devices of the process; the
    // outcomes go to the handler before this returns. Any thread; looks run one at a time.
    void Poll(qint64 nowMs);

    // The sender's reason for a job that waits: why, in words for the user, from the queue's
    // reasons, followed by the printer's message when it gives one.
    static QString WaitingReason(const platform::QueueJobStatus& status);
    // The print system's reference to the job's queue job.
    static platform::QueueJobRef QueueJobOf(const Job& job);

private:
    Handler m_handler;
    std::mutex m_pollLock; // one look at a time, outcomes included
    mutable std::mutex m_lock; // guards m_jobs
    QList<Job> m_jobs;
};
