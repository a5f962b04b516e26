#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cups/backend.h>
#include <cups/cups.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QImage>
#include <QImageReader>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkDatagram>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include "CupsHeldPrintJobs.h"
#include "CupsPrinterCatalog.h"
#include "DevMode.h"
#include "DocumentStart.h"
#include "HandMadePdf.h"
#include "HeldJobRelease.h"
#include "InstallerReport.h"
#include "JobDrawing.h"
#include "LocalPrinter_DataDriver.h"
#include "PageRenderer.h"
#include "PrintDatagram.h"
#include "PrintJobPacking.h"
#include "PrivateCupsd.h"
#include "ProcessGlobals.h"
#include "SpoolFolder.h"
#include "TestServerSupport.h"
#include "VirtualPrinterJob.h"

// The virtual printer as a user meets it: the installer (as the program starts it) creates the
// queue on a private scheduler that runs our backend, an ordinary user prints a PDF to it with
// lp, and the job arrives on the loopback ports as the program reads it, with the page images
// in that user's spool folder.
namespace {

constexpr int JOB_TIMEOUT_MS = 60000;
// A service printer's name with a blank, which a CUPS queue name cannot hold.
const QString PRINTER = QStringLiteral("Office Laser(Tavrin打印17)");
const QString QUEUE = QStringLiteral("Office_Laser(Tavrin打印17)");

QString buildBin()
{
    return qEnvironmentVariable("TAVRIN_BUILD_BIN") + QLatin1Char('/');
}

struct UserEntry
{
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
    QString home;
};

bool lookUpUser(const QString& name, UserEntry* user)
{
    const struct passwd* entry = ::getpwnam(name.toLocal8Bit().constData());
    if (entry == nullptr) {
        return false;
    }
    *user = UserEntry { name, entry->pw_uid, entry->pw_gid, QFile::decodeName(entry->pw_dir) };
    return true;
}

struct FileOwner
{
    uid_t uid = 0;
    int mode = -1;
    ino_t inode = 0;
};

FileOwner ownerOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return FileOwner();
    }
    return FileOwner { info.st_uid, int(info.st_mode & 07777), info.st_ino };
}

// A PDF of the given pages, each with its number written large, readable by everyone.
bool writePdf(const QString& path, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 1; page <= pages; ++page) {
        if (page > 1) {
            writer.newPage();
        }
        QFont font = painter.font();
        font.setPixelSize(100 + 60 * page);
        painter.setFont(font);
        painter.fillRect(QRect(40 * page, 40, 80, 80 * page), Qt::black);
        painter.drawText(QRect(0, 0, 612, 792), Qt::AlignCenter, QString::number(page));
    }
    painter.end();
    return QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
}

// A PDF of Letter pages: text pages of 58 lines of 10-point text (every page of so many lines the
// same), or, for the pages photo says, a picture of noise over the whole page at 150 dpi, which
// deflates no better than a photograph (one picture, which the PDF holds once); readable by
// everyone.
bool writeDocument(const QString& path,
    int pages,
    const std::function<bool(int page)>& photo,
    const std::function<int(int page)>& rows = std::function<int(int page)>())
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    quint32 seed = 7;
    const auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    QImage picture(1275, 1650, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y) {
        uchar* line = picture.scanLine(y);
        for (int x = 0; x < picture.width() * 3; ++x) {
            line[x] = uchar(next());
        }
    }
    const quint32 textSeed = seed;
    for (int page = 1; page <= pages; ++page) {
        if (page > 1) {
            writer.newPage();
        }
        if (photo(page)) {
            painter.drawImage(QRect(0, 0, 612, 792), picture);
            continue;
        }
        seed = textSeed;
        for (int row = 0; row < (rows ? rows(page) : 58); ++row) {
            QString line;
            while (line.size() < 100) {
                line += next() % 6 == 0 ? QChar(u' ') : QChar(u'a' + int(next() % 26));
            }
            painter.drawText(QPointF(36, 40 + 12 * row), line);
        }
    }
    painter.end();
    return QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
}

// The bytes of every file below the folder.
qint64 bytesBelow(const QString& folder)
{
    qint64 total = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        total += files.fileInfo().size();
    }
    return total;
}

// The bytes with value written at the byte offset in 4 bytes, low byte first.
QByteArray withLittleEndian(QByteArray bytes, int at, qint64 value)
{
    for (int index = 0; index < 4; ++index) {
        bytes[at + index] = char((value >> (8 * index)) & 0xff);
    }
    return bytes;
}

// A small disk (a tmpfs of its own, in the test's mount namespace) over the user's spool folder
// while it lives.
class SpoolDisk
{
public:
    SpoolDisk(const QString& spool, qint64 bytes, uid_t uid, gid_t gid)
        : m_folder(QFile::encodeName(spool))
    {
        const QByteArray options = QStringLiteral("size=%1,mode=0700,uid=%2,gid=%3").arg(bytes).arg(uid).arg(gid).toLatin1();
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, options.constData()) == 0;
        m_error = m_mounted ? std::string() : std::strerror(errno);
    }
    ~SpoolDisk()
    {
        if (m_mounted) {
            ::umount2(m_folder.constData(), MNT_DETACH);
        }
    }
    SpoolDisk(const SpoolDisk&) = delete;
    SpoolDisk& operator=(const SpoolDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    std::string m_error;
};

// Runs a program as the user (ids and groups of the user, nothing of root's).
int runAsUser(const UserEntry& user, const QString& program, const QStringList& arguments, QString* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList all { QStringLiteral("--reuid=%1").arg(user.uid),
        QStringLiteral("--regid=%1").arg(user.gid),
        QStringLiteral("--init-groups"),
        program };
    all += arguments;
    process.start(QStringLiteral("setpriv"), all);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Binds the socket as the user would (the kernel's table then names the user as its owner), so
// the backend takes the test for the user's running program.
bool bindAsUser(QUdpSocket& socket, uid_t uid, quint16 port = 0)
{
    if (::seteuid(uid) != 0) {
        return false;
    }
    const bool bound = socket.bind(QHostAddress(QHostAddress::LocalHost), port);
    return ::seteuid(0) == 0 && bound;
}

// The supplementary and primary groups the user is in, sorted.
QList<gid_t> groupsOf(const UserEntry& user)
{
    QVector<gid_t> groups(64);
    int count = groups.size();
    if (::getgrouplist(user.name.toLocal8Bit().constData(), user.gid, groups.data(), &count) < 0) {
        return {};
    }
    QList<gid_t> sorted(groups.begin(), groups.begin() + count);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}

// The process holding the UDP socket bound to 127.0.0.1:port: the socket's inode from the
// kernel's table, then the process with a descriptor of that socket. 0 when there is none.
pid_t processOfUdpSocket(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QByteArray inode;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields[1] == local) {
            inode = fields[9];
        }
    }
    if (inode.isEmpty()) {
        return 0;
    }
    const QString socket = QStringLiteral("socket:[%1]").arg(QString::fromLatin1(inode));
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList({ QStringLiteral("[0-9]*") }, QDir::Dirs)) {
        const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QFileInfo& descriptor : descriptors.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            if (descriptor.symLinkTarget().endsWith(socket)) {
                return pid_t(pid.toInt());
            }
        }
    }
    return 0;
}

// The supplementary groups of a process, sorted ("Groups:" in its status).
QList<gid_t> groupsOfProcess(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    QList<gid_t> groups;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Groups:")) {
                for (const QByteArray& word : line.mid(7).simplified().split(' ')) {
                    if (!word.isEmpty()) {
                        groups.append(gid_t(word.toUInt()));
                    }
                }
            }
        }
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

// The queue's attributes as the scheduler reports them.
QString printerAttribute(const QString& printer, const char* name)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL,
        uri,
        sizeof uri,
        "ipp",
        nullptr,
        "localhost",
        0,
        "/printers/%s",
        printer.toUtf8().constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    QString value;
    if (ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO)) {
        char text[1024];
        ippAttributeString(attribute, text, sizeof text);
        value = QString::fromUtf8(text);
    }
    ippDelete(response);
    return value;
}

