// The sender's intake: the virtual printer's sockets and intake key, its datagrams checked and
// answered, taken jobs remembered, and the job folder of a datagram handed to packing.

#include "PrintRequestActionDataDriver.h"

#include <unistd.h>

#include <algorithm>
#include <exception>

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include "Chat_DataDriver.h"
#include "FolderHelpers.h"
#include "Follow_DataDriver.h"
#include "HeldJobOwners.h"
#include "JsonReader.h"
#include "LogData.h"
#include "Login_DataDriver.h"
#include "PrintDatagram.h"
#include "PrintJobPacking.h"
#include "SpoolFolder.h"
#include "UdpSocketTable.h"
#include "VirtualPrinterJob.h"

#include "PrintRequestActionDataDriver_p.h"

using namespace senddriver;

namespace {

// How every job datagram of the virtual printer begins; its refusals begin with
// virtualprinter::REFUSAL_PREFIX; anything else is none.
constexpr char JOB_DATAGRAM_PREFIX[] = "netprinter#0#";

} // namespace

void PrintRequestActionDataDriver::PublishIntakeKey()
{
    if (BoundPort(0) == 0 && BoundPort(1) == 0) {
        return;
    }
    QString error;
    m_keySpool = SpoolRoot();
    // The limit first: a virtual printer that reads the key finds the limit beside it.
    if (!virtualprinter::writeUploadLimit(m_keySpool, UploadLimit(), &error)) {
        log(QStringLiteral("@PrintRequestActionDataDriver::Init#%1").arg(error), 1);
    }
    if (!virtualprinter::writeIntakeKey(m_keySpool, QString::fromLatin1(m_intakeKey), &error)) {
        log(QStringLiteral("@PrintRequestActionDataDriver::Init#no job can be taken: %1").arg(error));
    }
}

void PrintRequestActionDataDriver::KeepIntakeKey()
{
    // Set only once the key was written, by a copy holding its ports (which it keeps).
    if (m_keySpool.isEmpty()) {
        return;
    }
    QString error;
    const QString written = virtualprinter::readIntakeKey(m_keySpool, &error);
    if (virtualprinter::sameSecret(written.toLatin1(), m_intakeKey)) {
        return;
    }
    // Jobs the virtual printer sent meanwhile were held; the held-job release sends them again.
    log(QStringLiteral("@PrintRequestActionDataDriver::KeepIntakeKey#the intake key was not this program's "
                       "(%1): written again")
            .arg(written.isEmpty() ? error : QStringLiteral("another key")));
    PublishIntakeKey();
}

QString PrintRequestActionDataDriver::BindSockets(QUdpSocket& first,
    QUdpSocket& second,
    quint16 port,
    quint16 secondPort,
    QStringList* errors)
{
    int bound = 0;
    quint16 taken = 0;
    for (auto [socket, wanted] : { std::pair { &first, port }, std::pair { &second, secondPort } }) {
        // Not shared: no other program can bind beside these sockets and read the jobs.
        if (socket->state() == QAbstractSocket::BoundState
            || socket->bind(QHostAddress::LocalHost, wanted, QAbstractSocket::DontShareAddress)) {
            ++bound;
        } else {
            taken = wanted;
            if (errors != nullptr) {
                errors->append(QStringLiteral("bind %1 failed: %2").arg(wanted).arg(socket->errorString()));
            }
        }
    }
    // The virtual printer sends a job only to the ports this user's program holds; with
    // neither, jobs go nowhere, and a port another program holds is one the user should know of.
    if (bound == 2) {
        return QString();
    }
    return bound == 0 ? PORTS_TAKEN_MESSAGE.arg(port).arg(secondPort) : PORT_TAKEN_MESSAGE.arg(taken);
}

bool PrintRequestActionDataDriver::BindIntakePorts()
{
    const int boundBefore = (BoundPort(0) != 0 ? 1 : 0) + (BoundPort(1) != 0 ? 1 : 0);
    QStringList errors;
    const QString notice = BindSockets(*m_socket, *m_secondSocket, m_wantedPorts[0], m_wantedPorts[1], &errors);
    const int boundNow = (BoundPort(0) != 0 ? 1 : 0) + (BoundPort(1) != 0 ? 1 : 0);
    if (notice.isEmpty()) {
        m_bindRetry->stop();
    } else if (!m_bindRetry->isActive()) {
        m_bindRetry->start();
    }
    // Told once for each change, not at every try: the tries go on as long as the other
    // program holds the port.
    if (notice != m_toldIntakeNotice) {
        const QString text = notice.isEmpty() ? PORTS_FREE_MESSAGE : notice;
        const QString why
            = errors.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(errors.join(QStringLiteral("; ")));
        // Good news is no warning.
        log(QStringLiteral("@PrintRequestActionDataDriver::BindIntakePorts#%1%2").arg(text, why),
            notice.isEmpty() ? 1 : 2);
        m_toldIntakeNotice = notice;
        // Told once the event loop runs, so the windows that show notices exist by then.
        QTimer::singleShot(0, this, [this, text, ok = notice.isEmpty()] { emit signal_intake_notice(text, ok); });
    }
    return boundNow > boundBefore;
}

