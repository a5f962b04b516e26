/*
 * Checks a web service for published client versions and acts on the newest one it returns.
 * SendRequest posts the account and current version number and waits in a local event loop.
 * finishedSlot then fills m_entries and m_signatures, one entry per well-formed version, with one
 * signature per file. CheckNow hands the first entry's first two file records to an external
 * updater, and only when the list came over a verified HTTPS reply. The periodic check instead
 * downloads the first file itself and verifies it by signature or by digest. m_busy keeps the two
 * paths from overlapping, and Report records each outcome in m_lastResult.
 */
#include "LogoLoad.h"

#include <cstdio>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>
#include <QtDebug>

#include "AppSetting.h"
#include "DowmUrlFile.h"
#include "IdentityNetworkAccess.h"
#include "JsonReader.h"
#include "KZ_Stting.h"
#include "ProcessGlobals.h"
#include "ProcessLauncher.h"
#include "ServiceUrlTable.h"
#include "UpdatePackageSignature.h"

namespace {

// Appended to the service's base URL to form the address the list is posted to.
const char* const PUBLISHED_PATH = "pub/published/";
const char* const PUBLIC_KEY_SETTING = "Update_Public_Key";
// Member names of the "ver" object, in the order SetParts takes them.
const char* const VERSION_KEYS[] = {"Major", "Minor", "Build", "Revision", "MajorRevision", "MinorRevision"};

// The updater takes its fields joined with "#"; a field with "#", a quote, a blank or a
// control character would shift or split them.
bool IsSafeUpdaterField(const char* text)
{
    // Bytes above 0x7f pass, so UTF-8 text outside ASCII is accepted.
    for (const char* c = text; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        // 0x20 and below covers the blank and every control byte; 0x7f is the delete byte.
        if (byte <= 0x20 || byte == 0x7f || byte == '#' || byte == '"' || byte == '\'') {
            return false;
        }
    }
    return true;
}

// The updater writes each file at its relative path below its own folder: a path that is
// absolute, names a drive, or climbs with ".." would write anywhere.
bool IsPathBelowUpdateFolder(const char* text)
{
    // Examples: "bin/app.exe" passes; "/bin", "C:x", "../x" and "a//b" fail; the last fails
    // because of its empty part.
    const QString path = QString::fromUtf8(text);
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))
        || path.contains(QLatin1Char(':'))) {
        return false;
    }
    // Both slash kinds separate parts, so "a\\..\\b" is caught as well as "a/../b".
    const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            return false;
        }
    }
    return true;
}

// The six parts of the version joined with dots, as the package's signature names it.
QString VersionText(const UpdateVersionNumber& version)
{
    // Example: parts 1, 2, 3, 4, 0, 0 give "1.2.3.4.0.0".
    QStringList parts;
    for (const int part : { version.Major(), version.Minor(), version.Build(), version.Revision(),
             version.MajorRevision(), version.MinorRevision() }) {
        parts << QString::number(part);
    }
    return parts.join(QLatin1Char('.'));
}

// Reads one published version; false for an entry of the wrong shape, which is left out.
bool ReadEntry(const Json::Value& item, UpdateEntry* entry, std::vector<QByteArray>* signatures, QString* description)
{
    if (!JsonReader::IsObject(item)) {
        return false;
    }
    const Json::Value& ver = JsonReader::Member(item, "ver");
    if (!JsonReader::IsObject(ver)) {
        return false;
    }
    int parts[6];
    for (int i = 0; i < 6; ++i) {
        // -1 is the default for a missing member, so a missing or negative part rejects the whole
        // entry.
        parts[i] = JsonReader::Int(ver, VERSION_KEYS[i], -1);
        if (parts[i] < 0) {
            return false;
        }
    }
    entry->Version().SetParts(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
    entry->SetText1(JsonReader::Text(item, "pubTime").toStdString());
    entry->SetText2(JsonReader::Text(item, "name").toStdString());
    entry->SetText3(JsonReader::Text(item, "note").toStdString());
    entry->SetText4(JsonReader::Text(item, "URL").toStdString());
    entry->SetText5(JsonReader::Text(item, "installFile").toStdString());

    const Json::Value& files = JsonReader::Member(item, "files");
    // A missing "files" member is allowed and gives an entry with no files; any other non-array
    // value rejects the entry.
    if (!files.isNull() && !JsonReader::IsArray(files)) {
        return false;
    }
    for (Json::ArrayIndex i = 0; JsonReader::IsArray(files) && i < files.size(); ++i) {
        const Json::Value& file = files[i];
        if (!JsonReader::IsObject(file)) {
            return false;
        }
        UpdateFileRecord record;
        record.SetPath(JsonReader::Text(file, "fileRelativePath").toStdString());
        record.SetUrl(JsonReader::Text(file, "url").toStdString());
        record.SetMd5(JsonReader::Text(file, "MD5").toStdString());
        entry->Files().push_back(record);
        // One signature is pushed for every file, in the same order, and an absent signature
        // becomes an empty array. A non-empty Files() therefore always has a signature at the same
        // index.
        signatures->push_back(QByteArray::fromBase64(JsonReader::Text(file, "signature").toLatin1()));
    }

    const Json::Value& args = JsonReader::Member(item, "installArgs");
    for (Json::ArrayIndex i = 0; JsonReader::IsArray(args) && i < args.size(); ++i) {
        // Install arguments that are not strings are skipped without rejecting the entry.
        if (args[i].isString()) {
            entry->InstallArgs().push_back(args[i].asString());
        }
    }
    *description = JsonReader::Text(item, "exterDesc");
    return true;
}

} // namespace