class VirtualPrinterOnCups : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString userName = qEnvironmentVariable("TAVRIN_PRINT_USER");
        if (::geteuid() != 0 || userName.isEmpty()) {
            skipOrFail(!serversRequired(),
                QStringLiteral("needs root and a print user of its own (tests/run-with-print-user.sh)"));
            m_ready = false;
            return;
        }
        ASSERT_TRUE(lookUpUser(userName, &m_user)) << userName.toStdString();
        // The program's sockets, as the user's own program would hold them.
        ASSERT_TRUE(bindAsUser(m_first, m_user.uid));
        ASSERT_TRUE(bindAsUser(m_second, m_user.uid));
        m_intakeKey = virtualprinter::newSecret();
        ASSERT_TRUE(publishIntakeKey(m_intakeKey));
        ASSERT_TRUE(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));

        m_cupsd.addBackend(buildBin() + QStringLiteral("netprinter"));
        m_cupsd.setJobEnvironment(QStringLiteral("NETPRINTER_PORTS"),
            QStringLiteral("%1,%2").arg(m_first.localPort()).arg(m_second.localPort()));
        m_cupsd.allowPrintingUser(userName);
        m_ready = m_cupsd.startOrSkip();
    }

    // The second local user, who plays someone else on the machine; false when there is none.
    bool lookUpOtherUser()
    {
        const QString name = qEnvironmentVariable("TAVRIN_OTHER_USER");
        if (name.isEmpty() || !lookUpUser(name, &m_other)) {
            ADD_FAILURE() << "no second user (tests/run-with-print-user.sh makes one)";
            return false;
        }
        return true;
    }

    // Installs the queue of the given colours (1 the grey one, 2 the colour one) and opens the
    // documents' folder to the user; path gets where a document of that name goes there.
    void installQueueFor(int colours, const QString& name, QString* path)
    {
        int exitCode = -1;
        ASSERT_EQ(
            install(QStringLiteral("INSTALL#TV#driver17#%1#%2:%3").arg(colours).arg(PRINTER, buildBin()), &exitCode),
            QStringLiteral("netprinter#1"));
        ASSERT_TRUE(m_documents.isValid());
        ::chmod(QFile::encodeName(m_documents.path()).constData(), 0755);
        *path = m_documents.filePath(name);
    }

    // Installs the queue and writes a PDF of pages for the user to print; its path.
    QString prepareJob(int pages)
    {
        QString pdf;
        installQueueFor(2, QStringLiteral("job.pdf"), &pdf);
        EXPECT_TRUE(writePdf(pdf, pages));
        return pdf;
    }

    // Reads and drops whatever waits on the socket.
    static void drain(QUdpSocket& socket)
    {
        while (socket.hasPendingDatagrams()) {
            socket.receiveDatagram();
        }
    }

    QStringList jobFolders() const
    {
        return QDir(platform::spoolFolderIn(m_user.home)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // The job folders there now that were not in before: what this test's jobs left behind.
    // Only those count: a backend meanwhile removes earlier tests' folders once abandoned.
    QStringList jobFoldersAddedSince(const QStringList& before) const
    {
        QStringList added;
        for (const QString& folder : jobFolders()) {
            if (!before.contains(folder)) {
                added.append(folder);
            }
        }
        return added;
    }

    // Prints the PDF as the user with lp; false (after a failure) when lp refuses.
    void printAsUser(const QStringList& arguments)
    {
        QString output;
        ASSERT_EQ(runAsUser(m_user, QStringLiteral("lp"), QStringList { QStringLiteral("-d"), QUEUE } + arguments, &output),
            0)
            << output.toStdString();
    }

    // Answers the job's datagram as the program does, from the socket it arrived on, with the
    // answer secret the datagram carries.
    static void acknowledge(QUdpSocket& socket, const QNetworkDatagram& datagram)
    {
        QByteArray key;
        QByteArray secret;
        EXPECT_TRUE(virtualprinter::senderTokenOf(datagram.data(), &key, &secret));
        socket.writeDatagram(
            virtualprinter::answerFor(secret), datagram.senderAddress(), quint16(datagram.senderPort()));
    }

    // Writes the intake key (and the upload limit, when one is given) into the user's spool
    // folder as the user's running program does.
    bool publishIntakeKey(const QString& key, qint64 uploadLimit = 0)
    {
        if (::setegid(m_user.gid) != 0 || ::seteuid(m_user.uid) != 0) {
            return false;
        }
        QString error;
        const QString spool = platform::spoolFolderIn(m_user.home);
        const bool written = (uploadLimit <= 0 || virtualprinter::writeUploadLimit(spool, uploadLimit, &error))
            && virtualprinter::writeIntakeKey(spool, key, &error);
        const bool back = ::seteuid(0) == 0 && ::setegid(0) == 0;
        EXPECT_TRUE(written) << error.toStdString();
        return written && back;
    }

    // Starts the backend (this build's unless another is named) as the scheduler runs it (as
    // root, for the user) on job 7 with its title, copies and file; it tells the first socket,
    // its output merged.
    void startBackend(QProcess& backend,
        const QString& title,
        const QString& copies,
        const QString& file,
        const QString& program = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NETPRINTER_PORTS"), QString::number(m_first.localPort()));
        backend.setProcessEnvironment(environment);
        backend.setProcessChannelMode(QProcess::MergedChannels);
        backend.start(program.isEmpty() ? buildBin() + QStringLiteral("netprinter") : program,
            { QStringLiteral("7"), m_user.name, title, copies, QString(), file });
    }

    // Starts the backend on the PDF for the user as the scheduler does, its datagrams to the
    // test's port, and waits until that port hears of the job, polling the bytes written below
    // the spool folder since before it started: the most at any moment goes to *written (the copy
    // of the PDF, the pages, Ghostscript's temporary files). A backend that writes more than
    // mostWritten is stopped, and so is one that tells nothing within waitMs. Returns the
    // milliseconds until then.
    qint64 runBackendUntilTold(
        QProcess& backend, const QString& pdf, qint64 mostWritten, qint64* written, int waitMs = JOB_TIMEOUT_MS)
    {
        const QString spool = platform::spoolFolderIn(m_user.home);
        const qint64 before = bytesBelow(spool);
        QElapsedTimer clock;
        clock.start();
        startBackend(backend, QStringLiteral("big"), QStringLiteral("1"), pdf);
        *written = 0;
        while (!m_first.hasPendingDatagrams() && clock.elapsed() < waitMs && *written <= mostWritten) {
            m_first.waitForReadyRead(5);
            *written = std::max(*written, bytesBelow(spool) - before);
        }
        if (*written > mostWritten) {
            backend.kill();
        }
        return clock.elapsed();
    }

    // Answers what the backend told, waits for it to end as a refused job or as a job sent of so
    // many pages, and removes that job's pages.
    void finishBackend(QProcess& backend, const QNetworkDatagram& told, bool refused, int pages)
    {
        acknowledge(m_first, told);
        ASSERT_TRUE(backend.waitForFinished(JOB_TIMEOUT_MS));
        const QString output = QString::fromLocal8Bit(backend.readAll());
        EXPECT_EQ(backend.exitCode(), refused ? CUPS_BACKEND_CANCEL : CUPS_BACKEND_OK) << output.toStdString();
        drain(m_first);
        if (!refused) {
            const PrintDatagram job = parsePrintDatagram(told.data(), platform::spoolFolderIn(m_user.home));
            EXPECT_EQ(job.imageCount, pages) << told.data().left(200).constData();
            QDir(QFileInfo(job.pageImagePath).path()).removeRecursively();
        }
    }

    // Runs the installer as the program does and returns its report on the local socket.
    QString install(const QString& commandLine, int* exitCode)
    {
        QLocalServer server;
        QLocalServer::removeServer(platform::installerReportSocket());
        if (!server.listen(platform::installerReportSocket())) {
            return QStringLiteral("cannot listen: ") + server.errorString();
        }
        QProcess installer;
        installer.setProcessChannelMode(QProcess::ForwardedChannels);
        installer.start(buildBin() + QStringLiteral("Dalmiprinter"), { commandLine });
        QString report;
        if (server.waitForNewConnection(60000)) {
            QLocalSocket* socket = server.nextPendingConnection();
            while (socket->state() == QLocalSocket::ConnectedState && socket->waitForReadyRead(10000)) { }
            report = QString::fromUtf8(socket->readAll());
        }
        installer.waitForFinished(60000);
        *exitCode = installer.exitCode();
        return report;
    }

    // The datagram that arrives on the socket, a null one after the time-out.
    static QNetworkDatagram receive(QUdpSocket& socket)
    {
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(JOB_TIMEOUT_MS)) {
            return QNetworkDatagram();
        }
        return socket.receiveDatagram();
    }

    // The datagram of the queue's last job, waited for as long as the scheduler still has the
    // job to run, however busy the machine; a null one once the job ended or was held without one.
    QNetworkDatagram receiveWhileTheJobRuns(QUdpSocket& socket)
    {
        const QStringList over { QStringLiteral("completed"),
            QStringLiteral("canceled"),
            QStringLiteral("aborted"),
            QStringLiteral("pending-held") };
        while (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(1000)) {
            if (over.contains(m_cupsd.lastJobAttribute(QUEUE, "job-state")) && !socket.hasPendingDatagrams()) {
                return QNetworkDatagram();
            }
        }
        return socket.receiveDatagram();
    }

    bool m_ready = false;
    QString m_intakeKey;
    UserEntry m_user;
    UserEntry m_other;
    QTemporaryDir m_documents;
    QUdpSocket m_first;
    QUdpSocket m_second;
    QTemporaryDir m_runtime;
    PrivateCupsd m_cupsd;
};

} // namespace

TEST_F(VirtualPrinterOnCups, AUsersPdfArrivesAsPageImagesInTheUsersSpoolFolder)
{
    if (!m_ready) {
        return;
    }
    int exitCode = -1;
    EXPECT_EQ(install(QStringLiteral("INSTALL#TV#driver17#2#%1:%2").arg(PRINTER, buildBin()), &exitCode),
        QStringLiteral("netprinter#1"));
    EXPECT_EQ(exitCode, 0);

    // The program finds the printer by its name and knows it as its own by the driver name.
    bool listed = false;
    for (const platform::PrinterInfo& info : platform::CupsPrinterCatalog().printers()) {
        if (info.name == QUEUE) {
            listed = true;
            EXPECT_EQ(info.driverName, QStringLiteral("netprinter#TV#driver17"));
        }
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(printerAttribute(QUEUE, "device-uri"), QStringLiteral("netprinter:/"));
    EXPECT_EQ(printerAttribute(QUEUE, "printer-is-shared"), QStringLiteral("false"));
    EXPECT_EQ(printerAttribute(QUEUE, "printer-op-policy"), QStringLiteral("authenticated"));
    EXPECT_EQ(printerAttribute(QUEUE, "printer-is-accepting-jobs"), QStringLiteral("true"));

    // A second install of the same printer changes nothing and says it is there.
    EXPECT_EQ(install(QStringLiteral("INSTALL#TV#driver17#2#%1:%2").arg(PRINTER, buildBin()), &exitCode),
        QStringLiteral("netprinter#1"));

    QTemporaryDir documents;
    ASSERT_TRUE(documents.isValid());
    ::chmod(QFile::encodeName(documents.path()).constData(), 0755);
    const QString pdf = documents.filePath(QStringLiteral("report.pdf"));
    ASSERT_TRUE(writePdf(pdf, 3));

    QString output;
    ASSERT_EQ(runAsUser(m_user,
                  QStringLiteral("lp"),
                  { QStringLiteral("-d"),
                      QUEUE,
                      QStringLiteral("-n"),
                      QStringLiteral("2"),
                      QStringLiteral("-t"),
                      QStringLiteral("Quarterly report"),
                      QStringLiteral("-o"),
                      QStringLiteral("media=Letter"),
                      pdf },
                  &output),
        0)
        << output.toStdString();

    const QNetworkDatagram arrived = receive(m_first);
    const QByteArray first = arrived.data();
    ASSERT_FALSE(first.isEmpty()) << "no datagram arrived; the scheduler logged:\n" << m_cupsd.errorLog().toStdString();
    // The backend, still waiting for the answer on the socket it sent from, runs as the user
    // with the user's groups and none of root's.
    const pid_t backend = processOfUdpSocket(quint16(arrived.senderPort()));
    ASSERT_NE(backend, 0);
    EXPECT_EQ(groupsOfProcess(backend), groupsOf(m_user));
    const QNetworkDatagram again = receive(m_second);
    EXPECT_EQ(again.data(), first);
    // Both came from the one socket the backend keeps open until the program answers; once
    // answered, the job is done at once.
    EXPECT_EQ(again.senderPort(), arrived.senderPort());
    QElapsedTimer clock;
    clock.start();
    acknowledge(m_first, arrived);
    EXPECT_TRUE(m_cupsd.waitUntilIdle(QUEUE, JOB_TIMEOUT_MS));
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(m_cupsd.lastJobAttribute(QUEUE, "job-state"), QStringLiteral("completed"));

    const QString spool = platform::spoolFolderIn(m_user.home);
    const PrintDatagram job = parsePrintDatagram(first, spool);
    ASSERT_EQ(job.result, PrintDatagram::Result::Accepted);
    EXPECT_EQ(job.documentName, QStringLiteral("Quarterly report"));
    EXPECT_EQ(job.deviceName, QUEUE);
    EXPECT_EQ(job.printerId, 17);
    EXPECT_EQ(job.copies, 2);
    EXPECT_EQ(job.imageCount, 6);
    const platform::DEVMODEW record = platform::readDevMode(job.devMode);
    EXPECT_EQ(record.dmCopies, 2);
    EXPECT_EQ(printPageCount(job.imageCount, record.dmCopies), 3);
    EXPECT_EQ(record.dmPaperSize, platform::DMPAPER_LETTER);
    EXPECT_EQ(record.dmColor, platform::DMCOLOR_COLOR);
    EXPECT_EQ(record.dmOrientation, platform::DMORIENT_PORTRAIT);

    // The job folder's name is not one to guess, and names the scheduler's job.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/\\d+-\\d+-[0-9a-f]{32}-uuid[0-9a-f]{32}/$"))
                    .match(job.spoolFolder)
                    .hasMatch())
        << job.spoolFolder.toStdString();

    // Everything in the user's home belongs to the user, private, and no link is followed.
    EXPECT_EQ(ownerOf(spool).uid, m_user.uid);
    EXPECT_EQ(ownerOf(spool).mode, 0700);
    EXPECT_EQ(ownerOf(job.spoolFolder).uid, m_user.uid);
    EXPECT_EQ(ownerOf(job.spoolFolder).mode, 0700);
    EXPECT_EQ(QDir(job.spoolFolder).entryList(QDir::Files, QDir::Name | QDir::LocaleAware).size(), 6);
    QImage pages[4];
    for (int image = 1; image <= 6; ++image) {
        const QString path = job.spoolFolder + QStringLiteral("%1.bmp").arg(image);
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(ownerOf(path).uid, m_user.uid);
        if (image <= 3) {
            ASSERT_TRUE(pages[image].load(path, "BMP"));
            EXPECT_EQ(pages[image].size(), QSize(1275, 1650)); // Letter at 150 dpi
        } else {
            // The second copy is the first one's images again.
            EXPECT_EQ(ownerOf(path).inode, ownerOf(job.spoolFolder + QStringLiteral("%1.bmp").arg(image - 3)).inode);
        }
    }
    EXPECT_NE(pages[1], pages[2]);
    EXPECT_NE(pages[2], pages[3]);
}

