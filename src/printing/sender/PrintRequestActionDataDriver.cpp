/*
 * Turns host answers, job results, virtual printer refusals and upload replies into one-line texts
 * for the user, and wires up the driver at start. Every outside reason or printer name goes
 * through cleanReason before it is shown. Init registers the command 101 handler, holds cut-off
 * job folders, binds both UDP intake sockets with a retry timer, and publishes the intake key,
 * checking it every KEY_CHECK_MS. It also queues chat sending onto the GUI thread, follows the
 * chat connection state and copies the test knobs. The knobs sit in a process-wide copy under
 * their own mutex and are read only inside Init, so SetKnobsForTests takes effect only when called
 * before it.
 */
#include "PrintRequestActionDataDriver.h"

#include <mutex>

#include <json/json.h>

#include <QTimer>
#include <QUdpSocket>
#include <QUuid>

#include "ChatEnvelope.h"
#include "Chat_DataDriver.h"
#include "DocumentStart.h"
#include "JsonReader.h"
#include "LogData.h"
#include "MonotonicClock.h"
#include "PlainText.h"
#include "SpoolFolder.h"
#include "PrintDatagram.h"
#include "PrintJobPacking.h"
#include "VirtualPrinterJob.h"

#include "PrintRequestActionDataDriver_p.h"

using namespace senddriver;

const QString PrintRequestActionDataDriver::PRINTER_NOT_FOUND_MESSAGE
    = QStringLiteral("该远程打印机未找到，可能已不存在，请尝试重新查找。");
const QString PrintRequestActionDataDriver::NO_DEFAULT_PRINTER_MESSAGE
    = QStringLiteral("打印之前请先在Tavrin里查找并设置默认打印机。");
// Built from NO_DEFAULT_PRINTER_MESSAGE, so it must stay below it: statics in one translation unit
// are constructed in declaration order, and the other way round this would concatenate an
// unconstructed string.
const QString PrintRequestActionDataDriver::NO_DEFAULT_PRINTER_WAIT_MESSAGE = NO_DEFAULT_PRINTER_MESSAGE
    + QStringLiteral("此打印任务正在等待，设置默认打印机后会自动打印。");
// %1 is filled by DefaultHostAwayMessage with the printer name after cleaning.
const QString PrintRequestActionDataDriver::DEFAULT_HOST_AWAY_WAIT_MESSAGE
    = QStringLiteral("打印任务正在等待：默认打印机“%1”是打印机列表自动选定的，它的主机端现在不在线。"
                     "主机端上线后会自动打印；也可以在Tavrin里选择默认打印机。");
const QString PrintRequestActionDataDriver::TURN_WAIT_MESSAGE
    = QStringLiteral("打印任务正在排队：主机端还在接收此前发送的打印任务，轮到时会自动发送。");
const QString PrintRequestActionDataDriver::TIMEOUT_MESSAGE
    = QStringLiteral("打印失败:主机端无响应,可能已掉线;请确保主机端是登录状态,然后再试.(主机端=接打印机的电脑)。"
                     "如果还有问题，两边的Tavrin都请重新登录后再试。");
const QString PrintRequestActionDataDriver::UPLOAD_STARTED_MESSAGE = QStringLiteral("开始发送打印数据");
const QString PrintRequestActionDataDriver::UPLOAD_FAILED_MESSAGE
    = QStringLiteral("打印数据发送失败，请检查网络后重新打印。");
const QString PrintRequestActionDataDriver::BAD_JOB_MESSAGE
    = QStringLiteral("打印数据不完整，无法发送，已取消该打印任务，请重新打印。");
// %1 and %2 are the two intake ports; PORT_TAKEN_MESSAGE below takes only one.
const QString PrintRequestActionDataDriver::PORTS_TAKEN_MESSAGE
    = QStringLiteral("无法接收打印任务：本机端口 %1 和 %2 已被其他程序占用。请关闭占用端口的程序；"
                     "端口空出后Tavrin会自动接收，其间的打印任务随后自动打印。");