LogoLoad* LogoLoad::GetInstance(bool updaterFlag)
{
    // Created once on the first call and never deleted; updaterFlag only matters on that first
    // call.
    static LogoLoad* instance = new LogoLoad(updaterFlag);
    return instance;
}

LogoLoad::LogoLoad(bool updaterFlag, QWidget* parent)
    : QLabel(parent)
    , m_requestUrl(QString::fromStdString(KvWebUrl()) + QLatin1String(PUBLISHED_PATH))
    , m_updaterFlag(updaterFlag)
{
}

LogoLoad::~LogoLoad()
{
    StopPeriodicCheck();
}

void LogoLoad::SetClientInfoSource(ClientInfoSource source)
{
    m_clientInfoSource = std::move(source);
}

void LogoLoad::SetRequestUrl(const QString& url)
{
    m_requestUrl = url;
}

void LogoLoad::SetPublicKey(const QByteArray& der)
{
    m_publicKey = der;
    // Marks the key as loaded, so PublicKey never overrides it with the cached setting.
    m_publicKeyLoaded = true;
}

void LogoLoad::SetTimeouts(int requestMs, int downloadMs)
{
    m_requestTimeoutMs = requestMs;
    m_downloadTimeoutMs = downloadMs;
}

void LogoLoad::SetMaximumPackageSize(qint64 bytes)
{
    m_maximumPackageSize = bytes;
}

QString LogoLoad::PackagePath()
{
    return g_dataDir + QStringLiteral("update/package");
}

LogoLoad::ClientInfo LogoLoad::CurrentClientInfo() const
{
    if (m_clientInfoSource) {
        return m_clientInfoSource();
    }
    KZ_Stting record;
    record.readsetting();
    return ClientInfo{QString::fromStdString(record.getLastEmail()), record.versionNumber, record.versionText};
}

QByteArray LogoLoad::PublicKey()
{
    if (!m_publicKeyLoaded) {
        // Read only on the first call. A missing or unreadable setting leaves an empty key, which
        // turns off verification by signature.
        const QString text = AppSetting::instance()->GetCacheValue(QStringLiteral("TV"),
            QString::fromLatin1(PUBLIC_KEY_SETTING));
        m_publicKey = QByteArray::fromBase64(text.trimmed().toLatin1());
        m_publicKeyLoaded = true;
    }
    return m_publicKey;
}

void LogoLoad::Report(Result result, const QString& detail)
{
    m_lastResult = result;
    if (!detail.isEmpty()) {
        // Only a non-empty detail is logged; the result itself is always recorded.
        qWarning().noquote() << "@LogoLoad#" + detail;
    }
    if (result == Result::Unverifiable) {
        emit signal_UpdateUnverifiable();
    }
}

void LogoLoad::slot_close_label()
{
    close();
}

// False for plain HTTP and for any reply that ended in an error.
bool LogoLoad::IsAuthenticatedReply(QNetworkReply* reply) const
{
    // Qt checks the certificate of an HTTPS reply and fails the reply when it does not hold.
    return reply->url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && reply->error() == QNetworkReply::NoError;
}

