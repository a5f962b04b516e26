// The whole print road with two copies of the built program: a client that takes a job of the
// virtual printer, and a printer host that prints it on its CUPS queue. Each copy runs in
// process, network and mount namespaces of its own (so both can hold the program's fixed
// ports and its single-instance name), on an X server of its own, from its own install folder
// and home, signed in through its login window.
//
// The servers (print service, pomelo chat, a private cupsd) run in the test's namespaces on
// 127.0.0.1. Each program reaches them on its own 127.0.0.1 with the same port numbers: a
// socat there forwards each port to a socket file of the test's folder, and a socat in the
// test's namespace forwards that socket file to the server (both copy in 256 KiB blocks: with
// socat's 8 KiB a job archive's upload and download cost the relays more than the servers).
// So one config.ini serves both programs, and the upload address the service hands out works
// on the host too. The host's CUPS client talks to the private cupsd through its socket file.
// A tmpfs over the user's
// cache folder (where the virtual printer's spool folder lives) keeps the machine's own home
// out of reach. Each X server keeps its socket file in a /tmp/.X11-unix of its own, and its
// program starts in a copy of that mount namespace (see PrivateDisplay::setOwnSocketFolder).
// ctest runs these as test_app_print_road, as root in namespaces of their own.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <json/json.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include "DesktopRunSupport.h"
#include "FaultProxyProcess.h"
#include "PomeloServerProcess.h"
#include "PrintServiceProcess.h"
#include "PrintedPages.h"
#include "PrivateCupsd.h"
#include "TestEntry.h"
#include "TestServerSupport.h"

#include "AppSetting.h"
#include "BaseChatsHandler.h"
#include "ChatEnvelope.h"
#include "Chat_DataDriver.h"
#include "ChatsClient.h"
#include "DataDriver.h"
#include "HeldJobRelease.h"
#include "PrintJobPacking.h"
#include "iHttpUploadS.h"
#include "PrintQueueModelDriver.h"
#include "PrintRequestActionDataDriver.h"
#include "PrintServerSideRequestHandler.h"
#include "PrinterServerWorker.h"
#include "ProcessGlobals.h"
#include "SpoolFolder.h"
#include "VirtualPrinterJob.h"
#include "WinApiPrinter.h"
#include "ZipLibrary.h"

using namespace desktoprun;

namespace {

// From the datagram to the printed record: packing, two chat round trips, upload, download,
// printing; generous for a busy machine.
constexpr int ROAD_WAIT_MS = 120000;
// A request nobody answers is given up after 30 ticks of a second.
constexpr int TIMEOUT_WAIT_MS = 90000;
// How long the client waits for the host to start its download after its 102: minutes in
// the product, shortened here so that a scenario can outlast it.
constexpr int CLIENT_FILE_READY_WAIT_MS = 15000;
// Small pages: the queue turns them into PostScript, and the test into PDF.
constexpr int PAGE_DPI = 50;

const QString QUEUE = QStringLiteral("RoadPrinter");
const QString QUEUE_MODEL = QStringLiteral("Road Test Printer 1");
const QString CHAT_CONNECTED = QStringLiteral("get event PC_EV_CONNECTED");
const QString DOCUMENT = QStringLiteral("Road test");

struct Account
{
    QString email;
    QString password;
};
const Account ALICE { QStringLiteral("alice@example.com"), QStringLiteral("alice-pass") };
const Account BOB { QStringLiteral("bob@example.com"), QStringLiteral("bob-pass") };
const Account CAROL { QStringLiteral("carol@example.com"), QStringLiteral("carol-pass") };
// In the main window: the drop-down button of the user menu, and its one entry (sign out).
const QPoint USER_MENU_BUTTON(834, 19);
const QPoint SIGN_OUT_ENTRY(834, 50);
// Seeded printers: Alice's, Bob's (alice may print on it; bob's daily quota is 20) and Carol's
// (carol's daily quota is 0).
constexpr int ALICE_PRINTER = 1001;
constexpr int BOB_PRINTER = 1002;
constexpr int CAROL_PRINTER = 1003;

// Run as process 1 of a program's namespaces: the loopback up, the cache folder of the user's
// passwd home (the spool folder's parent) on a tmpfs (or, where a folder kept across the
// program's runs is given, on that folder, as a machine keeps it), the relays of the server
// ports, then the program in the foreground; when this shell ends, the namespace and everything
// in it ends. $1 the folder of the socket files, $2 the folder to hide, $3 the program, $4 the
// kept folder or nothing, then the ports.
const char* const NAMESPACE_INIT = R"(set -e
ip link set lo up
if [ -n "$4" ]; then
    mount --bind "$4" "$2"
else
    mount -t tmpfs -o mode=0700 tavrin-road "$2"
fi
sockets="$1"
program="$3"
shift 4
for port in "$@"; do
    socat -b 262144 TCP-LISTEN:"$port",bind=127.0.0.1,fork,reuseaddr UNIX-CONNECT:"$sockets/svc-$port.sock" &
done
"$program"
)";

// The home folder of the user's passwd entry: the virtual printer's spool folder is below it,
// whatever HOME says.
QString passwdHome()
{
    const struct passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? QFile::decodeName(entry->pw_dir) : QString();
}

// The share of pixels of the image darker than mid-grey.
double darkShare(const QImage& image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    qint64 dark = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* line = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            dark += line[x] < 128 ? 1 : 0;
        }
    }
    return grey.isNull() ? 0.0 : double(dark) / (double(grey.width()) * grey.height());
}

// Root of the machine, not root of a user namespace (as tests/run-isolated.sh makes for other
// users), which could not reach root's home.
bool isRealRoot()
{
    QFile map(QStringLiteral("/proc/self/uid_map"));
    return ::geteuid() == 0 && map.open(QIODevice::ReadOnly)
        && map.readLine().simplified() == QByteArrayLiteral("0 0 4294967295");
}

// The process whose parent is pid (the first found); 0 when there is none.
qint64 childOf(qint64 pid)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:") && line.mid(5).trimmed().toLongLong() == pid) {
                return entry.toLongLong();
            }
        }
    }
    return 0;
}

// One copy of the program with its own home, install folder and display, in namespaces of
// its own.
struct Instance
{
    QTemporaryDir home;
    QTemporaryDir install;
    PrivateDisplay screen;
    std::unique_ptr<QProcess> process;
    QByteArray output;
    // The program's output lines with the time they arrived (on clock).
    struct Line
    {
        qint64 at;
        QString text;
    };
    QList<Line> lines;
    QByteArray partial;
    const QElapsedTimer* clock = nullptr;

    QString logFile() const { return home.path() + QStringLiteral("/TavrinPrint_Data/LOG_TEXT/test_log.kz"); }

    QString log() const
    {
        QFile file(logFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The program's standard output and error so far.
    QString outputSoFar()
    {
        const QByteArray data = process ? process->readAll() : QByteArray();
        output += data;
        partial += data;
        for (int end = partial.indexOf('\n'); end >= 0; end = partial.indexOf('\n')) {
            lines.append({ clock != nullptr ? clock->elapsed() : 0, QString::fromUtf8(partial.left(end)) });
            partial.remove(0, end + 1);
        }
        return QString::fromUtf8(output);
    }

    // When the first line containing text arrived at or after since; -1 when none did.
    qint64 lineAt(const QString& text, qint64 since) const
    {
        for (const Line& line : lines) {
            if (line.at >= since && line.text.contains(text)) {
                return line.at;
            }
        }
        return -1;
    }

    // Process 1 of the program's namespaces as this namespace sees it; 0 when none runs.
    qint64 namespacePid() const
    {
        return process && process->state() == QProcess::Running ? childOf(process->processId()) : 0;
    }

    void stop()
    {
        if (process) {
            // unshare takes the namespace's process 1 along, and with it every process in it.
            stopProcess(process.get());
            // The X server drops the copy's windows only once the copy is gone, a moment after
            // unshare: until then its login window (after a sign-out) would be taken for the next
            // start's, and vanish under the clicks meant for that one.
            const auto cleared = [this] {
                return screen.serverPid() == 0
                    || (screen.visibleWindows(LOGIN_TITLE).isEmpty() && screen.visibleWindows(MAIN_TITLE).isEmpty());
            };
            static_cast<void>(QTest::qWaitFor(cleared, WAIT_MS));
        }
    }
};

class PrintRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TAVRIN_TEST_REQUIRE_GATE("TAVRIN_TEST_PRINT_ROAD",
            "runs two copies of the program in namespaces of their own; run through ctest's test_app_print_road")
        setUpRoad(true);
    }

    // withFaultProxy: the programs reach the print service through the fault proxy (the test's
    // own requests go to the service directly).
    void setUpRoad(bool withFaultProxy)
    {
        m_clock.start();
        m_client.clock = &m_clock;
        m_host.clock = &m_clock;
        if (!isRealRoot()) {
            GTEST_SKIP() << "the programs' namespaces and the tmpfs over root's cache folder need the real root";
        }
        for (const char* tool : { "Xvfb", "xdotool", "socat", "unshare", "nsenter", "ip", "mount" }) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing (scripts/install-deps installs it)";
        }
        const QString home = passwdHome();
        ASSERT_TRUE(QDir::isAbsolutePath(home) && QDir::cleanPath(home) != QStringLiteral("/")) << qPrintable(home);
        // The cache folder when there is one, else the whole home: nothing the test does
        // reaches the user's real files.
        m_hidden = QDir(home + QStringLiteral("/.cache")).exists() ? home + QStringLiteral("/.cache") : home;
        ASSERT_TRUE(m_sockets.isValid());
        // The client keeps the test main's CUPS setting, which reaches no scheduler.
        m_clientCupsServer = qEnvironmentVariable("CUPS_SERVER");

        QString error;
        if (!m_service.start(&error)) {
            skipOrFail(m_service.nodeMissing() && !serversRequired(), error);
            return;
        }
        if (withFaultProxy && !m_proxy.start(m_service.port(), &error)) {
            FAIL() << qPrintable(error);
        }
        if (!m_chat.start(false, &error)) {
            skipOrFail(m_chat.nodeMissing() && !serversRequired(), error);
            return;
        }
        if (!m_cups.startOrSkip()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(addRoadQueue());

        for (const quint16 port : { m_service.port(), m_chat.port() }) {
            const quint16 target = port == m_service.port() && withFaultProxy ? m_proxy.port() : port;
            m_relays.push_back(std::make_unique<QProcess>());
            m_relays.back()->start(QStringLiteral("socat"),
                { QStringLiteral("-b"),
                    QStringLiteral("262144"),
                    QStringLiteral("UNIX-LISTEN:%1,fork").arg(socketFile(port)),
                    QStringLiteral("TCP:127.0.0.1:%1").arg(target) });
            ASSERT_TRUE(m_relays.back()->waitForStarted(10000));
            ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(socketFile(port)); }, WAIT_MS))
                << "no relay for port " << port;
        }
        for (Instance* instance : { &m_client, &m_host }) {
            ASSERT_TRUE(instance->home.isValid() && instance->install.isValid());
            // The program's test copy, which reads the road's settings from the environment.
            ASSERT_TRUE(makeInstallFolder(instance->install.path(), &error, QStringLiteral(TAVRIN_ROAD_PROGRAM)))
                << qPrintable(error);
            ASSERT_TRUE(writeInstallConfig(instance->install.path(), m_service.port(), m_chat.port(), false));
            if (instance == &m_client && m_clientUploadLimit > 0) {
                QFile config(instance->install.filePath(QStringLiteral("config.ini")));
                ASSERT_TRUE(config.open(QIODevice::Append));
                config.write(QStringLiteral("%1=%2\n")
                                 .arg(QLatin1String(PrintJobPacking::UPLOAD_LIMIT_KEY))
                                 .arg(m_clientUploadLimit)
                                 .toUtf8());
            }
            instance->screen.setOwnSocketFolder(true);
            ASSERT_TRUE(instance->screen.start(false, &error)) << qPrintable(error);
        }
    }

    // The host's queue, as the road starts with it (and as a scenario that deleted it adds it
    // again).
    void addRoadQueue()
    {
        PrivateCupsdQueueOptions queue;
        queue.makeAndModel = QUEUE_MODEL;
        queue.printToFile = true;
        QString error;
        ASSERT_TRUE(m_cups.addPdfQueue(QUEUE, queue, &error)) << qPrintable(error);
    }

    void TearDown() override
    {
        // Before the host's scheduler, whose CUPS_SERVER this one's start replaced.
        m_clientCups.stop();
        for (Instance* instance : { &m_client, &m_host }) {
            instance->stop();
            instance->screen.stop();
        }
        for (auto it = m_relays.rbegin(); it != m_relays.rend(); ++it) {
            stopProcess(it->get());
        }
        m_cups.stop();
    }

    QString socketFile(quint16 port) const { return m_sockets.filePath(QStringLiteral("svc-%1.sock").arg(port)); }

    // The client's own scheduler, in the client's namespaces, with the virtual printer's queue
    // (its backend and PPD) for Bob's printer, or, for printer 0, the generic grey queue the
    // program's start-up installs (jobs for the default printer); scheduler settings as CUPS
    // ships them.
    void startClientScheduler(int printerId = BOB_PRINTER)
    {
        // Also in its process namespace: the backend reads the socket table through /proc,
        // which there belongs to the client's processes. nsenter forks for that; cupsd dies
        // with it.
        m_clientCups.setLauncher({ QStringLiteral("nsenter"),
            QStringLiteral("--target"),
            QString::number(m_client.namespacePid()),
            QStringLiteral("--net"),
            QStringLiteral("--mount"),
            QStringLiteral("--pid"),
            QStringLiteral("--"),
            QStringLiteral("setpriv"),
            QStringLiteral("--pdeathsig"),
            QStringLiteral("KILL") });
        m_clientCups.addBackend(binDir() + QStringLiteral("/netprinter"));
        QString error;
        ASSERT_TRUE(m_clientCups.start(&error)) << qPrintable(error);
        PrivateCupsdQueueOptions queue;
        queue.ppdFile = sourceTreePath(printerId > 0 ? QStringLiteral("installer/driver/DOZIRAZ.ppd")
                                                     : QStringLiteral("installer/driver/mono_DOZIRAZ.ppd"));
        queue.makeAndModel = printerId > 0 ? QStringLiteral("netprinter#TV#driver%1").arg(printerId)
                                           : QStringLiteral("netprinter#TV#driver");
        queue.deviceUri = QStringLiteral("netprinter:/");
        ASSERT_TRUE(m_clientCups.addPdfQueue(VIRTUAL_QUEUE, queue, &error)) << qPrintable(error);
    }

    // Prints the document with lp on the client's virtual queue; the scheduler's job id.
    int printOnClientQueue(const QString& title, const QString& document)
    {
        QProcess lp;
        lp.start(QStringLiteral("lp"),
            { QStringLiteral("-h"),
                m_clientCups.socketPath(),
                QStringLiteral("-d"),
                VIRTUAL_QUEUE,
                QStringLiteral("-t"),
                title,
                document });
        EXPECT_TRUE(lp.waitForFinished(TOOL_TIMEOUT_MS));
        EXPECT_EQ(lp.exitCode(), 0) << lp.readAllStandardError().constData();
        return m_clientCups.lastJobAttribute(VIRTUAL_QUEUE, "job-id").toInt();
    }

    // The milliseconds this file holds (none: 0) put the host's clock of allowed jobs ahead.
    QString hostClockFile() const { return m_host.home.filePath(QStringLiteral("clock-ahead")); }

    // While this file holds the name of a step of handing a job to the queue, the host is
    // killed at that step (tests/app/cups_cutoff.c, preloaded when m_cutOffHost).
    QString cutOffFile() const { return m_host.home.filePath(QStringLiteral("cups-cutoff")); }

    // Starts the program of the instance in namespaces of its own, signs in and waits until
    // its chat is connected.
    void startAndSignIn(Instance* instance, const Account& account, bool printerHost)
    {
        ASSERT_NO_FATAL_FAILURE(startProgram(instance, printerHost));
        ASSERT_NO_FATAL_FAILURE(signIn(instance, account));
    }

    // Starts the program of the instance in namespaces of its own; launcher (when given) is run
    // there in its place, and starts it.
    void startProgram(Instance* instance, bool printerHost, const QString& launcher = QString())
    {
        QProcessEnvironment env = programEnvironment(instance->screen.environment(), instance->home.path());
        if (!printerHost) {
            env.insert(QStringLiteral("CUPS_SERVER"), m_clientCupsServer);
            env.insert(QStringLiteral("TAVRIN_FILE_READY_WAIT_MS"),
                QString::number(m_clientFileReadyWaitMs > 0 ? m_clientFileReadyWaitMs : CLIENT_FILE_READY_WAIT_MS));
            if (m_clientPackDelayMs > 0) {
                env.insert(QStringLiteral("TAVRIN_PACK_DELAY_MS"), QString::number(m_clientPackDelayMs));
            }
            if (m_clientSentJobLifetimeMs > 0) {
                env.insert(QStringLiteral("TAVRIN_SENT_JOB_LIFETIME_MS"), QString::number(m_clientSentJobLifetimeMs));
            }
            if (m_clientAnswerWaitTicks > 0) {
                env.insert(QStringLiteral("TAVRIN_ANSWER_WAIT_TICKS"), QString::number(m_clientAnswerWaitTicks));
            }
            if (m_clientDeclaredZipBytes >= 0) {
                env.insert(QStringLiteral("TAVRIN_DECLARED_ZIP_BYTES"), QString::number(m_clientDeclaredZipBytes));
            }
        } else {
            if (m_cutOffHost) {
                env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TAVRIN_CUPS_CUTOFF));
                env.insert(QStringLiteral("TAVRIN_CUPS_CUTOFF"), cutOffFile());
            }
            if (m_hostSendsNoResult) {
                env.insert(QStringLiteral("TAVRIN_HOST_SENDS_NO_RESULT"), QStringLiteral("1"));
            }
            env.insert(QStringLiteral("TAVRIN_HOST_CLOCK_AHEAD_FILE"), hostClockFile());
        }
        QString keptCache;
        if (!printerHost && m_clientKeepsCache) {
            keptCache = instance->home.filePath(QStringLiteral("kept-cache"));
            ASSERT_TRUE(QDir().mkpath(keptCache));
            ASSERT_EQ(::chmod(QFile::encodeName(keptCache).constData(), 0700), 0);
        }
        instance->process = std::make_unique<QProcess>();
        instance->output.clear();
        instance->partial.clear();
        instance->process->setProcessEnvironment(env);
        instance->process->setWorkingDirectory(instance->home.path());
        instance->process->setProcessChannelMode(QProcess::MergedChannels);
        // In a copy of the X server's mount namespace, where its socket file is.
        instance->process->start(QStringLiteral("nsenter"),
            { QStringLiteral("--target"),
                QString::number(instance->screen.serverPid()),
                QStringLiteral("--mount"),
                QStringLiteral("unshare"),
                QStringLiteral("--pid"),
                QStringLiteral("--fork"),
                QStringLiteral("--mount-proc"),
                QStringLiteral("--net"),
                QStringLiteral("--mount"),
                QStringLiteral("--kill-child"),
                QStringLiteral("sh"),
                QStringLiteral("-c"),
                QString::fromLatin1(NAMESPACE_INIT),
                QStringLiteral("road-init"),
                m_sockets.path(),
                m_hidden,
                launcher.isEmpty() ? instance->install.filePath(PROGRAM_FILE) : launcher,
                keptCache,
                QString::number(m_service.port()),
                QString::number(m_chat.port()) });
        ASSERT_TRUE(instance->process->waitForStarted(10000));
    }

    // Signs in through the login window of the instance's program and waits until its chat is
    // connected.
    void signIn(Instance* instance, const Account& account)
    {
        QString error;
        const QString main = instance->screen.signIn(account.email, account.password, &error);
        ASSERT_FALSE(main.isEmpty()) << qPrintable(error) << ": " << qPrintable(instance->outputSoFar());
        ASSERT_TRUE(QTest::qWaitFor([&] { return instance->outputSoFar().contains(CHAT_CONNECTED); }, WAIT_MS))
            << "the chat of " << qPrintable(account.email)
            << " did not connect: " << qPrintable(instance->outputSoFar());
    }

    // Points a seeded printer at the program signed in last as the given account, as that
    // program would have shared the test's queue: its chat id (the login code of its sign-in),
    // the queue's name and its driver's printer code.
    void shareQueueAs(int printerId,
        const Account& account,
        const QString& queue = QUEUE,
        const QString& printerCode = WinApiPrinter::PrinterCode(QUEUE_MODEL))
    {
        QString loginCode;
        for (const QJsonValue& login : getJson(QStringLiteral("__test/logins")).array()) {
            if (login.toObject().value(QStringLiteral("email")).toString() == account.email) {
                loginCode = login.toObject().value(QStringLiteral("login_code")).toString();
            }
        }
        ASSERT_FALSE(loginCode.isEmpty()) << "no login of " << qPrintable(account.email);
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("id"), QString::number(printerId));
        form.addQueryItem(QStringLiteral("print_mid"), loginCode);
        form.addQueryItem(QStringLiteral("print_name"), queue);
        form.addQueryItem(QStringLiteral("print_code"), printerCode);
        ASSERT_EQ(post(QStringLiteral("__test/printer"), form.toString(QUrl::FullyEncoded).toUtf8())
                      .object()
                      .value(QStringLiteral("status"))
                      .toInt(-1),
            0);
    }

    // Plays the virtual printer inside the client's namespaces: a job of the given pages for
    // the printer, its datagram to the client's ports.
    // folder (when given) receives the job folder's path.
    void printFromClient(int pages,
        int printerId,
        int dpi = PAGE_DPI,
        const QString& document = DOCUMENT,
        QString* folder = nullptr)
    {
        QByteArray output;
        ASSERT_NO_FATAL_FAILURE(runInClient(sendCommand(pages, printerId, dpi, document), QByteArray(), &output));
        if (folder != nullptr) {
            *folder = QString::fromUtf8(output).trimmed();
        }
    }

    // As many jobs as given, all set off at once.
    void printAtOnceFromClient(int jobs, int pages, int printerId)
    {
        std::vector<std::unique_ptr<QProcess>> senders;
        for (int job = 0; job < jobs; ++job) {
            senders.push_back(std::make_unique<QProcess>());
            ASSERT_NO_FATAL_FAILURE(
                startInClient(senders.back().get(), sendCommand(pages, printerId, PAGE_DPI, DOCUMENT)));
        }
        for (const auto& sender : senders) {
            ASSERT_TRUE(sender->waitForFinished(TOOL_TIMEOUT_MS)) << "netprinter-send did not end";
            EXPECT_EQ(sender->exitCode(), 0) << sender->readAllStandardError().constData();
        }
    }

    static QStringList sendCommand(int pages, int printerId, int dpi, const QString& document)
    {
        return { binDir() + QStringLiteral("/netprinter-send"),
            QStringLiteral("--pages"),
            QString::number(pages),
            QStringLiteral("--dpi"),
            QString::number(dpi),
            QStringLiteral("--printer-id"),
            QString::number(printerId),
            QStringLiteral("--document"),
            document };
    }

    // Runs a command to its end inside the client's network, mount and process namespaces
    // (the virtual printer's stand-in reads the socket table through /proc, which there belongs
    // to the client's processes), with input on its standard input; output (when given)
    // receives its standard output. A failure of the command fails the test.
    void runInClient(const QStringList& command, const QByteArray& input = QByteArray(), QByteArray* output = nullptr)
    {
        QProcess process;
        ASSERT_NO_FATAL_FAILURE(startInClient(&process, command));
        process.write(input);
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(TOOL_TIMEOUT_MS)) << qPrintable(command.join(QLatin1Char(' ')));
        ASSERT_EQ(process.exitCode(), 0) << qPrintable(command.first()) << ": "
                                         << process.readAllStandardError().constData();
        if (output != nullptr) {
            *output = process.readAllStandardOutput();
        }
    }

    void startInClient(QProcess* process, const QStringList& command)
    {
        const qint64 target = m_client.namespacePid();
        ASSERT_NE(target, 0) << "the client does not run";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(env);
        process->start(QStringLiteral("nsenter"),
            QStringList { QStringLiteral("--target"),
                QString::number(target),
                QStringLiteral("--net"),
                QStringLiteral("--mount"),
                QStringLiteral("--pid") }
                + command);
    }

    // The host signed in as hostAccount shares printerId; the client signed in as sender prints
    // a page on it. The host answers permission: the client says so and drops the job, nothing
    // is uploaded and the queue sees no job.
    // beforePrint runs once both are signed in.
    void expectRefused(const Account& hostAccount,
        int printerId,
        const Account& sender,
        const QString& permission,
        const std::function<void()>& beforePrint = {})
    {
        ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, hostAccount, true));
        ASSERT_NO_FATAL_FAILURE(shareQueueAs(printerId, hostAccount));
        ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, sender, false));
        if (beforePrint) {
            ASSERT_NO_FATAL_FAILURE(beforePrint());
        }

        ASSERT_NO_FATAL_FAILURE(printFromClient(1, printerId));
        const QString refused = PrintRequestActionDataDriver::PermissionMessage(permission);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_client.log().contains(refused); }, ROAD_WAIT_MS))
            << "client log:\n"
            << qPrintable(m_client.log()) << "\nhost log:\n"
            << qPrintable(m_host.log());
        EXPECT_TRUE(getJson(QStringLiteral("__test/uploads")).array().isEmpty());
        EXPECT_FALSE(QFile::exists(m_cups.outputFile(QUEUE)));
        EXPECT_FALSE(m_client.log().contains(PrintRequestActionDataDriver::TIMEOUT_MESSAGE));
        // The client's record of the refused job ends failed.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QJsonArray records = spoolRecords();
                return records.size() == 1 && records.at(0).toObject().value(QStringLiteral("status")).toInt() == 3;
            },
            TOOL_TIMEOUT_MS))
            << QJsonDocument(spoolRecords()).toJson().constData();
    }

    // Starts (or ends) a follow on the service only: the programs keep the lists they loaded.
    void setFollowing(const Account& follower, const Account& owner, bool following)
    {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("follower"), follower.email);
        form.addQueryItem(QStringLiteral("owner"), owner.email);
        const QString route = following ? QStringLiteral("__test/follow") : QStringLiteral("__test/unfollow");
        ASSERT_EQ(
            post(route, form.toString(QUrl::FullyEncoded).toUtf8()).object().value(QStringLiteral("status")).toInt(-1),
            0);
    }

    // Signs the instance's program out through its user menu.
    void signOut(Instance* instance)
    {
        const QString main = instance->screen.waitForWindow(MAIN_TITLE);
        ASSERT_FALSE(main.isEmpty()) << "no main window";
        instance->screen.clickAt(main, USER_MENU_BUTTON);
        // The menu shows below the button.
        QTest::qWait(1000);
        instance->screen.clickAt(main, SIGN_OUT_ENTRY);
    }

    void signInAgain(Instance* instance, const Account& account)
    {
        const qint64 since = m_clock.elapsed();
        QString error;
        ASSERT_FALSE(instance->screen.signIn(account.email, account.password, &error).isEmpty()) << qPrintable(error);
        ASSERT_TRUE(chatConnectedSince(instance, since, WAIT_MS)) << "the chat did not connect again after the sign-in";
    }

    // Whether the instance's chat connected at or after since (of m_clock), within waitMs.
    bool chatConnectedSince(Instance* instance, qint64 since, int waitMs)
    {
        return QTest::qWaitFor(
            [&] {
                instance->outputSoFar();
                return instance->lineAt(CHAT_CONNECTED, since) >= 0;
            },
            waitMs);
    }

    // The print-queue records of the service.
    QJsonArray spoolRecords() { return getJson(QStringLiteral("__test/spool")).array(); }
    // How many of them say printed, each once.
    int printedRecords()
    {
        int count = 0;
        for (const QJsonValue& record : spoolRecords()) {
            count += record.toObject().value(QStringLiteral("status")).toInt() == 2 ? 1 : 0;
        }
        return count;
    }

    // The default printer the instance's printer page stores (as the program does when it loads
    // the lists), written into its store while it runs.
    void storeDefaultPrinter(Instance* instance, int printerId)
    {
        const QString connection = QStringLiteral("road-client-store");
        {
            QSqlDatabase store = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            store.setDatabaseName(instance->home.filePath(QStringLiteral("TavrinPrint_Data/u")));
            store.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            ASSERT_TRUE(store.open());
            QSqlQuery query(store);
            ASSERT_TRUE(
                query.prepare(QStringLiteral("insert or replace into user_setting (id, setting_str) values(?, ?)")));
            query.addBindValue(3000);
            query.addBindValue(QString::fromLatin1(
                QStringLiteral("{\"printerId\": %1, \"flag\": \"follow\"}").arg(printerId).toUtf8().toBase64()));
            ASSERT_TRUE(query.exec()) << qPrintable(query.lastError().text());
        }
        QSqlDatabase::removeDatabase(connection);
    }

    // A PDF of numbered A4 pages among the test's files.
    QString numberedPages(const QString& name, int pages)
    {
        const QString pdf = m_sockets.filePath(name);
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        for (int page = 1; page <= pages; ++page) {
            if (page > 1) {
                writer.newPage();
            }
            painter.drawText(QRect(0, 0, writer.width(), writer.height()), Qt::AlignCenter, QString::number(page));
        }
        return pdf;
    }

    // The client's scheduler's log, the client's log and output, for a failure's message.
    QString clientStory()
    {
        return QStringLiteral("client scheduler:\n") + m_clientCups.errorLog() + QStringLiteral("\nclient log:\n")
            + m_client.log() + QStringLiteral("\nclient output:\n") + m_client.outputSoFar();
    }

    // The client runs without a default printer, on a scheduler of its own that has the
    // virtual printer's queue for the default printer; account signs in on it.
    void startClientWithoutDefaultPrinter(const Account& account)
    {
        ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
        ASSERT_NO_FATAL_FAILURE(shareQueueAs(BOB_PRINTER, BOB));
        m_clientCupsServer = m_sockets.filePath(QStringLiteral("client-cupsd.sock"));
        ASSERT_NO_FATAL_FAILURE(startProgram(&m_client, false));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_client.namespacePid() != 0; }, WAIT_MS));
        ASSERT_NO_FATAL_FAILURE(startClientScheduler(0));
        ASSERT_TRUE(QFile::link(m_clientCups.socketPath(), m_clientCupsServer));
        ASSERT_NO_FATAL_FAILURE(signIn(&m_client, account));
    }

    // The records and both programs' logs, for a failure's message.
    QString roadStory()
    {
        return QStringLiteral("records: %1\nclient log:\n%2\nhost log:\n%3")
            .arg(QString::fromUtf8(QJsonDocument(spoolRecords()).toJson()), m_client.log(), m_host.log());
    }

    QJsonDocument getJson(const QString& path) { return request(m_service.baseUrl() + path, "GET"); }
    QJsonDocument post(const QString& path, const QByteArray& form)
    {
        return request(m_service.baseUrl() + path, "POST", form, QStringLiteral("application/x-www-form-urlencoded"));
    }

    QJsonDocument request(const QString& url,
        const QByteArray& verb,
        const QByteArray& body = QByteArray(),
        const QString& type = QString())
    {
        QNetworkRequest request { QUrl(url) };
        if (!type.isEmpty()) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, type);
        }
        QNetworkReply* reply = m_network.sendCustomRequest(request, verb, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(TOOL_TIMEOUT_MS, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        delete reply;
        return document;
    }

    QElapsedTimer m_clock;
    QTemporaryDir m_sockets;
    QString m_hidden;
    QString m_clientCupsServer;
    // The host runs with tests/app/cups_cutoff.c preloaded.
    bool m_cutOffHost = false;
    // The client's cache folder (its spool folder) is kept across its restarts, as on a machine.
    bool m_clientKeepsCache = false;
    // The client's packing of every job starts this late (TAVRIN_PACK_DELAY_MS; 0: at once).
    int m_clientPackDelayMs = 0;
    // The client waits this long for a sent job's result (TAVRIN_SENT_JOB_LIFETIME_MS; 0: a day).
    int m_clientSentJobLifetimeMs = 0;
    // The client waits this many ticks for the host's answer (TAVRIN_ANSWER_WAIT_TICKS; 0: 30).
    int m_clientAnswerWaitTicks = 0;
    // The client waits this long for the host's download after its 102 (TAVRIN_FILE_READY_WAIT_MS;
    // 0: CLIENT_FILE_READY_WAIT_MS).
    int m_clientFileReadyWaitMs = 0;
    // The host sends no result of a job's end (TAVRIN_HOST_SENDS_NO_RESULT).
    bool m_hostSendsNoResult = false;
    // Every request of the client declares this "zip_bytes" (TAVRIN_DECLARED_ZIP_BYTES; -1: its
    // archive's own size).
    qint64 m_clientDeclaredZipBytes = -1;
    // The client's config.ini names this upload limit (0: it names none).
    qint64 m_clientUploadLimit = 0;
    PrintServiceProcess m_service;
    FaultProxyProcess m_proxy;
    PomeloServerProcess m_chat;
    PrivateCupsd m_cups;
    // The client's own scheduler with the virtual printer's queue (startClientScheduler).
    const QString VIRTUAL_QUEUE = QStringLiteral("TavrinVirtual");
    PrivateCupsd m_clientCups;
    std::vector<std::unique_ptr<QProcess>> m_relays;
    Instance m_client;
    Instance m_host;
    QNetworkAccessManager m_network;
};

} // namespace

