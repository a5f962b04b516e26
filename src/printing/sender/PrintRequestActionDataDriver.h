#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>

#include <json/value.h>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include "AwayLoginResults.h"
#include "DevMode.h"
#include "MMSCMibSingleton.h"
#include "PrintJobModel.h"
#include "RepeatedLogLines.h"
#include "SenderJobJournal.h"

struct PrintDatagram;
class QHostAddress;
class QTimer;
class QTimerEvent;
class QUdpSocket;

namespace virtualprinter {
struct JobRefusal;
}

namespace PrintJobPacking {
struct Job;
struct Result;
} // namespace PrintJobPacking

// The sending side of a network print job. The virtual printer leaves the page images of a
// job in a folder below the spool folder and sends one datagram to 127.0.0.1 on port 9383 and
// 13358. The driver reads at most MAX_DATAGRAMS_PER_PASS datagrams per pass of the event loop
// and drops those that do not have a job datagram's form at once. It takes a datagram only
// when it carries this run's intake key, which it writes into the spool folder for the user's
// own processes alone (virtualprinter::writeIntakeKey), and only from a UDP socket bound to
// 127.0.0.1 of its own user (one lookup in the kernel's socket diagnostics); the sender keeps
// that socket until it gets the answer with the job's answer secret
// (virtualprinter::answerFor). It reads it (parsePrintDatagram), drops duplicates, finds the target printer in
// the printer lists and answers: the job is taken. Then it packs the job into its archive
// (PrintJobPacking) on a worker thread and, back on the GUI thread, keeps the request as a
// pending task, sends it to the printer host as chat command 100 and commits the job's queue
// record. A job that cannot go on after it was received (no printer, packing failed, a bad
// page count) has its job folder deleted and the user is told why; a packing failure also
// closes the job's queue record as failed.
//
// The host answers with command 101. Permission "0" uploads the archive to the print service
// ("index/upload") and tells the host where to fetch it with command 102; any other answer is
// shown to the user. A request without an answer for 30 ticks of the time-out timer (one a
// second) is dropped with a tray message and the connection-failure sound. Whenever a job
// fails on this side its queue record is marked failed (3). After command 102 the driver
// remembers the job (uuid and printer host) for SENT_JOB_LIFETIME_MS, so that the host's
// result (command 1 with cmdUI 2) is shown for the jobs this client sent. Until the host says
// the download started, the 102 goes again every FILE_READY_RESEND_MS; a host silent for
// FILE_READY_WAIT_MS ends the job failed (record 3, the user told) and withdraws it at the host
// (command 103, "print" 0). The 102 says ("answers_start") that this side answers the host's
// download start with command 103: "print" 1 while it waits for the job, "print" 0 once it gave
// up on it, decided under the same lock as the giving up, and such a host prints the job only
// once told to. So a job whose user was told it failed never prints, however late the host
// goes on. Each answer goes under the job's own login: one due while another login is signed
// in waits for that login's next sign-in (the host keeps the job for its day meanwhile), and
// so does a withdrawal, whose job's record 3 is this side's: the host then writes none.
// The host's silence counts only while this side's chat is connected under the job's own
// login: while it is not, nothing from the host can reach the job.
// The program's test build shortens these waits and can delay the packing (SetKnobsForTests);
// the program a user runs keeps the defaults.
// A result that comes after the job was ended so is still its truth (a host that does not
// wait for the answer may have printed it): a printed job gets record 2 again and the user is
// told it printed; a failure is not told twice. A host whose queue holds the job without printing it
// (a paused printer, no paper) says so once (command 1, cmdUI 2, opt 1, with the reason): the
// user is told the job waits and why, its record stays 1, and its wait for the end counts
// SENT_JOB_LIFETIME_MS anew from then, also across a restart.
//
// Each job belongs to the login that sent it (the request's "fEmail"; sent jobs keep it, in the
// journal too). Nothing of it is shown to, or written with the token of, another login: a
// notice for a login that is not signed in waits (at most MAX_SENT_JOBS of that login, for
// SENT_JOB_LIFETIME_MS) for its next sign-in, and so does a host's result, which is then
// handled as if it came then (or, should the program end meanwhile, the job ends unanswered for
// that login). A job whose login signed out goes on at that login's next sign-in: packed, its
// record and command 100 wait for it; allowed ("0"), its upload waits for it; sent, its 102
// and its answers to the host's start wait for it (HoldForLogin, m_keptAnswers). Nothing of it
// goes under another login, and the host's silence does not count meanwhile. A job held so waits
// a day from its print at most: then it ends, its login told at its next sign-in. Once the host
// started it and was told to print it, its login is told the job no longer needs this side
// (JOB_HANDED_OVER_MESSAGE).
//
// From its intake until its end on this side, and while it owes its host an answer, each job is
// also kept in the sender's journal (SenderJobJournal), its one book on disk; a job the journal
// cannot keep (a full disk) is not sent, and ends failed with the user told. Once signed in,
// ResumeJournaledJobs packs the jobs an earlier run left while packing again from their job
// folder, asks the host again (command 100, the same uuid, the record kept) of those it left
// waiting for the host's answer, and closes those that cannot go on (their pages or archive
// gone, an older entry without its request: record 3 where one was added, the user told once,
// the archive deleted); it takes
// up its packed and allowed jobs under their login (a job allowed more than ALLOWED_GO_ON_MS
// before asks its host again first), sends the answers its entries owe, and takes
// up its sent and given-up jobs again for what is left of SENT_JOB_LIFETIME_MS: the 102 goes again while the
// host has not started the download, a job whose download started is told to print again
// (command 103 under its login: the earlier run's word may have been lost with it), and the
// host's silence or result ends the job. A sent
// job older than that, without a result, ends failed with the user told.
//
// The object lives on the GUI thread: the sockets, the intake and the time-out tick run there,
// and packing, on a detached worker thread, reports back there. Answers are handled and uploads
// run on detached worker threads too; they reach the pending tasks under a lock and send chat
// messages only through the queued signalSendPrintRequestChat. Messages for the user go out
// through signal_show_tray_bubble, signal_show_waiting_bubble, signal_connect_fail_sound and,
// for the intake's ports, signal_intake_notice, which the UI hub connects.
class PrintRequestActionDataDriver final : public QObject, public MMSCMibSingleton<PrintRequestActionDataDriver>
{
    Q_OBJECT

public:
    static constexpr quint16 PORT = 9383;
    static constexpr quint16 SECOND_PORT = 13358;
    // Datagrams read from one socket in one pass of the event loop; the rest wait for the next.
    static constexpr int MAX_DATAGRAMS_PER_PASS = 32;
    static constexpr int TICK_MS = 1000;
    // Ticks a request may wait; it is dropped on the tick after.
    static constexpr int MAX_WAIT_TICKS = 30;
    // How long, and how many, jobs sent to a printer host are remembered for their result.
    static constexpr qint64 SENT_JOB_LIFETIME_MS = 24LL * 60 * 60 * 1000;
    static constexpr int MAX_SENT_JOBS = 300;
    // A job the host answered "wait" (this side's jobs there hold its share) waits its turn here:
    // asked again every TURN_ASK_TICKS, as the host takes the jobs before it, for at most a day.
    static constexpr int TURN_ASK_TICKS = 5;
    static constexpr int MAX_TURN_TICKS = int(SENT_JOB_LIFETIME_MS / TICK_MS);
    // After command 102 the host says its download started (command 1, cmdUI 1). Without
    // that, the 102 goes again every FILE_READY_RESEND_MS, and the job ends failed once
    // FILE_READY_WAIT_MS passed since the first one: by then the host no longer takes it.
    static constexpr qint64 FILE_READY_RESEND_MS = 60 * 1000;
    static constexpr qint64 FILE_READY_WAIT_MS = 5 * 60 * 1000 + 30 * 1000;
    // The host waits 5 minutes from its answer "0" for the job's 102. A job allowed longer ago
    // than this when it goes on (its login was away, or the program ended) asks its host again
    // (command 100, the same uuid) before its upload: a minute is left for the upload itself.
    static constexpr qint64 ALLOWED_GO_ON_MS = 4 * 60 * 1000;
    // Longest failure reason of a job result shown to the user, in UTF-16 units.
    static constexpr int MAX_REASON_LENGTH = 100;

