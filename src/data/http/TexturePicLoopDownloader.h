#pragma once

#include <QString>

#include "PicLoopDownLoader.h"

// A loop downloader for texture pictures. No id has a URL source yet, so every queued id is
// reported failed (logged) without a download; a picture that does arrive is signalled by its
// cache path.
class TexturePicLoopDownloader : public PicLoopDownLoader
{
    Q_OBJECT

public:
    // No workers until StartWorkers.
    explicit TexturePicLoopDownloader(int workerCount);

signals:
    void Signal_one_pic_download_finished(QString path);

protected:
    void ClearList(QList<int>& list) override;
    QString GetUrlById(int id) override;
    void OnDownloadSucceeded(int id) override;
    void OnDownloadFailed(int id) override;
    void OnFileReady(const QString& targetPath) override;
};