const QString PrintRequestActionDataDriver::PORT_TAKEN_MESSAGE
    = QStringLiteral("本机端口 %1 已被其他程序占用，Tavrin 在此端口收不到打印任务。请关闭占用该端口的程序；"
                     "端口空出后Tavrin会自动使用它。");
const QString PrintRequestActionDataDriver::PORTS_FREE_MESSAGE
    = QStringLiteral("打印任务的本机端口已空出，Tavrin 现在可以接收打印任务。");
const QString PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE = QStringLiteral("打印完成");
const QString PrintRequestActionDataDriver::HOST_SILENT_MESSAGE
    = QStringLiteral("打印失败：主机端没有响应，请稍后重新打印。");
const QString PrintRequestActionDataDriver::RESULT_UNKNOWN_MESSAGE
    = QStringLiteral("打印机“%1”已收到打印任务，但一天内没有告知结果，无法确认是否已打印。请向打印机的主人确认。");
const QString PrintRequestActionDataDriver::RESULT_NOT_AWAITED_MESSAGE
    = QStringLiteral("打印机“%1”已收到打印任务，但等待结果的打印任务太多，本机不再等待它的结果，无法确认是否已打印。"
                     "请向打印机的主人确认。");
const QString PrintRequestActionDataDriver::INTERRUPTED_MESSAGE
    = QStringLiteral("打印任务因程序退出而中断，请重新打印。");
const QString PrintRequestActionDataDriver::JOB_FAILED_PREFIX = QStringLiteral("打印失败：");
const QString PrintRequestActionDataDriver::JOB_WAITING_PREFIX = QStringLiteral("打印任务在主机端等待打印：");
const QString PrintRequestActionDataDriver::HELD_EXPIRED_MESSAGE
    = QStringLiteral("打印失败：打印任务等待此账号登录已超过一天，没有发送，请重新打印。");
const QString PrintRequestActionDataDriver::NOT_JOURNALED_MESSAGE
    = QStringLiteral("打印失败：无法在本机保存打印任务，磁盘可能已满。请清理磁盘空间后重新打印。");

namespace {

// Set only by the program's test build.
std::mutex knobsLock;
// Init copies this under knobsLock. Its defaults (0, and -1 for the archive size) leave every
// value of the driver as it is.
PrintRequestActionDataDriver::KnobsForTests knobsForTests;

// The opt values of a job result that JobResultMessage turns into text; any other opt gives an
// empty text.
constexpr int JOB_RESULT_PRINTED = 2;
constexpr int JOB_RESULT_FAILED = 3;

// A reason from the printer host or the virtual printer, fit for one tray line: plain text
// (line breaks as spaces, control and format characters such as bidirectional overrides
// removed), at most maxLength long without cutting a surrogate pair.
QString cleanReason(const QString& reason, int maxLength)
{
    // Plain text first, then trimming, then cutting, so spaces left by converted line breaks are
    // not counted toward maxLength. A 150-unit reason comes out at most 100 units long when
    // maxLength is 100.
    return leftWholeCharacters(plainText(reason).trimmed(), maxLength);
}

// What the user is told of a file the virtual printer got that is not a PDF from its first byte:
// what it starts with, as plain text, and that it prints without the raw option, through the
// scheduler's filters.
QString notPdfText(const QByteArray& start)
{
    QString kind;
    // A start classed Empty leaves kind empty, so the text gets no "it begins with" clause. Pdf
    // and Other share the generic label.
    switch (virtualprinter::documentStart(start)) {
    case virtualprinter::DocumentStart::PostScript:
        kind = QStringLiteral("PostScript 程序");
        break;
    case virtualprinter::DocumentStart::ByteOrderMark:
        kind = QStringLiteral("字节顺序标记（BOM）");
        break;
    case virtualprinter::DocumentStart::Whitespace:
        kind = QStringLiteral("空白字符");
        break;
    case virtualprinter::DocumentStart::Pjl:
        kind = QStringLiteral("PJL 打印机作业头");
        break;
    case virtualprinter::DocumentStart::Pdf:
    case virtualprinter::DocumentStart::Other:
        kind = QStringLiteral("其他内容");
        break;
    case virtualprinter::DocumentStart::Empty:
        break;
    }
    // For a PostScript start this gives "：它以PostScript 程序开头（“…”）", with the start shown through
    // startAsText.
    const QString begins = kind.isEmpty()
        ? QString()
        : QStringLiteral("：它以%1开头（“%2”）").arg(kind, virtualprinter::startAsText(start));
    return QStringLiteral("文件不是从第一个字节开始的 PDF%1。虚拟打印机只能直接读取 PDF，请不要使用 raw 选项"
                          "（lp -o raw），去掉该选项后重新打印。")
        .arg(begins);
}

} // namespace

