#pragma once

#include <mutex>

#include <QList>
#include <QString>

// The sending side's jobs kept on disk from the request until they end on this side: one file
// per job, "PrintSenderJobs/<uuid>.json" below the data folder, written whole or not at all. A
// job is pending (waiting for the host's answer, or uploading; with its archive's path) or
// sent (command 102 went out; with the host and when, in milliseconds since the epoch). Each
// entry names the run of the program that wrote it, so a later run tells the jobs an earlier
// one left from its own. Nothing is kept while there is no data folder. Any thread.
class SenderJobJournal
{
public:
    struct Entry
    {
        QString uuid;
        QString host; // the printer host's chat id
        QString archive; // the job's archive (pending jobs)
        bool sent = false;
        qint64 sentAtMs = 0; // since the epoch (sent jobs)
    };

    explicit SenderJobJournal(const QString& runId);
    SenderJobJournal(const SenderJobJournal&) = delete;
    SenderJobJournal& operator=(const SenderJobJournal&) = delete;

    // Keeps the job as pending, or as sent (under this run, replacing what was kept). A uuid
    // that is no plain name (letters, digits, "-", "_") is not kept.
    void KeepPending(const QString& uuid, const QString& host, const QString& archive);
    void KeepSent(const QString& uuid, const QString& host, qint64 sentAtMs);
    // The job ended here: its entry goes.
    void Forget(const QString& uuid);
    // The jobs earlier runs kept, by uuid; entries that cannot be read are removed.
    QList<Entry> EarlierRuns();

private:
    bool Write(const Entry& entry);
    QString PathOf(const QString& uuid) const; // empty for a uuid that cannot name a file

    const QString m_runId;
    std::mutex m_lock; // one writer of the folder at a time
};
