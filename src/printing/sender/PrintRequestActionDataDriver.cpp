#include "PrintRequestActionDataDriver.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include <json/json.h>

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QNetworkDatagram>
#include <QTimer>
#include <QTimerEvent>
#include <QUdpSocket>
#include <QDateTime>
#include <QDir>
#include <QUrl>
#include <QUuid>

#include "AppSetting.h"
#include "ChatEnvelope.h"
#include "Chat_DataDriver.h"
#include "FolderHelpers.h"
#include "Follow_DataDriver.h"
#include "JsonReader.h"
#include "LogData.h"
#include "MonotonicClock.h"
#include "Login_DataDriver.h"
#include "MyHttpUploader.h"
#include "PrintDatagram.h"
#include "PrintJobPacking.h"
#include "PrintQueueModelDriver.h"
#include "PrinterPropConfig_DataDriver.h"
#include "SYSTEM_KZ.h"
#include "ServiceUrlTable.h"
#include "SpoolFolder.h"
#include "UdpSocketTable.h"
#include "VirtualPrinterJob.h"

const QString PrintRequestActionDataDriver::PRINTER_NOT_FOUND_MESSAGE
    = QStringLiteral("该远程打印机未找到，可能已不存在，请尝试重新查找。");
const QString PrintRequestActionDataDriver::NO_DEFAULT_PRINTER_MESSAGE
    = QStringLiteral("打印之前请先在Tavrin里查找并设置默认打印机。");
const QString PrintRequestActionDataDriver::TIMEOUT_MESSAGE
    = QStringLiteral("打印失败:主机端无响应,可能已掉线;请确保主机端是登录状态,然后再试.(主机端=接打印机的电脑)。"
                     "如果还有问题，两边的Tavrin都请重新登录后再试。");
const QString PrintRequestActionDataDriver::UPLOAD_STARTED_MESSAGE = QStringLiteral("开始发送打印数据");
const QString PrintRequestActionDataDriver::UPLOAD_FAILED_MESSAGE
    = QStringLiteral("打印数据发送失败，请检查网络后重新打印。");
const QString PrintRequestActionDataDriver::BAD_JOB_MESSAGE
    = QStringLiteral("打印数据不完整，无法发送，已取消该打印任务，请重新打印。");
const QString PrintRequestActionDataDriver::PORTS_TAKEN_MESSAGE
    = QStringLiteral("无法接收打印任务：本机端口 %1 和 %2 已被其他程序占用。请关闭占用端口的程序后重新启动Tavrin。");
const QString PrintRequestActionDataDriver::PORT_TAKEN_MESSAGE
    = QStringLiteral("本机端口 %1 已被其他程序占用，Tavrin 在此端口收不到打印任务。请关闭占用该端口的程序后重新启动Tavrin。");
const QString PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE = QStringLiteral("打印完成");
const QString PrintRequestActionDataDriver::HOST_SILENT_MESSAGE
    = QStringLiteral("打印失败：主机端没有响应，请稍后重新打印。");
const QString PrintRequestActionDataDriver::INTERRUPTED_MESSAGE
    = QStringLiteral("打印任务因程序退出而中断，请重新打印。");
const QString PrintRequestActionDataDriver::JOB_FAILED_PREFIX = QStringLiteral("打印失败：");
const QString PrintRequestActionDataDriver::JOB_WAITING_PREFIX = QStringLiteral("打印任务在主机端等待打印：");
const QString PrintRequestActionDataDriver::NOT_JOURNALED_MESSAGE
    = QStringLiteral("打印失败：无法在本机保存打印任务，磁盘可能已满。请清理磁盘空间后重新打印。");
// The virtual printer waits for exactly this text.
const QByteArray PrintRequestActionDataDriver::ACK_DATAGRAM = QByteArray(virtualprinter::ACK);

namespace {

constexpr int JOB_RESULT_WAITING = 1;
constexpr int JOB_RESULT_PRINTED = 2;
constexpr int JOB_RESULT_FAILED = 3;
// How every job datagram of the virtual printer begins; anything else is none.
constexpr char JOB_DATAGRAM_PREFIX[] = "netprinter#0#";

// The entry of a non-empty hash whose time (the member at) is the smallest.
template <typename Hash, typename Entry>
typename Hash::iterator oldestEntry(Hash& entries, qint64 Entry::*at)
{
    auto oldest = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if ((*it).*at < (*oldest).*at) {
            oldest = it;
        }
    }
    return oldest;
}

void log(const QString& text, int level = 2)
{
    LogData::instance()->WriteLog(text, level);
}

// A reason from the printer host, fit for one tray line: control and format characters
// (line breaks, bidirectional overrides) removed, at most maxLength long without cutting a
// surrogate pair.
QString cleanReason(const QString& reason, int maxLength)
{
    // By code point: format characters beyond U+FFFF (the tag characters U+E0001..U+E007F)
    // come as surrogate pairs, whose halves alone are no format characters.
    QString clean;
    for (const uint code : reason.toUcs4()) {
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph
            || category == QChar::Other_Surrogate) {
            continue;
        }
        clean.append(QString::fromUcs4(&code, 1));
    }
    clean = clean.trimmed();
    if (clean.size() > maxLength) {
        clean.truncate(clean.at(maxLength - 1).isHighSurrogate() ? maxLength - 1 : maxLength);
    }
    return clean;
}

} // namespace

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
        return JOB_FAILED_PREFIX + (clean.isEmpty() ? QStringLiteral("原因未知") : clean);
    }
    return QString();
}

QString PrintRequestActionDataDriver::JobWaitingMessage(const QString& reason)
{
    const QString clean = cleanReason(reason, MAX_REASON_LENGTH);
    return JOB_WAITING_PREFIX + (clean.isEmpty() ? QStringLiteral("原因未知") : clean);
}

