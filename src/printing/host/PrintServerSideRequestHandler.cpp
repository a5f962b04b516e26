// The request handler's life: its constants, its thread, its test knobs and the answers it sends.

#include "PrintServerSideRequestHandler.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <thread>
#include <utility>

#include <json/json.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QUrl>

#include "JsonReader.h"
#include "MonotonicClock.h"
#include "ProcessGlobals.h"

#include "Login_DataDriver.h"
#include "MyHttpDownloader.h"
#include "PersonPrinter_DataDriver.h"
#include "ServiceRoots.h"

#include "ZipLibrary.h"

#include "ChatEnvelope.h"
#include "Chat_DataDriver.h"
#include "PrintJobLimits.h"
#include "PrintQueueModelDriver.h"
#include "PrinterServerWorker.h"
#include "PrintServerSideRequestHandler_p.h"

namespace {

// Set only by the program's test build (SetSendsNoResultForTests).
std::atomic<bool>& sendsNoResultForTests()
{
    // A function-local static shared by every handler in the process. The constructor copies its
    // value once, so changing it later affects only handlers made afterwards.
    static std::atomic<bool> silent { false };
    return silent;
}

} // namespace

using namespace hostrequests;

// Counts the uuid in UTF-8 bytes, not characters. For example, a uuid of 10 CJK characters counts
// as 30 bytes against MAX_JOB_UUID_LENGTH. True means the command may be handled; false means it
// was only logged.
bool hostrequests::uuidWithinBound(const QString& uuid, const QString& sender, int command)
{
    // Counted in the bytes it takes on the wire and in the entries, not in characters.
    const int bytes = uuid.toUtf8().size();
    if (bytes <= MAX_JOB_UUID_LENGTH) {
        return true;
    }
    // No sender of ours names one: it is not answered, as that would send its uuid back.
    warn(QStringLiteral("@PrintServerSideRequestHandler#command %1 from %2 not taken: its uuid has %3 bytes, "
                        "more than %4")
             .arg(command)
             .arg(sender.left(MAX_JOB_UUID_LENGTH))
             .arg(bytes)
             .arg(MAX_JOB_UUID_LENGTH));
    // The log line cuts the sender to MAX_JOB_UUID_LENGTH characters and never prints the uuid
    // itself, so the warning stays bounded whatever the request holds.
    return false;
}

// The texts sent to senders in command 1 and permission answers. They are built once, during
// static initialisation.
const QString PrintServerSideRequestHandler::REASON_DOWNLOAD_FAILED = QStringLiteral("下载打印文件失败");
const QString PrintServerSideRequestHandler::REASON_HOST_EXITED = QStringLiteral("主机端程序在打印时退出");
const QString PrintServerSideRequestHandler::REASON_NOT_KEPT = QStringLiteral("主机端无法保存打印任务，磁盘可能已满");
const QString PrintServerSideRequestHandler::REASON_SIGNED_OUT
    = QStringLiteral("主机端用户已退出登录，打印任务未被接收，请稍后重新打印");
const QString PrintServerSideRequestHandler::REASON_MALFORMED_SIZES
    = QStringLiteral("打印请求无效：页数或文件大小不是有效的数字，主机端无法接收此任务");
// The %1 is filled with MAX_ALLOWED_JOBS_PER_SENDER at static initialisation. That value is
// constexpr, so initialisation order across files cannot leave it unset.
const QString PrintServerSideRequestHandler::REASON_TOO_MANY_WAITING
    = QStringLiteral("已有 %1 个打印任务在等待主机端接收，请等它们开始打印后再发送")
          .arg(PrintServerSideRequestHandler::MAX_ALLOWED_JOBS_PER_SENDER);
const QString PrintServerSideRequestHandler::REASON_SENDER_SHARE
    = QStringLiteral("此发送端在主机端的打印任务已占满它的份额，请等前面的任务打印完后再发送");
const QString PrintServerSideRequestHandler::REASON_ROOM_HELD
    = QStringLiteral("主机端的磁盘空间暂时被其他打印任务占用，此任务排队等它们打印完后发送");
const QString PrintServerSideRequestHandler::REASON_HOST_BUSY
    = QStringLiteral("主机端等待接收的打印任务过多，请稍后重新打印");
const QString PrintServerSideRequestHandler::REASON_LAPSED
    = QStringLiteral("打印文件在主机端等待的时间内没有送到，主机端已不再接收此任务，请重新打印");
