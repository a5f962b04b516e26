#pragma once

#include <atomic>
#include <mutex>

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class MyHttpDownloader;
class QTimerEvent;

// Fetches many small files by numeric id through a fixed pool of MyHttpDownloader workers.
// Callers queue ids (from any thread); a 500 ms tick hands the first queued id to an idle
// worker, which downloads into the temporary folder; the finished file is moved into the target
// folder and the subclass reports the outcome. Failures are counted per id and in total, and an
// id that failed too often is no longer accepted.
//
// Owns the workers and the tick; everything else runs on the owning thread's event loop.
class PicLoopDownLoader : public QObject
{
    Q_OBJECT

public:
    static constexpr int TICK_MS = 500;
    static constexpr int IDLE_TICKS = 3600;
    static constexpr int MAX_FAILURES_PER_ID = 5;
    static constexpr int MAX_FAILURES_TOTAL = 5000;

    explicit PicLoopDownLoader(int workerCount);
    ~PicLoopDownLoader() override;

    // Creates the workers, each with the time-out (seconds between chunks), and starts the tick.
    void StartWorkers(int timeoutSeconds);
    // The most bytes one file may bring, for the workers there and those still to come: a file
    // announced or arriving larger fails its download and leaves nothing. 0 (the default): no
    // bound.
    void SetMaxBytes(qint64 bytes);

    // False when the limits refuse the id; a queued id is kept once (EnqueueFront moves it).
    bool EnqueueBack(int id);
    bool EnqueueFront(int id);
    void EnqueueAllBack(const QList<int>& ids);
    void EnqueueAllFront(const QList<int>& ids);
    // True when the id was queued.
    bool RemoveFromQueue(int id);
    bool CheckDownloadLimits(int id);
    void CountFailure(int id);

    void StartLoopTimer();
    void StopLoopTimer();
    // The next tick looks at the queue (after a queue found empty the loop rests IDLE_TICKS).
    void ResetIdleCountdown();
    void SetIdleCountdown();
    bool IsAnyWorkerBusy() const;

    // Queued ids, first served first.
    QList<int> QueuedIds() const;

signals:
    void signal_download_progress_changed(int id, qlonglong done, qlonglong total);

public slots:
    void AfterPicDownFinished(int id, QString url, bool _is_has_error, MyHttpDownloader* _loader);
    // Removes a queued id without a report, or cancels its running download (reported failed).
    void Slot_CancelDownload(int id);

protected:
    void timerEvent(QTimerEvent* event) override;

    virtual void ClearList(QList<int>& list) = 0;
    virtual QString GetUrlById(int id) = 0;
    virtual void OnDownloadSucceeded(int id) = 0;
    virtual void OnDownloadFailed(int id) = 0;
    virtual void OnFileReady(const QString& targetPath) = 0;
    // The file's path below the target folder; empty refuses the URL.
    virtual QString GetRelativePath(const QString& url);
    virtual void BeforeFinish();
    virtual void OnFinished(const QString& tempPath, const QString& targetPath, int id, const QString& url, bool failed);
    virtual bool IgnoreFreshTempFile();
    virtual QString GetTempPath(const QString& url);
    virtual QString GetTargetPath(const QString& url);

    enum class Placing {
        Placed,
        KeptAnotherIdsFile, // the target holds a different file another id of this downloader left
        Failed,
    };
    // Moves the finished file of the id from tempPath to targetPath; the temporary file is gone
    // afterwards whatever the outcome. A target that holds the file another id of this
    // downloader left is replaced only by the same bytes: each id's report keeps matching the
    // file it left. Call with the finish lock held (from OnFinished).
    Placing PlaceFile(int id, const QString& tempPath, const QString& targetPath);
    // Reports the id as failed for the placing's reason (Placed is no failure).
    void RefuseUnplaced(int id, Placing placing, const QString& targetPath);

    void ReleaseWorker(MyHttpDownloader* worker);
    void SetFolders(const QString& tempFolder, const QString& targetFolder);
    QString TempFolder() const { return m_tempFolder; }
    QString TargetFolder() const { return m_targetFolder; }

private:
    void serveOne();
    // Fails the id without a download: report, log and count.
    void refuse(int id, const QString& reason);

    int m_timerId = 0;
    std::atomic<int> m_idleCountdown { 0 }; // reset from any thread
    int m_workerCount = 0;
    QList<int> m_queue;
    mutable std::mutex m_queueLock;
    QList<MyHttpDownloader*> m_idleWorkers;
    mutable std::mutex m_idleLock;
    QMap<MyHttpDownloader*, MyHttpDownloader*> m_busyWorkers;
    mutable std::mutex m_busyLock;
    std::mutex m_finishLock;
    QHash<int, int> m_failureCounts;
    std::mutex m_failureLock;
    int m_totalFailures = 0;
    QString m_tempFolder;
    QString m_targetFolder;
    qint64 m_maxBytes = 0;
    QHash<QString, int> m_placedBy; // target path -> the id whose file it holds; under the finish lock
};
