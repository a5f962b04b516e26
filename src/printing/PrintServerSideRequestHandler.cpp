/*
 * Handles the receiving end of a network print job. A command-100 request is checked on a detached
 * worker thread: permission comes from PersonPrinter_DataDriver and is answered with command 101.
 * An allowed job is remembered as (sender, uuid, time) in m_allowed, guarded by m_lock. A later
 * command 102 arrives through the chat driver's queued signal. It is accepted only if its file_url
 * lies directly in the print service's upload folder and it matches a remembered job. The archive
 * is then downloaded into a fresh job folder, and the finished download is handed to the
 * PrinterServerWorker, or the job is reported failed.
 */
#include "PrintServerSideRequestHandler.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include <json/json.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QMetaType>
#include <QMutexLocker>
#include <QUrl>

#include "JsonReader.h"
#include "LogData.h"
#include "ProcessGlobals.h"

#include "MyHttpDownloader.h"
#include "PersonPrinter_DataDriver.h"
#include "ServiceRoots.h"

#include "ChatEnvelope.h"
#include "Chat_DataDriver.h"
#include "PrintQueueModelDriver.h"
#include "PrinterServerWorker.h"

namespace {

// Path segment below the web root that a 102's file_url must lie directly in (IsOwnUploadUrl).
const QString UPLOAD_FOLDER = QStringLiteral("upload/");
// Folder below g_dataDir where each downloaded job gets its own subfolder.
const QString JOBS_FOLDER = QStringLiteral("Temp_Locals/");
// Attempts at a fresh job folder within one second.
constexpr int JOB_FOLDER_ATTEMPTS = 1000;

void warn(const QString& text)
{
    LogData::instance()->WriteLog(text, 2);
}


// Default clock: a function-local static timer started on the first call, so values are
// milliseconds since first use and only differences between them matter, as in the allowed-job
// lifetime check.
qint64 monotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}

// A folder below root that did not exist before: the time stamp, then the time stamp with
// "_2", "_3", ... when jobs arrive within the same second. Empty when none could be made.
QString newJobFolder(const QString& root, const QString& stamp)
{
    // mkpath also creates missing parents and succeeds when root already exists.
    if (!QDir().mkpath(root)) {
        return QString();
    }
    QDir parent(root);
    // For stamp S the names tried are S, S_2, S_3 … S_1000; after that the folder is empty and the
    // job fails.
    for (int n = 1; n <= JOB_FOLDER_ATTEMPTS; ++n) {
        const QString name = n == 1 ? stamp : stamp + QStringLiteral("_%1").arg(n);
        // mkdir fails for a name that is already there, whatever it is.
        if (parent.mkdir(name)) {
            return root + name + QLatin1Char('/');
        }
    }
    return QString();
}

// Rejects empty, ".", "..", either path separator, control characters and DEL, so that folder +
// name cannot leave the job folder.
bool isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return false;
        }
    }
    return true;
}

} // namespace

// Shown in the tray when the permission check returns status 2 (permission "3").
const QString PrintServerSideRequestHandler::QUOTA_TEXT
    = QStringLiteral("这个主机端的每日打印额度已用完,请在【用户中心】充值VIP,或等明天刷新额度。详情可加技术支持群咨询");

PrintServerSideRequestHandler::PrintServerSideRequestHandler()
    : PrintServerSideRequestHandler(true, nullptr)
{
}

// With connectChat false, nothing is wired to the chat driver. A null executor makes Executor()
// fall back to the PrinterServerWorker singleton.
PrintServerSideRequestHandler::PrintServerSideRequestHandler(bool connectChat, PrinterServerWorker* executor)
    : m_executor(executor)
    , m_clock(monotonicMs)
{
    // Needed so the downloader pointer can be carried in queued signal arguments.
    qRegisterMetaType<MyHttpDownloader*>("MyHttpDownloader*");
    if (connectChat) {
        Chat_DataDriver* chat = Chat_DataDriver::instance();
        // Queued, so answers emitted from worker threads are sent on the chat driver's thread.
        connect(this,
            &PrintServerSideRequestHandler::SignalSendResponceToClient,
            chat,
            &Chat_DataDriver::SlotSendChatMsg,
            Qt::QueuedConnection);
        // Queued, so each 102 is handled on this object's thread, where m_downloads is used
        // without the lock.
        connect(chat,
            &Chat_DataDriver::signal_ChatCmdPrintReqNetFileReady_Recv,
            this,
            &PrintServerSideRequestHandler::slotHandleDownNetFileTransChatMsg,
            Qt::QueuedConnection);
    }
}

// Taken under m_lock because worker threads may read the clock through Now() at the same time.
void PrintServerSideRequestHandler::SetClockForTests(std::function<qint64()> nowMs)
{
    QMutexLocker locker(&m_lock);
    m_clock = std::move(nowMs);
}

qint64 PrintServerSideRequestHandler::Now() const
{
    QMutexLocker locker(&m_lock);
    return m_clock();
}

