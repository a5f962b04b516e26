#include "iHttpDownloadS.h"

#include <cerrno>
#include <limits>
#include <mutex>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSet>
#include <QStorageInfo>
#include <QTimer>

#include "IdentityNetworkAccess.h"

namespace {

// A chain of more "location" answers than this ends the download as failed.
const int MAX_REDIRECTS = 9;
const QString WORKING_SUFFIX = QStringLiteral(".part");
// The most bytes a reply holds in memory before they are written. Beyond it the network stack
// stops reading from the socket, so a server faster than the disk (or than this thread) waits
// in the network instead of filling memory.
const qint64 READ_BUFFER_BYTES = 1024 * 1024;

// Whether a write that failed with errno errorCode into a file of folder failed for want of room:
// the error says so, or the disk has less left than a read buffer (the error is not always the
// write's own once the file layer has handled it).
bool isDiskFull(int errorCode, const QString& folder)
{
    if (errorCode == ENOSPC || errorCode == EDQUOT) {
        return true;
    }
    const QStorageInfo disk(folder);
    return disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < READ_BUFFER_BYTES;
}

QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The folder with symbolic links resolved when it exists, else its cleaned absolute path.
QString resolvedFolder(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? cleanAbsolute(folder) : canonical;
}

// Working files that downloads of this process write now, on any thread. Two downloads into
// one target at the same time (two workers, two loop downloaders) each get a working file of
// their own, so neither removes or moves the other's bytes; the later finish replaces the
// earlier one's file with its own whole file.
class WorkingFiles
{
public:
    // Never destroyed: a downloader destroyed during exit may still give its name back.
    static WorkingFiles& instance()
    {
        static WorkingFiles* files = new WorkingFiles;
        return *files;
    }

    // target + ".part", or target + ".<n>.part" while that is in use.
    QString claim(const QString& localPath)
    {
        const QString base = cleanAbsolute(localPath);
        std::lock_guard<std::mutex> lock(m_lock);
        QString path = base + WORKING_SUFFIX;
        for (int n = 1; m_inUse.contains(path); ++n) {
            path = base + QStringLiteral(".%1").arg(n) + WORKING_SUFFIX;
        }
        m_inUse.insert(path);
        return path;
    }

    // Moves a finished working file into place, replacing an older target. Under the lock, so
    // that two finishes of one target on two threads cannot both remove the target first and
    // then find it taken when they rename.
    bool place(QFile& working, const QString& localPath)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        QFile::remove(localPath);
        return working.rename(localPath);
    }

    void release(const QString& path)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_inUse.remove(path);
    }

private:
    std::mutex m_lock;
    QSet<QString> m_inUse;
};

} // namespace

iHttpDownloadS::iHttpDownloadS(QObject* parent, QObject* progressBar)
    : QObject(parent)
    , m_manager(new IdentityNetworkAccess(this))
    , m_timer(new QTimer(this))
    , m_progressBar(progressBar)
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &iHttpDownloadS::handleTimeOut);
    connect(m_manager, &QNetworkAccessManager::finished, this, &iHttpDownloadS::replyFinished);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    connect(m_manager, &QNetworkAccessManager::networkAccessibleChanged, this,
        &iHttpDownloadS::slot_networkAccessibleChanged);
    QT_WARNING_POP
}

iHttpDownloadS::~iHttpDownloadS()
{
    dropReply();
    if (m_file.isOpen()) {
        m_file.close();
        m_file.remove();
    }
    releaseWorkingFile();
}

QString iHttpDownloadS::WorkingPath(const QString& localPath)
{
    return localPath + WORKING_SUFFIX;
}

bool iHttpDownloadS::StartDownload(const QUrl& url, const QString& localPath)
{
    // "http:" + "start,end" + a complete URL: a ranged download of the complete URL.
    const QString path = url.path();
    const int inner = path.indexOf(QStringLiteral("http:"), 0, Qt::CaseInsensitive);
    if (inner >= 2) {
        const QStringList bounds = path.left(inner).split(QLatin1Char(','));
        qint64 start = 0;
        qint64 end = -1;
        if (bounds.size() >= 2) {
            start = bounds.at(0).toLongLong();
            end = bounds.at(1).toLongLong();
        }
        return StartSliceDownload(QUrl(path.mid(inner)), localPath, start, end);
    }
    m_ranged = false;
    return begin(url, localPath);
}

bool iHttpDownloadS::StartSliceDownload(const QUrl& url, const QString& localPath, qint64 start, qint64 end)
{
    m_ranged = true;
    m_sliceStart = start;
    m_sliceEnd = end;
    return begin(url, localPath);
}