TEST_F(PrintRoad, PagesFromTheClientComeOutOnTheHostsQueueAndAGoneHostTimesOut)
{
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
    ASSERT_NO_FATAL_FAILURE(shareQueueAs(BOB_PRINTER, BOB));
    // The client loads its printer lists at sign-in, so after the printer was pointed at the host.
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, ALICE, false));

    constexpr int pages = 3;
    ASSERT_NO_FATAL_FAILURE(printFromClient(pages, BOB_PRINTER));
    QJsonObject record;
    const bool ended = QTest::qWaitFor(
        [&] {
            const QJsonArray records = spoolRecords();
            record = records.isEmpty() ? QJsonObject() : records.last().toObject();
            const int status = record.value(QStringLiteral("status")).toInt();
            return status == 2 || status == 3;
        },
        ROAD_WAIT_MS);
    ASSERT_TRUE(ended) << "no printed record: " << QJsonDocument(spoolRecords()).toJson().constData()
                       << "\nclient log:\n"
                       << qPrintable(m_client.log()) << "\nhost log:\n"
                       << qPrintable(m_host.log());
    EXPECT_EQ(spoolRecords().size(), 1);
    EXPECT_EQ(record.value(QStringLiteral("status")).toInt(), 2) << "host log:\n"
                                                                 << qPrintable(m_host.log()) << "\nhost output:\n"
                                                                 << qPrintable(m_host.outputSoFar());
    EXPECT_EQ(record.value(QStringLiteral("added_by")).toString(), ALICE.email);
    EXPECT_EQ(record.value(QStringLiteral("updated_by")).toString(), BOB.email);

    ASSERT_TRUE(m_cups.waitUntilIdle(QUEUE));
    const PrintedPages printed = readPrintedPostScript(m_cups.outputFile(QUEUE));
    EXPECT_EQ(printed.count, pages) << qPrintable(printed.error);
    // The job's paper (A4, portrait) on every sheet, and on each its own page: drawn (the big
    // page number and the frame are dark), and unlike the others.
    for (const QSizeF& size : printed.sizes) {
        EXPECT_EQ(size, pointsFromMillimetres(210, 297));
    }
    QList<QImage> sheets;
    for (int page = 1; page <= printed.count; ++page) {
        const QImage sheet = renderPdfPage(m_cups.outputFile(QUEUE) + QStringLiteral(".pdf"), page);
        ASSERT_FALSE(sheet.isNull()) << "page " << page;
        EXPECT_GT(darkShare(sheet), 0.01) << "page " << page << " is blank";
        EXPECT_FALSE(sheets.contains(sheet)) << "page " << page << " repeats an earlier one";
        sheets << sheet;
    }
    // The archive and its unpacked folder are gone from the host (the job's download folder
    // stays until the next start empties "Temp_Locals/").
    const QDir downloads(m_host.home.path() + QStringLiteral("/TavrinPrint_Data/Temp_Locals"));
    QStringList leftFiles;
    for (const QString& folder : downloads.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        for (const QString& name :
            QDir(downloads.filePath(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            leftFiles << folder + QLatin1Char('/') + name;
        }
    }
    EXPECT_TRUE(leftFiles.isEmpty()) << qPrintable(leftFiles.join(QLatin1Char('\n')));

    // The host goes away: the next request is never answered, and the client gives up on it
    // after its 30 ticks of a second.
    m_host.stop();
    ASSERT_NO_FATAL_FAILURE(printFromClient(1, BOB_PRINTER));
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_client.log().contains(PrintRequestActionDataDriver::TIMEOUT_MESSAGE); }, TIMEOUT_WAIT_MS))
        << "client log:\n"
        << qPrintable(m_client.log());
    EXPECT_GE(waited.elapsed(), 29000);
}

TEST_F(PrintRoad, AHostWithoutQuotaLeftAnswersThreeAndPrintsNothing)
{
    ASSERT_NO_FATAL_FAILURE(expectRefused(CAROL, CAROL_PRINTER, ALICE, QStringLiteral("3")));
    EXPECT_TRUE(m_host.log().contains(PrintServerSideRequestHandler::QUOTA_TEXT)) << qPrintable(m_host.log());
}

TEST_F(PrintRoad, AHostRefusesASenderWithoutPermission)
{
    // Carol sees bob's printer while she follows him; the follow ends before she prints, and
    // nothing else relates the two.
    ASSERT_NO_FATAL_FAILURE(setFollowing(CAROL, BOB, true));
    ASSERT_NO_FATAL_FAILURE(
        expectRefused(BOB, BOB_PRINTER, CAROL, QStringLiteral("1"), [this] { setFollowing(CAROL, BOB, false); }));
    EXPECT_FALSE(m_host.log().contains(PrintServerSideRequestHandler::QUOTA_TEXT)) << qPrintable(m_host.log());
}

namespace {

// What the client tells the user at a job's end, as the printer host reports it or finds the
// permission unconfirmed.
const QString PRINTED_NOTICE = QStringLiteral("打印完成");
const QString FAILED_NOTICE = QStringLiteral("打印失败：%1");
const QString UNCONFIRMED_NOTICE = QStringLiteral("主机端暂时无法确认打印权限，请稍后重新打印。");
// What the client tells the user of a job that waits in the host's stopped queue.
const QString WAITING_NOTICE = QStringLiteral("打印任务在主机端等待打印：主机端打印机已暂停");
// What the client tells the user of a job that prints no page on the host's queue.
const QString STALLED_NOTICE = QStringLiteral("打印任务在主机端等待打印：主机端打印机没有开始打印");
// A device nobody listens on: the scheduler's socket backend keeps trying to connect.
const QString UNREACHABLE_DEVICE = QStringLiteral("socket://127.0.0.1:9");
// A printer alice sees (carol's, same LAN), pointed at bob's program under a queue and a
// driver it does not have: a printer that host does not share.
constexpr int UNSHARED_PRINTER = CAROL_PRINTER;
// Once a job's record or the client's log shows its end, how long the rest may take.
constexpr int SETTLE_MS = 15000;
// How long the stalled permission check holds the host while the chat server goes away.
constexpr int CHAT_STALL_SECONDS = 10;
// How long the client is cut off from the chat in the scenario that outlasts its wait for
// the host's download (CLIENT_FILE_READY_WAIT_MS).
constexpr int CLIENT_OFFLINE_MS = 2 * CLIENT_FILE_READY_WAIT_MS;
// The client's wait for a sent job's result, a day in use, when a host sends none.
constexpr int CLIENT_SENT_JOB_LIFETIME_MS = 20000;
// The ticks the client waits for the host's answer where the chat server restarts in between:
// past anything a restart takes on a busy machine (it waits 30 in use).
constexpr int CLIENT_ANSWER_WAIT_TICKS = ROAD_WAIT_MS / 1000;
// The client's wait for the host's download where the chat server is away when the 102 is due:
// the time it is away and past anything its restart takes on a busy machine.
constexpr int CLIENT_FILE_READY_WAIT_PAST_RESTART_MS = CHAT_STALL_SECONDS * 1000 + ROAD_WAIT_MS;
// How long the upload is held, so that the host can be halted before the 102 arrives.
constexpr int UPLOAD_HOLD_SECONDS = 5;
const QString MARKED_DOCUMENT = QStringLiteral("Road#netprinter#TV#marks");
// A user other than the programs' own (root's): nobody.
const QString OTHER_UID = QStringLiteral("65534");
// Another local user of the host's scheduler, and the queue of that user's jobs there.
const char* const OTHER_USER = "nobody";
const QString OTHERS_QUEUE = QStringLiteral("OthersDesk");

enum class Fault {
    TitleMarkers, // the document name holds the datagram's field markers
    ForeignSender, // another user's datagram names a job folder of the user's, then the user prints
    QueueStopped, // the host's queue is stopped, and enabled once the sender heard that the job waits
    QueueCancelledWhilePaused, // as QueueStopped, but the job is cancelled on the host's queue instead
    QueueRejecting, // the host's queue rejects jobs
    DownloadCut, // every download of the archive breaks off in the middle
    DownloadFails, // every download of the archive is answered 500
    Unshared, // the printer names the host, which does not share it
    VerifyFails, // the host's permission check is answered 500
    VerifyStalls, // the host's permission check is never answered
    ChatKilled, // the chat server ends while the client waits for the host's answer
    HostKilled, // the host ends while it downloads the archive, then starts and signs in again
    ServiceDown, // the print service answers 500 to the permission check and to the first three record writes
    SenderRestarted, // the client ends while the host checks its request (10 s), then starts and signs in again
    ChatDownDuringUpload, // the chat server ends while the client uploads, and is back 10 s later
    UploadServiceRestarts, // the upload is answered 500, and so are the next two record writes
    HostKilledBeforeDocument, // the host is killed once its queue created the job, before the document goes
    HostKilledAfterDocument, // the host is killed once its queue accepted the document, before it hears so
    UploadHtml500, // the upload is answered 500 with an HTML page
    UploadCut, // the upload's answer breaks off in the middle
    UploadStalls, // the upload is never answered
    DownloadFlipped, // every download of the archive arrives with one byte inverted
    DownloadGarbled, // every download of the archive arrives as noise of its length
    HostDiskFull, // the host's download folder is a 16 KiB file system
    HostCupsdHalted, // the host's cupsd is stopped (SIGSTOP) while the job comes, and goes on 10 s later
    ChatDownWhileAsking, // the chat server ends while the host checks the request, and is back before the answer
    DatagramRepeated, // the virtual printer's datagram comes again while the job is on its way
    BackToBack, // two jobs, the second once the first was taken
    AtOnce, // ten jobs at the same moment
    HundredPages, // a job of 100 pages
    SenderRestartedAfter102, // the chat server is down when the 102 goes; the client ends, then both come back
    RecordAddLate, // the client's record add reaches the service 15 s late, after the host's status
    SenderJournalFull, // the client's journal folder is a full 4 KiB file system
    SenderOffline, // the client loses its chat once its 102 is on its way, for longer than its wait
    HostSignsOutHoldingResult, // the host prints while the client is offline, signs out and in again
    QueueDeleted, // the host's queue is deleted while the job waits in it, then added again empty
    PrinterUnreachable, // the host's queue prints to a closed port: the job prints no page, and is cancelled
    HostSignsOutWhilePrinting, // the host signs out while its queue holds the job, which prints meanwhile
    HostRecordWriteSpoilt, // the host ends with its record write kept, and the kept file is spoilt before it starts
    QueueJobIdReused, // the host's scheduler starts afresh while the job waits, and a local job gets its id and prints
    HostSendsNoResult, // the host writes the record itself and sends no result; the client's day is short
    OthersHoldAllSubscriptions, // another local user holds every subscription the host's scheduler allows
    OthersJobsEndWhileHostDown, // the job prints while the host is down, then 150 other jobs end before it is back
    ArchiveLargerThanDeclared, // the client declares an archive of 1 byte and uploads its whole archive
};

struct Scenario
{
    const char* name;
    Fault fault;
    int status; // the record's last status: 2 printed, 3 failed
    QString notice; // the client's last word on the job
    int jobs = 1; // each ends the same way
    int pages = 1;
};

// A request to the print service the fault proxy spoils: the next times requests whose path
// begins with prefix (0: every one); delaySeconds for a stall that ends.
struct ProxyFault
{
    QString prefix;
    FaultProxyProcess::Action action;
    int times = 1;
    int delaySeconds = -1;
};

// What the fault proxy does to the print service's requests in a scenario.
std::vector<ProxyFault> proxyFaultsOf(Fault fault)
{
    using Action = FaultProxyProcess::Action;
    const QString download = QStringLiteral("upload/");
    const QString upload = QStringLiteral("index/upload");
    const QString verify = QStringLiteral("user/print_verify");
    switch (fault) {
    case Fault::DownloadCut:
        return { { download, Action::Cut, 0 } };
    case Fault::DownloadFails:
        return { { download, Action::Fail, 0 } };
    case Fault::DownloadFlipped:
        return { { download, Action::Flip, 0 } };
    case Fault::DownloadGarbled:
        return { { download, Action::Garble, 0 } };
    case Fault::HostKilled:
        return { { download, Action::Stall, 0 } };
    case Fault::VerifyFails:
        return { { verify, Action::Fail } };
    case Fault::VerifyStalls:
        return { { verify, Action::Stall } };
    case Fault::SenderRestarted:
    case Fault::ChatKilled:
    case Fault::ChatDownWhileAsking:
        return { { verify, Action::Stall, 1, CHAT_STALL_SECONDS } };
    case Fault::ServiceDown:
        return { { verify, Action::Fail }, { QStringLiteral("spool/"), Action::Fail, 3 } };
    case Fault::UploadServiceRestarts:
        return { { upload, Action::Fail }, { QStringLiteral("spool/update"), Action::Fail, 2 } };
    case Fault::ChatDownDuringUpload:
        return { { upload, Action::Stall, 1, 3 } };
    case Fault::SenderOffline:
        return { { upload, Action::Stall, 1, UPLOAD_HOLD_SECONDS } };
    case Fault::HostSignsOutHoldingResult:
        return { { download, Action::Stall, 1, UPLOAD_HOLD_SECONDS } };
    case Fault::UploadHtml500:
        return { { upload, Action::Html500 } };
    case Fault::UploadCut:
        return { { upload, Action::Cut } };
    case Fault::UploadStalls:
        return { { upload, Action::Stall } };
    case Fault::SenderRestartedAfter102:
        return { { upload, Action::Stall, 1, 3 } };
    case Fault::RecordAddLate:
        return { { QStringLiteral("spool/add"), Action::Stall, 1, 15 } };
    case Fault::HostRecordWriteSpoilt:
        return { { QStringLiteral("spool/update"), Action::Fail, 0 } };
    default:
        return {};
    }
}

// Built on first use: the program's texts are statics of another library.
const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> table {
        { "title-markers", Fault::TitleMarkers, 2, PRINTED_NOTICE },
        { "foreign-sender", Fault::ForeignSender, 2, PRINTED_NOTICE },
        { "queue-stopped", Fault::QueueStopped, 2, PRINTED_NOTICE },
        { "queue-cancelled-while-paused",
            Fault::QueueCancelledWhilePaused,
            3,
            FAILED_NOTICE.arg(QStringLiteral("打印任务在主机端被取消")) },
        { "queue-rejecting", Fault::QueueRejecting, 3, FAILED_NOTICE.arg(QStringLiteral("打印机拒绝了打印任务")) },
        { "download-cut", Fault::DownloadCut, 3, FAILED_NOTICE.arg(QStringLiteral("下载打印文件失败")) },
        { "download-500", Fault::DownloadFails, 3, FAILED_NOTICE.arg(QStringLiteral("下载打印文件失败")) },
        { "unshared-printer",
            Fault::Unshared,
            3,
            PrintRequestActionDataDriver::PermissionMessage(QStringLiteral("2")) },
        { "verify-500", Fault::VerifyFails, 3, UNCONFIRMED_NOTICE },
        { "verify-stalls", Fault::VerifyStalls, 3, UNCONFIRMED_NOTICE },
        { "chat-killed", Fault::ChatKilled, 3, PrintRequestActionDataDriver::TIMEOUT_MESSAGE },
        // Its sender answers the download's start: the restarted host downloads it again and prints it.
        { "host-killed", Fault::HostKilled, 2, PRINTED_NOTICE },
        { "service-down", Fault::ServiceDown, 3, UNCONFIRMED_NOTICE },
        // Its next run asks the host again with the same uuid: printed once, its record added once.
        { "sender-restarted", Fault::SenderRestarted, 2, PRINTED_NOTICE },
        { "chat-down-during-upload", Fault::ChatDownDuringUpload, 2, PRINTED_NOTICE },
        { "upload-service-restarts",
            Fault::UploadServiceRestarts,
            3,
            QStringLiteral("打印失败：打印服务出错（Server error.）") },
        { "host-killed-before-document",
            Fault::HostKilledBeforeDocument,
            3,
            FAILED_NOTICE.arg(QStringLiteral("主机端程序在打印时退出")) },
        { "host-killed-after-document", Fault::HostKilledAfterDocument, 2, PRINTED_NOTICE },
        { "upload-html-500", Fault::UploadHtml500, 3, QStringLiteral("打印失败：打印服务出错（状态 500）") },
        { "upload-cut", Fault::UploadCut, 3, PrintRequestActionDataDriver::UPLOAD_FAILED_MESSAGE },
        { "upload-stalls", Fault::UploadStalls, 3, PrintRequestActionDataDriver::UPLOAD_FAILED_MESSAGE },
        { "download-flipped", Fault::DownloadFlipped, 3, FAILED_NOTICE.arg(QStringLiteral("打印文件无法读取")) },
        { "download-garbled", Fault::DownloadGarbled, 3, FAILED_NOTICE.arg(QStringLiteral("打印文件无法读取")) },
        // The host has no room for the archive and its pages: it refuses the job in its answer.
        { "host-disk-full", Fault::HostDiskFull, 3, FAILED_NOTICE.arg(QStringLiteral("主机端磁盘空间不足")) },
        { "host-cupsd-halted", Fault::HostCupsdHalted, 2, PRINTED_NOTICE },
        { "chat-down-while-asking", Fault::ChatDownWhileAsking, 2, PRINTED_NOTICE },
        { "datagram-repeated", Fault::DatagramRepeated, 2, PRINTED_NOTICE },
        { "two-back-to-back", Fault::BackToBack, 2, PRINTED_NOTICE, 2 },
        { "ten-at-once", Fault::AtOnce, 2, PRINTED_NOTICE, 10 },
        { "hundred-pages", Fault::HundredPages, 2, PRINTED_NOTICE, 1, 100 },
        { "sender-restarted-after-102", Fault::SenderRestartedAfter102, 2, PRINTED_NOTICE },
        { "record-add-late", Fault::RecordAddLate, 2, PRINTED_NOTICE },
        { "sender-journal-full", Fault::SenderJournalFull, 3, PrintRequestActionDataDriver::NOT_JOURNALED_MESSAGE },
        { "sender-offline", Fault::SenderOffline, 2, PRINTED_NOTICE },
        { "host-signs-out-holding-result", Fault::HostSignsOutHoldingResult, 2, PRINTED_NOTICE },
        // Its end is the scheduler's event: cancelled with the queue, never "printed".
        { "queue-deleted", Fault::QueueDeleted, 3, FAILED_NOTICE.arg(QStringLiteral("打印任务在主机端被取消")) },
        { "host-signs-out-while-printing", Fault::HostSignsOutWhilePrinting, 2, PRINTED_NOTICE },
        { "host-record-write-spoilt", Fault::HostRecordWriteSpoilt, 2, PRINTED_NOTICE },
        // The completed job under its id is another's: ours is lost, never "printed".
        { "queue-job-id-reused", Fault::QueueJobIdReused, 3, FAILED_NOTICE.arg(HostQueueJobWatch::REASON_LOST) },
        // Printed, the record the host's: the client cannot know, and says so.
        { "host-sends-no-result",
            Fault::HostSendsNoResult,
            2,
            PrintRequestActionDataDriver::ResultUnknownMessage(QUEUE) },
        { "printer-unreachable",
            Fault::PrinterUnreachable,
            3,
            FAILED_NOTICE.arg(QStringLiteral("打印任务在主机端被取消")) },
        // A printed job's end is the scheduler's word on it, whatever others do there.
        { "others-hold-all-subscriptions", Fault::OthersHoldAllSubscriptions, 2, PRINTED_NOTICE },
        { "others-jobs-end-while-host-down", Fault::OthersJobsEndWhileHostDown, 2, PRINTED_NOTICE },
        // The host takes no more than the request declared: the download is cut off, nothing prints.
        { "archive-larger-than-declared",
            Fault::ArchiveLargerThanDeclared,
            3,
            FAILED_NOTICE.arg(PrinterServerWorker::REASON_LARGER_THAN_DECLARED) },
    };
    return table;
}