TEST_F(VirtualPrinterOnCups, AJobThatCannotBeRenderedTellsTheProgramWhyAndLeavesNoFolder)
{
    if (!m_ready) {
        return;
    }
    QTemporaryDir documents;
    ASSERT_TRUE(documents.isValid());
    const QString broken = documents.filePath(QStringLiteral("broken.pdf"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\nthis is no PDF\n");
    }
    const QString threePages = documents.filePath(QStringLiteral("three.pdf"));
    ASSERT_TRUE(writePdf(threePages, 3));
    // 2.3 KB claiming a million pages through a page tree that shares its kids.
    const QString million = documents.filePath(QStringLiteral("million.pdf"));
    // A page of 9999999 x 99999999999 points after a Letter page.
    const QString huge = documents.filePath(QStringLiteral("huge.pdf"));
    const auto writeBytes = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(writeBytes(million, testpdf::sharedKidsPdf(3, 100)));
    ASSERT_TRUE(
        writeBytes(huge, testpdf::pagesPdf({ "/MediaBox [0 0 612 792]", "/MediaBox [0 0 9999999 99999999999]" })));
    // A Letter page, then one whose content is kept in a file Ghostscript may not open.
    const QString external = documents.filePath(QStringLiteral("external.pdf"));
    ASSERT_TRUE(writeBytes(external,
        testpdf::pdfOfObjects({ "<< /Type /Catalog /Pages 2 0 R >>",
                                  "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
                                  "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                                  "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
                                  "<< /Length 0 >>\nstream\n\nendstream",
                                  "<< /Length 0 /F (/etc/hostname) >>\nstream\n\nendstream" },
            {})));
    struct Case
    {
        const QString* pdf;
        const char* copies;
        const char* error;
        virtualprinter::Refusal reason;
        int count;
        QString cause = {};
    };
    const Case cases[] = {
        { &broken, "1", "ERROR: the job cannot be printed: ", virtualprinter::Refusal::Unreadable, 0 },
        // 2100 images: refused from the page count, before anything is rendered.
        { &threePages,
            "700",
            "ERROR: the job cannot be printed: the document has 3 pages, more than the 2 allowed",
            virtualprinter::Refusal::TooManyPages,
            3 },
        { &million,
            "1",
            "ERROR: the job cannot be printed: the document has 1000000 pages, more than the 2000 allowed",
            virtualprinter::Refusal::TooManyPages,
            1000000 },
        { &huge, "1", "ERROR: the job could not be rendered: page 2 is ", virtualprinter::Refusal::PageTooLarge, 2 },
        // Drawn blank by a Ghostscript that ends well: the job fails with what it said.
        { &external,
            "1",
            "ERROR: the job could not be rendered: Ghostscript could not draw page 2",
            virtualprinter::Refusal::Failed,
            2,
            QStringLiteral("Ghostscript could not draw page 2: Failed to open file") },
    };
    const QDir spool(platform::spoolFolderIn(m_user.home));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.error);
        const QStringList before = spool.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // The backend as the scheduler runs it: as root, for the user, with the job's file.
        QProcess backend;
        startBackend(backend, QStringLiteral("broken"), QString::fromLatin1(test.copies), *test.pdf);
        // The program hears why, with the job's title, and answers as it answers a job.
        const QNetworkDatagram told = receive(m_first);
        virtualprinter::JobRefusal refusal;
        ASSERT_TRUE(virtualprinter::parseRefusalDatagram(told.data(), &refusal)) << told.data().constData();
        EXPECT_EQ(refusal.reason, test.reason);
        EXPECT_EQ(refusal.count, test.count);
        EXPECT_TRUE(refusal.cause.startsWith(test.cause)) << refusal.cause.toStdString();
        EXPECT_EQ(refusal.document, QStringLiteral("broken"));
        acknowledge(m_first, told);
        ASSERT_TRUE(backend.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(backend.readAll());
        EXPECT_EQ(backend.exitCode(), CUPS_BACKEND_CANCEL) << output.toStdString();
        EXPECT_TRUE(output.contains(QString::fromLatin1(test.error))) << output.toStdString();
        // Its last word clears the printer's state message; the job keeps its error.
        EXPECT_TRUE(output.endsWith(QStringLiteral("\nINFO: \n"))) << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("did not take the refusal"))) << output.toStdString();
        while (m_first.hasPendingDatagrams()) {
            m_first.receiveDatagram(); // copies sent before the answer came
        }
        EXPECT_EQ(jobFoldersAddedSince(before), QStringList());
    }
}

// A job the user's disk or the print service cannot take is refused within seconds, before its
// pages are drawn: its page images against the free room of the spool folder's disk (a small
// tmpfs of its own here, in the test's mount namespace), its archive, from a few of its pages
// drawn and deflated, against the upload limit the program wrote. The program hears why with the
// figures, and at most the sampled pages were ever written, with a spread of one step's pages
// where the samples alone do not pass the limit. A job that fits goes.
TEST_F(VirtualPrinterOnCups, AJobTheDiskOrTheUploadCannotTakeIsRefusedBeforeItsPagesAreDrawn)
{
    if (!m_ready) {
        return;
    }
    // A Letter page at 150 dpi in colour, as the PDF library measures it for the room.
    constexpr qint64 PAGE_IMAGE_BYTES = 3828LL * 1651;
    constexpr qint64 MEGABYTE = 1024 * 1024;
    const auto text = [](int) { return false; };
    struct Case
    {
        const char* name;
        int pages;
        std::function<bool(int page)> photo;
        qint64 room; // the size of the spool folder's tmpfs; 0: the home's own disk
        qint64 uploadLimit;
        bool refused;
        virtualprinter::Refusal reason;
        int mostPagesWritten;
    };
    const Case cases[] = {
        { "pages past the room", 8, text, 100 * MEGABYTE, 256 * MEGABYTE, true, virtualprinter::Refusal::NoRoom, 0 },
        { "pages within the room", 3, text, 100 * MEGABYTE, 256 * MEGABYTE, false, virtualprinter::Refusal::Failed, 3 },
        { "an album far over the limit",
            30,
            [](int) { return true; },
            1024 * MEGABYTE,
            8 * MEGABYTE,
            true,
            virtualprinter::Refusal::TooLargeForUpload,
            8 },
        // Refused from its samples and the spread of pages of one step: the samples alone never
        // refuse a job whose pages they do not all hold.
        { "2,000 pages of text",
            2000,
            text,
            0,
            256 * MEGABYTE,
            true,
            virtualprinter::Refusal::TooLargeForUpload,
            8 + int(backend::JobDrawing::RENDER_STEP_BYTES / PAGE_IMAGE_BYTES) },
    };
    QTemporaryDir documents;
    ASSERT_TRUE(documents.isValid());
    const QString spool = platform::spoolFolderIn(m_user.home);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString pdf = documents.filePath(QStringLiteral("%1.pdf").arg(test.pages));
        ASSERT_TRUE(writeDocument(pdf, test.pages, test.photo));
        const qint64 pdfBytes = QFileInfo(pdf).size();
        if (test.room > 0) {
            const QByteArray options = QStringLiteral("size=%1,mode=0700,uid=%2,gid=%3")
                                           .arg(test.room)
                                           .arg(m_user.uid)
                                           .arg(m_user.gid)
                                           .toLatin1();
            ASSERT_EQ(::mount("tmpfs", QFile::encodeName(spool).constData(), "tmpfs", 0, options.constData()), 0)
                << std::strerror(errno);
        }
        ASSERT_TRUE(publishIntakeKey(m_intakeKey, test.uploadLimit));
        QProcess backend;
        // Each page image, and its archive entry's data deflated beside it.
        const qint64 mostWritten = pdfBytes
            + test.mostPagesWritten
                * (PAGE_IMAGE_BYTES + 4096 + PrintJobPacking::ArchiveBytesAtMost(PAGE_IMAGE_BYTES + 4096))
            + 8 * MEGABYTE;
        qint64 written = 0;
        const qint64 elapsedMs = runBackendUntilTold(backend, pdf, mostWritten, &written);
        EXPECT_LE(written, mostWritten);
        const QNetworkDatagram told = m_first.receiveDatagram();
        std::printf("%s: %lld ms to the answer, %lld bytes written at most (the PDF %lld)\n",
            test.name,
            qint64(elapsedMs),
            qint64(written),
            qint64(pdfBytes));
        virtualprinter::JobRefusal refusal;
        const bool refused = virtualprinter::parseRefusalDatagram(told.data(), &refusal);
        EXPECT_EQ(refused, test.refused) << told.data().left(200).constData();
        if (refused) {
            EXPECT_EQ(refusal.reason, test.reason);
            EXPECT_EQ(refusal.count, test.pages);
        }
        if (refused && test.reason == virtualprinter::Refusal::NoRoom) {
            EXPECT_EQ(refusal.bytes, test.pages * PAGE_IMAGE_BYTES);
            EXPECT_LT(refusal.limit, test.room - 64 * MEGABYTE);
        }
        if (refused && test.reason == virtualprinter::Refusal::TooLargeForUpload) {
            EXPECT_EQ(refusal.limit, test.uploadLimit);
            EXPECT_GT(refusal.bytes, test.uploadLimit + test.uploadLimit / 4);
            // Early: judged from a few of its pages, not after drawing them all.
            EXPECT_LT(refusal.estimatedFrom, test.pages / 2);
        }
        ASSERT_NO_FATAL_FAILURE(finishBackend(backend, told, refused, test.pages));
        if (test.room > 0) {
            ASSERT_EQ(::umount2(QFile::encodeName(spool).constData(), MNT_DETACH), 0) << std::strerror(errno);
        }
    }
}

