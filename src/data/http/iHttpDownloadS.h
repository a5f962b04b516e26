#pragma once

#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkRequest;
class QTimer;

// Downloads one file from an http URL into a local file, asynchronously on the event loop of
// the thread that owns the object. Owns its network access manager and its time-out timer.
//
// The bytes go to a working file next to the target (target + ".part"; target + ".<n>.part"
// while another download of the process writes into the same target) and replace the target
// only when the download is complete, so a failed, cancelled or timed-out download never leaves
// a partial target behind, and two downloads of one target never destroy each other's file. A
// ranged download starts its working file as a copy of the existing target, so the bytes
// outside the range are kept (resuming a file).
//
// A reply holds at most 1 MiB that is not written yet: beyond it the network stack stops reading
// from the socket, so a fast server waits in the network rather than filling memory.
//
// Subclasses add headers, receive the end (once per started download) and the progress. A lost
// network (the manager's accessibility turning to "not accessible") ends a running download as
// failed.
class iHttpDownloadS : public QObject
{
    Q_OBJECT

public:
    // progressBar: an optional view that mirrors the progress through its "maximum" and "value"
    // properties (a QProgressBar, say); not owned, left alone once destroyed, dropped by Reset.
    explicit iHttpDownloadS(QObject* parent = nullptr, QObject* progressBar = nullptr);
    ~iHttpDownloadS() override;

    // Sends the GET. False when the URL or the path was refused; the download has then already
    // been finished as failed (OnFinished(1) ran before the return). A URL of the form
    // "http:" + "start,end" + a complete http URL asks for that byte range of the complete URL.
    bool StartDownload(const QUrl& url, const QString& localPath);
    // The same with the header "Range: bytes=start-end" ("bytes=start-" when end <= start).
    bool StartSliceDownload(const QUrl& url, const QString& localPath, qint64 start, qint64 end);
    // Stops the current reply and finishes the download as failed.
    void cancelDownload();

    QString GetErrorMessage() const;
    void setErrorMessage(const QString& text);
    // Seconds without an arriving chunk after which the download fails; 0 (or less) disables it.
    void SetTimeout(int seconds);
    // The same in milliseconds, for callers (and tests) that need a finer time-out.
    void SetTimeoutMs(int milliseconds);
    // Back to idle: no total, no error, no progress bar, timer stopped, no redirect.
    void Reset();

    // Confines local paths to the folder (and its sub-folders): a path elsewhere is refused with
    // "Error:invalid filePath.". For callers whose target names come from outside. Empty: any path.
    void SetTargetFolder(const QString& folder);
    // The most bytes one reply may bring; a longer one (announced or arriving) fails the
    // download and nothing of it is kept. 0 (the default): no bound.
    void SetMaxBytes(qint64 bytes);
    // The working file of a download into localPath (when it is the only one into that target).
    static QString WorkingPath(const QString& localPath);

    // Why the last download failed, for callers that tell the cases apart.
    enum class Failure {
        None, // it did not fail (or none ran)
        TooLarge, // the reply was longer than SetMaxBytes allows (announced or arriving)
        DiskFull, // a write, flush or close of the working file failed for want of room
        WriteFailed, // a write, flush or close failed otherwise
        Other, // the URL, the network, the server, a time-out, a cancel
    };
    Failure LastFailure() const;
    // Body bytes of the current (or last) reply that reached the working file.
    qint64 WrittenBytes() const;

protected:
    virtual void DecorateRequest(QNetworkRequest& request) = 0;
    // error: 0 success, 1 failure. Called once per finished, failed or timed-out download.
    virtual void OnFinished(int error) = 0;
    virtual void OnProgress(qint64 done, qint64 total) = 0;

private slots:
    // The manager's finished reply (before the reply's own finish reaches httpFinished): its last
    // bytes are written and the download is checked for completeness, an empty body or one
    // shorter than its announced length failing it.
    void replyFinished(QNetworkReply* reply);
    void replayDownloadProgress(qint64 done, qint64 total);
    void slotMetaDataChanged();
    void slotError(QNetworkReply::NetworkError code);
    // Arriving bytes of a whole download, appended to the working file.
    void slotReadyRead();
    // The reply's end: a redirect is followed, anything else finishes the download.
    void httpFinished();
    void handleTimeOut();

private:
    // From the manager's networkAccessibleChanged (its type is deprecated, so the value arrives
    // as int): "not accessible" ends a running download.
    void slot_networkAccessibleChanged(int accessibility);

private slots:
    // Arriving bytes of a ranged download, written at slice start + slice written.
    void slotReadyRead_Slice();

private:
    bool begin(const QUrl& url, const QString& localPath);
    bool checkUrlAndFile(const QUrl& url, const QString& localPath);
    bool isInsideTargetFolder(const QString& localPath) const;
    void sendRequest();
    // Writes what the reply holds now at the file's position (a ranged download's place first).
    void takeArrived();
    void writeArrived(const QByteArray& data);
    // After a chunk: a reply found too large is stopped, else the time-out starts again.
    void chunkTaken();
    // Fails the download as too large, with its reason; refuseTooLarge also stops its reply.
    void markTooLarge();
    void refuseTooLarge();
    void restartTimer();
    void dropReply();
    bool isCurrentReply() const;
    // Fails the download for a write, flush or close of the working file that failed (errorCode:
    // errno just after it), as DiskFull when the disk has no room left.
    void failWrite(int errorCode);
    // Flushes and closes the working file, moves it into place on success (only when every byte
    // reached the disk), and reports the end.
    void finish(bool ok);
    // Gives the working file's name back to the process-wide set of names in use.
    void releaseWorkingFile();

    QNetworkAccessManager* m_manager = nullptr;
    QNetworkReply* m_reply = nullptr;
    QString m_errorMessage;
    QFile m_file; // the working file
    QTimer* m_timer = nullptr;
    QString m_localPath;
    QUrl m_url;
    int m_timeoutMs = 130 * 1000;
    qint64 m_total = 0;
    bool m_redirectPending = false;
    int m_redirectCount = 0;
    qint64 m_sliceWritten = 0;
    qint64 m_sliceStart = 0;
    qint64 m_sliceEnd = 0;
    bool m_error = false;

    bool m_ranged = false;
    bool m_metaDataSeen = false;
    bool m_replyChecked = false; // replyFinished has checked the current reply
    qint64 m_replyBytes = 0; // body bytes of the current reply
    QString m_targetFolder;
    qint64 m_maxBytes = 0;
    bool m_tooLarge = false;
    Failure m_failure = Failure::None;
    QString m_workingPath; // claimed while a download writes into it
    QPointer<QObject> m_progressBar;
};
