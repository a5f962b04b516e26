/*
 * Downloads one URL into a file at the target path and checks a file's MD5. StartDownload clears
 * the last outcome, opens the target for writing and sends a GET. Each readyRead appends the bytes
 * that have arrived. On finished, the rest is drained and success is decided from the network
 * error, the HTTP status and whether every write went through. The file is then closed and
 * dowm_finish is emitted. The outcome stays in m_succeeded and m_error until the next start, and
 * the digest functions work on any path without a download.
 */
#include "DowmUrlFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QtDebug>

namespace {

// Bytes hashed per read, so a large file is never held in memory whole.
constexpr qint64 READ_PIECE_SIZE = 4096;

} // namespace

DowmUrlFile::DowmUrlFile(const QString& targetPath, const QString& url, QObject* parent)
    : QObject(parent)
    , m_targetPath(targetPath)
    , m_url(url)
{
}

DowmUrlFile::~DowmUrlFile()
{
    if (m_reply) {
        // Disconnecting first keeps the finished signal that abort raises from reaching
        // httpFinished while this object is being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
    delete m_file;
}

void DowmUrlFile::SetTransferTimeout(int milliseconds)
{
    m_transferTimeoutMs = milliseconds;
}

bool DowmUrlFile::StartDownload()
{
    m_succeeded = false;
    m_writeFailed = false;
    m_error.clear();
    QFile::remove(m_targetPath);
    m_file = new QFile(m_targetPath);
    if (!m_file->open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write %1: %2").arg(m_targetPath, m_file->errorString());
        delete m_file;
        m_file = nullptr;
        // The finish signal is emitted even when the file cannot be opened, so a listener always
        // hears the outcome, here with m_succeeded false.
        emit dowm_finish();
        return false;
    }

    if (!m_manager) {
        // Created once and parented to this object, then reused by every later start.
        m_manager = new QNetworkAccessManager(this);
    }
    QNetworkRequest request{QUrl(m_url)};
    request.setTransferTimeout(m_transferTimeoutMs);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &DowmUrlFile::httpFinished);
    connect(m_reply, &QNetworkReply::readyRead, this, &DowmUrlFile::httpReadyRead);
    return true;
}

void DowmUrlFile::httpReadyRead()
{
    // This runs both on readyRead and from httpFinished, after which the file and reply are gone.
    if (!m_file || !m_reply || !m_reply->isOpen()) {
        return;
    }
    const QByteArray data = m_reply->readAll();
    // A short write only marks the failure; reading goes on so the reply still drains, and
    // httpFinished reports it.
    if (m_file->write(data) != data.size()) {
        m_writeFailed = true;
    }
}

void DowmUrlFile::httpFinished()
{
    // Picks up any bytes that readyRead has not delivered yet, before the file is closed.
    httpReadyRead();
    // A reply with no HTTP status gives 0 here, which fails the 200–299 check below.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_reply->error() != QNetworkReply::NoError) {
        m_error = QStringLiteral("download of %1 failed: %2").arg(m_url, m_reply->errorString());
    } else if (status < 200 || status > 299) {
        m_error = QStringLiteral("download of %1 answered HTTP %2").arg(m_url).arg(status);
    } else if (m_writeFailed || !m_file->flush()) {
        m_error = QStringLiteral("cannot write %1: %2").arg(m_targetPath, m_file->errorString());
    } else {
        m_succeeded = true;
    }
    m_file->close();
    delete m_file;
    m_file = nullptr;
    // The reply is deleted later because this slot runs inside its own finished signal.
    m_reply->deleteLater();
    m_reply = nullptr;
    emit dowm_finish();
}

QString DowmUrlFile::getFileMd5(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "file open error.";
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    const qint64 total = file.size();
    qint64 done = 0;
    // A read that fails or returns nothing before the announced size ends the digest: the
    // file is unreadable, and an empty digest never matches.
    while (done < total) {
        const QByteArray piece = file.read(qMin(READ_PIECE_SIZE, total - done));
        if (piece.isEmpty()) {
            return QString();
        }
        hash.addData(piece);
        done += piece.size();
    }
    // Uppercase hex, for example "D41D8CD98F00B204E9800998ECF8427E" for an empty file.
    return QString::fromLatin1(hash.result().toHex().toUpper());
}

bool DowmUrlFile::CheckFileMd5(const QString& path, const QString& expected)
{
    const QString actual = getFileMd5(path);
    // The expected value is trimmed and compared case-insensitively, and an empty digest on either
    // side never matches.
    return !actual.isEmpty() && !expected.isEmpty() && actual.compare(expected.trimmed(), Qt::CaseInsensitive) == 0;
}