bool iHttpDownloadS::begin(const QUrl& url, const QString& localPath)
{
    if (!checkUrlAndFile(url, localPath)) {
        m_error = true;
        m_failure = Failure::Other;
        finish(false);
        return false;
    }
    m_url = url;
    m_localPath = localPath;
    m_sliceWritten = 0;
    sendRequest();
    return true;
}

bool iHttpDownloadS::checkUrlAndFile(const QUrl& url, const QString& localPath)
{
    if (!url.isValid()) {
        m_errorMessage = QStringLiteral("Error:URL has specify a invalid name.");
        return false;
    }
    if (url.scheme() != QLatin1String("http")) {
        m_errorMessage = QStringLiteral("Error:URL must start with 'http:'");
        return false;
    }
    if (url.path().isEmpty()) {
        m_errorMessage = QStringLiteral("Error:URL's path is empty.");
        return false;
    }
    if (localPath.isEmpty() || !isInsideTargetFolder(localPath)) {
        m_errorMessage = QStringLiteral("Error:invalid filePath.");
        return false;
    }
    // After a redirect the working file is already open and still empty of the redirect's body.
    if (m_file.isOpen()) {
        return true;
    }

    // A left-over working file (or a link planted under its name) is replaced, never followed.
    releaseWorkingFile();
    m_workingPath = WorkingFiles::instance().claim(localPath);
    QFile::remove(m_workingPath);
    if (m_ranged && QFileInfo(localPath).isFile() && !QFile::copy(localPath, m_workingPath)) {
        m_errorMessage = QStringLiteral("Error:Cannot open file.");
        releaseWorkingFile();
        return false;
    }
    m_file.setFileName(m_workingPath);
    if (!m_file.open(QIODevice::ReadWrite)) {
        m_errorMessage = QStringLiteral("Error:Cannot open file.");
        QFile::remove(m_workingPath);
        releaseWorkingFile();
        return false;
    }
    return true;
}

bool iHttpDownloadS::isInsideTargetFolder(const QString& localPath) const
{
    if (m_targetFolder.isEmpty()) {
        return true;
    }
    const QFileInfo target(cleanAbsolute(localPath));
    if (target.fileName().isEmpty()) {
        return false;
    }
    const QString root = resolvedFolder(m_targetFolder) + QLatin1Char('/');
    const QString parent = resolvedFolder(target.absolutePath()) + QLatin1Char('/');
    return parent.startsWith(root);
}

void iHttpDownloadS::sendRequest()
{
    QNetworkRequest request(m_url);
    // Redirects are followed here, by "location", so that each hop passes the URL check.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (m_ranged) {
        QString range = QStringLiteral("bytes=%1-").arg(m_sliceStart);
        if (m_sliceEnd > m_sliceStart) {
            range += QString::number(m_sliceEnd);
        }
        request.setRawHeader("Range", range.toLatin1());
    }
    DecorateRequest(request);

    m_redirectPending = false;
    m_metaDataSeen = false;
    m_replyChecked = false;
    m_replyBytes = 0;
    m_tooLarge = false;
    m_failure = Failure::None;
    m_total = 0;
    m_reply = m_manager->get(request);
    m_reply->setReadBufferSize(READ_BUFFER_BYTES);
    connect(m_reply,
        &QNetworkReply::readyRead,
        this,
        m_ranged ? &iHttpDownloadS::slotReadyRead_Slice : &iHttpDownloadS::slotReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &iHttpDownloadS::replayDownloadProgress);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &iHttpDownloadS::slotError);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &iHttpDownloadS::slotMetaDataChanged);
    connect(m_reply, &QNetworkReply::finished, this, &iHttpDownloadS::httpFinished);
    restartTimer();
}

bool iHttpDownloadS::isCurrentReply() const
{
    return m_reply && sender() == m_reply;
}

void iHttpDownloadS::restartTimer()
{
    m_timer->stop();
    if (m_timeoutMs > 0) {
        m_timer->start(m_timeoutMs);
    }
}

