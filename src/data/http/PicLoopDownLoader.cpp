/*
 * Runs the shared download loop. Ids enter m_queue from any thread, and each 500 ms tick, through
 * timerEvent and serveOne, takes the first id. It pairs that id with an idle worker, resolves its
 * URL through the subclass and starts the worker on a temporary path. The worker's DownAllFinished
 * comes back to AfterPicDownFinished, which returns the worker to the idle list. Under the finish
 * lock, OnFinished then moves the file into the target folder through PlaceFile and reports the
 * outcome. Refusals are counted per id and in total, and CheckDownloadLimits turns ids away once
 * those counts are reached.
 */
#include "PicLoopDownLoader.h"

#include <mutex>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimerEvent>
#include <QUrl>

#include "KZ_Stting.h"
#include "LogData.h"
#include "MyHttpDownloader.h"
#include "SystemCommon.h"

namespace {

// A temporary file younger than this belongs to a download still running.
const qint64 FRESH_TEMP_FILE_MS = 10 * 1000;

bool isFresh(const QString& path)
{
    const QFileInfo info(path);
    // A file changed 3 s ago is fresh and one changed 12 s ago is not; a modification time in the
    // future gives a negative difference and also counts as fresh.
    return info.exists() && info.lastModified().msecsTo(QDateTime::currentDateTime()) <= FRESH_TEMP_FILE_MS;
}

bool sameContent(const QString& first, const QString& second)
{
    QFile a(first);
    QFile b(second);
    // A size difference ends the comparison before any byte is read.
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size()) {
        return false;
    }
    constexpr qint64 PIECE = 64 * 1024;
    while (!a.atEnd()) {
        // The sizes are equal, so both reads return pieces of the same length and compare piece by
        // piece.
        if (a.read(PIECE) != b.read(PIECE)) {
            return false;
        }
    }
    return true;
}

QString placeKey(const QString& path)
{
    // The key is the cleaned absolute path, so "a/./b.png" and "a/b.png" share one ownership
    // entry.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

PicLoopDownLoader::PicLoopDownLoader(int workerCount)
    : QObject(nullptr)
    , m_workerCount(workerCount)
{
    const KZ_Stting settings;
    m_tempFolder = settings.tempImagesDir;
    m_targetFolder = settings.imagesDir;
}

PicLoopDownLoader::~PicLoopDownLoader()
{
    StopLoopTimer();
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.clear();
    // The workers are children and go with the object; their running downloads stop there.
}

void PicLoopDownLoader::SetFolders(const QString& tempFolder, const QString& targetFolder)
{
    // Paths are folder + name: a folder given without its trailing "/" gets one.
    const auto withSlash = [](const QString& folder) {
        // An empty folder stays empty, which leaves paths as bare names relative to the working
        // directory.
        return folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    };
    m_tempFolder = withSlash(tempFolder);
    m_targetFolder = withSlash(targetFolder);
}

void PicLoopDownLoader::StartWorkers(int timeoutSeconds)
{
    for (int i = 0; i < m_workerCount; ++i) {
        auto* worker = new MyHttpDownloader(this);
        // The workers are children of this object, so SetMaxBytes can find them later and they are
        // destroyed with it.
        worker->SetTimeout(timeoutSeconds);
        worker->SetMaxBytes(m_maxBytes);
        // File names come from outside: the worker writes nowhere but the temporary folder.
        worker->SetTargetFolder(m_tempFolder);
        connect(worker, &MyHttpDownloader::DownAllFinished, this, &PicLoopDownLoader::AfterPicDownFinished);
        connect(worker, &MyHttpDownloader::Signal_ProgressChanged, this,
            &PicLoopDownLoader::signal_download_progress_changed);
        std::lock_guard<std::mutex> lock(m_idleLock);
        m_idleWorkers.append(worker);
    }
    StartLoopTimer();
}

void PicLoopDownLoader::SetMaxBytes(qint64 bytes)
{
    m_maxBytes = bytes;
    // Only direct children are looked up, which are the workers created in StartWorkers.
    const QList<MyHttpDownloader*> workers = findChildren<MyHttpDownloader*>(QString(), Qt::FindDirectChildrenOnly);
    for (MyHttpDownloader* worker : workers) {
        worker->SetMaxBytes(bytes);
    }
}

bool PicLoopDownLoader::EnqueueBack(int id)
{
    if (!CheckDownloadLimits(id)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_queueLock);
    // An id already queued keeps its place, and a second EnqueueBack does not move it.
    if (!m_queue.contains(id)) {
        m_queue.append(id);
    }
    return true;
}

bool PicLoopDownLoader::EnqueueFront(int id)
{
    if (!CheckDownloadLimits(id)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_queueLock);
    // The id is moved to the front: any earlier entry is removed, so it still appears only once.
    m_queue.removeAll(id);
    m_queue.prepend(id);
    return true;
}

void PicLoopDownLoader::EnqueueAllBack(const QList<int>& ids)
{
    for (int id : ids) {
        EnqueueBack(id);
    }
}

void PicLoopDownLoader::EnqueueAllFront(const QList<int>& ids)
{
    for (int id : ids) {
        EnqueueFront(id);
    }
}

bool PicLoopDownLoader::RemoveFromQueue(int id)
{
    LogData::instance()->WriteLog(QStringLiteral("删除-下载队列:%1").arg(id), 0);
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_queue.removeAll(id) > 0;
}

QList<int> PicLoopDownLoader::QueuedIds() const
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_queue;
}