PrintRequestActionDataDriver::PrintRequestActionDataDriver()
    : m_clock(monotonicMs)
    , m_journal(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

QString PrintRequestActionDataDriver::UploadFailureMessage(int httpStatus, const QByteArray& reply, qint64 archiveBytes)
{
    Json::Value answer;
    const bool parsed = JsonReader::Parse(reply.toStdString(), &answer) && answer.isObject();
    const QString info = parsed ? cleanReason(JsonReader::Text(answer, "info"), MAX_REASON_LENGTH) : QString();
    const int status = parsed ? JsonReader::Int(answer, "status", httpStatus) : httpStatus;
    const bool tooLarge = httpStatus == 413 || status == 413
        || ((httpStatus == 400 || status == 400)
            && (info.contains(QLatin1String("too large"), Qt::CaseInsensitive) || info.contains(QStringLiteral("太大"))
                || info.contains(QLatin1String("LIMIT_FILE_SIZE"))));
    if (tooLarge) {
        return QStringLiteral("打印失败：打印文件太大（%1 MB），打印服务拒绝接收。请分成几份打印。")
            .arg((archiveBytes + 1024 * 1024 - 1) / (1024 * 1024));
    }
    // No answer, or a success whose answer broke off: the data did not get through whole.
    if (!parsed && (httpStatus == 0 || (httpStatus >= 200 && httpStatus < 300))) {
        return archiveBytes > 0 ? UPLOAD_FAILED_MESSAGE : QStringLiteral("打印失败：打印文件已不在本机，请重新打印。");
    }
    const QString why = info.isEmpty() ? QStringLiteral("状态 %1").arg(status) : info;
    return QStringLiteral("打印失败：打印服务拒绝接收打印数据（%1），请稍后重新打印。").arg(why);
}

QString PrintRequestActionDataDriver::HostRefusalMessage(const QString& reason)
{
    const QString clean = cleanReason(reason, MAX_REASON_LENGTH);
    return JOB_FAILED_PREFIX + (clean.isEmpty() ? QStringLiteral("主机端拒绝了此打印任务") : clean);
}

bool PrintRequestActionDataDriver::Init(quint16 port, quint16 secondPort)
{
    Chat_DataDriver::instance()->CommandRoutes().SetPermissionAnswerHandler(
        [](Json::Value command) { PrintRequestActionDataDriver::instance()->StartHandleResponce(command); });
    if (m_socket != nullptr) {
        return m_socket->state() == QAbstractSocket::BoundState
            && m_secondSocket->state() == QAbstractSocket::BoundState;
    }
    m_socket = new QUdpSocket(this);
    m_secondSocket = new QUdpSocket(this);
    const QString notice = BindSockets(*m_socket, *m_secondSocket, port, secondPort);
    if (!notice.isEmpty()) {
        // Told once the event loop runs, so the windows that show notices exist by then.
        log(notice);
        QTimer::singleShot(0, this, [this, notice] { ShowUser(notice, false); });
    }
    connect(m_socket, &QUdpSocket::readyRead, this, &PrintRequestActionDataDriver::slotReceiveMessageFromLocalTVPrinter);
    connect(m_secondSocket,
        &QUdpSocket::readyRead,
        this,
        &PrintRequestActionDataDriver::slotReceiveMessageFromLocalTVPrinter_b);
    connect(this,
        &PrintRequestActionDataDriver::signalSendPrintRequestChat,
        this,
        &PrintRequestActionDataDriver::slotSendPrintRequestChat,
        Qt::QueuedConnection);
    connect(Chat_DataDriver::instance(), &Chat_DataDriver::signal_ConnectStateChanged, this, [this](int state) {
        SetChatConnected(state == 0);
    });
    const int fileReadyWaitMs = qEnvironmentVariableIntValue("TAVRIN_FILE_READY_WAIT_MS");
    if (fileReadyWaitMs > 0) {
        std::unique_lock<std::mutex> locker(m_sentLock);
        m_fileReadyWaitMs = fileReadyWaitMs;
    }
    m_packDelayMs = qMax(qEnvironmentVariableIntValue("TAVRIN_PACK_DELAY_MS"), 0);
    return notice.isEmpty();
}

QString PrintRequestActionDataDriver::BindSockets(QUdpSocket& first, QUdpSocket& second, quint16 port, quint16 secondPort)
{
    int bound = 0;
    quint16 taken = 0;
    for (auto [socket, wanted] : { std::pair { &first, port }, std::pair { &second, secondPort } }) {
        // Not shared: no other program can bind beside these sockets and read the jobs.
        if (socket->bind(QHostAddress::LocalHost, wanted, QAbstractSocket::DontShareAddress)) {
            ++bound;
        } else {
            taken = wanted;
            log(QStringLiteral("@PrintRequestActionDataDriver::Init#bind %1 failed: %2")
                    .arg(wanted)
                    .arg(socket->errorString()));
        }
    }
    // The virtual printer sends a job only to the ports this user's program holds; with
    // neither, jobs go nowhere, and a port another program holds is one the user should know of.
    if (bound == 2) {
        return QString();
    }
    return bound == 0 ? PORTS_TAKEN_MESSAGE.arg(port).arg(secondPort) : PORT_TAKEN_MESSAGE.arg(taken);
}

quint16 PrintRequestActionDataDriver::BoundPort(int index) const
{
    const QUdpSocket* socket = index == 0 ? m_socket : m_secondSocket;
    return socket != nullptr && socket->state() == QAbstractSocket::BoundState ? socket->localPort() : 0;
}

void PrintRequestActionDataDriver::slotReceiveMessageFromLocalTVPrinter()
{
    ReadDatagrams(m_socket);
}

void PrintRequestActionDataDriver::slotReceiveMessageFromLocalTVPrinter_b()
{
    ReadDatagrams(m_secondSocket);
}

void PrintRequestActionDataDriver::SetSourceOwnerCheck(SourceOwnerCheck check)
{
    m_sourceOwnerCheck = std::move(check);
}

void PrintRequestActionDataDriver::SetPackerForTests(Packer packer)
{
    m_packer = std::move(packer);
}

int PrintRequestActionDataDriver::PackingJobCount() const
{
    return m_packingJobs.load();
}

bool PrintRequestActionDataDriver::IsOwnSource(const QHostAddress& source, quint16 port) const
{
    if (m_sourceOwnerCheck) {
        return m_sourceOwnerCheck(source, port);
    }
    return platform::isUdpSourceOwnedBy(source, port, ::geteuid());
}

void PrintRequestActionDataDriver::ReadDatagrams(QUdpSocket* socket)
{
    // Any local user may send to the loopback ports, as much as the kernel queues: a pass reads
    // a bounded number and returns to the event loop, so the window never waits for a flood to
    // end. Each read arms the socket's notifier again, so the rest comes with the next pass.
    // (Reading from a timer of our own as well left Qt's notifier of the socket switched off
    // under a flood: only its readyRead drives the reading.)
    for (int read = 0; read < MAX_DATAGRAMS_PER_PASS && socket->hasPendingDatagrams(); ++read) {
        ReadDatagram(socket);
    }
}

void PrintRequestActionDataDriver::ReadDatagram(QUdpSocket* socket)
{
    const QNetworkDatagram datagram = socket->receiveDatagram();
    if (!datagram.isValid()) {
        return;
    }
    const QHostAddress source = datagram.senderAddress();
    const quint16 sourcePort = quint16(std::max(datagram.senderPort(), 0));
    const QByteArray text = datagram.data();
    // What cannot be a job of the virtual printer (its text, from 127.0.0.1) is dropped before
    // anything costs more.
    if (!text.startsWith(QByteArray(JOB_DATAGRAM_PREFIX))
        || !(source.isEqual(QHostAddress(QHostAddress::LocalHost), QHostAddress::ConvertV4MappedToIPv4))) {
        LogRepeated(QStringLiteral("not a job"),
            QStringLiteral("@PrintRequestActionDataDriver::ReadDatagrams#dropped a datagram from %1:%2, "
                           "not a job of the virtual printer")
                .arg(source.toString())
                .arg(sourcePort));
        return;
    }
    // The copy on the other port, or one the sender sent again while it waited: answered
    // while its socket is still there, never taken twice, and no stranger's datagram.
    if (IsTakenJobText(text)) {
        if (IsOwnSource(source, sourcePort)) {
            Acknowledge(socket, source, sourcePort);
        }
        return;
    }
    // Only the user's own virtual printer (its backend runs as the user) may start a job. Its
    // socket still exists here: the sender keeps it until the acknowledgement arrives.
    if (!IsOwnSource(source, sourcePort)) {
        LogRepeated(QStringLiteral("foreign datagram"),
            QStringLiteral("@PrintRequestActionDataDriver::ReadDatagrams#dropped a datagram from %1:%2, "
                           "not a socket of this user")
                .arg(source.toString())
                .arg(sourcePort));
        return;
    }
    // Only a job the program took (or ended here, with the user told) is answered: the
    // virtual printer holds an unanswered job and tries it again later. A taken job is
    // answered before it is packed, so the sender never waits on the packing.
    if (HandlePrintRequest(text)) {
        Acknowledge(socket, source, sourcePort);
    }
}

void PrintRequestActionDataDriver::Acknowledge(QUdpSocket* socket, const QHostAddress& to, quint16 port)
{
    if (socket->writeDatagram(ACK_DATAGRAM, to, port) != ACK_DATAGRAM.size()) {
        log(QStringLiteral("@PrintRequestActionDataDriver::ReadDatagrams#acknowledgement to %1:%2 failed: %3")
                .arg(to.toString())
                .arg(port)
                .arg(socket->errorString()));
    }
}

void PrintRequestActionDataDriver::LogRepeated(const QString& kind, const QString& text)
{
    const QString line = m_repeatedLines.Admit(kind, text);
    if (!line.isEmpty()) {
        log(line);
        return;
    }
    if (!m_repeatedFlushPending) {
        m_repeatedFlushPending = true;
        QTimer::singleShot(int(RepeatedLogLines::DEFAULT_INTERVAL_MS), this, [this] {
            m_repeatedFlushPending = false;
            for (const QString& count : m_repeatedLines.Flush()) {
                log(QStringLiteral("@PrintRequestActionDataDriver::ReadDatagrams#") + count);
            }
        });
    }
}

qint64 PrintRequestActionDataDriver::NowMs() const
{
    std::unique_lock<std::mutex> locker(m_sentLock);
    return m_clock();
}

void PrintRequestActionDataDriver::ForgetExpiredTakenJobs()
{
    const qint64 now = NowMs();
    for (auto it = m_takenJobs.begin(); it != m_takenJobs.end();) {
        it = now - it->takenAtMs >= TAKEN_JOB_LIFETIME_MS ? m_takenJobs.erase(it) : std::next(it);
    }
}

bool PrintRequestActionDataDriver::IsTakenJobText(const QByteArray& text)
{
    ForgetExpiredTakenJobs();
    for (const TakenJob& job : m_takenJobs) {
        if (job.text == text) {
            return true;
        }
    }
    return false;
}

void PrintRequestActionDataDriver::RememberTakenJob(const QString& identity, const QString& folder, const QByteArray& text)
{
    ForgetExpiredTakenJobs();
    while (m_takenJobs.size() >= MAX_TAKEN_JOBS) {
        m_takenJobs.erase(oldestEntry(m_takenJobs, &TakenJob::takenAtMs));
    }
    m_takenJobs.insert(identity, TakenJob { folder, text, NowMs() });
}

void PrintRequestActionDataDriver::slotSendPrintRequestChat(QString printerSideMacId, QString printRequestChatMsg)
{
    Chat_DataDriver::instance()->SendChatMsg(printRequestChatMsg, printerSideMacId);
}

void PrintRequestActionDataDriver::SetSpoolRoot(const QString& spoolRoot)
{
    m_spoolRoot = spoolRoot;
}

QString PrintRequestActionDataDriver::SpoolRoot() const
{
    return m_spoolRoot.isEmpty() ? platform::spoolFolder() : m_spoolRoot;
}

void PrintRequestActionDataDriver::ShowUser(const QString& text, bool ok)
{
    emit signal_show_tray_bubble(text, ok);
}

bool PrintRequestActionDataDriver::HandlePrintRequest(const QByteArray& datagram)
{
    QString acceptedFolder;
    try {
        const QString spoolRoot = SpoolRoot();
        const PrintDatagram job = parsePrintDatagram(datagram, spoolRoot);
        // Names the document and the job folder: for the user's private log only.
        LogData::instance()->WritePrivate(QString::fromUtf8(job.text));
        if (job.result == PrintDatagram::Result::NotForUs) {
            return false;
        }
        if (!Login_DataDriver::instance()->IsLoggedIn()) {
            // Left to the virtual printer, which holds the job and tries it again (it sends the
            // datagram again meanwhile: one line a minute is enough).
            LogRepeated(QStringLiteral("signed out"), QStringLiteral("@HandlePrintRequest#not login, not handle request"));
            return false;
        }
        if (job.result == PrintDatagram::Result::Dropped) {
            return false;
        }
        switch (job.result) {
        case PrintDatagram::Result::InvalidRequest:
            log(QStringLiteral("@HandlePrintRequest#error1,invalid request"));
            return false;
        case PrintDatagram::Result::OutsideSpool:
            log(QStringLiteral("@HandlePrintRequest#error3,job folder outside the spool folder"));
            return false;
        case PrintDatagram::Result::BadImageCount:
            log(QStringLiteral("@HandlePrintRequest#error4,bad page image count, job folder %1").arg(job.spoolFolder));
            // A job of the user's own that cannot be read ends here, not in silence; its other
            // copy is answered as one of an ended job.
            if (DeleteJobFolder(job.spoolFolder)) {
                RememberTakenJob(job.spoolFolder, job.spoolFolder, datagram);
                ShowUser(BAD_JOB_MESSAGE, false);
                return true;
            }
            return false;
        default:
            break;
        }
        // A job is the same job on every try of the print scheduler (its job id in the folder's
        // name), otherwise its folder.
        const QString key = virtualprinter::jobKeyOfFolder(job.spoolFolder);
        const QString identity = key.isEmpty() ? job.spoolFolder : key;
        ForgetExpiredTakenJobs();
        const auto taken = m_takenJobs.constFind(identity);
        if (taken != m_takenJobs.cend()) {
            // Taken before, and only the answer was lost: the pages of this try are not needed.
            if (taken->folder != job.spoolFolder) {
                log(QStringLiteral("@HandlePrintRequest#job %1 was taken before; its new try %2 is dropped")
                        .arg(identity, job.spoolFolder));
                DeleteJobFolder(job.spoolFolder);
            }
            qDebug() << "重复的打印消息qs";
            return true;
        }
        if (!platform::isUsableJobFolder(job.spoolFolder, spoolRoot)) {
            log(QStringLiteral("@HandlePrintRequest#error5,job folder missing or not the user's own: %1")
                    .arg(job.spoolFolder));
            return false;
        }
        // Only a job that passed every check is remembered: a datagram naming a folder that is
        // not there yet must not make the real job for that folder a duplicate.
        RememberTakenJob(identity, job.spoolFolder, datagram);
        acceptedFolder = job.spoolFolder;

        platform::DEVMODEW devMode = platform::readDevMode(job.devMode);
        if (devMode.dmSize > 500) {
            log(QStringLiteral("@HandlePrintRequest#error2,invalid dmsize"));
            devMode.dmSize = platform::DEVMODEW_SIZE;
            if (job.copies != 0 && job.copies != devMode.dmCopies) {
                qDebug().noquote() << QStringLiteral("int_print_time=%1 dmCopies=%2").arg(job.copies).arg(devMode.dmCopies);
                devMode.dmCopies = static_cast<qint16>(std::min(job.copies, int(std::numeric_limits<qint16>::max())));
            }
        }

        PrintJobModel model;
        model.pDname = job.deviceName;
        model.pEmail = job.email;
        model.fFilename = job.documentName;
        model.spoolFolder = job.spoolFolder;
        model.pageCount = printPageCount(job.imageCount, devMode.dmCopies);
        qDebug().noquote() << QStringLiteral("管道打印记录-%1-生成的图片总数-%2-结构体的cop-%3-管道cop-%4")
                                  .arg(model.spoolFolder)
                                  .arg(job.imageCount)
                                  .arg(devMode.dmCopies)
                                  .arg(job.copies);
        qDebug().noquote() << QStringLiteral("管道打印记录2-filenumber=%1,DEVMODE_obj.dmCopies=%2")
                                  .arg(model.pageCount)
                                  .arg(devMode.dmCopies);
        CreatePrintRequestTask(model, devMode, job.printerId);
        return true;
    } catch (...) {
        log(QStringLiteral("@PrintRequestActionDataDriver::HandlePrintRequest#error catch#"));
        if (!acceptedFolder.isEmpty() && DeleteJobFolder(acceptedFolder)) {
            ShowUser(PrintJobPacking::FAILURE_MESSAGE, false);
        }
        return !acceptedFolder.isEmpty();
    }
}

bool PrintRequestActionDataDriver::DeleteJobFolder(const QString& folder)
{
    // Nothing is followed through a link, and nothing outside the spool folder is touched.
    if (!platform::isUsableJobFolder(folder, SpoolRoot())) {
        return false;
    }
    if (!ClearDirectory(folder, false)) {
        log(QStringLiteral("@PrintRequestActionDataDriver::DeleteJobFolder#could not delete all of %1").arg(folder));
    }
    return true;
}

bool PrintRequestActionDataDriver::GetPrinterInfo(Json::Value* printer, int printerId)
{
    Json::Value found;
    if (printerId > 0) {
        Follow_DataDriver::instance()->GetPrinterInfoById(&found, printerId);
    } else {
        Follow_DataDriver::instance()->GetMyDefaultPrinter(&found);
    }
    if (!JsonReader::IsObject(found) || JsonReader::Text(found, "print_mid").isEmpty()) {
        const QString& message = printerId > 0 ? PRINTER_NOT_FOUND_MESSAGE : NO_DEFAULT_PRINTER_MESSAGE;
        log(message);
        ShowUser(message, false);
        return false;
    }
    *printer = found;
    return true;
}

void PrintRequestActionDataDriver::CreatePrintRequestTask(const PrintJobModel& job,
    const platform::DEVMODEW& devMode,
    int printerId)
{
    const QString uuid = QString::fromStdString(SYSTEM_KZ().NewGuidText());
    Json::Value printer;
    if (!GetPrinterInfo(&printer, printerId)) {
        // The user has been told; the pages would only stay behind.
        DeleteJobFolder(job.spoolFolder);
        return;
    }
    const int id = JsonReader::Int(printer, "id");
    Json::Value request(Json::objectValue);
    request["uuid"] = uuid.toStdString();
    request["print_mac"] = JsonReader::Text(printer, "print_mid").toStdString();
    request["status"] = 100;
    request["waitLoop"] = 0;
    request["printer_id"] = Json::UInt(std::max(id, 0));
    request["printer_name"] = JsonReader::Text(printer, "print_name").toStdString();
    request["printer_code"] = JsonReader::Text(printer, "print_code").toStdString();
    const bool department = JsonReader::Int(printer, "isDepartment") == 1;
    request["printer_email"] = (department ? JsonReader::Text(printer, "email")
                                           : JsonReader::Text(JsonReader::Member(printer, "user"), "email"))
                                   .toStdString();

    // Journaled before it is packed: its sender already has the answer, so a run that ends
    // while the pages are packed leaves the next run a job to close, with its user told. A
    // journal that cannot be written here fails again once the job is packed, and the job
    // ends there with its record and its user told.
    const QString archive = QDir::cleanPath(job.spoolFolder) + QStringLiteral(".zip");
    m_journal.KeepPending(uuid, JsonReader::Text(request, "print_mac"), archive);

    ShowUser(PrintJobPacking::START_MESSAGE, true);
    PrintJobPacking::Job packing;
    packing.folder = job.spoolFolder;
    packing.spoolRoot = SpoolRoot();
    packing.pageCount = job.pageCount;
    packing.devMode = devMode;
    packing.documentName = job.fFilename;
    packing.printerEmail = job.pEmail;
    packing.printerName = job.pDname;
    packing.account = Login_DataDriver::instance()->GetAccount();
    packing.uploadLimit = PrintJobPacking::UploadLimitFromSetting(
        AppSetting::instance()->GetCacheValue(QStringLiteral("TV"), QLatin1String(PrintJobPacking::UPLOAD_LIMIT_KEY)));
    Json::Value printerConfig(Json::objectValue);
    PrinterPropConfig_DataDriver::instance()->GetPrinterConfig(id, &printerConfig);
    // The job was taken: its sender has its answer once this returns, and the packing, as long
    // as its pages make it, holds neither the sender nor the event loop.
    const Packer packer = m_packer ? m_packer : Packer(PrintJobPacking::Pack);
    const QString folder = job.spoolFolder;
    const int delayMs = m_packDelayMs;
    ++m_packingJobs;
    std::thread([this, packer, packing, printerConfig, request, folder, delayMs]() mutable {
        PrintJobPacking::Result packed;
        if (delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        }
        try {
            packed = packer(packing, printerConfig, &request);
        } catch (...) {
            packed.ok = false;
            packed.error = QStringLiteral("packing failed with an exception");
        }
        QMetaObject::invokeMethod(
            this,
            [this, packed, request, folder] {
                FinishPacking(packed, request, folder);
                --m_packingJobs;
            },
            Qt::QueuedConnection);
    }).detach();
}

void PrintRequestActionDataDriver::FinishPacking(const PrintJobPacking::Result& packed,
    Json::Value request,
    const QString& folder)
{
    const QString uuid = JsonReader::Text(request, "uuid");
    if (packed.ok && !AddPendingTask(request)) {
        // A job that could not be journaled is never sent: the next run could not end it.
        m_journal.Forget(uuid);
        DeleteArchive(request);
        DeleteJobFolder(folder);
        ShowUser(NOT_JOURNALED_MESSAGE, false);
        PrintQueueModelDriver::instance()->CommitFromRequest(request);
        PrintQueueModelDriver::instance()->ReportJobResult(uuid, false);
        return;
    }
    if (packed.ok) {
        Json::Value command = request;
        command["cmd"] = 100;
        Chat_DataDriver::instance()->SendChatMsg(ChatEnvelope::CommandText(command), JsonReader::Text(request, "print_mac"));
        PrintQueueModelDriver::instance()->CommitFromRequest(request);
        return;
    }
    log(QStringLiteral("@CreatePrintRequestTask#fail-001:PackCompressPrintRequestFile error. %1").arg(packed.error));
    m_journal.Forget(uuid);
    DeleteJobFolder(folder);
    ShowUser(packed.refusal.isEmpty() ? PrintJobPacking::FAILURE_MESSAGE : packed.refusal, false);
    // The record shows the job and that it failed; both go out in this order.
    PrintQueueModelDriver::instance()->CommitFromRequest(request);
    PrintQueueModelDriver::instance()->ReportJobResult(uuid, false);
}

void PrintRequestActionDataDriver::ClearLastRequest()
{
    m_takenJobs.clear();
    m_repeatedLines.Clear();
}

bool PrintRequestActionDataDriver::AddPendingTask(Json::Value request)
{
    if (!m_journal.KeepPending(JsonReader::Text(request, "uuid"),
            JsonReader::Text(request, "print_mac"),
            JsonReader::Text(request, "imgZippath"))) {
        return false;
    }
    {
        std::unique_lock<std::mutex> locker(m_pendingLock);
        m_pendingTasks[JsonReader::Text(request, "uuid")] = std::move(request);
    }
    if (m_timerId == 0 && m_tickIntervalMs > 0) {
        m_timerId = startTimer(m_tickIntervalMs, Qt::CoarseTimer);
    }
    return true;
}

Json::Value PrintRequestActionDataDriver::TakePendingTask(const QString& uuid)
{
    std::unique_lock<std::mutex> locker(m_pendingLock);
    const auto it = m_pendingTasks.find(uuid);
    if (it == m_pendingTasks.end()) {
        return Json::Value();
    }
    Json::Value task = std::move(it->second);
    m_pendingTasks.erase(it);
    return task;
}

void PrintRequestActionDataDriver::RemovePendingTask(const QString& uuid)
{
    {
        std::unique_lock<std::mutex> locker(m_pendingLock);
        m_pendingTasks.erase(uuid);
    }
    m_journal.Forget(uuid);
}

QStringList PrintRequestActionDataDriver::PendingTaskIds() const
{
    QStringList ids;
    {
        std::unique_lock<std::mutex> locker(m_pendingLock);
        for (const auto& task : m_pendingTasks) {
            ids << task.first;
        }
    }
    ids.sort();
    return ids;
}

void PrintRequestActionDataDriver::SetTickInterval(int milliseconds)
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    m_tickIntervalMs = std::max(milliseconds, 0);
}