void iHttpDownloadS::dropReply()
{
    if (!m_reply) {
        return;
    }
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void iHttpDownloadS::replayDownloadProgress(qint64 done, qint64 total)
{
    if (!isCurrentReply() || m_redirectPending) {
        return;
    }
    m_total = total;
    OnProgress(done, total);
    if (m_progressBar && total > 0) {
        const auto clamped = [](qint64 value) {
            return static_cast<int>(qBound<qint64>(0, value, std::numeric_limits<int>::max()));
        };
        m_progressBar->setProperty("maximum", clamped(total));
        m_progressBar->setProperty("value", clamped(done));
    }
}

void iHttpDownloadS::slotMetaDataChanged()
{
    if (!isCurrentReply() || m_metaDataSeen) {
        return;
    }
    m_metaDataSeen = true;
    const auto headers = m_reply->rawHeaderPairs();
    for (const auto& header : headers) {
        if (header.first.toLower() == "location") {
            ++m_redirectCount;
            m_redirectPending = true;
            // A relative location is taken against the URL that answered.
            m_url = m_url.resolved(QUrl(QString::fromUtf8(header.second)));
            qDebug().noquote() << "DownUrlFile::slotMetaDataChanged ()===>location change,to=>\n" << m_url.path();
            return;
        }
    }
    // A server that ignores the range answers 200 with the whole file: it replaces the
    // working copy instead of landing at the range's offset.
    if (m_ranged && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        m_sliceStart = 0;
        m_sliceWritten = 0;
        m_file.resize(0);
    }
    // A file announced larger than the bound is not fetched at all.
    bool known = false;
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (m_maxBytes > 0 && known && announced > m_maxBytes) {
        refuseTooLarge();
    }
}

void iHttpDownloadS::markTooLarge()
{
    m_error = true;
    m_tooLarge = true;
    m_failure = Failure::TooLarge;
    m_errorMessage = QStringLiteral("Error:file larger than %1 bytes.").arg(m_maxBytes);
}

void iHttpDownloadS::refuseTooLarge()
{
    markTooLarge();
    // The end comes through httpFinished, which aborting the reply calls.
    if (m_reply) {
        m_reply->abort();
    }
}

void iHttpDownloadS::slotError(QNetworkReply::NetworkError code)
{
    if (!isCurrentReply()) {
        return;
    }
    qDebug() << "error:" << code;
    m_error = true;
    if (m_tooLarge) { // the abort of a refused reply
        return;
    }
    const QString encoded = IdentityNetworkAccess::EncodedReplyError(*m_reply);
    m_errorMessage = encoded.isEmpty() ? QStringLiteral("Error:NetworkError code:%1").arg(static_cast<int>(code))
                                       : QStringLiteral("Error:") + encoded;
}

void iHttpDownloadS::slotReadyRead()
{
    if (!isCurrentReply()) {
        return;
    }
    writeArrived(m_reply->readAll());
    chunkTaken();
}

void iHttpDownloadS::slotReadyRead_Slice()
{
    if (!isCurrentReply()) {
        return;
    }
    takeArrived();
    chunkTaken();
}

void iHttpDownloadS::takeArrived()
{
    // A ranged answer lands at its place in the file, after what it has written so far.
    if (m_ranged && m_file.isOpen() && !m_redirectPending) {
        m_file.seek(m_sliceStart + m_sliceWritten);
    }
    writeArrived(m_reply->readAll());
}

void iHttpDownloadS::chunkTaken()
{
    if (m_error && m_tooLarge) {
        refuseTooLarge();
        return;
    }
    if (m_error && (m_failure == Failure::DiskFull || m_failure == Failure::WriteFailed)) {
        // Nothing more can be kept: the end comes through httpFinished, which aborting calls.
        m_reply->abort();
        return;
    }
    restartTimer();
}

void iHttpDownloadS::writeArrived(const QByteArray& data)
{
    // The body of a redirect answer is not part of the file.
    if (data.isEmpty() || m_redirectPending || !m_file.isOpen() || m_failure != Failure::None) {
        return;
    }
    if (m_maxBytes > 0 && m_replyBytes + data.size() > m_maxBytes) {
        // Nothing beyond the bound reaches the disk; the download fails.
        markTooLarge();
        return;
    }
    errno = 0;
    const qint64 written = m_file.write(data);
    if (written != data.size()) {
        failWrite(errno);
        return;
    }
    m_sliceWritten += written;
    m_replyBytes += written;
}

void iHttpDownloadS::replyFinished(QNetworkReply* reply)
{
    if (!reply || reply != m_reply || m_replyChecked) {
        return;
    }
    m_replyChecked = true;
    takeArrived();
    // A failed reply and the answer to be redirected have nothing to check.
    if (m_error || m_redirectPending) {
        return;
    }
    // A total of -1 (no length announced) accepts any non-empty body.
    if (m_replyBytes == 0) {
        qDebug() << "Nothing be downloaded.";
        m_error = true;
    } else if (m_total == 0 || (m_total > 0 && m_replyBytes < m_total)) {
        qDebug() << "Not all be downloaded.";
        m_error = true;
    }
}

void iHttpDownloadS::httpFinished()
{
    if (!isCurrentReply()) {
        return;
    }
    QNetworkReply* reply = m_reply;
    // The manager reports a finished reply first; should its report not have come, the check
    // runs here.
    replyFinished(reply);
    m_reply = nullptr;
    reply->deleteLater();
    m_timer->stop();

    if (m_error) {
        finish(false);
        return;
    }
    if (m_redirectPending) {
        if (m_redirectCount <= MAX_REDIRECTS) {
            begin(m_url, m_localPath);
            return;
        }
        m_error = true;
        m_errorMessage = QStringLiteral("Error:too many redirects.");
        finish(false);
        return;
    }
    finish(!m_error);
}

void iHttpDownloadS::handleTimeOut()
{
    qDebug() << "time out...";
    m_timer->stop();
    // The reply is stopped too, so that it cannot finish the download a second time.
    dropReply();
    m_error = true;
    finish(false);
}

void iHttpDownloadS::slot_networkAccessibleChanged(int accessibility)
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const bool lost = accessibility == QNetworkAccessManager::NotAccessible;
    QT_WARNING_POP
    // An idle downloader has no download to end, and nothing to report.
    if (!lost || !m_reply) {
        return;
    }
    dropReply();
    m_error = true;
    m_errorMessage = QStringLiteral("Error:NetworkError code:%1").arg(QStringLiteral("NetworkAccessibility:no..."));
    finish(false);
}