namespace senddriver {

void log(const QString& text, int level)
{
    LogData::instance()->WriteLog(text, level);
}

QString RequestCommandText(const Json::Value& request)
{
    Json::Value command = request;
    // The driver's own bookkeeping (turn waits, start time, print and allowed times) is stripped
    // so the host sees only the request. The copy leaves the caller's request untouched.
    for (const char* own :
        { "turnWait", "turnTicks", "turnReason", "toldTurn", "sinceMs", PRINTED_AT_MEMBER, ALLOWED_AT_MEMBER }) {
        command.removeMember(own);
    }
    // Reset on every call, so a request asked again goes out as a fresh command 100 with no wait
    // loop.
    command["waitLoop"] = 0;
    command["cmd"] = 100;
    return ChatEnvelope::CommandText(command);
}

} // namespace senddriver

// Permission "0" (allowed) has no text here; passed in, it would get the final generic text.
QString PrintRequestActionDataDriver::PermissionMessage(const QString& permission)
{
    if (permission == QLatin1String("1")) {
        return QStringLiteral("你没有打印权限");
    }
    if (permission == QLatin1String("2")) {
        return QStringLiteral("目标打印机不存在");
    }
    if (permission == QLatin1String("3")) {
        return QStringLiteral("主机端的每日打印额度已用完,请提醒主机端在【用户中心】充值VIP,或等明天刷新额度。"
                              "详情可加技术支持群咨询");
    }
    if (permission == QLatin1String("4")) {
        return QStringLiteral("主机端暂时无法确认打印权限，请稍后重新打印。");
    }
    return QStringLiteral("打印权限验证出现异常");
}

QString PrintRequestActionDataDriver::JobResultMessage(int opt, const QString& reason)
{
    if (opt == JOB_RESULT_PRINTED) {
        return JOB_PRINTED_MESSAGE;
    }
    if (opt == JOB_RESULT_FAILED) {
        const QString clean = cleanReason(reason, MAX_REASON_LENGTH);
        // A reason that cleans down to nothing still gives a complete sentence.
        return JOB_FAILED_PREFIX + (clean.isEmpty() ? QStringLiteral("原因未知") : clean);
    }
    return QString();
}

