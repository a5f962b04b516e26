#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QFile;

// Downloads one file in several byte ranges, one after the other, after asking the server for
// its size. Blocks its caller in local event loops, so queued signals and timers of the calling
// thread keep running meanwhile.
//
// The file is complete when the call returns true. A failed part (a server that ignores ranges,
// an error, a time-out) ends the download: the incomplete file is removed and the result is
// false.
class MultiDownloadsMaster final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MultiDownloadsMaster)

public:
    explicit MultiDownloadsMaster(int parts, QObject* parent = nullptr);
    ~MultiDownloadsMaster() override;

    // Time-out of the size request and of each part's silence, in milliseconds.
    void SetTimeout(int milliseconds);

    bool StartFileDownload(const QString& url, const QString& localPath);
    // The size from a HEAD request; 0 when the reply has no length or no reply arrives in time.
    qint64 GetFileSize(const QUrl& url);

signals:
    void FileDownloadFinished();

public slots:
    void SubPartFinished();

private:
    QUrl m_url;
    int m_parts;
    int m_finishedParts = 0;
    qint64 m_fileSize = 0;
    QFile* m_file;
    int m_timeoutMs;
};