// Faults on the road of a job, one scenario after the other on the same two programs (a
// scenario that stops one starts it again). Each job must end printed exactly once or failed
// with its sender told, with the queue record's last status to match and nothing of the job
// left on either disk. TAVRIN_ROAD_SCENARIOS (names, comma-separated) runs only some.
class PrintRoadFaults : public PrintRoad
{
protected:
    // The road started with bob's queue stopped and a page of alice's waiting in it, as she has
    // been told.
    void startWithAJobWaitingInTheStoppedQueue()
    {
        ASSERT_NO_FATAL_FAILURE(startRoad());
        ASSERT_NO_FATAL_FAILURE(cupsTool(QStringLiteral("cupsdisable")));
        ASSERT_NO_FATAL_FAILURE(printFromClient(1, BOB_PRINTER));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_client.log().contains(WAITING_NOTICE); }, ROAD_WAIT_MS))
            << qPrintable(roadStory());
    }

    // The road started, a page of alice's for bob's printer, its upload held for that long.
    void printWithTheUploadHeld(int seconds)
    {
        ASSERT_NO_FATAL_FAILURE(startRoad());
        ASSERT_NO_FATAL_FAILURE(addFault(QStringLiteral("index/upload"), FaultProxyProcess::Action::Stall, 1, seconds));
        ASSERT_NO_FATAL_FAILURE(printFromClient(1, BOB_PRINTER));
        ASSERT_TRUE(waitForHit(QStringLiteral("index/upload"))) << "no upload";
    }

    void startRoad()
    {
        m_cutOffHost = true;
        ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
        ASSERT_NO_FATAL_FAILURE(shareQueues());
        ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, ALICE, false));
    }

    void shareQueues()
    {
        ASSERT_NO_FATAL_FAILURE(shareQueueAs(BOB_PRINTER, BOB));
        ASSERT_NO_FATAL_FAILURE(
            shareQueueAs(UNSHARED_PRINTER, BOB, QStringLiteral("RetiredQueue"), QStringLiteral("RetiredDriver")));
    }

    void runScenario(const Scenario& scenario)
    {
        const int records = spoolRecords().size();
        const int uploads = getJson(QStringLiteral("__test/uploads")).array().size();
        const int lastJob = m_cups.lastJobAttribute(QUEUE, "job-id").toInt();
        const int logStart = m_client.log().size();
        const int hostLogStart = m_host.log().size();
        const auto clientLog = [&] { return m_client.log().mid(logStart); };

        QString foreignFolder;
        QList<int> othersSubscriptions;
        for (const ProxyFault& fault : proxyFaultsOf(scenario.fault)) {
            ASSERT_NO_FATAL_FAILURE(addFault(fault.prefix, fault.action, fault.times, fault.delaySeconds));
        }
        switch (scenario.fault) {
        case Fault::ForeignSender:
            ASSERT_NO_FATAL_FAILURE(sendForeignDatagram(&foreignFolder));
            break;
        case Fault::QueueStopped:
        case Fault::QueueCancelledWhilePaused:
        case Fault::QueueDeleted:
        case Fault::HostSignsOutWhilePrinting:
        case Fault::QueueJobIdReused:
            ASSERT_NO_FATAL_FAILURE(cupsTool(QStringLiteral("cupsdisable")));
            break;
        case Fault::HostSendsNoResult:
            // Both programs start again: the host to send no result, the client to wait for
            // one a short day.
            m_hostSendsNoResult = true;
            m_clientSentJobLifetimeMs = CLIENT_SENT_JOB_LIFETIME_MS;
            ASSERT_NO_FATAL_FAILURE(restartPrograms());
            break;
        case Fault::ArchiveLargerThanDeclared:
            m_clientDeclaredZipBytes = 1;
            ASSERT_NO_FATAL_FAILURE(restartPrograms());
            break;
        case Fault::ChatDownWhileAsking:
            // However long the chat server takes to come back, the client's wait outlasts it.
            m_clientAnswerWaitTicks = CLIENT_ANSWER_WAIT_TICKS;
            m_client.stop();
            ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, ALICE, false));
            break;
        case Fault::ChatDownDuringUpload:
            // The same for the client's wait for the download after its 102.
            m_clientFileReadyWaitMs = CLIENT_FILE_READY_WAIT_PAST_RESTART_MS;
            m_client.stop();
            ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, ALICE, false));
            break;
        case Fault::PrinterUnreachable:
            ASSERT_NO_FATAL_FAILURE(setQueueDevice(UNREACHABLE_DEVICE));
            break;
        case Fault::QueueRejecting:
            ASSERT_NO_FATAL_FAILURE(cupsTool(QStringLiteral("cupsreject")));
            break;
        case Fault::HostKilledBeforeDocument:
            ASSERT_NO_FATAL_FAILURE(armCutOff(QByteArrayLiteral("before-document")));
            break;
        case Fault::HostKilledAfterDocument:
            ASSERT_NO_FATAL_FAILURE(armCutOff(QByteArrayLiteral("after-document")));
            break;
        case Fault::HostDiskFull:
            ASSERT_NO_FATAL_FAILURE(runInHost({ QStringLiteral("mount"),
                QStringLiteral("-t"),
                QStringLiteral("tmpfs"),
                QStringLiteral("-o"),
                QStringLiteral("size=16k,mode=0700"),
                QStringLiteral("road-full"),
                hostDownloads() }));
            break;
        case Fault::HostCupsdHalted:
            ASSERT_EQ(::kill(pid_t(m_cups.pid()), SIGSTOP), 0);
            break;
        case Fault::SenderJournalFull:
            ASSERT_NO_FATAL_FAILURE(fillClientJournal());
            break;
        case Fault::SenderRestarted:
            // Its spool folder, where the job's archive waits, outlives its restart.
            m_clientKeepsCache = true;
            m_client.stop();
            ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, ALICE, false));
            break;
        case Fault::OthersHoldAllSubscriptions:
            ASSERT_NO_FATAL_FAILURE(takeHostSubscriptions(&othersSubscriptions));
            break;
        case Fault::OthersJobsEndWhileHostDown:
            ASSERT_NO_FATAL_FAILURE(cupsTool(QStringLiteral("cupsdisable")));
            break;
        default:
            break;
        }
        const QString document = scenario.fault == Fault::TitleMarkers ? MARKED_DOCUMENT : DOCUMENT;
        const int printer = scenario.fault == Fault::Unshared ? UNSHARED_PRINTER : BOB_PRINTER;
        if (scenario.fault == Fault::AtOnce) {
            ASSERT_NO_FATAL_FAILURE(printAtOnceFromClient(scenario.jobs, scenario.pages, printer));
        } else {
            for (int job = 0; job < scenario.jobs; ++job) {
                QString folder;
                ASSERT_NO_FATAL_FAILURE(printFromClient(scenario.pages, printer, PAGE_DPI, document, &folder));
                if (scenario.fault == Fault::DatagramRepeated) {
                    ASSERT_NO_FATAL_FAILURE(repeatDatagram(folder, scenario.pages, printer, document));
                }
            }
        }

        if (scenario.fault == Fault::ChatKilled) {
            // The host holds the request, the chat server goes; the client gives up on it and
            // the chat server comes back for the next scenarios.
            ASSERT_TRUE(waitForHit(QStringLiteral("user/print_verify"))) << "no permission check";
            m_chat.stop();
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return clientLog().contains(PrintRequestActionDataDriver::TIMEOUT_MESSAGE); }, TIMEOUT_WAIT_MS));
            ASSERT_NO_FATAL_FAILURE(restartChat());
        } else if (scenario.fault == Fault::ChatDownDuringUpload) {
            // The 102 is due while the chat server is gone; when it is back, whichever program
            // enters first must not lose it to the other's absence.
            ASSERT_TRUE(waitForHit(QStringLiteral("index/upload"))) << "no upload";
            m_chat.stop();
            QTest::qWait(CHAT_STALL_SECONDS * 1000);
            ASSERT_NO_FATAL_FAILURE(restartChat());
        } else if (scenario.fault == Fault::SenderRestarted) {
            // The host holds the request; the client ends with the job pending and its
            // archive on disk, and its next run asks the host again (whichever answer reaches
            // it first lets it go on).
            ASSERT_TRUE(waitForHit(QStringLiteral("user/print_verify"))) << "no permission check";
            m_client.stop();
            clearFaults();
            ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, ALICE, false));
        } else if (scenario.fault == Fault::HostKilled) {
            ASSERT_TRUE(waitForHit(QStringLiteral("upload/"))) << "no download";
            m_host.stop();
            clearFaults();
            ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
            ASSERT_NO_FATAL_FAILURE(shareQueues());
        } else if (scenario.fault == Fault::SenderRestartedAfter102) {
            // The 102 goes while the chat server is away, and the client ends before it is
            // back: the next run has only its journal to send the 102 again.
            ASSERT_TRUE(waitForHit(QStringLiteral("index/upload"))) << "no upload";
            m_chat.stop();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return getJson(QStringLiteral("__test/uploads")).array().size() > uploads; }, WAIT_MS))
                << "the upload did not end";
            QTest::qWait(2000);
            m_client.stop();
            ASSERT_NO_FATAL_FAILURE(restartChat({ &m_host }));
            ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, ALICE, false));
        } else if (scenario.fault == Fault::SenderOffline) {
            // The host is halted from just before the upload's answer, so the 102 reaches it
            // before it can answer; then the client loses its chat, and the host goes on and
            // prints. The client is back only after its wait for the download's start. (The
            // chat server drops a session silent for two of its 3-s heartbeats: the host is
            // halted for less.)
            ASSERT_TRUE(waitForHit(QStringLiteral("index/upload"))) << "no upload";
            const qint64 host = programPid(m_host);
            ASSERT_NE(host, 0);
            QTest::qWait(UPLOAD_HOLD_SECONDS * 1000 - 1000);
            ASSERT_EQ(::kill(pid_t(host), SIGSTOP), 0);
            QTest::qWait(2500);
            cutClientChat();
            // The chat server has seen the client go by now.
            QTest::qWait(500);
            ASSERT_EQ(::kill(pid_t(host), SIGCONT), 0);
            ASSERT_FALSE(HasFatalFailure());
            QTest::qWait(CLIENT_OFFLINE_MS);
            ASSERT_NO_FATAL_FAILURE(restoreClientChat());
        } else if (scenario.fault == Fault::HostSignsOutHoldingResult) {
            // The client is offline once the host downloads the job and was told to print it; the
            // host prints, cannot deliver the result, signs out holding it and signs in again
            // before the client is back.
            ASSERT_TRUE(waitForHit(QStringLiteral("upload/"))) << "no download";
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return m_host.log().mid(hostLogStart).contains(QStringLiteral("HandleStartAnswer#job")); },
                WAIT_MS))
                << "the client did not answer the download's start";
            ASSERT_NO_FATAL_FAILURE(cutClientChat());
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const QJsonArray all = spoolRecords();
                    return all.size() > records && all.last().toObject().value(QStringLiteral("status")).toInt() == 2;
                },
                ROAD_WAIT_MS))
                << "the host did not print";
            // Its result was refused for the offline client (tried every 5 s).
            QTest::qWait(3000);
            ASSERT_NO_FATAL_FAILURE(signOutAndInAgain(&m_host, BOB));
            ASSERT_NO_FATAL_FAILURE(restoreClientChat());
        } else if (scenario.fault == Fault::QueueStopped || scenario.fault == Fault::QueueCancelledWhilePaused) {
            // Handed over, the job waits in the stopped queue: its sender hears so, and why,
            // and nothing more while it waits; its record stays 1.
            ASSERT_TRUE(QTest::qWaitFor([&] { return clientLog().contains(WAITING_NOTICE); }, ROAD_WAIT_MS))
                << "the sender did not hear that the job waits:\n"
                << qPrintable(clientLog()) << "\nhost log:\n"
                << qPrintable(m_host.log().mid(hostLogStart));
            QTest::qWait(2 * PrintServerSideRequestHandler::QUEUE_POLL_MS);
            EXPECT_EQ(m_cups.lastJobAttribute(QUEUE, "job-state").toStdString(), "pending");
            const QJsonArray waiting = spoolRecords();
            ASSERT_GT(waiting.size(), records);
            EXPECT_EQ(waiting.last().toObject().value(QStringLiteral("status")).toInt(), 1);
            EXPECT_FALSE(clientLog().contains(PRINTED_NOTICE));
            EXPECT_EQ(clientLog().count(QStringLiteral("HandleJobWaiting#")), 1) << "told once";
            if (scenario.fault == Fault::QueueStopped) {
                ASSERT_NO_FATAL_FAILURE(cupsTool(QStringLiteral("cupsenable")));
            } else {
                QProcess cancel;
                cancel.start(QStringLiteral("cancel"),
                    { QStringLiteral("-h"), m_cups.socketPath(), QStringLiteral("-a"), QUEUE });
                ASSERT_TRUE(cancel.waitForFinished(TOOL_TIMEOUT_MS));
                ASSERT_EQ(cancel.exitCode(), 0) << cancel.readAllStandardError().constData();
            }
        } else if (scenario.fault == Fault::QueueDeleted) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return clientLog().contains(WAITING_NOTICE); }, ROAD_WAIT_MS))
                << "the sender did not hear that the job waits:\n"
                << qPrintable(clientLog());
            QProcess remove;
            remove.start(
                QStringLiteral("lpadmin"), { QStringLiteral("-h"), m_cups.socketPath(), QStringLiteral("-x"), QUEUE });
            ASSERT_TRUE(remove.waitForFinished(TOOL_TIMEOUT_MS));
            ASSERT_EQ(remove.exitCode(), 0) << remove.readAllStandardError().constData();
            ASSERT_NO_FATAL_FAILURE(addRoadQueue());
        } else if (scenario.fault == Fault::HostSignsOutWhilePrinting) {
            // The job waits in the stopped queue; the host signs out, the queue prints it, and
            // its result is that login's: it reaches the sender once the host signs in again.
            ASSERT_TRUE(QTest::qWaitFor([&] { return clientLog().contains(WAITING_NOTICE); }, ROAD_WAIT_MS))
                << "the sender did not hear that the job waits:\n"
                << qPrintable(clientLog());
            ASSERT_NO_FATAL_FAILURE(signOut(&m_host));
            QTest::qWait(2000);
            ASSERT_NO_FATAL_FAILURE(cupsTool(QStringLiteral("cupsenable")));
            EXPECT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
            // The host's watch sees the end while nobody is signed in there.
            QTest::qWait(3 * PrintServerSideRequestHandler::QUEUE_POLL_MS + 2000);
            EXPECT_FALSE(clientLog().contains(PRINTED_NOTICE)) << "told under no login";
            ASSERT_NO_FATAL_FAILURE(signInAgain(&m_host, BOB));
        } else if (scenario.fault == Fault::HostRecordWriteSpoilt) {
            // The sender hears "printed" while the service refuses the host's record write; the
            // host ends with the write kept, and the kept file is spoilt before its next run.
            ASSERT_TRUE(QTest::qWaitFor([&] { return clientLog().contains(PRINTED_NOTICE); }, ROAD_WAIT_MS))
                << qPrintable(clientLog());
            const QString kept = m_host.home.path() + QStringLiteral("/TavrinPrint_Data/PrintRecordWrites");
            ASSERT_TRUE(QTest::qWaitFor([&] { return !QDir(kept).entryList(QDir::Files).isEmpty(); }, WAIT_MS));
            m_host.stop();
            for (const QString& name : QDir(kept).entryList(QDir::Files)) {
                QFile file(kept + QLatin1Char('/') + name);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write("{\"operation\":");
            }
            clearFaults();
            ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
            ASSERT_NO_FATAL_FAILURE(shareQueues());
        } else if (scenario.fault == Fault::QueueJobIdReused) {
            // The job waits in the stopped queue. While the host is halted, its scheduler
            // starts again without any job and numbering from the job's id: a local job gets
            // that id and prints. The host then finds a completed job under the id.
            ASSERT_TRUE(QTest::qWaitFor([&] { return clientLog().contains(WAITING_NOTICE); }, ROAD_WAIT_MS))
                << "the sender did not hear that the job waits:\n"
                << qPrintable(clientLog());
            const int ours = m_cups.lastJobAttribute(QUEUE, "job-id").toInt();
            ASSERT_GT(ours, lastJob);
            const QList<qint64> host = programsOf(m_host);
            for (const qint64 pid : host) {
                ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
            }
            QString error;
            ASSERT_TRUE(m_cups.restartWithoutJobs(ours, &error)) << qPrintable(error);
            ASSERT_NO_FATAL_FAILURE(printLocally());
            ASSERT_EQ(m_cups.lastJobAttribute(QUEUE, "job-id").toInt(), ours) << "the id was not given out again";
            ASSERT_NO_FATAL_FAILURE(cupsTool(QStringLiteral("cupsenable")));
            EXPECT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
            EXPECT_EQ(m_cups.jobStates(QUEUE).value(ours).toStdString(), "completed");
            for (const qint64 pid : host) {
                ASSERT_EQ(::kill(pid_t(pid), SIGCONT), 0);
            }
        } else if (scenario.fault == Fault::HostSendsNoResult) {
            // The host prints and writes record 2, and says nothing more: past the client's
            // day, the client does not know whether the job printed, and says so.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return clientLog().contains(scenario.notice); }, ROAD_WAIT_MS + CLIENT_SENT_JOB_LIFETIME_MS))
                << qPrintable(clientLog());
        } else if (scenario.fault == Fault::PrinterUnreachable) {
            // The job prints no page: after a minute its sender hears so, with the printer's
            // own word, and the job is cancelled there.
            ASSERT_TRUE(QTest::qWaitFor([&] { return clientLog().contains(STALLED_NOTICE); },
                ROAD_WAIT_MS + int(HostQueueJobWatch::WAITING_NOTICE_AFTER_MS)))
                << "the sender did not hear that the job prints nothing:\n"
                << qPrintable(clientLog()) << "\nhost log:\n"
                << qPrintable(m_host.log().mid(hostLogStart));
            EXPECT_FALSE(clientLog().contains(PRINTED_NOTICE));
            QProcess cancel;
            cancel.start(
                QStringLiteral("cancel"), { QStringLiteral("-h"), m_cups.socketPath(), QStringLiteral("-a"), QUEUE });
            ASSERT_TRUE(cancel.waitForFinished(TOOL_TIMEOUT_MS));
            ASSERT_EQ(cancel.exitCode(), 0) << cancel.readAllStandardError().constData();
        } else if (scenario.fault == Fault::OthersJobsEndWhileHostDown) {
            // The job waits in the stopped queue; the host ends, the job prints, and the ends of
            // 150 other jobs (more than a subscription keeps) come before the host is back.
            ASSERT_TRUE(QTest::qWaitFor([&] { return clientLog().contains(WAITING_NOTICE); }, ROAD_WAIT_MS))
                << "the sender did not hear that the job waits:\n"
                << qPrintable(clientLog());
            const int ours = m_cups.lastJobAttribute(QUEUE, "job-id").toInt();
            ASSERT_GT(ours, lastJob);
            m_host.stop();
            ASSERT_NO_FATAL_FAILURE(cupsTool(QStringLiteral("cupsenable")));
            EXPECT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
            EXPECT_EQ(m_cups.jobStates(QUEUE).value(ours).toStdString(), "completed");
            ASSERT_NO_FATAL_FAILURE(endOthersJobs(150));
            ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
            ASSERT_NO_FATAL_FAILURE(shareQueues());
        } else if (scenario.fault == Fault::HostCupsdHalted) {
            QTest::qWait(CHAT_STALL_SECONDS * 1000);
            ASSERT_EQ(::kill(pid_t(m_cups.pid()), SIGCONT), 0);
        } else if (scenario.fault == Fault::ChatDownWhileAsking) {
            // The host's answer is due once the chat server is back.
            ASSERT_TRUE(waitForHit(QStringLiteral("user/print_verify"))) << "no permission check";
            m_chat.stop();
            QTest::qWait(CHAT_STALL_SECONDS * 1000 / 3);
            ASSERT_NO_FATAL_FAILURE(restartChat());
        } else if (scenario.fault == Fault::HostKilledBeforeDocument
            || scenario.fault == Fault::HostKilledAfterDocument) {
            // The host ends by itself at the armed step and is started again.
            ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.namespacePid() == 0; }, ROAD_WAIT_MS))
                << "the host was not cut off: " << qPrintable(m_host.log().mid(hostLogStart));
            EXPECT_FALSE(QFile::exists(cutOffFile()));
            ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
            ASSERT_NO_FATAL_FAILURE(shareQueues());
        }

        // The job's end: its record closed, or the client's word on it; then the rest of it.
        const QStringList endTexts { scenario.notice,
            PRINTED_NOTICE,
            FAILED_NOTICE.arg(QString()),
            UNCONFIRMED_NOTICE,
            PrintRequestActionDataDriver::TIMEOUT_MESSAGE,
            PrintRequestActionDataDriver::UPLOAD_FAILED_MESSAGE,
            PrintRequestActionDataDriver::PRINTER_NOT_FOUND_MESSAGE,
            PrintRequestActionDataDriver::NO_DEFAULT_PRINTER_MESSAGE,
            PrintJobPacking::FAILURE_MESSAGE,
            PrintRequestActionDataDriver::PermissionMessage(QStringLiteral("1")),
            PrintRequestActionDataDriver::PermissionMessage(QStringLiteral("2")),
            PrintRequestActionDataDriver::PermissionMessage(QStringLiteral("x")) };
        // The records of the scenario's jobs, and the lowest of their statuses (0 while one is
        // missing).
        QJsonArray jobRecords;
        const auto recordStatus = [&] {
            const QJsonArray all = spoolRecords();
            jobRecords = QJsonArray();
            int lowest = all.size() >= records + scenario.jobs ? 3 : 0;
            for (int i = records; i < all.size(); ++i) {
                jobRecords.append(all.at(i));
                lowest = qMin(lowest, all.at(i).toObject().value(QStringLiteral("status")).toInt());
            }
            return lowest;
        };
        const auto told = [&] { return clientLog().count(scenario.notice) >= scenario.jobs; };
        // Past the client's own time-outs, the longest being the upload's.
        const int endWaitMs = scenario.fault == Fault::UploadStalls
            ? ROAD_WAIT_MS + iHttpUploadS::DEFAULT_TIMEOUT_SECONDS * 1000
            : ROAD_WAIT_MS;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                const QString log = clientLog();
                return recordStatus() >= 2 || std::any_of(endTexts.begin(), endTexts.end(), [&](const QString& text) {
                    return log.contains(text);
                });
            },
            endWaitMs));
        static_cast<void>(QTest::qWaitFor(
            [&] {
                return recordStatus() == scenario.status && told()
                    && std::all_of(jobRecords.begin(), jobRecords.end(), [&](const QJsonValue& record) {
                           return record.toObject().value(QStringLiteral("status")).toInt() == scenario.status;
                       });
            },
            // A status that came before its add is asked again with pauses up to a minute.
            scenario.fault == Fault::RecordAddLate ? SETTLE_MS + PrintQueueModelDriver::MAX_RETRY_MS : SETTLE_MS));
        const QString story = QStringLiteral("records: %1\nclient log:\n%2\nhost log:\n%3")
                                  .arg(QString::fromUtf8(QJsonDocument(jobRecords).toJson()),
                                      clientLog(),
                                      m_host.log().mid(hostLogStart));
        EXPECT_EQ(jobRecords.size(), scenario.jobs) << "one record for each job\n" << qPrintable(story);
        for (const QJsonValue& value : qAsConst(jobRecords)) {
            const QJsonObject record = value.toObject();
            EXPECT_EQ(record.value(QStringLiteral("status")).toInt(), scenario.status) << qPrintable(story);
            // The virtual printer keeps "#" out of the datagram's fields: the title arrives with "＃".
            EXPECT_EQ(record.value(QStringLiteral("file_name")).toString().toStdString(),
                QString(document).replace(QLatin1Char('#'), QChar(0xFF03)).toStdString());
        }
        EXPECT_TRUE(told()) << "the client does not say " << qPrintable(scenario.notice) << " for each job\n"
                            << qPrintable(story);
        if (scenario.fault == Fault::HostSendsNoResult) {
            EXPECT_FALSE(clientLog().contains(QStringLiteral("失败"))) << "a printed job told failed\n"
                                                                       << qPrintable(story);
        }
        if (scenario.fault == Fault::QueueJobIdReused) {
            EXPECT_FALSE(clientLog().contains(PRINTED_NOTICE)) << "another job's end told as ours\n"
                                                               << qPrintable(story);
        }

        // Nothing waits in the host's queue; a printed job went there once, and the job the
        // host created before it was cut off from its document is cancelled.
        EXPECT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
        const bool created = scenario.status == 2 || scenario.fault == Fault::HostKilledBeforeDocument
            || scenario.fault == Fault::QueueCancelledWhilePaused || scenario.fault == Fault::PrinterUnreachable
            || scenario.fault == Fault::QueueJobIdReused;
        QStringList newJobStates;
        const QMap<int, QString> states = m_cups.jobStates(QUEUE);
        for (auto it = states.upperBound(lastJob); it != states.end(); ++it) {
            newJobStates << it.value();
        }
        EXPECT_EQ(newJobStates.size(), created ? scenario.jobs : 0) << "jobs on the host's queue";
        for (const QString& state : qAsConst(newJobStates)) {
            // Under the reused id: the local job that printed.
            EXPECT_EQ(state.toStdString(),
                scenario.status == 2 || scenario.fault == Fault::QueueJobIdReused ? "completed" : "canceled");
        }
        if (scenario.status == 2 && scenario.pages > 1) {
            const PrintedPages printed = readPrintedPostScript(m_cups.outputFile(QUEUE));
            EXPECT_EQ(printed.count, scenario.pages) << qPrintable(printed.error);
        }
        if (scenario.fault == Fault::Unshared || scenario.fault == Fault::VerifyFails
            || scenario.fault == Fault::VerifyStalls || scenario.fault == Fault::ChatKilled
            || scenario.fault == Fault::ServiceDown || scenario.fault == Fault::SenderJournalFull) {
            EXPECT_EQ(getJson(QStringLiteral("__test/uploads")).array().size(), uploads) << "nothing is uploaded";
        }
        if (!foreignFolder.isEmpty()) {
            // Untouched by the program: still there with its page, left for the test to remove.
            const QString folder = inClient(foreignFolder);
            EXPECT_TRUE(QFile::exists(folder + QStringLiteral("1.bmp"))) << qPrintable(folder);
            QDir(folder).removeRecursively();
        }
        if (scenario.fault == Fault::SenderJournalFull) {
            ASSERT_NO_FATAL_FAILURE(runInClient({ QStringLiteral("umount"), clientJournal() }));
        }
        QStringList left;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                left = leftOnDisk();
                return left.isEmpty();
            },
            SETTLE_MS));
        EXPECT_TRUE(left.isEmpty()) << qPrintable(left.join(QLatin1Char('\n')));
        if (scenario.fault == Fault::HostDiskFull) {
            ASSERT_NO_FATAL_FAILURE(runInHost({ QStringLiteral("umount"), hostDownloads() }));
        }
        releaseHostSubscriptions(othersSubscriptions);
    }

    // A connection to the host's scheduler, closed with httpClose; null when it does not answer.
    http_t* connectHostCups() const
    {
        http_t* http = httpConnect2(QFile::encodeName(m_cups.socketPath()).constData(),
            0,
            nullptr,
            AF_UNSPEC,
            HTTP_ENCRYPTION_NEVER,
            1,
            TOOL_TIMEOUT_MS,
            nullptr);
        if (http != nullptr) {
            httpSetTimeout(http, TOOL_TIMEOUT_MS / 1000.0, nullptr, nullptr);
        }
        return http;
    }

    // Another local user takes subscriptions of the host's scheduler until it allows no more.
    void takeHostSubscriptions(QList<int>* taken)
    {
        http_t* http = connectHostCups();
        ASSERT_NE(http, nullptr);
        for (int made = 1; made > 0 && taken->size() < 1000;) {
            ipp_t* request = ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, OTHER_USER);
            ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
            ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr, "job-completed");
            ipp_t* response = cupsDoRequest(http, request, "/");
            ipp_attribute_t* id = ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER);
            made = cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE && id != nullptr ? ippGetInteger(id, 0) : 0;
            ippDelete(response);
            if (made > 0) {
                taken->append(made);
            }
        }
        httpClose(http);
        EXPECT_GT(taken->size(), 0);
        EXPECT_LT(taken->size(), 1000) << "the scheduler allows any number of subscriptions";
    }

    void releaseHostSubscriptions(const QList<int>& taken)
    {
        if (taken.isEmpty()) {
            return;
        }
        http_t* http = connectHostCups();
        ASSERT_NE(http, nullptr);
        for (const int id : taken) {
            ipp_t* request = ippNewRequest(IPP_OP_CANCEL_SUBSCRIPTION);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, OTHER_USER);
            ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
            ippDelete(cupsDoRequest(http, request, "/"));
        }
        httpClose(http);
    }

    // Jobs of another local user end on another queue of the host's scheduler (created and
    // cancelled, no document).
    void endOthersJobs(int count)
    {
        PrivateCupsdQueueOptions queue;
        queue.printToFile = true;
        QString error;
        ASSERT_TRUE(m_cups.addPdfQueue(OTHERS_QUEUE, queue, &error)) << qPrintable(error);
        http_t* http = connectHostCups();
        ASSERT_NE(http, nullptr);
        int ended = 0;
        for (int i = 0; i < count; ++i) {
            ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
            const QByteArray uri = "ipp://localhost/printers/" + OTHERS_QUEUE.toUtf8();
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, OTHER_USER);
            ipp_t* response = cupsDoRequest(http, request, "/");
            ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
            const int job = id != nullptr ? ippGetInteger(id, 0) : 0;
            ippDelete(response);
            if (job <= 0) {
                break;
            }
            request = ippNewRequest(IPP_OP_CANCEL_JOB);
            const QByteArray jobUri = QByteArrayLiteral("ipp://localhost/jobs/") + QByteArray::number(job);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, jobUri.constData());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, OTHER_USER);
            ippDelete(cupsDoRequest(http, request, "/"));
            if (cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) {
                ++ended;
            }
        }
        httpClose(http);
        ASSERT_EQ(ended, count) << cupsLastErrorString();
    }

    // The status writes the road's one record took, in order, as "<status> by <account>".
    QStringList statusWriters()
    {
        QStringList writes;
        const QJsonArray records = spoolRecords();
        if (records.size() == 1) {
            for (const QJsonValue& write : records.at(0).toObject().value(QStringLiteral("status_writes")).toArray()) {
                writes << QStringLiteral("%1 by %2")
                              .arg(write.toObject().value(QStringLiteral("status")).toInt())
                              .arg(write.toObject().value(QStringLiteral("by")).toString());
            }
        }
        return writes;
    }

    // The road's one record is closed with status, once, by account: its first write comes
    // within ROAD_WAIT_MS, and no other within SETTLE_MS after it.
    void expectRecordWrittenOnce(int status, const Account& account)
    {
        static_cast<void>(QTest::qWaitFor([&] { return !statusWriters().isEmpty(); }, ROAD_WAIT_MS));
        QTest::qWait(SETTLE_MS);
        const QStringList writes = statusWriters();
        std::printf("record writes: %d (%s)\n", int(writes.size()), qPrintable(writes.join(QStringLiteral(", "))));
        std::fflush(stdout);
        EXPECT_EQ(writes, QStringList { QStringLiteral("%1 by %2").arg(status).arg(account.email) })
            << qPrintable(roadStory());
    }

    // The road's job, waiting in the stopped queue, prints while bob is signed out on the host:
    // its sender is not told and its record not written meanwhile.
    void printWhileBobIsAway()
    {
        ASSERT_NO_FATAL_FAILURE(cupsTool(QStringLiteral("cupsenable")));
        EXPECT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
        // The host's watch sees the end while bob is away.
        QTest::qWait(3 * PrintServerSideRequestHandler::QUEUE_POLL_MS + 3000);
        ASSERT_EQ(spoolRecords().size(), 1) << qPrintable(roadStory());
        EXPECT_EQ(statusWriters(), QStringList()) << "written while bob was away";
        EXPECT_FALSE(m_client.log().contains(PRINTED_NOTICE)) << "told while bob was away";
    }

    // Bob signs in on the host again: the record of the road's printed job is written once, with
    // his token, and its sender was told with it (by the time the record settled).
    void expectToldWithBobsSignIn()
    {
        ASSERT_NO_FATAL_FAILURE(signInAgain(&m_host, BOB));
        expectRecordWrittenOnce(2, BOB);
        EXPECT_TRUE(m_client.log().contains(PRINTED_NOTICE)) << qPrintable(roadStory());
        EXPECT_EQ(m_cups.jobStates(QUEUE).size(), 1);
    }

    // Brings the road back to its start whatever a scenario left: no faults, nothing of
    // earlier jobs on disk, the queue enabled and accepting, the chat server and both programs
    // running.
    void restoreRoad()
    {
        clearFaults();
        for (const qint64 pid : programsOf(m_host)) {
            ::kill(pid_t(pid), SIGCONT);
        }
        if (m_clientChatCut) {
            ASSERT_NO_FATAL_FAILURE(restoreClientChat());
        }
        // Bob's daily quota counts permitted jobs; the table has more of them than a day allows.
        post(QStringLiteral("__test/new_day"), QByteArray());
        QFile::remove(cutOffFile());
        if (m_cups.pid() != 0) {
            ::kill(pid_t(m_cups.pid()), SIGCONT);
        }
        if (m_client.namespacePid() != 0) {
            QProcess::execute(QStringLiteral("nsenter"),
                { QStringLiteral("--target"),
                    QString::number(m_client.namespacePid()),
                    QStringLiteral("--mount"),
                    QStringLiteral("umount"),
                    QStringLiteral("-q"),
                    clientJournal() });
        }
        if (m_host.namespacePid() != 0) {
            QProcess::execute(QStringLiteral("nsenter"),
                { QStringLiteral("--target"),
                    QString::number(m_host.namespacePid()),
                    QStringLiteral("--mount"),
                    QStringLiteral("umount"),
                    QStringLiteral("-q"),
                    hostDownloads() });
        }
        for (const QString& folder : jobFolders()) {
            for (const QFileInfo& entry :
                QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
                // The running program's intake key and upload limit stay: without the key no job
                // is taken.
                if (entry.fileName() == QLatin1String(virtualprinter::INTAKE_KEY_FILE)
                    || entry.fileName() == QLatin1String(virtualprinter::UPLOAD_LIMIT_FILE)) {
                    continue;
                }
                static_cast<void>(
                    entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath()));
            }
        }
        if (m_cups.pid() != 0) {
            ASSERT_NO_FATAL_FAILURE(setQueueDevice(QUrl::fromLocalFile(m_cups.outputFile(QUEUE)).toString()));
        }
        for (const QString& tool : { QStringLiteral("cupsaccept"), QStringLiteral("cupsenable") }) {
            cupsTool(tool);
        }
        if (m_chat.pid() == 0) {
            ASSERT_NO_FATAL_FAILURE(restartChat());
        }
        if (m_host.namespacePid() == 0) {
            ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
            ASSERT_NO_FATAL_FAILURE(shareQueues());
        }
        if (m_hostSendsNoResult || m_clientSentJobLifetimeMs > 0 || m_clientDeclaredZipBytes >= 0
            || m_clientAnswerWaitTicks > 0 || m_clientFileReadyWaitMs > 0 || m_clientKeepsCache) {
            m_hostSendsNoResult = false;
            m_clientKeepsCache = false;
            m_clientSentJobLifetimeMs = 0;
            m_clientAnswerWaitTicks = 0;
            m_clientFileReadyWaitMs = 0;
            m_clientDeclaredZipBytes = -1;
            ASSERT_NO_FATAL_FAILURE(restartPrograms());
        }
    }

    // Both programs end and start again, signed in, with the settings of the moment.
    void restartPrograms()
    {
        m_client.stop();
        m_host.stop();
        ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
        ASSERT_NO_FATAL_FAILURE(shareQueues());
        ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, ALICE, false));
    }

    // A job of the host's own on its queue, printed with lp: a one-page PDF.
    void printLocally()
    {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString file = folder.filePath(QStringLiteral("local.pdf"));
        {
            QPdfWriter writer(file);
            QPainter painter(&writer);
            painter.drawText(100, 100, QStringLiteral("local"));
        }
        QProcess process;
        process.start(
            QStringLiteral("lp"), { QStringLiteral("-h"), m_cups.socketPath(), QStringLiteral("-d"), QUEUE, file });
        ASSERT_TRUE(process.waitForFinished(TOOL_TIMEOUT_MS));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    }

    // A job folder of the user's own with one page, which the program was never told of, and
    // a datagram for it to BOB_PRINTER sent from a socket of another user.
    // The host's download folder ("Temp_Locals/"), as the host and the test see it.
    QString hostDownloads() const { return m_host.home.path() + QStringLiteral("/TavrinPrint_Data/Temp_Locals"); }

    // The client's journal of sent jobs, as the client sees it.
    QString clientJournal() const
    {
        return m_client.home.path() + QStringLiteral("/TavrinPrint_Data/PrintSenderJobs");
    }

    // A full disk under the client's journal: a 4 KiB file system with no byte left.
    void fillClientJournal()
    {
        ASSERT_NO_FATAL_FAILURE(runInClient({ QStringLiteral("mkdir"), QStringLiteral("-p"), clientJournal() }));
        ASSERT_NO_FATAL_FAILURE(runInClient({ QStringLiteral("mount"),
            QStringLiteral("-t"),
            QStringLiteral("tmpfs"),
            QStringLiteral("-o"),
            QStringLiteral("size=4k,mode=0700"),
            QStringLiteral("road-journal-full"),
            clientJournal() }));
        QProcess fill;
        ASSERT_NO_FATAL_FAILURE(startInClient(&fill,
            { QStringLiteral("dd"),
                QStringLiteral("if=/dev/zero"),
                QStringLiteral("of=") + clientJournal() + QStringLiteral("/fill"),
                QStringLiteral("bs=4096"),
                QStringLiteral("count=4") }));
        ASSERT_TRUE(fill.waitForFinished(TOOL_TIMEOUT_MS));
    }

    // Runs a command to its end in the host's mount namespace.
    void runInHost(const QStringList& command)
    {
        const qint64 target = m_host.namespacePid();
        ASSERT_NE(target, 0) << "the host does not run";
        QProcess process;
        process.start(QStringLiteral("nsenter"),
            QStringList { QStringLiteral("--target"), QString::number(target), QStringLiteral("--mount") } + command);
        ASSERT_TRUE(process.waitForFinished(TOOL_TIMEOUT_MS)) << qPrintable(command.join(QLatin1Char(' ')));
        ASSERT_EQ(process.exitCode(), 0) << qPrintable(command.first()) << ": "
                                         << process.readAllStandardError().constData();
    }

    // The virtual printer's datagram for the job folder, as netprinter-send made it, sent
    // again to both ports from a socket of the user's bound to 127.0.0.1.
    void repeatDatagram(const QString& folder, int pages, int printerId, const QString& document)
    {
        ASSERT_FALSE(folder.isEmpty());
        virtualprinter::JobSettings settings;
        settings.paperSize = platform::DMPAPER_A4;
        settings.formName = QStringLiteral("A4");
        settings.color = true;
        settings.duplex = platform::DMDUP_SIMPLEX;
        settings.copies = 1;
        settings.dpi = PAGE_DPI;
        settings.document = document;
        settings.printerId = printerId;
        // With the running program's intake key, as the backend reads it.
        QFile key(inClient(platform::spoolFolderKey(platform::spoolFolder()))
            + QLatin1String(virtualprinter::INTAKE_KEY_FILE));
        ASSERT_TRUE(key.open(QIODevice::ReadOnly)) << qPrintable(key.fileName());
        settings.senderToken = virtualprinter::senderToken(QString::fromLatin1(key.readAll()));
        const QByteArray datagram = virtualprinter::jobDatagram(settings, folder, pages);
        for (const quint16 port : virtualprinter::PRODUCT_PORTS) {
            ASSERT_NO_FATAL_FAILURE(
                runInClient({ QStringLiteral("socat"),
                                QStringLiteral("-u"),
                                QStringLiteral("STDIN"),
                                QStringLiteral("UDP-SENDTO:127.0.0.1:%1,bind=127.0.0.1").arg(port) },
                    datagram));
        }
    }

    void armCutOff(const QByteArray& step)
    {
        QFile file(cutOffFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(step) == step.size()) << qPrintable(file.fileName());
    }

    void sendForeignDatagram(QString* folder)
    {
        const QString spool = platform::spoolFolderKey(platform::spoolFolder());
        *folder = spool + QStringLiteral("%1-foreign/").arg(QDateTime::currentMSecsSinceEpoch());
        ASSERT_TRUE(QDir().mkpath(inClient(*folder))) << qPrintable(inClient(*folder));
        for (const QString& made : { spool, *folder }) {
            ASSERT_TRUE(QFile::setPermissions(inClient(made), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        QImage page(105, 149, QImage::Format_RGB32);
        page.fill(Qt::white);
        ASSERT_TRUE(page.save(inClient(*folder) + QStringLiteral("1.bmp"), "BMP"));

        virtualprinter::JobSettings settings;
        settings.dpi = PAGE_DPI;
        settings.document = QStringLiteral("Foreign job");
        settings.printerId = BOB_PRINTER;
        const QByteArray datagram = virtualprinter::jobDatagram(settings, *folder, 1);
        for (const quint16 port : virtualprinter::PRODUCT_PORTS) {
            ASSERT_NO_FATAL_FAILURE(runInClient({ QStringLiteral("setpriv"),
                                                    QStringLiteral("--reuid=") + OTHER_UID,
                                                    QStringLiteral("--regid=") + OTHER_UID,
                                                    QStringLiteral("--clear-groups"),
                                                    QStringLiteral("socat"),
                                                    QStringLiteral("-u"),
                                                    QStringLiteral("STDIN"),
                                                    QStringLiteral("UDP-SENDTO:127.0.0.1:%1").arg(port) },
                datagram));
        }
    }

    // A path of the client's mount namespace, as the test reaches it.
    QString inClient(const QString& path) const
    {
        return QStringLiteral("/proc/%1/root").arg(m_client.namespacePid()) + path;
    }

    // Where jobs leave files: the client's spool folder (job folders, archives), and on both
    // sides "Temp_Locals/" (download folders), the journals of sent and hosted jobs and the
    // record writes waiting for the print service.
    QStringList jobFolders() const
    {
        QStringList folders;
        if (m_client.namespacePid() != 0) {
            folders << inClient(platform::spoolFolder());
        }
        for (const Instance* instance : { &m_client, &m_host }) {
            // Through the program's own mounts, where it runs (a scenario mounts over its folders).
            const qint64 pid = instance->namespacePid();
            const QString root = pid != 0 ? QStringLiteral("/proc/%1/root").arg(pid) : QString();
            for (const char* folder : { "Temp_Locals", "PrintHostJobs", "PrintSenderJobs", "PrintRecordWrites" }) {
                folders << root + instance->home.path() + QStringLiteral("/TavrinPrint_Data/") + QLatin1String(folder);
            }
        }
        return folders;
    }

    // What is left in those folders.
    QStringList leftOnDisk() const
    {
        QStringList left;
        for (const QString& folder : jobFolders()) {
            for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
                const QString path = QDir::cleanPath(folder + QLatin1Char('/') + name);
                // The running program's intake key and upload limit are no job's, and the host
                // keeps the entry of an ended job, closed, for the job's day, as it keeps that of a
                // job it allowed whose file never came (its sender may ask again within its day).
                if (name != QLatin1String(virtualprinter::INTAKE_KEY_FILE)
                    && name != QLatin1String(virtualprinter::UPLOAD_LIMIT_FILE) && !isKeptHostEntry(path)) {
                    left << path;
                }
            }
        }
        return left;
    }

    // Whether path is an entry of the host's book of a job that ended with its record closed, or of
    // one allowed and never downloaded.
    static bool isKeptHostEntry(const QString& path)
    {
        if (!path.contains(QLatin1String("/PrintHostJobs/"))) {
            return false;
        }
        QFile file(path);
        const QJsonDocument entry
            = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()) : QJsonDocument();
        return entry.object().value(QStringLiteral("closed")).toBool()
            || entry.object().value(QStringLiteral("state")).toString() == QLatin1String("allowed");
    }

    // The processes in the instance's network namespace whose command line starts with text.
    static QList<qint64> processesOf(const Instance& instance, const QByteArray& text)
    {
        QList<qint64> found;
        const qint64 init = instance.namespacePid();
        if (init == 0) {
            return found;
        }
        // The network namespace a process is in, as "net:[<inode>]".
        const auto netSpace = [](qint64 pid) {
            char target[64] = {};
            const QByteArray link = QStringLiteral("/proc/%1/ns/net").arg(pid).toLatin1();
            const ssize_t length = ::readlink(link.constData(), target, sizeof(target) - 1);
            return length > 0 ? QByteArray(target, int(length)) : QByteArray();
        };
        const QByteArray space = netSpace(init);
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number || pid == init || space.isEmpty() || netSpace(pid) != space) {
                continue;
            }
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().replace('\0', ' ').startsWith(text)) {
                found << pid;
            }
        }
        return found;
    }

    static QList<qint64> programsOf(const Instance& instance)
    {
        return processesOf(instance, QFile::encodeName(instance.install.filePath(PROGRAM_FILE)));
    }

    static qint64 programPid(const Instance& instance)
    {
        const QList<qint64> programs = programsOf(instance);
        return programs.size() == 1 ? programs.first() : 0;
    }

    // Ends the client's relay of the chat port, its connection with it: the client is offline
    // for the chat, and only for the chat, until restoreClientChat.
    void cutClientChat()
    {
        const QList<qint64> relays = processesOf(
            m_client, QByteArrayLiteral("socat -b 262144 TCP-LISTEN:") + QByteArray::number(m_chat.port()) + ',');
        ASSERT_FALSE(relays.isEmpty()) << "no chat relay in the client's namespaces";
        for (const qint64 pid : relays) {
            ::kill(pid_t(pid), SIGKILL);
        }
        m_clientChatCut = true;
        const qint64 since = m_clock.elapsed();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                m_client.outputSoFar();
                return m_client.lineAt(QStringLiteral("PC_EV_DISCONNECT"), since) >= 0
                    || m_client.lineAt(QStringLiteral("PC_EV_UNEXPECTED_DISCONNECT"), since) >= 0;
            },
            WAIT_MS))
            << "the client did not see its chat go";
    }

    // A new relay of the chat port in the client's network namespace (cutClientChat finds it
    // there too); the client connects again.
    void restoreClientChat()
    {
        const qint64 since = m_clock.elapsed();
        if (m_clientChatRelay) {
            stopProcess(m_clientChatRelay.get());
        }
        m_clientChatRelay = std::make_unique<QProcess>();
        m_clientChatRelay->start(QStringLiteral("nsenter"),
            { QStringLiteral("--target"),
                QString::number(m_client.namespacePid()),
                QStringLiteral("--net"),
                QStringLiteral("socat"),
                QStringLiteral("-b"),
                QStringLiteral("262144"),
                QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,fork,reuseaddr").arg(m_chat.port()),
                QStringLiteral("UNIX-CONNECT:%1").arg(socketFile(m_chat.port())) });
        ASSERT_TRUE(m_clientChatRelay->waitForStarted(10000));
        m_clientChatCut = false;
        ASSERT_TRUE(chatConnectedSince(&m_client, since, ROAD_WAIT_MS)) << "the client's chat did not connect again";
    }

    void TearDown() override
    {
        PrintRoad::TearDown();
        if (m_clientChatRelay) {
            stopProcess(m_clientChatRelay.get());
        }
    }

    // Signs the instance's program out through its user menu, then in again as account through
    // the login window, and waits until its chat is connected again.
    void signOutAndInAgain(Instance* instance, const Account& account)
    {
        ASSERT_NO_FATAL_FAILURE(signOut(instance));
        ASSERT_NO_FATAL_FAILURE(signInAgain(instance, account));
    }

    bool m_clientChatCut = false;
    std::unique_ptr<QProcess> m_clientChatRelay;

    // Starts the chat server again and waits until the programs' chats (by default both) have
    // connected to it.
    void restartChat(const QList<Instance*>& programs = {})
    {
        const qint64 since = m_clock.elapsed();
        QString error;
        ASSERT_TRUE(m_chat.start(false, &error)) << qPrintable(error);
        for (Instance* instance : programs.isEmpty() ? QList<Instance*> { &m_client, &m_host } : programs) {
            ASSERT_TRUE(chatConnectedSince(instance, since, WAIT_MS)) << "a program's chat did not connect again";
        }
    }

    void setQueueDevice(const QString& uri)
    {
        QProcess process;
        process.start(QStringLiteral("lpadmin"),
            { QStringLiteral("-h"), m_cups.socketPath(), QStringLiteral("-p"), QUEUE, QStringLiteral("-v"), uri });
        ASSERT_TRUE(process.waitForFinished(TOOL_TIMEOUT_MS));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    }

    // One of cupsaccept, cupsreject, cupsenable, cupsdisable on the test's queue.
    void cupsTool(const QString& tool)
    {
        QProcess process;
        process.start(tool, { QStringLiteral("-h"), m_cups.socketPath(), QUEUE });
        ASSERT_TRUE(process.waitForFinished(TOOL_TIMEOUT_MS)) << qPrintable(tool);
        ASSERT_EQ(process.exitCode(), 0) << qPrintable(tool) << ": " << process.readAllStandardError().constData();
    }

    void addFault(const QString& prefix, FaultProxyProcess::Action action, int times = 1, int delaySeconds = -1)
    {
        const QJsonDocument answer = request(m_proxy.controlUrl(),
            "POST",
            FaultProxyProcess::faultBody(prefix, action, times, delaySeconds),
            QStringLiteral("application/json"));
        ASSERT_TRUE(answer.object().contains(QStringLiteral("id"))) << answer.toJson().constData();
    }

    void clearFaults() { request(m_proxy.controlUrl(), "DELETE"); }

    // The host's clock of allowed and downloaded jobs runs that far ahead from now on.
    void setHostClockAhead(qint64 aheadMs)
    {
        QFile ahead(hostClockFile());
        ASSERT_TRUE(ahead.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ahead.write(QByteArray::number(aheadMs));
    }

    // Whether a request with the path prefix met a fault (within WAIT_MS).
    bool waitForHit(const QString& prefix)
    {
        return QTest::qWaitFor(
            [&] {
                const QJsonArray hits
                    = request(m_proxy.controlUrl(), "GET").object().value(QStringLiteral("hits")).toArray();
                return std::any_of(hits.begin(), hits.end(), [&](const QJsonValue& hit) {
                    return hit.toObject().value(QStringLiteral("path")).toString().startsWith(prefix);
                });
            },
            WAIT_MS);
    }
};

} // namespace

