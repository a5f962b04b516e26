#pragma once

#include <QObject>
#include <QTimer>

#include "IdentityNetworkAccess.h"

class QFile;
class QNetworkReply;
class QUrl;

// One byte range of a segmented download: a ranged GET whose bytes are written into the shared
// file at their own offsets. Lives on the thread that runs its event loop.
//
// The part succeeds only when the server answered with exactly the requested range (status 206,
// a Content-Range from the part's start to its end, or to the file's last byte when the range
// reaches past it, of a file of the expected size) and every byte of it arrived; a server that
// ignores the range, or answers with a part of it, gets nothing written. A part that receives
// nothing for the time-out is aborted.
class MultiDownloads final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MultiDownloads)

public:
    static constexpr int DEFAULT_TIMEOUT_MS = 130 * 1000;

    explicit MultiDownloads(int part, QObject* parent = nullptr);
    ~MultiDownloads() override;

    void SetIndex(int part);
    void SetTimeout(int milliseconds);
    // Requests bytes start to end (both included) into file; nothing happens without a file.
    // fileSize, when not negative, is the size the answer's Content-Range must name.
    void StartDownload(const QUrl& url, QFile* file, qint64 start, qint64 end, qint64 fileSize = -1);
    // After DownloadFinished: whether the whole range arrived.
    bool Succeeded() const { return m_succeeded; }

signals:
    void DownloadFinished();

public slots:
    void FinishedSlot();
    void HttpReadyRead();

private:
    bool acceptsReply();
    void fail(const QString& reason);

    IdentityNetworkAccess m_manager;
    QNetworkReply* m_reply = nullptr;
    QFile* m_file = nullptr;
    int m_part = 0;
    qint64 m_written = 0;
    qint64 m_start = 0;
    qint64 m_end = 0;
    qint64 m_fileSize = -1;
    qint64 m_expected = -1; // bytes the server announced for the range; -1 before its headers
    bool m_checked = false;
    bool m_failed = false;
    bool m_succeeded = false;
    bool m_finishing = false; // FinishedSlot runs (an abort inside it must not end the part again)
    QTimer m_timer;
};
