#include "iHttpUploadS.h"

#include <limits>
#include <memory>

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>

#include "CodePage.h"
#include "IdentityNetworkAccess.h"

namespace {

// 27 dashes and three numbers of a generator seeded with the current second.
QByteArray makeBoundary()
{
    QRandomGenerator generator(static_cast<quint32>(QDateTime::currentSecsSinceEpoch()));
    const quint32 first = generator.generate();
    const quint32 second = generator.generate();
    const quint32 third = generator.generate();
    return QByteArray(27, '-') + QByteArray::number(third) + QByteArray::number(second) + QByteArray::number(first);
}

// A part of the form with its two headers, in this order.
QHttpPart formPart(const QByteArray& disposition, const QByteArray& content = QByteArray())
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=" + disposition);
    part.setRawHeader("Content-Transfer-Encoding", "8bit");
    part.setBody(content);
    return part;
}

QByteArray quoted(const QString& text)
{
    return '"' + text.toLatin1() + '"';
}

} // namespace

iHttpUploadS::iHttpUploadS(QObject* parent)
    : QObject(parent)
    , m_manager(new IdentityNetworkAccess(this))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_manager, &QNetworkAccessManager::finished, this, &iHttpUploadS::replyFinished);
    connect(m_timer, &QTimer::timeout, this, &iHttpUploadS::handleTimeOut);
}

iHttpUploadS::~iHttpUploadS()
{
    // The subclass is gone already: nothing may call back into OnFinished from here.
    disconnect(m_manager, nullptr, this, nullptr);
    detachReply();
}

bool iHttpUploadS::checkUrl(const QUrl& url)
{
    if (!url.isValid()) {
        failBeforeSend(QStringLiteral("Error:URL has specify a invalid name."));
        return false;
    }
    if (url.scheme() != QLatin1String("http")) {
        failBeforeSend(QStringLiteral("Error:URL must start with 'http:'"));
        return false;
    }
    if (url.path().isEmpty()) {
        failBeforeSend(QStringLiteral("Error:URL's path is empty."));
        return false;
    }
    return true;
}

void iHttpUploadS::failBeforeSend(const QString& text)
{
    setErrorMessage(text);
    emit signal_loop_quit();
}

bool iHttpUploadS::UploadFile(const QUrl& url,
    const QMap<QString, QString>& fields,
    const QMap<QString, QString>& files,
    const QString& token,
    bool patch)
{
    if (!checkUrl(url)) {
        return false;
    }

    // The body streams from the files while it is sent: a job archive is never held in memory.
    // Each part is "--" boundary CRLF, its headers, CRLF, its content, CRLF; the last boundary
    // ends with "--" CRLF.
    QByteArray boundary;
    auto body = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    try {
        boundary = makeBoundary();
        body->setBoundary(boundary);
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            if (it.value().isEmpty()) {
                continue;
            }
            body->append(formPart(quoted(it.key()), it.value().toUtf8()));
        }
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QFileInfo info(it.value());
            if (!info.exists() || info.size() == 0) {
                failBeforeSend(QStringLiteral("Error:error file path"));
                return false;
            }
            auto* file = new QFile(it.value(), body.get());
            if (!file->open(QIODevice::ReadOnly)) {
                failBeforeSend(QStringLiteral("Error:error file open"));
                return false;
            }
            QHttpPart part = formPart(quoted(it.key()) + "; filename=" + quoted(it.value()));
            part.setBodyDevice(file);
            body->append(part);
        }
    } catch (...) {
        failBeforeSend(QStringLiteral("Error:error try chtch"));
        return false;
    }

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("multipart/form-data; boundary=" + boundary));
    if (!token.isEmpty()) {
        request.setRawHeader("Authorization", platform::toLocal(QStringLiteral("Token  ") + token));
    }

    detachReply();
    // From here on the reply owns the body.
    QHttpMultiPart* sent = body.release();
    QNetworkReply* reply
        = patch ? m_manager->sendCustomRequest(request, "PATCH", sent) : m_manager->post(request, sent);
    sent->setParent(reply);
    startReply(reply);
    return true;
}

bool iHttpUploadS::UploadRaw(const QUrl& url, const QString& path)
{
    // The URL checks share their texts with UploadFile but, as before, send no signal.
    if (!url.isValid()) {
        setErrorMessage(QStringLiteral("Error:URL has specify a invalid name."));
        return false;
    }
    if (url.scheme() != QLatin1String("http")) {
        setErrorMessage(QStringLiteral("Error:URL must start with 'http:'"));
        return false;
    }
    if (url.path().isEmpty()) {
        setErrorMessage(QStringLiteral("Error:URL's path is empty."));
        return false;
    }
    if (path.isEmpty()) {
        setErrorMessage(QStringLiteral("Error:invalid filePath."));
        return false;
    }
    m_url = url;
    m_path = path;
    // Sent straight from the file, which the reply owns.
    auto* file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        setErrorMessage(QStringLiteral("Error:Cannot open file."));
        return false;
    }

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    detachReply();
    QNetworkReply* reply = m_manager->post(request, file);
    file->setParent(reply);
    startReply(reply);
    return true;
}

