/*
 * Runs a private CUPS scheduler in its own temporary folder for printing tests. start() checks
 * that cupsd, the cups-pdf backend, its PPD and lpadmin are installed, writes cupsd.conf and
 * cups-files.conf from the templates (plus any extra backends, job environment and admin limit),
 * launches cupsd on a Unix socket and waits until it answers an IPP request; only then does it
 * point this process's CUPS client at that socket and move the user's lpoptions files aside.
 * Queues are added with lpadmin, and the job queries speak IPP over the same socket, so they need
 * a running scheduler. stop(), run by start() and the destructor, undoes the client changes, ends
 * cupsd and deletes the folder; the setters take effect at the next start().
 */
#include "PrivateCupsd.h"

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cups/cups.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include "TestServerSupport.h"

namespace {
// START_TIMEOUT_MS bounds both the process start and the wait for a first answer.
constexpr int START_TIMEOUT_MS = 30000;
constexpr int STOP_TIMEOUT_MS = 10000;
constexpr int ADMIN_TIMEOUT_MS = 30000;
constexpr int POLL_MS = 50;
// sockaddr_un holds 108 bytes with the terminating zero.
constexpr int SOCKET_PATH_MAX = 107;

const QString CUPSD = QStringLiteral("/usr/sbin/cupsd");
const QString PDF_BACKEND = QStringLiteral("/usr/lib/cups/backend/cups-pdf");
const QString PDF_PPD = QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd");
const QString SOCKET_NAME = QStringLiteral("cupsd.sock");

// No TCP listener, no browsing or sharing, no web interface; every operation is open to every
// local client, so lpadmin needs no password, whoever runs the tests.
const char* const CUPSD_CONF = R"(LogLevel info
Listen @SOCKET@
Browsing No
BrowseLocalProtocols none
DefaultShared No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
@ADMIN_LIMIT@  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
<Policy authenticated>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    AuthType Default
    Order deny,allow
  </Limit>
@ADMIN_LIMIT@  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
)";

// When another local user may reach the socket, only the scheduler's own user administers it.
const char* const ADMIN_LIMIT
    = R"(  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices Pause-Printer Resume-Printer CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @OWNER@
    Order deny,allow
  </Limit>
)";

// Everything cupsd writes stays in its folder (@ROOT@). Run as root, cupsd gives the folders to
// its own user and group (lp) and runs filters as that user; as an ordinary user it runs
// everything as that user. Programs and data come from the installed CUPS.
const char* const CUPS_FILES_CONF = R"(ServerRoot @ROOT@
RequestRoot @ROOT@/spool
TempDir @ROOT@/spool/tmp
CacheDir @ROOT@/cache
StateDir @ROOT@/state
AccessLog @ROOT@/log/access_log
ErrorLog @ROOT@/log/error_log
PageLog @ROOT@/log/page_log
Printcap @ROOT@/printcap
)";

const QString SYSTEM_SERVER_BIN = QStringLiteral("/usr/lib/cups");

void setError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}

