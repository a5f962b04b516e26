#pragma once

#include <mutex>
#include <vector>

#include <QString>
#include <QtGlobal>

// The printer host's book of the jobs it allowed (command 101 "0") and waits for: which sender
// may send the file of which job (command 102), under which login, and until when. It keeps four
// lists: the allowed jobs waiting for their 102, the jobs a 102 took (or was answered for), the
// allowed jobs whose time lapsed and those whose login signed out, each for a bounded time; the
// allowed ones bounded per login that allowed them and, within that, per sender: a job beyond
// either bound is refused, so no sender's or login's job ever pushes out another's. Every call
// forgets what is past its time first. Any thread: one lock guards the four lists.
class WaitingJobBook
{
public:
    // How long an allowed job waits for its 102.
    static constexpr qint64 LIFETIME_MS = 5 * 60 * 1000;
    // A job whose time lapsed is told so for as long again; after that its 102 matches nothing.
    static constexpr qint64 LAPSED_FORGOTTEN_MS = 2 * LIFETIME_MS;
    // The allowed jobs per login that allowed them, and within that per sender. A sender's job
    // waits only while its archive uploads, so a sender's share need only hold the jobs a person
    // sets off at once (a batch of documents printed together) with room to spare; a flooding
    // sender then holds at most a sixth of the login's list and pushes out nobody.
    static constexpr int MAX_ALLOWED_PER_LOGIN = 100;
    static constexpr int MAX_ALLOWED_PER_SENDER = 16;
    // The jobs kept as taken, per login and sender: as many as its login may have allowed.
    static constexpr int MAX_TAKEN_PER_SENDER = MAX_ALLOWED_PER_LOGIN;
    // The jobs kept as lapsed, and those kept as signed out, per login and sender: as many as
    // its share of the allowed ones.
    static constexpr int MAX_UNTAKEN_PER_SENDER = MAX_ALLOWED_PER_SENDER;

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
        // The login that answered the request: only that login takes the job.
        QString loginAccount = QString();
        QString loginChatId = QString();
        Sizes sizes;
    };

    // Why a job may not wait: its sender's share, or its login's list, is full.
    enum class Full { No, Sender, Login };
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
    // place (its request came again, or after its job was taken: that allows nothing more; or it
    // has no sender, so no 102 could find it); false when a bound was reached meanwhile (*full).
    bool Remember(const Job& job, Full* full);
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
    // The login signed out: its allowed jobs are kept as signed out for what is left of their time.
    void ForgetLogin(const QString& account, const QString& chatId, qint64 now);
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
    // jobs of a bounded time, so it stays bounded). m_lock held.
    static void AppendBounded(Jobs* list, const Job& job, int perSender);

    mutable std::mutex m_lock;
    Jobs m_allowed; // oldest first
    // The jobs a 102 took or was answered for (allowedAtMs: when), kept LIFETIME_MS: their
    // request coming again allows nothing, and their 102 sent again is ignored.
    Jobs m_taken;
    // The allowed jobs whose login signed out, until their time is over: a 102 for one is told so.
    Jobs m_signedOut;
    // The allowed jobs whose time is over, until LAPSED_FORGOTTEN_MS: a 102 for one is told so.
    Jobs m_lapsed;
};
