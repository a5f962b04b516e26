#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <json/value.h>

#include <QHash>
#include <QObject>
#include <QString>

#include "MMSCMibSingleton.h"

#include "HostJobBook.h"
#include "HostQueueJobWatch.h"
#include "JobRoomBook.h"
#include "WaitingJobBook.h"

class MyHttpDownloader;
class PrinterServerWorker;
class QDateTime;
class QTimer;

// The printer host's side of a network print job, up to the hand-over of the downloaded job
// archive to the executor (PrinterServerWorker).
//
// Command 100 (a print request) is answered with command 101. Its "printer_id" must name a
// printer this host shares now: one of the signed-in account's own shared printers
// (PersonPrinter_DataDriver's cached list, loaded again once when the id is not in it) whose
// "print_mid" is this machine's chat id; else "permission" is "2" and nothing is remembered.
// Then the print service says whether the sender may print here: "0" allowed, "3" this host's
// daily quota is used up (also a tray balloon and a log line), "1" refused, and "4" when the
// check did not complete (time-out, no service, a malformed reply): that is no refusal.
//
// A 102 that says its sender answers the download's start ("answers_start") binds the job to
// that answer (command 103, HandleStartAnswer): it goes to the queue only once the sender said to
// print it, and a withdrawn one goes unprinted; a 102 without it (an older sender) prints as
// soon as it is downloaded.
//
// Command 102 (the job file is ready): accepted only when the host answered "0" to the same
// sender for that job less than ALLOWED_JOB_LIFETIME_MS ago under the login signed in now, and
// only for a file on the print service's own upload location (web service root + "upload/" +
// one file name). A 102 for a job allowed under a login that has signed out since is refused:
// its sender gets command 1 opt 3 with REASON_SIGNED_OUT, and its record 3 is that login's to
// write (at its next sign-in). So is a 102 that comes after its job's time was over
// (REASON_LAPSED), within the job's day (ALLOWED_JOB_DAY_MS). Any other 102 that matches no job of its
// sender is answered at once with command 1 opt 3 and REASON_NOT_WAITING (no record is written:
// nothing proves whose it is), except one sent again for a job a 102 already took or was
// answered for: a job this host took (m_book, HostJobBook, for the job's day) is answered from its
// state (its start again, or its end again) and never downloaded twice; one answered before its
// download is ignored. Each command 1 with a job's end names who closes its record
// ("record_by"): "host" for every job this host allowed, which it writes itself, and "sender"
// for REASON_NOT_WAITING, whose sender closes its own: one writer for each end. Sign-out
// keeps the jobs its login allowed as signed out. Each allowed job is an entry of the host's
// book (PrintHostJobs/) from its answer on, written before the "0" goes (a host that cannot
// write it refuses the job with REASON_NOT_KEPT), and read again at every sign-in
// (ReportUnfinishedJobs, RestoreAllowedJob): a host that restarts before the job's 102 takes it
// as before. A request again for a job allowed and not downloaded yet (its sender back after its
// time, with the same uuid) is checked as a new one for the printer, its bounds and the room,
// without asking the service again, and allows it anew under its entry; under a login that did
// not allow it, it is refused (REASON_SIGNED_OUT). The list of allowed jobs is bounded per login that
// allowed them, at MAX_ALLOWED_JOBS, and within that per
// sender, at MAX_ALLOWED_JOBS_PER_SENDER: a request beyond either bound is refused at once
// (permission "5", REASON_TOO_MANY_WAITING or REASON_HOST_BUSY), so no job ever pushes out
// another's; those past their time are forgotten at every look at the list. A 102 that
// names a "uuid" must name an allowed job of that sender; one without takes the sender's
// oldest allowed job. A job allowed twice (its request came again) is one allowed job, and a
// request that comes again after its job was taken (within ALLOWED_JOB_LIFETIME_MS) allows
// nothing. Each allowed job is printed at most once, on the shared printer it was
// allowed for, and its results go under the uuid the host allowed. The archive is downloaded
// as "job.zip" into a new folder below "Temp_Locals/" of the data folder, the sender gets
// command 1 (cmdUI 1, with the job's uuid) once the download has started, and only a complete download goes to
// the executor. However the job ends, its queue record gets 2 or 3, the sender gets command 1
// with cmdUI 2 (opt 2 printed, opt 3 failed with a reason) and the job folder is deleted.
// All of a job's end belongs to the login that took it: its record is written with that login's
// token, and its notices to the sender go under that login; while another login (or none) is
// signed in they wait for that login's next sign-in (PrintQueueModelDriver::ReportJobResultOf;
// the result here, with the record write that sign-in sends; a waiting notice in
// Chat_DataDriver::SendResultOfLogin).
// A job the printer's queue accepted is printed only once the queue completed it: until then
// HostQueueJobWatch looks at its queue job every QUEUE_POLL_MS (on a worker thread), and the
// queue's end (completed, cancelled, aborted, or waiting past its limit) is the job's. While
// it waits there (a paused printer, no paper) its sender hears so once: command 1 with cmdUI
// 2, opt 1 and the reason; its record stays 1.
//
// From the start of the download until its result was reported and its record write answered,
// the job (uuid, sender chat id, printer, the printer queue's job id, uuid and subscription as
// soon as the queue made it and again once the queue accepted its document, and its end once
// it ended) is kept in a file of its own below "PrintHostJobs/" of the data folder, and while
// its queue job is watched; once its record write was answered the entry stays closed for the
// job's day (HostJobBook::ENDED_KEPT_MS). Jobs still open there from an earlier run of the
// program were cut off by its end: once signed in, ReportUnfinishedJobs reports them as their
// queue jobs ended (an ended one again, its record written again), watches again those that
// the queue still holds, parks again those whose sender answers their start and that had no
// queue job yet (ParkCutOffJob), and fails the others (a queue job still waiting for its
// document is cancelled); the closed ones it reads into the book.
//
// The sizes a command 100 declares ("zip_bytes", "unpacked_bytes") bind the job: its download
// takes no more than "zip_bytes" (a longer body is cut off and the job fails as larger than
// declared) and its archive unpacks to no more than "unpacked_bytes". From the start of its
// download until its files are gone, a job holds a reservation on the disk of "Temp_Locals/"
// for what this host writes for it: its archive, and its unpacked pages only where the zip
// library has no reader and unpacks them (with the reader the pages are read in place). Every
// later request and download counts the room the others hold, so jobs that were each allowed
// cannot together fill the disk. A download without a declared archive size (an older sender)
// reserves what it is capped at: MAX_JOB_ARCHIVE_BYTES, or the room left at its start when that
// is less (then a longer archive fails for want of room); once downloaded, its reservation is
// its archive's size. A refusal for room tells the sender that its job does not fit, never how
// much room the host has: the room is judged from the disk's space outside the jobs in progress
// and counted in whole ROOM_GRAIN_BYTES (JobRoomBook). An allowed job claims its room from its
// request on (the download takes the claim over), and a sender's jobs in progress stay within
// its fair share of the room (JobRoomBook::Claim); a job that fits the room but not now, or
// beyond the sender's allowed jobs, is answered with "wait" 1, and waits its turn there.
//
// Where each promise of a job's life (docs/architecture.md, "A print job's life") is kept:
// - 5. the check and its answer 101: HandleRequest; the host's bounds on a job ("5"): RefusalFor
//   (pages and declared sizes, ReadJobSizes; the room, m_room), and the jobs waiting per login and
//   per sender, none pushed out by another's: m_jobs, the index of the allowed jobs' entries
//   (WaitingJobBook; RememberAllowedJob writes the entry, RestoreAllowedJob reads it again).
// - 6. a 102 only for a job this host allowed, under the login that allowed it, once, from the
//   print service's upload folder: HandleDownNetFileTrans (IsOwnUploadUrl, m_jobs.Take); the
//   answer to a 102 that took no job (signed out, lapsed, not waiting, repeated):
//   AnswerFileReadyNotTaken.
// - the download: its own folder, its entry and its room before it costs the disk
//   (PrepareDownload, ReserveDownloadRoom; the book of room, JobRoomBook), the sender told it
//   started (StartDownload), bounded by the declared size, its room shrunk to what it brought
//   (slotNetFileTransDownFinished).
// - a job its sender gave up on never printed, and one its sender left printed once it is back:
//   PrintOnceTold holds a downloaded job until its sender says to print it, for the job's day
//   (PARKED_JOB_LIFETIME_MS), HandleStartAnswer drops a withdrawn one and DropUnansweredJobs one
//   never answered within its day (PrintServerSideRequestHandler_answers.cpp); its archive goes
//   after PARKED_ARCHIVE_KEEP_MS (DropParkedArchives) and comes again at its "print" 1
//   (DownloadAgain); a restart parks it again (ParkCutOffJob).
// - one book of the jobs taken, on disk (the entries) and indexed by sender and uuid (m_book):
//   a 100, 102 or 103 about a job it knows is answered from its state (AnswerFromBook).
// - 7. printed only once the queue completed it: StartPrint hands it to the executor and follows
//   its queue job, WatchQueueJob and HostQueueJobWatch watch it, OnQueueJobOutcome tells a job
//   waiting there; these and the entries live in PrintServerSideRequestHandler_jobs.cpp.
// - every end written once and told once, under the login that took the job, its folder and
//   room gone: ReportJobEnd, SendToSender.
// - a job cut off by the program's end: its entry (WriteEntry), ReportUnfinishedJobs.
//
// The object lives on the GUI thread: the 102 slot, the downloads and their end run there.
// StartHandleRequest is called on the chat thread and checks on a worker thread of its own.
class PrintServerSideRequestHandler : public QObject, public MMSCMibSingleton<PrintServerSideRequestHandler>
{
    Q_OBJECT

public:
    // How long an allowed job waits for its command 102, and how many wait at most per login
    // that allowed them and, within that, per sender (beyond either a new job is refused; see
    // WaitingJobBook).
    static constexpr qint64 ALLOWED_JOB_LIFETIME_MS = WaitingJobBook::LIFETIME_MS;
    // An allowed job's day: one whose time lapsed unsent stays known until then (its 102 told so,
    // its request again allowing it anew), and its uuid is not taken for another job.
    static constexpr qint64 ALLOWED_JOB_DAY_MS = WaitingJobBook::DAY_MS;
    static constexpr int MAX_ALLOWED_JOBS = WaitingJobBook::MAX_ALLOWED_PER_LOGIN;
    static constexpr int MAX_ALLOWED_JOBS_PER_SENDER = WaitingJobBook::MAX_ALLOWED_PER_SENDER;
    // How long each service call of the check may wait: the sender gives up after 30 s, and
    // the check makes at most two calls (the shared list again, the permission), so its
    // answer, "4" included, reaches the sender while it still waits.
    static constexpr int CHECK_CALL_TIMEOUT_MS = 12000;
    // How long the chat service's word that a sender is offline counts for the claims it holds:
    // a sender that waits for room asks again within seconds, each time asking about the others.
    static constexpr qint64 SENDER_AWAY_ANSWER_MS = 30000;
    // The tray text when this host's daily quota is used up.
    static const QString QUOTA_TEXT;
    // The reasons a failed job gives its sender (besides the executor's).
    static const QString REASON_DOWNLOAD_FAILED;
    static const QString REASON_HOST_EXITED;
    // The job could not be kept in its entry (a full disk): it is not downloaded.
    static const QString REASON_NOT_KEPT;
    // The login that allowed the job has signed out: it is not downloaded.
    static const QString REASON_SIGNED_OUT;
    // A command 100 whose page count or sizes are not whole numbers within their bounds (an
    // unpacked size beyond what its pages, or MAX_JOB_PAGES pages, can hold included).
    static const QString REASON_MALFORMED_SIZES;
    // A command 100 of a sender that has MAX_ALLOWED_JOBS_PER_SENDER jobs waiting for their 102,
    // or while the login has MAX_ALLOWED_JOBS waiting.
    static const QString REASON_TOO_MANY_WAITING;
    static const QString REASON_HOST_BUSY;
    // A command 100 whose job fits the room this host has for jobs, but not now beside what the
    // other senders' jobs in progress hold: it waits its turn ("wait" 1) and goes as they end.
    static const QString REASON_ROOM_HELD;
    // A command 100 of a sender whose jobs in progress here (from their allowance until their
    // folder goes: allowed, downloading, waiting for its answer, printing) hold its share of the
    // room, or are as many as JobRoomBook::MAX_JOBS_PER_OWNER (JobRoomBook::Claim). This and
    // REASON_TOO_MANY_WAITING come with "wait" 1: the sender's job waits its turn there.
    static const QString REASON_SENDER_SHARE;
    // A 102 that came after its job's time was over, and one that matches no job of its sender.
    static const QString REASON_LAPSED;
    static const QString REASON_NOT_WAITING;
    // How often the queue jobs of printed jobs are looked at: a local request per job, and
    // the sender hears "printed" at most this long after the queue completed the job.
    static constexpr int QUEUE_POLL_MS = 1000;