void PrintRequestActionDataDriver::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timerId) {
        TimeoutTick();
    }
}

void PrintRequestActionDataDriver::TimeoutTick()
{
    CheckDownloadStarts();
    QList<Json::Value> expired;
    {
        std::unique_lock<std::mutex> locker(m_pendingLock);
        for (auto it = m_pendingTasks.begin(); it != m_pendingTasks.end();) {
            const int waited = JsonReader::Int(it->second, "waitLoop");
            if (waited < MAX_WAIT_TICKS) {
                it->second["waitLoop"] = waited + 1;
                ++it;
            } else {
                expired.append(it->second);
                it = m_pendingTasks.erase(it);
            }
        }
    }
    // In the order of their uuids, whatever the table's.
    std::sort(expired.begin(), expired.end(), [](const Json::Value& a, const Json::Value& b) {
        return JsonReader::Text(a, "uuid") < JsonReader::Text(b, "uuid");
    });
    // The user is told outside the lock, so answers handled meanwhile never wait for it.
    for (const Json::Value& task : expired) {
        log(TIMEOUT_MESSAGE);
        ShowUser(TIMEOUT_MESSAGE, false);
        emit signal_connect_fail_sound();
        qDebug().noquote() << QStringLiteral("@PrintRequestActionDataDriver::timerEvent#remove task,%1,%2")
                                  .arg(JsonReader::Text(task, "uuid"))
                                  .arg(JsonReader::Int(task, "waitLoop"));
        DeleteArchive(task);
        PrintQueueModelDriver::instance()->ReportJobResult(JsonReader::Text(task, "uuid"), false);
        m_journal.Forget(JsonReader::Text(task, "uuid"));
    }
}

