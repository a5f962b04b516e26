/*
 * Sets up a picture loop downloader with the caller's folders and starts it on construction;
 * AddDownload pairs each id with its URL, and the relative-path flag chooses the saved name.
 */
#include "UtilityLoopDownloader.h"

#include "SystemCommon.h"

UtilityLoopDownloader::UtilityLoopDownloader(
    const QString& tempFolder, const QString& targetFolder, bool useRelativePath, int workerCount, int timeoutSeconds)
    : ModelPicLoopDownloader(workerCount)
    , m_useRelativePath(useRelativePath)
{
    SetFolders(tempFolder, targetFolder);
    StartWorkers(timeoutSeconds);
}

bool UtilityLoopDownloader::AddDownload(int id, const QString& url, bool front)
{
    // The URL is stored before the id is queued, so a worker that takes the id at once can already
    // find it.
    StoreUrl(id, url);
    return front ? EnqueueFront(id) : EnqueueBack(id);
}

QString UtilityLoopDownloader::GetRelativePath(const QString& url)
{
    return m_useRelativePath ? SystemCommon::GetUrlRelativePath(url) : SystemCommon::GetFileNameFromUrl(url);
}