PrinterServerWorker* PrintServerSideRequestHandler::Executor() const
{
    return m_executor != nullptr ? m_executor : PrinterServerWorker::instance();
}

// The thread captures this, so the handler must outlive every request in flight. std::thread
// throws when no thread can be started, and the request is then only logged.
void PrintServerSideRequestHandler::StartHandleRequest(Json::Value request)
{
    try {
        // An exception leaving a std::thread function would call std::terminate, hence the
        // catch-all inside.
        std::thread([this, request = std::move(request)]() mutable {
            // Nothing may escape the thread.
            try {
                HandleRequest(std::move(request));
            } catch (...) {
                warn(QStringLiteral("@PrintServerSideRequestHandler::HandleRequest#request dropped"));
            }
        }).detach();
    } catch (const std::exception& e) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::StartHandleRequest#no worker thread: %1")
                 .arg(QString::fromLocal8Bit(e.what())));
    }
}

void PrintServerSideRequestHandler::HandleRequest(Json::Value request)
{
    const QString sender = JsonReader::Text(request, "from");
    const QString uuid = JsonReader::Text(request, "uuid");
    // A check that does not complete leaves the status at 0: refused.
    int status = 0;
    int vip = 0;
    // Status 1 maps to permission "0" (allowed), 2 to "3" (quota used up), and anything else to
    // "1".
    PersonPrinter_DataDriver::instance()->PrinterPermissionVerify(JsonReader::Text(request, "fEmail"), &status, &vip);

    QString permission = QStringLiteral("1");
    if (status == 1) {
        permission = QStringLiteral("0");
        // Remembered before the answer leaves, so that the sender's 102 finds it.
        RememberAllowedJob(sender, uuid);
    } else if (status == 2) {
        permission = QStringLiteral("3");
        emit signal_show_tray_bubble(QUOTA_TEXT);
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleRequest#") + QUOTA_TEXT);
    }

    // The uuid is echoed so the sending side can find its pending task under the same key.
    Json::Value answer(Json::objectValue);
    answer["permission"] = permission.toStdString();
    answer["uuid"] = uuid.toStdString();
    answer["cmd"] = 101;
    emit SignalSendResponceToClient(ChatEnvelope::CommandText(answer), sender);
}

void PrintServerSideRequestHandler::RememberAllowedJob(const QString& sender, const QString& uuid)
{
    // Without a sender no 102 could ever be matched to the job.
    if (sender.isEmpty()) {
        return;
    }
    // Read before locking: Now() takes m_lock itself, and QMutex is not recursive.
    const qint64 now = Now();
    QMutexLocker locker(&m_lock);
    // Appended in arrival order, so the first entry of a sender is its oldest allowance.
    m_allowed.append({ sender, uuid, now });
}

// Expired allowances are purged on every call, even one with an empty sender. Then the first entry
// with this sender, and with the uuid when one is given, is removed and its uuid returned, so each
// allowance serves exactly one 102.
bool PrintServerSideRequestHandler::TakeAllowedJob(const QString& sender, const QString* uuid, QString* jobUuid)
{
    const qint64 now = Now();
    QMutexLocker locker(&m_lock);
    // Jobs whose 102 never came are forgotten here.
    m_allowed.erase(std::remove_if(m_allowed.begin(),
                        m_allowed.end(),
                        [now](const AllowedJob& job) { return now - job.allowedAtMs >= ALLOWED_JOB_LIFETIME_MS; }),
        m_allowed.end());
    if (sender.isEmpty()) {
        return false;
    }
    for (int i = 0; i < m_allowed.size(); ++i) {
        const AllowedJob& job = m_allowed.at(i);
        if (job.sender == sender && (uuid == nullptr || job.uuid == *uuid)) {
            *jobUuid = job.uuid;
            m_allowed.removeAt(i);
            return true;
        }
    }
    return false;
}

void PrintServerSideRequestHandler::slotHandleDownNetFileTransChatMsg(QString msg)
{
    Json::Value message;
    // A message that is not a JSON object is dropped without a log.
    if (!JsonReader::ParseObject(msg.toStdString(), &message)) {
        return;
    }
    HandleDownNetFileTrans(std::move(message));
}

