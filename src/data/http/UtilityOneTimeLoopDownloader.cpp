/*
 * Runs one batch through a single worker with a 130 s time-out and relative paths; with
 * deleteWhenIdle set, each reported end checks whether it may release itself.
 */
#include "UtilityOneTimeLoopDownloader.h"

UtilityOneTimeLoopDownloader::UtilityOneTimeLoopDownloader(
    const QString& tempFolder, const QString& targetFolder, bool deleteWhenIdle)
    : UtilityLoopDownloader(tempFolder, targetFolder, true, WORKER_COUNT, TIMEOUT_SECONDS)
    , m_deleteWhenIdle(deleteWhenIdle)
{
}

void UtilityOneTimeLoopDownloader::DeleteWhenIdle()
{
    // Both checks are needed, since an empty queue can still leave a download running on a worker.
    if (PendingCount() == 0 && !IsAnyWorkerBusy()) {
        StopLoopTimer();
        deleteLater();
    }
}

void UtilityOneTimeLoopDownloader::OnDownloadFailed(int id)
{
    UtilityLoopDownloader::OnDownloadFailed(id);
    if (m_deleteWhenIdle) {
        DeleteWhenIdle();
    }
}

void UtilityOneTimeLoopDownloader::OnFileReady(const QString& targetPath)
{
    UtilityLoopDownloader::OnFileReady(targetPath);
    if (m_deleteWhenIdle) {
        DeleteWhenIdle();
    }
}
