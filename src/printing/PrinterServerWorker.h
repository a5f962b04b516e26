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

// The printer host's job executor. It owns the queue of downloaded job archives and the one
// worker thread that prints them, one job at a time, in the order they arrived: two jobs never
// reach the printers together. For each archive it unpacks the job through the zip library
// (entries that would leave the extraction folder refuse the whole archive), reads
// "set/set.set" (GBK) and "mod/data.data" (the DEVMODEW record, bounded to its 220 bytes),
// prints the pages through one output path with the other as fallback, deletes the job's
// files, reports the result to the job's print-queue record (2 printed, 3 failed) and emits
// signal_print_ok.
//
// The output paths are set once by start-up (SetOutputPaths); a path that is not set fails
// with a log line. They run on the worker thread.
class PrinterServerWorker : public QObject, public MMSCMibSingleton<PrinterServerWorker>
{
    Q_OBJECT

public:
    // Called on the worker thread after each job with the archive path and the job's result.
    using JobObserver = std::function<void(const QString& archivePath, bool printed)>;

    ~PrinterServerWorker() override;

    // The device-context path (preferred when the job's "customer_print_core_mode" is not 0)
    // and the QPrinter path (preferred otherwise). Any thread.
    void SetOutputPaths(PrintOutputPath deviceContextPath, PrintOutputPath qtPath);

    // Queues the archive and returns at once; the worker thread prints it after the jobs
    // queued before it. jobUuid is the uuid of the job the host allowed: the status report
    // uses it when the archive's own settings name no uuid (an archive that cannot be
    // unpacked or read), so an accepted job always ends with a status.
    void StartPrintJob(const QString& archivePath, const QString& jobUuid = QString());

    // The whole job on the calling thread. True only when an output path printed it. Every
    // stop after the archive was found deletes the archive and what was unpacked from it.
    bool PrintPacketFile(const QString& archivePath, const QString& jobUuid = QString());

    // The two output paths; false (and a log line) while the path is not set.
    bool PrintWithQPrinter(const PrintJobPages& job);
    bool PrintWithDeviceContext(const PrintJobPages& job);

    // PrintPacketFile on the calling thread with the archive named by config.ini key
    // "TestPrintPactetFilePath" (group "TV"). A developer's aid; nothing calls it.
    void TestPrintPacket();

    void SetJobObserverForTests(JobObserver observer);

    // Where an archive is unpacked: its path without a trailing ".zip"; a path without that
    // suffix gets "_files" appended, so the folder never is the archive itself.
    static QString ExtractionFolder(const QString& archivePath);
    // The DEVMODEW record of a "mod/data.data" file: an 8-byte little-endian count, then the
    // record's bytes. At most min(count, 220, bytes present) bytes are read; the rest of the
    // record stays zero. A missing or short file gives a zeroed record.
    static platform::DEVMODEW ReadJobDevMode(const QString& path);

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
        QString archivePath;
        QString jobUuid;
    };

    void RunQueue();
    void ReportResult(const QString& uuid, bool printed);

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