void PrintRequestActionDataDriver::DeleteArchive(const Json::Value& request) const
{
    const QString archive = JsonReader::Text(request, "imgZippath");
    if (!archive.isEmpty()) {
        QFile::remove(archive);
    }
}

void PrintRequestActionDataDriver::StartHandleResponce(const Json::Value& command)
{
    std::thread([command]() { PrintRequestActionDataDriver::instance()->HandleResponce(command); }).detach();
}

void PrintRequestActionDataDriver::HandleResponce(Json::Value command)
{
    qDebug().noquote() << QStringLiteral("@PrintRequestActionDataDriver::HandleResponce#") + ChatEnvelope::CommandText(command);
    const QString uuid = JsonReader::Text(command, "uuid");
    const QString from = JsonReader::Text(command, "from");
    Json::Value task;
    {
        // Only the printer host the request went to may answer it, and only while it waits:
        // a job that timed out has been ended, and its user told, already.
        std::unique_lock<std::mutex> locker(m_pendingLock);
        const auto it = m_pendingTasks.find(uuid);
        if (it == m_pendingTasks.end() || JsonReader::Text(it->second, "print_mac") != from) {
            locker.unlock();
            log(QStringLiteral("@PrintRequestActionDataDriver::HandleResponce#answer for %1 from %2, not a job "
                               "waiting for that printer host")
                    .arg(uuid, from));
            return;
        }
        task = std::move(it->second);
        m_pendingTasks.erase(it);
    }

    const QString permission = JsonReader::Text(command, "permission");
    if (permission == QLatin1String("0")) {
        if (ThreadUploadFileTransViaWeb(uuid, JsonReader::Text(task, "imgZippath"), task)) {
            ShowUser(UPLOAD_STARTED_MESSAGE, true);
        } else {
            ShowUser(UPLOAD_FAILED_MESSAGE, false);
            DeleteArchive(task);
            PrintQueueModelDriver::instance()->ReportJobResult(uuid, false);
            m_journal.Forget(uuid);
        }
        return;
    }
    // "5": the host cannot take this job (no room for it, beyond its bounds), and says why.
    const QString message = permission == QLatin1String("5") ? HostRefusalMessage(JsonReader::Text(command, "reason"))
                                                             : PermissionMessage(permission);
    log(QStringLiteral("@PrintRequestActionDataDriver::HandlePrintResponce#") + message);
    ShowUser(message, false);
    DeleteArchive(task);
    PrintQueueModelDriver::instance()->ReportJobResult(uuid, false);
    m_journal.Forget(uuid);
}

