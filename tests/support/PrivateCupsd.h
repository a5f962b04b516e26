#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>

class QProcess;

// Extra settings of a queue of PrivateCupsd.
struct PrivateCupsdQueueOptions
{
    // The make and model the queue reports; empty keeps the cups-pdf PPD's own
    // (PrivateCupsd::MODEL_NAME).
    QString makeAndModel;
    // Prints in monochrome unless a job asks for colour (print-color-mode-default).
    bool monochrome = false;
    // Writes what the queue's filters hand to its device (PostScript) into
    // PrivateCupsd::outputFile() instead of running the cups-pdf backend, also as root: that
    // backend writes into folders of the machine (the job owner's home), this stays in the
    // fixture's folder. Each job replaces the file.
    bool printToFile = false;
    // PPD text appended to the cups-pdf PPD (further options, such as InputSlot).
    QByteArray extraPpd;
    // The queue's device, when set, in place of the above (a backend added with addBackend()).
    QString deviceUri;
    // The queue's PPD, when set, in place of the cups-pdf PPD (makeAndModel and extraPpd apply
    // to it alike).
    QString ppdFile;
};

// A CUPS scheduler of the test's own: /usr/sbin/cupsd in the foreground with its whole
// configuration, spool, cache, state and logs in a temporary folder, listening only on a
// domain socket in that folder (no TCP port, no browsing, no sharing), so parallel test runs
// never meet and the machine's own scheduler is never touched. Everyone may do anything on
// it: the policy asks for no authentication. Its "authenticated" operation policy, for queues
// that need it, takes jobs only from users the scheduler authenticated (over the domain socket,
// by the peer's credentials).
//
// start() launches cupsd as a child, waits until it answers on the socket and then points this
// process at it: CUPS_SERVER names the socket, and the CUPS library of the calling thread (and
// of threads that first use CUPS afterwards) forgets any server it chose before. It also puts
// the user's lpoptions files aside, so the test starts without a personal default printer.
// stop() (also run by the destructor) stops cupsd by its process id (SIGTERM, SIGKILL after a
// time-out), restores CUPS_SERVER and the lpoptions files. cupsd gets SIGTERM as well when the
// thread that started it ends, so a test binary that dies leaves no scheduler behind: start
// and stop the fixture on the same long-lived thread (a test's own thread).
//
// Queues use the cups-pdf driver (its PPD). Run as root, they print through the cups-pdf
// backend; that backend runs only as root, so for an ordinary user the queues write their
// output into a file in the fixture's folder instead. Listing and default printer behave the
// same either way.
//
// Tests start it with startOrSkip(): they skip when cupsd, lpadmin, the cups-pdf backend or its
// PPD are not installed (see missing()), unless serversRequired() (TestServerSupport.h), and
// fail for any other reason.
class PrivateCupsd
{
public:
    using QueueOptions = PrivateCupsdQueueOptions;

    // The make and model of a queue with the unchanged cups-pdf PPD.
    static const QString MODEL_NAME;

    PrivateCupsd();
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    // Writes the configuration, starts cupsd and waits (at most 30 s) until it answers.
    // False with a reason in error when something is missing, cupsd exits or does not answer
    // in time; a half-started cupsd is stopped again.
    bool start(QString* error = nullptr);
    // start() for a test: false after recording a skip (something missing, servers not required)
    // or a fatal failure with the reason; the caller then returns.
    bool startOrSkip();
    void stop();
    // Stops cupsd and starts it again on its configuration and queues, without any job, past
    // or present, on the same socket: its next job gets nextJobId, whatever ids it gave out
    // before. False with a reason as for start().
    bool restartWithoutJobs(int nextJobId, QString* error = nullptr);

    // Settings for the next start().
    // A backend of the test's own (a program file, copied and made 0700 so the scheduler runs it
    // as root when it runs as root); the scheduler's other programs stay those of the installed
    // CUPS.
    void addBackend(const QString& program);
    // An environment variable the scheduler passes to its filters and backends.
    void setJobEnvironment(const QString& name, const QString& value);
    // Whether the scheduler keeps ended jobs in its history (it does unless told not to).
    void setKeepJobHistory(bool keep) { m_keepJobHistory = keep; }
    // Lets this local user reach the scheduler's socket to print (not to administer it).
    void allowPrintingUser(const QString& user);
    // A command that runs cupsd (its path and arguments follow), such as nsenter into other
    // namespaces; stop() ends that command's process, and cupsd must end with it.
    void setLauncher(const QStringList& command) { m_launcher = command; }

    // Adds the queue, enabled and accepting jobs, with lpadmin against this scheduler.
    bool addPdfQueue(const QString& name, const QueueOptions& options = QueueOptions(), QString* error = nullptr);

    // The file a queue added with printToFile (or any queue, for an ordinary user) prints into.
    QString outputFile(const QString& queue) const;
    // Waits until the queue has no job left that is pending, held or printing; false when one
    // is still there after timeoutMs.
    bool waitUntilIdle(const QString& queue, int timeoutMs = 60000) const;

    // An attribute of the newest job of the queue, its values as text joined with ","; empty
    // when there is no such job or attribute.
    QString lastJobAttribute(const QString& queue, const char* attribute) const;
    // Every job of the queue by id, with its state as IPP names it ("pending", "completed",
    // "canceled", ...); empty when the scheduler cannot be asked.
    QMap<int, QString> jobStates(const QString& queue) const;

    // Path of the scheduler's domain socket (what CUPS_SERVER and "-h" take); empty when not
    // running.
    QString socketPath() const;
    // What the scheduler has logged so far (for a failing test's message).
    QString errorLog() const;
    // Process id of cupsd; 0 when it does not run.
    qint64 pid() const;
    // True when the last start() failed because a program or file of CUPS or cups-pdf is not
    // installed.
    bool missing() const;

private:
    // Runs cupsd on the written configuration and waits until it answers.
    bool launch(QString* error);
    bool writeConfiguration(QString* error);
    bool writeServerBin(QString* error);
    bool waitUntilAnswering(int timeoutMs);
    void setClientEnvironment();
    void restoreClientEnvironment();

    std::unique_ptr<QTemporaryDir> m_folder;
    QProcess* m_process = nullptr;
    bool m_missing = false;
    QStringList m_backends;
    QStringList m_launcher;
    QList<QPair<QString, QString>> m_jobEnvironment;
    QString m_printingUser;
    bool m_keepJobHistory = true;
    bool m_environmentSet = false;
    bool m_hadServer = false;
    QByteArray m_savedServer;
    // An lpoptions file put aside by start().
    struct SavedFile
    {
        QString path;
        bool existed = false;
        QByteArray content;
    };
    QList<SavedFile> m_savedOptions;
};