QString PrintRequestActionDataDriver::VirtualPrinterRefusalMessage(const virtualprinter::JobRefusal& refusal)
{
    const QString name = cleanReason(refusal.document, MAX_REASON_LENGTH);
    const QString document = name.isEmpty() ? QStringLiteral("此文件") : QStringLiteral("“%1”").arg(name);
    QString why;
    switch (refusal.reason) {
    case virtualprinter::Refusal::TooManyPages:
        // The count is pages times copies, checked against PrintDatagram::MaxImages.
        why = QStringLiteral("文件共 %1 页，超过虚拟打印机每次最多 %2 页（页数乘以份数）的限制。请分成几份打印。")
                  .arg(refusal.count)
                  .arg(PrintDatagram::MaxImages);
        break;
    case virtualprinter::Refusal::Unreadable:
        why = QStringLiteral("文件无法读取（已损坏，或不是可以打印的文档）。");
        break;
    case virtualprinter::Refusal::NotPdf:
        why = notPdfText(refusal.start);
        break;
    case virtualprinter::Refusal::Locked:
        why = QStringLiteral("文件有密码保护。请去掉密码后再打印。");
        break;
    case virtualprinter::Refusal::NoPages:
        why = QStringLiteral("文件没有可以打印的页面。");
        break;
    case virtualprinter::Refusal::PageTooLarge:
        // Here count is the number of the page that is too large, not the page total.
        why = QStringLiteral("文件第 %1 页的纸张太大，虚拟打印机无法处理。").arg(refusal.count);
        break;
    case virtualprinter::Refusal::NoRoom:
        // Megabytes rounded up for what is needed, down for what is free: never the other way.
        why = QStringLiteral("文件共 %1 页，页面图像需要 %2 MB，而存放它们的磁盘只剩 %3 MB 可用。"
                             "请清理磁盘空间或分成几份打印。")
                  .arg(refusal.count)
                  .arg(MegabytesUp(refusal.bytes))
                  .arg(qMax<qint64>(0, refusal.limit) / MEGABYTE);
        break;
    case virtualprinter::Refusal::TooLargeForUpload:
        // An older virtual printer's figure is from its ESTIMATE_SAMPLE_PAGES samples.
        why = PrintJobPacking::TooLargeForUploadText(refusal.count,
            refusal.bytes,
            refusal.limit,
            refusal.estimatedFrom > 0 ? refusal.estimatedFrom : PrintJobPacking::ESTIMATE_SAMPLE_PAGES);
        break;
    case virtualprinter::Refusal::Failed: {
        const QString cause = cleanReason(refusal.cause, MAX_REASON_LENGTH);
        const QString said = cause.isEmpty() ? QString() : QStringLiteral("（%1）").arg(cause);
        // A page the backend names could not be drawn: the file's own fault, which printing it
        // again does not mend. Otherwise (no page named, or an older backend) the drawing
        // failed for a reason of the machine's, which may pass.
        why = refusal.count > 0 ? QStringLiteral("文件第 %1 页无法绘制%2。请修复文件，或重新导出为 PDF 后再打印。")
                                      .arg(refusal.count)
                                      .arg(said)
                                : QStringLiteral("虚拟打印机未能处理此文件%1。请稍后重新打印。").arg(said);
        break;
    }
    }
    // The document part is either the cleaned name in quotes or "此文件" when the name cleans to
    // nothing.
    return QStringLiteral("%1无法打印：").arg(document) + why;
}

QString PrintRequestActionDataDriver::DefaultHostAwayMessage(const QString& printerName)
{
    return DEFAULT_HOST_AWAY_WAIT_MESSAGE.arg(cleanReason(printerName, MAX_REASON_LENGTH));
}

QString PrintRequestActionDataDriver::JobWaitingMessage(const QString& reason)
{
    const QString clean = cleanReason(reason, MAX_REASON_LENGTH);
    return JOB_WAITING_PREFIX + (clean.isEmpty() ? QStringLiteral("原因未知") : clean);
}