TEST_F(PrintRoadFaults, EveryJobEndsPrintedOnceOrWithItsSenderTold)
{
    ASSERT_NO_FATAL_FAILURE(startRoad());
    const QStringList only = qEnvironmentVariable("TAVRIN_ROAD_SCENARIOS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    // ctest runs the table as several entries at once, each its share of the rows.
    testentry::Rows rows;
    QString rowsError;
    ASSERT_TRUE(testentry::rows(&rows, &rowsError)) << qPrintable(rowsError);
    int index = -1;
    for (const Scenario& scenario : scenarios()) {
        ++index;
        if (!rows.includes(index)) {
            continue;
        }
        if (!only.isEmpty() && !only.contains(QString::fromLatin1(scenario.name))) {
            continue;
        }
        SCOPED_TRACE(scenario.name);
        const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int failuresBefore = result.total_part_count();
        QElapsedTimer took;
        took.start();
        runScenario(scenario);
        std::printf("scenario %s: %s, %.1f s\n",
            scenario.name,
            result.total_part_count() == failuresBefore ? "holds" : "FAILS",
            took.elapsed() / 1000.0);
        std::fflush(stdout);
        ASSERT_NO_FATAL_FAILURE(restoreRoad());
    }
}

// ---- a job and the logins of the programs it passes -----------------------------------

namespace {

// What the sender hears of a job whose host's login signed out after it allowed the job (made on
// first use: the program's texts are statics of another library).
QString hostSignedOutNotice()
{
    return FAILED_NOTICE.arg(PrintServerSideRequestHandler::REASON_SIGNED_OUT);
}
// How long the upload is held while the host's login changes (a sign-out and a sign-in through
// the windows).
constexpr int LOGIN_SWITCH_SECONDS = 30;

// The one record of the road, once it has the status (within ROAD_WAIT_MS); else the last seen.
QJsonObject recordWithStatus(const std::function<QJsonArray()>& records, int status)
{
    QJsonObject record;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            const QJsonArray all = records();
            record = all.size() == 1 ? all.at(0).toObject() : QJsonObject();
            return record.value(QStringLiteral("status")).toInt() == status;
        },
        ROAD_WAIT_MS));
    return record;
}

} // namespace