    // Downloads still running stop without a report: their entries stay for the next run.
    ~PrintServerSideRequestHandler() override;

    // Starts a detached worker thread that runs HandleRequest on the command 100 (with the
    // "from" and "target" of its envelope); returns at once.
    void StartHandleRequest(Json::Value request);
    // The permission check and the command 101 answer, on the calling thread.
    void HandleRequest(Json::Value request);
    // Accepts or ignores a parsed command 102 and starts its download. GUI thread.
    void HandleDownNetFileTrans(Json::Value message);
    // Command 103, a sender's answer to its job's download start: "print" 1 lets the job go to
    // the queue once downloaded; "print" 0 withdraws it (the sender gave up on it and told its
    // user it failed): a job not taken yet is taken as answered for (its 102 then changes
    // nothing), and one downloading or downloaded is dropped unprinted. Any other "print" is
    // malformed and changes nothing. A job whose pages went to the queue already ends as the
    // queue ends it, its sender told once. Only the job's own sender answers for it. GUI thread.
    void HandleStartAnswer(const Json::Value& answer);
    // A downloaded job whose sender answers its start waits for "print" 1 as long as its sender
    // may still answer: the job's day, which is as long as this host keeps the download's start
    // for a sender that is away (Chat_DataDriver::RESULT_KEEP_MS). A sender that went away
    // (asleep, signed out, offline) answers once it is back. Past its day the job fails
    // unprinted (REASON_START_UNANSWERED).
    static constexpr qint64 PARKED_JOB_LIFETIME_MS = 24LL * 60 * 60 * 1000;
    static const QString REASON_START_UNANSWERED;
    // A parked job holds its entry, not the disk: its archive goes once it has waited this long,
    // and its room with it; "print" 1 downloads it again (the print service keeps the upload for
    // the job's day). One whose upload cannot be downloaded again fails with REASON_UPLOAD_GONE.
    static constexpr qint64 PARKED_ARCHIVE_KEEP_MS = 5LL * 60 * 1000;
    static const QString REASON_UPLOAD_GONE;
    // The downloaded jobs whose archive was dropped while they wait. GUI thread.
    int ParkedWithoutArchiveCount() const;
    // The jobs the book knows (taken, and ended within their day). Any thread.
    int BookedJobCount() const;
    // Fails the downloaded jobs whose sender did not answer within PARKED_JOB_LIFETIME_MS of
    // their download's start. The process's handler runs it every QUEUE_POLL_MS. GUI thread.
    void DropUnansweredJobs();
    // The downloaded jobs waiting for their sender's answer. GUI thread.
    int ParkedJobCount() const;
    // The login of account and chatId signed out: the jobs it allowed are forgotten, and a 102
    // for one of them is refused as one of a login that is not signed in. Any thread.
    void ForgetAllowedJobsOf(const QString& account, const QString& chatId);
    // The jobs allowed and not taken yet; any thread.
    int AllowedJobCount() const;