bool PicLoopDownLoader::CheckDownloadLimits(int id)
{
    std::lock_guard<std::mutex> lock(m_failureLock);
    // The total counts failures of every id, so once it reaches 5000 no id is accepted any more.
    if (m_totalFailures >= MAX_FAILURES_TOTAL) {
        LogData::instance()->WriteLog(QStringLiteral("总体下载数=%1超标").arg(m_totalFailures), 0);
        return false;
    }
    // An unknown id counts 0; the fifth counted failure brings it to 5, and the id is refused from
    // then on.
    const int count = m_failureCounts.value(id);
    if (count >= MAX_FAILURES_PER_ID) {
        LogData::instance()->WriteLog(QStringLiteral("%1单体下载数=%2超标").arg(id).arg(count), 0);
        return false;
    }
    return true;
}

void PicLoopDownLoader::CountFailure(int id)
{
    std::lock_guard<std::mutex> lock(m_failureLock);
    ++m_failureCounts[id];
    ++m_totalFailures;
}

void PicLoopDownLoader::ReleaseWorker(MyHttpDownloader* worker)
{
    {
        std::lock_guard<std::mutex> lock(m_idleLock);
        // The contains check keeps a worker from being listed twice as idle if it is released
        // twice.
        if (!m_idleWorkers.contains(worker)) {
            m_idleWorkers.append(worker);
        }
    }
    std::lock_guard<std::mutex> lock(m_busyLock);
    m_busyWorkers.remove(worker);
}

void PicLoopDownLoader::StartLoopTimer()
{
    if (m_timerId == 0) {
        m_timerId = startTimer(TICK_MS, Qt::CoarseTimer);
    }
}

void PicLoopDownLoader::StopLoopTimer()
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

void PicLoopDownLoader::ResetIdleCountdown()
{
    m_idleCountdown = 0;
}

void PicLoopDownLoader::SetIdleCountdown()
{
    m_idleCountdown = IDLE_TICKS;
}

bool PicLoopDownLoader::IsAnyWorkerBusy() const
{
    std::lock_guard<std::mutex> lock(m_idleLock);
    // With 3 workers and 2 idle this returns true; a worker counts as busy from the moment it is
    // taken off the idle list.
    return m_idleWorkers.size() < m_workerCount;
}

void PicLoopDownLoader::timerEvent(QTimerEvent* event)
{
    Q_UNUSED(event)
    if (m_idleCountdown != 0) {
        --m_idleCountdown;
        return;
    }
    serveOne();
}

