#pragma once

#include <QString>

#include "UtilityLoopDownloader.h"

// A picture downloader for one batch: files go under the URL's path below its host, through one
// worker with a 130 s time-out. With deleteWhenIdle set it releases itself (deferred) once its
// last pending download has been reported, so a caller may start it and forget it.
class UtilityOneTimeLoopDownloader : public UtilityLoopDownloader
{
    Q_OBJECT

public:
    static constexpr int WORKER_COUNT = 1;
    static constexpr int TIMEOUT_SECONDS = 130;

    UtilityOneTimeLoopDownloader(const QString& tempFolder, const QString& targetFolder, bool deleteWhenIdle);

public slots:
    // When no URL is pending and every worker is idle: stops the tick and deletes the
    // downloader later, on its event loop.
    virtual void DeleteWhenIdle();

protected:
    void OnDownloadFailed(int id) override;
    void OnFileReady(const QString& targetPath) override;

private:
    bool m_deleteWhenIdle = false;
};