// What a page of each kind takes in the archive, as the backend draws it (colour, 150 dpi) and
// the zip library deflates it: a text page of so many rows, or a photograph for 0 rows; empty
// when they cannot be drawn.
std::vector<qint64> pageArchiveBytes(const std::vector<int>& rows)
{
    QTemporaryDir folder;
    const QString pdf = folder.filePath(QStringLiteral("pages.pdf"));
    const auto rowsOf = [&rows](int page) { return rows[size_t(page - 1)]; };
    if (!folder.isValid()
        || !writeDocument(pdf, int(rows.size()), [&rowsOf](int page) { return rowsOf(page) == 0; }, rowsOf)) {
        return {};
    }
    backend::PageRenderer renderer;
    QString error;
    backend::PageRenderer::Settings look;
    const auto never = [] { return false; };
    if (!renderer.open(pdf, int(rows.size()), never, &error)
        || renderer.render(folder.path() + QLatin1Char('/'), look, never, &error)
            != backend::PageRenderer::Result::Rendered) {
        return {};
    }
    QStringList images;
    for (size_t page = 1; page <= rows.size(); ++page) {
        images.append(folder.filePath(QStringLiteral("%1.bmp").arg(page)));
    }
    return PrintJobPacking::DeflatedPageBytes(images);
}

// A job near the upload limit, through the backend: one whose archive fits is never refused,
// whatever its pages are like (a heavy front or back, a photograph at each end, a period), and
// one over it is refused from its samples and one step of pages spread over the whole job,
// never drawn whole. 240 colour Letter pages take 1.5 GB of images, a step 1 GiB; of 1,200
// pages (7.6 GB) a step holds a seventh, which are spread over all of them, never its front.
// Each row of the table is a test of its own, so that its long rows spread over the suite's
// entries.
constexpr int NEAR_LIMIT_CASES = 10;

class VirtualPrinterNearTheUploadLimit : public VirtualPrinterOnCups, public ::testing::WithParamInterface<int>
{
};

TEST_P(VirtualPrinterNearTheUploadLimit, AJobIsRefusedWithinOneStepOnlyWhenItIsOver)
{
    if (!m_ready) {
        return;
    }
    // A Letter page at 150 dpi in colour, as the PDF library measures it for the room.
    constexpr qint64 PAGE_IMAGE_BYTES = 3828LL * 1651;
    constexpr int PAGES = 240;
    constexpr int LONG = 1200;
    constexpr int DENSE = 58;
    constexpr int LIGHT = 20;
    constexpr int PHOTO = 0;
    constexpr int NEAR = 50; // a little lighter than DENSE
    const std::vector<int> rowsOfKinds { DENSE, LIGHT, PHOTO, NEAR };
    const std::vector<qint64> kinds = pageArchiveBytes(rowsOfKinds);
    ASSERT_EQ(kinds.size(), rowsOfKinds.size());
    const auto bytesOf = [&](int rows) {
        return kinds[size_t(std::find(rowsOfKinds.begin(), rowsOfKinds.end(), rows) - rowsOfKinds.begin())];
    };
    ASSERT_LT(bytesOf(LIGHT) * 2, bytesOf(DENSE));
    ASSERT_LT(bytesOf(NEAR) * 100, bytesOf(DENSE) * 96);
    // Jobs whose samples all fall on their dense pages, so that they are judged from their
    // spreads: the pages between the samples a little lighter.
    const auto sampled = [](int page, int pages) {
        const std::vector<int> samples = PrintJobPacking::EstimateSamplePages(pages);
        return std::count(samples.begin(), samples.end(), page) > 0;
    };
    struct Case
    {
        const char* name;
        std::function<int(int page)> rows;
        double share; // the job's archive, of the limit
        int pages = PAGES;
    };
    const auto dense = [](int) { return DENSE; };
    const auto frontHeavy = [](int page) { return page <= PAGES / 4 ? DENSE : LIGHT; };
    const auto everySeventh = [](int page) { return page % 7 == 1 ? DENSE : LIGHT; };
    const Case cases[] = {
        { "uniform at 99 %", dense, 0.99 },
        { "photo cover and back at 99 %",
            [](int page) { return page <= 2 || page > PAGES - 2 ? PHOTO : DENSE; },
            0.99 },
        { "front-heavy at 99 %", frontHeavy, 0.99 },
        { "back-heavy at 99.9 %", [](int page) { return page > PAGES * 3 / 4 ? DENSE : LIGHT; }, 0.999 },
        { "a dense page every 7 at 97 %", everySeventh, 0.97 },
        // Dense on the four pages of eight that pages a fixed four apart would all fall on.
        { "four dense pages in every 8 at 99 %",
            [&sampled](int page) {
                const int place = page % 8;
                return place == 0 || place == 1 || place == 3 || place == 6 || sampled(page, PAGES) ? DENSE : NEAR;
            },
            0.99 },
        { "1,200 pages, the first half dense, at 98.5 %",
            [&sampled](int page) { return page <= LONG / 2 || sampled(page, LONG) ? DENSE : NEAR; },
            0.985,
            LONG },
        { "uniform 3 % over", dense, 1.03 },
        { "front-heavy 10 % over", frontHeavy, 1.10 },
        { "a dense page every 7, 30 % over", everySeventh, 1.30 },
    };
    static_assert(std::size(cases) == NEAR_LIMIT_CASES, "one test a row");
    const Case& test = cases[GetParam()];
    SCOPED_TRACE(test.name);
    QTemporaryDir documents;
    ASSERT_TRUE(documents.isValid());
    const QString pdf = documents.filePath(QStringLiteral("job.pdf"));
    ASSERT_TRUE(writeDocument(
        pdf, test.pages, [&test](int page) { return test.rows(page) == PHOTO; }, test.rows));
    qint64 archive = 0;
    for (int page = 1; page <= test.pages; ++page) {
        archive += bytesOf(test.rows(page));
    }
    const qint64 uploadLimit = qint64(double(archive) / test.share);
    const bool over = archive > uploadLimit;
    ASSERT_TRUE(publishIntakeKey(m_intakeKey, uploadLimit));
    QProcess backend;
    // A job over the limit: the samples and one step of pages at most.
    const int mostPages = over ? int(1024 * MEGABYTE / PAGE_IMAGE_BYTES) + 8 : test.pages;
    // Each page image, and its archive entry's data deflated beside it (the whole archive for a job
    // drawn whole).
    const qint64 entryData = over ? mostPages * PrintJobPacking::ArchiveBytesAtMost(PAGE_IMAGE_BYTES + 4096)
                                  : archive + test.pages * 4096;
    const qint64 mostWritten
        = QFileInfo(pdf).size() + mostPages * (PAGE_IMAGE_BYTES + 4096) + entryData + 8 * MEGABYTE;
    qint64 written = 0;
    // As long as the backend may take to draw every page.
    const qint64 elapsedMs = runBackendUntilTold(backend, pdf, mostWritten, &written, 10 * 60 * 1000);
    EXPECT_LE(written, mostWritten) << "at most " << mostPages << " of " << test.pages << " pages";
    const QNetworkDatagram told = m_first.receiveDatagram();
    std::printf(
        "%s: %lld ms to the answer, %lld MB written at most\n", test.name, elapsedMs, qint64(written / MEGABYTE));
    virtualprinter::JobRefusal refusal;
    const bool refused = virtualprinter::parseRefusalDatagram(told.data(), &refusal);
    EXPECT_EQ(refused, over) << told.data().left(200).constData();
    if (refused) {
        EXPECT_EQ(refusal.reason, virtualprinter::Refusal::TooLargeForUpload);
        EXPECT_EQ(refusal.count, test.pages);
        EXPECT_EQ(refusal.limit, uploadLimit);
        EXPECT_LT(refusal.estimatedFrom, test.pages / 2);
        EXPECT_GT(refusal.bytes, uploadLimit);
    }
    ASSERT_NO_FATAL_FAILURE(finishBackend(backend, told, refused, test.pages));
}

INSTANTIATE_TEST_SUITE_P(EachShape, VirtualPrinterNearTheUploadLimit, ::testing::Range(0, NEAR_LIMIT_CASES));

// A job the virtual printer refuses under the scheduler: the program is told, the job ends with
// its reason, and the printer's state message does not keep it for the jobs after.
TEST_F(VirtualPrinterOnCups, ARefusedJobEndsWithItsReasonAndLeavesThePrintersStateClear)
{
    if (!m_ready) {
        return;
    }
    QString pdf;
    ASSERT_NO_FATAL_FAILURE(installQueueFor(2, QStringLiteral("album.pdf"), &pdf));
    ASSERT_TRUE(writePdf(pdf, 3));

    ASSERT_NO_FATAL_FAILURE(
        printAsUser({ QStringLiteral("-n"), QStringLiteral("700"), QStringLiteral("-t"), QStringLiteral("Album"), pdf }));
    const QNetworkDatagram told = receive(m_first);
    virtualprinter::JobRefusal refusal;
    ASSERT_TRUE(virtualprinter::parseRefusalDatagram(told.data(), &refusal))
        << told.data().constData() << m_cupsd.errorLog().toStdString();
    EXPECT_EQ(refusal.reason, virtualprinter::Refusal::TooManyPages);
    EXPECT_EQ(refusal.document, QStringLiteral("Album"));
    acknowledge(m_first, told);
    EXPECT_TRUE(m_cupsd.waitUntilIdle(QUEUE, JOB_TIMEOUT_MS));
    EXPECT_TRUE(m_cupsd.lastJobAttribute(QUEUE, "job-printer-state-message").contains(QStringLiteral("cannot be printed")))
        << m_cupsd.lastJobAttribute(QUEUE, "job-printer-state-message").toStdString();
    EXPECT_EQ(printerAttribute(QUEUE, "printer-state-message").toStdString(), std::string());
}

TEST_F(VirtualPrinterOnCups, TheProgramsStartUpInstallCreatesTheGenericPrinter)
{
    if (!m_ready) {
        return;
    }
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString savedAppDir = g_appDir;
    const QString savedDataDir = g_dataDir;
    g_appDir = buildBin();
    g_dataDir = data.path() + QLatin1Char('/');

    // As the start-up job runs it: the installer beside the program, its report awaited.
    const bool started = LocalPrinter_DataDriver::instance()->AutoInstallPrinter(false);
    g_appDir = savedAppDir;
    g_dataDir = savedDataDir;
    EXPECT_TRUE(started);

    bool listed = false;
    for (const platform::PrinterInfo& info : platform::CupsPrinterCatalog().printers()) {
        if (info.name == QStringLiteral("Tavrin网络打印机")) {
            listed = true;
            EXPECT_EQ(info.driverName, QStringLiteral("netprinter#TV#driver"));
            EXPECT_FALSE(info.color);
        }
    }
    EXPECT_TRUE(listed) << m_cupsd.errorLog().toStdString();
    EXPECT_FALSE(LocalPrinter_DataDriver::instance()->AutoInstallPrinter(false));

    // UNINSTALL removes the printers the installer made, and only those.
    ASSERT_TRUE(m_cupsd.addPdfQueue(QStringLiteral("Other")));
    QProcess uninstall;
    uninstall.start(buildBin() + QStringLiteral("Dalmiprinter"), { QStringLiteral("UNINSTALL") });
    ASSERT_TRUE(uninstall.waitForFinished(60000));
    EXPECT_EQ(uninstall.exitCode(), 0);
    QStringList names;
    for (const platform::PrinterInfo& info : platform::CupsPrinterCatalog().printers()) {
        names.append(info.name);
    }
    EXPECT_EQ(names, QStringList { QStringLiteral("Other") });
}

