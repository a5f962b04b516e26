#include "MultiDownloads.h"

#include <QDebug>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

namespace {

// Reads "bytes <first>-<last>/<total>", total "*" when the size is not known (-1). False for
// any other form, for a number that does not fit into 64 bits (which would read as 0), and for
// a range that is inverted or reaches past the total.
bool parseContentRange(const QString& text, qint64* first, qint64* last, qint64* total)
{
    static const QRegularExpression pattern(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) {
        return false;
    }
    bool firstOk = false;
    bool lastOk = false;
    bool totalOk = true;
    *first = match.captured(1).toLongLong(&firstOk);
    *last = match.captured(2).toLongLong(&lastOk);
    *total = match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong(&totalOk);
    return firstOk && lastOk && totalOk && *first <= *last && (*total < 0 || *last < *total);
}

} // namespace

MultiDownloads::MultiDownloads(int part, QObject* parent)
    : QObject(parent)
    , m_part(part)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(DEFAULT_TIMEOUT_MS);
    connect(&m_timer, &QTimer::timeout, this, [this] { fail(QStringLiteral("time out")); });
}

MultiDownloads::~MultiDownloads()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void MultiDownloads::SetIndex(int part)
{
    m_part = part;
}

void MultiDownloads::SetTimeout(int milliseconds)
{
    m_timer.setInterval(milliseconds);
}

void MultiDownloads::StartDownload(const QUrl& url, QFile* file, qint64 start, qint64 end, qint64 fileSize)
{
    if (!file) {
        return;
    }
    m_start = start;
    m_end = end;
    m_fileSize = fileSize;
    m_written = 0;
    m_expected = -1;
    m_checked = false;
    m_failed = false;
    m_succeeded = false;
    m_finishing = false;
    m_file = file;
    QNetworkRequest request(url);
    request.setRawHeader("Range", QStringLiteral("bytes=%1-%2").arg(start).arg(end).toLatin1());
    m_reply = m_manager.get(request);
    qDebug() << "Part" << m_part << "start download";
    connect(m_reply, &QNetworkReply::finished, this, &MultiDownloads::FinishedSlot);
    connect(m_reply, &QNetworkReply::readyRead, this, &MultiDownloads::HttpReadyRead);
    m_timer.start();
}

// The server must answer with the whole range asked for, cut only by the end of the file, of a
// file of the size the download expects: anything else would put bytes at the wrong place in
// the file or leave a hole in it.
bool MultiDownloads::acceptsReply()
{
    if (m_checked) {
        return !m_failed;
    }
    m_checked = true;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString range = QString::fromLatin1(m_reply->rawHeader("Content-Range"));
    qint64 first = 0;
    qint64 sentLast = 0;
    qint64 total = -1;
    const bool parsed = parseContentRange(range, &first, &sentLast, &total);
    const qint64 last = total >= 0 ? qMin(m_end, total - 1) : m_end;
    if (status != 206 || !parsed || first != m_start || sentLast != last || last < m_start
        || (m_fileSize >= 0 && total != m_fileSize)) {
        fail(QStringLiteral("the server did not answer with bytes %1-%2 (status %3, range \"%4\")")
                 .arg(m_start)
                 .arg(m_end)
                 .arg(status)
                 .arg(range));
        return false;
    }
    m_expected = sentLast - m_start + 1;
    return true;
}

void MultiDownloads::HttpReadyRead()
{
    if (!m_reply || m_failed || !acceptsReply()) {
        return;
    }
    const QByteArray bytes = m_reply->readAll();
    if (m_written + bytes.size() > m_expected) {
        fail(QStringLiteral("more bytes than the range holds"));
        return;
    }
    if (!m_file->seek(m_start + m_written) || m_file->write(bytes) != bytes.size()) {
        fail(QStringLiteral("cannot write the file"));
        return;
    }
    m_written += bytes.size();
    m_timer.start();
}

void MultiDownloads::FinishedSlot()
{
    if (!m_reply || m_finishing) {
        return;
    }
    m_finishing = true;
    m_timer.stop();
    if (!m_failed) {
        HttpReadyRead();
    }
    if (!m_failed && m_reply->error() != QNetworkReply::NoError) {
        m_failed = true;
        qWarning().noquote() << "MultiDownloads: part" << m_part
                             << "failed:" << IdentityNetworkAccess::FailureReason(*m_reply);
    }
    m_succeeded = !m_failed && m_checked && m_written == m_expected;
    if (m_file) {
        m_file->flush();
    }
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_reply = nullptr;
    m_file = nullptr;
    m_finishing = false;
    qDebug() << "Part" << m_part << "download finished";
    emit DownloadFinished();
}

void MultiDownloads::fail(const QString& reason)
{
    if (m_failed || !m_reply) {
        return;
    }
    m_failed = true;
    qWarning().noquote() << "MultiDownloads: part" << m_part << "failed:" << reason;
    // The reply's finish follows the abort and ends the part (unless it is ending already).
    if (!m_finishing) {
        m_reply->abort();
    }
}