const QString PrintServerSideRequestHandler::REASON_NOT_WAITING
    = QStringLiteral("主机端没有在等待此打印任务（可能已超时，或主机端程序已重启），请重新打印");

const QString PrintServerSideRequestHandler::QUOTA_TEXT
    = QStringLiteral("这个主机端的每日打印额度已用完,请在【用户中心】充值VIP,或等明天刷新额度。详情可加技术支持群咨询");

// Used by the singleton: it connects to the chat driver and passes a null executor, so Executor()
// falls back to the process's PrinterServerWorker.
PrintServerSideRequestHandler::PrintServerSideRequestHandler()
    : PrintServerSideRequestHandler(true, nullptr)
{
}

// m_runId is new for each construction. Entries carrying another id therefore belong to an earlier
// run and count as unfinished. m_sendsNoResult snapshots the test switch, and m_watch's callback
// routes each queue-job outcome to OnQueueJobOutcome.
PrintServerSideRequestHandler::PrintServerSideRequestHandler(bool connectChat, PrinterServerWorker* executor)
    : m_executor(executor)
    , m_clock(monotonicMs)
    , m_runId(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_sendsNoResult(sendsNoResultForTests().load())
    , m_maxArchiveBytes(MAX_JOB_ARCHIVE_BYTES)
    , m_watch([this](const HostQueueJobWatch::Job& job, HostQueueJobWatch::Outcome outcome, const QString& reason) {
        OnQueueJobOutcome(job, outcome, reason);
    })
{
    // The downloader pointer is an argument of slotNetFileTransDownFinished. Registering it lets
    // that pointer travel through queued signal connections.
    qRegisterMetaType<MyHttpDownloader*>("MyHttpDownloader*");
    if (connectChat) {
        // The timer is parented to this object and is deleted with it. Every QUEUE_POLL_MS (1000
        // ms) tick both starts a queue poll and fails parked jobs whose day is over. Only the
        // chat-connected handler gets a timer.
        m_watchTimer = new QTimer(this);
        m_watchTimer->setInterval(QUEUE_POLL_MS);
        connect(m_watchTimer, &QTimer::timeout, this, &PrintServerSideRequestHandler::StartQueuePoll);
        connect(m_watchTimer, &QTimer::timeout, this, &PrintServerSideRequestHandler::DropUnansweredJobs);
        m_watchTimer->start();
        Chat_DataDriver* chat = Chat_DataDriver::instance();
        // A sender counts as away only when its last known presence is Offline and that answer is
        // at most SENDER_AWAY_ANSWER_MS old. For example, an answer at 100000 ms seen at 125000 ms
        // (25000 ≤ 30000) means away; seen at 140000 ms, the answer is stale and the sender is not
        // away. A probe is queued either way, so the next call sees a fresher answer.
        m_senderAway = [chat](const QString& chatId) {
            // The last answer, when it is recent, and a question for the next look (the driver
            // asks on its thread).
            qint64 answeredAt = 0;
            const bool away = chat->KnownPresence(chatId, &answeredAt) == Chat_DataDriver::Presence::Offline
                && monotonicMs() - answeredAt <= SENDER_AWAY_ANSWER_MS;
            QMetaObject::invokeMethod(
                chat, [chat, chatId] { chat->ProbeTarget(chatId); }, Qt::QueuedConnection);
            return away;
        };
        // Both connections are queued. Results are emitted from worker threads, and the chat
        // driver and this object each handle the calls on their own thread.
        connect(this,
            &PrintServerSideRequestHandler::SignalSendResponceToClient,
            chat,
            &Chat_DataDriver::SlotSendChatMsg,
            Qt::QueuedConnection);
        connect(chat,
            &Chat_DataDriver::signal_ChatCmdPrintReqNetFileReady_Recv,
            this,
            &PrintServerSideRequestHandler::slotHandleDownNetFileTransChatMsg,
            Qt::QueuedConnection);
    }
}

// The poll thread is joined first, because it calls back into this object. Each running downloader
// is disconnected before it is deleted, so deleting it cannot invoke a slot here. Their entries
// stay on disk.
PrintServerSideRequestHandler::~PrintServerSideRequestHandler()
{
    // The look at the queue jobs reaches this object: it ends first.
    if (m_pollThread.joinable()) {
        m_pollThread.join();
    }
    for (auto it = m_downloads.cbegin(); it != m_downloads.cend(); ++it) {
        disconnect(it.key(), nullptr, this, nullptr);
        delete it.key();
    }
}

void PrintServerSideRequestHandler::SetClockForTests(std::function<qint64()> nowMs)
{
    // The clock, free-space and away functions are read by worker threads checking requests.
    // Swapping them under m_lock avoids a torn std::function.
    const std::lock_guard<std::mutex> locker(m_lock);
    m_clock = std::move(nowMs);
}

void PrintServerSideRequestHandler::SetMaxArchiveBytesForTests(qint64 bytes)
{
    // Not locked: the archive bound is read and written on the GUI thread only.
    m_maxArchiveBytes = bytes;
}

void PrintServerSideRequestHandler::SetFreeSpaceForTests(std::function<qint64(const QString& folder)> freeBytes)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    m_freeSpace = std::move(freeBytes);
}