void PrintRequestActionDataDriver::RetryBind()
{
    if (!BindIntakePorts()) {
        return;
    }
    // Bound late: this copy's key is the one the virtual printer must read now, and the jobs
    // it held while no port was the user's can come.
    PublishIntakeKey();
    emit signal_intake_bound();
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

bool PrintRequestActionDataDriver::IsOwnSource(const QHostAddress& source, quint16 port) const
{
    if (m_sourceOwnerCheck) {
        return m_sourceOwnerCheck(source, port);
    }
    // One lookup in the kernel's hash table, whatever the number of sockets on the machine.
    return platform::isUdpSocketOwnedBy(source, port, ::geteuid());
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
    QByteArray secret;
    if (!IsUsersDatagram(text, source, sourcePort, &secret)) {
        return;
    }
    // A copy of a job (or refusal) read before: the one on the second port, or one sent again
    // meanwhile.
    const IntakeAnswer known = AnswerOfTakenText(text);
    // The answer goes only to the user's own socket, which the sender keeps until it comes.
    if (!IsOwnSource(source, sourcePort)) {
        // The sender closed its socket once the first copy was answered, before this one was
        // read: nothing to answer, and no stranger's.
        if (known == IntakeAnswer::None) {
            LogDropped(
                QStringLiteral("foreign datagram"), source, sourcePort, QStringLiteral("not a socket of this user"));
        }
        return;
    }
    if (text.startsWith(QByteArray(virtualprinter::REFUSAL_PREFIX))) {
        HandleRefusal(text, secret);
        Acknowledge(socket, source, sourcePort, virtualprinter::answerFor(secret));
        return;
    }
    // The copy on the other port, or one the sender sent again while it waited: answered as
    // the first, never taken twice. A taken job is answered before it is packed, so the sender
    // never waits on the packing.
    const QByteArray answer = AnswerText(known != IntakeAnswer::None ? known : HandlePrintRequest(text), secret);
    if (!answer.isEmpty()) {
        Acknowledge(socket, source, sourcePort, answer);
    }
}

bool PrintRequestActionDataDriver::IsUsersDatagram(const QByteArray& text,
    const QHostAddress& source,
    quint16 sourcePort,
    QByteArray* secret)
{
    // What cannot be a job of the virtual printer (its text, from 127.0.0.1) is dropped before
    // anything costs more.
    const bool refusal = text.startsWith(QByteArray(virtualprinter::REFUSAL_PREFIX));
    if (!(refusal || text.startsWith(QByteArray(JOB_DATAGRAM_PREFIX)))
        || !(source.isEqual(QHostAddress(QHostAddress::LocalHost), QHostAddress::ConvertV4MappedToIPv4))) {
        LogDropped(QStringLiteral("not a job"), source, sourcePort, QStringLiteral("not a job of the virtual printer"));
        return false;
    }
    // Only the user's own processes can read the intake key this program wrote into the spool
    // folder: a datagram without it is none of the user's jobs, whatever source address another
    // local user gave it, and it costs no more than its reading.
    QByteArray key;
    if (!virtualprinter::senderTokenOf(text, &key, secret) || !virtualprinter::sameSecret(key, m_intakeKey)) {
        LogDropped(
            QStringLiteral("no intake key"), source, sourcePort, QStringLiteral("without this user's intake key"));
        return false;
    }
    return true;
}

void PrintRequestActionDataDriver::LogDropped(const QString& kind,
    const QHostAddress& source,
    quint16 sourcePort,
    const QString& why)
{
    LogRepeated(kind,
        QStringLiteral("@PrintRequestActionDataDriver::ReadDatagrams#dropped a datagram from %1:%2, %3")
            .arg(source.toString())
            .arg(sourcePort)
            .arg(why));
}

QByteArray PrintRequestActionDataDriver::AnswerText(IntakeAnswer answer, const QByteArray& secret)
{
    // Only a job the program took (or ended here, with the user told) or cannot send is
    // answered: the virtual printer holds an unanswered job and tries it again later.
    switch (answer) {
    case IntakeAnswer::None:
        break;
    case IntakeAnswer::Taken:
        return virtualprinter::answerFor(secret);
    case IntakeAnswer::NoDefaultPrinter:
        return virtualprinter::notSentAnswerFor(secret, virtualprinter::NotSent::NoDefaultPrinter);
    case IntakeAnswer::PrinterGone:
        return virtualprinter::notSentAnswerFor(secret, virtualprinter::NotSent::PrinterGone);
    }
    return QByteArray();
}

void PrintRequestActionDataDriver::HandleRefusal(const QByteArray& datagram, const QByteArray& answerSecret)
{
    // Each copy of one refusal carries its answer secret: the user is told once.
    const QString identity = QStringLiteral("refusal:") + QString::fromLatin1(answerSecret);
    ForgetExpiredTakenJobs();
    if (m_takenJobs.contains(identity)) {
        return;
    }
    virtualprinter::JobRefusal refusal;
    if (!virtualprinter::parseRefusalDatagram(datagram, &refusal)) {
        log(QStringLiteral(
            "@PrintRequestActionDataDriver::HandleRefusal#an unreadable refusal of the virtual printer"));
        return;
    }
    RememberTakenJob(identity, QString(), datagram);
    // Names the document: for the user's private log only.
    const QString message = VirtualPrinterRefusalMessage(refusal);
    LogData::instance()->WritePrivate(QStringLiteral("@PrintRequestActionDataDriver::HandleRefusal#") + message);
    ShowUser(message, false);
}

void PrintRequestActionDataDriver::Acknowledge(QUdpSocket* socket,
    const QHostAddress& to,
    quint16 port,
    const QByteArray& answer)
{
    if (socket->writeDatagram(answer, to, port) != answer.size()) {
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
        log(line, 2);
        return;
    }
    if (!m_repeatedFlushPending) {
        m_repeatedFlushPending = true;
        QTimer::singleShot(int(RepeatedLogLines::DEFAULT_INTERVAL_MS), this, [this] {
            m_repeatedFlushPending = false;
            for (const QString& count : m_repeatedLines.Flush()) {
                log(QStringLiteral("@PrintRequestActionDataDriver::ReadDatagrams#") + count, 1);
            }
        });
    }
}

void PrintRequestActionDataDriver::ForgetExpiredTakenJobs()
{
    const qint64 now = NowMs();
    for (auto it = m_takenJobs.begin(); it != m_takenJobs.end();) {
        it = now - it->takenAtMs >= TAKEN_JOB_LIFETIME_MS ? m_takenJobs.erase(it) : std::next(it);
    }
}

PrintRequestActionDataDriver::IntakeAnswer PrintRequestActionDataDriver::AnswerOfTakenText(const QByteArray& text)
{
    ForgetExpiredTakenJobs();
    for (const TakenJob& job : m_takenJobs) {
        if (job.text == text) {
            return job.answer;
        }
    }
    return IntakeAnswer::None;
}

void PrintRequestActionDataDriver::RememberTakenJob(const QString& identity,
    const QString& folder,
    const QByteArray& text,
    IntakeAnswer answer)
{
    ForgetExpiredTakenJobs();
    while (m_takenJobs.size() >= MAX_TAKEN_JOBS) {
        m_takenJobs.erase(oldestEntry(m_takenJobs, &TakenJob::takenAtMs));
    }
    m_takenJobs.insert(identity, TakenJob { folder, text, NowMs(), answer });
}

PrintRequestActionDataDriver::IntakeAnswer PrintRequestActionDataDriver::HandlePrintRequest(const QByteArray& datagram)
{
    QString acceptedFolder;
    try {
        const QString spoolRoot = SpoolRoot();
        const PrintDatagram job = parsePrintDatagram(datagram, spoolRoot);
        // Names the document and the job folder: for the user's private log only.
        LogData::instance()->WritePrivate(QString::fromUtf8(job.text));
        if (job.result == PrintDatagram::Result::NotForUs) {
            return IntakeAnswer::None;
        }
        if (!Login_DataDriver::instance()->IsLoggedIn()) {
            // Left to the virtual printer, which holds the job and tries it again (it sends the
            // datagram again meanwhile: one line a minute is enough).
            LogRepeated(
                QStringLiteral("signed out"), QStringLiteral("@HandlePrintRequest#not login, not handle request"));
            return IntakeAnswer::None;
        }
        if (job.result != PrintDatagram::Result::Accepted) {
            return AnswerUnreadJob(job, datagram);
        }
        QString identity;
        IntakeAnswer answer = IntakeAnswer::None;
        if (!TakeJobFolder(job, spoolRoot, datagram, &identity, &answer)) {
            return answer;
        }
        acceptedFolder = job.spoolFolder;
        return SendTakenJob(job, identity, datagram);
    } catch (...) {
        log(QStringLiteral("@PrintRequestActionDataDriver::HandlePrintRequest#error catch#"));
        if (!acceptedFolder.isEmpty() && DeleteJobFolder(acceptedFolder)) {
            ShowUser(PrintJobPacking::FAILURE_MESSAGE, false);
        }
        return acceptedFolder.isEmpty() ? IntakeAnswer::None : IntakeAnswer::Taken;
    }
}

PrintRequestActionDataDriver::IntakeAnswer PrintRequestActionDataDriver::AnswerUnreadJob(const PrintDatagram& job,
    const QByteArray& datagram)
{
    switch (job.result) {
    case PrintDatagram::Result::InvalidRequest:
        log(QStringLiteral("@HandlePrintRequest#error1,invalid request"));
        break;
    case PrintDatagram::Result::OutsideSpool:
        log(QStringLiteral("@HandlePrintRequest#error3,job folder outside the spool folder"));
        break;
    case PrintDatagram::Result::BadImageCount:
        log(QStringLiteral("@HandlePrintRequest#error4,bad page image count, job folder %1").arg(job.spoolFolder));
        // A job of the user's own that cannot be read ends here, not in silence; its other
        // copy is answered as one of an ended job.
        if (DeleteJobFolder(job.spoolFolder)) {
            RememberTakenJob(job.spoolFolder, job.spoolFolder, datagram);
            ShowUser(BAD_JOB_MESSAGE, false);
            return IntakeAnswer::Taken;
        }
        break;
    default:
        break;
    }
    return IntakeAnswer::None;
}

bool PrintRequestActionDataDriver::TakeJobFolder(const PrintDatagram& job,
    const QString& spoolRoot,
    const QByteArray& datagram,
    QString* identity,
    IntakeAnswer* answer)
{
    // A job is the same job on every try of the print scheduler (its job id in the folder's
    // name), otherwise its folder.
    const QString key = virtualprinter::jobKeyOfFolder(job.spoolFolder);
    *identity = key.isEmpty() ? job.spoolFolder : key;
    ForgetExpiredTakenJobs();
    const auto taken = m_takenJobs.constFind(*identity);
    if (taken != m_takenJobs.cend()) {
        // Taken before, and only the answer was lost: the pages of this try are not needed.
        if (taken->folder != job.spoolFolder) {
            log(QStringLiteral("@HandlePrintRequest#job %1 was taken before; its new try %2 is dropped")
                    .arg(*identity, job.spoolFolder),
                1);
            DeleteJobFolder(job.spoolFolder);
        }
        qDebug() << "重复的打印消息qs";
        *answer = IntakeAnswer::Taken;
        return false;
    }
    if (HeldForAnotherLogin(key)) {
        *answer = HoldForItsLogin(job.spoolFolder, datagram);
        return false;
    }
    *answer = IntakeAnswer::None;
    if (!platform::isUsableJobFolder(job.spoolFolder, spoolRoot)) {
        log(QStringLiteral("@HandlePrintRequest#error5,job folder missing or not the user's own: %1")
                .arg(job.spoolFolder));
        return false;
    }
    // Held from now on until it is packed or dropped, so no one removes it as abandoned
    // once its sender has ended.
    const int hold = virtualprinter::holdJobFolder(job.spoolFolder);
    if (hold < 0) {
        log(QStringLiteral("@HandlePrintRequest#error5,job folder being removed: %1").arg(job.spoolFolder));
        return false;
    }
    virtualprinter::releaseJobFolder(m_folderHolds.value(job.spoolFolder, -1));
    m_folderHolds.insert(job.spoolFolder, hold);
    // Only a job that passed every check is remembered: a datagram naming a folder that is
    // not there yet must not make the real job for that folder a duplicate.
    RememberTakenJob(*identity, job.spoolFolder, datagram);
    return true;
}

platform::DEVMODEW PrintRequestActionDataDriver::JobDevMode(const PrintDatagram& job)
{
    platform::DEVMODEW devMode = platform::readDevMode(job.devMode);
    if (devMode.dmSize > 500) {
        log(QStringLiteral("@HandlePrintRequest#error2,invalid dmsize"));
        devMode.dmSize = platform::DEVMODEW_SIZE;
        if (job.copies != 0 && job.copies != devMode.dmCopies) {
            qDebug().noquote() << QStringLiteral("int_print_time=%1 dmCopies=%2").arg(job.copies).arg(devMode.dmCopies);
            devMode.dmCopies = static_cast<qint16>(std::min(job.copies, int(std::numeric_limits<qint16>::max())));
        }
    }
    return devMode;
}

PrintRequestActionDataDriver::IntakeAnswer PrintRequestActionDataDriver::SendTakenJob(const PrintDatagram& job,
    const QString& identity,
    const QByteArray& datagram)
{
    const platform::DEVMODEW devMode = JobDevMode(job);
    PrintJobModel model;
    model.SetPDname(job.deviceName);
    model.SetPEmail(job.email);
    model.SetFFilename(job.documentName);
    model.SetSpoolFolder(job.spoolFolder);
    model.SetPageCount(printPageCount(job.imageCount, devMode.dmCopies));
    qDebug().noquote() << QStringLiteral("管道打印记录-%1-生成的图片总数-%2-结构体的cop-%3-管道cop-%4")
                              .arg(model.GetSpoolFolder())
                              .arg(job.imageCount)
                              .arg(devMode.dmCopies)
                              .arg(job.copies);
    qDebug().noquote() << QStringLiteral("管道打印记录2-filenumber=%1,DEVMODE_obj.dmCopies=%2")
                              .arg(model.GetPageCount())
                              .arg(devMode.dmCopies);
    if (!CreatePrintRequestTask(model, devMode, job.printerId)) {
        // Not taken: its next try, released once there is a printer for it, is taken then.
        // Its copies get the same answer, and its user is told once.
        const IntakeAnswer answer = NotSentAnswer(job.printerId, virtualprinter::jobKeyOfFolder(job.spoolFolder));
        m_takenJobs.remove(identity);
        RememberTakenJob(QStringLiteral("notsent:") + job.spoolFolder, job.spoolFolder, datagram, answer);
        return answer;
    }
    return IntakeAnswer::Taken;
}

void PrintRequestActionDataDriver::ReleaseJobFolder(const QString& folder)
{
    const auto held = m_folderHolds.constFind(folder);
    if (held != m_folderHolds.cend()) {
        virtualprinter::releaseJobFolder(held.value());
        m_folderHolds.erase(held);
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
    ReleaseJobFolder(folder);
    return true;
}

namespace {

// The printer a job for printerId goes to (0: the user's default printer); null, or one without
// a host, when there is none.
Json::Value printerRecord(int printerId)
{
    Json::Value found;
    if (printerId > 0) {
        Follow_DataDriver::instance()->GetPrinterInfoById(&found, printerId);
    } else {
        Follow_DataDriver::instance()->GetMyDefaultPrinter(&found);
    }
    return found;
}

bool namesAHost(const Json::Value& printer)
{
    return JsonReader::IsObject(printer) && !JsonReader::Text(printer, "print_mid").isEmpty();
}

// The default printer the signed-in login's list picked by itself (not one it chose), whose
// host is not known to be online; null when the default is none of those.
Json::Value defaultPickedWithHostAway()
{
    const Json::Value printer = printerRecord(0);
    if (!JsonReader::IsObject(printer)
        || Follow_DataDriver::instance()->IsMyDefaultPrinterChosenBy(Login_DataDriver::instance()->GetAccount())) {
        return Json::Value();
    }
    const QString host = JsonReader::Text(printer, "print_mid");
    if (!host.isEmpty() && Chat_DataDriver::instance()->ProbeTarget(host) == Chat_DataDriver::Presence::Online) {
        return Json::Value();
    }
    return printer;
}

} // namespace

bool PrintRequestActionDataDriver::HasDefaultPrinter()
{
    // A default the login chose goes whatever its host does now (one without a host tells the
    // job its printer is gone); one the list picked for a login that printed before choosing
    // goes only to a host that is online: else the first print would leave for a machine that
    // is off, to fail unanswered.
    return JsonReader::IsObject(printerRecord(0)) && !JsonReader::IsObject(defaultPickedWithHostAway());
}

bool PrintRequestActionDataDriver::HeldForAnotherLogin(const QString& jobKey)
{
    if (jobKey.isEmpty()) {
        return false;
    }
    const QString owner = HeldJobOwners().OwnerOf(jobKey);
    return !owner.isEmpty() && !HeldJobOwners::SameLogin(owner, Login_DataDriver::instance()->GetAccount());
}

PrintRequestActionDataDriver::IntakeAnswer PrintRequestActionDataDriver::HoldForItsLogin(const QString& folder,
    const QByteArray& datagram)
{
    // Released for the login it was printed under, which signed out before it came back: it
    // waits, held, for that login again; the login signed in now is told by the held jobs' next
    // look. Its copies get the same answer.
    DeleteJobFolder(folder);
    RememberTakenJob(QStringLiteral("notsent:") + folder, folder, datagram, IntakeAnswer::NoDefaultPrinter);
    return IntakeAnswer::NoDefaultPrinter;
}

bool PrintRequestActionDataDriver::WaitsForDefaultPrinter(int printerId)
{
    // The one stored default is the desktop user's, whichever login chose it: one in none of the
    // signed-in login's lists is no default of this login's, which is to choose its own. One in
    // a list that names no host now is gone: choosing a default is not what the job waits for.
    return printerId <= 0 && !JsonReader::IsObject(printerRecord(0));
}

void PrintRequestActionDataDriver::TellHeldJobsWaitForDefaultPrinter()
{
    // As a job printed now without one is told, unless the list picked one whose host is away;
    // the wait ends once a job for the default goes.
    const Json::Value picked = defaultPickedWithHostAway();
    const QString text = JsonReader::IsObject(picked)
        ? DefaultHostAwayMessage(JsonReader::Text(picked, "print_name"))
        : NO_DEFAULT_PRINTER_WAIT_MESSAGE;
    if (m_toldNoDefaultPrinter && m_defaultWaitTold != text) {
        emit signal_waiting_ended(m_defaultWaitTold);
    }
    ShowUserWaiting(text);
    m_toldNoDefaultPrinter = true;
    m_defaultWaitTold = text;
}

PrintRequestActionDataDriver::IntakeAnswer PrintRequestActionDataDriver::NotSentAnswer(int printerId,
    const QString& jobKey)
{
    if (!WaitsForDefaultPrinter(printerId)) {
        return IntakeAnswer::PrinterGone;
    }
    // Held until a default printer is chosen, and then sent only under the login it was
    // printed under.
    if (!jobKey.isEmpty()) {
        HeldJobOwners().Keep(jobKey, Login_DataDriver::instance()->GetAccount(), QDateTime::currentMSecsSinceEpoch());
    }
    return IntakeAnswer::NoDefaultPrinter;
}

bool PrintRequestActionDataDriver::GetPrinterInfo(Json::Value* printer, int printerId)
{
    const Json::Value found = printerRecord(printerId);
    if (!namesAHost(found)) {
        // Without a default printer the job waits, held, and prints once one is chosen.
        if (WaitsForDefaultPrinter(printerId)) {
            log(NO_DEFAULT_PRINTER_MESSAGE, 1);
            if (m_toldNoDefaultPrinter && m_defaultWaitTold != NO_DEFAULT_PRINTER_WAIT_MESSAGE) {
                emit signal_waiting_ended(m_defaultWaitTold);
            }
            ShowUserWaiting(NO_DEFAULT_PRINTER_WAIT_MESSAGE);
            m_toldNoDefaultPrinter = true;
            m_defaultWaitTold = NO_DEFAULT_PRINTER_WAIT_MESSAGE;
        } else {
            log(PRINTER_NOT_FOUND_MESSAGE, 1);
            ShowUser(PRINTER_NOT_FOUND_MESSAGE, false);
            // A job for the default printer ends told its printer is gone: nothing waits for a
            // default any more.
            if (printerId <= 0 && m_toldNoDefaultPrinter) {
                m_toldNoDefaultPrinter = false;
                emit signal_waiting_ended(m_defaultWaitTold);
            }
        }
        return false;
    }
    // A job for the default printer goes: the wait for one, told before, is over.
    if (printerId <= 0 && m_toldNoDefaultPrinter) {
        m_toldNoDefaultPrinter = false;
        emit signal_waiting_ended(m_defaultWaitTold);
    }
    *printer = found;
    return true;
}
