#include "ModelPicLoopDownloader.h"

#include <mutex>

#include "AppSetting.h"
#include "ServiceUrlTable.h"

ModelPicLoopDownloader::ModelPicLoopDownloader(int workerCount)
    : PicLoopDownLoader(workerCount)
{
}

QString ModelPicLoopDownloader::StaticFileHost()
{
    const QString configured =
        AppSetting::instance()->GetCacheValue(QStringLiteral("TV"), QStringLiteral("STATIC_FILE_URL"));
    return configured.isEmpty() ? QString::fromUtf8(KV_STATIC_FILE_URL) : configured;
}

int ModelPicLoopDownloader::PendingCount() const
{
    std::lock_guard<std::mutex> lock(m_urlLock);
    return m_urls.size();
}

void ModelPicLoopDownloader::StoreUrl(int id, const QString& url)
{
    std::lock_guard<std::mutex> lock(m_urlLock);
    m_urls.insert(id, url);
}

void ModelPicLoopDownloader::ClearList(QList<int>& list)
{
    Q_UNUSED(list)
}

QString ModelPicLoopDownloader::GetUrlById(int id)
{
    QString url;
    {
        std::lock_guard<std::mutex> lock(m_urlLock);
        url = m_urls.value(id);
    }
    // An id without a URL is reported as failed rather than fetched from the bare host.
    if (url.isEmpty()) {
        return url;
    }
    // Only a relative URL is a path on the static-file host; one with another scheme keeps it
    // (and is refused by the worker) instead of being glued behind the host name.
    if (!url.contains(QLatin1String("://"))) {
        url.prepend(StaticFileHost());
    }
    return url;
}

void ModelPicLoopDownloader::OnDownloadSucceeded(int id)
{
    {
        std::lock_guard<std::mutex> lock(m_urlLock);
        m_urls.remove(id);
    }
    emit Signal_one_thing_download_finished(id, true);
}

void ModelPicLoopDownloader::OnDownloadFailed(int id)
{
    {
        std::lock_guard<std::mutex> lock(m_urlLock);
        m_urls.remove(id);
    }
    emit Signal_one_thing_download_finished(id, false);
}

void ModelPicLoopDownloader::OnFileReady(const QString& targetPath)
{
    emit Signal_one_pic_download_finished(targetPath);
}
