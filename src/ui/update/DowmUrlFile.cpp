/*
 * Downloads one URL into one target file on the calling thread's event loop, and computes MD5
 * digests of files. StartDownload resets the per-download state, checks the URL, recreates the
 * target file and starts the GET. The reply's metadata, readyRead and finished signals then drive
 * the other three slots, which share m_file, m_reply, m_received and the failure flags.
 * httpFinished sets the result and error text, releases the file and reply, and emits dowm_finish.
 */
#include "DowmUrlFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QtDebug>

#include "IdentityNetworkAccess.h"

namespace {

// Upper bound on each read while hashing, so a large file is never held in memory whole.
constexpr qint64 READ_PIECE_SIZE = 4096;

} // namespace

DowmUrlFile::DowmUrlFile(const QString& targetPath, const QString& url, QObject* parent)
    : QObject(parent)
    , m_targetPath(targetPath)
    , m_url(url)
{
}

// Disconnecting first stops the abort's finished signal from reaching httpFinished on an object
// that is being destroyed.
DowmUrlFile::~DowmUrlFile()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    delete m_file;
}

void DowmUrlFile::SetTransferTimeout(int milliseconds)
{
    m_transferTimeoutMs = milliseconds;
}

void DowmUrlFile::SetMaximumSize(qint64 bytes)
{
    m_maximumSize = bytes;
}

bool DowmUrlFile::IsDownloadUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

bool DowmUrlFile::StartDownload()
{
    // Clears the previous run's result so that a second StartDownload on the same object starts
    // from nothing.
    m_succeeded = false;
    m_writeFailed = false;
    m_tooLarge = false;
    m_received = 0;
    m_error.clear();
    // Other schemes (file:, ftp:, data:) would hand a local file or anything else over as
    // the package.
    const QUrl url(m_url);
    if (!IsDownloadUrl(url)) {
        m_error = QStringLiteral("not an http or https URL: %1").arg(url.toString(QUrl::RemoveUserInfo));
        emit dowm_finish();
        return false;
    }
    // The old file is removed before the new one is opened, so a failed run never leaves the
    // previous content behind as if it were new.
    QFile::remove(m_targetPath);
    m_file = new QFile(m_targetPath);
    if (!m_file->open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write %1: %2").arg(m_targetPath, m_file->errorString());
        delete m_file;
        m_file = nullptr;
        emit dowm_finish();
        return false;
    }

    // One manager is created on first need, owned by this object, and reused for later downloads.
    if (!m_manager) {
        m_manager = new IdentityNetworkAccess(this);
    }
    QNetworkRequest request{url};
    request.setTransferTimeout(m_transferTimeoutMs);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &DowmUrlFile::httpFinished);
    connect(m_reply, &QNetworkReply::readyRead, this, &DowmUrlFile::httpReadyRead);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DowmUrlFile::httpMetaDataChanged);
    return true;
}

// A reply that announces more than the maximum is refused before its body comes.
void DowmUrlFile::httpMetaDataChanged()
{
    // A maximum of zero or less means no limit, so no check is made.
    if (!m_reply || m_maximumSize <= 0) {
        return;
    }
    const QVariant declared = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // A missing Content-Length gives an invalid QVariant and is let through; the byte count in
    // httpReadyRead still enforces the limit.
    if (declared.isValid() && declared.toLongLong() > m_maximumSize) {
        m_tooLarge = true;
        m_reply->abort();
    }
}

void DowmUrlFile::httpReadyRead()
{
    // After an abort this returns early, so nothing more is written once the download is known to
    // be too large.
    if (!m_file || !m_reply || !m_reply->isOpen() || m_tooLarge) {
        return;
    }
    const QByteArray data = m_reply->readAll();
    m_received += data.size();
    // The count is checked before writing. With a 1000-byte limit, a first piece of 600 bytes is
    // written, and a second piece of 500 makes 1100, which aborts the reply without writing that
    // piece.
    if (m_maximumSize > 0 && m_received > m_maximumSize) {
        m_tooLarge = true;
        m_reply->abort();
        return;
    }
    // A short write is remembered rather than acted on at once; httpFinished turns it into the
    // error.
    if (m_file->write(data) != data.size()) {
        m_writeFailed = true;
    }
}

void DowmUrlFile::httpFinished()
{
    // Drains anything still buffered in the reply before the result is judged.
    httpReadyRead();
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The checks run in order, so a reply aborted for its size reports that cause rather than the
    // resulting network error.
    if (m_tooLarge) {
        m_error = QStringLiteral("download of %1 is larger than %2 bytes").arg(m_url).arg(m_maximumSize);
    } else if (m_reply->error() != QNetworkReply::NoError) {
        m_error
            = QStringLiteral("download of %1 failed: %2").arg(m_url, IdentityNetworkAccess::FailureReason(*m_reply));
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
    // deleteLater, because this runs inside a slot called by the reply itself.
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
        // Example: a 10000-byte file is read as 4096 + 4096 + 1808.
        const QByteArray piece = file.read(qMin(READ_PIECE_SIZE, total - done));
        if (piece.isEmpty()) {
            return QString();
        }
        hash.addData(piece);
        done += piece.size();
    }
    // Example: the digest of an empty file is never computed this way; total is 0, so the loop is
    // skipped and the digest of no data is returned.
    return QString::fromLatin1(hash.result().toHex().toUpper());
}

bool DowmUrlFile::CheckFileMd5(const QString& path, const QString& expected)
{
    const QString actual = getFileMd5(path);
    // The expected digest is trimmed before the comparison, but the computed one needs no trimming
    // because it is built from hexadecimal digits only.
    return !actual.isEmpty() && !expected.isEmpty() && actual.compare(expected.trimmed(), Qt::CaseInsensitive) == 0;
}