bool PrintRequestActionDataDriver::ThreadUploadFileTransViaWeb(const QString& uuid,
    const QString& archivePath,
    const Json::Value& request)
{
    if (uuid.isEmpty() || archivePath.isEmpty()) {
        log(QStringLiteral("@PrintRequestActionDataDriver::ThreadUploadFileTransViaWeb#arg null,error 001,uuid=%1,fpath=%2")
                .arg(uuid, archivePath));
        return false;
    }
    const QString account = Login_DataDriver::instance()->GetAccount();
    std::thread([uuid, archivePath, account, request]() {
        try {
            PrintRequestActionDataDriver::instance()->UploadFileTransViaWeb(uuid, archivePath, account, request);
        } catch (const std::exception& error) {
            log(QStringLiteral("@PrintRequestActionDataDriver::UploadFileTransViaWeb#exception %1")
                    .arg(QString::fromLocal8Bit(error.what())));
        }
    }).detach();
    return true;
}

QString PrintRequestActionDataDriver::RewriteFileUrl(const QString& fileUrl, const QString& webUrl)
{
    static const QString marker = QStringLiteral("www/upload");
    QString address = fileUrl;
    const int at = address.indexOf(marker);
    if (at >= 0) {
        address = address.mid(at);
    }
    return address.replace(marker, webUrl + QStringLiteral("upload"));
}

