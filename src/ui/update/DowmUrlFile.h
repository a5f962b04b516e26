#pragma once

#include <QObject>
#include <QString>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

// Downloads one URL into one file and computes file digests. The download runs on the
// calling (GUI) thread's event loop; dowm_finish() is emitted exactly once per StartDownload,
// whether it failed at once, failed later or succeeded. A transfer that receives nothing for
// the transfer time-out is aborted and counts as failed. Only http and https URLs are
// fetched, and a reply larger than the maximum size (by its Content-Length or by what
// arrives) is aborted before more is written.
class DowmUrlFile final : public QObject
{
    Q_OBJECT
public:
    static constexpr int DEFAULT_TRANSFER_TIMEOUT_MS = 30000;

    DowmUrlFile(const QString& targetPath, const QString& url, QObject* parent = nullptr);
    ~DowmUrlFile() override;
    Q_DISABLE_COPY_MOVE(DowmUrlFile)

    void SetTransferTimeout(int milliseconds);
    // The most bytes the download may bring (0: no limit, the default).
    void SetMaximumSize(qint64 bytes);

    // Whether the URL is one this class fetches: http or https with a host.
    static bool IsDownloadUrl(const QUrl& url);

    // Replaces the target file and starts the GET. False (after emitting dowm_finish) when the
    // URL is not an http or https one or the target cannot be opened for writing.
    bool StartDownload();
    // After dowm_finish: the whole body of a successful (2xx) reply is in the target file.
    bool Succeeded() const { return m_succeeded; }
    QString ErrorString() const { return m_error; }

    // MD5 of the file as 32 upper-case hexadecimal digits. Empty when the file cannot be
    // opened or a read fails or ends early, so a broken file never matches a digest.
    static QString getFileMd5(const QString& path);
    // The file's MD5 equals the expected digest, compared without regard to case. An empty
    // digest on either side never matches.
    static bool CheckFileMd5(const QString& path, const QString& expected);

signals:
    void dowm_finish();

private slots:
    void httpFinished();
    void httpReadyRead();
    void httpMetaDataChanged();

private:
    QFile* m_file = nullptr;
    QNetworkReply* m_reply = nullptr;
    QString m_targetPath;
    QString m_url;
    QNetworkAccessManager* m_manager = nullptr;
    int m_transferTimeoutMs = DEFAULT_TRANSFER_TIMEOUT_MS;
    bool m_succeeded = false;
    bool m_writeFailed = false;
    qint64 m_maximumSize = 0;
    qint64 m_received = 0;
    bool m_tooLarge = false;
    QString m_error;
};