bool LogoLoad::SendRequest()
{
    // One manager for every check: its network thread then has the time to carry out a
    // dropped reply's abort (closing the connection at once) rather than being stopped with it,
    // which lets the connection close gracefully, reading whatever the server sends meanwhile.
    if (m_network == nullptr) {
        m_network = new IdentityNetworkAccess(this);
    }
    // Form-encoded body; the request's transfer time-out ends a stalled reply, and the deadline
    // ends one that takes too long overall.
    QNetworkRequest request{QUrl(m_requestUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(m_requestTimeoutMs);
    QNetworkReply* reply = m_network->post(request, m_requestBody.toLatin1());

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // Aborting makes the reply emit finished, so the loop below also ends through the deadline.
    connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The list of versions is small. A reply that announces more is dropped by its head, before
    // any of its body; one that brings more is dropped as soon as the reply holds more, and the
    // reply never holds much more: the network stack stops reading once its buffer is full.
    const auto dropLargerThanBound = [reply] {
        qWarning().noquote() << "@LogoLoad#the published versions' reply is larger than" << MAX_PUBLISHED_REPLY_BYTES
                             << "bytes; dropped";
        reply->abort();
    };
    // The buffer is one byte above the bound, so bytesAvailable can exceed the bound and the
    // readyRead check can fire.
    reply->setReadBufferSize(MAX_PUBLISHED_REPLY_BYTES + 1);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, dropLargerThanBound] {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > MAX_PUBLISHED_REPLY_BYTES) {
            dropLargerThanBound();
        }
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, dropLargerThanBound] {
        if (reply->bytesAvailable() > MAX_PUBLISHED_REPLY_BYTES) {
            dropLargerThanBound();
        }
    });
    deadline.start(m_requestTimeoutMs);
    loop.exec();

    // The reply is read after the loop whether it finished, was aborted or was dropped;
    // finishedSlot decides whether its content is usable.
    const bool parsed = finishedSlot(reply);
    delete reply;
    return parsed;
}

bool LogoLoad::finishedSlot(QNetworkReply* reply)
{
    // State is cleared first so that a failed request leaves no entries from an earlier check
    // behind.
    m_entries.clear();
    m_signatures.clear();
    m_description.clear();
    m_replyAuthenticated = false;
    if (!reply || !reply->isFinished()) {
        return false;
    }
    // A non-empty string means the reply is refused; it is logged and no entries are kept.
    const QString refused = IdentityNetworkAccess::EncodedReplyError(*reply);
    if (!refused.isEmpty()) {
        qWarning().noquote() << "@LogoLoad#" + refused;
        return false;
    }
    Json::Value document;
    // The size is checked again here because a reply can finish holding more than the bound
    // without a later readyRead.
    if (reply->error() != QNetworkReply::NoError || reply->bytesAvailable() > MAX_PUBLISHED_REPLY_BYTES
        || !JsonReader::Parse(reply->readAll().toStdString(), &document)) {
        return false;
    }
    // Recorded per reply; loadOver and DownloadAndVerify read it for the entries of this same
    // reply.
    m_replyAuthenticated = IsAuthenticatedReply(reply);

    const Json::Value& versions = JsonReader::Member(document, "standAloneVersion");
    for (Json::ArrayIndex i = 0; JsonReader::IsArray(versions) && i < versions.size(); ++i) {
        UpdateEntry entry;
        std::vector<QByteArray> signatures;
        QString description;
        if (!ReadEntry(versions[i], &entry, &signatures, &description)) {
            qWarning() << "@LogoLoad::finishedSlot#a published version of the wrong shape is left out";
            continue;
        }
        // The description written for the updater is the one of the version it installs.
        if (m_entries.empty()) {
            m_description = description;
        }
        m_entries.push_back(entry);
        m_signatures.push_back(signatures);
    }
    // True even when no versions were usable; the callers then find m_entries empty.
    return true;
}

bool LogoLoad::CheckNow()
{
    // A check that is already running, either manual or periodic, makes this call report Busy and
    // return false.
    if (m_busy) {
        Report(Result::Busy, QString());
        return false;
    }
    m_busy = true;
    const ClientInfo info = CurrentClientInfo();
    m_account = info.account;
    // Example: account "a b@c" and version 7 give "name=a%20b%40c&ver=7".
    m_requestBody = QStringLiteral("name=") + QString::fromLatin1(QUrl::toPercentEncoding(info.account))
        + QStringLiteral("&ver=") + QString::number(info.versionNumber);
    bool started = false;
    if (!SendRequest()) {
        Report(Result::BadReply, QStringLiteral("CheckNow#no readable answer from ") + m_requestUrl);
    } else {
        started = loadOver();
    }
    // m_busy is cleared on every path after it was set, so a failed check does not block later
    // ones.
    m_busy = false;
    return started;
}

