/*
 * Adds per-id URLs to the model-file downloader. AddDownload stores each URL under the URL lock
 * before queueing the id, GetUrlById reads it back, and either outcome erases it. Temporary and
 * target files share the current download folder: the temp file is the file name plus "tmp", and
 * on success it is renamed to the plain file name.
 */
#include "SkpFileLoopDownloader2.h"

#include <mutex>

#include <QFile>

#include "LogData.h"
#include "SystemCommon.h"
#include "UserSetting_DataDriver.h"

SkpFileLoopDownloader2::SkpFileLoopDownloader2(int workerCount)
    : SkpFileLoopDownloader(workerCount)
{
    // Not through the virtual call: a subclass is not built yet.
    SkpFileLoopDownloader2::RefreshFolders();
}

bool SkpFileLoopDownloader2::AddDownload(int id, const QString& url, bool front)
{
    {
        std::lock_guard<std::mutex> lock(m_urlLock);
        // The URL is stored before the limits are checked, and a later call for the same id
        // replaces it.
        m_urls.insert(id, url);
    }
    return front ? EnqueueFront(id) : EnqueueBack(id);
}

void SkpFileLoopDownloader2::RefreshFolders()
{
    const QString folder = UserSetting_DataDriver::instance()->GetDefaultDownloadDir();
    // The same folder serves for temporary and final files, so placing is a rename within one
    // folder.
    SetFolders(folder, folder);
}

QString SkpFileLoopDownloader2::GetUrlById(int id)
{
    std::lock_guard<std::mutex> lock(m_urlLock);
    return m_urls.value(id);
}

void SkpFileLoopDownloader2::OnDownloadSucceeded(int id)
{
    {
        std::lock_guard<std::mutex> lock(m_urlLock);
        m_urls.remove(id);
    }
    emit Signal_one_file_download_finished(id, true);
}

void SkpFileLoopDownloader2::OnDownloadFailed(int id)
{
    LogData::instance()->WriteLog(QStringLiteral("SkpFileLoopDownloader下载失败：_id=%1").arg(id), 0);
    {
        std::lock_guard<std::mutex> lock(m_urlLock);
        m_urls.remove(id);
    }
    emit Signal_one_file_download_finished(id, false);
}

QString SkpFileLoopDownloader2::GetRelativePath(const QString& url)
{
    // The relative path is the bare file name, so the target is the download folder plus that
    // name.
    return SystemCommon::GetFileNameFromUrl(url);
}

void SkpFileLoopDownloader2::OnFinished(const QString& tempPath,
    const QString& targetPath,
    int id,
    const QString& url,
    bool failed)
{
    Q_UNUSED(url)
    // A failed download left nothing behind; a finished one moves under its final name.
    Placing placing = Placing::Failed;
    if (!failed && QFile::exists(tempPath)) {
        placing = PlaceFile(id, tempPath, targetPath);
    }
    if (placing == Placing::Placed) {
        OnDownloadSucceeded(id);
        OnFileReady(targetPath);
    } else if (placing == Placing::KeptAnotherIdsFile) {
        RefuseUnplaced(id, placing, targetPath);
    } else {
        // Unlike the base refuse, this branch does not count the failure, so the id comes no
        // nearer its limits.
        OnDownloadFailed(id);
        LogData::instance()->WriteLog(QStringLiteral("%1下载失败:tmp_file已经不存在").arg(id), 2);
    }
}

QString SkpFileLoopDownloader2::GetTempPath(const QString& url)
{
    // For a URL ending in "model.skp" the temp file is "folder/model.skptmp" and the target is
    // "folder/model.skp".
    return TempFolder() + SystemCommon::GetFileNameFromUrl(url) + QStringLiteral("tmp");
}

bool SkpFileLoopDownloader2::IgnoreFreshTempFile()
{
    // True skips serveOne's freshness check on temporary files, and with it the removal of an old
    // leftover.
    return true;
}