    // A job's result whose login was not signed in as the job ended waits for that login's next
    // sign-in in the results kept for away logins (Chat_DataDriver::KeptResults: bounded per
    // login and sender, for Chat_DataDriver::RESULT_KEEP_MS); it goes then with the job's record
    // write.

    // First sends the results that waited for the login signed in now (see above).
    // Then reports every job an earlier run of the program left unfinished, as the print system
    // says its queue job stands: queue record 2 and command 1 opt 2 when the queue completed it
    // (or no longer lists a job it had accepted); record 3 and command 1 opt 3 when it was
    // cancelled or aborted there, or never had its document (REASON_HOST_EXITED; such a queue
    // job is cancelled); a queue job still pending, printing, stopped or held is watched again
    // for what is left of its time. Its files and, once it ended, its entry go. Call once
    // signed in (the record update needs the token). Any thread.
    void ReportUnfinishedJobs();

    // One look at the watched queue jobs on the calling thread, which blocks on the print
    // system (the process's timer runs it on a worker thread). Any thread.
    void PollQueueJobs();
    int WatchedQueueJobCount() const;

    // True when fileUrl is an http(s) address below the print service's root + "upload/" that
    // names one file, without query, fragment or user; *fileName receives that file's name.
    static bool IsOwnUploadUrl(const QString& fileUrl, QString* fileName);