// cupsd, with SIGTERM from the kernel when the thread that started it ends, so a test binary
// that dies leaves no scheduler behind.
class SchedulerProcess : public QProcess
{
protected:
    // Runs in the child between fork and exec, so the death signal is armed on cupsd itself.
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

QString findAdminProgram(const QString& name)
{
    // lpadmin lives in /usr/sbin, which an ordinary user's PATH may not hold.
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) {
        path = QStandardPaths::findExecutable(name, { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
    }
    return path;
}

// The files CUPS may keep the user's destinations and default printer in.
QStringList lpoptionsFiles()
{
    QStringList files;
    const QString home = qEnvironmentVariable("HOME");
    // An unset HOME or CUPS_SERVERROOT adds no entry, so the list may be empty.
    if (!home.isEmpty()) {
        files.append(home + QStringLiteral("/.cups/lpoptions"));
    }
    const QString serverRoot = qEnvironmentVariable("CUPS_SERVERROOT");
    if (!serverRoot.isEmpty()) {
        files.append(serverRoot + QStringLiteral("/lpoptions"));
    }
    return files;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and renames it on commit, so a failed or short write
    // leaves any earlier file as it was.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}
} // namespace

const QString PrivateCupsd::MODEL_NAME = QStringLiteral("Generic CUPS-PDF Printer (w/ options)");

PrivateCupsd::PrivateCupsd() = default;

PrivateCupsd::~PrivateCupsd()
{
    stop();
}

bool PrivateCupsd::start(QString* error)
{
    // Any earlier scheduler, its folder and the client environment it changed are undone before a
    // new one is set up.
    stop();
    m_missing = false;

    for (const QString& path : { CUPSD, PDF_BACKEND, PDF_PPD }) {
        if (!QFileInfo(path).isFile()) {
            // m_missing marks only a missing installation, which startOrSkip() may turn into a
            // skip; every later failure leaves it false and fails the test.
            m_missing = true;
            setError(error, path + QStringLiteral(" is not installed"));
            return false;
        }
    }
    if (findAdminProgram(QStringLiteral("lpadmin")).isEmpty()) {
        m_missing = true;
        setError(error, QStringLiteral("lpadmin is not installed"));
        return false;
    }

    // QTemporaryDir replaces the XXXXXX with random characters and removes the whole folder when
    // m_folder is reset in stop().
    m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tavrin-cupsd-XXXXXX"));
    if (!m_folder->isValid()) {
        setError(error, QStringLiteral("cannot create a folder for cupsd: ") + m_folder->errorString());
        stop();
        return false;
    }
    // A socket path longer than sockaddr_un allows would make cupsd fail to listen; checking here
    // reports the folder instead, e.g. under a very deep TMPDIR.
    if (QFile::encodeName(m_folder->filePath(SOCKET_NAME)).size() > SOCKET_PATH_MAX) {
        setError(error, QStringLiteral("the temporary folder's path is too long for a socket: ") + m_folder->path());
        stop();
        return false;
    }
    if (!writeConfiguration(error)) {
        stop();
        return false;
    }

    // launch() stops everything itself when it fails.
    if (!launch(error)) {
        return false;
    }
    // The client environment changes only after cupsd answers, so a failed start leaves
    // CUPS_SERVER and the lpoptions files untouched.
    setClientEnvironment();
    return true;
}

bool PrivateCupsd::launch(QString* error)
{
    m_process = new SchedulerProcess;
    // m_launcher's entries, when there are any, come before cupsd: the first becomes the program
    // and the rest, cupsd included, its arguments. -f keeps cupsd in the foreground so the
    // QProcess tracks it.
    const QStringList command = m_launcher
        + QStringList { CUPSD,
              QStringLiteral("-f"),
              QStringLiteral("-c"),
              m_folder->filePath(QStringLiteral("cupsd.conf")),
              QStringLiteral("-s"),
              m_folder->filePath(QStringLiteral("cups-files.conf")) };
    m_process->setProgram(command.first());
    m_process->setArguments(command.mid(1));
    // What cupsd prints before its log is open goes to a file: nobody reads a pipe while it runs.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // The log folder exists already: writeConfiguration() creates it.
    m_process->setStandardOutputFile(m_folder->filePath(QStringLiteral("log/output")));
    m_process->start();
    if (!m_process->waitForStarted(START_TIMEOUT_MS)) {
        setError(error, QStringLiteral("cannot start cupsd: ") + m_process->errorString());
        stop();
        return false;
    }
    if (!waitUntilAnswering(START_TIMEOUT_MS)) {
        const bool exited = m_process->state() == QProcess::NotRunning;
        QString detail;
        // Both logs are quoted because cupsd may fail before its error log is open or after.
        for (const char* name : { "log/output", "log/error_log" }) {
            QFile log(m_folder->filePath(QLatin1String(name)));
            if (log.open(QIODevice::ReadOnly)) {
                detail += QString::fromLocal8Bit(log.readAll()).trimmed() + QLatin1Char('\n');
            }
        }
        setError(error,
            (exited ? QStringLiteral("cupsd exited (status %1) before it answered").arg(m_process->exitCode())
                    : QStringLiteral("cupsd did not answer in time"))
                + QStringLiteral(": ") + detail.trimmed());
        stop();
        return false;
    }
    return true;
}

bool PrivateCupsd::restartWithoutJobs(int nextJobId, QString* error)
{
    if (!m_process || !m_folder) {
        setError(error, QStringLiteral("cupsd does not run"));
        return false;
    }
    // cupsd is stopped first so it neither holds nor rewrites the spool, subscription and cache
    // files removed below; the folder and configuration stay.
    stopServerProcess(m_process, STOP_TIMEOUT_MS);
    delete m_process;
    m_process = nullptr;
    // The jobs' control and document files and the subscriptions go; the job cache holds
    // nothing but the next job id.
    QDir spool(m_folder->filePath(QStringLiteral("spool")));
    for (const QString& name : spool.entryList({ QStringLiteral("c*"), QStringLiteral("d*") }, QDir::Files)) {
        spool.remove(name);
    }
    for (const char* name : { "cache/subscriptions.conf", "subscriptions.conf" }) {
        QFile::remove(m_folder->filePath(QLatin1String(name)));
    }
    if (!writeFile(m_folder->filePath(QStringLiteral("cache/job.cache")),
            "# Job cache file\nNextJobId " + QByteArray::number(qMax(1, nextJobId)) + '\n')) {
        setError(error, QStringLiteral("cannot write the job cache"));
        stop();
        return false;
    }
    // The client environment set by start() is still in place, so clients reach the restarted
    // scheduler at the same socket.
    return launch(error);
}

bool PrivateCupsd::startOrSkip()
{
    QString error;
    if (start(&error)) {
        return true;
    }
    // Even a missing installation fails the test when serversRequired() is true.
    skipOrFail(m_missing && !serversRequired(), error);
    return false;
}

bool PrivateCupsd::writeConfiguration(QString* error)
{
    const QString root = m_folder->path();
    // cupsd refuses to start without them; run as root, it gives them the owners and modes
    // it needs (the temporary folder too, as it lies inside the spool folder).
    for (const char* sub : { "spool/tmp", "cache", "state", "log", "output" }) {
        if (!QDir(root).mkpath(QLatin1String(sub))) {
            setError(error, QStringLiteral("cannot create ") + root + QLatin1Char('/') + QLatin1String(sub));
            return false;
        }
    }

    const QByteArray dir = QFile::encodeName(root);
    QByteArray environment;
    // One SetEnv line per call of setJobEnvironment(), in call order, e.g. ("A", "b") gives
    // "SetEnv A b"; the lines go into cups-files.conf below.
    for (const QPair<QString, QString>& variable : m_jobEnvironment) {
        environment += "SetEnv " + variable.first.toUtf8() + ' ' + variable.second.toUtf8() + '\n';
    }
    QByteArray adminLimit;
    if (!m_printingUser.isEmpty()) {
        // With a printing user allowed, the admin limit names the scheduler's effective user, or
        // "root" when no passwd entry is found; otherwise it stays empty and both @ADMIN_LIMIT@
        // placeholders vanish.
        const struct passwd* owner = ::getpwuid(::geteuid());
        adminLimit = QByteArray(ADMIN_LIMIT).replace("@OWNER@", owner != nullptr ? owner->pw_name : "root");
    }
    // PreserveJobHistory No is appended only when job history is not kept.
    const QByteArray conf = QByteArray(CUPSD_CONF)
                                .replace("@SOCKET@", QFile::encodeName(m_folder->filePath(SOCKET_NAME)))
                                .replace("@ADMIN_LIMIT@", adminLimit)
        + (m_keepJobHistory ? QByteArray() : QByteArrayLiteral("PreserveJobHistory No\n"));
    QByteArray files = QByteArray(CUPS_FILES_CONF).replace("@ROOT@", dir) + environment;
    // ServerBin is redirected only when the test adds backends; otherwise cupsd uses the installed
    // programs.
    if (!m_backends.isEmpty()) {
        if (!writeServerBin(error)) {
            return false;
        }
        files += "ServerBin " + dir + "/bin\n";
    }
    if (!m_printingUser.isEmpty()) {
        // The user finds the socket by its path but cannot list the folder.
        ::chmod(dir.constData(), 0711);
    }
    // The cups-pdf backend runs only as root; ordinary users' queues, and queues that ask for
    // it, print to files.
    files += "FileDevice Yes\n";

    // Both files are written in full or start() fails; cupsd reads them only at launch.
    if (!writeFile(m_folder->filePath(QStringLiteral("cupsd.conf")), conf)
        || !writeFile(m_folder->filePath(QStringLiteral("cups-files.conf")), files)) {
        setError(error, QStringLiteral("cannot write the cupsd configuration in ") + root);
        return false;
    }
    return true;
}

bool PrivateCupsd::writeServerBin(QString* error)
{
    // The installed CUPS's programs by links, the test's backends as copies; the scheduler checks
    // that each program and its folder belong to root and are not writable by others.
    const QString bin = m_folder->filePath(QStringLiteral("bin"));
    // Creating "backend" inside bin creates bin as well.
    if (!QDir(bin).mkpath(QStringLiteral("backend"))) {
        setError(error, QStringLiteral("cannot create ") + bin);
        return false;
    }
    const QDir system(SYSTEM_SERVER_BIN);
    // Every subfolder of the installed programs except backend is linked whole; backend is built
    // file by file below so the test's backends can sit beside the installed ones.
    for (const QString& entry : system.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry != QLatin1String("backend")) {
            QFile::link(system.filePath(entry), bin + QLatin1Char('/') + entry);
        }
    }
    const QDir backends(SYSTEM_SERVER_BIN + QStringLiteral("/backend"));
    for (const QString& entry : backends.entryList(QDir::Files | QDir::NoDotAndDotDot)) {
        QFile::link(backends.filePath(entry), bin + QStringLiteral("/backend/") + entry);
    }
    for (const QString& program : m_backends) {
        const QString target = bin + QStringLiteral("/backend/") + QFileInfo(program).fileName();
        // QFile::copy does not overwrite, so a test backend named like an installed one first
        // removes the link made above.
        QFile::remove(target);
        if (!QFile::copy(program, target)
            || !QFile::setPermissions(
                target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
            setError(error, QStringLiteral("cannot install the backend ") + program);
            return false;
        }
    }
    return true;
}

void PrivateCupsd::addBackend(const QString& program)
{
    m_backends.append(program);
}

void PrivateCupsd::setJobEnvironment(const QString& name, const QString& value)
{
    // Each call adds one more variable; none is replaced or removed before stop().
    m_jobEnvironment.append(qMakePair(name, value));
}

void PrivateCupsd::allowPrintingUser(const QString& user)
{
    // Only one user is kept; a later call replaces the earlier one.
    m_printingUser = user;
}

bool PrivateCupsd::waitUntilAnswering(int timeoutMs)
{
    const QByteArray socket = QFile::encodeName(m_folder->filePath(SOCKET_NAME));
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning) {
            return false;
        }
        // The socket appears before cupsd has read its printers; an answer to a request
        // means it is ready.
        if (QFileInfo::exists(QFile::decodeName(socket))) {
            http_t* http
                = httpConnect2(socket.constData(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
            if (http != nullptr) {
                httpSetTimeout(http, 5.0, nullptr, nullptr);
                // CUPS-Get-Default needs no printer and no rights, so any answer, even one naming
                // no default, shows the scheduler is serving requests; cupsDoRequest frees the
                // request.
                ipp_t* response = cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/");
                const bool answered = response != nullptr;
                ippDelete(response);
                httpClose(http);
                if (answered) {
                    return true;
                }
            }
        }
        // Waits for the next attempt, but returns at once when cupsd ends.
        m_process->waitForFinished(POLL_MS);
    }
    return false;
}

bool PrivateCupsd::addPdfQueue(const QString& name, const QueueOptions& options, QString* error)
{
    if (pid() == 0) {
        setError(error, QStringLiteral("cupsd does not run"));
        return false;
    }

    // A private copy of the PPD is made only when its NickName or extra lines must change;
    // otherwise lpadmin gets the file as it is.
    QString ppd = options.ppdFile.isEmpty() ? PDF_PPD : options.ppdFile;
    if (!options.makeAndModel.isEmpty() || !options.extraPpd.isEmpty()) {
        // The make and model comes from the PPD's NickName.
        QFile source(ppd);
        if (!source.open(QIODevice::ReadOnly)) {
            setError(error, QStringLiteral("cannot read ") + ppd);
            return false;
        }
        QList<QByteArray> lines = source.readAll().split('\n');
        for (QByteArray& line : lines) {
            if (!options.makeAndModel.isEmpty() && line.startsWith("*NickName:")) {
                line = "*NickName: \"" + options.makeAndModel.toUtf8() + '"';
            }
        }
        // The copy is named by the queue name's hash, so adding the same queue again overwrites
        // its own copy; extraPpd follows the original lines.
        ppd = m_folder->filePath(QStringLiteral("queue-%1.ppd").arg(qHash(name)));
        if (!writeFile(ppd, lines.join('\n') + '\n' + options.extraPpd)) {
            setError(error, QStringLiteral("cannot write ") + ppd);
            return false;
        }
    }

    // Only root may use cups-pdf, so others get a file: URI under output/ named by the queue's
    // hash, the same path outputFile() returns; options.deviceUri overrides both.
    QString device = ::geteuid() == 0 && !options.printToFile ? QStringLiteral("cups-pdf:/")
                                                              : QUrl::fromLocalFile(outputFile(name)).toString();
    if (!options.deviceUri.isEmpty()) {
        device = options.deviceUri;
    }
    // -h aims lpadmin at the private socket, not the system scheduler; -E enables the queue and
    // lets it accept jobs.
    QStringList arguments { QStringLiteral("-h"),
        socketPath(),
        QStringLiteral("-p"),
        name,
        QStringLiteral("-E"),
        QStringLiteral("-v"),
        device,
        QStringLiteral("-P"),
        ppd };
    if (options.monochrome) {
        arguments << QStringLiteral("-o") << QStringLiteral("print-color-mode-default=monochrome");
    }

    QProcess admin;
    admin.setProgram(findAdminProgram(QStringLiteral("lpadmin")));
    admin.setArguments(arguments);
    admin.setProcessChannelMode(QProcess::MergedChannels);
    admin.start();
    // A hung lpadmin is killed so the call returns within about ADMIN_TIMEOUT_MS plus
    // STOP_TIMEOUT_MS.
    if (!admin.waitForFinished(ADMIN_TIMEOUT_MS)) {
        admin.kill();
        admin.waitForFinished(STOP_TIMEOUT_MS);
        setError(error, QStringLiteral("lpadmin did not finish: ") + admin.errorString());
        return false;
    }
    if (admin.exitStatus() != QProcess::NormalExit || admin.exitCode() != 0) {
        // Channels are merged above, so readAll() holds lpadmin's messages from both outputs.
        setError(error,
            QStringLiteral("lpadmin failed for %1: %2").arg(name, QString::fromLocal8Bit(admin.readAll()).trimmed()));
        return false;
    }
    return true;
}

void PrivateCupsd::setClientEnvironment()
{
    // Whether CUPS_SERVER was set is kept apart from its value, so restore can tell an unset
    // variable from an empty one.
    m_hadServer = qEnvironmentVariableIsSet("CUPS_SERVER");
    m_savedServer = qgetenv("CUPS_SERVER");
    qputenv("CUPS_SERVER", QFile::encodeName(socketPath()));
    cupsSetServer(nullptr); // this thread's CUPS reads CUPS_SERVER again

    m_savedOptions.clear();
    // Each lpoptions file is read and removed, so the user's destinations and default printer do
    // not reach the tests; restoreClientEnvironment() puts them back.
    for (const QString& path : lpoptionsFiles()) {
        SavedFile saved;
        saved.path = path;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            saved.existed = true;
            saved.content = file.readAll();
            file.close();
            file.remove();
        }
        m_savedOptions.append(saved);
    }
    // The flag makes restoreClientEnvironment() act once per setClientEnvironment().
    m_environmentSet = true;
}

void PrivateCupsd::restoreClientEnvironment()
{
    if (!m_environmentSet) {
        return;
    }
    m_environmentSet = false;
    if (m_hadServer) {
        qputenv("CUPS_SERVER", m_savedServer);
    } else {
        qunsetenv("CUPS_SERVER");
    }
    cupsSetServer(nullptr);

    // Anything the tests wrote there is removed; a file that existed before is written back with
    // its old content, one that did not stays absent.
    for (const SavedFile& saved : m_savedOptions) {
        QFile::remove(saved.path);
        if (saved.existed) {
            writeFile(saved.path, saved.content);
        }
    }
    m_savedOptions.clear();
}

void PrivateCupsd::stop()
{
    // The client environment is restored before cupsd ends, and whether or not it ever ran.
    restoreClientEnvironment();
    if (m_process) {
        stopServerProcess(m_process, STOP_TIMEOUT_MS);
        delete m_process;
        m_process = nullptr;
    }
    // Deleting the folder takes the logs and print-to-file output with it, so errorLog() and
    // outputFile() return empty text afterwards.
    m_folder.reset();
}

QString PrivateCupsd::outputFile(const QString& queue) const
{
    // The path depends only on the queue name's hash, so it is known before the queue prints
    // anything.
    return m_folder ? m_folder->filePath(QStringLiteral("output/%1").arg(qHash(queue))) : QString();
}

bool PrivateCupsd::waitUntilIdle(const QString& queue, int timeoutMs) const
{
    const QByteArray socket = QFile::encodeName(socketPath());
    const QByteArray name = queue.toUtf8();
    QDeadlineTimer deadline(timeoutMs);
    // An empty socket path means cupsd does not run, so the wait ends at once with false.
    while (!deadline.hasExpired() && !socket.isEmpty()) {
        http_t* http = httpConnect2(socket.constData(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
        // cupsGetJobs2 returns -1 on failure, and -1 also stands for a failed connection; only an
        // answer of zero active jobs ends the wait.
        int active = -1;
        if (http != nullptr) {
            httpSetTimeout(http, 5.0, nullptr, nullptr);
            cups_job_t* jobs = nullptr;
            active = cupsGetJobs2(http, &jobs, name.constData(), 0, CUPS_WHICHJOBS_ACTIVE);
            cupsFreeJobs(active, jobs);
            httpClose(http);
        }
        if (active == 0) {
            return true;
        }
        QThread::msleep(POLL_MS);
    }
    return false;
}

QString PrivateCupsd::lastJobAttribute(const QString& queue, const char* attribute) const
{
    const QByteArray socket = QFile::encodeName(socketPath());
    if (socket.isEmpty()) {
        return QString();
    }
    http_t* http = httpConnect2(socket.constData(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr) {
        return QString();
    }
    httpSetTimeout(http, 5.0, nullptr, nullptr);
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(http, &jobs, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
    int newest = 0;
    for (int i = 0; i < count; ++i) {
        // Job ids grow, so the highest id is the newest job; no jobs leaves 0 and the text empty.
        newest = qMax(newest, jobs[i].id);
    }
    cupsFreeJobs(count, jobs);

    QString text;
    if (newest > 0) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        const QByteArray uri = QByteArrayLiteral("ipp://localhost/jobs/") + QByteArray::number(newest);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
        // The job's owner sees its private values (its name among them).
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, attribute);
        ipp_t* response = cupsDoRequest(http, request, "/");
        if (ipp_attribute_t* found = ippFindAttribute(response, attribute, IPP_TAG_ZERO)) {
            // ippAttributeString writes at most the buffer's 1024 bytes, terminating zero
            // included.
            char buffer[1024];
            ippAttributeString(found, buffer, sizeof(buffer));
            text = QString::fromUtf8(buffer);
        }
        ippDelete(response);
    }
    httpClose(http);
    return text;
}

QMap<int, QString> PrivateCupsd::jobStates(const QString& queue) const
{
    QMap<int, QString> states;
    const QByteArray socket = QFile::encodeName(socketPath());
    if (socket.isEmpty()) {
        return states;
    }
    http_t* http = httpConnect2(socket.constData(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr) {
        return states;
    }
    httpSetTimeout(http, 5.0, nullptr, nullptr);
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(http, &jobs, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i) {
        // The map is keyed and ordered by job id; each state is its IPP keyword, such as
        // "completed".
        states.insert(jobs[i].id, QString::fromLatin1(ippEnumString("job-state", jobs[i].state)));
    }
    cupsFreeJobs(count, jobs);
    httpClose(http);
    return states;
}

QString PrivateCupsd::socketPath() const
{
    // Job queries use the empty path as their sign that cupsd does not run.
    return pid() != 0 ? m_folder->filePath(SOCKET_NAME) : QString();
}

QString PrivateCupsd::errorLog() const
{
    if (!m_folder) {
        return QString();
    }
    QFile log(m_folder->filePath(QStringLiteral("log/error_log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

qint64 PrivateCupsd::pid() const
{
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        return 0;
    }
    return m_process->processId();
}

bool PrivateCupsd::missing() const
{
    return m_missing;
}
