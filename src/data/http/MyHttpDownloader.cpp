#include "MyHttpDownloader.h"

MyHttpDownloader::MyHttpDownloader(QObject* parent)
    : iHttpDownloadS(parent)
{
    Reset();
}

void MyHttpDownloader::SetDownloadId(int id, const QString& path)
{
    m_id = id;
    m_path = path;
    m_lastPercent = 0;
}

void MyHttpDownloader::Clear()
{
    m_id = 0;
    m_path.clear();
    m_lastPercent = 0;
    Reset();
}

int MyHttpDownloader::GetDownloadId() const
{
    return m_id;
}

void MyHttpDownloader::DecorateRequest(QNetworkRequest& request)
{
    Q_UNUSED(request)
}

void MyHttpDownloader::OnFinished(int error)
{
    // Cleared before the signal, so that a receiver may start the next download at once.
    const int id = m_id;
    const QString path = m_path;
    Clear();
    emit DownAllFinished(id, path, error != 0, this);
}

void MyHttpDownloader::OnProgress(qint64 done, qint64 total)
{
    // Without a known total every report passes (the percent stays 0).
    const double percent = total > 0 ? static_cast<double>(done) / static_cast<double>(total) * 100.0 : 0.0;
    if ((percent - m_lastPercent) * 100.0 > 8.0 || m_lastPercent == 0.0 || (done > 0 && done == total)) {
        emit Signal_ProgressChanged(m_id, done, total);
        m_lastPercent = percent;
    }
}