bool LogoLoad::loadOver()
{
    // The updater takes exactly two file records, so an entry with fewer counts as no update.
    if (m_entries.empty() || m_entries.front().Files().size() < 2) {
        Report(Result::NoUpdate, QString());
        return false;
    }
    const UpdateEntry& entry = m_entries.front();
    const ClientInfo info = CurrentClientInfo();
    UpdateVersionNumber current;
    current.SetValue(info.versionNumber);
    if (!entry.Version().IsNewerThan(current)) {
        Report(Result::NoUpdate, QString());
        return false;
    }
    // The updater downloads the files and checks them against the digests given here, so
    // those digests must come from the service itself.
    if (!m_replyAuthenticated) {
        Report(Result::Unverifiable,
            QStringLiteral("loadOver#the published version came over an unauthenticated channel; no updater started"));
        return false;
    }
    const UpdateFileRecord& first = entry.Files()[0];
    const UpdateFileRecord& second = entry.Files()[1];
    for (const UpdateFileRecord* record : {&first, &second}) {
        // Every field checked here is joined with '#' below, so a clean field keeps the argument
        // at exactly eight fields.
        if (!IsSafeUpdaterField(record->path) || !IsSafeUpdaterField(record->url) || !IsSafeUpdaterField(record->md5)) {
            Report(Result::BadFields, QStringLiteral("loadOver#a file record holds characters the updater cannot take"));
            return false;
        }
        if (!IsPathBelowUpdateFolder(record->path)) {
            Report(Result::BadFields,
                QStringLiteral("loadOver#a file record's path leaves the update folder: ")
                    + QString::fromUtf8(record->path));
            return false;
        }
        if (!DowmUrlFile::IsDownloadUrl(QUrl(QString::fromUtf8(record->url)))) {
            Report(Result::BadFields, QStringLiteral("loadOver#a file record's URL is not an http or https one"));
            return false;
        }
    }

    // A failure here is only logged; the updater is still started with the file name.
    QSaveFile descriptionFile(g_dataDir + m_descriptionFileName);
    if (!descriptionFile.open(QIODevice::WriteOnly) || descriptionFile.write(m_description.toLocal8Bit()) < 0
        || !descriptionFile.commit()) {
        qWarning().noquote() << "@LogoLoad::loadOver#cannot write" << descriptionFile.fileName() << ":"
                             << descriptionFile.errorString();
    }

    const QString updater = g_appDir + QStringLiteral("TavrinPrint_Updater_") + info.versionText + QStringLiteral(".exe");
    const QStringList fields{m_updaterFlag ? QStringLiteral("YES") : QStringLiteral("NO"),
        QString::fromUtf8(first.path),
        QString::fromUtf8(first.url),
        QString::fromUtf8(first.md5),
        QString::fromUtf8(second.path),
        QString::fromUtf8(second.url),
        QString::fromUtf8(second.md5),
        m_descriptionFileName};
    if (!platform::processLauncher().startDetached(updater, {fields.join(QLatin1Char('#'))})) {
        Report(Result::UpdaterNotStarted, QStringLiteral("loadOver#cannot start ") + updater);
        return false;
    }
    Report(Result::UpdaterStarted, QString());
    // Closes this label once the updater has started.
    close();
    return true;
}

void LogoLoad::StartPeriodicCheck(int intervalMs)
{
    StopPeriodicCheck();
    // Any earlier timer is killed first, so at most one check timer runs.
    m_timerId = startTimer(intervalMs, Qt::CoarseTimer);
}

void LogoLoad::StopPeriodicCheck()
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

void LogoLoad::RestartTimer()
{
    StopPeriodicCheck();
    m_timerId = startTimer(RETRY_INTERVAL_MS, Qt::CoarseTimer);
}

void LogoLoad::timerEvent(QTimerEvent* event)
{
    // Other timers of the label are passed on to QLabel.
    if (event->timerId() != m_timerId) {
        QLabel::timerEvent(event);
        return;
    }
    // A tick that comes while a check waits in its local loop is dropped.
    if (m_busy) {
        return;
    }
    m_busy = true;
    RunPeriodicCheck();
    m_busy = false;
}