    // Milliseconds of a monotonic clock; tests advance their own.
    void SetClockForTests(std::function<qint64()> nowMs);
    // For tests: the largest job archive downloaded (MAX_JOB_ARCHIVE_BYTES by default).
    void SetMaxArchiveBytesForTests(qint64 bytes);
    // For tests: the free bytes of the disk below a folder (QStorageInfo's by default).
    void SetFreeSpaceForTests(std::function<qint64(const QString& folder)> freeBytes);
    // For tests: whether the chat service last said a sender's chat id has no session (by
    // default the chat driver's last answer, which it is asked again for; a handler made without
    // the chat finds nobody away).
    void SetSenderAwayForTests(std::function<bool(const QString& chatId)> away);
    // The program's test build only: no command 1 with a job's end (opt 2 or 3) is sent, as by
    // a host that only writes the record, for the tests of the sender's wait for a result that
    // never comes. Takes effect for handlers made afterwards.
    static void SetSendsNoResultForTests(bool silent);

    // Whether this host can take the job of a command 100: its pages ("pageNum") within
    // MAX_JOB_PAGES, its archive ("zip_bytes") and its unpacked size ("unpacked_bytes", both
    // absent from older senders) whole numbers within their bounds (an archive of no bytes, no
    // unpacked bytes for a job of pages, or more than MAX_JOB_UNPACKED_BYTES, is malformed), and
    // room on the disk of "Temp_Locals/" for what the host writes for it (JobWrites) with
    // SPARE_DISK_BYTES to spare beside what the jobs in progress hold. Empty when it can, else
    // the reason for the sender, who gets permission "5" with it. Any thread.
    // *waits (when given): whether the job waits its turn at its sender (told "wait" 1) rather
    // than being refused for good.
    QString RefusalFor(const Json::Value& request, bool* waits = nullptr) const;
    // The bytes the jobs being downloaded or unpacked hold on the disk now. Any thread.
    qint64 ReservedBytes() const;
    // Free space a job leaves on the host's disk at least, and the grain its room is counted in
    // (see JobRoomBook).
    static constexpr qint64 SPARE_DISK_BYTES = JobRoomBook::SPARE_BYTES;
    static constexpr qint64 ROOM_GRAIN_BYTES = JobRoomBook::GRAIN_BYTES;

signals:
    // A command message text and the chat id it goes to.
    void SignalSendResponceToClient(QString msg, QString clientMid);
    // A text for the host's tray balloon; ok is false for a failure.
    void signal_show_tray_bubble(QString text, bool ok = true);

public slots:
    void slotNetFileTransDownFinished(int id, QString path, bool failed, MyHttpDownloader* loader);
    void slotHandleDownNetFileTransChatMsg(QString msg);

protected:
    // connectChat: connect to the chat driver (the process's handler does; tests record the
    // signal themselves). executor: where finished downloads go; null for the process's one.
    PrintServerSideRequestHandler(bool connectChat, PrinterServerWorker* executor);

private:
    friend class MMSCMibSingleton<PrintServerSideRequestHandler>;
    PrintServerSideRequestHandler();

