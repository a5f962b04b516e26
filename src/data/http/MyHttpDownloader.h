#pragma once

#include <QString>

#include "iHttpDownloadS.h"

// One single-file download with a caller-chosen id and path, reported by signals. Idle after
// construction and after each finish; start it again after SetDownloadId.
class MyHttpDownloader final : public iHttpDownloadS
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MyHttpDownloader)

public:
    explicit MyHttpDownloader(QObject* parent = nullptr);

    // Call before starting; the path comes back in DownAllFinished.
    void SetDownloadId(int id, const QString& path);
    void Clear();
    int GetDownloadId() const;

signals:
    // Emitted once per download, after the downloader is idle again; a receiver may start it
    // again, and may delete it only later (deleteLater), not inside the signal.
    void DownAllFinished(int id, QString path, bool failed, MyHttpDownloader* loader);
    // Throttled: at least 0.08 percentage points apart, plus the first and the last report.
    void Signal_ProgressChanged(int _id, qlonglong done, qlonglong total);

protected:
    void DecorateRequest(QNetworkRequest& request) override;
    void OnFinished(int error) override;
    void OnProgress(qint64 done, qint64 total) override;

private:
    int m_id = 0;
    QString m_path;
    double m_lastPercent = 0;
};