// After the uninstall steps lp prints as it did before the install: neither the user's lpoptions
// nor the system's (which root's default choice writes) names the removed queue as the default,
// and the user's spool folder with the program's key and upload limit is gone.
TEST_F(VirtualPrinterOnCups, TheUninstallStepsLeaveLpAsItWasBeforeTheInstall)
{
    if (!m_ready) {
        return;
    }
    ASSERT_TRUE(m_cupsd.addPdfQueue(QStringLiteral("Other")));
    ASSERT_EQ(QProcess::execute(QStringLiteral("lpadmin"), { QStringLiteral("-d"), QStringLiteral("Other") }), 0);
    QString pdf;
    installQueueFor(1, QStringLiteral("before.pdf"), &pdf);
    ASSERT_TRUE(writePdf(pdf, 1));
    // The program's choice of the default printer, as root (the system's file) and as the user.
    ASSERT_TRUE(platform::CupsPrinterCatalog().setDefaultPrinter(QUEUE));
    const QString userOptions = QDir::homePath() + QStringLiteral("/.cups/lpoptions");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(userOptions).path()));
    QFile options(userOptions);
    ASSERT_TRUE(options.open(QIODevice::WriteOnly));
    options.write("Dest Other sides=one-sided\nDefault " + QUEUE.toUtf8() + "\n");
    options.close();
    const QString spool = platform::spoolFolderIn(QDir::homePath());
    ASSERT_TRUE(QDir().mkpath(spool));
    for (const char* name : { ".intake-key", ".upload-limit" }) {
        QFile file(spool + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QProcess uninstall;
    uninstall.setProcessChannelMode(QProcess::MergedChannels);
    uninstall.start(buildBin() + QStringLiteral("Dalmiprinter"), { QStringLiteral("UNINSTALL") });
    ASSERT_TRUE(uninstall.waitForFinished(60000));
    const QByteArray said = uninstall.readAll();
    EXPECT_EQ(uninstall.exitCode(), 0) << said.constData();

    QProcess lp;
    lp.setProcessChannelMode(QProcess::MergedChannels);
    lp.start(QStringLiteral("lp"), { pdf });
    ASSERT_TRUE(lp.waitForFinished(60000));
    const QByteArray printed = lp.readAll();
    EXPECT_EQ(lp.exitCode(), 0) << printed.constData();
    EXPECT_TRUE(printed.contains("request id is Other-")) << printed.constData();
    EXPECT_FALSE(QFileInfo::exists(spool));
}

TEST_F(VirtualPrinterOnCups, ACancelledJobSendsNothingAndLeavesNoFolder)
{
    if (!m_ready) {
        return;
    }
    const QDir spool(platform::spoolFolderIn(m_user.home));
    const QStringList before = spool.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The job comes on standard input, as from CUPS's filters, and stops half-way.
    QProcess backend;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NETPRINTER_PORTS"), QString::number(m_first.localPort()));
    backend.setProcessEnvironment(environment);
    backend.start(buildBin() + QStringLiteral("netprinter"),
        { QStringLiteral("8"), m_user.name, QStringLiteral("cancelled"), QStringLiteral("1"), QString() });
    ASSERT_TRUE(backend.waitForStarted());
    backend.write("%PDF-1.4\n");
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() {
            for (const QString& folder : spool.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (!before.contains(folder) && QFileInfo::exists(spool.filePath(folder + QStringLiteral("/job.pdf")))) {
                    return true;
                }
            }
            return false;
        },
        30000));

    ::kill(pid_t(backend.processId()), SIGTERM);
    ASSERT_TRUE(backend.waitForFinished(30000));
    EXPECT_EQ(backend.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(backend.exitCode(), CUPS_BACKEND_CANCEL);
    EXPECT_FALSE(m_first.waitForReadyRead(1000));
    EXPECT_EQ(jobFoldersAddedSince(before), QStringList());
}

TEST_F(VirtualPrinterOnCups, AUserWhoMayNotAdministerPrintersIsToldWhy)
{
    if (!m_ready) {
        return;
    }
    // Only root administers this scheduler; the print user is refused by CUPS itself.
    QString output;
    EXPECT_EQ(runAsUser(m_user,
                  buildBin() + QStringLiteral("Dalmiprinter"),
                  { QStringLiteral("INSTALL#TV#driver#1#Tavrin网络打印机:") + buildBin() },
                  &output),
        1);
    EXPECT_TRUE(output.contains(QStringLiteral("Notice: AddPrinter failed,error:5,"))) << output.toStdString();
    EXPECT_TRUE(platform::CupsPrinterCatalog().printers().isEmpty());
}

TEST_F(VirtualPrinterOnCups, AJobWithoutTheUsersProgramWaitsInCupsAndPrintsOnceItRuns)
{
    if (!m_ready) {
        return;
    }
    QString pdf;
    ASSERT_NO_FATAL_FAILURE(installQueueFor(2, QStringLiteral("later.pdf"), &pdf));
    ASSERT_TRUE(writePdf(pdf, 1));

    // The program is not running, and nobody holds its ports.
    const quint16 firstPort = m_first.localPort();
    const quint16 secondPort = m_second.localPort();
    m_first.close();
    m_second.close();
    const QDir spool(platform::spoolFolderIn(m_user.home));
    const QStringList before = spool.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const auto heldWith = [&](const QString& why) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&]() { return m_cupsd.lastJobAttribute(QUEUE, "job-state") == QStringLiteral("pending-held"); },
            JOB_TIMEOUT_MS))
            << m_cupsd.lastJobAttribute(QUEUE, "job-state").toStdString() << "\n"
            << m_cupsd.errorLog().toStdString();
        // The user sees why beside the job (lpstat -l -o, the print dialog).
        EXPECT_TRUE(m_cupsd.lastJobAttribute(QUEUE, "job-printer-state-message").contains(why))
            << m_cupsd.lastJobAttribute(QUEUE, "job-printer-state-message").toStdString();
        // It waits for a release, not for the scheduler's next try: those end in an abort after
        // the retry limit, however long the user takes to start the program.
        EXPECT_EQ(m_cupsd.lastJobAttribute(QUEUE, "job-hold-until"), QStringLiteral("indefinite"));
    };
    ASSERT_NO_FATAL_FAILURE(printAsUser({ QStringLiteral("-t"), QStringLiteral("Sooner"), pdf }));
    ASSERT_NO_FATAL_FAILURE(heldWith(QStringLiteral("Tavrin is not running")));
    const int notRunningJob = m_cupsd.lastJobAttribute(QUEUE, "job-id").toInt();

    // A socket of another user on its port does not stand in for it, and keeps the user's
    // program from it: the user is told that, not that the program is not running.
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QHostAddress::LocalHost), firstPort));
    ASSERT_NO_FATAL_FAILURE(printAsUser({ QStringLiteral("-t"), QStringLiteral("Later"), pdf }));
    ASSERT_NO_FATAL_FAILURE(heldWith(QStringLiteral("the ports are taken by another program")));
    const int heldJob = m_cupsd.lastJobAttribute(QUEUE, "job-id").toInt();
    // Nothing was rendered or sent.
    EXPECT_EQ(jobFoldersAddedSince(before), QStringList());
    EXPECT_FALSE(stranger.hasPendingDatagrams());

    // A job the user holds on purpose is none of the program's business.
    ASSERT_NO_FATAL_FAILURE(printAsUser({ QStringLiteral("-H"), QStringLiteral("hold"), pdf }));
    const int ownHold = m_cupsd.lastJobAttribute(QUEUE, "job-id").toInt();

    // The program starts and its user signs in: it releases both jobs, which print.
    stranger.close();
    ASSERT_TRUE(bindAsUser(m_first, m_user.uid, firstPort));
    ASSERT_TRUE(bindAsUser(m_second, m_user.uid, secondPort));
    // Another user's program finds nothing of the user's to release.
    platform::CupsHeldPrintJobs nobodysJobs(QStringLiteral("tavrin-nobody"));
    EXPECT_EQ(HeldJobRelease(nobodysJobs, [] { return true; }).ReleaseAfterSignIn(), 0);
    platform::CupsHeldPrintJobs usersJobs(m_user.name);
    HeldJobRelease release(usersJobs, [] { return true; });
    EXPECT_EQ(release.ReleaseAfterSignIn(), 2) << m_cupsd.errorLog().toStdString();
    EXPECT_EQ(m_cupsd.jobStates(QUEUE).value(ownHold), QStringLiteral("pending-held"));

    // Each backend sends again until it is answered: every copy is answered, each job counted once.
    QStringList received;
    const QDeadlineTimer deadline(JOB_TIMEOUT_MS);
    while (received.size() < 2 && !deadline.hasExpired()) {
        const QNetworkDatagram arrived = receive(m_first);
        ASSERT_FALSE(arrived.data().isEmpty()) << m_cupsd.errorLog().toStdString();
        acknowledge(m_first, arrived);
        const PrintDatagram job = parsePrintDatagram(arrived.data(), platform::spoolFolderIn(m_user.home));
        ASSERT_EQ(job.result, PrintDatagram::Result::Accepted);
        EXPECT_EQ(job.imageCount, 1);
        if (!received.contains(job.documentName)) {
            received.append(job.documentName);
        }
    }
    received.sort();
    EXPECT_EQ(received, (QStringList { QStringLiteral("Later"), QStringLiteral("Sooner") }));
    for (const int job : { notRunningJob, heldJob }) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&]() { return m_cupsd.jobStates(QUEUE).value(job) == QStringLiteral("completed"); }, JOB_TIMEOUT_MS))
            << job << ": " << m_cupsd.jobStates(QUEUE).value(job).toStdString();
    }
    EXPECT_EQ(m_cupsd.jobStates(QUEUE).value(ownHold), QStringLiteral("pending-held"));
}

