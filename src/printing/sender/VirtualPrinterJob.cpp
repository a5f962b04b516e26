#include "VirtualPrinterJob.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QUdpSocket>

#include "DocumentStart.h"
#include "PrintDatagram.h"
#include "SpoolFolder.h"
#include "UdpSocketTable.h"

namespace virtualprinter {

namespace {

    void setError(QString* error, const QString& text)
    {
        if (error != nullptr) {
            *error = text;
        }
    }

    // Creates the folder for the user only; an existing one is fine.
    bool makePrivateFolder(const QString& path, QString* error)
    {
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST) {
            return true;
        }
        setError(error,
            QStringLiteral("cannot create the folder %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }

    // 128 bits from the system's random source, as 32 hex digits.
    QString randomHex()
    {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        QString text;
        for (const quint32 word : words) {
            text += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
        }
        return text;
    }

    // Sends to one port; a refusal the kernel reports for an earlier port comes back from this
    // send instead, so that one is tried again once.
    bool sendTo(QUdpSocket& socket, const QByteArray& datagram, quint16 port)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (socket.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port) == datagram.size()) {
                return true;
            }
            if (socket.error() != QAbstractSocket::ConnectionRefusedError) {
                break;
            }
        }
        return false;
    }

    // Reads what came in; true when one of it is the program's answer: from 127.0.0.1, from one
    // of the ports the job went to, carrying the job's answer secret, and from a socket of the
    // user's. Any local user can send to this socket, from any local address it picks, and an
    // answer from someone else would end the job unprinted: only the program read the secret.
    // The program's answer among the datagrams waiting on the socket: Acknowledged, one of the
    // not-sent results, or Unacknowledged when none of them came (yet).
    SendResult readAcknowledgement(QUdpSocket& socket,
        const QVector<quint16>& ports,
        const QByteArray& secret,
        const AckSourceCheck& isProgram)
    {
        const std::pair<QByteArray, SendResult> answers[] = {
            { answerFor(secret), SendResult::Acknowledged },
            { notSentAnswerFor(secret, NotSent::NoDefaultPrinter), SendResult::WaitsForDefaultPrinter },
            { notSentAnswerFor(secret, NotSent::PrinterGone), SendResult::PrinterGone },
        };
        qint64 longest = 0;
        for (const auto& answer : answers) {
            longest = qMax<qint64>(longest, answer.first.size());
        }
        SendResult result = SendResult::Unacknowledged;
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram reply = socket.receiveDatagram(longest + 1);
            bool v4 = false;
            const quint32 address = reply.senderAddress().toIPv4Address(&v4);
            const quint16 port = quint16(qMax(reply.senderPort(), 0));
            if (result != SendResult::Unacknowledged || !v4 || address != 0x7f000001u || !ports.contains(port)) {
                continue;
            }
            SendResult answered = SendResult::Unacknowledged;
            for (const auto& answer : answers) {
                if (sameSecret(reply.data(), answer.first)) {
                    answered = answer.second;
                }
            }
            // The secret proves the program read the datagram; the socket's owner, that the
            // program was the user's (another user bound the port once the program ended).
            if (answered != SendResult::Unacknowledged
                && (isProgram
                        ? isProgram(port)
                        : platform::isUdpSocketOwnedBy(QHostAddress(QHostAddress::LocalHost), port, ::geteuid()))) {
                result = answered;
            }
        }
        return result;
    }

    bool isSecret(const QByteArray& text)
    {
        if (text.size() != SECRET_HEX_DIGITS) {
            return false;
        }
        for (const char c : text) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
                return false;
            }
        }
        return true;
    }

    // The spool folder, made for the user only when it is missing; false unless it is a real
    // folder of the effective user.
    bool privateSpoolFolder(const QString& spool, QString* error)
    {
        QDir().mkpath(QFileInfo(spool.chopped(1)).path());
        if (!makePrivateFolder(spool.chopped(1), error)) {
            return false;
        }
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(spool.chopped(1)).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
            || info.st_uid != ::geteuid()) {
            setError(error, QStringLiteral("the spool folder %1 is not a real folder of this user").arg(spool));
            return false;
        }
        return true;
    }

    constexpr char ID_KEY_PREFIX[] = "cups";
    constexpr char UUID_KEY_PREFIX[] = "uuid";
    constexpr int UUID_HEX_DIGITS = 32;

    // A whole key, nothing before or after it (QRegularExpression's "$" would also match before
    // a final newline).
    const QRegularExpression& keyPattern()
    {
        static const QRegularExpression pattern(
            QRegularExpression::anchoredPattern(QStringLiteral("%1[1-9][0-9]{0,%2}|%3[0-9a-f]{%4}")
                                                    .arg(QLatin1String(ID_KEY_PREFIX))
                                                    .arg(MAX_JOB_ID_DIGITS - 1)
                                                    .arg(QLatin1String(UUID_KEY_PREFIX))
                                                    .arg(UUID_HEX_DIGITS)));
        return pattern;
    }

} // namespace