    // Texts for the user.
    static const QString PRINTER_NOT_FOUND_MESSAGE;
    static const QString NO_DEFAULT_PRINTER_MESSAGE;
    // What the user is told of a job that waits for a default printer (a waiting notice).
    static const QString NO_DEFAULT_PRINTER_WAIT_MESSAGE;
    // What the user is told of held jobs that wait for the host of the default printer their
    // printer list picked (a waiting notice); %1 is the printer's name.
    static const QString DEFAULT_HOST_AWAY_WAIT_MESSAGE;
    // DEFAULT_HOST_AWAY_WAIT_MESSAGE for the printer of that name (the service's text, shown as
    // plain text on one line).
    static QString DefaultHostAwayMessage(const QString& printerName);
    static const QString TIMEOUT_MESSAGE;
    // What the user is told of a job that waits its turn (a waiting notice).
    static const QString TURN_WAIT_MESSAGE;
    static const QString UPLOAD_STARTED_MESSAGE;
    static const QString UPLOAD_FAILED_MESSAGE;
    static const QString BAD_JOB_MESSAGE;
    // Neither port could be bound: "%1" and "%2" are the ports.
    static const QString PORTS_TAKEN_MESSAGE;
    // One port could not be bound: "%1" is that port.
    static const QString PORT_TAKEN_MESSAGE;
    // Every port that was taken is the program's again.
    static const QString PORTS_FREE_MESSAGE;
    // While a port is missing, the intake tries to bind it again this often.
    static constexpr int BIND_RETRY_MS = 3000;
    // How long, and how many, jobs taken from the virtual printer are remembered, so that a
    // copy or a new try of one is answered without taking it again.
    static constexpr qint64 TAKEN_JOB_LIFETIME_MS = 24LL * 60 * 60 * 1000;
    static constexpr int MAX_TAKEN_JOBS = 300;
    static const QString JOB_PRINTED_MESSAGE;
    static const QString JOB_FAILED_PREFIX;
    // A job that waits in its host's queue: followed by the host's reason.
    static const QString JOB_WAITING_PREFIX;
    // A pending job that the end of an earlier run of the program cut off.
    static const QString INTERRUPTED_MESSAGE;
    // A sent job whose host never started its download.
    static const QString HOST_SILENT_MESSAGE;
    // A sent job whose host started its download and sent no result within the job's day:
    // "%1" is the printer's name. The record is the host's then: this side writes none.
    static const QString RESULT_UNKNOWN_MESSAGE;
    // RESULT_UNKNOWN_MESSAGE for the printer, its name cleaned as a failure's reason.
    static QString ResultUnknownMessage(const QString& printerName);
    // A sent job whose host started its download and that left the MAX_SENT_JOBS of its login
    // before a result came: "%1" is the printer's name. The record is the host's.
    static const QString RESULT_NOT_AWAITED_MESSAGE;
    // RESULT_NOT_AWAITED_MESSAGE for the printer, its name cleaned as a failure's reason.
    static QString ResultNotAwaitedMessage(const QString& printerName);
    // A job that could not be kept in the journal (a full disk): it is not sent.
    static const QString NOT_JOURNALED_MESSAGE;
    // A job whose host allowed it after its login had signed out: it is not sent.
    static const QString SIGNED_OUT_MESSAGE;
    // A job that waited for its login's sign-in a day from its print: it is not sent.
    static const QString HELD_EXPIRED_MESSAGE;
    // The host started a job's download.
    static const QString DOWNLOAD_STARTED_MESSAGE;
    // The host has the job and was told to print it: the job no longer needs this side (its
    // login may sign out, the program may end). Told once, to the job's login, with the start
    // (DownloadStartedNotice).
    static const QString JOB_HANDED_OVER_MESSAGE;
    // The answer texts of permission "1", "2", "3", "4" and any other value.
    static QString PermissionMessage(const QString& permission);
    // The text of a job result: JOB_PRINTED_MESSAGE for opt 2, JOB_FAILED_PREFIX + the reason
    // without control or format characters, at most MAX_REASON_LENGTH long, for opt 3; the
    // empty text for any other opt.
    static QString JobResultMessage(int opt, const QString& reason);
    // The text of a waiting notice: JOB_WAITING_PREFIX + the reason cleaned as a failure's.
    static QString JobWaitingMessage(const QString& reason);
    // The text of an upload that did not give the job its address: the service refused the
    // archive for its size (HTTP 413, or 400 saying so) or otherwise (its status and reason),
    // or no answer came (the network). httpStatus 0: no answer.
    static QString UploadFailureMessage(int httpStatus, const QByteArray& reply, qint64 archiveBytes);
    // The text of a host's refusal with its reason (permission "5").
    static QString HostRefusalMessage(const QString& reason);
    // The text of a job the virtual printer refused: the document (cleaned as a reason, or
    // "此文件" without a name) and why, with the limit where there is one.
    static QString VirtualPrinterRefusalMessage(const virtualprinter::JobRefusal& refusal);