void iHttpDownloadS::cancelDownload()
{
    qDebug() << "cancelDownload...";
    const bool busy = m_reply != nullptr;
    m_error = true;
    dropReply();
    m_errorMessage = QStringLiteral("Error:NetworkError code:%1").arg(QStringLiteral("user cancel..."));
    if (busy) {
        finish(false);
    } else if (m_file.isOpen()) {
        m_file.close();
        m_file.remove();
        releaseWorkingFile();
    }
}

void iHttpDownloadS::failWrite(int errorCode)
{
    m_error = true;
    if (m_failure != Failure::None && m_failure != Failure::Other) {
        return; // the first reason stands
    }
    m_failure
        = isDiskFull(errorCode, QFileInfo(m_file.fileName()).absolutePath()) ? Failure::DiskFull : Failure::WriteFailed;
    m_errorMessage = m_failure == Failure::DiskFull ? QStringLiteral("Error:No space left to write file.")
                                                    : QStringLiteral("Error:Cannot write file.");
}

void iHttpDownloadS::finish(bool ok)
{
    m_timer->stop();
    if (m_file.isOpen()) {
        // A file whose last bytes did not reach the disk is short: never placed as finished.
        errno = 0;
        if (!m_file.flush() && ok) {
            failWrite(errno);
            ok = false;
        }
        errno = 0;
        m_file.close();
        if (m_file.error() != QFileDevice::NoError && ok) {
            failWrite(errno);
            ok = false;
        }
        if (ok) {
            // The finished file replaces an older one in one step.
            if (!WorkingFiles::instance().place(m_file, m_localPath)) {
                m_errorMessage = QStringLiteral("Error:Cannot open file.");
                ok = false;
                m_error = true;
            }
        }
        if (!ok) {
            m_file.remove();
        }
    } else {
        ok = false;
    }
    if (!ok && m_failure == Failure::None) {
        m_failure = Failure::Other;
    }
    releaseWorkingFile();
    OnFinished(ok ? 0 : 1);
}

iHttpDownloadS::Failure iHttpDownloadS::LastFailure() const
{
    return m_failure;
}

qint64 iHttpDownloadS::WrittenBytes() const
{
    return m_replyBytes;
}

QString iHttpDownloadS::GetErrorMessage() const
{
    return m_errorMessage;
}

void iHttpDownloadS::setErrorMessage(const QString& text)
{
    m_errorMessage = text;
}

void iHttpDownloadS::SetTimeout(int seconds)
{
    m_timeoutMs = seconds > 0 ? seconds * 1000 : 0;
}

void iHttpDownloadS::SetTimeoutMs(int milliseconds)
{
    m_timeoutMs = milliseconds > 0 ? milliseconds : 0;
}

void iHttpDownloadS::Reset()
{
    m_total = 0;
    m_error = false;
    m_progressBar = nullptr;
    m_timer->stop();
    m_redirectPending = false;
    m_redirectCount = 0;
}

void iHttpDownloadS::SetTargetFolder(const QString& folder)
{
    m_targetFolder = folder;
}

void iHttpDownloadS::SetMaxBytes(qint64 bytes)
{
    m_maxBytes = bytes > 0 ? bytes : 0;
}

void iHttpDownloadS::releaseWorkingFile()
{
    if (!m_workingPath.isEmpty()) {
        WorkingFiles::instance().release(m_workingPath);
        m_workingPath.clear();
    }
}
