// netprinter: the CUPS backend of the virtual printer ("netprinter:/"). CUPS hands it each job as
// PDF; it renders the pages as BMP images into a new job folder in the job's user's spool folder
// and announces the job to the program with the datagram on the loopback ports.
//
// It is installed 0700 root, so CUPS runs it as root: that is what lets it become the job's user.
// It opens its input and reads the queue's PPD as root, then gives up root for good before it
// touches anything in the user's home, so it never writes there as root nor follows a link with
// root's rights. The user name is the one CUPS authenticated (the queue's operation policy).
//
// Once it is the user, it hands the job on to the user's program (JobHandOver.h).
//
// NETPRINTER_PORTS (set for the scheduler, "9383,13358" when absent) names the ports to send to;
// NETPRINTER_ACK_WAIT_MS (set for the scheduler, for tests) shortens the wait for the answer.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <cups/backend.h>
#include <poppler-global.h>

#include <QCoreApplication>
#include <QFile>

#include "BackendLog.h"
#include "BackendOptions.h"
#include "JobHandOver.h"
#include "SpoolFolder.h"
#include "VirtualPrinterJob.h"

namespace {

extern "C" void onTerminate(int)
{
    backend::g_cancelled = 1;
}

// SIGTERM interrupts reads and waits instead of ending the backend, so it can clean up.
void catchCancel()
{
    struct sigaction action
    {
    };
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
}

using backend::message;
using backend::systemError;

// Becomes the user for good. Run as anyone but root, the backend can only print for itself.
bool becomeUser(const struct passwd& user)
{
    if (::geteuid() != 0) {
        if (::geteuid() == user.pw_uid) {
            return true;
        }
        message("ERROR", QStringLiteral("the backend must be installed 0700 root to print for another user"));
        return false;
    }
    if (::initgroups(user.pw_name, user.pw_gid) != 0 || ::setgid(user.pw_gid) != 0 || ::setuid(user.pw_uid) != 0) {
        message("ERROR",
            QStringLiteral("cannot become the user %1: %2").arg(QString::fromLocal8Bit(user.pw_name), systemError()));
        return false;
    }
    if (user.pw_uid != 0 && (::setuid(0) == 0 || ::geteuid() == 0)) {
        message("ERROR", QStringLiteral("root rights could not be given up"));
        return false;
    }
    return true;
}

// The PDF library's own messages, as debug lines of the job's log.
void logLibraryMessage(const std::string& text, void*)
{
    message("DEBUG", QStringLiteral("PDF: ") + QString::fromStdString(text));
}

// The job id CUPS gives as the first argument; 0 when it is not a positive number.
qint64 cupsJobId(const char* text)
{
    bool ok = false;
    const qint64 id = QByteArray(text).toLongLong(&ok);
    return ok && id > 0 ? id : 0;
}

// Opens, as root, everything root must open: the job's file (the last argument, else standard
// input) into *input and the queue's PPD into *ppd. False when the file cannot be opened.
bool openAsRoot(int argc, char* argv[], int* input, QByteArray* ppd)
{
    *input = STDIN_FILENO;
    if (argc == 7) {
        *input = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (*input < 0) {
            message("ERROR", QStringLiteral("cannot open %1: %2").arg(QFile::decodeName(argv[6]), systemError()));
            return false;
        }
    }
    if (const char* ppdPath = std::getenv("PPD")) {
        QFile file(QFile::decodeName(ppdPath));
        if (file.open(QIODevice::ReadOnly)) {
            *ppd = file.readAll();
        }
    }
    return true;
}

// Becomes the job's user (the name CUPS gives), with the user's home and a private umask, and
// catches the cancel. False when that cannot be done.
bool becomeJobUser(const char* name, uid_t* uid)
{
    const struct passwd* entry = ::getpwnam(name);
    if (entry == nullptr) {
        message("ERROR", QStringLiteral("unknown user %1").arg(QString::fromLocal8Bit(name)));
        return false;
    }
    const struct passwd user = *entry;
    if (!becomeUser(user)) {
        return false;
    }
    ::setenv("HOME", user.pw_dir, 1);
    ::umask(077);
    catchCancel();
    *uid = user.pw_uid;
    return true;
}

// The running program's intake key, which only the user's own processes can read: the program
// takes no job without it. Empty, with the job held, when the program does not run on the ports
// or has not opened its intake: without the program nobody takes the job, so it stays held in
// CUPS until the program releases it, and nothing is written into the home. A port another user
// holds gets nothing: the job's folder and title are the user's.
QString programIntakeKey(const QVector<quint16>& ports, uid_t uid)
{
    if (virtualprinter::programPorts(ports, uid).isEmpty()) {
        backend::holdUntilProgramRuns(ports, uid);
        return QString();
    }
    QString keyError;
    const QString intakeKey = virtualprinter::readIntakeKey(platform::spoolFolder(), &keyError);
    if (intakeKey.isEmpty()) {
        message("INFO", keyError);
        backend::holdForProgram(QString::fromUtf8("未就绪：启动并登录 Tavrin 后此任务会自动打印 "
                                                  "(Tavrin has not opened its intake: start or update Tavrin and "
                                                  "sign in, and the job prints)"));
    }
    return intakeKey;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 1) {
        // Device discovery: the one device this backend offers.
        std::puts("direct netprinter \"Unknown\" \"Tavrin virtual printer\"");
        return CUPS_BACKEND_OK;
    }
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return CUPS_BACKEND_FAILED;
    }
    int input = STDIN_FILENO;
    QByteArray ppd;
    uid_t uid = 0;
    if (!openAsRoot(argc, argv, &input, &ppd) || !becomeJobUser(argv[2], &uid)) {
        return CUPS_BACKEND_CANCEL;
    }
    const QVector<quint16> ports = backend::portsFromText(qEnvironmentVariable("NETPRINTER_PORTS"));
    const QString intakeKey = programIntakeKey(ports, uid);
    if (intakeKey.isEmpty()) {
        return CUPS_BACKEND_HOLD;
    }

    QCoreApplication app(argc, argv);
    poppler::set_debug_error_function(logLibraryMessage, nullptr);
    virtualprinter::JobSettings settings = backend::jobSettings(QString::fromLocal8Bit(argv[4]),
        QByteArray(argv[5]),
        QString::fromUtf8(argv[3]),
        qEnvironmentVariable("PRINTER"),
        ppd);
    settings.senderToken = virtualprinter::senderToken(intakeKey);
    return backend::printJob(input,
        virtualprinter::schedulerJobKey(backend::jobUuid(QByteArray(argv[5])), cupsJobId(argv[1])),
        settings,
        ports,
        backend::ackWaitFromText(qEnvironmentVariable("NETPRINTER_ACK_WAIT_MS")));
}
