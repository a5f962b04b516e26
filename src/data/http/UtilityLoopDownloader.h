#pragma once

#include <QString>

#include "ModelPicLoopDownloader.h"

// The picture downloader of the picture labels: files go to the caller's folders, under the
// URL's path below its host (relative-path flag set) or under the URL's file name.
class UtilityLoopDownloader : public ModelPicLoopDownloader
{
    Q_OBJECT

public:
    // Starts the workers (timeoutSeconds between chunks) and the 500 ms tick at once.
    UtilityLoopDownloader(
        const QString& tempFolder, const QString& targetFolder, bool useRelativePath, int workerCount, int timeoutSeconds);

    // Records the URL under the id, then queues the id in front or at the back. False when the
    // id is refused (it failed too often); the URL stays recorded.
    bool AddDownload(int id, const QString& url, bool front);

protected:
    QString GetRelativePath(const QString& url) override;

private:
    bool m_useRelativePath = false;
};
