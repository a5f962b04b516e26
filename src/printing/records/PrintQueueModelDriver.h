#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <QList>
#include <QString>

#include "DataDriver.h"
#include "MMSCMibSingleton.h"

namespace Json {
class Value;
}

// A print job's queue record as the client holds it, a plain value copied freely. did and sid
// are always 0. The service's record has further fields that this client neither sets nor
// reads; the record keeps them empty and shows them through their getters only. Each field has
// a getter returning a copy.
struct PrintQueueModel
{
    enum Status
    {
        Requested = 1,
        Printed = 2,
        Failed = 3,
    };

    // Empty texts, status Requested, did and sid 0.
    PrintQueueModel() = default;
    // A requested record (status 1) with the page count in decimal as page_num; file_path and
    // the unused fields empty.
    PrintQueueModel(const QString& uuid,
        const QString& originEmail,
        const QString& acceptEmail,
        const QString& originUuid,
        const QString& acceptUuid,
        const QString& printerName,
        const QString& printerUuid,
        const QString& fileName,
        const QString& fileClientPath,
        int pageCount,
        int did,
        int sid);

    QString uuid;             // the job uuid, key of every request
    QString origin_email;     // account of the sender
    QString accept_email;     // account of the printer host
    QString origin_uuid;      // chat id of the sender
    QString accept_uuid;      // chat id of the printer host ("print_mac" of the request)
    QString printer_name;     // name of the shared printer
    QString printer_uuid;     // printer code of the shared printer
    QString file_name;        // document name
    QString file_path;        // the job's path on the service; empty when the record is created
    QString page_num;         // page count in decimal
    QString file_client_path; // the job archive on the sender's machine
    int status = Requested;
    int did = 0;
    int sid = 0;

    void SetStatus(int value);

    QString GetUuid() const;
    QString GetOriginEmail() const;
    QString GetAcceptEmail() const;
    QString GetOriginUuid() const;
    QString GetAcceptUuid() const;
    QString GetPrinterName() const;
    QString GetPrinterUuid() const;
    QString GetFileName() const;
    QString GetFilePath() const;
    QString GetPageNum() const;
    int GetStatus() const;
    QString GetFileClientPath() const;
    int GetDid() const;
    int GetSid() const;

    // The service record's unused fields, named by their place in it (11th, 12th, ...).
    QString GetSpare11() const;
    QString GetSpare12() const;
    QString GetSpare14() const;
    int GetSpare16() const;
    QString GetSpare17() const;
    QString GetSpare18() const;
    QString GetSpare19() const;

private:
    QString m_spare11;
    QString m_spare12;
    QString m_spare14;
    int m_spare16 = 0;
    QString m_spare17;
    QString m_spare18;
    QString m_spare19;
};

// The print-queue records on the print service. The sender adds a record (status 1) when it
// sends its print request; the printer host sets it to 2 (printed) or 3 (failed). Each request
// is a form POST with a token: the queued writes with that of the login they belong to (see
// ReportJobResultOf), the synchronous ones with the signed-in account's; values are percent-encoded. A request
// succeeds when the reply is a JSON object whose "status" is the integer 0; anything else,
// and a missing token (nothing is sent then), is a failure, logged with the reply (the form,
// which carries no secret, and the token are never logged).
//
// The synchronous operations block their thread for one request. CommitFromRequest and
// ReportJobResult return at once and queue theirs for the driver's one worker thread, which
// runs the writes of one job in the order they were queued (the update of a job never
// overtakes its add), the write due the longest first, and neither print pipeline waits for the
// service. A queued write is kept until the service answered it: a write that did not reach
// the service (no reply, an error page, a server error, not signed in) is tried again after a
// pause that doubles up to MAX_RETRY_MS, and no later write of its job goes first; other jobs'
// writes go meanwhile. A status update answered "记录不存在" came before its job's add (the add
// is the other machine's) and is tried again the same way; an add answered "记录已存在" was made by an earlier try. A
// write refused for its token (HTTP 401, or "无权修改此打印记录": the token is no longer valid, or
// not of the record's people) is not its record's end either: it waits for its login's next
// sign-in, whose token it goes with then. A job's status update still waiting replaces the one
// queued before it (only the last status counts), so that each job holds at most an add and a
// status; beyond MAX_QUEUED_WRITES writes of one login a new write of that login is not queued
// (another login's writes are never crowded out by them). A write still not answered
// MAX_WRITE_AGE_MS after it was first queued is given up. Each write is kept in a file of its own
// below "PrintRecordWrites/" of the data folder (when there is one; written whole or not at all)
// until answered, so the writes a run could not finish are sent, in their order, by the next one
// (ResumeKeptWrites); those files are read as outside input. The answer goes to the optional
// callback (on that worker thread): true when the service confirmed the write, false when it
// refused it (logged, not tried again) or it was given up; the unwritten-record notice learns of
// each such record, and of kept writes that could not be read. Destroying a driver ends the
// worker after its current attempt; what is not answered stays in its file.
class PrintQueueModelDriver : public DataDriver, public MMSCMibSingleton<PrintQueueModelDriver>
{
public:
    using Done = std::function<void(bool ok)>;
    // A job's record that could not be written (uuid; empty when the job is unknown). Called on
    // the worker thread.
    using UnwrittenNotice = std::function<void(const QString& uuid)>;