// Each run gets a new intake key and a journal built with a new UUID string. Ages are measured on
// the monotonic clock until a test replaces it.
PrintRequestActionDataDriver::PrintRequestActionDataDriver()
    : m_intakeKey(virtualprinter::newSecret().toLatin1())
    , m_clock(monotonicMs)
    , m_journal(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

QString PrintRequestActionDataDriver::UploadFailureMessage(int httpStatus, const QByteArray& reply, qint64 archiveBytes)
{
    Json::Value answer;
    // A reply that does not parse, or is not a JSON object, is treated as no answer body at all.
    const bool parsed = JsonReader::Parse(reply.toStdString(), &answer) && answer.isObject();
    const QString info = parsed ? cleanReason(JsonReader::Text(answer, "info"), MAX_REASON_LENGTH) : QString();
    // A "status" in the body takes precedence over the HTTP status, which is only its default. For
    // example, HTTP 200 with {"status":413} counts as too large.
    const int status = parsed ? JsonReader::Int(answer, "status", httpStatus) : httpStatus;
    // Size is recognised from 413 on either side, or from 400 with info saying "too large", "太大"
    // or "LIMIT_FILE_SIZE".
    const bool tooLarge = httpStatus == 413 || status == 413
        || ((httpStatus == 400 || status == 400)
            && (info.contains(QLatin1String("too large"), Qt::CaseInsensitive) || info.contains(QStringLiteral("太大"))
                || info.contains(QLatin1String("LIMIT_FILE_SIZE"))));
    if (tooLarge) {
        return QStringLiteral("打印失败：打印文件太大（%1 MB），打印服务拒绝接收。请分成几份打印。")
            .arg(MegabytesUp(archiveBytes));
    }
    // No answer, or an answer cut short: the data did not get through.
    if (!parsed && (httpStatus == 0 || (httpStatus >= 200 && httpStatus < 300))) {
        // An archiveBytes of 0 or less means the archive is no longer there, so retrying the
        // upload would not help.
        return archiveBytes > 0 ? UPLOAD_FAILED_MESSAGE : QStringLiteral("打印失败：打印文件已不在本机，请重新打印。");
    }
    // Without info, the reason is the status alone, for example "状态 403".
    const QString why = info.isEmpty() ? QStringLiteral("状态 %1").arg(status) : info;
    // A 5xx from either the HTTP layer or the body counts as the service's own error.
    if (httpStatus >= 500 || status >= 500) {
        return QStringLiteral("打印失败：打印服务出错（%1），请稍后重新打印。").arg(why);
    }
    return QStringLiteral("打印失败：打印服务拒绝接收打印数据（%1），请稍后重新打印。").arg(why);
}

QString PrintRequestActionDataDriver::HostRefusalMessage(const QString& reason)
{
    const QString clean = cleanReason(reason, MAX_REASON_LENGTH);
    return JOB_FAILED_PREFIX + (clean.isEmpty() ? QStringLiteral("主机端拒绝了此打印任务") : clean);
}

bool PrintRequestActionDataDriver::Init(quint16 port, quint16 secondPort)
{
    // Set on every call, before the socket check, so a repeated Init still installs the handler.
    Chat_DataDriver::instance()->CommandRoutes().SetPermissionAnswerHandler(
        [](Json::Value command) { PrintRequestActionDataDriver::instance()->StartHandleResponce(command); });
    // The pages of a job an earlier run of ours was packing are still its job, however old.
    HoldCutOffJobFolders();
    // A later call keeps the existing sockets and only reports them; it returns true only when
    // both are bound.
    if (m_socket != nullptr) {
        return m_socket->state() == QAbstractSocket::BoundState
            && m_secondSocket->state() == QAbstractSocket::BoundState;
    }
    // Pages a backend killed while it waited left behind are nobody's job.
    virtualprinter::removeAbandonedJobFolders(SpoolRoot());
    m_socket = new QUdpSocket(this);
    m_secondSocket = new QUdpSocket(this);
    connect(
        m_socket, &QUdpSocket::readyRead, this, &PrintRequestActionDataDriver::slotReceiveMessageFromLocalTVPrinter);
    connect(m_secondSocket,
        &QUdpSocket::readyRead,
        this,
        &PrintRequestActionDataDriver::slotReceiveMessageFromLocalTVPrinter_b);
    // Kept for RetryBind, which binds whichever port is still missing.
    m_wantedPorts[0] = port;
    m_wantedPorts[1] = secondPort;
    m_bindRetry = new QTimer(this);
    m_bindRetry->setInterval(BIND_RETRY_MS);
    connect(m_bindRetry, &QTimer::timeout, this, &PrintRequestActionDataDriver::RetryBind);
    // Binding comes before publishing because PublishIntakeKey writes the key only while this copy
    // holds an intake port.
    BindIntakePorts();
    // The virtual printer reads the key before it sends a job; a new one for every run, kept
    // in place while the program runs.
    PublishIntakeKey();
    auto* keyCheck = new QTimer(this);
    connect(keyCheck, &QTimer::timeout, this, &PrintRequestActionDataDriver::KeepIntakeKey);
    keyCheck->start(KEY_CHECK_MS);
    // Queued, so worker threads that emit this send their chat messages on the GUI thread.
    connect(this,
        &PrintRequestActionDataDriver::signalSendPrintRequestChat,
        this,
        &PrintRequestActionDataDriver::slotSendPrintRequestChat,
        Qt::QueuedConnection);
    // Chat_DataDriver's state 0 is connected; the host's silence after a 102 counts only then.
    connect(Chat_DataDriver::instance(), &Chat_DataDriver::signal_ConnectStateChanged, this, [this](int state) {
        SetChatConnected(state == 0);
    });
    // The knobs are copied and knobsLock is released before m_sentLock or m_pendingLock is taken,
    // so these locks never nest.
    KnobsForTests knobs;
    {
        const std::lock_guard<std::mutex> locker(knobsLock);
        knobs = knobsForTests;
    }
    // Only positive values replace the defaults; each value is set under the lock that guards it.
    if (knobs.fileReadyWaitMs > 0) {
        std::unique_lock<std::mutex> locker(m_sentLock);
        m_fileReadyWaitMs = knobs.fileReadyWaitMs;
    }
    if (knobs.sentJobLifetimeMs > 0) {
        std::unique_lock<std::mutex> locker(m_sentLock);
        m_sentJobLifetimeMs = knobs.sentJobLifetimeMs;
        m_keptNotices.SetLifetimeForTests(knobs.sentJobLifetimeMs);
        m_keptAnswers.SetLifetimeForTests(knobs.sentJobLifetimeMs);
    }
    if (knobs.answerWaitTicks > 0) {
        std::unique_lock<std::mutex> locker(m_pendingLock);
        m_maxWaitTicks = knobs.answerWaitTicks;
    }
    // A negative delay is clamped to no delay.
    m_packDelayMs = qMax(knobs.packDelayMs, 0);
    m_declaredArchiveBytes = knobs.declaredArchiveBytes;
    // False when either port is unbound, although m_bindRetry keeps trying in the background.
    return BoundPort(0) != 0 && BoundPort(1) != 0;
}

void PrintRequestActionDataDriver::SetKnobsForTests(const KnobsForTests& knobs)
{
    const std::lock_guard<std::mutex> locker(knobsLock);
    knobsForTests = knobs;
}

qint64 PrintRequestActionDataDriver::NowMs() const
{
    // The clock is read under m_sentLock because SetClockForTests swaps it under the same lock.
    std::unique_lock<std::mutex> locker(m_sentLock);
    return m_clock();
}

void PrintRequestActionDataDriver::SetSpoolRoot(const QString& spoolRoot)
{
    m_spoolRoot = spoolRoot;
    // Forgets where the key was last written. An empty root is not published here; SpoolRoot then
    // falls back to the platform folder.
    m_keySpool.clear();
    if (!spoolRoot.isEmpty()) {
        PublishIntakeKey();
    }
}

QString PrintRequestActionDataDriver::SpoolRoot() const
{
    return m_spoolRoot.isEmpty() ? platform::spoolFolder() : m_spoolRoot;
}

void PrintRequestActionDataDriver::ShowUser(const QString& text, bool ok)
{
    // Only emits the signal; the UI hub shows the balloon.
    emit signal_show_tray_bubble(text, ok);
}

void PrintRequestActionDataDriver::ShowUserWaiting(const QString& text)
{
    emit signal_show_waiting_bubble(text);
}

void PrintRequestActionDataDriver::SetClockForTests(std::function<qint64()> nowMs)
{
    // The kept notices and answers get the same clock before m_sentLock is taken. An empty
    // function restores monotonicMs below.
    m_keptNotices.SetClockForTests(nowMs);
    m_keptAnswers.SetClockForTests(nowMs);
    std::unique_lock<std::mutex> locker(m_sentLock);
    m_clock = nowMs ? std::move(nowMs) : std::function<qint64()>(monotonicMs);
}

QString PrintRequestActionDataDriver::ResultUnknownMessage(const QString& printerName)
{
    // The name is the print service's: cleaned and bounded as a host's reason is.
    return RESULT_UNKNOWN_MESSAGE.arg(cleanReason(printerName, MAX_REASON_LENGTH));
}

QString PrintRequestActionDataDriver::ResultNotAwaitedMessage(const QString& printerName)
{
    return RESULT_NOT_AWAITED_MESSAGE.arg(cleanReason(printerName, MAX_REASON_LENGTH));
}