QString newSecret()
{
    return randomHex();
}

bool sameSecret(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    }
    return difference == 0;
}

namespace {

    // Writes bytes as the spool folder's file name, for the user only (the folder is made private
    // first when it is missing); written whole under a name of its own and renamed into place, so
    // a reader never reads half of it.
    bool writeSpoolFile(const QString& spoolFolder, const char* name, const QByteArray& bytes, QString* error)
    {
        const QString spool = platform::spoolFolderKey(spoolFolder);
        if (!privateSpoolFolder(spool, error)) {
            return false;
        }
        const QString temporary = spool + QLatin1String(name) + QLatin1Char('.') + randomHex();
        const QByteArray path = QFile::encodeName(temporary);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            setError(error,
                QStringLiteral("cannot create %1: %2").arg(temporary, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        const bool closed = ::close(fd) == 0;
        if (!written || !closed
            || ::rename(path.constData(), QFile::encodeName(spool + QLatin1String(name)).constData()) != 0) {
            setError(error,
                QStringLiteral("cannot write %1 in %2: %3")
                    .arg(QLatin1String(name), spool, QString::fromLocal8Bit(std::strerror(errno))));
            ::unlink(path.constData());
            return false;
        }
        return true;
    }

    // The first maxBytes + 1 bytes of the spool folder's file name when it is a regular file of
    // the effective user's that nobody else may read or write (never through a link); empty with
    // the reason otherwise.
    QByteArray readSpoolFile(const QString& spoolFolder, const char* name, int maxBytes, QString* error)
    {
        const QString path = platform::spoolFolderKey(spoolFolder) + QLatin1String(name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            setError(
                error, QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            return QByteArray();
        }
        struct stat info
        {
        };
        QByteArray bytes(maxBytes + 1, '\0');
        ssize_t got = -1;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
            && (info.st_mode & 077) == 0) {
            got = ::read(fd, bytes.data(), size_t(bytes.size()));
        }
        ::close(fd);
        if (got <= 0) {
            setError(error, QStringLiteral("%1 is no file of this user's").arg(path));
            return QByteArray();
        }
        bytes.truncate(int(got));
        return bytes;
    }

    // Whether the text is a decimal number of 1 to digits digits.
    bool isNumber(const QByteArray& text, int digits)
    {
        if (text.isEmpty() || text.size() > digits) {
            return false;
        }
        for (const char c : text) {
            if (c < '0' || c > '9') {
                return false;
            }
        }
        return true;
    }

} // namespace

bool writeIntakeKey(const QString& spoolFolder, const QString& key, QString* error)
{
    if (!isSecret(key.toLatin1())) {
        setError(error, QStringLiteral("not an intake key"));
        return false;
    }
    return writeSpoolFile(spoolFolder, INTAKE_KEY_FILE, key.toLatin1(), error);
}

QString readIntakeKey(const QString& spoolFolder, QString* error)
{
    const QByteArray key = readSpoolFile(spoolFolder, INTAKE_KEY_FILE, SECRET_HEX_DIGITS, error);
    if (!isSecret(key)) {
        setError(error,
            QStringLiteral("%1 is no intake key of this user's")
                .arg(platform::spoolFolderKey(spoolFolder) + QLatin1String(INTAKE_KEY_FILE)));
        return QString();
    }
    return QString::fromLatin1(key);
}

bool writeUploadLimit(const QString& spoolFolder, qint64 bytes, QString* error)
{
    if (bytes <= 0 || bytes > MAX_FIGURE) {
        setError(error, QStringLiteral("not an upload limit: %1").arg(bytes));
        return false;
    }
    return writeSpoolFile(spoolFolder, UPLOAD_LIMIT_FILE, QByteArray::number(bytes), error);
}

qint64 readUploadLimit(const QString& spoolFolder)
{
    const QByteArray text = readSpoolFile(spoolFolder, UPLOAD_LIMIT_FILE, MAX_FIGURE_DIGITS, nullptr);
    return isNumber(text, MAX_FIGURE_DIGITS) ? text.toLongLong() : 0;
}

QString senderToken(const QString& intakeKey)
{
    return intakeKey + QLatin1Char(':') + randomHex();
}

bool senderTokenOf(const QByteArray& datagram, QByteArray* intakeKey, QByteArray* answerSecret)
{
    // Only the text part counts, as the program reads it.
    const int end = std::min(datagram.size(), MAX_TEXT_BYTES);
    int start = 0;
    for (int separators = 0; separators < 4; ++separators) {
        const int hash = datagram.indexOf('#', start);
        if (hash < 0 || hash >= end) {
            return false;
        }
        start = hash + 1;
    }
    constexpr int TOKEN_LENGTH = 2 * SECRET_HEX_DIGITS + 1;
    if (start + TOKEN_LENGTH >= end || datagram.at(start + TOKEN_LENGTH) != '#'
        || datagram.at(start + SECRET_HEX_DIGITS) != ':') {
        return false;
    }
    const QByteArray key = datagram.mid(start, SECRET_HEX_DIGITS);
    const QByteArray secret = datagram.mid(start + SECRET_HEX_DIGITS + 1, SECRET_HEX_DIGITS);
    if (!isSecret(key) || !isSecret(secret)) {
        return false;
    }
    *intakeKey = key;
    *answerSecret = secret;
    return true;
}

namespace {

    struct RefusalWord
    {
        Refusal reason;
        const char* word;
    };
    constexpr RefusalWord REFUSAL_WORDS[] = {
        { Refusal::TooManyPages, "pages" },
        { Refusal::Unreadable, "unreadable" },
        { Refusal::Locked, "locked" },
        { Refusal::NoPages, "empty" },
        { Refusal::PageTooLarge, "pagesize" },
        { Refusal::NoRoom, "room" },
        { Refusal::TooLargeForUpload, "upload" },
        { Refusal::NotPdf, "notpdf" },
        { Refusal::Failed, "failed" },
    };
    // A count a refusal carries (the job's pages, the pages an estimate read) has at most
    // MAX_COUNT_DIGITS digits: a larger one goes as MAX_COUNT.
    constexpr int MAX_COUNT_DIGITS = 9;
    constexpr int MAX_COUNT = 999999999;
    static_assert(qint64(MAX_COUNT) + 1 == 1000000000LL, "MAX_COUNT is the largest of MAX_COUNT_DIGITS digits");

    // Takes the last character off the text: both halves of a surrogate pair, one unit else.
    void chopCharacter(QString* text)
    {
        const int size = text->size();
        text->chop(size >= 2 && text->at(size - 1).isLowSurrogate() && text->at(size - 2).isHighSurrogate() ? 2 : 1);
    }

    bool carriesFigures(Refusal reason)
    {
        return reason == Refusal::NoRoom || reason == Refusal::TooLargeForUpload;
    }

} // namespace

QByteArray refusalDatagram(const JobRefusal& refusal, const QString& senderToken)
{
    QByteArray key;
    QByteArray secret;
    const QByteArray token = senderToken.toLatin1();
    const QByteArray start = QByteArray("netprinter#refused#x#0#") + token + '#';
    if (!senderTokenOf(start, &key, &secret)) {
        return QByteArray();
    }
    QByteArray word = "failed";
    for (const RefusalWord& entry : REFUSAL_WORDS) {
        if (entry.reason == refusal.reason) {
            word = entry.word;
        }
    }
    if (refusal.reason == Refusal::Failed) {
        // Shortened by whole characters until its encoded form fits.
        QString cause = printDatagramField(refusal.cause);
        QByteArray encoded = cause.toUtf8().toPercentEncoding();
        while (encoded.size() > MAX_REFUSAL_CAUSE_BYTES) {
            chopCharacter(&cause);
            encoded = cause.toUtf8().toPercentEncoding();
        }
        if (!encoded.isEmpty()) {
            word += ':' + encoded;
        }
    } else if (refusal.reason == Refusal::NotPdf && !refusal.start.isEmpty()) {
        word += ':' + refusal.start.left(MAX_SHOWN_START_BYTES).toPercentEncoding();
    } else if (carriesFigures(refusal.reason)) {
        word += ':' + QByteArray::number(qBound<qint64>(0, refusal.bytes, MAX_FIGURE)) + ':'
            + QByteArray::number(qBound<qint64>(0, refusal.limit, MAX_FIGURE));
        if (refusal.reason == Refusal::TooLargeForUpload && refusal.estimatedFrom > 0) {
            word += ':' + QByteArray::number(qMin(refusal.estimatedFrom, MAX_COUNT));
        }
    }
    const QByteArray head = QByteArray(REFUSAL_PREFIX) + word + '#'
        + QByteArray::number(qBound(0, refusal.count, MAX_COUNT)) + '#' + token + '#';
    QString document = printDatagramField(refusal.document);
    QByteArray datagram = head + document.toUtf8();
    while (datagram.size() > MAX_TEXT_BYTES && !document.isEmpty()) {
        chopCharacter(&document);
        datagram = head + document.toUtf8();
    }
    return datagram.size() <= MAX_TEXT_BYTES ? datagram : QByteArray();
}

bool parseRefusalDatagram(const QByteArray& datagram, JobRefusal* refusal)
{
    if (datagram.size() > MAX_TEXT_BYTES || !datagram.startsWith(REFUSAL_PREFIX)) {
        return false;
    }
    const QList<QByteArray> fields = datagram.mid(int(qstrlen(REFUSAL_PREFIX))).split('#');
    // reason, count, token, then the document, which has no "#" of its own.
    if (fields.size() != 4 || !isNumber(fields.at(1), MAX_COUNT_DIGITS)) {
        return false;
    }
    // The reason's word, with its two figures for the reasons that carry them, or the cause that
    // "failed" may carry (percent-encoded, so without a colon of its own). Any other form reads
    // as a failure: the job was refused all the same, and its user is told so.
    const QList<QByteArray> reason = fields.at(0).split(':');
    const bool figures
        = reason.size() >= 3 && isNumber(reason.at(1), MAX_FIGURE_DIGITS) && isNumber(reason.at(2), MAX_FIGURE_DIGITS);
    const bool pages = reason.size() == 4 && isNumber(reason.at(3), MAX_COUNT_DIGITS);
    refusal->reason = Refusal::Failed;
    for (const RefusalWord& entry : REFUSAL_WORDS) {
        const bool formed = entry.reason == Refusal::NotPdf ? reason.size() <= 2
            : !carriesFigures(entry.reason)                 ? reason.size() == 1
            : entry.reason == Refusal::TooLargeForUpload    ? figures && (reason.size() == 3 || pages)
                                                            : figures && reason.size() == 3;
        if (reason.at(0) == entry.word && formed) {
            refusal->reason = entry.reason;
        }
    }
    refusal->bytes = carriesFigures(refusal->reason) ? reason.at(1).toLongLong() : 0;
    refusal->limit = carriesFigures(refusal->reason) ? reason.at(2).toLongLong() : 0;
    refusal->estimatedFrom = refusal->reason == Refusal::TooLargeForUpload && pages ? reason.at(3).toInt() : 0;
    refusal->cause.clear();
    if (reason.size() == 2 && reason.at(0) == "failed" && reason.at(1).size() <= MAX_REFUSAL_CAUSE_BYTES) {
        refusal->cause = QString::fromUtf8(QByteArray::fromPercentEncoding(reason.at(1)));
    }
    refusal->start = refusal->reason == Refusal::NotPdf && reason.size() == 2
        ? QByteArray::fromPercentEncoding(reason.at(1)).left(MAX_SHOWN_START_BYTES)
        : QByteArray();
    refusal->count = fields.at(1).toInt();
    refusal->document = QString::fromUtf8(fields.at(3));
    return true;
}

const QString HELD_FOR_PRINTER_MESSAGE = QString::fromUtf8(HELD_FOR_PRINTER_START)
    + QString::fromUtf8("：打印之前请先在Tavrin里查找并设置默认打印机。设置后此任务会自动打印 "
                        "(no default printer: choose one on 查找打印机 in Tavrin, and the job prints)");
const QString PRINTER_GONE_MESSAGE = QString::fromUtf8("该远程打印机未找到，可能已不存在，请尝试重新查找。 (this "
                                                       "queue's printer is in none of your Tavrin printer lists)");

QByteArray answerFor(const QByteArray& answerSecret)
{
    return QByteArray(ACK) + '#' + answerSecret;
}

QByteArray notSentAnswerFor(const QByteArray& answerSecret, NotSent why)
{
    return QByteArray(NOT_SENT) + '#' + answerSecret + '#'
        + (why == NotSent::NoDefaultPrinter ? QByteArrayLiteral("nodefault") : QByteArrayLiteral("gone"));
}

QString schedulerJobKey(const QString& jobUuid, qint64 jobId)
{
    static const QRegularExpression uuid(QRegularExpression::anchoredPattern(QStringLiteral(
        "urn:uuid:([0-9a-fA-F]{8})-([0-9a-fA-F]{4})-([0-9a-fA-F]{4})-([0-9a-fA-F]{4})-([0-9a-fA-F]{12})")));
    const QRegularExpressionMatch match = uuid.match(jobUuid);
    if (match.hasMatch()) {
        QString hex;
        for (int part = 1; part <= 5; ++part) {
            hex += match.captured(part).toLower();
        }
        return QLatin1String(UUID_KEY_PREFIX) + hex;
    }
    const QString id = QLatin1String(ID_KEY_PREFIX) + QString::number(jobId);
    return jobId > 0 && keyPattern().match(id).hasMatch() ? id : QString();
}

QString longestJobFolderName()
{
    // Milliseconds until the year 2286, a process id of up to 10 digits, the random part, the
    // longer of the two job keys.
    return QStringLiteral("%1-%2-%3-%4%5")
        .arg(QString(13, QLatin1Char('0')),
            QString(10, QLatin1Char('0')),
            QString(32, QLatin1Char('0')),
            QLatin1String(UUID_KEY_PREFIX),
            QString(UUID_HEX_DIGITS, QLatin1Char('0')));
}

QString jobKeyOfFolder(const QString& jobFolder)
{
    QString name = jobFolder;
    if (name.endsWith(QLatin1Char('/'))) {
        name.chop(1);
    }
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,13}-[0-9]{1,10}-[0-9a-f]{32}-(.+)")));
    const QRegularExpressionMatch match = pattern.match(name);
    return match.hasMatch() && keyPattern().match(match.captured(1)).hasMatch() ? match.captured(1) : QString();
}

int holdJobFolder(const QString& jobFolder)
{
    const int fd = ::open(
        QFile::encodeName(QDir::cleanPath(jobFolder)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void releaseJobFolder(int hold)
{
    if (hold >= 0) {
        ::close(hold);
    }
}

int removeAbandonedJobFolders(const QString& spoolFolder)
{
    const QString spool = platform::spoolFolderKey(spoolFolder);
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,13})-[0-9]{1,10}-[0-9a-f]{32}(-.+)?")));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    int removed = 0;
    for (const QString& name :
        QDir(spool).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden)) {
        const QRegularExpressionMatch match = pattern.match(name);
        const QString folder = spool + name + QLatin1Char('/');
        if (!match.hasMatch() || qAbs(now - match.captured(1).toLongLong()) < ABANDONED_GRACE_MS
            || !platform::isUsableJobFolder(folder, spool)) {
            continue;
        }
        // Nobody holds it as long as this lock is held; removed under it.
        const int fd
            = ::open(QFile::encodeName(spool + name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && QDir(folder).removeRecursively()) {
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

QString makeJobFolder(const QString& spoolFolder, QString* error, const QString& jobKey)
{
    const QString spool = platform::spoolFolderKey(spoolFolder);
    QDir().mkpath(QFileInfo(spool.chopped(1)).path());
    if (!makePrivateFolder(spool.chopped(1), error)) {
        return QString();
    }
    // The time and the process keep a name from being used again for a later job (the intake
    // drops a job for the same folder as the one before as a duplicate, also once that folder
    // has been packed and removed); the random part keeps other local users from knowing the
    // name, and so the page images' path, before the job exists.
    const QString stamp
        = QStringLiteral("%1-%2-").arg(QDateTime::currentMSecsSinceEpoch()).arg(QCoreApplication::applicationPid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString folder = spool + stamp + randomHex();
        if (keyPattern().match(jobKey).hasMatch()) {
            folder += QLatin1Char('-') + jobKey;
        }
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0) {
            if (!platform::isUsableJobFolder(folder, spool)) {
                QDir().rmdir(folder);
                setError(error, QStringLiteral("the spool folder %1 is not a real folder of this user").arg(spool));
                return QString();
            }
            return folder + QLatin1Char('/');
        }
        if (errno != EEXIST) {
            setError(error,
                QStringLiteral("cannot create the job folder %1: %2")
                    .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
            return QString();
        }
    }
    setError(error, QStringLiteral("no free job folder name below %1").arg(spool));
    return QString();
}

platform::DEVMODEW jobDevMode(const JobSettings& settings)
{
    platform::DEVMODEW record;
    platform::setDevModeName(record.dmDeviceName, QStringLiteral("netprinter"));
    platform::setDevModeName(record.dmFormName, settings.formName);
    record.dmSpecVersion = platform::DM_SPECVERSION;
    record.dmSize = platform::DEVMODEW_SIZE;
    record.dmFields = platform::DM_ORIENTATION | platform::DM_PAPERSIZE | platform::DM_SCALE | platform::DM_COPIES
        | platform::DM_PRINTQUALITY | platform::DM_COLOR | platform::DM_DUPLEX | platform::DM_YRESOLUTION
        | platform::DM_COLLATE | platform::DM_FORMNAME;
    record.dmOrientation = settings.landscape ? platform::DMORIENT_LANDSCAPE : platform::DMORIENT_PORTRAIT;
    record.dmPaperSize = settings.paperSize;
    record.dmScale = 100;
    record.dmCopies = qint16(settings.copies);
    record.dmPrintQuality = qint16(settings.dpi);
    record.dmYResolution = qint16(settings.dpi);
    record.dmColor = settings.color ? platform::DMCOLOR_COLOR : platform::DMCOLOR_MONOCHROME;
    record.dmDuplex = settings.duplex;
    record.dmCollate = platform::DMCOLLATE_TRUE;
    return record;
}

QByteArray jobDatagram(const JobSettings& settings, const QString& jobFolder, int imageCount)
{
    PrintDatagram fields;
    fields.pageImagePath = jobFolder + QStringLiteral("%1.bmp").arg(imageCount);
    fields.documentName = settings.document;
    fields.email = settings.email;
    fields.deviceName = settings.deviceName;
    fields.copies = settings.copies;
    fields.devMode = platform::writeDevMode(jobDevMode(settings));
    fields.devModeLength = fields.devMode.size();
    fields.printerId = settings.printerId;
    fields.spare = settings.senderToken;
    return writePrintDatagram(fields);
}

bool fitsTextLimit(const QByteArray& datagram)
{
    // The record's first byte ends up in the text part too.
    const int zero = datagram.indexOf('\0');
    return zero >= 0 && zero <= MAX_TEXT_BYTES;
}

QByteArray fittingJobDatagram(JobSettings settings, const QString& jobFolder, int imageCount)
{
    QByteArray datagram = jobDatagram(settings, jobFolder, imageCount);
    while (!fitsTextLimit(datagram) && !settings.document.isEmpty()) {
        int cut = qMin(settings.document.size(), 16);
        // Never half of a surrogate pair: it would be sent as "?".
        if (cut < settings.document.size() && settings.document.at(settings.document.size() - cut).isLowSurrogate()) {
            ++cut;
        }
        settings.document.chop(cut);
        datagram = jobDatagram(settings, jobFolder, imageCount);
    }
    return fitsTextLimit(datagram) ? datagram : QByteArray();
}

QVector<quint16> programPorts(const QVector<quint16>& ports, uid_t uid)
{
    QVector<quint16> held;
    for (const quint16 port : ports) {
        if (!held.contains(port) && platform::isUdpPortHeldBy(uid, port)) {
            held.append(port);
        }
    }
    return held;
}

QVector<quint16> portsTakenByOthers(const QVector<quint16>& ports, uid_t uid)
{
    QVector<quint16> taken;
    for (const quint16 port : ports) {
        if (!taken.contains(port) && platform::isUdpPortTakenByOthers(uid, port)) {
            taken.append(port);
        }
    }
    return taken;
}

namespace {

    // Sends the datagram to each of the ports the program holds right now, counted in *sent. The
    // ports are looked at again right before every send: the program may have ended since the last
    // one, and another user may hold its port now, who must get neither the job's folder nor its
    // title.
    bool sendToProgramPorts(QUdpSocket& socket,
        const QByteArray& datagram,
        const QVector<quint16>& ports,
        const PortCheck& heldPorts,
        QString* error,
        int* sent)
    {
        const QVector<quint16> now = heldPorts ? heldPorts(ports) : programPorts(ports, ::geteuid());
        *sent = 0;
        for (const quint16 port : now) {
            if (!ports.contains(port)) {
                continue;
            }
            if (!sendTo(socket, datagram, port)) {
                setError(error,
                    QStringLiteral("cannot send the datagram to 127.0.0.1:%1: %2").arg(port).arg(socket.errorString()));
                return false;
            }
            ++*sent;
        }
        return true;
    }

    // Waits for the program's acknowledgement until ackWaitMs have passed, sending the datagram
    // again at growing intervals.
    SendResult awaitAcknowledgement(QUdpSocket& socket,
        const QByteArray& datagram,
        const QVector<quint16>& ports,
        const QByteArray& secret,
        int ackWaitMs,
        const AckSourceCheck& isProgram,
        const PortCheck& heldPorts,
        QString* error)
    {
        // A refusal for a port nobody listens on can end a wait early; the wait goes on until the
        // deadline all the same.
        const QDeadlineTimer deadline(qMax(ackWaitMs, 0));
        int interval = FIRST_RESEND_MS;
        QDeadlineTimer resend(interval);
        int sent = 0;
        for (;;) {
            const SendResult answered = readAcknowledgement(socket, ports, secret, isProgram);
            if (answered != SendResult::Unacknowledged) {
                return answered;
            }
            const qint64 left = deadline.remainingTime();
            if (left <= 0) {
                return SendResult::Unacknowledged;
            }
            if (resend.hasExpired()) {
                // A copy lost now is no failure: the first one went out.
                sendToProgramPorts(socket, datagram, ports, heldPorts, error, &sent);
                interval = qMin(interval * 2, RESEND_INTERVAL_MS);
                resend.setRemainingTime(interval);
            }
            const qint64 wait = qMin(left, qMax<qint64>(resend.remainingTime(), 1));
            if (!socket.waitForReadyRead(int(wait)) && socket.error() != QAbstractSocket::SocketTimeoutError) {
                QThread::msleep(quint64(qMin<qint64>(wait, 10)));
            }
        }
    }

} // namespace

SendResult sendJobDatagram(const QByteArray& datagram,
    const QVector<quint16>& ports,
    QString* error,
    int ackWaitMs,
    const AckSourceCheck& isProgram,
    const PortCheck& heldPorts)
{
    QByteArray intakeKey;
    QByteArray secret;
    if (!senderTokenOf(datagram, &intakeKey, &secret)) {
        setError(error, QStringLiteral("the datagram carries no sender token"));
        return SendResult::Failed;
    }
    QUdpSocket socket;
    // Exactly 127.0.0.1 and not shared: the program takes the job only from such a socket of
    // the user's, and no other user can bind the same address and port while it is open.
    if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress)) {
        setError(error, QStringLiteral("cannot open a socket on 127.0.0.1: %1").arg(socket.errorString()));
        return SendResult::Failed;
    }
    int sent = 0;
    if (!sendToProgramPorts(socket, datagram, ports, heldPorts, error, &sent)) {
        return SendResult::Failed;
    }
    if (sent == 0) {
        return SendResult::NoProgram;
    }
    return awaitAcknowledgement(socket, datagram, ports, secret, ackWaitMs, isProgram, heldPorts, error);
}

} // namespace virtualprinter
