#pragma once

#include <functional>
#include <list>
#include <vector>

#include <QByteArray>
#include <QLabel>
#include <QString>

#include "UpdateEntry.h"

class IdentityNetworkAccess;

class QNetworkReply;
class QTimerEvent;

// The update checker. It asks the print service ("pub/published/") which versions are
// published and, when the first one is newer than the installed version, either starts the
// installed updater program with that version's file records (CheckNow) or, on its periodic
// timer, downloads the first file itself and announces it with signal_ReadyToSoftUpdate(0).
//
// Nothing downloaded is trusted on the service's word alone. A digest counts only when the
// reply that carried it came over an authenticated channel (HTTPS with its certificate
// checked); otherwise a package must carry a signature ("signature" of its file record,
// Base64) that verifies against the public key of config.ini's "Update_Public_Key" (Base64 of
// a DER public key); the signature covers the version the package is offered as with its
// bytes. An update that neither vouches for is reported as unverifiable
// (signal_UpdateUnverifiable) before anything is downloaded, and nothing starts. Packages
// come only over http or https, at most MAX_PACKAGE_BYTES (and never more than the reply's
// Content-Length), and go to the data folder's "update/" under a fixed name, never to a name
// the service chooses. The version list is read only up to MAX_PUBLISHED_REPLY_BYTES. The
// updater takes only relative file paths that stay below its folder.
//
// GUI thread only. Each request and download waits in a local event loop with a time-out; a
// check never starts while another one waits.
class LogoLoad : public QLabel
{
    Q_OBJECT
public:
    struct ClientInfo
    {
        QString account;         // the last login e-mail
        int versionNumber = 0;   // 126400 for "1.2.6.4"
        QString versionText;     // "1.2.6.4"
    };
    using ClientInfoSource = std::function<ClientInfo()>;

    enum class Result
    {
        None,
        BadReply,          // no answer in time, or not a JSON document
        NoUpdate,          // nothing newer, or too few file records
        Busy,              // another check was waiting
        Unverifiable,      // no trusted digest and no valid signature
        BadFields,         // a file record holds characters the updater cannot take, a path
                           // outside the update folder or a URL that is not http(s)
        UpdaterStarted,
        UpdaterNotStarted, // the updater program could not be started
        DownloadFailed,    // the package could not be written or did not arrive whole
        PackageRejected,   // downloaded, but the digest or signature did not match
        PackageReady,
    };

    static constexpr int REQUEST_TIMEOUT_MS = 30000;
    static constexpr int RETRY_INTERVAL_MS = 900000;
    static constexpr int MAX_TRIES = 3;
    static constexpr qint64 MAX_PUBLISHED_REPLY_BYTES = 1024 * 1024;
    static constexpr qint64 MAX_PACKAGE_BYTES = 256LL * 1024 * 1024;

    // The process-wide checker; the first call decides the updater flag.
    static LogoLoad* GetInstance(bool updaterFlag);

    // A checker of its own (tests, or a screen that owns one). The request URL is the print
    // service's root + "pub/published/"; the client data come from the settings record.
    explicit LogoLoad(bool updaterFlag, QWidget* parent = nullptr);
    ~LogoLoad() override;
    Q_DISABLE_COPY_MOVE(LogoLoad)

    // The synchronous check: true only when the updater program was started.
    bool CheckNow();
    // Starts the periodic check (download on a newer version) every interval milliseconds,
    // replacing a running one. StopPeriodicCheck ends it.
    void StartPeriodicCheck(int intervalMs);
    void StopPeriodicCheck();
    bool IsPeriodicCheckRunning() const { return m_timerId != 0; }

    void SetReadyToUpdate(bool ready) { m_ready = ready; }
    bool IsReadyToUpdate() const { return m_ready; }
    Result LastResult() const { return m_lastResult; }
    // Where a downloaded package is kept: <data folder>/update/package.
    static QString PackagePath();

    const std::list<UpdateEntry>& Entries() const { return m_entries; }
    QString Description() const { return m_description; }
    QString RequestBody() const { return m_requestBody; }

    void SetClientInfoSource(ClientInfoSource source);
    void SetRequestUrl(const QString& url);
    // DER bytes of the public key; replaces the one from config.ini.
    void SetPublicKey(const QByteArray& der);
    void SetTimeouts(int requestMs, int downloadMs);
    // Replaces MAX_PACKAGE_BYTES (tests).
    void SetMaximumPackageSize(qint64 bytes);

signals:
    void signal_ReadyToSoftUpdate(int type);
    void signal_UpdateUnverifiable();

public slots:
    void slot_close_label();
    bool loadOver();
    bool finishedSlot(QNetworkReply* reply);

protected:
    void timerEvent(QTimerEvent* event) override;
    // Whether the reply came over a channel that proves the service's identity.
    virtual bool IsAuthenticatedReply(QNetworkReply* reply) const;

private:
    // Posts the request body and parses the answer; false when it did not come in time or was
    // not JSON.
    bool SendRequest();
    void RunPeriodicCheck();
    // Downloads the first file record of the entry and checks it; sets m_lastResult. False
    // when the download could not start (the target cannot be written).
    bool DownloadAndVerify(const UpdateEntry& entry, const QByteArray& signature);
    // With a signature (the key is there): the signature over versionText and the package;
    // without: the record's digest (the reply was authenticated).
    bool VerifyPackage(const QString& path,
        const QString& versionText,
        const UpdateFileRecord& record,
        const QByteArray& signature);
    void RestartTimer();
    ClientInfo CurrentClientInfo() const;
    QByteArray PublicKey();
    void Report(Result result, const QString& detail);

    QString m_requestUrl;
    bool m_updaterFlag;
    std::list<UpdateEntry> m_entries;
    std::vector<std::vector<QByteArray>> m_signatures; // per entry, per file record
    QString m_description;                             // "exterDesc" of the first entry
    int m_timerId = 0;
    QString m_account;
    bool m_ready = false;
    QString m_descriptionFileName = QStringLiteral("v");
    int m_triesLeft = MAX_TRIES;
    QString m_requestBody;

    bool m_busy = false;
    bool m_replyAuthenticated = false;
    Result m_lastResult = Result::None;
    ClientInfoSource m_clientInfoSource;
    QByteArray m_publicKey;
    bool m_publicKeyLoaded = false;
    qint64 m_maximumPackageSize = MAX_PACKAGE_BYTES;
    int m_requestTimeoutMs = REQUEST_TIMEOUT_MS;
    int m_downloadTimeoutMs = REQUEST_TIMEOUT_MS;
    IdentityNetworkAccess* m_network = nullptr;
};