    // Whether the socket a datagram came from (source address and port) belongs to this
    // program's user. Any thread.
    using SourceOwnerCheck = std::function<bool(const QHostAddress& source, quint16 port)>;

    // Registers the handler of command 101; the first call also binds both sockets to
    // 127.0.0.1 (not shared with other sockets) and wires the queued chat sending (later calls
    // keep the sockets). Ports other than the product's are for tests (0 takes a free port).
    // False when a socket could not be bound (logged; that port then delivers nothing until
    // it is bound: see RetryBind).
    bool Init(quint16 port = PORT, quint16 secondPort = SECOND_PORT);
    // Binds those of the two intake sockets not bound yet to 127.0.0.1, not shared. Returns
    // what the user is to be told: empty when both are bound, else PORT_TAKEN_MESSAGE or
    // PORTS_TAKEN_MESSAGE. errors, when given, receives why each bind failed.
    static QString
    BindSockets(QUdpSocket& first, QUdpSocket& second, quint16 port, quint16 secondPort, QStringList* errors = nullptr);
    // While a port Init wanted is missing (another program, say another local user's, holds
    // it), every BIND_RETRY_MS: binds it once it is free, then writes the intake key
    // (PublishIntakeKey) and emits signal_intake_bound, so jobs the virtual printer held
    // meanwhile can be sent again. Each change of what is missing is told once through
    // signal_intake_notice: PORT_TAKEN_MESSAGE or PORTS_TAKEN_MESSAGE, and PORTS_FREE_MESSAGE
    // once every port is bound. GUI thread.
    void RetryBind();
    // The ports the sockets are bound to (0 when not bound).
    quint16 BoundPort(int index) const;
    // Puts this run's intake key back into the spool folder when it is no longer there (another
    // writer, or deleted), as long as this copy holds an intake port: the copy whose sockets the
    // virtual printer reaches is the one whose key it must read. Init runs it every
    // KEY_CHECK_MS; GUI thread.
    void KeepIntakeKey();
    static constexpr int KEY_CHECK_MS = 5000;

    // For tests: replaces the lookup in the kernel's socket table; an empty check restores it.
    // The key check comes first and is never replaced.
    void SetSourceOwnerCheck(SourceOwnerCheck check);

    // Zips the job folder sourceFolder (UTF-8 path) into the archive archivePath (UTF-8 path)
    // through the zip library, level 1, and then deletes jobFolder, the same folder (entries
    // that cannot be deleted stay). True only when the library reported success and the archive
    // exists; otherwise no archive is left behind and the job folder stays with its pages. Any
    // thread (PrintJobPacking::Pack runs it on the packing worker).
    static bool
    CompressPrintImages(const QByteArray& sourceFolder, const QByteArray& archivePath, const QString& jobFolder);

    // Packs a taken job (PrintJobPacking::Pack by default). Runs on a worker thread.
    using Packer = std::function<PrintJobPacking::Result(const PrintJobPacking::Job& job,
        const Json::Value& printerConfig,
        Json::Value* request)>;
    // For tests: replaces the packer (a slow one, say); an empty one restores Pack. GUI thread.
    void SetPackerForTests(Packer packer);
    // What the program's test build changes for the end-to-end tests (0, or -1 for the
    // declared size, keeps the program's own): the wait for the host after a 102
    // (FILE_READY_WAIT_MS) and the day a sent job waits for its result (SENT_JOB_LIFETIME_MS),
    // in milliseconds; the ticks a request waits for the host's answer (MAX_WAIT_TICKS); a delay
    // before every job's packing, so that a packing can outlast the virtual printer's wait for
    // the answer; and a "zip_bytes" every request declares whatever its archive holds, as a
    // sender that lies about it. Read when the driver starts. Any thread.
    struct KnobsForTests
    {
        int fileReadyWaitMs = 0;
        int sentJobLifetimeMs = 0;
        int answerWaitTicks = 0;
        int packDelayMs = 0;
        qint64 declaredArchiveBytes = -1;
    };
    static void SetKnobsForTests(const KnobsForTests& knobs);
    // The jobs being packed now; any thread.
    int PackingJobCount() const;

    // The step a job waits at for its login's sign-in (HoldForLogin).
    enum class HeldStep {
        Packed, // packed: its record and command 100 wait
        AskAgain, // its record added, its 100 went and got no answer: it is asked again
        Allowed, // allowed by its host: its upload (or, allowed too long ago, a new 100) waits
    };