// Bob allows alice's job, then signs out, and carol signs in on the same program before alice's
// 102 arrives: nothing is downloaded or printed, alice hears why, and the record is closed with
// bob's token once he signs in again, never with carol's.
TEST_F(PrintRoadFaults, AJobAllowedUnderAHostLoginThatSignedOutIsRefusedAndItsSenderTold)
{
    ASSERT_NO_FATAL_FAILURE(printWithTheUploadHeld(LOGIN_SWITCH_SECONDS));
    ASSERT_NO_FATAL_FAILURE(signOut(&m_host));
    ASSERT_NO_FATAL_FAILURE(signInAgain(&m_host, CAROL));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_client.log().contains(hostSignedOutNotice()); },
        ROAD_WAIT_MS + LOGIN_SWITCH_SECONDS * 1000))
        << qPrintable(roadStory());
    QTest::qWait(SETTLE_MS / 3);
    EXPECT_TRUE(m_cups.jobStates(QUEUE).isEmpty()) << "printed under carol";
    EXPECT_FALSE(m_client.log().contains(PRINTED_NOTICE)) << qPrintable(roadStory());
    EXPECT_FALSE(m_host.log().contains(QStringLiteral("HandleDownNetFileTrans#fail"))) << "a download started";
    const QJsonArray records = spoolRecords();
    ASSERT_EQ(records.size(), 1) << qPrintable(roadStory());
    // The record is bob's to close: not carol's, nor the sender's (the host said so).
    EXPECT_EQ(statusWriters(), QStringList()) << qPrintable(roadStory());

    ASSERT_NO_FATAL_FAILURE(signOutAndInAgain(&m_host, BOB));
    expectRecordWrittenOnce(3, BOB);
    EXPECT_EQ(spoolRecords().at(0).toObject().value(QStringLiteral("status")).toInt(), 3);
}

// Bob allows alice's job, but its file comes after its time on the host (the host's clock passes
// it while the upload is held): the host answers at once that it came too late, nothing is
// downloaded or printed, and the record is closed once, by bob.
TEST_F(PrintRoadFaults, AFileThatComesAfterItsTimeOnTheHostIsAnsweredAtOnceAndItsRecordWrittenOnce)
{
    ASSERT_NO_FATAL_FAILURE(printWithTheUploadHeld(UPLOAD_HOLD_SECONDS));
    QFile ahead(hostClockFile());
    ASSERT_TRUE(ahead.open(QIODevice::WriteOnly));
    ahead.write(QByteArray::number(PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS + 10000));
    ahead.close();
    const QString lapsed = FAILED_NOTICE.arg(PrintServerSideRequestHandler::REASON_LAPSED);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_client.log().contains(lapsed); }, ROAD_WAIT_MS))
        << qPrintable(roadStory());
    expectRecordWrittenOnce(3, BOB);
    EXPECT_TRUE(m_cups.jobStates(QUEUE).isEmpty()) << "printed after its time";
    EXPECT_FALSE(m_client.log().contains(PRINTED_NOTICE));
    EXPECT_FALSE(m_host.log().contains(QStringLiteral("HandleDownNetFileTrans#fail"))) << "a download started";
}

// Bob allows alice's job and his program stops (SIGSTOP) past alice's wait for the download's
// start: alice is told the job failed, and it never prints, though bob's program goes on with
// her file still waiting in its input; its record is closed once, by her, and she hears nothing
// more of it.
TEST_F(PrintRoadFaults, AJobItsSenderGaveUpOnNeverPrintsWhenItsStoppedHostGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(printWithTheUploadHeld(UPLOAD_HOLD_SECONDS));
    const qint64 host = programPid(m_host);
    ASSERT_NE(host, 0);
    ASSERT_EQ(::kill(pid_t(host), SIGSTOP), 0);
    const QString silent = PrintRequestActionDataDriver::HOST_SILENT_MESSAGE;
    const bool toldFailed = QTest::qWaitFor([&] { return m_client.log().contains(silent); },
        UPLOAD_HOLD_SECONDS * 1000 + CLIENT_FILE_READY_WAIT_MS + WAIT_MS);
    // A few seconds more past the wait, as a late answer would come.
    QTest::qWait(3000);
    ASSERT_EQ(::kill(pid_t(host), SIGCONT), 0);
    ASSERT_TRUE(toldFailed) << qPrintable(roadStory());
    const int told = m_client.log().count(silent);

    expectRecordWrittenOnce(3, ALICE);
    EXPECT_TRUE(m_cups.jobStates(QUEUE).isEmpty()) << "printed after its sender was told it failed";
    EXPECT_FALSE(m_client.log().contains(PRINTED_NOTICE)) << qPrintable(roadStory());
    EXPECT_EQ(m_client.log().count(silent), told) << "told again";
    EXPECT_EQ(m_client.log().count(QStringLiteral("打印失败")), told) << qPrintable(roadStory());
}

// Print and leave. Alice's chat goes right after her 102 reached bob's program, which downloads
// the job and starts it while she is away; she is back only once the host's clock passed the
// five minutes an unanswered job used to wait there. Her program confirms the job then: it prints
// once, she is told once, and its record is written once, by bob.
TEST_F(PrintRoadFaults, AJobWhoseSenderWentAwayAfterItsUploadPrintsOnceItIsBack)
{
    ASSERT_NO_FATAL_FAILURE(printWithTheUploadHeld(UPLOAD_HOLD_SECONDS));
    // The host is halted from just before the upload's answer, so that the 102 reaches it before
    // it can start the download; then alice's chat goes (the host is halted for less than the
    // chat server's two missed heartbeats).
    const qint64 host = programPid(m_host);
    ASSERT_NE(host, 0);
    QTest::qWait(UPLOAD_HOLD_SECONDS * 1000 - 1000);
    ASSERT_EQ(::kill(pid_t(host), SIGSTOP), 0);
    QTest::qWait(2500);
    ASSERT_NO_FATAL_FAILURE(cutClientChat());
    QTest::qWait(500);
    ASSERT_EQ(::kill(pid_t(host), SIGCONT), 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m_host.log().contains(QStringLiteral("PrintOnceTold#job")); }, ROAD_WAIT_MS))
        << "the host did not download the job: " << qPrintable(roadStory());
    ASSERT_NO_FATAL_FAILURE(setHostClockAhead(PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS + 10000));
    // The host's look at its waiting jobs runs every QUEUE_POLL_MS.
    QTest::qWait(3 * PrintServerSideRequestHandler::QUEUE_POLL_MS + 2000);
    EXPECT_TRUE(statusWriters().isEmpty()) << "ended while its sender was away";

    ASSERT_NO_FATAL_FAILURE(restoreClientChat());
    expectRecordWrittenOnce(2, BOB);
    const QRegularExpression toldPrinted(QStringLiteral("HandleJobResult#[0-9a-f]{32} ") + PRINTED_NOTICE);
    EXPECT_EQ(m_client.log().count(toldPrinted), 1) << qPrintable(roadStory());
    EXPECT_FALSE(m_client.log().contains(QStringLiteral("打印失败"))) << qPrintable(roadStory());
    ASSERT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
    EXPECT_EQ(m_cups.jobStates(QUEUE).values(), QStringList { QStringLiteral("completed") });
}

// Alice's job waits on bob's host for her word while she is away, and bob's program restarts
// meanwhile (and is past the few minutes a waiting job keeps its archive). The restarted host
// keeps the job, without its archive: once alice is back her word reaches it, it downloads the
// job again and prints it once, she is told once, and its record is written once, by bob.
TEST_F(PrintRoadFaults, AJobParkedWhileItsHostRestartsPrintsOnceItsSenderIsBack)
{
    ASSERT_NO_FATAL_FAILURE(printWithTheUploadHeld(UPLOAD_HOLD_SECONDS));
    const qint64 host = programPid(m_host);
    ASSERT_NE(host, 0);
    QTest::qWait(UPLOAD_HOLD_SECONDS * 1000 - 1000);
    ASSERT_EQ(::kill(pid_t(host), SIGSTOP), 0);
    QTest::qWait(2500);
    ASSERT_NO_FATAL_FAILURE(cutClientChat());
    QTest::qWait(500);
    ASSERT_EQ(::kill(pid_t(host), SIGCONT), 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m_host.log().contains(QStringLiteral("PrintOnceTold#job")); }, ROAD_WAIT_MS))
        << "the host did not download the job: " << qPrintable(roadStory());
    m_host.stop();
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
    ASSERT_NO_FATAL_FAILURE(shareQueues());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_host.log().contains(QStringLiteral("cut off before printing,waits for its sender")); },
        ROAD_WAIT_MS))
        << "the restarted host did not keep the job: " << qPrintable(roadStory());
    ASSERT_NO_FATAL_FAILURE(setHostClockAhead(PrintServerSideRequestHandler::PARKED_ARCHIVE_KEEP_MS + 10000));
    QTest::qWait(3 * PrintServerSideRequestHandler::QUEUE_POLL_MS + 2000);
    EXPECT_TRUE(statusWriters().isEmpty()) << "ended while its sender was away";
    EXPECT_FALSE(m_host.log().contains(QStringLiteral("主机端程序在打印时退出"))) << qPrintable(roadStory());

    ASSERT_NO_FATAL_FAILURE(restoreClientChat());
    expectRecordWrittenOnce(2, BOB);
    const QRegularExpression toldPrinted(QStringLiteral("HandleJobResult#[0-9a-f]{32} ") + PRINTED_NOTICE);
    EXPECT_EQ(m_client.log().count(toldPrinted), 1) << qPrintable(roadStory());
    EXPECT_FALSE(m_client.log().contains(QStringLiteral("打印失败"))) << qPrintable(roadStory());
    ASSERT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
    EXPECT_EQ(m_cups.jobStates(QUEUE).values(), QStringList { QStringLiteral("completed") });
}

// Alice's program gives up on her job while bob's program is stopped with her 102 in its input,
// and ends before its withdrawal could reach bob's. Bob's goes on, downloads the job and waits
// for her word past the five minutes an unanswered job used to wait. Once she is back, her
// program withdraws the job it no longer knows: it never prints, she was told it failed once,
// and its record took one write, hers.
TEST_F(PrintRoadFaults, AJobItsSenderGaveUpOnBeforeItWentAwayNeverPrintsWhenItIsBack)
{
    ASSERT_NO_FATAL_FAILURE(printWithTheUploadHeld(UPLOAD_HOLD_SECONDS));
    const qint64 host = programPid(m_host);
    ASSERT_NE(host, 0);
    QTest::qWait(UPLOAD_HOLD_SECONDS * 1000 - 1000);
    ASSERT_EQ(::kill(pid_t(host), SIGSTOP), 0);
    const QString silent = PrintRequestActionDataDriver::HOST_SILENT_MESSAGE;
    const bool toldFailed
        = QTest::qWaitFor([&] { return m_client.log().contains(silent); }, CLIENT_FILE_READY_WAIT_MS + WAIT_MS);
    // Its withdrawal waits in alice's program for bob's to be back, and goes with it.
    QTest::qWait(1000);
    m_client.stop();
    ASSERT_EQ(::kill(pid_t(host), SIGCONT), 0);
    ASSERT_TRUE(toldFailed) << qPrintable(roadStory());
    const int told = m_client.log().count(silent);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m_host.log().contains(QStringLiteral("PrintOnceTold#job")); }, ROAD_WAIT_MS))
        << "the host did not download the job: " << qPrintable(roadStory());
    ASSERT_NO_FATAL_FAILURE(setHostClockAhead(PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS + 10000));
    QTest::qWait(3 * PrintServerSideRequestHandler::QUEUE_POLL_MS + 2000);

    ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, ALICE, false));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return m_host.log().contains(QStringLiteral("HandleStartAnswer#job")); }, ROAD_WAIT_MS))
        << "the host did not hear the withdrawal: " << qPrintable(roadStory());
    expectRecordWrittenOnce(3, ALICE);
    EXPECT_TRUE(m_cups.jobStates(QUEUE).isEmpty()) << "printed after its sender was told it failed";
    EXPECT_FALSE(m_client.log().contains(PRINTED_NOTICE)) << qPrintable(roadStory());
    EXPECT_EQ(m_client.log().count(QStringLiteral("打印失败")), told) << qPrintable(roadStory());
}

// Bob's job waits in his stopped queue; he signs out, carol signs in on the same program, and
// the queue prints the job: its record is not written with carol's token (the print service
// would refuse it), nor its result sent under her; both go with bob's next sign-in.
TEST_F(PrintRoadFaults, AJobThatEndsWhileAnotherHostLoginIsSignedInIsWrittenByTheLoginThatTookIt)
{
    ASSERT_NO_FATAL_FAILURE(startWithAJobWaitingInTheStoppedQueue());
    ASSERT_NO_FATAL_FAILURE(signOut(&m_host));
    ASSERT_NO_FATAL_FAILURE(signInAgain(&m_host, CAROL));
    ASSERT_NO_FATAL_FAILURE(printWhileBobIsAway());
    ASSERT_NO_FATAL_FAILURE(signOut(&m_host));
    ASSERT_NO_FATAL_FAILURE(expectToldWithBobsSignIn());
}

// Bob's job waits in his stopped queue; he signs out, a sign-in of carol's goes unanswered, carol
// signs in and out, and the queue prints the job while nobody is signed in there: the record is
// written once, with bob's token at his next sign-in, and alice is told with it.
TEST_F(PrintRoadFaults, AJobThatEndsWhileItsHostLoginIsAwayIsToldWithThatLoginsNextSignIn)
{
    ASSERT_NO_FATAL_FAILURE(startWithAJobWaitingInTheStoppedQueue());
    ASSERT_NO_FATAL_FAILURE(signOut(&m_host));
    // The service answers the sign-in only after the program stopped waiting for it.
    ASSERT_NO_FATAL_FAILURE(addFault(QStringLiteral("clogin"),
        FaultProxyProcess::Action::Stall,
        1,
        DataDriver::RequestTimeoutMs() / 1000 + CHAT_STALL_SECONDS));
    QString error;
    EXPECT_TRUE(m_host.screen.signIn(CAROL.email, CAROL.password, &error).isEmpty()) << "an unanswered sign-in";
    ASSERT_NO_FATAL_FAILURE(signInAgain(&m_host, CAROL));
    ASSERT_NO_FATAL_FAILURE(signOut(&m_host));
    ASSERT_NO_FATAL_FAILURE(printWhileBobIsAway());
    ASSERT_NO_FATAL_FAILURE(expectToldWithBobsSignIn());
}

// Two of alice's jobs wait in bob's stopped queue; bob signs out, the queue prints them while
// he is away, and his program is ended and started again on the same data folder. He signs in
// through its login window as at a first start (not into the window the ended copy showed after
// the sign-out); with that sign-in each record is written once, by him, and alice is told of
// each job once.
TEST_F(PrintRoadFaults, AHostStartedAgainAfterASignOutSignsInAndTellsTheJobsPrintedMeanwhile)
{
    ASSERT_NO_FATAL_FAILURE(startRoad());
    ASSERT_NO_FATAL_FAILURE(cupsTool(QStringLiteral("cupsdisable")));
    ASSERT_NO_FATAL_FAILURE(printAtOnceFromClient(2, 1, BOB_PRINTER));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_cups.jobStates(QUEUE).size() == 2; }, ROAD_WAIT_MS))
        << qPrintable(roadStory());
    ASSERT_NO_FATAL_FAILURE(signOut(&m_host));
    ASSERT_TRUE(m_host.screen.waitForWindow(LOGIN_TITLE).size() > 0) << "no login window after the sign-out";
    ASSERT_NO_FATAL_FAILURE(cupsTool(QStringLiteral("cupsenable")));
    ASSERT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));

    // Ended at once: the ends may be the host's to find at its next start.
    m_host.stop();
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
    const QRegularExpression toldPrinted(QStringLiteral("HandleJobResult#[0-9a-f]{32} ") + PRINTED_NOTICE);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_client.log().count(toldPrinted) >= 2; }, ROAD_WAIT_MS))
        << qPrintable(roadStory());
    QTest::qWait(SETTLE_MS);
    EXPECT_EQ(m_client.log().count(toldPrinted), 2) << qPrintable(roadStory());
    const QJsonArray records = spoolRecords();
    ASSERT_EQ(records.size(), 2) << qPrintable(roadStory());
    for (const QJsonValue& record : records) {
        QStringList writes;
        for (const QJsonValue& write : record.toObject().value(QStringLiteral("status_writes")).toArray()) {
            writes << QStringLiteral("%1 by %2")
                          .arg(write.toObject().value(QStringLiteral("status")).toInt())
                          .arg(write.toObject().value(QStringLiteral("by")).toString());
        }
        EXPECT_EQ(writes, QStringList { QStringLiteral("2 by %1").arg(BOB.email) }) << qPrintable(roadStory());
    }
    EXPECT_EQ(
        m_cups.jobStates(QUEUE).values(), QStringList({ QStringLiteral("completed"), QStringLiteral("completed") }));
}

// Alice's job waits in bob's stopped queue; alice signs out and carol signs in on the client;
// the queue prints the job: carol is not shown alice's result, alice sees it at her next sign-in.
TEST_F(PrintRoadFaults, AResultForASenderLoginThatSignedOutIsShownOnlyAtItsNextSignIn)
{
    ASSERT_NO_FATAL_FAILURE(startWithAJobWaitingInTheStoppedQueue());
    ASSERT_NO_FATAL_FAILURE(signOut(&m_client));
    ASSERT_NO_FATAL_FAILURE(signInAgain(&m_client, CAROL));
    const int carolFrom = m_client.log().size();
    ASSERT_NO_FATAL_FAILURE(cupsTool(QStringLiteral("cupsenable")));
    const QJsonObject printed = recordWithStatus([this] { return spoolRecords(); }, 2);
    EXPECT_EQ(printed.value(QStringLiteral("updated_by")).toString(), BOB.email) << qPrintable(roadStory());
    // The result reaches the client while carol is signed in there: kept, or shown to her.
    const auto carolsPart = [&] { return m_client.log().mid(carolFrom); };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return carolsPart().contains(QStringLiteral("kept for the sign-in of its login"))
                || carolsPart().contains(PRINTED_NOTICE);
        },
        ROAD_WAIT_MS))
        << qPrintable(roadStory());
    EXPECT_FALSE(carolsPart().contains(PRINTED_NOTICE)) << "shown to carol";

    ASSERT_NO_FATAL_FAILURE(signOut(&m_client));
    const int aliceFrom = m_client.log().size();
    ASSERT_NO_FATAL_FAILURE(signInAgain(&m_client, ALICE));
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_client.log().mid(aliceFrom).contains(PRINTED_NOTICE); }, WAIT_MS))
        << qPrintable(roadStory());
    EXPECT_EQ(spoolRecords().size(), 1);
    EXPECT_EQ(m_cups.jobStates(QUEUE).size(), 1);
}

// A copy of another install of the program, sharing the host's data folder, starts while the
// host downloads a job: the folder's lock refuses it before it touches the folder, and the job
// prints once.
TEST_F(PrintRoadFaults, ACopyOfAnotherInstallStartedWhileTheHostDownloadsLeavesTheJobToPrintOnce)
{
    ASSERT_NO_FATAL_FAILURE(startRoad());
    ASSERT_NO_FATAL_FAILURE(
        addFault(QStringLiteral("upload/"), FaultProxyProcess::Action::Stall, 1, CHAT_STALL_SECONDS));
    ASSERT_NO_FATAL_FAILURE(printFromClient(1, BOB_PRINTER));
    ASSERT_TRUE(waitForHit(QStringLiteral("upload/"))) << "no download";
    ASSERT_FALSE(QDir(hostDownloads()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
        << "no download folder";

    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    QString error;
    ASSERT_TRUE(makeInstallFolder(other.path(), &error)) << qPrintable(error);
    QProcess copy;
    QProcessEnvironment env = programEnvironment(QProcessEnvironment::systemEnvironment(), m_host.home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    copy.setProcessEnvironment(env);
    copy.setWorkingDirectory(m_host.home.path());
    copy.start(other.filePath(PROGRAM_FILE), { QStringLiteral("/autoStart") });
    ASSERT_TRUE(copy.waitForFinished(TOOL_TIMEOUT_MS)) << "the other copy runs";
    EXPECT_EQ(copy.exitCode(), 1) << copy.readAllStandardError().constData();

    const QJsonObject record = recordWithStatus([this] { return spoolRecords(); }, 2);
    const QString story = roadStory();
    EXPECT_EQ(record.value(QStringLiteral("status")).toInt(), 2) << qPrintable(story);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_client.log().contains(PRINTED_NOTICE); }, WAIT_MS)) << qPrintable(story);
    EXPECT_FALSE(m_client.log().contains(PrintServerSideRequestHandler::REASON_DOWNLOAD_FAILED)) << qPrintable(story);
    ASSERT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
    EXPECT_EQ(m_cups.jobStates(QUEUE).values(), QStringList { QStringLiteral("completed") });
}