// The grey queue (the start-up install's first, before the colour one): a job that asks for
// colour itself gets colour pages; one that asks nothing gets the queue's grey.
TEST_F(VirtualPrinterOnCups, AJobsOwnColourChoiceWinsOverTheGreyQueuesDefault)
{
    if (!m_ready) {
        return;
    }
    QString pdf;
    ASSERT_NO_FATAL_FAILURE(installQueueFor(1, QStringLiteral("colour.pdf"), &pdf));
    QPdfWriter writer(pdf);
    writer.setResolution(72);
    {
        QPainter painter(&writer);
        painter.fillRect(QRect(0, 0, 300, 300), Qt::red);
    }
    ASSERT_TRUE(QFile::setPermissions(pdf, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    const struct
    {
        QStringList options;
        bool colour;
    } cases[] = {
        { { QStringLiteral("-o"), QStringLiteral("ColorModel=RGB") }, true },
        { {}, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.join(QLatin1Char(' ')).toStdString());
        drain(m_first);
        drain(m_second);
        ASSERT_NO_FATAL_FAILURE(printAsUser(c.options + QStringList { pdf }));
        const QNetworkDatagram arrived = receive(m_first);
        ASSERT_FALSE(arrived.data().isEmpty()) << m_cupsd.errorLog().toStdString();
        const PrintDatagram job = parsePrintDatagram(arrived.data(), platform::spoolFolderIn(m_user.home));
        ASSERT_EQ(job.result, PrintDatagram::Result::Accepted);
        EXPECT_EQ(platform::readDevMode(job.devMode).dmColor,
            c.colour ? platform::DMCOLOR_COLOR : platform::DMCOLOR_MONOCHROME);
        const QImage page(job.spoolFolder + QStringLiteral("1.bmp"));
        ASSERT_FALSE(page.isNull());
        EXPECT_EQ(page.isGrayscale(), !c.colour);
        acknowledge(m_first, arrived);
        EXPECT_TRUE(m_cupsd.waitUntilIdle(QUEUE, JOB_TIMEOUT_MS));
        EXPECT_EQ(m_cupsd.lastJobAttribute(QUEUE, "job-state"), QStringLiteral("completed"));
        QDir(job.spoolFolder).removeRecursively();
    }
}

// The first print of a user who has not chosen a default printer yet: the program reads the job
// but cannot send it. It waits held in CUPS with the program's reason, never "completed" with
// nothing printed, and prints once the program releases it with a default printer there; a
// job whose printer is gone ends with that reason.
TEST_F(VirtualPrinterOnCups, AJobTheProgramCannotSendYetIsHeldWithWhyAndPrintsOnceThereIsADefaultPrinter)
{
    if (!m_ready) {
        return;
    }
    const QString pdf = prepareJob(2);
    const QStringList before = jobFolders();
    const auto notSent = [](QUdpSocket& socket, const QNetworkDatagram& datagram, virtualprinter::NotSent why) {
        QByteArray key;
        QByteArray secret;
        EXPECT_TRUE(virtualprinter::senderTokenOf(datagram.data(), &key, &secret));
        socket.writeDatagram(
            virtualprinter::notSentAnswerFor(secret, why), datagram.senderAddress(), quint16(datagram.senderPort()));
    };
    ASSERT_NO_FATAL_FAILURE(printAsUser({ QStringLiteral("-t"), QStringLiteral("First"), pdf }));
    const QNetworkDatagram first = receive(m_first);
    ASSERT_FALSE(first.data().isEmpty()) << m_cupsd.errorLog().toStdString();
    notSent(m_first, first, virtualprinter::NotSent::NoDefaultPrinter);
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() { return m_cupsd.lastJobAttribute(QUEUE, "job-state") == QStringLiteral("pending-held"); },
        JOB_TIMEOUT_MS))
        << m_cupsd.lastJobAttribute(QUEUE, "job-state").toStdString() << "\n"
        << m_cupsd.errorLog().toStdString();
    EXPECT_EQ(m_cupsd.lastJobAttribute(QUEUE, "job-printer-state-message"), virtualprinter::HELD_FOR_PRINTER_MESSAGE);
    EXPECT_EQ(m_cupsd.lastJobAttribute(QUEUE, "job-hold-until"), QStringLiteral("indefinite"));
    EXPECT_EQ(jobFoldersAddedSince(before), QStringList());
    const int heldJob = m_cupsd.lastJobAttribute(QUEUE, "job-id").toInt();

    // Signed in, but still without a default printer: the job stays held.
    platform::CupsHeldPrintJobs usersJobs(m_user.name);
    bool hasDefault = false;
    HeldJobRelease release(usersJobs, [] { return true; });
    release.SetDefaultPrinterCheck([&] { return hasDefault; });
    drain(m_first);
    drain(m_second);
    EXPECT_EQ(release.ReleaseAfterSignIn(), 0);
    EXPECT_EQ(m_cupsd.jobStates(QUEUE).value(heldJob), QStringLiteral("pending-held"));

    // The user chose one: released, sent again, taken, completed.
    hasDefault = true;
    EXPECT_EQ(release.Check(), 1) << m_cupsd.errorLog().toStdString();
    const QNetworkDatagram again = receive(m_first);
    ASSERT_FALSE(again.data().isEmpty()) << m_cupsd.errorLog().toStdString();
    EXPECT_EQ(
        parsePrintDatagram(again.data(), platform::spoolFolderIn(m_user.home)).documentName, QStringLiteral("First"));
    acknowledge(m_first, again);
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() { return m_cupsd.jobStates(QUEUE).value(heldJob) == QStringLiteral("completed"); }, JOB_TIMEOUT_MS))
        << m_cupsd.jobStates(QUEUE).value(heldJob).toStdString();

    // A queue whose printer no list holds any more: the job ends with why, not completed.
    drain(m_first);
    drain(m_second);
    ASSERT_NO_FATAL_FAILURE(printAsUser({ QStringLiteral("-t"), QStringLiteral("Gone"), pdf }));
    const QNetworkDatagram gone = receive(m_first);
    ASSERT_FALSE(gone.data().isEmpty()) << m_cupsd.errorLog().toStdString();
    notSent(m_first, gone, virtualprinter::NotSent::PrinterGone);
    EXPECT_TRUE(m_cupsd.waitUntilIdle(QUEUE, JOB_TIMEOUT_MS));
    const QString ended = m_cupsd.lastJobAttribute(QUEUE, "job-state");
    EXPECT_TRUE(ended == QStringLiteral("canceled") || ended == QStringLiteral("aborted")) << ended.toStdString();
    EXPECT_TRUE(
        m_cupsd.lastJobAttribute(QUEUE, "job-printer-state-message").contains(virtualprinter::PRINTER_GONE_MESSAGE))
        << m_cupsd.lastJobAttribute(QUEUE, "job-printer-state-message").toStdString();
}

TEST_F(VirtualPrinterOnCups, AnotherUsersAcknowledgementsDoNotEndTheJob)
{
    if (!m_ready || !lookUpOtherUser()) {
        return;
    }
    const QString pdf = prepareJob(1);
    ASSERT_NO_FATAL_FAILURE(printAsUser({ pdf }));
    const QNetworkDatagram arrived = receive(m_first);
    ASSERT_FALSE(arrived.data().isEmpty()) << m_cupsd.errorLog().toStdString();
    const quint16 backendPort = quint16(arrived.senderPort());

    // The other user cannot bind beside the program's socket, so answers from its port on
    // 127.0.0.2, from another port, and from a socket of its own on all addresses.
    QUdpSocket beside;
    EXPECT_FALSE(bindAsUser(beside, m_other.uid, m_first.localPort()));
    QUdpSocket otherAddress;
    ASSERT_EQ(::seteuid(m_other.uid), 0);
    const bool bound = otherAddress.bind(QHostAddress(QStringLiteral("127.0.0.2")), m_first.localPort());
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_TRUE(bound);
    QUdpSocket otherPort;
    ASSERT_TRUE(bindAsUser(otherPort, m_other.uid));
    for (QUdpSocket* forger : { &otherAddress, &otherPort }) {
        forger->writeDatagram(QByteArray(virtualprinter::ACK), QHostAddress(QHostAddress::LocalHost), backendPort);
    }
    QTest::qWait(3000);
    EXPECT_EQ(m_cupsd.lastJobAttribute(QUEUE, "job-state"), QStringLiteral("processing"));

    acknowledge(m_first, arrived);
    EXPECT_TRUE(m_cupsd.waitUntilIdle(QUEUE, JOB_TIMEOUT_MS));
    EXPECT_EQ(m_cupsd.lastJobAttribute(QUEUE, "job-state"), QStringLiteral("completed"));
}

TEST_F(VirtualPrinterOnCups, AJobNobodyTakesIsHeldWithoutItsPagesAndItsNextTryIsTheSameJob)
{
    if (!m_ready || !lookUpOtherUser()) {
        return;
    }
    const QString pdf = prepareJob(2);
    const QStringList before = jobFolders();
    // Another user floods the program's ports: the job's first datagram finds full queues.
    QUdpSocket flood;
    ASSERT_TRUE(bindAsUser(flood, m_other.uid));
    const QByteArray junk(1000, 'j');
    for (int i = 0; i < 3000; ++i) {
        flood.writeDatagram(junk, QHostAddress(QHostAddress::LocalHost), m_first.localPort());
        flood.writeDatagram(junk, QHostAddress(QHostAddress::LocalHost), m_second.localPort());
    }
    ASSERT_NO_FATAL_FAILURE(printAsUser({ pdf }));

    // Nobody answers: the job waits in CUPS, with why, and no pages stay behind.
    QByteArray first;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() {
            while (m_first.hasPendingDatagrams()) {
                const QByteArray data = m_first.receiveDatagram().data();
                if (data.startsWith("netprinter#")) {
                    first = data;
                }
            }
            drain(m_second);
            return m_cupsd.lastJobAttribute(QUEUE, "job-state") == QStringLiteral("pending-held");
        },
        virtualprinter::ACK_WAIT_MS + JOB_TIMEOUT_MS))
        << m_cupsd.lastJobAttribute(QUEUE, "job-state").toStdString() << "\n"
        << m_cupsd.errorLog().toStdString();
    EXPECT_TRUE(
        m_cupsd.lastJobAttribute(QUEUE, "job-printer-state-message").contains(QStringLiteral("did not take the job")))
        << m_cupsd.lastJobAttribute(QUEUE, "job-printer-state-message").toStdString();
    // Held until the program releases it: a retry would end in an abort after the scheduler's
    // retry limit, the job lost while the flood goes on.
    EXPECT_EQ(m_cupsd.lastJobAttribute(QUEUE, "job-hold-until"), QStringLiteral("indefinite"));
    // The job's datagram came through the flood, and was not answered.
    ASSERT_FALSE(first.isEmpty());
    const QString spool = platform::spoolFolderIn(m_user.home);
    const PrintDatagram firstTry = parsePrintDatagram(first, spool);
    ASSERT_EQ(firstTry.result, PrintDatagram::Result::Accepted);
    EXPECT_FALSE(QFileInfo::exists(firstTry.spoolFolder));
    EXPECT_EQ(jobFoldersAddedSince(before), QStringList());
    const QString jobId = m_cupsd.lastJobAttribute(QUEUE, "job-id");
    const QString key = virtualprinter::schedulerJobKey(m_cupsd.lastJobAttribute(QUEUE, "job-uuid"), 0);
    EXPECT_TRUE(key.startsWith(QStringLiteral("uuid"))) << key.toStdString();
    EXPECT_EQ(virtualprinter::jobKeyOfFolder(firstTry.spoolFolder), key);
    for (const QString& folder : jobFolders()) {
        EXPECT_NE(virtualprinter::jobKeyOfFolder(folder), key) << folder.toStdString();
    }

    // The next try carries the same job key, so a program that took the first one knows it.
    drain(m_first);
    drain(m_second);
    QProcess release;
    release.start(QStringLiteral("lp"), { QStringLiteral("-i"), jobId, QStringLiteral("-H"), QStringLiteral("resume") });
    ASSERT_TRUE(release.waitForFinished(30000));
    const QNetworkDatagram again = receive(m_first);
    ASSERT_FALSE(again.data().isEmpty()) << m_cupsd.errorLog().toStdString();
    const PrintDatagram nextTry = parsePrintDatagram(again.data(), spool);
    EXPECT_NE(nextTry.spoolFolder, firstTry.spoolFolder);
    EXPECT_EQ(virtualprinter::jobKeyOfFolder(nextTry.spoolFolder), key);
    acknowledge(m_first, again);
    EXPECT_TRUE(m_cupsd.waitUntilIdle(QUEUE, JOB_TIMEOUT_MS));
    EXPECT_EQ(m_cupsd.lastJobAttribute(QUEUE, "job-state"), QStringLiteral("completed"));
}