    // What the intake answers a job's datagram.
    enum class IntakeAnswer {
        None, // nothing: the virtual printer holds the job and tries it again later
        Taken, // acknowledged: taken now or before, or ended here with the user told
        NoDefaultPrinter, // not sent: no default printer yet (the job waits, held, for one)
        PrinterGone, // not sent: its printer is in none of the user's lists (the job ends)
    };
    // One datagram of the virtual printer, whose sender was found to be the user's. GUI thread.
    // Taken when the job was taken (now, its packing started, or before: a copy or a new try of
    // a taken job, whose pages are then deleted), or it ended here with the user told.
    // NoDefaultPrinter and PrinterGone when it was read but has no printer to go to: the user
    // is told, its pages are deleted, and it is not remembered as taken, so that its next try
    // (once released) is taken. None leaves the job to the virtual printer, which tries it
    // again later (signed out, a job folder that is not there, a datagram that cannot be read).
    // Returns without waiting for the packing.
    IntakeAnswer HandlePrintRequest(const QByteArray& datagram);
    // Builds the request for the printer and starts packing the job on a worker thread; once
    // packed, keeps the request as a pending task and sends command 100, and commits the queue
    // record (as failed when packing failed). False, with the user told and the job folder
    // deleted, when there is no printer for it. GUI thread.
    bool CreatePrintRequestTask(const PrintJobModel& job, const platform::DEVMODEW& devMode, int printerId);
    // Packs the taken job on a thread of its own; FinishPacking takes it on in the event loop.
    // printedAtMs: when the job was printed, since the epoch; kept in the request once packed.
    void StartPacking(const PrintJobPacking::Job& packing,
        const Json::Value& printerConfig,
        Json::Value request,
        const QString& folder,
        qint64 printedAtMs);
    // ResumeJournaledJobs, by the state the journal kept of an entry: its answer to the host's
    // start alone left, given up for its host's silence, sent, held for its login (false when
    // it cannot go on), or cut off.
    void ResumeAnsweredEntry(const SenderJobJournal::Entry& entry, bool owes, qint64 nowEpochMs, qint64 lifetimeMs);
    void ResumeGivenUpEntry(const SenderJobJournal::Entry& entry, bool owes, qint64 nowEpochMs, qint64 lifetimeMs);
    void ResumeSentEntry(const SenderJobJournal::Entry& entry, bool owes, qint64 nowEpochMs, qint64 lifetimeMs);
    // A sent entry whose result did not come within its lifetime: ended failed, its user told.
    void EndExpiredEntry(const SenderJobJournal::Entry& entry, bool spoilt);
    bool ResumeHeldEntry(const SenderJobJournal::Entry& entry, qint64 nowEpochMs, qint64 lifetimeMs);
    // A job an earlier run was packing: packed again from its job folder (false when its pages
    // or what its packing needs are gone, or its day is over).
    bool ResumePackingEntry(const SenderJobJournal::Entry& entry, qint64 nowEpochMs, qint64 lifetimeMs);
    // Holds the job folders of the jobs an earlier run was packing, from this run's start: until
    // their login signs in and they are packed again, no sweep of this program's or of a
    // backend's removes their pages as abandoned.
    void HoldCutOffJobFolders();
    // A job an earlier run sent command 100 for and heard no answer to: asked again under its
    // login with the same uuid, its record kept as it was (false when it cannot go on).
    bool ResumePendingEntry(const SenderJobJournal::Entry& entry, qint64 nowEpochMs, qint64 lifetimeMs);
    // The request a held, allowed or pending entry keeps, when it still matches the entry and its
    // archive is there.
    bool JournaledRequest(const SenderJobJournal::Entry& entry, Json::Value* request) const;
    void EndCutOffEntry(const SenderJobJournal::Entry& entry);
    // A journal entry's archive path when it names a job folder's archive in the spool folder.
    QString JournaledArchive(const QString& path) const;
    // The printer record of printerId (0: the user's default printer). False, with the user
    // told, when there is none or it names no printer host.
    bool GetPrinterInfo(Json::Value* printer, int printerId);
    // Whether a job held for want of a default printer may go now (nobody is told): to a
    // default the signed-in login chose itself (also one whose printer has no host: the job is
    // then told its printer is gone), or to one its printer list picked once that printer's
    // host is online (asked of the chat service; the answer counts from the next call on).
    // GUI thread.
    static bool HasDefaultPrinter();
    // Held jobs of the signed-in login wait for its default printer: it is told so
    // (NO_DEFAULT_PRINTER_WAIT_MESSAGE, or DEFAULT_HOST_AWAY_WAIT_MESSAGE when its list picked
    // one whose host is away; a waiting notice that ends once a job for the default printer
    // goes). GUI thread.
    void TellHeldJobsWaitForDefaultPrinter();
    // Forgets the jobs taken so far, so the next copy is handled again, and the counts of
    // repeated log lines.
    void ClearLastRequest();

    // The pending tasks, keyed by the request's "uuid". Adding journals the job and starts the
    // time-out timer; false, with nothing added, when the journal could not keep it.
    bool AddPendingTask(Json::Value request);
    // The request stored for uuid, removed; a null value when there is none.
    Json::Value TakePendingTask(const QString& uuid);
    void RemovePendingTask(const QString& uuid);
    // The uuids of the pending tasks, in key order.
    QStringList PendingTaskIds() const;

    // One tick of the time-out timer: every task counts one more tick, and those that have
    // waited MAX_WAIT_TICKS are dropped with their own message and sound; a task waiting its turn
    // is asked again every TURN_ASK_TICKS. Exposed for tests.
    void TimeoutTick();
    // For tests: the interval of the time-out timer; 0 keeps it from being started, so a test
    // drives TimeoutTick itself.
    void SetTickInterval(int milliseconds);
    // For tests: the spool folder job folders must lie in (platform::spoolFolder() by default);
    // a non-empty one receives the intake key.
    void SetSpoolRoot(const QString& spoolRoot);