void PicLoopDownLoader::serveOne()
{
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (!m_queue.isEmpty()) {
            id = m_queue.takeFirst();
        }
    }
    // An empty queue leaves id at 0, and ids below 1 are treated the same way: the loop starts its
    // rest.
    if (id < 1) {
        m_idleCountdown = IDLE_TICKS;
        return;
    }

    MyHttpDownloader* worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_idleLock);
        if (!m_idleWorkers.isEmpty()) {
            worker = m_idleWorkers.takeFirst();
        }
    }
    if (!worker) {
        // Without an idle worker the id goes back to the front for the next tick; EnqueueFront
        // checks the limits again, so an id past them is not put back.
        EnqueueFront(id);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_busyLock);
        // The map serves as a set of running workers, used by Slot_CancelDownload to find an id's
        // download.
        m_busyWorkers.insert(worker, worker);
    }

    const QString url = GetUrlById(id);
    if (url.isEmpty()) {
        ReleaseWorker(worker);
        refuse(id, QStringLiteral("%1下载失败:url为空").arg(id));
        return;
    }
    // A URL whose file would land outside the target folder, or that names no file, is not
    // downloaded; the caller hears of it like of any failure.
    const QString tempPath = GetTempPath(url);
    // An empty relative path or a temp path without a file name is refused before the worker
    // starts.
    if (GetRelativePath(url).isEmpty() || QFileInfo(tempPath).fileName().isEmpty()) {
        ReleaseWorker(worker);
        refuse(id, QStringLiteral("%1下载失败:%2").arg(id).arg(QStringLiteral("Error:invalid filePath.")));
        return;
    }
    // mkdir creates one level only, so the temporary folder's parent must exist.
    QDir().mkdir(m_tempFolder);
    const QString workingPath = MyHttpDownloader::WorkingPath(tempPath);
    // A temp or working file changed within 10 s is taken for a download of the same name still
    // running. The worker is released and this id is not put back. An older leftover temp file is
    // removed before the download starts.
    if (!IgnoreFreshTempFile() && (QFile::exists(tempPath) || QFile::exists(workingPath))) {
        if (isFresh(tempPath) || isFresh(workingPath)) {
            ReleaseWorker(worker);
            return;
        }
        QFile::remove(tempPath);
    }

    // The URL goes in as the path, so DownAllFinished hands it back to AfterPicDownFinished, which
    // derives both paths from it.
    worker->SetDownloadId(id, url);
    // A refused start has already been reported through the worker's finish signal.
    if (!worker->StartDownload(QUrl(url), tempPath)) {
        LogData::instance()->WriteLog(QStringLiteral("%1下载失败:%2").arg(id).arg(worker->GetErrorMessage()), 2);
    }
}

void PicLoopDownLoader::refuse(int id, const QString& reason)
{
    // The subclass hears of the failure first; the failure then counts toward the id's and the
    // total limit.
    OnDownloadFailed(id);
    LogData::instance()->WriteLog(reason, 2);
    CountFailure(id);
}

void PicLoopDownLoader::AfterPicDownFinished(int id, QString url, bool _is_has_error, MyHttpDownloader* _loader)
{
    if (_loader) {
        ReleaseWorker(_loader);
    }
    // The finish lock serialises the placing of finished files, which keeps m_placedBy consistent
    // across workers.
    std::lock_guard<std::mutex> lock(m_finishLock);
    // The temp path is taken before BeforeFinish, which may change the folders, so only the target
    // path follows the new setting.
    const QString tempPath = GetTempPath(url);
    BeforeFinish();
    const QString targetPath = GetTargetPath(url);
    OnFinished(tempPath, targetPath, id, url, _is_has_error);
}