// Bob's program allows alice's job and is ended (killed) while her upload is held, before her 102
// could reach it; he starts it again on the same data folder and signs in. The allowed job is in
// his book: the 102 that comes then is taken, the job prints once, alice is told once, and its
// record is written once, by bob.
TEST_F(PrintRoadFaults, AJobAllowedBeforeItsHostRestartsIsTakenByTheNextRunAndPrintsOnce)
{
    ASSERT_NO_FATAL_FAILURE(printWithTheUploadHeld(CHAT_STALL_SECONDS));
    m_host.stop();
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
    ASSERT_NO_FATAL_FAILURE(shareQueues());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_host.log().contains(QStringLiteral("allowed by an earlier run,waits for its file")); },
        ROAD_WAIT_MS))
        << "the restarted host did not keep the allowed job: " << qPrintable(roadStory());

    expectRecordWrittenOnce(2, BOB);
    const QRegularExpression toldPrinted(QStringLiteral("HandleJobResult#[0-9a-f]{32} ") + PRINTED_NOTICE);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_client.log().count(toldPrinted) >= 1; }, WAIT_MS))
        << qPrintable(roadStory());
    EXPECT_EQ(m_client.log().count(toldPrinted), 1) << qPrintable(roadStory());
    EXPECT_FALSE(m_client.log().contains(QStringLiteral("打印失败"))) << qPrintable(roadStory());
    EXPECT_FALSE(m_host.log().contains(QStringLiteral("refused 003")))
        << "told not waiting: " << qPrintable(roadStory());
    ASSERT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
    EXPECT_EQ(m_cups.jobStates(QUEUE).values(), QStringList { QStringLiteral("completed") });
}

// Bob's program is ended (killed) while it downloads alice's job, and started again on the same
// data folder: once bob signed in, the job is downloaded again and prints once, alice is told
// once, and its record is written once, by bob.
TEST_F(PrintRoadFaults, AJobWhoseHostRestartsWhileItDownloadsPrintsOnce)
{
    ASSERT_NO_FATAL_FAILURE(startRoad());
    ASSERT_NO_FATAL_FAILURE(
        addFault(QStringLiteral("upload/"), FaultProxyProcess::Action::Stall, 1, CHAT_STALL_SECONDS));
    ASSERT_NO_FATAL_FAILURE(printFromClient(1, BOB_PRINTER));
    ASSERT_TRUE(waitForHit(QStringLiteral("upload/"))) << "no download";
    m_host.stop();
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
    ASSERT_NO_FATAL_FAILURE(shareQueues());

    expectRecordWrittenOnce(2, BOB);
    const QRegularExpression toldPrinted(QStringLiteral("HandleJobResult#[0-9a-f]{32} ") + PRINTED_NOTICE);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_client.log().count(toldPrinted) >= 1; }, WAIT_MS))
        << qPrintable(roadStory());
    QTest::qWait(SETTLE_MS / 3);
    EXPECT_EQ(m_client.log().count(toldPrinted), 1) << qPrintable(roadStory());
    EXPECT_FALSE(m_client.log().contains(QStringLiteral("打印失败"))) << qPrintable(roadStory());
    ASSERT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
    EXPECT_EQ(m_cups.jobStates(QUEUE).values(), QStringList { QStringLiteral("completed") });
}

namespace {

// What both road benches share: the switch that runs them, the programs signed in with the
// host's queue shared, the wait for the host's job, the best of a few rounds and the report
// table, whose lines carry the bench's name as prefix.
class PrintRoadBench : public PrintRoad
{
protected:
    // The best round of a page count: the fastest road with its parts, and the fastest direct lp.
    struct BestTimes
    {
        double road = 0; // until the host's queue completed the job
        double accepted = 0; // until the host's queue accepted it, of the same round
        QList<double> parts;
        double direct = 0;
    };

    // When the host's queue accepted and completed the job, on the clock; -1 when it did not.
    struct HostJobTimes
    {
        qint64 accepted = -1;
        qint64 completed = -1;
    };

    // The host's debug line as it starts opening a downloaded job (reading its archive, or
    // unpacking it with an older zip library).
    const QString OPENING_LINE = QStringLiteral("PrintPacketFile#opening,");

    // switchVariable: the environment variable the bench's script sets; name: the script's
    // name below bench/, also the prefix of the report lines.
    PrintRoadBench(const char* switchVariable, const char* name)
        : m_switchVariable(switchVariable)
        , m_name(name)
    {
    }

    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(m_switchVariable)) {
            GTEST_SKIP() << "a benchmark: run bench/" << m_name;
        }
        setUpRoad(false);
    }

    void startHostAndClient()
    {
        ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
        ASSERT_NO_FATAL_FAILURE(shareQueueAs(BOB_PRINTER, BOB));
        ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, ALICE, false));
    }

    // The newest job of the queue once it is there and no longer held (its documents all
    // received); its id, or 0. A job created without its document yet is "pending-held", the
    // name the scheduler gives that state.
    int acceptedJobAfter(int previous) const
    {
        const int id = m_cups.lastJobAttribute(QUEUE, "job-id").toInt();
        if (id <= previous) {
            return 0;
        }
        const QString state = m_cups.lastJobAttribute(QUEUE, "job-state");
        return state.isEmpty() || state == QStringLiteral("pending-held") ? 0 : id;
    }

    // Why the records-th job ended without printing: the client's or the host's own words, once
    // its record is failed (3); empty while it is not.
    QString roadFailure(int records)
    {
        const QJsonArray all = spoolRecords();
        if (all.size() < records || all.at(records - 1).toObject().value(QStringLiteral("status")).toInt() != 3) {
            return QString();
        }
        QString reason = QStringLiteral("the job's record is failed (3)");
        for (const QString& log : { m_host.log(), m_client.log() }) {
            for (const QString& line : log.split(QLatin1Char('\n'))) {
                if (line.contains(QStringLiteral("打印失败")) || line.contains(QStringLiteral("无法"))
                    || line.contains(QStringLiteral("#fail")) || line.contains(QStringLiteral("refused"))) {
                    reason = line.trimmed();
                }
            }
        }
        return reason;
    }

    // Waits until the host's queue accepted a job newer than previous and then completed it;
    // the clock's times then. A job that ended failed (the records-th record at 3) ends the
    // bench at once with its reason. Before it returns, the queue is idle again and the
    // records-th spool record closed, so the next run starts on an idle queue.
    HostJobTimes waitForHostJob(int previous, int records)
    {
        HostJobTimes times;
        int job = 0;
        QString failure;
        const bool accepted = QTest::qWaitFor(
            [&] {
                m_client.outputSoFar();
                m_host.outputSoFar();
                job = acceptedJobAfter(previous);
                failure = job == 0 ? roadFailure(records) : QString();
                return job != 0 || !failure.isEmpty();
            },
            ROAD_WAIT_MS * 3);
        if (!failure.isEmpty()) {
            report(QStringLiteral("refused: ") + failure);
            ADD_FAILURE() << "the job did not print: " << qPrintable(failure);
            return times;
        }
        times.accepted = m_clock.elapsed();
        EXPECT_TRUE(accepted) << qPrintable(failureLogs());
        if (!accepted) {
            return times;
        }
        const bool completed = QTest::qWaitFor(
            [&] {
                m_client.outputSoFar();
                m_host.outputSoFar();
                return m_cups.jobStates(QUEUE).value(job) == QStringLiteral("completed");
            },
            ROAD_WAIT_MS * 3);
        times.completed = completed ? m_clock.elapsed() : -1;
        EXPECT_TRUE(completed) << "state " << qPrintable(m_cups.jobStates(QUEUE).value(job));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QJsonArray all = spoolRecords();
                return all.size() == records && all.last().toObject().value(QStringLiteral("status")).toInt() >= 2;
            },
            ROAD_WAIT_MS));
        EXPECT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS * 3));
        return times;
    }

    // Seconds from start until the newest job of the queue, newer than previous, completed.
    double completedAfter(int previous, qint64 start)
    {
        int job = 0;
        const bool completed = QTest::qWaitFor(
            [&] {
                job = m_cups.lastJobAttribute(QUEUE, "job-id").toInt();
                return job > previous && m_cups.jobStates(QUEUE).value(job) == QStringLiteral("completed");
            },
            ROAD_WAIT_MS * 3);
        EXPECT_TRUE(completed) << "the direct job " << job << " did not complete";
        return (m_clock.elapsed() - start) / 1000.0;
    }

    // The logs shown when the host's job never came.
    virtual QString failureLogs() const { return QStringLiteral("host log:\n") + m_host.log(); }

    // The best of a few rounds for each, so a busy moment of the shared machine counts less.
    // Each round times the road first (until completed; its accepted time comes with it), then
    // the direct lp.
    static BestTimes bestOfRounds(const std::function<double(QList<double>*, double*)>& road,
        const std::function<double()>& direct)
    {
        const int rounds = qBound(1, qEnvironmentVariableIntValue("TAVRIN_BENCH_ROUNDS"), 20);
        BestTimes best;
        for (int round = 0; round < rounds; ++round) {
            QList<double> roundParts;
            double roundAccepted = 0;
            const double roundRoad = road(&roundParts, &roundAccepted);
            if (::testing::Test::HasFailure()) {
                return best; // a job that did not print ends the bench with its reason
            }
            if (round == 0 || roundRoad < best.road) {
                best.road = roundRoad;
                best.accepted = roundAccepted;
                best.parts = roundParts;
            }
            const double roundDirect = direct();
            best.direct = round == 0 ? roundDirect : qMin(best.direct, roundDirect);
        }
        return best;
    }

    void report(const QString& line) const
    {
        std::printf("%s| %s\n", m_name, qUtf8Printable(line));
        std::fflush(stdout);
    }

    // The table's head: pages, road (until the host's queue completed the job), the time it
    // accepted the job for reference, lp (until completed) and the ratio of road to lp, then the
    // parts' titles, each at its width.
    void reportHead(const QStringList& partTitles, const QList<int>& widths) const
    {
        QString line = QStringLiteral("%1 %2 %3 %4 %5 |")
                           .arg(QStringLiteral("pages"), 5)
                           .arg(QStringLiteral("road s"), 8)
                           .arg(QStringLiteral("accepted"), 8)
                           .arg(QStringLiteral("lp s"), 8)
                           .arg(QStringLiteral("road/lp"), 8);
        for (int part = 0; part < partTitles.size(); ++part) {
            line += QStringLiteral(" %1").arg(partTitles.at(part), widths.at(part));
        }
        report(line);
    }

    // A row of the table; returns the ratio of road to lp.
    double reportRow(int pages, const BestTimes& best, const QList<int>& widths) const
    {
        const double ratio = best.road / best.direct;
        QString line = QStringLiteral("%1 %2 %3 %4 %5 |")
                           .arg(pages, 5)
                           .arg(best.road, 8, 'f', 3)
                           .arg(best.accepted, 8, 'f', 3)
                           .arg(best.direct, 8, 'f', 3)
                           .arg(ratio, 8, 'f', 2);
        for (int part = 0; part < widths.size(); ++part) {
            line += QStringLiteral(" %1").arg(best.parts.value(part), widths.at(part), 'f', 3);
        }
        report(line);
        return ratio;
    }

private:
    const char* m_switchVariable;
    const char* m_name;
};

// bench/print-road: not a test. The time from the datagram to the host's job accepted by its
// queue, for A4 pages at 150 dpi, next to a direct lp of the same page images to the same
// queue, printed as "print-road|" lines; the last one is the ratio for the largest job.
class PrintRoadBenchmark : public PrintRoadBench
{
protected:
    PrintRoadBenchmark()
        : PrintRoadBench("TAVRIN_BENCH_PRINT_ROAD", "print-road")
    {
    }

    // Seconds from the datagram until the host's job was accepted by the queue; the points
    // between go to parts (packing and asking the host, upload to download's end, opening the
    // job and printing).
    double timeRoad(int pages, int records, QList<double>* parts, double* accepted)
    {
        const int previous = m_cups.lastJobAttribute(QUEUE, "job-id").toInt();
        printFromClient(pages, BOB_PRINTER, BENCH_DPI);
        const qint64 sent = m_clock.elapsed();
        const HostJobTimes done = waitForHostJob(previous, records);
        const qint64 upload = m_client.lineAt(QStringLiteral("UploadFileTransViaWeb#filePath"), sent);
        const qint64 printing = m_host.lineAt(OPENING_LINE, sent);
        *parts = { (upload - sent) / 1000.0, (printing - upload) / 1000.0, (done.completed - printing) / 1000.0 };
        *accepted = (done.accepted - sent) / 1000.0;
        return (done.completed - sent) / 1000.0;
    }

    // Seconds lp takes to hand the same page images to the same queue.
    double timeLp(int pages)
    {
        const QString spool = m_sockets.filePath(QStringLiteral("lp-%1").arg(pages));
        QProcess maker;
        maker.start(binDir() + QStringLiteral("/netprinter-send"),
            { QStringLiteral("--pages"),
                QString::number(pages),
                QStringLiteral("--dpi"),
                QString::number(BENCH_DPI),
                QStringLiteral("--spool"),
                spool,
                QStringLiteral("--port"),
                QStringLiteral("9"),
                QStringLiteral("--ack-wait"),
                QStringLiteral("0") });
        EXPECT_TRUE(maker.waitForFinished(TOOL_TIMEOUT_MS));
        const QString folder = QString::fromUtf8(maker.readAllStandardOutput()).trimmed();
        QStringList arguments { QStringLiteral("-d"), QUEUE };
        for (int page = 1; page <= pages; ++page) {
            arguments << folder + QStringLiteral("%1.bmp").arg(page);
        }
        const int previous = m_cups.lastJobAttribute(QUEUE, "job-id").toInt();
        const qint64 start = m_clock.elapsed();
        QProcess lp;
        lp.start(QStringLiteral("lp"), arguments);
        EXPECT_TRUE(lp.waitForFinished(ROAD_WAIT_MS));
        EXPECT_EQ(lp.exitCode(), 0) << lp.readAllStandardError().constData();
        const double seconds = completedAfter(previous, start);
        EXPECT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS * 3));
        QDir(folder).removeRecursively();
        return seconds;
    }

    static constexpr int BENCH_DPI = 150;
};

} // namespace

TEST_F(PrintRoadBenchmark, RoadAgainstLp)
{
    ASSERT_NO_FATAL_FAILURE(startHostAndClient());

    const QList<int> widths { 9, 9, 12 };
    reportHead({ QStringLiteral("pack+ask"), QStringLiteral("up+down"), QStringLiteral("open+print") }, widths);
    double ratio = 0;
    int records = 0;
    for (const int pages : { 1, 5, 20 }) {
        const BestTimes best = bestOfRounds(
            [&](QList<double>* parts, double* accepted) { return timeRoad(pages, ++records, parts, accepted); },
            [&] { return timeLp(pages); });
        ASSERT_FALSE(HasFailure());
        ratio = reportRow(pages, best, widths);
    }
    const QString hostLog = m_host.log();
    report(QStringLiteral("host output path: %1")
               .arg(hostLog.contains(QStringLiteral("->winapi-printer"))
                       ? QStringLiteral("device context (QPrinter failed)")
                       : QStringLiteral("QPrinter")));
    report(QStringLiteral("ratio %1").arg(ratio, 0, 'f', 2));
}

namespace {

// bench/print-from-lp: not a test. The time from "lp" of a colour A4 document (text and
// pictures) on the client's virtual printer until the host's job was accepted by its queue,
// next to "lp" of the same PDF straight to the host's queue, printed as "print-from-lp|"
// lines; the last one is the ratio for 20 pages. The client's own scheduler runs in the
// client's network and mount namespaces (where the program holds its ports and the spool
// folder lies), with a queue on the virtual printer's backend and PPD.
class PrintFromLpBenchmark : public PrintRoadBench
{
protected:
    PrintFromLpBenchmark()
        : PrintRoadBench("TAVRIN_BENCH_PRINT_FROM_LP", "print-from-lp")
    {
    }

    void TearDown() override
    {
        // Before the host's scheduler, whose CUPS_SERVER this one's start replaced.
        m_clientCups.stop();
        PrintRoadBench::TearDown();
    }

    QString failureLogs() const override
    {
        return QStringLiteral("client scheduler:\n") + m_clientCups.errorLog() + QStringLiteral("\nclient log:\n")
            + m_client.log() + QStringLiteral("\nhost log:\n") + m_host.log();
    }

    // A colour A4 document of the given pages: a heading, paragraphs of text and a picture
    // (a colour photograph-like block of noise and gradients) on each page.
    QString writeDocument(int pages)
    {
        const QString path = m_sockets.filePath(QStringLiteral("document-%1.pdf").arg(pages));
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(150);
        QPainter painter(&writer);
        const QString words = QStringLiteral("The quarterly figures of the print service show steady growth in shared "
                                             "printers, pages and accounts across every region we serve. ");
        for (int page = 1; page <= pages; ++page) {
            if (page > 1) {
                writer.newPage();
            }
            QImage picture(600, 400, QImage::Format_RGB32);
            QRandomGenerator random(static_cast<quint32>(page));
            for (int y = 0; y < picture.height(); ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
                for (int x = 0; x < picture.width(); ++x) {
                    const int noise = static_cast<int>(random.bounded(40));
                    line[x]
                        = qRgb((x * 255 / 600 + noise) & 0xff, (y * 255 / 400 + page * 10) & 0xff, (noise * 5) & 0xff);
                }
            }
            QFont font = painter.font();
            font.setPixelSize(48);
            painter.setFont(font);
            painter.setPen(QColor(20, 40, 120));
            painter.drawText(QRect(120, 100, 1000, 80), Qt::AlignLeft, QStringLiteral("Report page %1").arg(page));
            font.setPixelSize(22);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QRect(120, 200, 1000, 450), Qt::TextWordWrap, words.repeated(12));
            painter.drawImage(QRect(200, 700, 840, 560), picture);
            painter.drawText(QRect(120, 1300, 1000, 300), Qt::TextWordWrap, words.repeated(8));
        }
        painter.end();
        return path;
    }

    // The program's own process in the instance's namespaces (not the relays beside it).
    qint64 programPid(const Instance& instance) const
    {
        const qint64 init = instance.namespacePid();
        const QString program = QFileInfo(instance.install.filePath(PROGRAM_FILE)).canonicalFilePath();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile status(QStringLiteral("/proc/%1/status").arg(entry));
            if (!status.open(QIODevice::ReadOnly)
                || !status.readAll().contains("\nPPid:\t" + QByteArray::number(init) + '\n')) {
                continue;
            }
            if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).canonicalFilePath() == program) {
                return entry.toLongLong();
            }
        }
        return 0;
    }

    // The largest resident size the process reached, in MB.
    static double peakMegabytes(qint64 pid)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmHWM:")) {
                    return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
                }
            }
        }
        return 0;
    }

    // The CPU seconds (user and system) the process has used so far.
    static double cpuSeconds(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return 0;
        }
        // The fields after the command's closing parenthesis, from the state on: utime and
        // stime are the 12th and 13th of them, in clock ticks.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13) {
            return 0;
        }
        return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
    }

    // lp of the document to a queue of a scheduler; the seconds lp took.
    static double lp(const QString& socket, const QString& queue, const QString& document)
    {
        QElapsedTimer clock;
        clock.start();
        QProcess lp;
        lp.start(QStringLiteral("lp"), { QStringLiteral("-h"), socket, QStringLiteral("-d"), queue, document });
        EXPECT_TRUE(lp.waitForFinished(ROAD_WAIT_MS));
        EXPECT_EQ(lp.exitCode(), 0) << lp.readAllStandardError().constData();
        return clock.elapsed() / 1000.0;
    }

    // Seconds from lp on the virtual printer until the host's queue completed the job (and in
    // *accepted until it accepted it); the points between go to parts (render until the
    // datagram, packing and asking the host, upload to download's end, opening the job until its
    // settings and pages were read, writing the document until the queue took it, and the queue until it
    // completed the job).
    double timeRoad(const QString& document, int records, QList<double>* parts, double* accepted)
    {
        const int previous = m_cups.lastJobAttribute(QUEUE, "job-id").toInt();
        const qint64 start = m_clock.elapsed();
        lp(m_clientCups.socketPath(), VIRTUAL_QUEUE, document);
        const HostJobTimes times = waitForHostJob(previous, records);
        const qint64 done = times.completed;
        *accepted = (times.accepted - start) / 1000.0;
        EXPECT_TRUE(m_clientCups.waitUntilIdle(VIRTUAL_QUEUE, ROAD_WAIT_MS));
        // The intake's debug line once it read the job's datagram.
        const qint64 datagram = m_client.lineAt(QStringLiteral("管道打印记录2-filenumber"), start);
        const qint64 upload = m_client.lineAt(QStringLiteral("UploadFileTransViaWeb#filePath"), start);
        const qint64 printing = m_host.lineAt(OPENING_LINE, start);
        // The host's log lines once it read the job's settings and pages, and once its queue took
        // the file.
        const qint64 unpacked = m_host.lineAt(QStringLiteral("@printCoreMode#"), start);
        const qint64 queued = m_host.lineAt(QStringLiteral("@PrintWithImageQPrinter#"), start);
        // A point the programs' output did not show leaves its two parts unknown ("nan").
        const auto between = [](qint64 from, qint64 to) { return from < 0 || to < 0 ? qQNaN() : (to - from) / 1000.0; };
        *parts = { between(start, datagram),
            between(datagram, upload),
            between(upload, printing),
            between(printing, unpacked),
            between(unpacked, queued),
            between(queued, done) };
        return (done - start) / 1000.0;
    }
};

} // namespace

TEST_F(PrintFromLpBenchmark, RoadFromLpAgainstLp)
{
    ASSERT_NO_FATAL_FAILURE(startHostAndClient());
    ASSERT_NO_FATAL_FAILURE(startClientScheduler());

    const QList<int> widths { 8, 9, 9, 8, 8, 8 };
    reportHead({ QStringLiteral("render"),
                   QStringLiteral("pack+ask"),
                   QStringLiteral("up+down"),
                   QStringLiteral("open"),
                   QStringLiteral("write"),
                   QStringLiteral("queue") },
        widths);
    QList<int> pageCounts;
    for (const QString& count : qEnvironmentVariable("TAVRIN_BENCH_PAGES", QStringLiteral("1 20 100 300"))
                                    .split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        pageCounts << qBound(1, count.toInt(), 500);
    }
    double ratio = 0;
    int records = 0;
    QStringList hostCpu;
    const int rounds = qBound(1, qEnvironmentVariableIntValue("TAVRIN_BENCH_ROUNDS"), 20);
    for (const int pages : pageCounts) {
        const QString document = writeDocument(pages);
        const double cpuBefore = cpuSeconds(programPid(m_host));
        const BestTimes best = bestOfRounds(
            [&](QList<double>* parts, double* accepted) { return timeRoad(document, ++records, parts, accepted); },
            [&] {
                const int previous = m_cups.lastJobAttribute(QUEUE, "job-id").toInt();
                const qint64 start = m_clock.elapsed();
                lp(m_cups.socketPath(), QUEUE, document);
                const double seconds = completedAfter(previous, start);
                EXPECT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS * 3));
                return seconds;
            });
        ASSERT_FALSE(HasFailure());
        const double rowRatio = reportRow(pages, best, widths);
        if (pages == 20 || ratio == 0) {
            ratio = rowRatio;
        }
        // Everything the host did in this row's rounds (its idle time during the direct lp
        // included), per 100 pages printed.
        hostCpu << QStringLiteral("%1 pages %2 s")
                       .arg(pages)
                       .arg((cpuSeconds(programPid(m_host)) - cpuBefore) * 100.0 / (pages * rounds), 0, 'f', 2);
    }
    report(QStringLiteral("host CPU per 100 pages: ") + hostCpu.join(QStringLiteral(", ")));
    report(QStringLiteral("peak memory: client %1 MB, host %2 MB")
               .arg(peakMegabytes(programPid(m_client)), 0, 'f', 0)
               .arg(peakMegabytes(programPid(m_host)), 0, 'f', 0));
    report(QStringLiteral("ratio %1").arg(ratio, 0, 'f', 2));
}

