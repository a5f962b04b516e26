/*
 * Fetches one file in two stages. First it gets the file's size with a HEAD request, then it
 * downloads the file range by range, with one MultiDownloads per range writing into a single QFile
 * that the master owns. Each range runs in its own local event loop, and the loop over ranges
 * stops at the first range that fails. SubPartFinished counts the successful ranges, and once all
 * have succeeded it closes the file and emits FileDownloadFinished. StartFileDownload then checks
 * the size and removes the file on any failure.
 */
#include "MultiDownloadsMaster.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "IdentityNetworkAccess.h"
#include "MultiDownloads.h"

MultiDownloadsMaster::MultiDownloadsMaster(int parts, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
    , m_file(new QFile())
    , m_timeoutMs(MultiDownloads::DEFAULT_TIMEOUT_MS)
{
}

MultiDownloadsMaster::~MultiDownloadsMaster()
{
    delete m_file;
}

void MultiDownloadsMaster::SetTimeout(int milliseconds)
{
    m_timeoutMs = milliseconds;
}

bool MultiDownloadsMaster::StartFileDownload(const QString& url, const QString& localPath)
{
    m_finishedParts = 0;
    m_url = QUrl(url);
    // A part count below 1 or an empty path returns false before any request is sent; the finished
    // count has been reset first in either case.
    if (m_parts < 1 || localPath.isEmpty()) {
        return false;
    }
    m_fileSize = GetFileSize(m_url);
    if (m_fileSize <= 0) {
        qWarning().noquote() << "MultiDownloadsMaster: no size for" << url;
        return false;
    }
    m_file->setFileName(localPath);
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning().noquote() << "MultiDownloadsMaster: cannot write" << localPath;
        return false;
    }
    qDebug().noquote() << "Start download file from" << url;

    // Neighbouring ranges overlap by two bytes and the last one ends a byte past the file's end:
    // the overlap is written twice with the same bytes, and the server ends the last range at
    // the file's last byte.
    bool complete = true;
    for (int i = 0; i < m_parts && complete; ++i) {
        // Example: 10 bytes in 2 parts give bytes 0-5 and 4-10. The products are computed in 64
        // bits, since m_fileSize is qint64.
        const qint64 start = i * m_fileSize / m_parts - (i > 0 ? 1 : 0);
        const qint64 end = (i + 1) * m_fileSize / m_parts;
        auto* part = new MultiDownloads(i + 1, this);
        part->SetTimeout(m_timeoutMs);
        QEventLoop loop;
        connect(part, &MultiDownloads::DownloadFinished, this, &MultiDownloadsMaster::SubPartFinished);
        connect(part, &MultiDownloads::DownloadFinished, &loop, &QEventLoop::quit);
        part->StartDownload(m_url, m_file, start, end, m_fileSize);
        loop.exec();
        // The loop has quit on the part's DownloadFinished; SubPartFinished, connected first, has
        // already counted the part by then.
        complete = part->Succeeded();
        part->deleteLater();
    }
    // Whole ranges of the announced size cover the file; its size is checked all the same, so
    // that no hole is ever reported as a downloaded file.
    if (complete && m_file->size() != m_fileSize) {
        qWarning().noquote() << "MultiDownloadsMaster:" << url << "gave" << m_file->size() << "of" << m_fileSize
                             << "bytes";
        complete = false;
    }
    // On success the file is already closed, by SubPartFinished when the count reached m_parts.
    if (!complete) {
        m_file->close();
        m_file->remove();
        qWarning().noquote() << "MultiDownloadsMaster: download of" << url << "failed; nothing kept";
        return false;
    }
    return true;
}

qint64 MultiDownloadsMaster::GetFileSize(const QUrl& url)
{
    qDebug() << "Getting the file size...";
    IdentityNetworkAccess manager;
    QNetworkReply* reply = manager.head(QNetworkRequest(url));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    timer.start(m_timeoutMs);
    // A reply that finished before the connection was made will not signal again, so the loop is
    // entered only for a pending one.
    if (!reply->isFinished()) {
        loop.exec();
    }
    qint64 size = 0;
    if (reply->error() == QNetworkReply::NoError) {
        // A time-out aborts the reply, which then reports an error, so the size stays 0.
        size = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    }
    delete reply;
    qDebug() << "The file size is: " << size;
    return size;
}

void MultiDownloadsMaster::SubPartFinished()
{
    auto* part = qobject_cast<MultiDownloads*>(sender());
    // Failed parts are not counted, so the file is closed and the signal emitted only after
    // m_parts successes; a call whose sender is not a MultiDownloads counts as a success.
    if (part && !part->Succeeded()) {
        return;
    }
    ++m_finishedParts;
    if (m_finishedParts == m_parts) {
        m_file->close();
        emit FileDownloadFinished();
        qDebug() << "Download finished";
    }
}
