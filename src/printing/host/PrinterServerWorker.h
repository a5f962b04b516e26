#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <QObject>
#include <QString>

#include "DevMode.h"
#include "MMSCMibSingleton.h"
#include "PrintJobPages.h"
#include "QueueJobWatch.h"

struct ZipExtractLimits;

// The printer host's job executor. It owns the queue of downloaded job archives and the one
// worker thread that prints them, one job at a time, in the order they arrived: two jobs never
// reach the printers together. For each archive it opens the job through the zip library's
// reader (an archive with an entry that would leave its folder is refused whole), reads the job
// through PrintJobFolder (every file bounded, the pages counted from "img/"), prints the pages
// through one output path with the other as fallback, reading each page from the archive as it
// goes (a zip library without the reader unpacks the job into a folder first), deletes the job's files,
// reports the result to the job's print-queue record (2 printed, 3 failed) under the uuid the
// host allowed, and emits signal_print_ok. Every job ends with a result, a job that throws
// included.
//
// The output paths are set once by start-up (SetOutputPaths); a path that is not set fails
// with a log line. They run on the worker thread.
class PrinterServerWorker : public QObject, public MMSCMibSingleton<PrinterServerWorker>
{
    Q_OBJECT

public:
    // One downloaded job.
    struct Job
    {
        QString archivePath;
        // The uuid of the job the host allowed: its queue record gets the result. The uuid in
        // the archive's settings is never used. Empty: no record is updated.
        QString jobUuid;
        // The queue and driver of the shared printer the host allowed the job for. Empty: the
        // printer the archive's settings name (a developer's test print).
        QString printerName;
        QString printerCode;
        // Hears, on the worker thread, of each queue job the output paths make for this job:
        // its id once created and once the queue accepted the document. May be empty.
        platform::ScopedQueueJobWatch::Watcher queueJobWatcher;
        // False: the record of a job the queue took is left to the caller, who watches the queue
        // job to its end; a failed job's record is still reported here.
        bool reportPrinted = true;
        // The login that took the job: its record is written with that login's token. Empty:
        // the login signed in when the job ends.
        QString loginAccount;
        // The unpacked bytes its sender declared: the archive may unpack to no more. -1: none
        // declared (an older sender), the job bounds alone apply.
        qint64 unpackedBytes = -1;
    };
    // How a job ended; reason is a short text for the sender, empty when printed.
    struct Result
    {
        bool printed = false;
        QString reason;
        // The queue job that accepted the document of a printed job; 0 when no queue said so.
        int queueJob = 0;
    };
    // Called on the worker thread once the job's files are deleted and its record reported.
    using JobDone = std::function<void(const Job& job, const Result& result)>;
    // Called on the worker thread after each job with the archive path and the job's result.
    using JobObserver = std::function<void(const QString& archivePath, bool printed)>;

    // The reasons of a failed job.
    static const QString REASON_NOT_PRINTED; // no output path got the job onto its queue
    static const QString REASON_UNREADABLE; // the archive or the job in it cannot be used
    // The archive, or what it unpacks to, is larger than its sender declared.
    static const QString REASON_LARGER_THAN_DECLARED;

    // Whole megabytes, rounded up, of a byte count (0 for none): PrintJobLimits.h's MegabytesUp.
    static qint64 MegabytesUp(qint64 bytes);
    // The reason of a job the host's full disk stops: "主机端磁盘空间不足：" + what happened,
    // with what the job needs when known (not below 0); never the room the host has, which is
    // its own.
    static QString DiskFullReason(const QString& what, qint64 neededBytes);

    ~PrinterServerWorker() override;

    // The device-context path (preferred when the job's "customer_print_core_mode" is not 0)
    // and the QPrinter path (preferred otherwise). Any thread.
    void SetOutputPaths(PrintOutputPath deviceContextPath, PrintOutputPath qtPath);

    // Queues the job and returns at once; the worker thread prints it after the jobs queued
    // before it, then calls done. When no worker thread can be started the job fails at once
    // and done runs on the calling thread.
    void StartPrintJob(const Job& job, JobDone done = JobDone());
    void StartPrintJob(const QString& archivePath, const QString& jobUuid = QString());

    // The whole job on the calling thread, the result reported on the record. Every stop after
    // the archive was found deletes the archive and what was unpacked from it. Never throws.
    Result RunJob(const Job& job);
    // RunJob for an archive whose settings name the printer. True only when it printed.
    bool PrintPacketFile(const QString& archivePath, const QString& jobUuid = QString());

    // The two output paths; false (and a log line) while the path is not set.
    bool PrintWithQPrinter(const PrintJobPages& job);
    bool PrintWithDeviceContext(const PrintJobPages& job);

    // PrintPacketFile on the calling thread with the archive named by config.ini key
    // "TestPrintPactetFilePath" (group "TV"). A developer's aid; nothing calls it.
    void TestPrintPacket();

    void SetJobObserverForTests(JobObserver observer);

    // Where an archive is unpacked: its path without a trailing ".zip"; a path without that
    // suffix, or whose name is only ".zip", gets "_files" appended, so the folder is never the
    // archive itself nor the folder the archive lies in.
    static QString ExtractionFolder(const QString& archivePath);

signals:
    // After every job that reached the output paths, printed or not (the UI hub plays its
    // notice sound). Emitted on the worker thread.
    void signal_print_ok();

protected:
    PrinterServerWorker();

private:
    friend class MMSCMibSingleton<PrinterServerWorker>;

    struct QueuedJob
    {
        Job job;
        JobDone done;
    };

    void RunQueue();
    // Reads the job from its archive (or unpacks it, with a zip library that has no reader) and
    // prints it; *owned tells whether the archive is this job's to delete, *unpacked whether the
    // extraction folder is. *acceptedQueueJob is the queue job that accepted the job's document
    // so far (0: none), as the job's queue watch hears it.
    Result PrintArchive(const Job& job, bool* owned, bool* unpacked, const int* acceptedQueueJob);
    // The job's pages as the output paths read them, and the folder they name.
    struct OpenedJob
    {
        std::shared_ptr<const PrintJobFiles> files; // null when the job cannot be read
        QString jobFolder;
    };
    // PrintArchive's first step: the archive's reader, or (without one) the folder it unpacks
    // into. Null files with *failure set when the job cannot be read.
    OpenedJob OpenJobFiles(const Job& job, bool* owned, bool* unpacked, Result* failure);
    OpenedJob
    UnpackJobFiles(const Job& job, const ZipExtractLimits& limits, bool* owned, bool* unpacked, Result* failure);
    // PrintArchive's second step: reads the job's settings and pages and prints them.
    Result PrintJobContents(const Job& job, const OpenedJob& opened, const int* acceptedQueueJob);
    void ReportResult(const Job& job, bool printed);

    std::mutex m_pathsLock;
    PrintOutputPath m_deviceContextPath;
    PrintOutputPath m_qtPath;
    JobObserver m_observer;

    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<QueuedJob> m_queue;
    bool m_stopping = false;
    std::thread m_thread; // started with the first job
};