void PrintServerSideRequestHandler::HandleDownNetFileTrans(Json::Value message)
{
    const QString sender = JsonReader::Text(message, "from");
    const QString fileUrl = JsonReader::Text(message, "file_url");
    QString fileName;
    if (!IsOwnUploadUrl(fileUrl, &fileName)) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#refused 002,"
                            "not the print service's upload location,%1,from %2")
                 .arg(fileUrl, sender));
        return;
    }
    // Older senders name no uuid: their oldest allowed job is the one.
    const bool namesUuid = JsonReader::IsObject(message) && message.isMember("uuid");
    const QString namedUuid = JsonReader::Text(message, "uuid");
    QString jobUuid;
    if (!TakeAllowedJob(sender, namesUuid ? &namedUuid : nullptr, &jobUuid)) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#refused 003,"
                            "no allowed job,uuid %1,from %2")
                 .arg(namedUuid, sender));
        return;
    }

    const QDateTime now = QDateTime::currentDateTime();
    // Epoch seconds cut to 32 bits and read as int; from 2^31 seconds on, the id is negative, for
    // example 0x80000000 gives -2147483648.
    const int id = static_cast<int>(static_cast<quint32>(now.toSecsSinceEpoch()));
    const QString folder = newJobFolder(g_dataDir + JOBS_FOLDER, now.toString(QStringLiteral("yyyyMMddhhmmss")));
    if (folder.isEmpty()) {
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#fail 004,no job folder below %1")
                 .arg(g_dataDir + JOBS_FOLDER));
        // An allowance remembered with an empty uuid has no queue record to fail.
        if (!jobUuid.isEmpty()) {
            PrintQueueModelDriver::instance()->ReportJobResult(jobUuid, false);
        }
        return;
    }
    const QString archivePath = folder + fileName;

    auto* loader = new MyHttpDownloader();
    connect(loader, &MyHttpDownloader::DownAllFinished, this, &PrintServerSideRequestHandler::slotNetFileTransDownFinished);
    loader->SetTargetFolder(folder);
    loader->SetDownloadId(id, archivePath);
    // Registered first: a refused start reports its end before StartDownload returns.
    m_downloads.insert(loader, { jobUuid, folder });
    if (!loader->StartDownload(QUrl(fileUrl, QUrl::TolerantMode), archivePath)) {
        // The end of the download has run already and released the downloader.
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#fail 001,NetFileTransError.,%1,"
                            "error code:%2")
                 .arg(fileUrl, loader->GetErrorMessage()));
        return;
    }

    // Sent only once the download has actually started; a refused start has already returned
    // above.
    Json::Value started(Json::objectValue);
    started["cmd"] = 1;
    started["cmdUI"] = 1;
    started["opt"] = 1;
    emit SignalSendResponceToClient(ChatEnvelope::CommandText(started), sender);
}

void PrintServerSideRequestHandler::slotNetFileTransDownFinished(int id,
    QString path,
    bool failed,
    MyHttpDownloader* loader)
{
    Q_UNUSED(id)
    const auto found = m_downloads.constFind(loader);
    const bool known = found != m_downloads.constEnd();
    // Copied before the remove, since the iterator does not survive removing its entry.
    const Download download = known ? found.value() : Download();
    m_downloads.remove(loader);
    if (loader != nullptr) {
        // deleteLater rather than delete, because the loader may still be inside the emission of
        // its finished signal.
        loader->deleteLater();
    }
    // A loader not in the map (already finished, or never registered) is only released.
    if (!known) {
        return;
    }
    if (failed) {
        // The downloader kept the partial bytes out of the archive path; the job folder goes
        // too, and the job is failed rather than printed.
        warn(QStringLiteral("@PrintServerSideRequestHandler::HandleDownNetFileTrans#fail 001,NetFileTransError.,%1")
                 .arg(path));
        QDir(download.folder).removeRecursively();
        if (!download.uuid.isEmpty()) {
            PrintQueueModelDriver::instance()->ReportJobResult(download.uuid, false);
        }
        return;
    }
    // The job uuid goes along so the print side can report the result to the queue record.
    Executor()->StartPrintJob(path, download.uuid);
}

bool PrintServerSideRequestHandler::IsOwnUploadUrl(const QString& fileUrl, QString* fileName)
{
    const QUrl root(QString::fromStdString(ServiceRoots::WebUrl()), QUrl::StrictMode);
    const QUrl url(fileUrl, QUrl::StrictMode);
    // Both must be absolute and well-formed; a broken WebUrl refuses every 102.
    if (!root.isValid() || !url.isValid() || url.isRelative()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != root.scheme().toLower() || url.host() != root.host()) {
        return false;
    }
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    if (url.port(defaultPort) != root.port(defaultPort)) {
        return false;
    }
    // Credentials, a query or a fragment could point the download elsewhere or change what is
    // fetched, so any of them refuses the URL.
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return false;
    }
    // Compared in the encoded form, so that an encoded "/" or "." cannot pass as part of the
    // one file name; the name itself is then checked decoded.
    QString rootPath = root.path(QUrl::FullyEncoded);
    if (!rootPath.endsWith(QLatin1Char('/'))) {
        rootPath += QLatin1Char('/');
    }
    const QString prefix = rootPath + UPLOAD_FOLDER;
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.startsWith(prefix)) {
        return false;
    }
    // Example: root path "/app" gives prefix "/app/upload/". The path "/app/upload/a%2Fb.pdf"
    // leaves "a%2Fb.pdf" with no raw "/". It decodes to "a/b.pdf", which isPlainFileName then
    // refuses.
    const QString encodedName = path.mid(prefix.size());
    if (encodedName.contains(QLatin1Char('/'))) {
        return false;
    }
    const QString name = QUrl::fromPercentEncoding(encodedName.toUtf8());
    if (!isPlainFileName(name)) {
        return false;
    }
    if (fileName != nullptr) {
        *fileName = name;
    }
    return true;
}