    using SharedPrinter = WaitingJobBook::Printer;
    using JobSizes = WaitingJobBook::Sizes;
    using AllowedJob = WaitingJobBook::Job;
    using Match = WaitingJobBook::Match;
    struct Download
    {
        AllowedJob job;
        QString folder;
        QString entry; // the file that keeps the job until its result was reported
        int queueJob = 0; // the printer queue's job for it, once created
        QString queueJobUuid = QString(); // that job's uuid, as the queue gave it
        int queueSubscription = 0; // the scheduler's subscription that hears of its end
        bool queueJobAccepted = false; // the queue has that job's whole document
        qint64 queueAcceptedAtEpochMs = 0; // once the queue job is watched
        bool waitingTold = false; // the sender heard that it waits in the queue
        // The login that took the job: its result is that login's to send.
        QString loginAccount = QString();
        QString loginChatId = QString();
        int endStatus = 0; // once ended: the record's status (2 or 3) until its write was answered
        QString endReason = QString();
        // The record store keeps that write in its file: it, not this entry, writes the record.
        bool endWriteKept = false;
        // The most the download may bring; the room the disk had for an undeclared archive when
        // that was less than the bound (a longer one then fails for want of room).
        qint64 maxArchiveBytes = 0;
        bool boundByRoom = false;
        // Its sender answers the download's start (its 102 said so): the job goes to the queue
        // only once the sender said to print it (toldToPrint), and goes unprinted once withdrawn.
        bool awaitsAnswer = false;
        bool toldToPrint = false;
        qint64 startedAtMs = 0;
        // Kept in the entry for a parked job: when its download started (wall clock, so that it
        // holds across a restart), and where its archive comes from again.
        qint64 startedAtEpochMs = 0;
        QString fileUrl = QString();
        // A parked job's archive went (it waits without it), or is being downloaded again.
        bool archiveDropped = false;
        bool downloadedAgain = false;
        bool parked = false;
        // Ended and its record write answered (or withdrawn): the entry stays for the job's day.
        bool closed = false;
        bool withdrawn = false;
        qint64 endedAtEpochMs = 0;
    };
    // A downloaded job whose sender has not said yet to print it.
    struct Parked
    {
        Download download;
        QString path;
        qint64 parkedAtMs = 0;
    };
    enum class Settled { Printed, Failed, Watch };