    // Journals that command 102 of the job uuid goes to the printer host with chat id host,
    // then remembers it. Entries older than SENT_JOB_LIFETIME_MS are forgotten; beyond
    // MAX_SENT_JOBS of the same login the oldest of that login goes (see EndUnanswered); other
    // logins' jobs stay. False, with nothing remembered, when the journal could not keep it (or
    // uuid or host is empty): the 102 must not go then. Any thread.
    // fileReady: the command 102 text, sent again while the host does not start the download
    // (empty: the job is only remembered for its result).
    // account: the login that sent it (empty: whichever is signed in when its result comes).
    bool RememberSentJob(const QString& uuid,
        const QString& host,
        const QString& fileReady = QString(),
        const QString& printerName = QString(),
        const QString& account = QString());
    // Command 1 with cmdUI 1 (the host started the download, with "from" of its envelope):
    // the sent job it names by "uuid" (without one: that host's oldest job not started yet)
    // waits for its result only, and the host is told to print it (command 103, "print" 1) under
    // the job's login: while another is signed in, at that login's next sign-in.
    // A start that names a job this side no longer waits for (given up for the host's silence,
    // or unknown) withdraws it there (command 103, "print" 0): a job its user was told failed
    // never prints. Returns whether the start is to be shown now (DOWNLOAD_STARTED_MESSAGE):
    // false for such a start, which is not shown as one, for one from another host than the
    // job's, and for a job of a login that is not signed in, whose notice is kept for that
    // login's next sign-in. notice, when given, receives the text the start is shown with
    // (DownloadStartedNotice): the caller shows it, and the job's hand-over is told in it, never
    // in a balloon of its own that the start's would hide. Any thread.
    bool HandleDownloadStarted(const Json::Value& command, QString* notice = nullptr);
    // What the user is told of a download's start: DOWNLOAD_STARTED_MESSAGE, with
    // JOB_HANDED_OVER_MESSAGE on a line of its own at the job's first start, in one notice so that
    // both are seen.
    static QString DownloadStartedNotice(bool handedOver);
    // Command 103, the answer to a host's download start: the job uuid is to be printed, or is
    // withdrawn. Hosts that do not know it ignore it.
    static QString StartAnswerText(const QString& uuid, bool print);
    // Command 1 with cmdUI 2 (a job result, with "from" of its envelope). Shows its text when
    // "uuid" names a remembered job and "from" is that job's host, then forgets the job. A job
    // ended here for its host's silence that printed after all gets record 2 again; a failed
    // one gets record 3 from this side only where the host leaves it to the sender
    // (SenderClosesRecord). Opt 1 (the
    // job waits in the host's queue) is shown once and the job goes on waiting for its end.
    // Returns whether it was shown. Any thread (the chat library's).
    bool HandleJobResult(const Json::Value& command);
    // A job of this side's started or ended at host: its jobs waiting their turn there (of the
    // signed-in login) are asked for again now, not at their next ask. Any thread.
    void AskTurnsAtOnce(const QString& host);
    // For tests: milliseconds of a monotonic clock, for the age of taken and sent jobs (an
    // empty function restores the real one).
    void SetClockForTests(std::function<qint64()> nowMs);
    // For tests: forgets every sent job, its waits and the answers kept for its login, the jobs
    // held for their login, and what the journal knows of this run's entries, as a restart does
    // (the entries stay on disk).
    void ForgetSentJobs();
    // Whether this side's chat connection is up (Chat_DataDriver's state 0); the host's silence
    // after a 102 counts only while it is. Init follows the chat driver's state. Any thread.
    void SetChatConnected(bool connected);

    // Closes or takes up again the jobs earlier runs of the program kept in the journal (see
    // the class comment), then shows the signed-in login what waited for its sign-in: kept
    // notices, and the results that came meanwhile. Call once signed in (the record update
    // needs the token). Any thread.
    void ResumeJournaledJobs();
    // The notices kept for logins that are not signed in (those of account only, when one is
    // named); any thread.
    int KeptNoticeCount(const QString& account = QString());

    // Command 101, on the chat library's thread: handled on a new detached worker thread.
    void StartHandleResponce(const Json::Value& command);
    // Acts on the permission answer; any thread.
    void HandleResponce(Json::Value command);
    // Starts the upload of the archive on a detached worker thread. False when uuid or path is
    // empty.
    bool ThreadUploadFileTransViaWeb(const QString& uuid, const QString& archivePath, const Json::Value& request);
    // Uploads the archive, deletes it and, on success, sends command 102 to the printer host.
    // On failure the user is told and the queue record is marked failed. Blocks its thread
    // until the service answered or the upload timed out. Returns whether command 102 went out.
    bool UploadFileTransViaWeb(const QString& uuid,
        const QString& archivePath,
        const QString& account,
        const Json::Value& request);

    // What the print service answered an upload.
    struct UploadReply
    {
        QByteArray body;
        int httpStatus = 0;
    };
    // Uploads the archive under the job's login and token, blocking until the service answered or
    // the upload timed out.
    static UploadReply UploadArchive(const QString& uuid,
        const QString& archivePath,
        const QString& account,
        const QString& token,
        const QString& webUrl);
    // Sends the host command 102 for the uploaded file, the job kept as sent first; false (the job
    // failed) when it cannot be kept.
    bool SendFileReady(const QString& uuid, const QString& account, const Json::Value& request, const QString& fileUrl);
    // The job failed before its 102 went: its login is told why, its record closed.
    void FailUpload(const QString& uuid, const QString& account, const QString& message);

