#pragma once

#include <mutex>

#include <QList>
#include <QString>

// The sending side's jobs kept on disk from the request until they end on this side: one file
// per job, "PrintSenderJobs/<uuid>.json" below the data folder, written whole or not at all. A
// job is pending (waiting for the host's answer, or uploading; with its archive's path) or
// sent (command 102 went out; with the host, when, in milliseconds since the epoch, and the 102
// itself until the host said its download started, so that a later run can send it again; and
// when the host said the job waits in its queue, from which its wait for the end counts anew),
// and each names the login that sent it.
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
    };

    explicit SenderJobJournal(const QString& runId);
    SenderJobJournal(const SenderJobJournal&) = delete;
    SenderJobJournal& operator=(const SenderJobJournal&) = delete;

    // Keeps the job as pending, or as sent (under this run, replacing what was kept). False
    // (logged) when the entry could not be written whole (a full disk), when there is no data
    // folder, or for a uuid that is no plain name (letters, digits, "-", "_").
    // packed is false while the job is packed, before its record was added.
    // account: the login that sent the job.
    bool KeepPending(const QString& uuid,
        const QString& host,
        const QString& archive,
        bool packed = true,
        const QString& account = QString());
    bool KeepSent(const QString& uuid,
        const QString& host,
        qint64 sentAtMs,
        const QString& fileReady = QString(),
        qint64 waitingSinceMs = 0,
        const QString& printer = QString(),
        const QString& account = QString());
    // The job ended here: its entry goes.
    void Forget(const QString& uuid);
    // The jobs earlier runs kept, by uuid. A file whose name is no plain uuid is not one of
    // ours and is removed; one that cannot be read comes back spoilt.
    QList<Entry> EarlierRuns();

private:
    bool Write(const Entry& entry);
    QString PathOf(const QString& uuid) const; // empty for a uuid that cannot name a file

    const QString m_runId;
    std::mutex m_lock; // one writer of the folder at a time
};