    qint64 Now() const;
    // The wall clock in milliseconds since 1970, moved with the test clock.
    qint64 EpochNow() const;
    // Notes the job's state in the book (HostJobBook).
    void Book(const Download& download, HostJobBook::State state);
    // Answers a 102 or 103 "print" 1 about a job the book knows from its state: a job taken and
    // not ended hears its start again, an ended one its end; a withdrawn one nothing. GUI thread.
    void AnswerFromBook(const HostJobBook::Job& job, const QString& command);
    // The start of a job's download (command 1, cmdUI 1) for its sender.
    static QString StartMessage(const QString& uuid);
    // Downloads a parked job whose archive was dropped again, to print it once it is there;
    // it fails when the disk has no room for it now. GUI thread.
    void DownloadAgain(Download download);
    // Drops the archive of each job parked longer than PARKED_ARCHIVE_KEEP_MS. GUI thread.
    void DropParkedArchives();
    // A job an earlier run left downloading or parked, its sender answering its start: parked
    // again without its archive (downloaded again once told to print), or failed past its day.
    // Any thread: the parking itself happens on the GUI thread.
    void ParkCutOffJob(Download download);
    // A job that ended before its download (refused at its 102, or withdrawn before it): known
    // for its day in its entry, closed ("unsent-" for a job allowed without one).
    void BookEndBeforeDownload(const AllowedJob& job, bool withdrawn, const QString& reason);
    // A new entry file for an allowed job, which keeps it until its download names its folder.
    static QString NewAllowedEntry();
    // Keeps the allowed job in its entry (written whole or not at all) under the run's id: its
    // printer, sizes, the login that allowed it and when, and whether that login signed out.
    // False when it cannot. Any thread.
    static bool WriteAllowedEntry(const AllowedJob& job, bool signedOut, const QString& runId);
    // An allowed job an earlier run kept in the entry at path: known again as it stands (waiting
    // for its 102, lapsed or signed out), or gone past its day or when its job went on under
    // another entry.
    void RestoreAllowedJob(const QString& path);
    // Removes the entries of the allowed jobs the index forgot (past their day). Any thread.
    void ForgetGoneAllowedEntries();
    // Runs fn on the object's thread (at once when called there).
    void OnOwnThread(std::function<void()> fn);
    // The declared page count and sizes of a command 100; false when one is malformed.
    static bool ReadJobSizes(const Json::Value& request, JobSizes* sizes);
    // The bytes this host writes below "Temp_Locals/" for a job besides its archive: its
    // declared unpacked size where the zip library unpacks the pages, else none.
    static qint64 PageBytesWritten(const JobSizes& sizes);
    // The most a job of that many pages unpacks to (MAX_JOB_UNPACKED_BYTES when it counts none).
    static qint64 UnpackedBytesAtMost(qint64 pages);
    // The folder whose disk holds "Temp_Locals/": the nearest one there is on its way.
    static QString JobsDisk();
    // The free bytes of the disk of "Temp_Locals/" (-1 when not known).
    qint64 FreeJobBytes() const;
    // What each job in progress has written on that disk: its folder and its entry.
    static JobRoomBook::Written WrittenByJobs();
    // The refusal for want of room of a job that needs that many bytes (not below 0 when known).
    // It tells what the job needs, never what the disk has.
    static QString NoRoomText(qint64 needed);
    // The reason a failed download of the job gives its sender.
    static QString DownloadFailureReason(const Download& download, const MyHttpDownloader* loader);
    // The command 101 for job uuid: the permission, the refusal's reason, and "wait" 1 where the
    // sender's share is full.
    static QString PermissionAnswer(const QString& uuid, const QString& permission, const QString& refusal, bool waits);
    // The job's bounds (pages, declared sizes); when within them, *needed the bytes this host
    // writes for it. Empty when within, else the refusal.
    static QString BoundsRefusal(const Json::Value& request, qint64* needed);
    // The refusal for what the room lets a job of that many bytes do (empty: it goes), *waits
    // whether it waits its turn.
    static QString RoomRefusal(JobRoomBook::Room room, qint64 needed, bool* waits);
    // Whose room a command 100 asks for: its sender's login on its desktop.
    static QString RoomOwner(const Json::Value& request);
    // The key of a sender's job's claim of room, from its request until its download starts.
    static QString ClaimKey(const QString& sender, const QString& uuid);
    // Where owner's job would wait for room, the claims of the other senders the chat service
    // says are offline go: a claim holds room only while its sender is there or nobody else needs
    // it (the job stays allowed, and its download takes room as one without a claim does). True
    // when any went. Any thread.
    bool ReleaseClaimsOfAwaySenders(const QString& owner, const QString& uuid);
    // The printer with that id among this machine's shared printers; false when there is none.
    static bool FindSharedPrinter(qint64 printerId, SharedPrinter* printer);
    // The refusal of a job whose login's or sender's waiting jobs are full (empty when not).
    static QString WaitingRefusal(WaitingJobBook::Full full, bool* waits);
    // Remembers the allowed job as allowed now; else (a bound reached meanwhile) false with
    // *refusal.
    bool RememberAllowedJob(const AllowedJob& job, QString* refusal, bool* waits);
    // The answer to a 102 that took no job: refused (its login signed out, its time over) with
    // the record closed by the allowing login, ignored when repeated, else "not waiting".
    void AnswerFileReadyNotTaken(Match match, const AllowedJob& job, const QString& sender, const QString& namedUuid);
    // The taken job's folder (named for the moment now), its entry and its room; false when one
    // of them failed, and then the job has ended (ReportJobEnd).
    bool PrepareDownload(const AllowedJob& job, const QDateTime& now, Download* download);
    // Reserves the room the download may bring and its pages need, and bounds the download by it;
    // the refusal when there is none.
    QString ReserveDownloadRoom(Download* download);
    // Starts the download of the prepared job (its end: slotNetFileTransDownFinished) and tells
    // its sender it started.
    void StartDownload(const Download& download, const QString& fileUrl, int id);
    // Sends a job's result to its sender under the login that took it; while that login is not
    // the signed-in one, it waits for that login's next sign-in with the kept results
    // (Chat_DataDriver::KeptResults). Any thread.
    void SendResult(const QString& message, const QString& sender, const QString& account, const QString& chatId);
    // Sends the results kept for the login signed in now.
    void SendAwayResults();
    // Sends a command 1 of the job to its sender under the login that took it; while that
    // login is not the signed-in one, it waits for that login's next sign-in.
    void SendToSender(const QString& message, const QString& sender, const QString& account, const QString& chatId);
    PrinterServerWorker* Executor() const;
    // Hands the downloaded archive at path to the executor; its queue job, once the queue
    // accepted it, is watched, and any other end reported.
    void StartPrint(const Download& download, const QString& path);
    // Keeps the job in its entry file (written whole or not at all) under the run's id; false
    // when it cannot, or (onlyIfPresent) when the file is gone already. Any thread.
    // onlyIfPresent: only over an entry that is there and not closed yet.
    static bool WriteEntry(const Download& download, const QString& runId, bool onlyIfPresent = false);
    // Keeps the ended job's entry closed for its day (one of a job without a uuid goes). Any thread.
    static void CloseEntry(const Download& closed, const QString& runId);
    // One entry of ReportUnfinishedJobs (path, its file name): reported or watched again unless
    // it is a job of this run.
    void ReportUnfinishedJob(const QString& path, const QString& name);
    // The job an entry keeps: its uuid, sender, printer and the login that took it.
    static Download DownloadFromEntry(const Json::Value& entry);
    // A job an earlier run left before its end: as its queue job stands (SettleQueueJob),
    // reported or watched again.
    void SettleCutOffJob(Download download, const Json::Value& entry);
    // How a job the queue had when an earlier run ended stands (*reason: why it failed); a job
    // still waiting for its document is cancelled.
    static Settled SettleQueueJob(const platform::QueueJobRef& job, bool accepted, QString* reason);
    // Watches the queue job of a printed job from now on; its files are gone, its entry stays.
    // acceptedAgoMs: how long ago its queue accepted it. Any thread.
    void WatchQueueJob(Download download, qint64 acceptedAgoMs);
    // The watch's outcome for a job: its sender told it waits, or its end reported.
    void
    OnQueueJobOutcome(const HostQueueJobWatch::Job& job, HostQueueJobWatch::Outcome outcome, const QString& reason);
    // Starts a look at the watched queue jobs on a worker thread unless one runs. GUI thread.
    void StartQueuePoll();
    // Hands the downloaded job to the executor when its sender need not answer or said to print
    // it; else keeps it until it does. GUI thread.
    void PrintOnceTold(const Download& download, const QString& path);
    // A job withdrawn before its pages reached the queue: its folder, room and entry go, with no
    // record write and no result (its sender closed the record and told its user). GUI thread.
    void DropWithdrawnJob(const Download& download);
    // The download of the job uuid from sender, or null. GUI thread.
    MyHttpDownloader* DownloadOf(const QString& uuid, const QString& sender) const;
    // The record (unless the executor reported it), the sender's command 1, then the job
    // folder and its entry go. Each end has one record write: the one the record store holds
    // for it (queued now, or kept by an earlier run), else one queued now; the entry goes once
    // it was answered. Any thread.
    void ReportJobEnd(const Download& download, bool printed, const QString& reason, bool reportRecord = true);