TEST_F(PrintRoad, JobsHeldWhileTheClientWasStoppedOrSignedOutPrintOnceAfterItsSignIn)
{
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
    ASSERT_NO_FATAL_FAILURE(shareQueueAs(BOB_PRINTER, BOB));

    // The client's namespaces come first, with its own scheduler (as CUPS ships it: a job that
    // is only tried again is aborted after five tries) and the virtual printer's queue; its
    // program starts only once the gate file is there. It reaches that scheduler through a
    // link made once the scheduler runs.
    const QString gate = m_sockets.filePath(QStringLiteral("client-gate"));
    const QString launcher = m_sockets.filePath(QStringLiteral("client-launcher.sh"));
    {
        QFile script(launcher);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nwhile [ ! -e '%1' ]; do sleep 0.2; done\nexec '%2'\n")
                         .arg(gate, m_client.install.filePath(PROGRAM_FILE))
                         .toUtf8());
    }
    ASSERT_TRUE(QFile::setPermissions(launcher, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    m_clientCupsServer = m_sockets.filePath(QStringLiteral("client-cupsd.sock"));
    ASSERT_NO_FATAL_FAILURE(startProgram(&m_client, false, launcher));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_client.namespacePid() != 0; }, WAIT_MS));
    ASSERT_NO_FATAL_FAILURE(startClientScheduler());
    ASSERT_TRUE(QFile::link(m_clientCups.socketPath(), m_clientCupsServer));

    const QString pdf = m_sockets.filePath(QStringLiteral("held.pdf"));
    {
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPixelSize(2000);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, writer.width(), writer.height()), Qt::AlignCenter, QStringLiteral("H"));
    }
    const auto print = [&](const QString& title) { return printOnClientQueue(title, pdf); };
    const auto state = [&](int job) { return m_clientCups.jobStates(VIRTUAL_QUEUE).value(job); };
    const auto logs = [&] {
        return QStringLiteral("client scheduler:\n") + m_clientCups.errorLog() + QStringLiteral("\nclient log:\n")
            + m_client.log() + QStringLiteral("\nclient output:\n") + m_client.outputSoFar()
            + QStringLiteral("\nhost log:\n") + m_host.log();
    };

    // Printed while the program is stopped: held at once.
    const int whileStopped = print(QStringLiteral("Held while stopped"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state(whileStopped) == QStringLiteral("pending-held"); }, WAIT_MS))
        << qPrintable(logs());
    // Until it is released, not until the scheduler's next try: those end in an abort.
    const QString holdUntil = QStringLiteral("indefinite");
    EXPECT_EQ(m_clientCups.lastJobAttribute(VIRTUAL_QUEUE, "job-hold-until"), holdUntil);

    // The program starts, and nobody signs in: it says a job waits for the sign-in. A job printed
    // now reaches it, is not taken, and is held after the backend's wait.
    QFile opened(gate);
    ASSERT_TRUE(opened.open(QIODevice::WriteOnly));
    const QString waitingLine
        = QStringLiteral("@HeldJobRelease#%1 held jobs of the virtual printer wait for the sign-in");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_client.log().contains(waitingLine.arg(1)); }, WAIT_MS))
        << qPrintable(logs());
    const int whileSignedOut = print(QStringLiteral("Held while signed out"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return state(whileSignedOut) == QStringLiteral("pending-held"); }, virtualprinter::ACK_WAIT_MS + WAIT_MS))
        << qPrintable(logs());
    EXPECT_EQ(m_clientCups.lastJobAttribute(VIRTUAL_QUEUE, "job-hold-until"), holdUntil);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_client.log().contains(waitingLine.arg(2)); }, HeldJobRelease::CHECK_INTERVAL_MS + WAIT_MS))
        << qPrintable(logs());
    EXPECT_TRUE(spoolRecords().isEmpty());

    // The sign-in alone sends both on, each printed once on the host's queue.
    ASSERT_NO_FATAL_FAILURE(signIn(&m_client, ALICE));
    ASSERT_TRUE(QTest::qWaitFor([&] { return printedRecords() == 2; }, 2 * ROAD_WAIT_MS))
        << QJsonDocument(spoolRecords()).toJson().constData() << qPrintable(logs());
    EXPECT_TRUE(m_clientCups.waitUntilIdle(VIRTUAL_QUEUE, ROAD_WAIT_MS));
    EXPECT_EQ(state(whileStopped), QStringLiteral("completed"));
    EXPECT_EQ(state(whileSignedOut), QStringLiteral("completed"));
    ASSERT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
    QTest::qWait(SETTLE_MS);
    EXPECT_EQ(spoolRecords().size(), 2);
    EXPECT_EQ(m_cups.jobStates(QUEUE).size(), 2);
}

// A new user's first print from an application: signed in, but the printer page that stores
// the default printer never opened. The job is not "completed" with nothing printed: it waits
// held in the client's scheduler with the reason the user is told, and prints once, on its own,
// once a default printer is chosen. TAVRIN_ROAD_SHOTS names a folder for a picture of the
// client's screen while the job waits.
TEST_F(PrintRoad, TheFirstPrintWithoutADefaultPrinterWaitsHeldAndPrintsOnceOneIsChosen)
{
    ASSERT_NO_FATAL_FAILURE(startClientWithoutDefaultPrinter(ALICE));
    const QString pdf = numberedPages(QStringLiteral("first.pdf"), 5);
    const auto state = [&](int job) { return m_clientCups.jobStates(VIRTUAL_QUEUE).value(job); };
    QElapsedTimer clock;
    clock.start();
    const int job = printOnClientQueue(QStringLiteral("First print"), pdf);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state(job) == QStringLiteral("pending-held"); }, ROAD_WAIT_MS))
        << qPrintable(state(job)) << "\n"
        << qPrintable(clientStory());
    const qint64 heldAfterMs = clock.elapsed();
    EXPECT_EQ(m_clientCups.lastJobAttribute(VIRTUAL_QUEUE, "job-printer-state-message"),
        virtualprinter::HELD_FOR_PRINTER_MESSAGE);
    EXPECT_EQ(m_clientCups.lastJobAttribute(VIRTUAL_QUEUE, "job-hold-until"), QStringLiteral("indefinite"));
    EXPECT_TRUE(m_client.log().contains(PrintRequestActionDataDriver::NO_DEFAULT_PRINTER_MESSAGE))
        << qPrintable(clientStory());
    const QString shots = qEnvironmentVariable("TAVRIN_ROAD_SHOTS");
    if (!shots.isEmpty()) {
        QProcess shot;
        shot.setProcessEnvironment(m_client.screen.environment());
        shot.start(QStringLiteral("import"),
            { QStringLiteral("-window"), QStringLiteral("root"), shots + QStringLiteral("/first-print-held.png") });
        EXPECT_TRUE(shot.waitForFinished(TOOL_TIMEOUT_MS));
    }
    // Signed in without a default printer, the program's looks leave it held.
    QTest::qWait(HeldJobRelease::CHECK_INTERVAL_MS + SETTLE_MS);
    EXPECT_EQ(state(job), QStringLiteral("pending-held")) << qPrintable(clientStory());
    EXPECT_TRUE(spoolRecords().isEmpty());

    // The printer page stores the first printer of the lists as the default, as the program
    // does when it loads them.
    ASSERT_NO_FATAL_FAILURE(storeDefaultPrinter(&m_client, BOB_PRINTER));
    clock.restart();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return printedRecords() == 1; }, HeldJobRelease::CHECK_INTERVAL_MS + 2 * ROAD_WAIT_MS))
        << QJsonDocument(spoolRecords()).toJson().constData() << qPrintable(clientStory());
    const qint64 printedAfterMs = clock.elapsed();
    EXPECT_TRUE(m_clientCups.waitUntilIdle(VIRTUAL_QUEUE, ROAD_WAIT_MS));
    EXPECT_EQ(state(job), QStringLiteral("completed"));
    ASSERT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
    QTest::qWait(SETTLE_MS);
    EXPECT_EQ(spoolRecords().size(), 1);
    EXPECT_EQ(m_cups.jobStates(QUEUE).size(), 1);
    std::printf("first-print|held after %lld ms|printed %lld ms after the default was stored\n",
        static_cast<long long>(heldAfterMs),
        static_cast<long long>(printedAfterMs));
}

// Alice prints without a default printer and signs out; carol signs in on the same machine and
// has a default printer. Alice's job is not carol's: it stays held, the program says it waits
// for another login, and it prints, as alice's, once alice is signed in again.
TEST_F(PrintRoad, AJobHeldForWantOfAPrinterWaitsForItsOwnLoginAndPrintsUnderItAlone)
{
    ASSERT_NO_FATAL_FAILURE(setFollowing(CAROL, BOB, true));
    ASSERT_NO_FATAL_FAILURE(startClientWithoutDefaultPrinter(ALICE));
    const int job = printOnClientQueue(QStringLiteral("Alice's print"), numberedPages(QStringLiteral("alice.pdf"), 2));
    const auto state = [&] { return m_clientCups.jobStates(VIRTUAL_QUEUE).value(job); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return state() == QStringLiteral("pending-held"); }, ROAD_WAIT_MS))
        << qPrintable(state()) << "\n"
        << qPrintable(clientStory());

    ASSERT_NO_FATAL_FAILURE(signOut(&m_client));
    ASSERT_NO_FATAL_FAILURE(signInAgain(&m_client, CAROL));
    ASSERT_NO_FATAL_FAILURE(storeDefaultPrinter(&m_client, BOB_PRINTER));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return m_client.log().contains(QStringLiteral("held jobs wait for another login")); }, WAIT_MS))
        << qPrintable(clientStory());
    // A look with carol's default printer leaves it held.
    QTest::qWait(HeldJobRelease::CHECK_INTERVAL_MS + SETTLE_MS);
    EXPECT_EQ(state(), QStringLiteral("pending-held")) << qPrintable(clientStory());
    EXPECT_TRUE(spoolRecords().isEmpty()) << qPrintable(roadStory());

    // The default printer stored on this machine is one of alice's printers too.
    ASSERT_NO_FATAL_FAILURE(signOut(&m_client));
    ASSERT_NO_FATAL_FAILURE(signInAgain(&m_client, ALICE));
    ASSERT_TRUE(QTest::qWaitFor([&] { return printedRecords() == 1; }, 2 * ROAD_WAIT_MS)) << qPrintable(roadStory());
    EXPECT_TRUE(m_clientCups.waitUntilIdle(VIRTUAL_QUEUE, ROAD_WAIT_MS));
    EXPECT_EQ(state(), QStringLiteral("completed"));
    const QJsonArray records = spoolRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).toObject().value(QStringLiteral("origin_email")).toString(), ALICE.email);
}

// The virtual printer's backend waits 3 s for the program's answer here (NETPRINTER_ACK_WAIT_MS)
// and the client's packing starts only after 6 s (TAVRIN_PACK_DELAY_MS): the answer must not
// wait for the packing, or the backend would hold the job and delete its pages under the packer,
// and its next try would be dropped as taken before.
TEST_F(PrintRoad, AJobWhosePackingOutlastsTheBackendsWaitIsTakenOnceAndPrintedOnce)
{
    constexpr int BACKEND_ACK_WAIT_MS = 3000;
    m_clientPackDelayMs = 6000;
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
    ASSERT_NO_FATAL_FAILURE(shareQueueAs(BOB_PRINTER, BOB));
    // The client reaches its scheduler (to release held jobs) through a link made once it runs.
    m_clientCupsServer = m_sockets.filePath(QStringLiteral("client-cupsd.sock"));
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, ALICE, false));
    m_clientCups.setJobEnvironment(QStringLiteral("NETPRINTER_ACK_WAIT_MS"), QString::number(BACKEND_ACK_WAIT_MS));
    ASSERT_NO_FATAL_FAILURE(startClientScheduler());
    ASSERT_TRUE(QFile::link(m_clientCups.socketPath(), m_clientCupsServer));

    const QString pdf = m_sockets.filePath(QStringLiteral("slow.pdf"));
    {
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        painter.fillRect(QRect(0, 0, writer.width() / 2, writer.height() / 2), Qt::black);
    }
    const int job = printOnClientQueue(QStringLiteral("Slow packing"), pdf);
    ASSERT_FALSE(HasFailure()) << "lp did not take the document";
    const auto state = [&] { return m_clientCups.jobStates(VIRTUAL_QUEUE).value(job); };
    const auto logs = [&] {
        return QStringLiteral("client scheduler:\n") + m_clientCups.errorLog() + QStringLiteral("\nclient log:\n")
            + m_client.log() + QStringLiteral("\nhost log:\n") + m_host.log();
    };

    // The backend had its answer within its wait: the job is completed in the client's
    // scheduler, neither held for the program nor tried again.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString now = state();
            return !now.isEmpty() && now != QStringLiteral("pending") && now != QStringLiteral("processing");
        },
        WAIT_MS))
        << qPrintable(logs());
    ASSERT_EQ(state().toStdString(), "completed")
        << qPrintable(m_clientCups.lastJobAttribute(VIRTUAL_QUEUE, "job-printer-state-message")) << "\n"
        << qPrintable(logs());

    // Printed once on the host's queue, with one record.
    const auto printed = [&] {
        const QJsonArray records = spoolRecords();
        return records.size() == 1 && records.at(0).toObject().value(QStringLiteral("status")).toInt() == 2;
    };
    ASSERT_TRUE(QTest::qWaitFor(printed, ROAD_WAIT_MS))
        << QJsonDocument(spoolRecords()).toJson().constData() << qPrintable(logs());
    ASSERT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
    QTest::qWait(SETTLE_MS);
    EXPECT_TRUE(printed()) << QJsonDocument(spoolRecords()).toJson().constData();
    EXPECT_EQ(m_cups.jobStates(QUEUE).size(), 1);
    EXPECT_EQ(m_clientCups.jobStates(VIRTUAL_QUEUE).size(), 1);
    EXPECT_EQ(state().toStdString(), "completed");
    EXPECT_FALSE(m_client.log().contains(QStringLiteral("was taken before"))) << qPrintable(logs());
    EXPECT_FALSE(m_client.log().contains(PrintJobPacking::FAILURE_MESSAGE)) << qPrintable(logs());
}

namespace {

// The upload limit, met with a small job: the print service (and, but for one test, the client)
// takes at most the archive of LIMIT_PAGES pages and half a page more, so that job is the
// largest that fits and one page more does not. At 150 dpi a page of netprinter-send's
// adds some tens of kilobytes to the archive, far more than a job's own settings do.
constexpr int LIMIT_PAGES = 12;
constexpr int LIMIT_DPI = 150;
const QString LIMIT_DOCUMENT = QStringLiteral("Upload limit");
// How the host's queue tells the client it printed a job, and how the client tells its user
// that the print service refused the archive for its size.
const QString TOO_LARGE_FOR_SERVICE = QStringLiteral("打印服务拒绝接收");

// Alice prints and signs out while her job is still packed, and carol signs in on the same
// program meanwhile. Nothing of alice's job goes under carol (no request, no record, no notice);
// once alice is signed in again it goes on from its packed archive, prints once as hers, and she
// is told when it no longer needs her.
TEST_F(PrintRoad, AJobWhoseSenderSignsOutWhileItIsPackedGoesOnAtItsNextSignInAndPrintsOnce)
{
    m_clientPackDelayMs = 8000;
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
    ASSERT_NO_FATAL_FAILURE(shareQueueAs(BOB_PRINTER, BOB));
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, ALICE, false));
    ASSERT_NO_FATAL_FAILURE(printFromClient(1, BOB_PRINTER));
    ASSERT_NO_FATAL_FAILURE(signOut(&m_client));
    ASSERT_NO_FATAL_FAILURE(signInAgain(&m_client, CAROL));
    const int carolFrom = m_client.log().size();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_client.log().contains(QStringLiteral("packed after its login signed out")); },
        m_clientPackDelayMs + ROAD_WAIT_MS))
        << qPrintable(clientStory());
    QTest::qWait(SETTLE_MS);
    EXPECT_TRUE(spoolRecords().isEmpty()) << "a record under carol\n" << qPrintable(roadStory());
    EXPECT_FALSE(m_client.log().mid(carolFrom).contains(QStringLiteral("打印失败"))) << qPrintable(clientStory());

    ASSERT_NO_FATAL_FAILURE(signOut(&m_client));
    const int aliceFrom = m_client.log().size();
    ASSERT_NO_FATAL_FAILURE(signInAgain(&m_client, ALICE));
    ASSERT_TRUE(QTest::qWaitFor([&] { return printedRecords() == 1; }, 2 * ROAD_WAIT_MS)) << qPrintable(roadStory());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return m_client.log().mid(aliceFrom).contains(PrintRequestActionDataDriver::JOB_HANDED_OVER_MESSAGE); },
        WAIT_MS))
        << qPrintable(clientStory());
    ASSERT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
    QTest::qWait(SETTLE_MS);
    const QJsonArray records = spoolRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).toObject().value(QStringLiteral("origin_email")).toString(), ALICE.email);
    EXPECT_EQ(records.at(0).toObject().value(QStringLiteral("status")).toInt(), 2);
    EXPECT_EQ(m_cups.jobStates(QUEUE).size(), 1);
}

class PrintRoadUploadLimit : public PrintRoad
{
protected:
    void SetUp() override
    {
        TAVRIN_TEST_REQUIRE_GATE("TAVRIN_TEST_PRINT_ROAD",
            "runs two copies of the program in namespaces of their own; run through ctest's test_app_print_road")
        ASSERT_NO_FATAL_FAILURE(m_fits = archiveBytes(LIMIT_PAGES));
        ASSERT_NO_FATAL_FAILURE(m_over = archiveBytes(LIMIT_PAGES + 1));
        ASSERT_GT(m_over - m_fits, 16 * 1024) << "a page adds too little to the archive to tell the jobs apart";
        m_limit = m_fits + (m_over - m_fits) / 2;
        m_service.setMaxUploadBytes(m_limit);
        m_clientUploadLimit = m_clientKnowsLimit ? m_limit : 0;
        setUpRoad(true);
    }

    // The bytes of the archive the program packs of a job of netprinter-send's pages (with its
    // further arguments), packed here as the client packs it.
    void archiveBytes(int pages, qint64* bytes, int dpi = LIMIT_DPI, const QStringList& arguments = {})
    {
        QTemporaryDir spool;
        ASSERT_TRUE(spool.isValid());
        QProcess send;
        send.start(binDir() + QStringLiteral("/netprinter-send"),
            QStringList { QStringLiteral("--spool"),
                spool.path(),
                QStringLiteral("--pages"),
                QString::number(pages),
                QStringLiteral("--dpi"),
                QString::number(dpi),
                QStringLiteral("--printer-id"),
                QString::number(BOB_PRINTER),
                QStringLiteral("--document"),
                LIMIT_DOCUMENT,
                // Nobody listens there: only the folder is wanted.
                QStringLiteral("--port"),
                QStringLiteral("9"),
                QStringLiteral("--ack-wait"),
                QStringLiteral("0") }
                + arguments);
        ASSERT_TRUE(send.waitForFinished(TOOL_TIMEOUT_MS));
        ASSERT_EQ(send.exitCode(), 0) << send.readAllStandardError().constData();
        const QString folder = QString::fromUtf8(send.readAllStandardOutput()).trimmed();
        ASSERT_TRUE(QFileInfo(folder).isDir()) << qPrintable(folder);

        // The zip library of the build, whatever this process loaded before.
        const QString savedAppDir = g_appDir;
        g_appDir = binDir() + QLatin1Char('/');
        ResetZipLibraryForTests();
        PrintJobPacking::Job job;
        job.folder = folder;
        job.spoolRoot = spool.path();
        job.pageCount = pages;
        job.documentName = LIMIT_DOCUMENT;
        job.printerEmail = BOB.email;
        job.printerName = QUEUE;
        job.account = ALICE.email;
        Json::Value request;
        request["task_uuid"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        const PrintJobPacking::Result packed = PrintJobPacking::Pack(job, Json::Value(Json::objectValue), &request);
        g_appDir = savedAppDir;
        ResetZipLibraryForTests();
        ASSERT_TRUE(packed.ok) << qPrintable(packed.error);
        *bytes = packed.archiveBytes;
    }
    qint64 archiveBytes(int pages)
    {
        qint64 bytes = 0;
        archiveBytes(pages, &bytes);
        return bytes;
    }

    void startHostAndClient()
    {
        ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, BOB, true));
        ASSERT_NO_FATAL_FAILURE(shareQueueAs(BOB_PRINTER, BOB));
        ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, ALICE, false));
    }

    // Waits until the service holds records of as many jobs, the last one ended (2 printed, 3
    // failed); that record.
    QJsonObject lastEndedRecord(int jobs)
    {
        QJsonObject record;
        const bool ended = QTest::qWaitFor(
            [&] {
                const QJsonArray records = spoolRecords();
                record = records.size() == jobs ? records.last().toObject() : QJsonObject();
                const int status = record.value(QStringLiteral("status")).toInt();
                return status == 2 || status == 3;
            },
            ROAD_WAIT_MS);
        EXPECT_TRUE(ended) << "records: " << QJsonDocument(spoolRecords()).toJson().constData() << qPrintable(logs());
        return record;
    }

    QString logs()
    {
        return QStringLiteral("\nclient log:\n") + m_client.log() + QStringLiteral("\nhost log:\n") + m_host.log();
    }

    // The road's last job of pages was printed once: its sender told so, its archive uploaded
    // once within the limit, one job on the host's queue with every page.
    void expectPrintedOnce(int pages)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_client.log().contains(PRINTED_NOTICE); }, ROAD_WAIT_MS))
            << qPrintable(logs());
        const QJsonArray uploads = getJson(QStringLiteral("__test/uploads")).array();
        ASSERT_EQ(uploads.size(), 1);
        EXPECT_LE(uploads.at(0).toObject().value(QStringLiteral("size")).toDouble(), double(m_limit));
        ASSERT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
        EXPECT_EQ(m_cups.jobStates(QUEUE).size(), 1);
        EXPECT_EQ(readPrintedPostScript(m_cups.outputFile(QUEUE)).count, pages);
    }

    // The host's chat events so far that carried a message to it.
    int hostPushes() { return m_host.outputSoFar().count(QStringLiteral("PC_EV_USER_DEFINED_PUSH")); }

    // The client's config.ini names the service's limit; else the client keeps its own
    // (256 MiB), and only the service refuses.
    bool m_clientKnowsLimit = true;
    qint64 m_fits = 0;
    qint64 m_over = 0;
    qint64 m_limit = 0;
};

class PrintRoadServiceLimit : public PrintRoadUploadLimit
{
protected:
    PrintRoadServiceLimit() { m_clientKnowsLimit = false; }
};

// A text document with a photograph for its cover and one for its back, its archive just under
// the limit (a little more than the two photographs): at 75 dpi a photograph packs to about
// 1.6 MB and a page of text to some kilobytes, so two of the eight pages sampled before zipping
// are photographs and the job is no album.
constexpr int COVER_PAGES = 20;
constexpr int COVER_DPI = 75;

class PrintRoadPhotoCover : public PrintRoadUploadLimit
{
protected:
    void SetUp() override
    {
        TAVRIN_TEST_REQUIRE_GATE("TAVRIN_TEST_PRINT_ROAD",
            "runs two copies of the program in namespaces of their own; run through ctest's test_app_print_road")
        ASSERT_NO_FATAL_FAILURE(archiveBytes(COVER_PAGES, &m_fits, COVER_DPI, coverArguments()));
        m_limit = m_fits + 8 * 1024;
        m_service.setMaxUploadBytes(m_limit);
        m_clientUploadLimit = m_limit;
        setUpRoad(true);
    }

    static QStringList coverArguments()
    {
        return { QStringLiteral("--photo-page"),
            QStringLiteral("1"),
            QStringLiteral("--photo-page"),
            QString::number(COVER_PAGES) };
    }
};

} // namespace

TEST_F(PrintRoadUploadLimit, AJobOverTheLimitIsRefusedBeforeItsRequestAndTheLargestUnderItPrintsOnce)
{
    ASSERT_NO_FATAL_FAILURE(startHostAndClient());
    QTest::qWait(1000);
    const int pushesBefore = hostPushes();

    // One page more than fits: refused once packed, with the sizes and the limit, before the
    // host is asked; nothing is uploaded and nothing printed.
    ASSERT_NO_FATAL_FAILURE(printFromClient(LIMIT_PAGES + 1, BOB_PRINTER, LIMIT_DPI, LIMIT_DOCUMENT));
    const QJsonObject refused = lastEndedRecord(1);
    EXPECT_EQ(refused.value(QStringLiteral("status")).toInt(), 3);
    const QString refusal = PrintJobPacking::TooLargeForUploadText(LIMIT_PAGES + 1, m_over, m_limit);
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("此文件共 %1 页").arg(LIMIT_PAGES + 1))) << qPrintable(refusal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_client.log().contains(refusal); }, SETTLE_MS))
        << qPrintable(refusal) << qPrintable(logs());
    EXPECT_TRUE(getJson(QStringLiteral("__test/uploads")).array().isEmpty());
    EXPECT_EQ(hostPushes(), pushesBefore) << "the host was asked:\n" << qPrintable(m_host.outputSoFar());
    EXPECT_FALSE(m_client.log().contains(PrintJobPacking::FAILURE_MESSAGE)) << qPrintable(logs());

    // The largest job under the limit: printed once, every page, with record 2 and its user told.
    ASSERT_NO_FATAL_FAILURE(printFromClient(LIMIT_PAGES, BOB_PRINTER, LIMIT_DPI, LIMIT_DOCUMENT));
    const QJsonObject printed = lastEndedRecord(2);
    EXPECT_EQ(printed.value(QStringLiteral("status")).toInt(), 2) << qPrintable(logs());
    ASSERT_NO_FATAL_FAILURE(expectPrintedOnce(LIMIT_PAGES));
    EXPECT_GT(hostPushes(), pushesBefore);
    EXPECT_EQ(spoolRecords().size(), 2);
}