void PrintServerSideRequestHandler::SetSenderAwayForTests(std::function<bool(const QString& chatId)> away)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    m_senderAway = std::move(away);
}

void PrintServerSideRequestHandler::SetSendsNoResultForTests(bool silent)
{
    // The new value applies only to handlers constructed afterwards.
    sendsNoResultForTests() = silent;
}

qint64 PrintServerSideRequestHandler::Now() const
{
    // Called from worker threads, so the clock is read under the same lock the test setter takes.
    const std::lock_guard<std::mutex> locker(m_lock);
    return m_clock();
}

PrinterServerWorker* PrintServerSideRequestHandler::Executor() const
{
    return m_executor != nullptr ? m_executor : PrinterServerWorker::instance();
}

void PrintServerSideRequestHandler::OnOwnThread(std::function<void()> fn)
{
    // Runs fn inline when already on the object's thread. Otherwise it queues fn to the object's
    // thread, so fn never runs concurrently with the GUI-thread state.
    if (QThread::currentThread() == thread()) {
        fn();
    } else {
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    }
}

void PrintServerSideRequestHandler::SendToSender(const QString& message,
    const QString& sender,
    const QString& account,
    const QString& chatId)
{
    const Login_DataDriver* login = Login_DataDriver::instance();
    // An empty account means the message belongs to no particular login and goes out at once.
    // Otherwise, if either the signed-in account or chat id differs, the chat driver holds the
    // message until that login signs in.
    if (!account.isEmpty() && (login->GetAccount() != account || login->GetChatId() != chatId)) {
        // Its login has signed out: the message waits for that login's next sign-in.
        Chat_DataDriver::instance()->SendResultOfLogin(message, sender, account, chatId);
    } else {
        emit SignalSendResponceToClient(message, sender);
    }
}

void PrintServerSideRequestHandler::SendResult(const QString& message,
    const QString& sender,
    const QString& account,
    const QString& chatId)
{
    // Only results tied to a login can be kept. KeepUnless stores the item unless the lambda finds
    // that login signed in; when nothing was kept, the result is emitted now.
    if (!account.isEmpty()) {
        AwayLoginResults::Item item;
        item.account = account;
        item.chatId = chatId;
        item.peer = sender;
        item.text = message;
        // Checked under the kept results' lock, which the sign-in's SendAwayResults takes: a
        // result kept here was kept before that look, or its login was signed in when checked.
        const bool kept = Chat_DataDriver::instance()->KeptResults().KeepUnless(item, [&account, &chatId] {
            const Login_DataDriver* login = Login_DataDriver::instance();
            return login->GetAccount() == account && login->GetChatId() == chatId;
        });
        if (kept) {
            note(QStringLiteral("@PrintServerSideRequestHandler::SendResult#result for %1 kept for the sign-in of %2")
                     .arg(sender, account));
            return;
        }
    }
    emit SignalSendResponceToClient(message, sender);
}

void PrintServerSideRequestHandler::SendAwayResults()
{
    // Nobody is signed in, so there is no login to send for. TakeFor removes what it returns, so
    // each kept result is sent once.
    const Login_DataDriver* login = Login_DataDriver::instance();
    const QString account = login->GetAccount();
    if (account.isEmpty()) {
        return;
    }
    // Oldest first, as they ended.
    for (const AwayLoginResults::Item& result :
        Chat_DataDriver::instance()->KeptResults().TakeFor(account, login->GetChatId())) {
        emit SignalSendResponceToClient(result.text, result.peer);
    }
}