void LogoLoad::RunPeriodicCheck()
{
    // No usable reply or no versions: the timer keeps running and the next tick tries again.
    if (!SendRequest() || m_entries.empty()) {
        return;
    }
    const UpdateEntry entry = m_entries.front();
    const std::vector<QByteArray> signatures = m_signatures.front();
    UpdateVersionNumber current;
    current.SetValue(CurrentClientInfo().versionNumber);
    if (!entry.Version().IsNewerThan(current)) {
        return;
    }
    // The timer is stopped before the download so that the periodic checks end for good unless a
    // case below restarts them.
    StopPeriodicCheck();
    if (entry.Files().empty()) {
        return;
    }
    // signatures.front() exists here because ReadEntry stores one signature per file and Files()
    // is not empty.
    if (!DownloadAndVerify(entry, signatures.front())) {
        // The target could not be written: try again later.
        RestartTimer();
        return;
    }
    // DownloadAndVerify returned true, so m_lastResult holds what Report last recorded for this
    // download.
    switch (m_lastResult) {
    case Result::PackageReady:
        SetReadyToUpdate(true);
        emit signal_ReadyToSoftUpdate(0);
        break;
    case Result::Unverifiable:
        // Fetching it again would not make it trustworthy.
        break;
    default:
        // A package that failed to arrive or failed its check is fetched again a limited
        // number of times.
        if (m_triesLeft > 0) {
            RestartTimer();
        }
        --m_triesLeft;
        break;
    }
}

bool LogoLoad::DownloadAndVerify(const UpdateEntry& entry, const QByteArray& signature)
{
    const UpdateFileRecord& record = entry.Files().front();
    // What would vouch for the package is decided before a byte of it is fetched: nothing
    // is downloaded that could only be thrown away.
    const bool bySignature = !signature.isEmpty() && !PublicKey().isEmpty();
    if (!bySignature && !m_replyAuthenticated) {
        Report(Result::Unverifiable,
            QStringLiteral("the package's digest came over an unauthenticated channel and it has no usable signature;"
                           " not downloaded"));
        // Returns true: a retry could not change the outcome, so RunPeriodicCheck does not restart
        // the timer.
        return true;
    }
    const QString url = QString::fromUtf8(record.url);
    if (!DowmUrlFile::IsDownloadUrl(QUrl(url))) {
        Report(Result::BadFields, QStringLiteral("the package's URL is not an http or https one"));
        return true;
    }
    const QString path = PackagePath();
    // Creates the package's folder if needed; failing to create it is treated like an unwritable
    // target, which is retried.
    if (!QDir().mkpath(QFileInfo(path).path())) {
        Report(Result::DownloadFailed, QStringLiteral("cannot make the folder of ") + path);
        return false;
    }
    DowmUrlFile download(path, url);
    download.SetTransferTimeout(m_downloadTimeoutMs);
    download.SetMaximumSize(m_maximumPackageSize);
    QEventLoop loop;
    connect(&download, &DowmUrlFile::dowm_finish, &loop, &QEventLoop::quit);
    // By this point the URL has already been checked, so a false here comes from the target file
    // not opening.
    if (!download.StartDownload()) {
        Report(Result::DownloadFailed, download.ErrorString());
        return false;
    }
    // The transfer time-out ends a stalled download; the deadline only guards a reply that
    // keeps trickling.
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Example: with a 30000 ms transfer time-out, the overall deadline is 600000 ms.
    deadline.start(m_downloadTimeoutMs * 20);
    std::fputs("###loop.exec();0\n", stdout);
    std::fflush(stdout);
    loop.exec();
    std::fputs("###loop.exec();1\n", stdout);
    std::fflush(stdout);
    // Also reached when the deadline quit the loop before the download ended; the download's
    // destructor then aborts the reply.
    if (!download.Succeeded()) {
        QFile::remove(path);
        Report(Result::DownloadFailed, download.ErrorString());
        return true;
    }
    // The signature is passed only when bySignature was chosen; otherwise VerifyPackage falls back
    // to the digest.
    if (!VerifyPackage(path, VersionText(entry.Version()), record, bySignature ? signature : QByteArray())) {
        QFile::remove(path);
        return true;
    }
    Report(Result::PackageReady, QString());
    return true;
}

bool LogoLoad::VerifyPackage(const QString& path,
    const QString& versionText,
    const UpdateFileRecord& record,
    const QByteArray& signature)
{
    if (!signature.isEmpty()) {
        QString error;
        // The signature covers the file together with the version text, so a package signed for
        // another version is rejected.
        if (UpdatePackageSignature::VerifyFile(path, versionText, PublicKey(), signature, &error)) {
            return true;
        }
        Report(Result::PackageRejected, error);
        return false;
    }
    // An empty or missing digest in the record never matches, so such a package is rejected.
    if (!DowmUrlFile::CheckFileMd5(path, QString::fromUtf8(record.md5))) {
        Report(Result::PackageRejected, QStringLiteral("the package's digest does not match"));
        return false;
    }
    return true;
}