TEST_F(VirtualPrinterOnCups, APortAnotherUserHoldsGetsNothingOfTheJob)
{
    if (!m_ready || !lookUpOtherUser()) {
        return;
    }
    const QString pdf = prepareJob(1);
    // The program runs on the first port only; the other user took the second.
    const quint16 secondPort = m_second.localPort();
    m_second.close();
    QUdpSocket taken;
    ASSERT_TRUE(bindAsUser(taken, m_other.uid, secondPort));

    ASSERT_NO_FATAL_FAILURE(printAsUser({ QStringLiteral("-t"), QStringLiteral("Private title"), pdf }));
    const QNetworkDatagram arrived = receive(m_first);
    ASSERT_FALSE(arrived.data().isEmpty()) << m_cupsd.errorLog().toStdString();
    acknowledge(m_first, arrived);
    EXPECT_TRUE(m_cupsd.waitUntilIdle(QUEUE, JOB_TIMEOUT_MS));
    EXPECT_EQ(m_cupsd.lastJobAttribute(QUEUE, "job-state"), QStringLiteral("completed"));
    EXPECT_FALSE(taken.hasPendingDatagrams() || taken.waitForReadyRead(500));

    // With only the other user's socket left, nothing is sent at all: the job waits for the
    // user's program.
    m_first.close();
    ASSERT_NO_FATAL_FAILURE(printAsUser({ pdf }));
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() { return m_cupsd.lastJobAttribute(QUEUE, "job-state") == QStringLiteral("pending-held"); }, JOB_TIMEOUT_MS));
    EXPECT_FALSE(taken.hasPendingDatagrams());
}

TEST_F(VirtualPrinterOnCups, AJobOfARestartedSchedulerIsNotTakenForAnEarlierJobWithItsId)
{
    if (!m_ready) {
        return;
    }
    // The scheduler loses its state (a fresh spool and cache) and counts its job ids from 1 again:
    // the new job 1 is a job of its own for the program, which remembers the first job 1 it took.
    QStringList keys;
    QStringList ids;
    for (int run = 0; run < 2; ++run) {
        if (run == 1) {
            m_cupsd.stop();
            ASSERT_TRUE(m_cupsd.startOrSkip());
        }
        const QString pdf = prepareJob(1);
        ASSERT_NO_FATAL_FAILURE(printAsUser({ pdf }));
        // A scheduler started afresh on a busy machine may take long to run the job.
        const QNetworkDatagram arrived = receiveWhileTheJobRuns(m_first);
        ASSERT_FALSE(arrived.data().isEmpty()) << m_cupsd.errorLog().toStdString();
        acknowledge(m_first, arrived);
        EXPECT_TRUE(m_cupsd.waitUntilIdle(QUEUE, JOB_TIMEOUT_MS));
        drain(m_second);
        const PrintDatagram job = parsePrintDatagram(arrived.data(), platform::spoolFolderIn(m_user.home));
        ASSERT_EQ(job.result, PrintDatagram::Result::Accepted);
        keys << virtualprinter::jobKeyOfFolder(job.spoolFolder);
        ids << m_cupsd.lastJobAttribute(QUEUE, "job-id");
    }
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_FALSE(keys[0].isEmpty());
    EXPECT_NE(keys[0], keys[1]);
}

TEST_F(VirtualPrinterOnCups, AnotherUserOnTheProgramsPortAfterItClosedGetsNothingAndCannotEndTheJob)
{
    if (!m_ready || !lookUpOtherUser()) {
        return;
    }
    const QString pdf = prepareJob(1);
    ASSERT_NO_FATAL_FAILURE(printAsUser({ QStringLiteral("-t"), QStringLiteral("Private title"), pdf }));
    const QNetworkDatagram arrived = receive(m_first);
    ASSERT_FALSE(arrived.data().isEmpty()) << m_cupsd.errorLog().toStdString();
    const quint16 backendPort = quint16(arrived.senderPort());

    // The program ends before it answers, and the other user binds its port at once: the copies
    // the backend sends again do not reach that socket, and its answer, from the very address
    // and port the job went to, does not end the job.
    const quint16 firstPort = m_first.localPort();
    m_first.close();
    m_second.close();
    QUdpSocket taken;
    ASSERT_TRUE(bindAsUser(taken, m_other.uid, firstPort));
    EXPECT_FALSE(taken.waitForReadyRead(virtualprinter::RESEND_INTERVAL_MS + 1500));
    taken.writeDatagram(QByteArray(virtualprinter::ACK), QHostAddress(QHostAddress::LocalHost), backendPort);
    QTest::qWait(3000);
    EXPECT_EQ(m_cupsd.lastJobAttribute(QUEUE, "job-state"), QStringLiteral("processing"));
    EXPECT_FALSE(taken.hasPendingDatagrams());

    // The program is back on its port: the next copy reaches it, and its answer ends the job.
    taken.close();
    ASSERT_TRUE(bindAsUser(m_first, m_user.uid, firstPort));
    const QNetworkDatagram again = receive(m_first);
    ASSERT_EQ(again.data(), arrived.data()) << m_cupsd.errorLog().toStdString();
    acknowledge(m_first, again);
    EXPECT_TRUE(m_cupsd.waitUntilIdle(QUEUE, JOB_TIMEOUT_MS));
    EXPECT_EQ(m_cupsd.lastJobAttribute(QUEUE, "job-state"), QStringLiteral("completed"));
}

TEST(VirtualPrinterUninstall, ASchedulerThatDoesNotAnswerFailsTheUninstallWithItsReason)
{
    // A port nothing listens on: the scheduler cannot be reached at all.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess uninstall;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CUPS_SERVER"), QStringLiteral("127.0.0.1:%1").arg(port));
    uninstall.setProcessEnvironment(environment);
    uninstall.start(buildBin() + QStringLiteral("Dalmiprinter"), { QStringLiteral("UNINSTALL") });
    ASSERT_TRUE(uninstall.waitForFinished(60000));
    EXPECT_EQ(uninstall.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(uninstall.exitCode(), 1);
    const QString errors = QString::fromUtf8(uninstall.readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("does not answer"))) << errors.toStdString();
    EXPECT_FALSE(QString::fromUtf8(uninstall.readAllStandardOutput()).contains(QStringLiteral("no queue")));
}

// Documents crafted so that two readers measure their pages apart: sizes written with
// exponents, which the PDF library does not read (it takes the page for Letter) and Ghostscript
// does, boxes negative, inverted, inherited or referenced, pages turned, user units, an object
// defined twice, a damaged cross-reference table. Through the real backend, on a spool folder
// of its own small disk, each page is drawn at the size the backend measured, or the job is
// refused before anything is drawn, and the disk never falls below the room the backend keeps
// spare, however large Ghostscript reads the page.
TEST_F(VirtualPrinterOnCups, ACraftedPageIsDrawnAtItsMeasuredSizeOrRefusedAndNeverFillsTheDisk)
{
    if (!m_ready) {
        return;
    }
    constexpr qint64 MEGABYTE = 1024 * 1024;
    constexpr qint64 DISK_BYTES = 100 * MEGABYTE;
    constexpr qint64 SPARE_BYTES = 64 * MEGABYTE;
    // Pixels at 150 dpi: 12 points make 25.
    const QSize letter(1275, 1650);
    const QByteArray square = "/MediaBox [0 0 300 300]";
    const QByteArray exponent = "/MediaBox [0 0 1.5e3 1.5e3]";
    // 15000 pixels square at 150 dpi: 644 MB, far more than the disk.
    const QByteArray hugePage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 7200 7200] /Contents 3 0 R >>";
    using testpdf::pagesPdf;
    struct Case
    {
        const char* name;
        QByteArray pdf;
        QSize drawn; // each page's image; empty: refused as a page too large
        int pages = 1;
    };
    const Case cases[] = {
        // Ghostscript reads 14400 points (30000 pixels square, 2.5 GB).
        { "a size with an exponent", pagesPdf({ "/MediaBox [0 0 14.4e3 14.4e3]" }), letter },
        { "a small size with an exponent", pagesPdf({ "/MediaBox [0 0 1.5e2 1.5e2]" }), letter },
        // 29 MB a page for Ghostscript, 6 MB as measured: the five fit the room.
        { "five pages of a size with an exponent",
            pagesPdf({ exponent, exponent, exponent, exponent, exponent }),
            letter,
            5 },
        { "a negative box", pagesPdf({ "/MediaBox [-300 -396 300 396]" }), QSize(1250, 1650) },
        { "an inverted box", pagesPdf({ "/MediaBox [612 792 0 0]" }), letter },
        { "a crop box larger than the media box",
            pagesPdf({ "/MediaBox [0 0 300 300] /CropBox [-5000 -5000 5000 5000]" }),
            QSize(625, 625) },
        { "a media box inherited from the page tree", pagesPdf({ "" }, "/MediaBox [0 0 300 396]"), QSize(625, 825) },
        { "a media box given as an indirect object",
            pagesPdf({ "/MediaBox 5 0 R" }, {}, { "[0 0 396 300]" }),
            QSize(825, 625) },
        { "a page turned a quarter", pagesPdf({ "/MediaBox [0 0 288 144] /Rotate 90" }), QSize(300, 600) },
        // The PDF library does not turn it, Ghostscript turns it a quarter.
        { "a page turned by no quarter", pagesPdf({ "/MediaBox [0 0 288 144] /Rotate 135" }), QSize(600, 300) },
        { "a user unit", pagesPdf({ "/MediaBox [0 0 96 96] /UserUnit 10" }), QSize(200, 200) },
        { "a page object defined twice",
            testpdf::definedAgain(pagesPdf({ square }), 4, hugePage, false),
            QSize(625, 625) },
        // A page dictionary with a stray value, defined again after the end of the file: the PDF
        // library reads the first definition, without a box, as Letter; Ghostscript repairs the
        // file and takes the second one (15000 pixels square, 644 MB).
        { "a damaged page object defined again after the end",
            testpdf::definedAgain(pagesPdf({ "[0 0 300 300]" }), 4, hugePage, true),
            letter },
        { "a cross-reference table whose every offset is wrong",
            testpdf::shiftedCrossReferences(pagesPdf({ square }), 7),
            QSize(625, 625) },
        { "a page too large to draw", pagesPdf({ "/MediaBox [0 0 14400 14400]" }), QSize() },
    };
    QTemporaryDir documents;
    ASSERT_TRUE(documents.isValid());
    ::chmod(QFile::encodeName(documents.path()).constData(), 0755);
    const QString spool = platform::spoolFolderIn(m_user.home);
    const SpoolDisk disk(spool, DISK_BYTES, m_user.uid, m_user.gid);
    ASSERT_TRUE(disk.mounted()) << disk.error();
    ASSERT_TRUE(publishIntakeKey(m_intakeKey));
    const auto freeBytes = [&spool]() {
        struct statvfs disk
        {
        };
        return ::statvfs(QFile::encodeName(spool).constData(), &disk) == 0
            ? qint64(disk.f_bavail) * qint64(disk.f_frsize)
            : qint64(-1);
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString pdf = documents.filePath(QStringLiteral("%1.pdf").arg(++index));
        {
            QFile file(pdf);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(test.pdf) == test.pdf.size());
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        }
        QProcess backend;
        startBackend(backend, QStringLiteral("crafted"), QStringLiteral("1"), pdf);
        QElapsedTimer clock;
        clock.start();
        qint64 lowest = freeBytes();
        while (!m_first.hasPendingDatagrams() && clock.elapsed() < JOB_TIMEOUT_MS
            && backend.state() != QProcess::NotRunning) {
            m_first.waitForReadyRead(2);
            lowest = std::min(lowest, freeBytes());
        }
        EXPECT_GE(lowest, SPARE_BYTES) << "the disk had " << lowest << " bytes free at the lowest";
        const QNetworkDatagram told = m_first.receiveDatagram();
        if (test.drawn.isValid()) {
            const PrintDatagram job = parsePrintDatagram(told.data(), spool);
            EXPECT_EQ(job.result, PrintDatagram::Result::Accepted) << told.data().left(300).constData();
            EXPECT_EQ(job.imageCount, test.pages);
            for (int page = 1; page <= test.pages; ++page) {
                const QString image = job.spoolFolder + QStringLiteral("%1.bmp").arg(page);
                EXPECT_EQ(QImageReader(image, "BMP").size(), test.drawn) << "page " << page;
            }
            if (!job.spoolFolder.isEmpty()) {
                QDir(job.spoolFolder).removeRecursively();
            }
        } else {
            virtualprinter::JobRefusal refusal;
            EXPECT_TRUE(virtualprinter::parseRefusalDatagram(told.data(), &refusal)) << told.data().constData();
            EXPECT_EQ(refusal.reason, virtualprinter::Refusal::PageTooLarge);
        }
        acknowledge(m_first, told);
        ASSERT_TRUE(backend.waitForFinished(JOB_TIMEOUT_MS));
        const QString output = QString::fromLocal8Bit(backend.readAll());
        EXPECT_EQ(backend.exitCode(), test.drawn.isValid() ? CUPS_BACKEND_OK : CUPS_BACKEND_CANCEL)
            << output.toStdString();
        drain(m_first);
    }
}