bool PrintRequestActionDataDriver::UploadFileTransViaWeb(const QString& uuid,
    const QString& archivePath,
    const QString& account,
    const Json::Value& request)
{
    const QMap<QString, QString> fields {
        { QStringLiteral("task_uuid"), uuid },
        { QStringLiteral("filePath"), archivePath },
        { QStringLiteral("detail"), QString() },
        { QStringLiteral("uid"), QStringLiteral("0") },
        { QStringLiteral("uaccount"), account },
    };
    const QMap<QString, QString> files { { QStringLiteral("file_name"), archivePath } };
    const QString webUrl = QString::fromStdString(KvWebUrl());
    const QUrl address(webUrl + QStringLiteral("index/upload"));
    qDebug().noquote() << QStringLiteral("@PrintRequestActionDataDriver::UploadFileTransViaWeb#filePath=%1,up_url=%2")
                              .arg(archivePath, address.toString());

    QByteArray reply;
    int httpStatus = 0;
    const qint64 archiveBytes = QFileInfo(archivePath).size();
    {
        MyHttpUploader uploader;
        QEventLoop loop;
        connect(&uploader, &iHttpUploadS::signal_loop_quit, &loop, &QEventLoop::quit);
        // The token proves who uploads; the service may also go by "uaccount".
        if (uploader.UploadFile(address, fields, files, Login_DataDriver::instance()->GetToken())) {
            loop.exec();
        }
        reply = uploader.GetReplyData();
        httpStatus = uploader.GetHttpStatus();
    }

    bool succeeded = false;
    QString fileUrl;
    Json::Value answer;
    if (!JsonReader::Parse(reply.toStdString(), &answer)) {
        log(QStringLiteral("@PrintRequestActionDataDriver::UploadFileTransViaWeb#fail 001=") + QString::fromUtf8(reply));
    } else {
        const int status = JsonReader::Int(answer, "status", -1);
        succeeded = status == 200 || status == 201 || status == 0;
        fileUrl = JsonReader::Text(answer, "file_url");
    }
    QFile::remove(archivePath);

    if (succeeded && fileUrl.size() > 5) {
        Json::Value fileReady(Json::objectValue);
        fileReady["cmd"] = 102;
        fileReady["file_url"] = RewriteFileUrl(fileUrl, webUrl).toStdString();
        // Lets the printer host match the file to the job it allowed.
        fileReady["uuid"] = uuid.toStdString();
        const QString host = JsonReader::Text(request, "print_mac");
        const QString fileReadyText = ChatEnvelope::CommandText(fileReady);
        if (RememberSentJob(uuid, host, fileReadyText)) {
            emit signalSendPrintRequestChat(host, fileReadyText);
            return true;
        }
        // Without its entry the next run could neither send the 102 again nor end the job:
        // the host never gets it, and its allowed job lapses there unprinted.
        ShowUser(NOT_JOURNALED_MESSAGE, false);
        PrintQueueModelDriver::instance()->ReportJobResult(uuid, false);
        m_journal.Forget(uuid);
        return false;
    }
    log(QStringLiteral("@PrintRequestActionDataDriver::UploadFileTransViaWeb#fail 002,retFileUrl=%1,http %2")
            .arg(fileUrl)
            .arg(httpStatus));
    ShowUser(succeeded ? QStringLiteral("打印失败：打印服务的回答中没有文件地址，请稍后重新打印。")
                       : UploadFailureMessage(httpStatus, reply, archiveBytes),
        false);
    PrintQueueModelDriver::instance()->ReportJobResult(uuid, false);
    m_journal.Forget(uuid);
    return false;
}

void PrintRequestActionDataDriver::SetClockForTests(std::function<qint64()> nowMs)
{
    std::unique_lock<std::mutex> locker(m_sentLock);
    m_clock = nowMs ? std::move(nowMs) : std::function<qint64()>(monotonicMs);
}

void PrintRequestActionDataDriver::ForgetSentJobs()
{
    std::unique_lock<std::mutex> locker(m_sentLock);
    m_sentJobs.clear();
}

void PrintRequestActionDataDriver::ForgetExpiredSentJobs(qint64 now, QStringList* untold)
{
    for (auto it = m_sentJobs.begin(); it != m_sentJobs.end();) {
        if (now - (it->waiting ? it->waitingSinceMs : it->sentAtMs) >= SENT_JOB_LIFETIME_MS) {
            if (!it->gaveUp) {
                // No result came in the whole time: the job ends here, never in silence.
                PrintQueueModelDriver::instance()->ReportJobResult(it.key(), false);
                untold->append(it.key());
            }
            m_journal.Forget(it.key());
            it = m_sentJobs.erase(it);
        } else {
            ++it;
        }
    }
}

void PrintRequestActionDataDriver::TellUnanswered(const QStringList& untold)
{
    for (const QString& uuid : untold) {
        log(QStringLiteral("@PrintRequestActionDataDriver::TellUnanswered#no result for job %1 within a day,%2")
                .arg(uuid, HOST_SILENT_MESSAGE));
        ShowUser(HOST_SILENT_MESSAGE, false);
    }
}

