#pragma once

#include <mutex>

#include <QMap>
#include <QString>

#include "PicLoopDownLoader.h"

// A loop downloader whose ids map to picture URLs given by the caller. A URL without a scheme
// ("://") is a path on the static-file host: KV_STATIC_FILE_URL, or the config.ini key "TV" /
// "STATIC_FILE_URL" (full root without a trailing "/") when set.
class ModelPicLoopDownloader : public PicLoopDownLoader
{
    Q_OBJECT

public:
    explicit ModelPicLoopDownloader(int workerCount);

    // Number of URLs waiting in the map.
    int PendingCount() const;
    // The static-file root the relative URLs are taken against.
    static QString StaticFileHost();

signals:
    // The cache path of a picture that has been downloaded and moved into place.
    void Signal_one_pic_download_finished(QString path);
    void Signal_one_thing_download_finished(int id, bool ok);

protected:
    void ClearList(QList<int>& list) override;
    QString GetUrlById(int id) override;
    void OnDownloadSucceeded(int id) override;
    void OnDownloadFailed(int id) override;
    void OnFileReady(const QString& targetPath) override;

    void StoreUrl(int id, const QString& url);

private:
    QMap<int, QString> m_urls;
    mutable std::mutex m_urlLock;
};