void PicLoopDownLoader::Slot_CancelDownload(int id)
{
    if (RemoveFromQueue(id)) {
        return;
    }
    MyHttpDownloader* running = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_busyLock);
        // This is a linear search by id over the running workers; a queued id was already handled
        // by RemoveFromQueue above.
        for (MyHttpDownloader* worker : qAsConst(m_busyWorkers)) {
            if (worker->GetDownloadId() == id) {
                running = worker;
                break;
            }
        }
    }
    // Outside the lock: the cancel reports the end at once, which releases the worker.
    if (running) {
        running->cancelDownload();
    }
}

QString PicLoopDownLoader::GetRelativePath(const QString& url)
{
    return SystemCommon::GetUrlRelativePath(url);
}

void PicLoopDownLoader::BeforeFinish()
{
}

void PicLoopDownLoader::OnFinished(
    const QString& tempPath, const QString& targetPath, int id, const QString& url, bool failed)
{
    Q_UNUSED(url)
    // The worker removes the partial file of a failed download itself, so every failure is
    // reported here, as is a finished file that cannot be moved into place.
    Placing placing = Placing::Failed;
    // The move happens only for a successful download whose temp file exists and whose target
    // names a file; otherwise the placing stays Failed.
    if (!failed && QFile::exists(tempPath) && !QFileInfo(targetPath).fileName().isEmpty()) {
        placing = PlaceFile(id, tempPath, targetPath);
    }
    // After a successful placing the temp file is already gone and this does nothing; otherwise it
    // discards what is left.
    QFile::remove(tempPath);
    if (placing == Placing::Placed) {
        OnDownloadSucceeded(id);
        OnFileReady(targetPath);
    } else {
        RefuseUnplaced(id, placing, targetPath);
    }
}

PicLoopDownLoader::Placing PicLoopDownLoader::PlaceFile(int id, const QString& tempPath, const QString& targetPath)
{
    const QString key = placeKey(targetPath);
    const auto owner = m_placedBy.constFind(key);
    // Suppose ids 7 and 9 share a target and 9 placed it. Different bytes from 7 are then dropped
    // and 7 fails. Identical bytes replace the file, and 7 becomes its owner.
    if (owner != m_placedBy.constEnd() && owner.value() != id && QFileInfo::exists(targetPath)
        && !sameContent(tempPath, targetPath)) {
        QFile::remove(tempPath);
        return Placing::KeptAnotherIdsFile;
    }
    // The target is removed first because QFile::rename does not overwrite an existing file.
    QFile::remove(targetPath);
    QDir().mkpath(QFileInfo(targetPath).absolutePath());
    bool placed = QFile::rename(tempPath, targetPath);
    if (!placed) {
        // Rename can fail, for example across volumes; copying and then removing the temp file
        // covers that case.
        placed = QFile::copy(tempPath, targetPath);
        QFile::remove(tempPath);
    }
    if (!placed) {
        return Placing::Failed;
    }
    // The target's owner is recorded only after a successful move, under the cleaned path key.
    m_placedBy.insert(key, id);
    return Placing::Placed;
}

void PicLoopDownLoader::RefuseUnplaced(int id, Placing placing, const QString& targetPath)
{
    if (placing == Placing::KeptAnotherIdsFile) {
        refuse(id,
            QStringLiteral("%1下载失败:%2 holds the different file of id %3, which is kept")
                .arg(id)
                .arg(targetPath)
                .arg(m_placedBy.value(placeKey(targetPath))));
    } else {
        refuse(id, QStringLiteral("%1下载失败:tmp_file已经不存在").arg(id));
    }
}

bool PicLoopDownLoader::IgnoreFreshTempFile()
{
    // In the base class the check runs, so fresh temporary files hold back a new download of the
    // same name.
    return false;
}

QString PicLoopDownLoader::GetTempPath(const QString& url)
{
    // The temp name is the URL's bare file name, while the target keeps the relative path below
    // the target folder.
    return m_tempFolder + SystemCommon::GetFileNameFromUrl(url);
}

QString PicLoopDownLoader::GetTargetPath(const QString& url)
{
    return m_targetFolder + GetRelativePath(url);
}