    PrinterServerWorker* m_executor = nullptr;
    // Guards m_clock, m_freeSpace and m_senderAway (set by tests while worker threads check requests).
    mutable std::mutex m_lock;
    std::function<qint64()> m_clock;
    std::function<qint64(const QString&)> m_freeSpace;
    std::function<bool(const QString&)> m_senderAway; // guarded by m_lock
    WaitingJobBook m_jobs; // the allowed jobs and those a 102 took, lapsed or signed out
    HostJobBook m_book; // the jobs taken, by sender and uuid, until their day is over
    JobRoomBook m_room; // the room the jobs in progress hold on the disk of "Temp_Locals/"
    QHash<MyHttpDownloader*, Download> m_downloads; // GUI thread only
    QHash<QString, Parked> m_parked; // by sender and uuid; GUI thread only
    const QString m_runId; // written into each entry: entries of other runs are unfinished
    const bool m_sendsNoResult; // set once by the constructor (SetSendsNoResultForTests)
    qint64 m_maxArchiveBytes; // GUI thread
    std::mutex m_unfinishedLock; // one ReportUnfinishedJobs at a time
    HostQueueJobWatch m_watch;
    QTimer* m_watchTimer = nullptr; // GUI thread; only the process's handler has one
    std::atomic<bool> m_polling { false };
    std::thread m_pollThread; // GUI thread; joined before the object goes
};
