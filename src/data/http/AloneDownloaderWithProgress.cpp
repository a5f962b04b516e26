#include "AloneDownloaderWithProgress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "LogData.h"
#include "SystemCommon.h"

namespace {

// Totals up to this size give no percentage: the file is small enough to arrive at once.
const qlonglong SMALL_TOTAL = 1000;

} // namespace

AloneDownloaderWithProgress::AloneDownloaderWithProgress(const QString& tempFolder,
    const QString& targetFolder,
    bool flag,
    int workerCount,
    int timeoutSeconds)
    : SkpFileLoopDownloader2(workerCount)
    , m_flag(flag)
{
    SetFolders(tempFolder, targetFolder);
    StartWorkers(timeoutSeconds);
    connect(this,
        &SkpFileLoopDownloader::Signal_one_file_download_finished,
        this,
        &AloneDownloaderWithProgress::slot_ModelFile_Finishedloading,
        Qt::QueuedConnection);
    connect(this,
        &PicLoopDownLoader::signal_download_progress_changed,
        this,
        &AloneDownloaderWithProgress::slot_DownloadProgressChanged,
        Qt::QueuedConnection);
    connect(
        this, &AloneDownloaderWithProgress::signal_CancelDownloading, this, &PicLoopDownLoader::Slot_CancelDownload);
}

void AloneDownloaderWithProgress::StartOne(int id, const QString& url)
{
    m_currentId = id;
    m_currentUrl = url;
    AddDownload(id, url, true);
    StartLoopTimer();
    ResetIdleCountdown();
}

void AloneDownloaderWithProgress::slot_ModelFile_Finishedloading(int id, bool ok)
{
    Q_UNUSED(id)
    Q_UNUSED(ok)
    // The tick rests only once nothing waits: an id started before the current one may still
    // be queued behind it, and would otherwise never be served nor reported.
    if (QueuedIds().isEmpty() && !IsAnyWorkerBusy()) {
        StopLoopTimer();
    }
}

void AloneDownloaderWithProgress::slot_DownloadProgressChanged(int id, qlonglong done, qlonglong total)
{
    if (id != m_currentId) {
        return;
    }
    const int percent = total <= SMALL_TOTAL ? 0 : static_cast<int>(done * 100 / total);
    emit signal_DownProgressChange(percent);
}

void AloneDownloaderWithProgress::BeforeFinish() { }

void AloneDownloaderWithProgress::OnFinished(const QString& tempPath,
    const QString& targetPath,
    int id,
    const QString& url,
    bool failed)
{
    if (failed) {
        OnDownloadFailed(id);
        LogData::instance()->WriteLog(QStringLiteral("%1下载失败:tmp_file已经不存在").arg(id), 2);
        return;
    }
    // Named after the id that finished: an id started before the current one must not take
    // the current one's file name.
    const QString target = m_keepFileName ? targetPath : targetFor(id, url);
    QFile::remove(target);
    QDir().mkpath(QFileInfo(target).absolutePath());
    // A file that could not be put in place is no success: the caller would look for it there.
    const bool placed = QFile::copy(tempPath, target);
    QFile::remove(tempPath);
    if (!placed) {
        LogData::instance()->WriteLog(
            QStringLiteral("%1改名失败:tmp_file已经不存在").arg(QFileInfo(target).fileName()), 2);
        OnDownloadFailed(id);
        return;
    }
    OnDownloadSucceeded(id);
    OnFileReady(target);
}

QString AloneDownloaderWithProgress::GetTempPath(const QString& url)
{
    return TempFolder() + SystemCommon::GetFileNameFromUrl(url) + QStringLiteral("tmp");
}

QString AloneDownloaderWithProgress::GetTargetPath(const QString& url)
{
    if (m_keepFileName) {
        return TargetFolder() + SystemCommon::GetFileNameFromUrl(url);
    }
    return targetFor(m_currentId, url);
}

QString AloneDownloaderWithProgress::targetFor(int id, const QString& url) const
{
    const QString name = SystemCommon::GetFileNameFromUrl(url);
    return TargetFolder() + QStringLiteral("%1.%2").arg(id).arg(QFileInfo(name).suffix());
}