    // The upload reply's address as the printer host fetches it: from the first "www/upload"
    // on, with "www/upload" replaced by webUrl + "upload".
    static QString RewriteFileUrl(const QString& fileUrl, const QString& webUrl);

signals:
    void signalSendPrintRequestChat(QString printerSideMacId, QString printRequestChatMsg);
    // ok is false for a failure.
    void signal_show_tray_bubble(QString text, bool ok = true);
    // A job that waits (the host's printer paused): neither a success nor a failure.
    void signal_show_waiting_bubble(QString text);
    // No sent job of the signed-in login waits with this waiting text any more (its result
    // came, or it left the sent jobs): the notice is to be taken back. Another login's jobs
    // never hold it.
    void signal_waiting_ended(QString text);
    void signal_connect_fail_sound();
    // The state of the intake's ports changed (see RetryBind); ok is false while one is taken.
    void signal_intake_notice(QString text, bool ok);
    // A port that was taken has been bound, and the intake key written.
    void signal_intake_bound();

public slots:
    void slotReceiveMessageFromLocalTVPrinter();
    void slotReceiveMessageFromLocalTVPrinter_b();
    void slotSendPrintRequestChat(QString printerSideMacId, QString printRequestChatMsg);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    friend class MMSCMibSingleton<PrintRequestActionDataDriver>;
    PrintRequestActionDataDriver();

    struct SentJob
    {
        QString host; // empty for a job whose journal entry was spoilt
        qint64 sentAtMs = 0;
        QString fileReady; // the 102 while the host has not started the download; else empty
        qint64 lastFileReadyMs = 0;
        // The host's silence so far, counted while the chat was connected, from sentAtMs up to
        // silenceToMs.
        qint64 silentMs = 0;
        qint64 silenceToMs = 0;
        bool gaveUp = false; // ended here for the host's silence: only its late result is awaited
        qint64 sentAtEpochMs = 0; // as journaled
        // The host said it waits in its queue, at waitingSinceMs; the wait for the end counts
        // from then.
        bool waiting = false;
        QString waitingText; // what its user was told of the wait (empty after a restart)
        qint64 waitingSinceMs = 0;
        qint64 waitingSinceEpochMs = 0; // as journaled
        QString printerName;
        QString account; // the login that sent it; empty: any
        // A result (command 1, cmdUI 2) that came while another login was signed in; null
        // while none did.
        Json::Value keptResult;
    };

    struct TakenJob
    {
        QString folder;
        QByteArray text;
        qint64 takenAtMs = 0;
        // What its copies are answered: Taken, or why it was not sent.
        IntakeAnswer answer = IntakeAnswer::Taken;
    };