    // The pauses between the attempts at a write that did not reach the service.
    static constexpr int FIRST_RETRY_MS = 1000;
    static constexpr int MAX_RETRY_MS = 60000;
    // How long a write is tried, across runs, and how many are queued at most.
    static constexpr qint64 MAX_WRITE_AGE_MS = 24LL * 60 * 60 * 1000;
    static constexpr size_t MAX_QUEUED_WRITES = 1000;
    // What the user is told of a record that could not be written.
    static const QString UNWRITTEN_MESSAGE;

    // The record of the sender's print request (the JSON that command 100 carries): "uuid",
    // "printer_email", "print_mac", "printer_name", "printer_code", "fFilename", "imgZippath"
    // as texts (absent: empty) and "totalPage" as an integer (absent: 0); the sender's e-mail
    // and chat id are the given ones; status 1, did and sid 0, no file_path.
    static PrintQueueModel RecordFromRequest(const Json::Value& request,
        const QString& originEmail,
        const QString& originChatId);

    ~PrintQueueModelDriver() override;

    // RecordFromRequest with the request's sender ("fEmail"; without one the signed-in account)
    // and the chat id (read now), then CommitMyPrintQueue on the worker thread with that
    // sender's token.
    void CommitFromRequest(const Json::Value& request, Done done = Done());
    // A record with the uuid and status 2 (printed) or 3, then UpdateStatus on the worker
    // thread, after every operation queued before it, with the token of the login signed in
    // now (read now).
    void ReportJobResult(const QString& uuid, bool printed, Done done = Done());
    // The same with the token of account's login: a job's end is written by the login that
    // sent or took it. While that login is not the signed-in one the write waits (within
    // MAX_WRITE_AGE_MS and MAX_QUEUED_WRITES) for its next sign-in; ResumeKeptWrites sends
    // it then. An empty account: whichever login is signed in when it is sent. True when the
    // write is kept in its file: a next run sends it should this one end first.
    bool ReportJobResultOf(const QString& account, const QString& uuid, bool printed, Done done = Done());
    // The same status update of account's login still to be written, queued by this run or
    // kept by an earlier one: done goes with its answer too, and true. False when there is
    // none (never queued, or answered already). Any thread.
    bool JoinJobResultWrite(const QString& account, const QString& uuid, bool printed, Done done);
    // Whether the service confirmed that status update of account's login in this run (the
    // last 1000 confirmed). Any thread.
    bool AnsweredJobResultWrite(const QString& account, const QString& uuid, bool printed);

    // Queues the writes an earlier run kept and did not finish (before any of this run's) and
    // starts sending. Call once signed in. Any thread.
    void ResumeKeptWrites();

    // For tests that share the process's driver: forgets every queued write (and its file),
    // so that no write of an earlier test reaches the next test's service; the next use keeps
    // its writes below the data folder of then.
    void DropQueuedWritesForTests();
    // For tests of a restart: forgets the queued writes as the end of a run does, their files
    // kept, which the next use reads as a new run's first does.
    void EndRunForTests();

    // POST "spool/add/" with every field; the status sent is always 1.
    bool CommitMyPrintQueue(const PrintQueueModel& record);
    // POST "spool/update/" with "uuid" and "status".
    bool UpdateStatus(const PrintQueueModel& record);
    // POST "spool/update/" with "uuid" and "file_path".
    bool UpdateFilePath(const PrintQueueModel& record);

    // The first pause between attempts (doubling up to maxMs), for tests that do not wait
    // seconds.
    void SetRetryPausesForTests(int firstMs, int maxMs);
    // For tests: the clock of the writes' age, in ms since the epoch (empty: the real one).
    void SetClockForTests(std::function<qint64()> nowMs);
    // Who is told of records that could not be written. Any thread.
    void SetUnwrittenNotice(UnwrittenNotice notice);

    // Sends the status update of a made-up failed job (uuid "333") on the calling thread and
    // writes its outcome to the debug output: a check of the service by hand.
    void Test();

    // The driver's own list of records (empty unless set), shared between threads: each call
    // holds the list's mutex. SetRecords replaces it with a copy of records; the two getters
    // append to records a copy of each held record that is still requested (status 1), or
    // that has ended (printed or failed: status above 1).
    void SetRecords(QList<PrintQueueModel> records);
    void GetRequestedRecords(QList<PrintQueueModel>& records) const;
    void GetFinishedRecords(QList<PrintQueueModel>& records) const;

protected:
    PrintQueueModelDriver();

private:
    friend class MMSCMibSingleton<PrintQueueModelDriver>;
    class RecordQueue;

    // How a write ended: the service confirmed or refused it, or it did not reach the service.
    enum class Answer {
        Confirmed,
        Refused,
        NotReached,
        NoRecord, // refused: the record is not there (yet)
        Duplicate, // refused: the record is there already
        OtherLogin, // not sent: its login is not the signed-in one
        TokenRefused, // refused for its token: it waits for its login's next sign-in
    };
    struct Write;

    // One write through transport: this driver on the calling thread, or the worker thread's own
    // driver, which is never this object.
    // account: the login whose token sends it (empty: the signed-in one, whichever it is).
    // refusedToken: a token the service refused the write for, which it does not go with again.
    // usedToken (may be null) receives the token it went with.
    static Answer Send(DataDriver& transport,
        const char* operation,
        const char* path,
        const QString& body,
        const QString& account = QString(),
        const QString& refusedToken = QString(),
        QString* usedToken = nullptr);
    // True when the write is kept in its file.
    bool Enqueue(const char* operation, const char* path, const QString& body, Done done, const QString& account);

    std::unique_ptr<RecordQueue> m_queue;

    mutable std::mutex m_recordsMutex;
    QList<PrintQueueModel> m_records; // guarded by m_recordsMutex
};