TEST_F(PrintRoadPhotoCover, ATextDocumentWithPhotographsFirstAndLastJustUnderTheLimitPrintsOnce)
{
    ASSERT_NO_FATAL_FAILURE(startHostAndClient());
    ASSERT_NO_FATAL_FAILURE(
        runInClient(sendCommand(COVER_PAGES, BOB_PRINTER, COVER_DPI, LIMIT_DOCUMENT) + coverArguments()));
    const QJsonObject printed = lastEndedRecord(1);
    EXPECT_EQ(printed.value(QStringLiteral("status")).toInt(), 2) << qPrintable(logs());
    ASSERT_NO_FATAL_FAILURE(expectPrintedOnce(COVER_PAGES));
    EXPECT_EQ(spoolRecords().size(), 1);
}

TEST_F(PrintRoadServiceLimit, AnArchiveTheServiceRefusesForItsSizeIsToldAsTooLarge)
{
    ASSERT_NO_FATAL_FAILURE(startHostAndClient());

    ASSERT_NO_FATAL_FAILURE(printFromClient(LIMIT_PAGES + 1, BOB_PRINTER, LIMIT_DPI, LIMIT_DOCUMENT));
    const QJsonObject record = lastEndedRecord(1);
    EXPECT_EQ(record.value(QStringLiteral("status")).toInt(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_client.log().contains(TOO_LARGE_FOR_SERVICE); }, SETTLE_MS))
        << qPrintable(logs());
    EXPECT_FALSE(m_client.log().contains(PrintRequestActionDataDriver::UPLOAD_FAILED_MESSAGE)) << qPrintable(logs());
    EXPECT_TRUE(getJson(QStringLiteral("__test/uploads")).array().isEmpty());
    QTest::qWait(2000);
    EXPECT_TRUE(m_cups.jobStates(QUEUE).isEmpty());
}

// Alice's program ends at a step of her job before its upload and starts again with its data
// folder: while it packs the job (its packing starts 8 s after the print), or once the host
// allowed the job, while its upload is held. The next run takes the job up again from its
// journal: it prints once, alice is told once and nothing failed, and its record is added once
// and written once, by bob. (Ended after its 100, before the host's 101: the fault table's
// "sender-restarted".)
TEST_F(PrintRoadFaults, AJobWhoseSenderEndsWhileItIsPackedOrBeforeItsUploadPrintsOnceAtItsNextRun)
{
    struct Step
    {
        const char* name;
        bool packing; // ends while it packs the job, else while its upload is held
    };
    const Step steps[] = { { "while packed", true }, { "before its upload", false } };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int recordsBefore = spoolRecords().size();
        const int logStart = m_client.log().size();
        m_client.stop();
        m_host.stop();
        m_clientPackDelayMs = step.packing ? 8000 : 0;
        m_clientKeepsCache = true;
        ASSERT_NO_FATAL_FAILURE(startRoad());
        const QString journal = m_client.home.path() + QStringLiteral("/TavrinPrint_Data/PrintSenderJobs/");
        if (step.packing) {
            ASSERT_NO_FATAL_FAILURE(printFromClient(1, BOB_PRINTER));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !QDir(journal).entryList(QDir::Files).isEmpty(); }, WAIT_MS))
                << qPrintable(roadStory());
            QTest::qWait(1000);
        } else {
            ASSERT_NO_FATAL_FAILURE(
                addFault(QStringLiteral("index/upload"), FaultProxyProcess::Action::Stall, 1, UPLOAD_HOLD_SECONDS));
            ASSERT_NO_FATAL_FAILURE(printFromClient(1, BOB_PRINTER));
            ASSERT_TRUE(waitForHit(QStringLiteral("index/upload"))) << "no upload";
        }
        m_client.stop();
        clearFaults();
        ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, ALICE, false));

        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QJsonArray records = spoolRecords();
                return records.size() > recordsBefore
                    && records.last().toObject().value(QStringLiteral("status")).toInt() == 2;
            },
            2 * ROAD_WAIT_MS + m_clientPackDelayMs))
            << qPrintable(roadStory());
        ASSERT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
        QTest::qWait(SETTLE_MS);
        const QJsonArray records = spoolRecords();
        ASSERT_EQ(records.size(), recordsBefore + 1) << qPrintable(roadStory());
        EXPECT_EQ(records.last().toObject().value(QStringLiteral("origin_email")).toString(), ALICE.email);
        QStringList writes;
        for (const QJsonValue& write : records.last().toObject().value(QStringLiteral("status_writes")).toArray()) {
            writes << QStringLiteral("%1 by %2")
                          .arg(write.toObject().value(QStringLiteral("status")).toInt())
                          .arg(write.toObject().value(QStringLiteral("by")).toString());
        }
        EXPECT_EQ(writes, QStringList { QStringLiteral("2 by %1").arg(BOB.email) }) << qPrintable(roadStory());
        const QRegularExpression toldPrinted(QStringLiteral("HandleJobResult#[0-9a-f]{32} ") + PRINTED_NOTICE);
        const QString told = m_client.log().mid(logStart);
        EXPECT_EQ(told.count(toldPrinted), 1) << qPrintable(roadStory());
        EXPECT_FALSE(told.contains(QStringLiteral("打印失败"))) << qPrintable(roadStory());
        EXPECT_FALSE(told.contains(PrintRequestActionDataDriver::INTERRUPTED_MESSAGE)) << qPrintable(roadStory());
        EXPECT_EQ(m_cups.jobStates(QUEUE).values().count(QStringLiteral("completed")), recordsBefore + 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(journal).entryList(QDir::Files).isEmpty(); }, WAIT_MS))
            << "a journal entry left";
    }
}

namespace {

// bench/slow-link: not a test. A sender's jobs over a slow link: TAVRIN_BENCH_JOBS (30) one-page
// jobs of one sender, set off at once, every download of the host held
// TAVRIN_BENCH_HOLD_SECONDS (10) by the fault proxy; the seconds from the first datagram until
// the host's queue completed the last of them, printed as "slow-link| seconds <s>". A job that
// ended without printing ends the bench at once with its reason. The host signs in as alice,
// whose printer has no daily quota, and bob (who follows her) sends.
class SlowLinkBenchmark : public PrintRoad
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TAVRIN_BENCH_SLOW_LINK")) {
            GTEST_SKIP() << "a benchmark: run bench/slow-link";
        }
        setUpRoad(true);
    }

    static int knob(const char* name, int otherwise, int most)
    {
        const int value = qEnvironmentVariableIntValue(name);
        return value > 0 ? qMin(value, most) : otherwise;
    }

    static void report(const QString& line)
    {
        std::printf("slow-link| %s\n", qUtf8Printable(line));
        std::fflush(stdout);
    }
};

} // namespace

TEST_F(SlowLinkBenchmark, JobsOfOneSenderWithEveryDownloadHeld)
{
    const int jobs = knob("TAVRIN_BENCH_JOBS", 30, 100);
    const int holdSeconds = knob("TAVRIN_BENCH_HOLD_SECONDS", 10, 60);
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_host, ALICE, true));
    ASSERT_NO_FATAL_FAILURE(shareQueueAs(ALICE_PRINTER, ALICE));
    ASSERT_NO_FATAL_FAILURE(startAndSignIn(&m_client, BOB, false));
    const QJsonDocument fault = request(m_proxy.controlUrl(),
        "POST",
        FaultProxyProcess::faultBody(QStringLiteral("upload/"), FaultProxyProcess::Action::Stall, 0, holdSeconds),
        QStringLiteral("application/json"));
    ASSERT_TRUE(fault.object().contains(QStringLiteral("id"))) << fault.toJson().constData();

    const qint64 start = m_clock.elapsed();
    ASSERT_NO_FATAL_FAILURE(printAtOnceFromClient(jobs, 1, ALICE_PRINTER));
    int completed = 0;
    // When the first job, the first half and all of them were completed, in seconds.
    QList<double> reached;
    const QList<int> marks { 1, (jobs + 1) / 2, jobs };
    QString failure;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ROAD_WAIT_MS * 3) {
        const QMap<int, QString> states = m_cups.jobStates(QUEUE);
        completed = static_cast<int>(std::count(states.cbegin(), states.cend(), QStringLiteral("completed")));
        while (reached.size() < marks.size() && completed >= marks.at(reached.size())) {
            reached << (m_clock.elapsed() - start) / 1000.0;
        }
        if (completed >= jobs) {
            break;
        }
        for (const QJsonValue& record : spoolRecords()) {
            if (record.toObject().value(QStringLiteral("status")).toInt() == 3) {
                failure = QString::fromUtf8(QJsonDocument(record.toObject()).toJson(QJsonDocument::Compact));
            }
        }
        if (!failure.isEmpty()) {
            break;
        }
        QTest::qWait(100);
        m_client.outputSoFar();
        m_host.outputSoFar();
    }
    const double seconds = (m_clock.elapsed() - start) / 1000.0;
    if (!failure.isEmpty()) {
        report(QStringLiteral("refused: ") + failure);
        FAIL() << "a job did not print: " << qPrintable(failure) << "\n" << qPrintable(roadStory());
    }
    ASSERT_EQ(completed, jobs) << qPrintable(roadStory());
    report(QStringLiteral("completed: the first after %1 s, %2 after %3 s")
               .arg(reached.value(0), 0, 'f', 1)
               .arg(marks.at(1))
               .arg(reached.value(1), 0, 'f', 1));
    report(QStringLiteral("seconds %1").arg(seconds, 0, 'f', 3));
    // TAVRIN_BENCH_TRACE (a folder): both programs' output lines, each with its second since the
    // first datagram, for a look at where the time went (TAVRIN_DEBUG=1 adds the debug lines).
    const QString trace = qEnvironmentVariable("TAVRIN_BENCH_TRACE");
    for (Instance* instance : { &m_client, &m_host }) {
        if (trace.isEmpty()) {
            break;
        }
        instance->outputSoFar();
        QFile file(trace + (instance == &m_client ? QStringLiteral("/client.txt") : QStringLiteral("/host.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(file.fileName());
        for (const Instance::Line& line : qAsConst(instance->lines)) {
            file.write(QStringLiteral("%1 %2\n").arg((line.at - start) / 1000.0, 8, 'f', 3).arg(line.text).toUtf8());
        }
    }
}

namespace {

// A sender of the test's own on the chat: it enters under a chat id of its choosing and sends
// print requests (command 100) for alice, as a sender program would, and never anything more:
// a sender whose jobs are allowed and that then goes silent.
class RawChatSender : public BaseChatsHandler
{
public:
    explicit RawChatSender(const QString& chatId)
        : m_client(ALICE.email.toStdString(), chatId.toStdString(), Chat_DataDriver::CHAT_ROOM_ID)
    {
    }

    bool enter()
    {
        return m_client.Connect(this) == 0 && QTest::qWaitFor([this] { return connected(); }, WAIT_MS)
            && m_client.Entry() && QTest::qWaitFor([this] { return m_client.IsEntered(); }, WAIT_MS);
    }

    void leave() { m_client.Disconnect(); }

    // Asks host for a job of that many declared archive bytes on Bob's printer; the host's answer
    // (command 101), a null value when none came.
    Json::Value ask(const QString& host, qint64 archiveBytes)
    {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Json::Value request(Json::objectValue);
        request["cmd"] = 100;
        request["uuid"] = uuid.toStdString();
        request["printer_id"] = BOB_PRINTER;
        request["fEmail"] = ALICE.email.toStdString();
        request["printer_name"] = QUEUE.toStdString();
        request["printer_code"] = WinApiPrinter::PrinterCode(QUEUE_MODEL).toStdString();
        request["zip_bytes"] = Json::Int64(archiveBytes);
        request["target"] = host.toStdString();
        if (!m_client.SendPrivate(
                ChatEnvelope::Encode(ChatEnvelope::CommandText(request)).toStdString(), host.toStdString())) {
            return Json::Value();
        }
        Json::Value answer;
        static_cast<void>(QTest::qWaitFor([&] { return answerFor(uuid, &answer); }, ROAD_WAIT_MS));
        return answer;
    }

    void OnChatMsg(QString route, QString msg) override
    {
        Q_UNUSED(route)
        Json::Value command;
        if (ChatEnvelope::UnwrapCommand(msg, &command)) {
            const std::lock_guard<std::mutex> locker(m_lock);
            m_commands.push_back(command);
        }
    }
    void OnChatConnected() override
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        m_connected = true;
    }
    void OnChatDisconnected() override { }
    void OnChatConnectError() override { }

private:
    bool connected()
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        return m_connected;
    }

    bool answerFor(const QString& uuid, Json::Value* answer)
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        for (const Json::Value& command : m_commands) {
            if (command.get("cmd", 0).asInt() == 101
                && QString::fromStdString(command.get("uuid", "").asString()) == uuid) {
                *answer = command;
                return true;
            }
        }
        return false;
    }

    std::mutex m_lock;
    bool m_connected = false;
    std::vector<Json::Value> m_commands;
    ChatsClient m_client;
};

// What the host's log says each sender held as its jobs claimed room: the most jobs and
// megabytes of each (by its chat id), and how many claims there were.
struct RoomHeld
{
    QMap<QString, int> mostJobs;
    QMap<QString, int> mostMegabytes;
    int claims = 0;
};
RoomHeld roomHeldIn(const QString& hostLog)
{
    static const QRegularExpression line(
        QStringLiteral("room claimed for job \\S+ of (\\S+) \\([^)]*\\): its sender holds (\\d+) jobs,(\\d+) MB"));
    RoomHeld held;
    for (auto match = line.globalMatch(hostLog); match.hasNext();) {
        const QRegularExpressionMatch claim = match.next();
        const QString sender = claim.captured(1);
        held.mostJobs[sender] = std::max(held.mostJobs.value(sender), claim.captured(2).toInt());
        held.mostMegabytes[sender] = std::max(held.mostMegabytes.value(sender), claim.captured(3).toInt());
        ++held.claims;
    }
    return held;
}

// The road with a host whose job folders have a small room: a file system of its own over the
// host's download folder with ROOM_MB beside the 64 MiB the host keeps spare, and a client whose
// every request declares an archive of a megabyte, so that each job holds one grain of the room.
class PrintRoadShares : public PrintRoadFaults
{
protected:
    PrintRoadShares() { m_clientDeclaredZipBytes = JobRoomBook::GRAIN_BYTES; }

    void startWithRoom(int roomMegabytes)
    {
        ASSERT_NO_FATAL_FAILURE(startRoad());
        ASSERT_NO_FATAL_FAILURE(runInHost({ QStringLiteral("mkdir"), QStringLiteral("-p"), hostDownloads() }));
        ASSERT_NO_FATAL_FAILURE(runInHost({ QStringLiteral("mount"),
            QStringLiteral("-t"),
            QStringLiteral("tmpfs"),
            QStringLiteral("-o"),
            QStringLiteral("size=%1m,mode=0700")
                .arg(JobRoomBook::SPARE_BYTES / JobRoomBook::GRAIN_BYTES + roomMegabytes),
            QStringLiteral("road-room"),
            hostDownloads() }));
    }

    // The chat id the print service gave account's last sign-in.
    QString chatIdOf(const Account& account)
    {
        QString chatId;
        for (const QJsonValue& login : getJson(QStringLiteral("__test/logins")).array()) {
            if (login.toObject().value(QStringLiteral("email")).toString() == account.email) {
                chatId = login.toObject().value(QStringLiteral("login_code")).toString();
            }
        }
        return chatId;
    }

    // Waits, for as long as jobs keep ending, until the service holds records of as many jobs, all
    // ended; how many of them were printed.
    int printedOnceAllEnded(int jobs)
    {
        int ended = -1;
        int printed = 0;
        QElapsedTimer still;
        still.start();
        while (still.elapsed() < ROAD_WAIT_MS) {
            const QJsonArray records = spoolRecords();
            int nowEnded = 0;
            printed = 0;
            for (const QJsonValue& record : records) {
                const int status = record.toObject().value(QStringLiteral("status")).toInt();
                nowEnded += status == 2 || status == 3 ? 1 : 0;
                printed += status == 2 ? 1 : 0;
            }
            if (records.size() == jobs && nowEnded == jobs) {
                break;
            }
            if (nowEnded != ended) {
                ended = nowEnded;
                still.restart();
            }
            QTest::qWait(500);
        }
        return printed;
    }

    // Nothing the client showed says that a job failed or was refused.
    void expectNoJobRefused()
    {
        EXPECT_FALSE(m_client.log().contains(QStringLiteral("打印失败"))) << qPrintable(roadStory());
    }

    // Redirects the chat library's handshake cache (the data folder's) into a folder of the
    // test while the test's own chat senders live.
    struct OwnChatCache
    {
        explicit OwnChatCache(const QString& folder)
            : saved(g_dataDir)
        {
            QDir().mkpath(folder);
            g_dataDir = folder + QLatin1Char('/');
        }
        ~OwnChatCache() { g_dataDir = saved; }
        QString saved;
    };
    void pointAtChat() const
    {
        AppSetting::instance()->SetCacheValue(
            QStringLiteral("TV"), QStringLiteral("CT_Server_IP"), QStringLiteral("127.0.0.1"));
        AppSetting::instance()->SetCacheValue(
            QStringLiteral("TV"), QStringLiteral("CT_Server_Port"), QString::number(m_chat.port()));
    }

    // The road with SILENT_ROOM_MB of room, in which two senders of the test's own (m_silent)
    // claim jobs of a megabyte each until told to wait, and then say nothing more. The client's
    // requests declare a quarter of the room: beside the silent ones it fits its own share, not
    // the room they leave free.
    void startWithSilentSenders()
    {
        m_clientDeclaredZipBytes = (SILENT_ROOM_MB / 4) * JobRoomBook::GRAIN_BYTES;
        ASSERT_NO_FATAL_FAILURE(startWithRoom(SILENT_ROOM_MB));
        const QString host = chatIdOf(BOB);
        ASSERT_FALSE(host.isEmpty());
        m_chatCache = std::make_unique<OwnChatCache>(m_sockets.filePath(QStringLiteral("raw-chat")));
        pointAtChat();
        for (auto& silent : m_silent) {
            silent = std::make_unique<RawChatSender>(
                QStringLiteral("silent-") + QUuid::createUuid().toString(QUuid::Id128));
            ASSERT_TRUE(silent->enter());
        }
        // Each is told to wait once at its share, never refused. The first held the room alone,
        // itself and one more: half; the second beside it a third.
        const int most[] = { SILENT_ROOM_MB / 2, SILENT_ROOM_MB / 3 };
        for (int s = 0; s < 2; ++s) {
            int allowed = 0;
            for (int job = 0; job < JobRoomBook::MAX_JOBS_PER_OWNER; ++job) {
                const Json::Value answer = m_silent[s]->ask(host, JobRoomBook::GRAIN_BYTES);
                const QString permission = QString::fromStdString(answer.get("permission", "").asString());
                if (permission != QLatin1String("0")) {
                    EXPECT_EQ(permission, QStringLiteral("5")) << answer.toStyledString();
                    EXPECT_EQ(answer.get("wait", 0).asInt(), 1) << answer.toStyledString();
                    break;
                }
                ++allowed;
            }
            EXPECT_GE(allowed, 1) << s;
            EXPECT_LE(allowed, most[s]) << s;
        }
    }

    // The client's job, which needs more than the silent senders leave free, waits its turn.
    void printHonestJobThatWaits()
    {
        ASSERT_NO_FATAL_FAILURE(printFromClient(1, BOB_PRINTER));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return m_host.log().contains(PrintServerSideRequestHandler::REASON_ROOM_HELD); }, ROAD_WAIT_MS))
            << qPrintable(roadStory());
    }

    void expectHonestJobPrintedOnce()
    {
        EXPECT_EQ(printedOnceAllEnded(1), 1) << qPrintable(roadStory());
        ASSERT_TRUE(m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS));
        EXPECT_EQ(m_cups.jobStates(QUEUE).size(), 1);
        expectNoJobRefused();
    }

    static constexpr int SILENT_ROOM_MB = 12;
    std::unique_ptr<OwnChatCache> m_chatCache;
    std::unique_ptr<RawChatSender> m_silent[2];
};

} // namespace

// A burst of requests: one sender sends more jobs at once than it may have waiting at a host
// whose room holds only some of them. Each waits its turn and prints once; none is refused, and
// at every claim of room the sender holds no more than its share: half the room, as the room's
// one sender (the other half kept for a sender yet to come), and never more jobs in progress
// than its bound.
TEST_F(PrintRoadShares, ABurstOfJobsOverTheSendersBoundsPrintsEachOnceWithinItsShare)
{
    constexpr int ROOM_MB = 8;
    constexpr int JOBS = 18;
    // Among a burst on a loaded machine, the host's answer to a request may come later than the
    // sender's 30 ticks, and its word that a download started later than the road's shortened
    // wait for it: neither is what this scenario is about, so the client waits as long as the road.
    m_clientAnswerWaitTicks = ROAD_WAIT_MS / 1000;
    m_clientFileReadyWaitMs = ROAD_WAIT_MS;
    ASSERT_NO_FATAL_FAILURE(startWithRoom(ROOM_MB));

    ASSERT_NO_FATAL_FAILURE(printAtOnceFromClient(JOBS, 1, BOB_PRINTER));
    EXPECT_EQ(printedOnceAllEnded(JOBS), JOBS) << qPrintable(roadStory());
    EXPECT_EQ(spoolRecords().size(), JOBS);
    // Each job completed once on the host's queue: a job completed there beyond them was printed
    // twice, and one still there was left waiting for a document that never came. A queue job
    // that a failed print path made and took back is cancelled, never printed.
    const bool idle = m_cups.waitUntilIdle(QUEUE, ROAD_WAIT_MS);
    const QMap<int, QString> queued = m_cups.jobStates(QUEUE);
    const int completed = queued.values().count(QStringLiteral("completed"));
    const int cancelled = queued.values().count(QStringLiteral("canceled"));
    if (!idle || completed != JOBS || completed + cancelled != queued.size()) {
        QString states;
        for (auto job = queued.cbegin(); job != queued.cend(); ++job) {
            states += QStringLiteral("%1 %2\n").arg(job.key()).arg(job.value());
        }
        ADD_FAILURE() << (idle ? "" : "not idle: ") << "the host's queue holds " << queued.size() << " jobs:\n"
                      << qPrintable(states) << "host scheduler:\n"
                      << qPrintable(m_cups.errorLog()) << '\n'
                      << qPrintable(roadStory());
    }
    expectNoJobRefused();

    const QString sender = chatIdOf(ALICE);
    const RoomHeld held = roomHeldIn(m_host.log());
    EXPECT_EQ(held.claims, JOBS) << qPrintable(m_host.log());
    EXPECT_LE(held.mostMegabytes.value(sender), ROOM_MB / 2) << qPrintable(m_host.log());
    EXPECT_LE(held.mostJobs.value(sender), JobRoomBook::MAX_JOBS_PER_OWNER);
    // The bound was met: some jobs waited their turn.
    EXPECT_TRUE(m_host.log().contains(PrintServerSideRequestHandler::REASON_SENDER_SHARE)
        || m_host.log().contains(PrintServerSideRequestHandler::REASON_TOO_MANY_WAITING))
        << qPrintable(m_host.log());
}

// Two senders whose jobs were allowed and who then go silent, holding room for them, beside an
// honest one: each silent one is held to its fair share (the room divided among those that hold
// room, itself and one more), so the honest sender's job, which fits within its own share, is
// never refused: it waits its turn ("wait" 1) until the silent jobs' time is over, minutes, not a
// day, and prints once.
TEST_F(PrintRoadShares, TwoSilentSendersLeaveAnHonestSendersJobItsTurnAndItPrintsOnce)
{
    ASSERT_NO_FATAL_FAILURE(startWithSilentSenders());
    ASSERT_NO_FATAL_FAILURE(printHonestJobThatWaits());

    // The silent jobs' time passes (as minutes would): their room goes, and the honest job with it.
    QFile clock(hostClockFile());
    ASSERT_TRUE(clock.open(QIODevice::WriteOnly));
    clock.write(QByteArray::number(PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS
        + 2 * PrintServerSideRequestHandler::CHECK_CALL_TIMEOUT_MS + 1000));
    clock.close();
    ASSERT_NO_FATAL_FAILURE(expectHonestJobPrintedOnce());
}

// As above, but the silent senders leave the chat: the room their claims hold goes at once, as
// the honest job asks again, without waiting for their time to pass.
TEST_F(PrintRoadShares, SilentSendersThatLeftTheChatFreeTheirRoomForAnHonestSendersJobAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(startWithSilentSenders());
    m_silent[0]->leave();
    m_silent[1]->leave();
    ASSERT_NO_FATAL_FAILURE(printHonestJobThatWaits());
    ASSERT_NO_FATAL_FAILURE(expectHonestJobPrintedOnce());
    EXPECT_TRUE(m_host.log().contains(QStringLiteral("claims of silent-"))) << qPrintable(m_host.log());
}
