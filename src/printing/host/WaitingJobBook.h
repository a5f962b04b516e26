#pragma once

#include <mutex>
#include <vector>

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The printer host's index of the jobs it allowed (command 101 "0") and waits for: which sender
// may send the file of which job (command 102), under which login, and until when. Each allowed
// job is an entry of the host's book on disk ("PrintHostJobs/", Job::entry) from its allowance on,
// read again at every sign-in (Restore); this is that entry's state in memory. It keeps four
// lists: the allowed jobs waiting for their 102, the jobs a 102 took (or was answered for), the
// allowed jobs whose time lapsed and those whose login signed out, the last two for the job's day
// (DAY_MS from its allowance: a sender that comes back with the job within it is answered from
// it, and its uuid is not taken for another job); the allowed ones bounded per login that allowed
// them and, within that, per sender: a job beyond either bound is refused, so no sender's or
// login's job ever pushes out another's. Every call forgets what is past its time first; the
// entries of the jobs it forgot are the caller's to remove (TakeGoneEntries). Any thread: one
// lock guards the four lists.
class WaitingJobBook
{
public:
    // How long an allowed job waits for its 102.
    static constexpr qint64 LIFETIME_MS = 5 * 60 * 1000;
    // An allowed job's day: one whose time lapsed, or whose login signed out, is known until then
    // (its 102 is told why, its request again allows it anew); after that its 102 matches nothing.
    static constexpr qint64 DAY_MS = 24LL * 60 * 60 * 1000;
    // The allowed jobs per login that allowed them, and within that per sender. A sender's job
    // waits only while its archive uploads, so a sender's share need only hold the jobs a person
    // sets off at once (a batch of documents printed together) with room to spare; a flooding
    // sender then holds at most a sixth of the login's list and pushes out nobody.
    static constexpr int MAX_ALLOWED_PER_LOGIN = 100;
    static constexpr int MAX_ALLOWED_PER_SENDER = 16;
    // The jobs kept as taken, per login and sender: as many as its login may have allowed.
    static constexpr int MAX_TAKEN_PER_SENDER = MAX_ALLOWED_PER_LOGIN;
    // The jobs kept as lapsed, and those kept as signed out, per login and sender: as many as its
    // login may have allowed (kept for their day, their uuids are not taken again meanwhile).
    static constexpr int MAX_UNTAKEN_PER_SENDER = MAX_ALLOWED_PER_LOGIN;

    // A shared printer of this host: its queue and driver.
    struct Printer
    {
        QString name;
        QString code;
    };
    // What a command 100 declares of its job; -1: not declared (an older sender).
    struct Sizes
    {
        qint64 pages = 0;
        qint64 archiveBytes = -1;
        qint64 unpackedBytes = -1;
    };
    struct Job
    {
        QString sender;
        QString uuid;
        Printer printer;
        qint64 allowedAtMs = 0;
        // The same moment on the wall clock, which the entry keeps across a restart.
        qint64 allowedAtEpochMs = 0;
        // Its entry file in the host's book (empty: a job without one).
        QString entry = QString();
        // The login that answered the request: only that login takes the job.
        QString loginAccount = QString();
        QString loginChatId = QString();
        Sizes sizes;
    };

    // Why a job may not wait: its sender's share, or its login's list, is full.
    enum class Full { No, Sender, Login };
    // How a job is known here, before its 102 took it.
    enum class Known { No, Allowed, Lapsed, SignedOut };
    // What a 102 found of its sender's jobs.
    enum class Match {
        Taken, // an allowed job, taken now
        SignedOut, // a job whose login signed out (or is not the one signed in now)
        Lapsed, // a job whose time lapsed
        Repeated, // a job a 102 already took or was answered for: ignored
        None, // nothing of that sender
    };

    // Whether the job's login and sender may have one more job waiting (a request that came
    // again takes no more room).
    Full FullFor(const Job& job, qint64 now);
    // Remembers the job as allowed at job.allowedAtMs: true when it waits now, or when it needs no
    // place (after its job was taken its request again allows nothing more; a job without a sender
    // no 102 could find); false when a bound was reached meanwhile (*full). A job known as
    // allowed, lapsed or signed out (its request came again) is allowed anew from now, under the
    // entry it has. *entry (when given): the entry the job is kept under (job.entry for a new
    // one), empty where nothing waits.
    bool Remember(const Job& job, Full* full, QString* entry = nullptr);
    // How the sender's job uuid is known before its 102 took it; *job (when given) gets it.
    Known Find(const QString& sender, const QString& uuid, qint64 now, Job* job = nullptr);
    // Forgets an allowed job that could not be kept in its entry.
    void Forget(const QString& sender, const QString& uuid);
    // An allowed job an earlier run kept in its entry: known again as it stands now (allowed,
    // lapsed, or signed out when signedOut); past its day it is forgotten (its entry gone).
    void Restore(const Job& job, bool signedOut, qint64 now);
    // Forgets what is past its time.
    void Prune(qint64 now);
    // The entries of the jobs forgotten since the last call (past their day, or beyond a bound).
    QStringList TakeGoneEntries();
    // Finds the job a 102 of sender names (the one with *uuid, or the sender's oldest without
    // one), as signed in now under account and chatId. Taken, SignedOut and Lapsed give the job in
    // *job and keep it as answered for: its 102 again is Repeated, and its request again allows
    // nothing, for LIFETIME_MS.
    Match Take(const QString& sender,
        const QString* uuid,
        const QString& account,
        const QString& chatId,
        qint64 now,
        Job* job);
    // The login signed out: its allowed jobs are kept as signed out for their day; those jobs.
    std::vector<Job> ForgetLogin(const QString& account, const QString& chatId, qint64 now);
    // The jobs allowed and not taken yet.
    int AllowedCount(qint64 now) const;

private:
    using Jobs = std::vector<Job>;

    // Moves the allowed jobs past LIFETIME_MS to the lapsed ones and forgets the others past
    // their time. m_lock held.
    void PruneLocked(qint64 now);
    Full FullForLocked(const Job& job) const;
    // Appends the job to the list and drops that list's oldest jobs of the same login and sender
    // beyond perSender: one login's or sender's jobs never push out another's (each list holds
    // jobs of a bounded time, so it stays bounded). The entries of those dropped go to m_gone.
    // m_lock held.
    void AppendBounded(Jobs* list, const Job& job, int perSender);
    // Drops the jobs of the list that keep() refuses, their entries to m_gone. m_lock held.
    template <typename Keep>
    void EraseUnless(Jobs* list, Keep keep);

    mutable std::mutex m_lock;
    Jobs m_allowed; // oldest first
    // The jobs a 102 took or was answered for (allowedAtMs: when), kept LIFETIME_MS: their
    // request coming again allows nothing, and their 102 sent again is ignored.
    Jobs m_taken;
    // The allowed jobs whose login signed out, for their day: a 102 for one is told so.
    Jobs m_signedOut;
    // The allowed jobs whose time is over, for their day: a 102 for one is told so.
    Jobs m_lapsed;
    // The entries of the jobs forgotten, for the caller to remove.
    QStringList m_gone;
};