void iHttpUploadS::startReply(QNetworkReply* reply)
{
    m_reply = reply;
    m_replyData.clear();
    m_replyTooLarge = false;
    m_httpStatus = 0;
    m_busy = true;
    connect(reply, &QNetworkReply::uploadProgress, this, &iHttpUploadS::replayUploadProgress);
    connect(reply, &QNetworkReply::downloadProgress, this, &iHttpUploadS::replyProgress);
    connect(reply, &QNetworkReply::errorOccurred, this, &iHttpUploadS::slotError);
    connect(reply, &QNetworkReply::finished, this, &iHttpUploadS::httpFinished);
    restartTimer();
}

void iHttpUploadS::detachReply()
{
    if (m_reply == nullptr) {
        return;
    }
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning()) {
        reply->abort();
    }
    reply->deleteLater();
}

QByteArray iHttpUploadS::GetReplyData() const
{
    return m_replyData;
}

int iHttpUploadS::GetHttpStatus() const
{
    return m_httpStatus;
}

QString iHttpUploadS::GetErrorMessage() const
{
    return m_errorMessage;
}

void iHttpUploadS::setErrorMessage(const QString& text)
{
    qDebug().noquote() << text;
    m_errorMessage = text;
}

void iHttpUploadS::SetTimeout(int seconds)
{
    // The timer counts milliseconds in an int.
    constexpr int MAX_SECONDS = std::numeric_limits<int>::max() / 1000;
    m_timeoutSeconds = seconds > 0 ? qMin(seconds, MAX_SECONDS) : DEFAULT_TIMEOUT_SECONDS;
}

void iHttpUploadS::Reset()
{
    m_error = false;
    m_errorMessage.clear();
    m_timer->stop();
}

void iHttpUploadS::restartTimer()
{
    m_timer->stop();
    m_timer->start(m_timeoutSeconds * 1000);
}

void iHttpUploadS::replyFinished(QNetworkReply* reply)
{
    completeReply(reply);
}

void iHttpUploadS::httpFinished()
{
    completeReply(qobject_cast<QNetworkReply*>(sender()));
}

// The manager's and the reply's finish signals both lead here; only the first one for the
// current reply counts, and a reply given up after a time-out is ignored.
void iHttpUploadS::completeReply(QNetworkReply* reply)
{
    if (!m_busy || reply == nullptr || reply != m_reply) {
        return;
    }
    m_busy = false;
    m_timer->stop();
    // An answer given up for its size is left unread.
    m_replyData = m_replyTooLarge ? QByteArray() : reply->read(MAX_REPLY_BYTES);
    m_httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    emit signal_loop_quit();
    qDebug("upload finished");
    OnFinished(m_error ? 1 : 0);
}

void iHttpUploadS::replayUploadProgress(qint64 done, qint64 total)
{
    if (!m_busy) {
        return;
    }
    OnProgress(done, total);
    restartTimer();
}

void iHttpUploadS::replyProgress(qint64 received, qint64 total)
{
    if (!m_busy || sender() != m_reply || (received <= MAX_REPLY_BYTES && total <= MAX_REPLY_BYTES)) {
        return;
    }
    setErrorMessage(QStringLiteral("Error:the answer is larger than %1 bytes").arg(MAX_REPLY_BYTES));
    m_error = true;
    m_replyTooLarge = true;
    m_reply->abort(); // finishes the reply: its end is reported as failed
}

void iHttpUploadS::slotError(QNetworkReply::NetworkError code)
{
    qDebug() << "error:" << static_cast<int>(code);
    if (m_error && code == QNetworkReply::OperationCanceledError) {
        return; // given up here, with its reason already set
    }
    const auto* reply = qobject_cast<QNetworkReply*>(sender());
    const QString encoded = reply != nullptr ? IdentityNetworkAccess::EncodedReplyError(*reply) : QString();
    setErrorMessage(encoded.isEmpty() ? QStringLiteral("Error:NetworkError code:%1").arg(static_cast<int>(code))
                                      : QStringLiteral("Error:") + encoded);
    m_error = true;
}

void iHttpUploadS::slotReadyRead()
{
    if (!m_busy || m_reply == nullptr) {
        return;
    }
    if (m_file.isOpen()) {
        const QByteArray bytes = m_reply->readAll();
        if (m_file.write(bytes) != bytes.size()) {
            setErrorMessage(QStringLiteral("Error:error file write"));
            m_error = true;
        }
    }
    restartTimer();
}

void iHttpUploadS::handleTimeOut()
{
    if (!m_busy) {
        return;
    }
    qDebug("time out..");
    m_busy = false;
    m_timer->stop();
    if (m_file.isOpen()) {
        m_file.close();
    }
    m_error = true;
    // The reply is given up for good, so a late answer cannot finish the upload a second time;
    // the waiting caller is released like after any other end.
    detachReply();
    m_replyData.clear();
    OnFinished(1);
    emit signal_loop_quit();
}
