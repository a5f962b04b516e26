#pragma once

#include <mutex>

#include <QHash>
#include <QList>
#include <QString>

// The sending side's book of its jobs: one file per job, "PrintSenderJobs/<uuid>.json" below
// the data folder, written whole or not at all, from the job's request to its end on this side
// and for as long as this side still owes its host an answer. A job is packing (its pages being
// packed, its record not added yet), packed (its archive made while its login was away: its
// record and command 100 wait for that login, with the request), pending (waiting for the
// host's answer; with its archive's path), allowed (the host allowed it: its upload runs, or
// waits for its login, with the request), sent (command 102 went out; with the host, when, in milliseconds since
// the epoch, and the 102 itself until the host said its download started, so that a later run
// can send it again; and when the host said the job waits in its queue, from which its wait for
// the end counts anew), given up (for its host's silence, its user told: kept for its day, for
// a late start or result) or ended (only an answer it owes is left). Each names the login that
// sent it, and the answer to the host's download start (command 103, "print" 1 or 0) it still
// owes under that login, with when it began to owe it.
// A packing job keeps what its packing needs ("packing": the request before it was packed, the
// job folder and its page count, its settings record, the document's and printer's names and
// the printer's configuration), so that a later run packs it again from its folder; a pending
// job keeps its request (as held and allowed ones do), so that a later run asks its host again
// with the same uuid. Both keep when the job was printed, from which its day counts.
// Each entry names the run of the program that wrote it, so a later run tells the jobs an
// earlier one left from its own. Nothing is kept while there is no data folder. Any thread.
//
// What a journal holds is read as outside input: an entry that no longer reads as one of ours
// still names its job by the file's name, and comes back spoilt with only the uuid.
class SenderJobJournal
{
public:
    struct Entry
    {
        QString uuid;
        QString host; // the printer host's chat id
        QString archive; // the job's archive (pending jobs)
        bool sent = false;
        qint64 sentAtMs = 0; // since the epoch (sent jobs); as written, unchecked
        QString fileReady; // the command 102 text while the download has not started (sent jobs)
        qint64 waitingSinceMs = 0; // since the epoch: the host said it waits (0: it did not); unchecked
        bool spoilt = false; // the file no longer reads: only uuid is known
        QString printer; // the printer's name (sent jobs)
        bool packed = true; // pending jobs: packed, and their record added
        QString account; // the login that sent it; empty in entries of older versions
        bool gaveUp = false; // sent, and given up for its host's silence
        bool ended = false; // ended here: only its owed answer is left
        bool held = false; // packed while its login was away, not sent yet (request kept)
        bool allowed = false; // allowed by its host, its 102 not sent yet (request kept)
        QString request; // the request's JSON text (held and allowed jobs)
        int owedAnswer = NO_ANSWER; // the 103 it owes its host: 1 print, 0 withdrawn
        qint64 owedSinceMs = 0; // since the epoch; as written, unchecked
        QString packing; // what its packing needs, JSON text (packing jobs of this version)
        qint64 printedAtMs = 0; // since the epoch: when it was printed (0: not kept); unchecked
    };
    static constexpr int NO_ANSWER = -1;

    explicit SenderJobJournal(const QString& runId);
    SenderJobJournal(const SenderJobJournal&) = delete;
    SenderJobJournal& operator=(const SenderJobJournal&) = delete;

    // Keeps the job as pending, or as sent (under this run, replacing what was kept). False
    // (logged) when the entry could not be written whole (a full disk), when there is no data
    // folder, or for a uuid that is no plain name (letters, digits, "-", "_").
    // packed is false while the job is packed, before its record was added.
    // account: the login that sent the job.
    // request: the request's JSON text (pending jobs), so that a later run can ask its host
    // again; printedAtMs: when the job was printed, since the epoch (0: not kept).
    bool KeepPending(const QString& uuid,
        const QString& host,
        const QString& archive,
        bool packed = true,
        const QString& account = QString(),
        const QString& request = QString(),
        qint64 printedAtMs = 0);
    // Keeps the job as packing, with what its packing needs (JSON text), so that a later run
    // packs it again.
    bool KeepPacking(const QString& uuid,
        const QString& host,
        const QString& archive,
        const QString& account,
        const QString& packing,
        qint64 printedAtMs);
    bool KeepSent(const QString& uuid,
        const QString& host,
        qint64 sentAtMs,
        const QString& fileReady = QString(),
        qint64 waitingSinceMs = 0,
        const QString& printer = QString(),
        const QString& account = QString());
    // Keeps the job as packed while its login is away (held), or as allowed by its host, with
    // its request (JSON text) and archive, so that it goes on at its login's sign-in, also in a
    // later run.
    bool KeepHeld(const QString& uuid,
        const QString& host,
        const QString& archive,
        const QString& account,
        const QString& request,
        bool allowed,
        qint64 heldSinceMs = 0, // since the epoch; 0: now
        qint64 printedAtMs = 0);
    // Keeps the sent job as given up for its host's silence (its owed answer stays).
    bool KeepGaveUp(const QString& uuid,
        const QString& host,
        qint64 sentAtMs,
        const QString& printer = QString(),
        const QString& account = QString());
    // Keeps an entry of an earlier run as it is, under this run.
    bool Adopt(const Entry& entry);
    // The job owes its host the answer to its download's start (command 103) under its login:
    // kept in its entry (one that ended here is kept for it) until Paid.
    void Owe(const QString& uuid, const QString& host, const QString& account, bool print);
    // The owed answer went: an entry kept for it alone goes.
    void Paid(const QString& uuid);
    // The job ended here: its entry goes, unless it still owes an answer (then it is kept as
    // ended until Paid).
    void Forget(const QString& uuid);
    // The entry goes, whatever it owes.
    void Drop(const QString& uuid);
    // For tests: forgets what this run wrote, as a new run of the program would.
    void ForgetRunForTests();
    // The jobs earlier runs kept, by uuid. A file whose name is no plain uuid is not one of
    // ours and is removed; one that cannot be read comes back spoilt.
    QList<Entry> EarlierRuns();

private:
    // Writes the entry, keeping the answer this run's entry of the job owes when the new one
    // names none. m_lock held.
    bool WriteLocked(Entry entry);
    QString PathOf(const QString& uuid) const; // empty for a uuid that cannot name a file

    const QString m_runId;
    std::mutex m_lock; // one writer of the folder at a time
    QHash<QString, Entry> m_entries; // what this run wrote, by uuid; guarded by m_lock
};