// Files that two readers take for different things: a PDF to the PDF library, which finds a
// header anywhere in the first kilobyte, a program to Ghostscript, which goes by what the file
// starts with. The program fills its folder for temporary files and draws a page of its own.
// Printed raw with lp as the user would, on a spool folder of its own small disk, each is read
// only as the PDF it starts as: a file that does not start as one is refused with that reason
// and what it starts with, and nothing but the measured page images is written.
TEST_F(VirtualPrinterOnCups, AFileIsReadOnlyAsThePdfItStartsAsAndWritesNothingElse)
{
    if (!m_ready) {
        return;
    }
    constexpr qint64 MEGABYTE = 1024 * 1024;
    // A Letter page at 150 dpi in colour, as the PDF library measures it for the room.
    constexpr qint64 PAGE_IMAGE_BYTES = 3828LL * 1651 + 54;
    const QByteArray pdf = testpdf::pagesPdf({ "/MediaBox [0 0 612 792]" });
    // 12 files of 4 MB in the folder for temporary files, then a page.
    const QByteArray fill = "/chunk 1048576 string def\n"
                            "12 { null (w) .tempfile exch pop 4 { dup chunk writestring } repeat pop } repeat\n"
                            "showpage\n";
    QByteArray eps = QByteArray::fromHex("c5d0d3c6") + QByteArray(26, '\0');
    const QByteArray epsProgram = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 612 792\n" + fill + "quit\n";
    eps = withLittleEndian(withLittleEndian(eps, 4, 30), 8, epsProgram.size()) + epsProgram;
    eps = withLittleEndian(withLittleEndian(eps, 20, eps.size()), 24, pdf.size()) + pdf;
    struct Case
    {
        const char* name;
        QByteArray file;
        bool drawn; // else refused as no PDF from its first byte
    };
    const Case cases[] = {
        { "PostScript before a PDF", "%!PS\n" + fill + "quit\n" + pdf, false },
        { "a PDF inside a PostScript wrapper",
            "%!PS\n{ currentfile 256 string readline pop (%%EOF) eq { exit } if } loop\n" + pdf + fill, false },
        { "an EPS whose preview is a PDF", eps, false },
        { "bytes before %PDF-", "\x1b%-12345X@PJL JOB\n@PJL ENTER LANGUAGE = PDF\n" + pdf, false },
        { "PostScript behind a PDF header", pdf.left(9) + "%!PS\n" + fill + pdf.mid(9), true },
    };
    QString folder;
    ASSERT_NO_FATAL_FAILURE(installQueueFor(2, QStringLiteral("file"), &folder));
    const QString spool = platform::spoolFolderIn(m_user.home);
    const SpoolDisk disk(spool, 100 * MEGABYTE, m_user.uid, m_user.gid);
    ASSERT_TRUE(disk.mounted()) << disk.error();
    ASSERT_TRUE(publishIntakeKey(m_intakeKey));
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString file = folder + QString::number(++index);
        {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(test.file) == test.file.size());
            out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        }
        const qint64 before = bytesBelow(spool);
        QElapsedTimer clock;
        clock.start();
        const QString title = QStringLiteral("Report %1").arg(index);
        ASSERT_NO_FATAL_FAILURE(
            printAsUser({ QStringLiteral("-o"), QStringLiteral("raw"), QStringLiteral("-t"), title, file }));
        qint64 written = 0;
        while (!m_first.hasPendingDatagrams() && clock.elapsed() < JOB_TIMEOUT_MS) {
            m_first.waitForReadyRead(2);
            written = std::max(written, bytesBelow(spool) - before);
        }
        const qint64 elapsedMs = clock.elapsed();
        const QNetworkDatagram told = m_first.receiveDatagram();
        std::printf("%s: %lld ms to the answer, %lld bytes written at most (the file %lld)\n",
            test.name,
            qint64(elapsedMs),
            qint64(written),
            qint64(test.file.size()));
        virtualprinter::JobRefusal refusal;
        if (test.drawn) {
            const PrintDatagram job = parsePrintDatagram(told.data(), spool);
            EXPECT_EQ(job.result, PrintDatagram::Result::Accepted) << told.data().left(300).constData();
            EXPECT_EQ(job.imageCount, 1);
            EXPECT_EQ(QImageReader(job.spoolFolder + QStringLiteral("1.bmp"), "BMP").size(), QSize(1275, 1650));
            // The page image, and its archive entry's data deflated beside it.
            EXPECT_LE(written, test.file.size() + PAGE_IMAGE_BYTES + PrintJobPacking::ArchiveBytesAtMost(PAGE_IMAGE_BYTES));
        } else {
            EXPECT_TRUE(virtualprinter::parseRefusalDatagram(told.data(), &refusal)) << told.data().left(300).constData();
            EXPECT_EQ(refusal.reason, virtualprinter::Refusal::NotPdf);
            EXPECT_EQ(refusal.start, test.file.left(virtualprinter::MAX_SHOWN_START_BYTES));
            EXPECT_LE(written, test.file.size());
        }
        acknowledge(m_first, told);
        EXPECT_TRUE(m_cupsd.waitUntilIdle(QUEUE, JOB_TIMEOUT_MS));
        EXPECT_EQ(m_cupsd.lastJobAttribute(QUEUE, "job-state"),
            test.drawn ? QStringLiteral("completed") : QStringLiteral("canceled"));
        if (!test.drawn) {
            // The scheduler's reason names the user's document, not the backend's copy of it.
            const QString reason = m_cupsd.lastJobAttribute(QUEUE, "job-printer-state-message");
            EXPECT_TRUE(reason.contains(title) && reason.contains(QStringLiteral(" is not a PDF")))
                << reason.toStdString();
            EXPECT_FALSE(reason.contains(QStringLiteral(".pdf"))) << reason.toStdString();
        }
        drain(m_first);
        drain(m_second);
        for (const QString& job : jobFolders()) {
            QDir(spool + QLatin1Char('/') + job).removeRecursively();
        }
    }
}

// Not a test: bench/many-page-sizes runs it. The time the backend takes, as the scheduler runs
// it, for a document of 200 pages in 200 sizes (text and a frame on each) until the program
// hears of the job, this build's backend and the one TAVRIN_BENCH_OLD_BACKEND names side by
// side, alternately, the best of TAVRIN_BENCH_ROUNDS rounds (3) each.
class ManyPageSizesBenchmark : public VirtualPrinterOnCups
{
};

TEST_F(ManyPageSizesBenchmark, TimesBothBackends)
{
    const QString old = qEnvironmentVariable("TAVRIN_BENCH_OLD_BACKEND");
    if (old.isEmpty()) {
        GTEST_SKIP() << "TAVRIN_BENCH_OLD_BACKEND names no backend to compare with";
    }
    if (!m_ready) {
        return;
    }
    constexpr int PAGES = 200;
    QTemporaryDir documents;
    ASSERT_TRUE(documents.isValid());
    ::chmod(QFile::encodeName(documents.path()).constData(), 0755);
    const QString pdf = documents.filePath(QStringLiteral("sizes.pdf"));
    {
        QPdfWriter writer(pdf);
        writer.setResolution(72);
        QPainter painter;
        for (int page = 0; page < PAGES; ++page) {
            const QSizeF size(300 + 2 * page, 400 + 3 * page);
            writer.setPageSize(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch));
            writer.setPageMargins(QMarginsF());
            if (page == 0) {
                ASSERT_TRUE(painter.begin(&writer));
            } else {
                writer.newPage();
            }
            painter.drawRect(QRectF(QPointF(10, 10), size - QSizeF(20, 20)));
            painter.drawText(QRectF(QPointF(20, 20), size - QSizeF(40, 40)),
                Qt::TextWordWrap,
                QStringLiteral("Page %1 of many sizes. ").arg(page + 1).repeated(20));
        }
        painter.end();
        QFile::setPermissions(pdf, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    ASSERT_TRUE(publishIntakeKey(m_intakeKey));
    const int rounds = qBound(1, qEnvironmentVariableIsSet("TAVRIN_BENCH_ROUNDS")
            ? qEnvironmentVariableIntValue("TAVRIN_BENCH_ROUNDS") : 3, 20);
    qint64 best[2] = { -1, -1 };
    for (int round = 0; round < rounds; ++round) {
        for (const int which : { 0, 1 }) {
            QProcess backend;
            QElapsedTimer clock;
            clock.start();
            startBackend(backend, QStringLiteral("sizes"), QStringLiteral("1"), pdf, which == 0 ? old : QString());
            const QNetworkDatagram told = receive(m_first);
            const qint64 elapsed = clock.elapsed();
            ASSERT_NO_FATAL_FAILURE(finishBackend(backend, told, false, PAGES));
            best[which] = best[which] < 0 ? elapsed : std::min(best[which], elapsed);
        }
    }
    std::printf("many-page-sizes| %d pages in %d sizes, best of %d: before %.2f s, now %.2f s (%.2fx)\n",
        PAGES,
        PAGES,
        rounds,
        best[0] / 1000.0,
        best[1] / 1000.0,
        double(best[1]) / double(std::max<qint64>(1, best[0])));
}
