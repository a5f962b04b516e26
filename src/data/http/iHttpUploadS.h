#pragma once

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QTimer;

// Sends local files to a web service as one "multipart/form-data" request (POST, or PATCH on
// request) on the event loop of the thread that owns the uploader. It owns its network access
// manager, the request in progress, the server's answer, the last error text and the time-out
// timer, which restarts with every progress report. Subclasses report the end and the
// progress through OnFinished and OnProgress.
//
// A caller that waits connects signal_loop_quit() to a local event loop, calls UploadFile and
// runs the loop only when it returned true; the signal comes exactly once per send: when the
// reply finishes or when the time-out ends the upload (the reply is then aborted). Afterwards
// GetReplyData holds the answer, empty after a time-out. The HTTP status and the content are
// not judged here.
//
// Only "http" URLs are accepted. The token never reaches the debug output.
class iHttpUploadS : public QObject
{
    Q_OBJECT

public:
    static constexpr int DEFAULT_TIMEOUT_SECONDS = 130;
    // The service answers an upload with a short JSON text: a longer answer is refused
    // (the upload fails) as soon as it passes this, so it never fills the memory.
    static constexpr qint64 MAX_REPLY_BYTES = 4 * 1024 * 1024;

    explicit iHttpUploadS(QObject* parent = nullptr);
    ~iHttpUploadS() override;
    Q_DISABLE_COPY_MOVE(iHttpUploadS)

    // Builds the body (form fields with a non-empty value, then files, each group in ascending
    // order of field name) and sends it; a non-empty token goes out as "Authorization: Token  "
    // + token. True when the request was sent. On failure the error message is set and
    // signal_loop_quit() has been emitted before the return.
    bool UploadFile(const QUrl& url,
        const QMap<QString, QString>& fields,
        const QMap<QString, QString>& files,
        const QString& token,
        bool patch = false);
    // Posts one file as the raw body ("application/octet-stream"). False on failure, with the
    // error message set and no signal.
    bool UploadRaw(const QUrl& url, const QString& path);

    QByteArray GetReplyData() const;
    // The HTTP status of the last answer; 0 when none came (no answer, a time-out).
    int GetHttpStatus() const;
    QString GetErrorMessage() const;
    // Writes the text to the debug output and keeps it as the error message.
    void setErrorMessage(const QString& text);
    // Seconds without a progress report after which an upload is given up. A value that is not
    // above 0 restores the default: every upload has a time-out.
    void SetTimeout(int seconds);
    // Back to idle: no error, empty error message, timer stopped.
    void Reset();

    // error: 0 success, 1 failure. Called once per finished or timed-out upload.
    virtual void OnFinished(int error) = 0;
    // Called for every progress report of the request in progress.
    virtual void OnProgress(qint64 done, qint64 total) = 0;

signals:
    void signal_loop_quit();

private slots:
    void replyFinished(QNetworkReply* reply);
    void replayUploadProgress(qint64 done, qint64 total);
    void replyProgress(qint64 received, qint64 total);
    void slotError(QNetworkReply::NetworkError code);
    // While a request runs: moves what its reply holds so far into the file object when that is
    // open (otherwise the bytes stay for the finish) and restarts the time-out. Neither upload
    // connects it to the reply.
    void slotReadyRead();
    void httpFinished();
    void handleTimeOut();

private:
    bool checkUrl(const QUrl& url);
    void failBeforeSend(const QString& text);
    void startReply(QNetworkReply* reply);
    void completeReply(QNetworkReply* reply);
    void detachReply();
    void restartTimer();

    QNetworkAccessManager* m_manager = nullptr;
    QNetworkReply* m_reply = nullptr; // the request in progress, owned by the manager
    QByteArray m_replyData;
    int m_httpStatus = 0;
    QString m_errorMessage;
    bool m_replyTooLarge = false; // the current answer passed MAX_REPLY_BYTES
    QFile m_file; // touched only by slotReadyRead and the time-out
    QTimer* m_timer = nullptr;
    QString m_path;
    QUrl m_url;
    int m_timeoutSeconds = DEFAULT_TIMEOUT_SECONDS;
    bool m_error = false;
    bool m_busy = false; // from a successful send until the finish or the time-out
};
