#pragma once

#include <mutex>

#include <QMap>
#include <QString>

#include "SkpFileLoopDownloader.h"

// A model-file loop downloader with a URL per id, downloading into the model download folder
// under the URL's file name: its temporary and target folders are both that folder. A download
// arrives as the file name + "tmp" and then takes the file's name, unless that name holds the
// different file of another id (which is kept; the later id is reported failed).
class SkpFileLoopDownloader2 : public SkpFileLoopDownloader
{
    Q_OBJECT

public:
    // No workers until StartWorkers; both folders are the model download folder.
    explicit SkpFileLoopDownloader2(int workerCount);

    // Records the URL under the id, then queues the id in front or at the back. False when the
    // id is refused (it failed too often); the URL stays recorded.
    bool AddDownload(int id, const QString& url, bool front);

protected:
    void RefreshFolders() override;
    QString GetUrlById(int id) override;
    void OnDownloadSucceeded(int id) override;
    void OnDownloadFailed(int id) override;
    QString GetRelativePath(const QString& url) override;
    void
    OnFinished(const QString& tempPath, const QString& targetPath, int id, const QString& url, bool failed) override;
    bool IgnoreFreshTempFile() override;
    QString GetTempPath(const QString& url) override;

private:
    QMap<int, QString> m_urls;
    mutable std::mutex m_urlLock;
};
