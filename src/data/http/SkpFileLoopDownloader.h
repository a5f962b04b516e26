#pragma once

#include <QString>

#include "PicLoopDownLoader.h"

// A loop downloader for model files into the model download folder (UserSetting_DataDriver),
// looked up again before each finished download is put in place. Its ids have no URLs of
// their own: each asks for the static-file host itself, which names no file, so every id is
// reported failed.
class SkpFileLoopDownloader : public PicLoopDownLoader
{
    Q_OBJECT

public:
    // No workers until StartWorkers.
    explicit SkpFileLoopDownloader(int workerCount);

signals:
    void Signal_one_file_download_finished(int id, bool ok);

protected:
    // Points the target folder at the current model download folder.
    virtual void RefreshFolders();

    void ClearList(QList<int>& list) override;
    QString GetUrlById(int id) override;
    void OnDownloadSucceeded(int id) override;
    void OnDownloadFailed(int id) override;
    void OnFileReady(const QString& targetPath) override;
    void BeforeFinish() override;
};
