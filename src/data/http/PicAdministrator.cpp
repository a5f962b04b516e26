/*
 * Keeps the picture queue bounded. TouchPic moves a used path to the back under the queue lock. A
 * coarse 10-second timer started by Start calls SweepSurplus, which cuts the surplus off the front
 * and deletes those files under a separate delete lock. LoadCurrentQueue must fill the queue
 * before the timer starts, because EnqueuePic appends without a lock.
 */
#include "PicAdministrator.h"

#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimerEvent>

#include "LogData.h"

namespace {

const int SWEEP_INTERVAL_MS = 10000;
// Trace lines of the cache; level 0 is not written.
const int TRACE_LEVEL = 0;

} // namespace

PicAdministrator::PicAdministrator()
    : QObject(nullptr)
{
}

PicAdministrator::~PicAdministrator()
{
    StopSweepTimer();
}

void PicAdministrator::Start()
{
    LoadCurrentQueue();
    StartSweepTimer();
}

void PicAdministrator::StartSweepTimer()
{
    // Stopping first means a repeated Start does not leave a running timer whose id is lost.
    StopSweepTimer();
    m_sweepTimerId = startTimer(SWEEP_INTERVAL_MS, Qt::CoarseTimer);
}

void PicAdministrator::StopSweepTimer()
{
    // An id of 0 stands for no timer, which is also what startTimer returns when it fails.
    if (m_sweepTimerId != 0) {
        killTimer(m_sweepTimerId);
        m_sweepTimerId = 0;
    }
}

void PicAdministrator::Slot_Thumb_Finishedloading(QString _local_path)
{
    TouchPic(_local_path);
}

void PicAdministrator::TouchPic(const QString& path)
{
    if (path.isEmpty() || !isInsidePictureFolder(path)) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_queueLock);
    // Removing before appending keeps each path in the queue once; a path touched twice simply
    // moves to the back again.
    m_queue.removeAll(path);
    m_queue.append(path);
    LogData::instance()->WriteLog(QStringLiteral("qqueue_local_pic_path.size=%1").arg(m_queue.size()), TRACE_LEVEL);
}

void PicAdministrator::timerEvent(QTimerEvent* event)
{
    Q_UNUSED(event)
    SweepSurplus();
}

void PicAdministrator::SweepSurplus()
{
    // The queue lock is released before the delete lock is taken.
    QStringList taken;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // With 1005 queued paths the surplus is 5, so the five least recently used are taken off
        // the front.
        const int surplus = m_queue.size() - MAX_PICTURES;
        if (surplus <= 0) {
            return;
        }
        taken = m_queue.mid(0, surplus);
        m_queue.erase(m_queue.begin(), m_queue.begin() + surplus);
    }
    std::lock_guard<std::mutex> lock(m_deleteLock);
    // The taken paths are deleted under the delete lock only, so TouchPic can record new paths
    // meanwhile.
    m_deleteList += taken;
    LogData::instance()->WriteLog(
        QStringLiteral("PicAdministrator::SweepUnnecessaryPic(),待删除=%1").arg(m_deleteList.size()), TRACE_LEVEL);
    for (const QString& path : qAsConst(m_deleteList)) {
        DeleteOnePic(path);
    }
    m_deleteList.clear();
}

void PicAdministrator::SweepUnnecessaryPic()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    LogData::instance()->WriteLog(
        QStringLiteral("PicAdministrator::SweepUnnecessaryPic(),待删除=%1").arg(m_queue.size()), TRACE_LEVEL);
    // Unlike SweepSurplus, this deletes every queued picture whatever the count, while holding the
    // queue lock.
    for (const QString& path : qAsConst(m_queue)) {
        DeleteOnePic(path);
    }
    m_queue.clear();
}

void PicAdministrator::DeleteOnePic(const QString& path)
{
    // QFile::remove fails for a missing or locked file; either way the path has already left the
    // queue, so it is not retried.
    if (QFile::remove(path)) {
        LogData::instance()->WriteLog(QStringLiteral("PicAdministrator::DeleteOnePic,删除了=%1").arg(path), TRACE_LEVEL);
    } else {
        LogData::instance()->WriteLog(
            QStringLiteral("PicAdministrator::DeleteOnePic,删除了=%1，失败").arg(path), TRACE_LEVEL);
    }
}

QStringList PicAdministrator::QueuedPaths() const
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_queue;
}

void PicAdministrator::EnqueuePic(const QString& path)
{
    m_queue.append(path);
}

void PicAdministrator::SetPictureFolder(const QString& folder)
{
    m_pictureFolder = folder;
}

bool PicAdministrator::isInsidePictureFolder(const QString& path) const
{
    if (m_pictureFolder.isEmpty()) {
        return true;
    }
    // The trailing "/" keeps "/data/Images2/x.png" from matching the root "/data/Images", and
    // cleanPath resolves "..", so "/data/Images/../x.png" falls outside.
    const QString root = QDir::cleanPath(QFileInfo(m_pictureFolder).absoluteFilePath()) + QLatin1Char('/');
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).startsWith(root);
}
