#pragma once

#include <mutex>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimerEvent;

// Bounds the number of downloaded pictures kept on disk. Owns a queue of local picture paths,
// least recently used at the front, and a 10-second sweep that deletes the pictures beyond
// the newest MAX_PICTURES. A subclass fills the queue at start.
//
// Recording a used picture and sweeping may run on different threads (each list has its lock).
class PicAdministrator : public QObject
{
    Q_OBJECT

public:
    static constexpr int MAX_PICTURES = 1000;

    PicAdministrator();
    ~PicAdministrator() override;

    // Fills the queue (LoadCurrentQueue), then starts the sweep timer.
    void Start();
    void StartSweepTimer();
    void StopSweepTimer();

    // Records the picture as just used: it moves to (or joins) the back of the queue.
    void TouchPic(const QString& path);
    // Deletes every queued picture and empties the queue.
    void SweepUnnecessaryPic();
    // One sweep step: deletes the least recently used pictures beyond MAX_PICTURES.
    void SweepSurplus();
    // Removes the file; a file that cannot be removed stays on disk (only logged).
    void DeleteOnePic(const QString& path);

    // A copy of the queue, least recently used first.
    QStringList QueuedPaths() const;

public slots:
    void Slot_Thumb_Finishedloading(QString _local_path);

protected:
    void timerEvent(QTimerEvent* event) override;
    virtual void LoadCurrentQueue() = 0;

    // Appends without the lock; only for the load step, before the timer runs.
    void EnqueuePic(const QString& path);
    // Paths outside this folder are never recorded, so the sweep deletes only inside it.
    // Empty: any path.
    void SetPictureFolder(const QString& folder);

private:
    bool isInsidePictureFolder(const QString& path) const;

    int m_sweepTimerId = 0;
    QStringList m_queue;
    mutable std::mutex m_queueLock;
    QStringList m_deleteList;
    std::mutex m_deleteLock;
    QString m_pictureFolder;
};