bool PrintRequestActionDataDriver::RememberSentJob(const QString& uuid, const QString& host, const QString& fileReady)
{
    if (uuid.isEmpty() || host.isEmpty()) {
        return false;
    }
    const qint64 sentAtEpochMs = QDateTime::currentMSecsSinceEpoch();
    if (!m_journal.KeepSent(uuid, host, sentAtEpochMs, fileReady)) {
        return false;
    }
    QStringList untold;
    {
        std::unique_lock<std::mutex> locker(m_sentLock);
        const qint64 now = m_clock();
        ForgetExpiredSentJobs(now, &untold);
        if (!m_sentJobs.contains(uuid) && m_sentJobs.size() >= MAX_SENT_JOBS) {
            const auto oldest = oldestEntry(m_sentJobs, &SentJob::sentAtMs);
            if (!oldest->gaveUp) {
                PrintQueueModelDriver::instance()->ReportJobResult(oldest.key(), false);
                untold.append(oldest.key());
            }
            m_journal.Forget(oldest.key());
            m_sentJobs.erase(oldest);
        }
        SentJob job;
        job.host = host;
        job.sentAtMs = now;
        job.fileReady = fileReady;
        job.lastFileReadyMs = now;
        job.sentAtEpochMs = sentAtEpochMs;
        m_sentJobs.insert(uuid, job);
    }
    TellUnanswered(untold);
    return true;
}

bool PrintRequestActionDataDriver::HandleJobResult(const Json::Value& command)
{
    if (Chat_DataDriver::CommandNumber(command, "opt") == JOB_RESULT_WAITING) {
        return HandleJobWaiting(command);
    }
    const QString uuid = JsonReader::Text(command, "uuid");
    const QString from = JsonReader::Text(command, "from");
    const QString message = JobResultMessage(
        Chat_DataDriver::CommandNumber(command, "opt"), JsonReader::Text(command, "reason"));
    if (message.isEmpty()) {
        return false;
    }
    bool gaveUp = false;
    QStringList untold;
    {
        // Only the host the job went to may report its result, once.
        std::unique_lock<std::mutex> locker(m_sentLock);
        ForgetExpiredSentJobs(m_clock(), &untold);
        const auto it = m_sentJobs.constFind(uuid);
        // A job whose entry was spoilt lost its host: its uuid alone stands for it.
        if (it == m_sentJobs.constEnd() || (!it->host.isEmpty() && it->host != from)) {
            locker.unlock();
            TellUnanswered(untold);
            log(QStringLiteral("@PrintRequestActionDataDriver::HandleJobResult#result for %1 from %2, not a job sent there")
                    .arg(uuid, from));
            return false;
        }
        gaveUp = it->gaveUp;
        m_sentJobs.erase(it);
        if (gaveUp && message == JOB_PRINTED_MESSAGE) {
            // This side wrote 3 when it gave up (queued under this lock, so before this); the
            // paper came out, so the record says so again.
            PrintQueueModelDriver::instance()->ReportJobResult(uuid, true);
        }
    }
    TellUnanswered(untold);
    m_journal.Forget(uuid);
    log(QStringLiteral("@PrintRequestActionDataDriver::HandleJobResult#%1 %2%3")
            .arg(uuid, message, gaveUp ? QStringLiteral(",after the job was given up") : QString()),
        1);
    ShowUser(message, message == JOB_PRINTED_MESSAGE);
    return true;
}

bool PrintRequestActionDataDriver::HandleJobWaiting(const Json::Value& command)
{
    const QString uuid = JsonReader::Text(command, "uuid");
    const QString from = JsonReader::Text(command, "from");
    const QString message = JobWaitingMessage(JsonReader::Text(command, "reason"));
    QStringList untold;
    {
        std::unique_lock<std::mutex> locker(m_sentLock);
        const qint64 now = m_clock();
        ForgetExpiredSentJobs(now, &untold);
        const auto it = m_sentJobs.find(uuid);
        if (it == m_sentJobs.end() || (!it->host.isEmpty() && it->host != from)) {
            locker.unlock();
            TellUnanswered(untold);
            log(QStringLiteral(
                "@PrintRequestActionDataDriver::HandleJobWaiting#notice for %1 from %2, not a job sent there")
                    .arg(uuid, from));
            return false;
        }
        if (it->waiting) {
            locker.unlock();
            TellUnanswered(untold);
            return false; // told once
        }
        // The host has the job: its silence no longer counts, and the wait for the end starts
        // again, as long as the host watches its queue.
        it->host = from;
        it->fileReady.clear();
        it->waiting = true;
        it->waitingSinceMs = now;
        it->waitingSinceEpochMs = QDateTime::currentMSecsSinceEpoch();
        // Under the lock, so that the job's end cannot forget its entry before this keeps it.
        m_journal.KeepSent(uuid, it->host, it->sentAtEpochMs, QString(), it->waitingSinceEpochMs);
    }
    TellUnanswered(untold);
    log(QStringLiteral("@PrintRequestActionDataDriver::HandleJobWaiting#%1 %2").arg(uuid, message), 1);
    ShowUser(message, true);
    return true;
}