    void ReadDatagrams(QUdpSocket* socket);
    void ReadDatagram(QUdpSocket* socket);
    // The steps of HandlePrintRequest. A datagram that was read but names no job to take: a
    // job of the user's whose pages cannot be counted ends here (Taken), else None.
    IntakeAnswer AnswerUnreadJob(const PrintDatagram& job, const QByteArray& datagram);
    // Takes the job's folder (held, the job remembered under *identity); false with *answer when
    // it is not taken now: Taken for a job taken before, None for a folder that cannot be.
    bool TakeJobFolder(const PrintDatagram& job,
        const QString& spoolRoot,
        const QByteArray& datagram,
        QString* identity,
        IntakeAnswer* answer);
    // The job's settings record, its size and copies mended when the record is not one.
    static platform::DEVMODEW JobDevMode(const PrintDatagram& job);
    // Sends the taken job on (CreatePrintRequestTask); without a printer it is not remembered
    // as taken, and its copies get the same answer.
    IntakeAnswer SendTakenJob(const PrintDatagram& job, const QString& identity, const QByteArray& datagram);
    // A datagram of the virtual printer (a job or a refusal) from 127.0.0.1 with this user's
    // intake key; *secret: its answer secret. Others are logged and dropped.
    bool IsUsersDatagram(const QByteArray& text, const QHostAddress& source, quint16 sourcePort, QByteArray* secret);
    void LogDropped(const QString& kind, const QHostAddress& source, quint16 sourcePort, const QString& why);
    // What the sender of a job datagram is answered; empty for no answer.
    static QByteArray AnswerText(IntakeAnswer answer, const QByteArray& secret);
    // Why a job for printerId that has no printer to go to is not sent; one that waits for a
    // default printer is kept as the signed-in login's (jobKey: its key in the scheduler).
    IntakeAnswer NotSentAnswer(int printerId, const QString& jobKey);
    // A job for printerId waits for a default printer: the signed-in login has none (no stored
    // default in its lists), not one that is gone.
    static bool WaitsForDefaultPrinter(int printerId);
    // The job (its key in the scheduler) waits for a default printer of another login than
    // the one signed in.
    static bool HeldForAnotherLogin(const QString& jobKey);
    // Not taken: the job of folder waits, held, for the other login it was printed under.
    IntakeAnswer HoldForItsLogin(const QString& folder, const QByteArray& datagram);
    // The packed job back on the GUI thread: sent on (held for its login while that is away), or
    // ended failed.
    void FinishPacking(const PrintJobPacking::Result& packed, Json::Value request, const QString& folder);
    // Adds the packed job's record, keeps it pending and sends command 100, under its login,
    // which is signed in; false when it could not be kept (ended failed, its user told). GUI
    // thread.
    bool SendPackedJob(const Json::Value& request);
    // A step of the job needs its login (command 100 of a packed job, the upload of an allowed
    // one), which is away: the job waits in the journal and m_heldJobs for its sign-in, or goes
    // on now should it be signed in by the time the lock is taken. Any thread.
    // heldSinceMs: when it began to wait, since the epoch (0: now); it waits a day from its
    // print at most (the request's "printedAtMs", else from heldSinceMs), on the tick.
    void HoldForLogin(const Json::Value& request, HeldStep step, qint64 heldSinceMs = 0);
    // Goes on with a held job under its login, which is signed in. Any thread.
    void GoOnWith(const Json::Value& request, HeldStep step);
    // Asks the job's host again (command 100, the same uuid) under its login, its record kept: a
    // pending task again. Held for its login while that is away. GUI thread.
    void AskHostAgain(Json::Value request);
    // Ends the held jobs that waited for their login a day from their print: their archive
    // deleted, their record (where added) and their notice kept for that login. Part of
    // TimeoutTick.
    void ExpireHeldJobs(qint64 nowMs, qint64 lifetimeMs);
    // Starts the tick once, on the GUI thread. Any thread.
    void StartTick();
    // At a sign-in: the held jobs of that login go on. Any thread.
    void ResumeHeldJobs();
    void Acknowledge(QUdpSocket* socket, const QHostAddress& to, quint16 port, const QByteArray& answer);
    // Binds the missing ports (BindSockets), keeps m_bindRetry running while one is missing,
    // and tells the user of a change. True when a port was bound now.
    bool BindIntakePorts();
    // Writes the intake key into the spool folder (logged when it cannot), only while this
    // copy holds an intake port: a copy that could not bind them never takes the key from the
    // one that did.
    void PublishIntakeKey();
    // The most the print service takes in one upload: config.ini's UPLOAD_LIMIT_KEY, else
    // MAX_UPLOAD_BYTES.
    static qint64 UploadLimit();
    // Logs text, or only counts it when lines of its kind came in a flood.
    void LogRepeated(const QString& kind, const QString& text);
    qint64 NowMs() const;
    // The answer a datagram of this very text had (a copy of it), None when none had it.
    IntakeAnswer AnswerOfTakenText(const QByteArray& text);
    // Forgets the taken jobs older than TAKEN_JOB_LIFETIME_MS.
    void ForgetExpiredTakenJobs();
    void RememberTakenJob(const QString& identity,
        const QString& folder,
        const QByteArray& text,
        IntakeAnswer answer = IntakeAnswer::Taken);
    bool IsOwnSource(const QHostAddress& source, quint16 port) const;
    void ShowUser(const QString& text, bool ok);
    // Whether account is the signed-in login (an empty account is anyone's).
    static bool SignedInAs(const QString& account);
    // ShowUser (ShowUserWaiting for a waiting notice) while account is the signed-in login;
    // else the text waits for its next sign-in. True when shown now.
    bool ShowUserOf(const QString& account, const QString& text, bool ok, bool waiting = false);
    // Keeps the notice for the next sign-in of its login while that login is not signed in;
    // false when it is (the caller shows it now).
    bool KeepForSignIn(const AwayLoginResults::Item& notice);
    // At a sign-in: the kept notices of the login, and the results kept for it, handled now.
    void ResumeLoginResults();
    // Shows a kept notice as it was to be shown.
    void ShowNotice(const AwayLoginResults::Item& notice);
    // A refusal datagram of the virtual printer, key and source checked: its user is told once.
    void HandleRefusal(const QByteArray& datagram, const QByteArray& answerSecret);
    void ShowUserWaiting(const QString& text);
    QString SpoolRoot() const;
    void DeleteArchive(const Json::Value& request) const;
    // Whether the host's answer says the job waits its turn: its "wait" 1, or an older host's
    // reason that this side's jobs fill its share of waiting jobs.
    static bool WaitsItsTurn(const Json::Value& answer);
    // Keeps the answered task as waiting its turn; its user is told once.
    void WaitTurn(Json::Value task, const QString& reason);
    // Under m_pendingLock: one tick of the pending tasks; the expired ones, and the requests to
    // ask again (host, command 100), are given back.
    // A task waiting its turn expires turnLifetimeMs after its print (its "sinceMs").
    void AgePendingTasksLocked(QList<Json::Value>* expired,
        QList<QPair<QString, QString>>* asks,
        qint64 nowMs,
        qint64 turnLifetimeMs);
    // Under m_pendingLock: the task waiting its turn is asked for again (its command 100 added to
    // asks) and waits for the answer as a pending request.
    void AskAgainLocked(Json::Value* task, QList<QPair<QString, QString>>* asks);
    // Ends the task the host refused (command: its answer other than "0"): its user told why, its
    // archive, record and entry closed.
    void EndRefused(const Json::Value& task, const Json::Value& command);
    // Ends the turn's waiting notice when no task waits its turn any more.
    void EndTurnWaitUnlessWaiting();
    // Deletes a job that cannot go on: only a real job folder of the user directly below the
    // spool folder. False when folder is not one (nothing is deleted then).
    bool DeleteJobFolder(const QString& folder);
    // Lets go of a taken job's folder (virtualprinter::holdJobFolder).
    void ReleaseJobFolder(const QString& folder);
    // Under m_sentLock: forgets the sent jobs whose day is over. Those whose user was not told
    // yet end failed here (their record at 3) and are added to untold, for TellUnanswered once
    // the lock is left.
    // The sent jobs ended for want of a result: what the job's login is told.
    struct UntoldJob
    {
        QString uuid;
        QString text;
        QString account;
        bool ok = false; // a kept result that says the job printed
        bool atBound = false; // left its login's sent jobs at their bound, within its day
        QString withdrawAt; // the host a job that ends failed before its download is withdrawn at
    };
    using Untold = QList<UntoldJob>;
    void ForgetExpiredSentJobs(qint64 now, Untold* untold);
    // Tells the untold, after signal_waiting_ended for each wait of the signed-in login that
    // none of its sent jobs has any more. m_sentLock not held.
    void TellUnanswered(const Untold& untold);
    // Ends a sent job that leaves before its result was told: within its day at its login's
    // bound (atBound), else for its day being over. A result kept for its login's sign-in is
    // told as it is; without one, a job whose download had not started fails here (record 3),
    // and one whose host had it is the host's to record, its user hearing that the result is
    // unknown (a day passed) or was no longer awaited (at the bound). m_sentLock held.
    void EndUnanswered(const QString& uuid, const SentJob& job, Untold* untold, bool atBound = false);
    // The opt 1 of HandleJobResult.
    bool HandleJobWaiting(const Json::Value& command);
    // Whether this side writes the record 3 of a job the host's result failed: when the host's
    // "record_by" says "sender", or, from a host that names nobody, when the job's download
    // never started. "host": the host writes it, and this side none.
    static bool SenderClosesRecord(const Json::Value& command, bool neverDownloaded);
    // Sends the 102 of sent jobs whose download did not start again, and ends those that
    // waited FILE_READY_WAIT_MS, withdrawn at their host. Part of TimeoutTick.
    void CheckDownloadStarts();
    // Tells the host that this side gave up on the job (command 103, "print" 0): see
    // AnswerStartAtHost. m_sentLock not held.
    void WithdrawAtHost(const QString& uuid, const QString& host, const QString& account);
    // Answers the host's download start of the job (command 103: print, or withdrawn) under the
    // job's own login: now while it is signed in, else at its next sign-in (m_keptAnswers), never
    // under another login. m_sentLock not held.
    void AnswerStartAtHost(const QString& uuid, const QString& host, const QString& account, bool print);
    // Adds the time since the last count to the silence of jobs waiting for their download's
    // start, while the chat is connected and the job's own login is signed in. Under m_sentLock.
    void CountSilence(qint64 now);