void PrintRequestActionDataDriver::ResumeJournaledJobs()
{
    const qint64 nowEpochMs = QDateTime::currentMSecsSinceEpoch();
    for (const SenderJobJournal::Entry& entry : m_journal.EarlierRuns()) {
        if (entry.spoilt || entry.sent) {
            // A spoilt entry may have been a sent job: it waits for its result from whichever
            // host names its uuid, and ends failed after the wait for a silent host.
            const bool spoilt = entry.spoilt || entry.host.isEmpty();
            // The time is the journal's word: one outside [0, now] counts as sent just now. A job
            // its host said waits counts from then.
            const qint64 age
                = !spoilt && entry.sentAtMs > 0 && entry.sentAtMs <= nowEpochMs ? nowEpochMs - entry.sentAtMs : 0;
            const bool waiting = !spoilt && entry.waitingSinceMs != 0;
            const qint64 waitingAge = waiting && entry.waitingSinceMs > 0 && entry.waitingSinceMs <= nowEpochMs
                ? nowEpochMs - entry.waitingSinceMs
                : 0;
            if ((waiting ? waitingAge : age) >= SENT_JOB_LIFETIME_MS) {
                // No result came in the whole time: the job ends here, and its user is told.
                log(QStringLiteral("@PrintRequestActionDataDriver::ResumeJournaledJobs#no result for job %1 from %2,%3")
                        .arg(entry.uuid, entry.host, HOST_SILENT_MESSAGE));
                PrintQueueModelDriver::instance()->ReportJobResult(entry.uuid, false);
                ShowUser(HOST_SILENT_MESSAGE, false);
                m_journal.Forget(entry.uuid);
                continue;
            }
            // Still within its time: as if this run had sent it, the 102 goes again on the next
            // tick while the host has not started the download, and the host's silence or its
            // result ends the job. Kept again under this run.
            const qint64 sentAtEpochMs = spoilt ? nowEpochMs : nowEpochMs - age;
            const qint64 waitingSinceEpochMs = waiting ? nowEpochMs - waitingAge : 0;
            if (!m_journal.KeepSent(entry.uuid,
                    spoilt ? QString() : entry.host,
                    sentAtEpochMs,
                    waiting ? QString() : entry.fileReady,
                    waitingSinceEpochMs)) {
                log(QStringLiteral("@PrintRequestActionDataDriver::ResumeJournaledJobs#job %1 not kept again")
                        .arg(entry.uuid));
            }
            std::unique_lock<std::mutex> locker(m_sentLock);
            const qint64 now = m_clock();
            SentJob job;
            job.host = spoilt ? QString() : entry.host;
            job.sentAtMs = now - age;
            job.fileReady = spoilt || waiting ? QString() : entry.fileReady;
            job.lastFileReadyMs = now - FILE_READY_RESEND_MS;
            job.sentAtEpochMs = sentAtEpochMs;
            job.waiting = waiting;
            job.waitingSinceMs = now - waitingAge;
            job.waitingSinceEpochMs = waitingSinceEpochMs;
            m_sentJobs.insert(entry.uuid, job);
            locker.unlock();
            // The tick that sends the 102 again and ends a silent host's job.
            QMetaObject::invokeMethod(this, [this] {
                if (m_timerId == 0 && m_tickIntervalMs > 0) {
                    m_timerId = startTimer(m_tickIntervalMs, Qt::CoarseTimer);
                }
            });
            continue;
        }
        log(QStringLiteral("@PrintRequestActionDataDriver::ResumeJournaledJobs#job %1 for %2 was cut off,%3")
                .arg(entry.uuid, entry.host, INTERRUPTED_MESSAGE));
        // Only a job folder's archive, beside it in the spool folder, is ours to delete: the
        // journal's path is no more than a hint.
        const QString archive = QDir::cleanPath(entry.archive);
        const QString folder = archive.chopped(4);
        const QString folderName = QFileInfo(folder).fileName();
        if (archive.endsWith(QStringLiteral(".zip")) && !folderName.startsWith(QLatin1Char('.'))
            && QDir::cleanPath(folder) == folder && platform::isJobFolderPath(folder, SpoolRoot())) {
            QFile::remove(archive);
            // Cut off while it was packed: its pages are still there.
            DeleteJobFolder(folder);
        }
        PrintQueueModelDriver::instance()->ReportJobResult(entry.uuid, false);
        ShowUser(INTERRUPTED_MESSAGE, false);
        m_journal.Forget(entry.uuid);
    }
}

void PrintRequestActionDataDriver::HandleDownloadStarted(const Json::Value& command)
{
    const QString uuid = JsonReader::Text(command, "uuid");
    const QString from = JsonReader::Text(command, "from");
    std::unique_lock<std::mutex> locker(m_sentLock);
    auto started = m_sentJobs.end();
    if (!uuid.isEmpty()) {
        started = m_sentJobs.find(uuid);
    } else {
        // A host that names no job: its oldest job still waiting for the start.
        for (auto it = m_sentJobs.begin(); it != m_sentJobs.end(); ++it) {
            if (it->host == from && !it->fileReady.isEmpty()
                && (started == m_sentJobs.end() || it->sentAtMs < started->sentAtMs)) {
                started = it;
            }
        }
    }
    if (started == m_sentJobs.end() || (!started->host.isEmpty() && started->host != from)
        || (started->fileReady.isEmpty() && !started->host.isEmpty())) {
        return;
    }
    // A job whose entry was spoilt learns its host from the start it names.
    started->host = from;
    started->fileReady.clear();
    const QString startedUuid = started.key();
    const QString host = started->host;
    const qint64 sentAtEpochMs = started->sentAtEpochMs;
    locker.unlock();
    // The next run then waits for the result only, as this one does.
    m_journal.KeepSent(startedUuid, host, sentAtEpochMs);
}

void PrintRequestActionDataDriver::SetChatConnected(bool connected)
{
    std::unique_lock<std::mutex> locker(m_sentLock);
    // The time so far counts as it was, connected or not.
    CountSilence(m_clock());
    m_chatConnected = connected;
}

void PrintRequestActionDataDriver::CountSilence(qint64 now)
{
    for (auto it = m_sentJobs.begin(); it != m_sentJobs.end(); ++it) {
        // A job whose entry was spoilt (no host) waits as long as one whose download has not
        // started.
        if (it->fileReady.isEmpty() && (!it->host.isEmpty() || it->gaveUp)) {
            continue;
        }
        const qint64 from = std::max(it->silenceToMs, it->sentAtMs);
        if (m_chatConnected && now > from) {
            it->silentMs += now - from;
        }
        it->silenceToMs = std::max(now, from);
    }
}

void PrintRequestActionDataDriver::CheckDownloadStarts()
{
    QList<QPair<QString, QString>> resend; // (host, 102)
    QStringList silent;
    QStringList untold;
    {
        std::unique_lock<std::mutex> locker(m_sentLock);
        const qint64 now = m_clock();
        // A job whose day is over ends here, also when no other job comes to look at it.
        ForgetExpiredSentJobs(now, &untold);
        CountSilence(now);
        for (auto it = m_sentJobs.begin(); it != m_sentJobs.end(); ++it) {
            // A job without its host (its entry was spoilt) cannot be asked again: it waits as
            // long as for a silent host.
            const bool hostless = it->host.isEmpty() && !it->gaveUp;
            if (it->fileReady.isEmpty() && !hostless) {
                continue;
            }
            if (it->silentMs >= m_fileReadyWaitMs) {
                // Kept for its lifetime: a result the host still sends is the job's truth, and
                // its record write comes after this one.
                silent << it.key();
                it->fileReady.clear();
                it->gaveUp = true;
                PrintQueueModelDriver::instance()->ReportJobResult(it.key(), false);
            } else if (!it->fileReady.isEmpty() && m_chatConnected
                && now - it->lastFileReadyMs >= FILE_READY_RESEND_MS) {
                // While the chat is down the 102 would only wait in its outbox.
                resend.append({ it->host, it->fileReady });
                it->lastFileReadyMs = now;
            }
        }
    }
    TellUnanswered(untold);
    // The host downloads an allowed job once: a 102 it took already changes nothing there.
    for (const auto& message : resend) {
        emit signalSendPrintRequestChat(message.first, message.second);
    }
    for (const QString& uuid : silent) {
        log(QStringLiteral("@PrintRequestActionDataDriver::CheckDownloadStarts#host never started job %1,%2")
                .arg(uuid, HOST_SILENT_MESSAGE));
        ShowUser(HOST_SILENT_MESSAGE, false);
        m_journal.Forget(uuid);
    }
}