    QUdpSocket* m_socket = nullptr;
    QUdpSocket* m_secondSocket = nullptr;
    // The ports Init asked for, bound again by m_bindRetry while one is missing. GUI thread.
    quint16 m_wantedPorts[2] = { 0, 0 };
    QTimer* m_bindRetry = nullptr;
    // The port notice the user was told last; empty while nothing was taken. GUI thread.
    QString m_toldIntakeNotice;
    // This run's intake key (virtualprinter::writeIntakeKey); set once, before any thread.
    const QByteArray m_intakeKey;
    Packer m_packer; // GUI thread; empty: PrintJobPacking::Pack
    int m_packDelayMs = 0; // GUI thread; from KnobsForTests
    qint64 m_declaredArchiveBytes = -1; // GUI thread; from KnobsForTests
    std::atomic<int> m_packingJobs { 0 };
    // By job identity (the scheduler's job key, else the job folder). GUI thread.
    QHash<QString, TakenJob> m_takenJobs;
    // The folders of taken jobs not packed or dropped yet, held. GUI thread.
    QHash<QString, int> m_folderHolds;
    RepeatedLogLines m_repeatedLines;
    bool m_repeatedFlushPending = false;
    // The user was told that a job waits for a default printer, and no job for the default
    // printer went since (GUI thread).
    bool m_toldNoDefaultPrinter = false;
    // The waiting notice told then.
    QString m_defaultWaitTold;
    int m_timerId = 0;
    int m_tickIntervalMs = TICK_MS;
    QString m_spoolRoot;
    // The spool folder this run's intake key was last written into; empty after SetSpoolRoot
    // gave up a folder. GUI thread.
    QString m_keySpool;
    // std::mutex rather than QMutex: ThreadSanitizer sees its hand-over between threads.
    mutable std::mutex m_pendingLock; // never held while the user is told
    // A std::unordered_map: its nodes are made and linked in our own code, where ThreadSanitizer
    // sees them (a QMap does that inside Qt).
    std::unordered_map<QString, Json::Value> m_pendingTasks;
    // The jobs waiting for their login's sign-in (HoldForLogin), by uuid. Guarded by
    // m_pendingLock.
    struct HeldJob
    {
        Json::Value request;
        HeldStep step = HeldStep::Packed;
        qint64 sinceMs = 0; // its print, on m_clock: it waits a day from then
        bool hasAllowedAt = false;
        qint64 allowedAtMs = 0; // its host's "0", on m_clock, where known (allowed jobs)
    };
    std::unordered_map<QString, HeldJob> m_heldJobs;
    // The logins told that a job of theirs waits its turn, until none of their jobs does;
    // guarded by m_pendingLock.
    QSet<QString> m_turnToldLogins;
    int m_maxWaitTicks = MAX_WAIT_TICKS; // guarded by m_pendingLock; from KnobsForTests
    SourceOwnerCheck m_sourceOwnerCheck; // GUI thread; empty: the kernel's socket table
    // Guards m_sentJobs, m_toldWaits, m_clock, m_chatConnected, m_silenceCountedAs,
    // m_fileReadyWaitMs and m_sentJobLifetimeMs, and orders the record writes of a job given up for its host's silence
    // and of its late result.
    mutable std::mutex m_sentLock;
    QHash<QString, SentJob> m_sentJobs; // by uuid
    // The waits told (the login of the job, its waiting text) and not told ended yet.
    QSet<QPair<QString, QString>> m_toldWaits;
    std::function<qint64()> m_clock;
    bool m_chatConnected = false;
    QString m_silenceCountedAs; // the login signed in at the last CountSilence
    qint64 m_fileReadyWaitMs = FILE_READY_WAIT_MS;
    qint64 m_sentJobLifetimeMs = SENT_JOB_LIFETIME_MS;
    SenderJobJournal m_journal;
    // What logins that are not signed in are to be told at their next sign-in: at most
    // MAX_SENT_JOBS of each, for SENT_JOB_LIFETIME_MS (the knob's, in the test build).
    AwayLoginResults m_keptNotices { MAX_SENT_JOBS, SENT_JOB_LIFETIME_MS };
    // The answers to hosts' download starts (command 103) of logins that are not signed in, sent
    // at their next sign-in: at most MAX_SENT_JOBS of each login and host, for SENT_JOB_LIFETIME_MS.
    AwayLoginResults m_keptAnswers { MAX_SENT_JOBS, SENT_JOB_LIFETIME_MS };
};
