#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <json/json.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include "../data/PrinterListDriverFixture.h"
#include "ChatTestSupport.h"
#include "Chat_DataDriver.h"
#include "HostJobSupport.h"
#include "HostQueueJobWatch.h"
#include "JsonReader.h"
#include "LogData.h"
#include "Login_DataDriver.h"
#include "PersonPrinter_DataDriver.h"
#include "PrintDeviceContext.h"
#include "PrintQueueModelDriver.h"
#include "PrintServerSideRequestHandler.h"
#include "PrintServiceProcess.h"
#include "PrintJobLimits.h"
#include "PrinterServerWorker.h"
#include "QueueJobWatch.h"
#include "ScopedDataDir.h"
#include "ScopedTinyDisk.h"
#include "ServiceRoots.h"

namespace {

constexpr int WAIT_MS = 15000;

class FreshWorker final : public PrinterServerWorker
{
public:
    FreshWorker() = default;
};

// Not connected to the chat driver: the test records what the handler sends.
class FreshHandler final : public PrintServerSideRequestHandler
{
public:
    explicit FreshHandler(PrinterServerWorker* executor)
        : PrintServerSideRequestHandler(false, executor)
    {
    }
};

struct Sent
{
    QString target;
    Json::Value message;
};

// The chat messages the handler emits, from whichever thread.
class SentRecorder
{
public:
    explicit SentRecorder(PrintServerSideRequestHandler* handler)
    {
        QObject::connect(
            handler,
            &PrintServerSideRequestHandler::SignalSendResponceToClient,
            handler,
            [this](const QString& msg, const QString& target) {
                std::lock_guard<std::mutex> locker(m_lock);
                m_sent.append({ target, ChatTest::ParseObject(msg) });
            },
            Qt::DirectConnection);
        QObject::connect(
            handler,
            &PrintServerSideRequestHandler::signal_show_tray_bubble,
            handler,
            [this](const QString& text) {
                std::lock_guard<std::mutex> locker(m_lock);
                m_balloons.append(text);
            },
            Qt::DirectConnection);
    }

    QList<Sent> sent() const
    {
        std::lock_guard<std::mutex> locker(m_lock);
        return m_sent;
    }
    QStringList balloons() const
    {
        std::lock_guard<std::mutex> locker(m_lock);
        return m_balloons;
    }

private:
    mutable std::mutex m_lock;
    QList<Sent> m_sent;
    QStringList m_balloons;
};

// The print system's side of queue jobs: states set by the test, cancellations recorded.
// Installed as the process's print devices for its life.
class FakeQueueJobs final : public platform::PrintDevices
{
public:
    FakeQueueJobs() { platform::setPrintDevices(this); }
    ~FakeQueueJobs() override { platform::setPrintDevices(nullptr); }
    Q_DISABLE_COPY_MOVE(FakeQueueJobs)

    void setState(int jobId,
        platform::QueueJobState state,
        const QStringList& reasons = QStringList(),
        const QString& message = QString(),
        int impressions = 0)
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        m_states.insert(jobId, { state, reasons, message, impressions });
    }
    // The uuid of the job that has the id now (by default the one the id was followed with).
    void setUuid(int jobId, const QString& uuid)
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        m_uuids.insert(jobId, uuid);
    }
    static QString uuidOf(int jobId) { return QStringLiteral("urn:uuid:queue-job-%1").arg(jobId); }
    QList<int> cancelled() const
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        return m_cancelled;
    }

    std::unique_ptr<platform::PrintDeviceContext> createDC(const QString&, const platform::DEVMODEW&, QString*) override
    {
        return nullptr;
    }
    int submitDocument(const QString&,
        const QString&,
        platform::DocumentFormat,
        const QString&,
        const platform::DEVMODEW&,
        const QPageLayout&,
        int,
        QString*) override
    {
        return 0;
    }
    bool takesPostScript(const QString&) override { return false; }
    // Each following holds a subscription of its own (numbered from 9000) until it is given back.
    platform::QueueJobRef followQueueJob(int jobId) override
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        platform::QueueJobRef job;
        job.id = jobId;
        job.uuid = uuidOf(jobId);
        job.subscription = 9000 + m_subscriptions.size();
        m_subscriptions.insert(job.subscription, jobId);
        return job;
    }
    void unfollowQueueJob(const platform::QueueJobRef& job) override
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        m_givenBack.append(job.subscription);
    }
    // The subscriptions the followings made, by the queue job each was made for.
    QMap<int, int> subscriptions() const
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        return m_subscriptions;
    }
    QList<int> givenBack() const
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        return m_givenBack;
    }
    platform::QueueJobStatus queueJobStatus(const platform::QueueJobRef& job) override
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        if (!job.uuid.isEmpty() && m_uuids.value(job.id, uuidOf(job.id)) != job.uuid) {
            platform::QueueJobStatus gone;
            gone.state = platform::QueueJobState::Gone;
            return gone;
        }
        return m_states.value(job.id, platform::QueueJobStatus());
    }
    bool cancelQueueJob(int jobId, QString*) override
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        m_cancelled.append(jobId);
        m_states[jobId].state = platform::QueueJobState::Canceled;
        return true;
    }

private:
    // std::mutex: the watch's pollers and the test reach it from several threads.
    mutable std::mutex m_lock;
    QMap<int, platform::QueueJobStatus> m_states;
    QMap<int, QString> m_uuids;
    QList<int> m_cancelled;
    QMap<int, int> m_subscriptions;
    QList<int> m_givenBack;
};

// Bob's seeded printer, and the one of alice's he may not print on.
constexpr int BOB_PRINTER = 1002;
constexpr int CAROL_PRINTER = 1003;
constexpr int ALICE_PRINTER = 1001;
const QString BOB_QUEUE = QStringLiteral("Bob Colour Inkjet");
const QString BOB_DRIVER = QStringLiteral("Canon PIXMA G3010");

Json::Value request100(const QString& fEmail, const QString& from, const QString& uuid, int printerId = BOB_PRINTER)
{
    Json::Value request(Json::objectValue);
    request["cmd"] = 100;
    request["uuid"] = uuid.toStdString();
    request["printer_id"] = printerId;
    request["fEmail"] = fEmail.toStdString();
    request["printer_name"] = "Bob Colour Inkjet";
    request["printer_code"] = "HP_Colour_Inkjet";
    request["from"] = from.toStdString();
    request["target"] = "bob-desk";
    return request;
}

// answersStart: the sender answers the download's start (command 103), as senders now do.
QString message102(const QString& from, const QString& fileUrl, const QString* uuid, bool answersStart = false)
{
    Json::Value message(Json::objectValue);
    message["cmd"] = 102;
    message["file_url"] = fileUrl.toStdString();
    if (uuid != nullptr) {
        message["uuid"] = uuid->toStdString();
    }
    if (answersStart) {
        message["answers_start"] = 1;
    }
    message["from"] = from.toStdString();
    message["target"] = "bob-desk";
    return ChatTest::Styled(message);
}

// The sender's answer to the download's start of its job uuid: print it, or withdrawn.
QString message103(const QString& from, const QString& uuid, bool print)
{
    Json::Value message(Json::objectValue);
    message["cmd"] = 103;
    message["uuid"] = uuid.toStdString();
    message["print"] = print ? 1 : 0;
    message["from"] = from.toStdString();
    message["target"] = "bob-desk";
    return ChatTest::Styled(message);
}

// A job uuid of the test's own (32 hexadecimal digits, as senders make them): a run repeated in
// the same process never meets the record writes an earlier one's jobs left answered.
QString ownUuid()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// Every file below the folder.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
    }
    return files;
}

class PrintHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(sharedStore(), nullptr);
        // The process's record writes: none of an earlier test's, and short pauses, so that a
        // write made between two tests' services does not hold this test's behind it.
        PrintQueueModelDriver::instance()->DropQueuedWritesForTests();
        PrintQueueModelDriver::instance()->SetRetryPausesForTests(20, 200);
        // Nor the results an earlier test kept for an away login, which the chat driver takes
        // (as the process's sign-in does) once it logs in to send what an earlier test left.
        QCoreApplication::processEvents();
        Chat_DataDriver::instance()->LogoutChat();
        Chat_DataDriver::instance()->ForgetKeptResultsForTests();
        if (!m_service.startOrSkip()) {
            m_skipped = true;
            return;
        }
        m_root = std::make_unique<ScopedPrintServiceRoot>(m_service.baseUrl());
        m_handler.SetClockForTests([this] { return m_now.load(); });
        m_paths.InstallOn(&m_worker);
    }

    // None of this test's record writes goes on to reach the next test's service.
    void TearDown() override { PrintQueueModelDriver::instance()->DropQueuedWritesForTests(); }

    // The job id made this test's own: the process's record store remembers the writes the
    // service confirmed, so an id that an earlier test, or an earlier round of --gtest_repeat,
    // used would be that job's. A 32-digit hexadecimal id stays one (its digits 5 to 8 are the
    // test's number).
    QString ownId(const QString& id) const
    {
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        if (hex.match(id).hasMatch()) {
            return id.left(4) + QStringLiteral("%1").arg(m_idNumber & 0xffff, 4, 16, QLatin1Char('0')) + id.mid(8);
        }
        return id + QStringLiteral("-%1").arg(m_idNumber);
    }

    bool loginAs(const char* who)
    {
        const QString account = QLatin1String(who) + QStringLiteral("@example.com");
        return Login_DataDriver::instance()->DoLogin(account, QLatin1String(who) + QStringLiteral("-pass"));
    }

    // Signs in as the host and points its seeded printer at this machine's chat id (another
    // machine's when elsewhere is given), then loads the host's list of shared printers.
    bool hostAs(const char* who, int printerId, const QString& elsewhere = QString())
    {
        if (!loginAs(who)) {
            return false;
        }
        const QString mid = elsewhere.isEmpty() ? Login_DataDriver::instance()->GetChatId() : elsewhere;
        DataDriver probe;
        probe.ApiPost(QStringLiteral("__test/printer"),
            QStringLiteral("id=%1&print_mid=%2").arg(printerId).arg(QString::fromLatin1(QUrl::toPercentEncoding(mid))),
            QString());
        return PersonPrinter_DataDriver::instance()->ApiLoadPersonPrinterList();
    }

    // The command 1 messages with cmdUI 2 and opt 1 (the job waits in the host's queue), or
    // with any other opt (how a job ended).
    static QList<Sent> jobReports(const SentRecorder& recorder, bool waiting)
    {
        QList<Sent> found;
        for (const Sent& sent : recorder.sent()) {
            if (JsonReader::Int(sent.message, "cmd") == 1 && JsonReader::Int(sent.message, "cmdUI") == 2
                && (JsonReader::Int(sent.message, "opt") == 1) == waiting) {
                found << sent;
            }
        }
        return found;
    }
    QList<Sent> jobEnds(const SentRecorder& recorder) const { return jobReports(recorder, false); }
    QList<Sent> waitingNotices() const { return jobReports(m_sent, true); }

    QString entriesFolder() const { return m_data.path() + QStringLiteral("PrintHostJobs/"); }

    // Bob, the host, allows alice's job uuid ("0" answered to her chat id); the request
    // declares the archive's and the unpacked bytes when given (not below 0).
    void allow(const QString& uuid, qint64 archiveBytes = -1, qint64 unpackedBytes = -1)
    {
        const int before = m_sent.sent().size();
        Json::Value request = request100(QStringLiteral("alice@example.com"), QStringLiteral("alice-desk"), uuid);
        if (archiveBytes >= 0) {
            request["zip_bytes"] = Json::Int64(archiveBytes);
        }
        if (unpackedBytes >= 0) {
            request["unpacked_bytes"] = Json::Int64(unpackedBytes);
        }
        m_handler.HandleRequest(request);
        const QList<Sent> sent = m_sent.sent();
        ASSERT_EQ(sent.size(), before + 1);
        ASSERT_EQ(JsonReader::Text(sent.last().message, "permission"), QStringLiteral("0"));
    }

    // A queue record of alice's for the uuid, as her client adds it.
    void addRecord(const QString& uuid)
    {
        Json::Value request = request100(QStringLiteral("alice@example.com"), QString(), uuid);
        request["printer_email"] = "bob@example.com";
        request["print_mac"] = "bob-desk";
        const PrintQueueModel record = PrintQueueModelDriver::RecordFromRequest(
            request, QStringLiteral("alice@example.com"), QStringLiteral("alice-desk"));
        ASSERT_TRUE(PrintQueueModelDriver::instance()->CommitMyPrintQueue(record));
    }

    // Uploads the file as alice's client does and returns the address its 102 names.
    QString upload(const QString& path)
    {
        DataDriver probe;
        const QString reply = probe.UploadFile(QStringLiteral("index/upload"),
            {},
            { { QStringLiteral("file"), path } },
            Login_DataDriver::instance()->GetToken());
        const QString url = JsonReader::Text(ChatTest::ParseObject(reply), "file_url");
        const int at = url.indexOf(QStringLiteral("www/upload/"));
        EXPECT_GE(at, 0) << reply.toStdString();
        return m_service.baseUrl() + url.mid(at + 4);
    }

    // Alice's one-page job uuid, packed under the name given and uploaded by her (its record
    // written), with bob signed in as the host of BOB_PRINTER; url gets the archive's address,
    // archiveBytes (where given) its size.
    void uploadAlicesJob(const QString& uuid, const QString& name, QString* url, qint64* archiveBytes = nullptr)
    {
        QTemporaryDir spool;
        ASSERT_TRUE(spool.isValid());
        Json::Value request = request100(QStringLiteral("alice@example.com"), QString(), uuid);
        request.removeMember("from");
        request.removeMember("target");
        const QString archive
            = HostJob::Pack(spool.path() + QLatin1Char('/'), name, 1, request, Json::Value(), HostJob::DevMode(1));
        ASSERT_FALSE(archive.isEmpty());
        if (archiveBytes) {
            *archiveBytes = QFileInfo(archive).size();
        }
        ASSERT_TRUE(loginAs("alice"));
        addRecord(uuid);
        *url = upload(archive);
        ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    }

    int spoolStatus(const QString& uuid)
    {
        DataDriver probe;
        Json::Value list;
        JsonReader::Parse(probe.ApiGet(QStringLiteral("__test/spool"), QString(), QString()).toStdString(), &list);
        for (const Json::Value& record : list) {
            if (JsonReader::Text(record, "uuid") == uuid) {
                return JsonReader::Int(record, "status");
            }
        }
        return -1;
    }

    QString spoolUpdatedBy(const QString& uuid)
    {
        DataDriver probe;
        Json::Value list;
        JsonReader::Parse(probe.ApiGet(QStringLiteral("__test/spool"), QString(), QString()).toStdString(), &list);
        for (const Json::Value& record : list) {
            if (JsonReader::Text(record, "uuid") == uuid) {
                return JsonReader::Text(record, "updated_by");
            }
        }
        return QString();
    }

    QList<Sent> sentOfCommand(int cmd) const
    {
        QList<Sent> found;
        for (const Sent& sent : m_sent.sent()) {
            if (JsonReader::Int(sent.message, "cmd") == cmd) {
                found << sent;
            }
        }
        return found;
    }

    QString jobsFolder() const { return m_data.path() + QStringLiteral("Temp_Locals/"); }

    // The command 1 messages that tell a sender its download started.
    QList<Sent> downloadStarts() const
    {
        QList<Sent> found;
        for (const Sent& sent : sentOfCommand(1)) {
            if (JsonReader::Int(sent.message, "cmdUI") == 1) {
                found << sent;
            }
        }
        return found;
    }

    // The last message sent: the job uuid failed at its sender target, for that reason, and
    // the side that closes its record is named: the sender's own for a 102 the host did not
    // wait for, else this host's.
    void expectLastToldFailed(const QString& target, const QString& uuid, const QString& reason) const
    {
        const QString recordBy = reason == PrintServerSideRequestHandler::REASON_NOT_WAITING ? QStringLiteral("sender")
                                                                                             : QStringLiteral("host");
        ASSERT_FALSE(m_sent.sent().isEmpty());
        EXPECT_EQ(JsonReader::Text(m_sent.sent().last().message, "record_by"), recordBy);
        ASSERT_FALSE(m_sent.sent().isEmpty());
        const Sent last = m_sent.sent().last();
        EXPECT_EQ(last.target, target);
        EXPECT_EQ(JsonReader::Int(last.message, "cmd"), 1);
        EXPECT_EQ(JsonReader::Int(last.message, "cmdUI"), 2);
        EXPECT_EQ(JsonReader::Int(last.message, "opt"), 3);
        EXPECT_EQ(JsonReader::Text(last.message, "uuid"), uuid);
        EXPECT_EQ(JsonReader::Text(last.message, "reason"), reason);
    }

    // The statuses written to the job's record (spool/update); a write tried again after a slow
    // answer arrives twice with the same status.
    QSet<int> statusWrites(const QString& uuid)
    {
        DataDriver probe;
        Json::Value bodies;
        JsonReader::Parse(probe.ApiGet(QStringLiteral("__test/bodies"), QString(), QString()).toStdString(), &bodies);
        QSet<int> statuses;
        for (const Json::Value& body : bodies) {
            const QUrlQuery fields(JsonReader::Text(body, "body"));
            if (JsonReader::Text(body, "path").contains(QLatin1String("spool/update"))
                && fields.queryItemValue(QStringLiteral("uuid")) == uuid) {
                statuses.insert(fields.queryItemValue(QStringLiteral("status")).toInt());
            }
        }
        return statuses;
    }

    // Each status write the job's record took, in order, as "<status> by <account>".
    QStringList statusWriters(const QString& uuid)
    {
        DataDriver probe;
        Json::Value list;
        JsonReader::Parse(probe.ApiGet(QStringLiteral("__test/spool"), QString(), QString()).toStdString(), &list);
        QStringList writes;
        for (const Json::Value& record : list) {
            if (JsonReader::Text(record, "uuid") == uuid) {
                for (const Json::Value& write : JsonReader::Member(record, "status_writes")) {
                    writes << QStringLiteral("%1 by %2")
                                  .arg(JsonReader::Int(write, "status"))
                                  .arg(JsonReader::Text(write, "by"));
                }
            }
        }
        return writes;
    }

    // Signs in as alice and adds her records of that many jobs, whose uuids are the prefix (30
    // hexadecimal digits) and their number in two digits; those uuids.
    QStringList addAlicesRecords(const QString& prefix, int jobs)
    {
        QStringList uuids;
        EXPECT_TRUE(loginAs("alice"));
        for (int i = 0; i < jobs; ++i) {
            uuids << ownId(prefix + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
            addRecord(uuids.last());
        }
        return uuids;
    }

    // A job of alice's that an earlier run left in queue job queueJob of a paused queue; taken
    // by the login of account and chatId when given.
    void leaveQueuedJob(FakeQueueJobs* queue,
        const QString& uuid,
        int queueJob,
        const QString& account = QString(),
        const QString& chatId = QString())
    {
        queue->setState(queueJob, platform::QueueJobState::Pending, { QStringLiteral("printer-stopped") });
        Json::Value entry(Json::objectValue);
        entry["uuid"] = uuid.toStdString();
        entry["sender"] = "alice-desk";
        entry["run"] = "an-earlier-run";
        entry["queue_job"] = queueJob;
        entry["queue_job_accepted"] = true;
        if (!account.isEmpty()) {
            entry["login_account"] = account.toStdString();
            entry["login_chat_id"] = chatId.toStdString();
        }
        ASSERT_TRUE(QDir().mkpath(entriesFolder()));
        QFile file(entriesFolder() + QStringLiteral("20260101000%1.json").arg(queueJob, 3, 10, QLatin1Char('0')));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(Json::FastWriter().write(entry)));
    }

    // Threads that look at the watched queue jobs over and over until stopped.
    class Pollers
    {
    public:
        Pollers(PrintServerSideRequestHandler* handler, int count)
        {
            for (int p = 0; p < count; ++p) {
                m_threads.emplace_back([this, handler] {
                    while (!m_done) {
                        handler->PollQueueJobs();
                    }
                });
            }
        }
        ~Pollers() { Stop(); }
        Q_DISABLE_COPY_MOVE(Pollers)
        void Stop()
        {
            m_done = true;
            for (std::thread& thread : m_threads) {
                if (thread.joinable()) {
                    thread.join();
                }
            }
        }

    private:
        std::atomic<bool> m_done { false };
        std::vector<std::thread> m_threads;
    };

    // How often each job's end was sent, by uuid.
    QMap<QString, int> endsByUuid() const
    {
        QMap<QString, int> ends;
        for (const Sent& sent : jobEnds(m_sent)) {
            ends[JsonReader::Text(sent.message, "uuid")] += 1;
        }
        return ends;
    }

    // Alice's job uuid, allowed by bob, downloaded and printed by an output path whose queue
    // makes queue job queueJob and accepts it; returns once the host watches that queue job.
    void printIntoQueueJob(const QString& uuid, int queueJob)
    {
        QString url;
        ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-watched"), &url));
        const PrintOutputPath queued = [queueJob](const PrintJobPages&) {
            platform::reportQueueJob(platform::QueueJobStep::Created, BOB_QUEUE, queueJob);
            platform::reportQueueJob(platform::QueueJobStep::Accepted, BOB_QUEUE, queueJob);
            return true;
        };
        m_worker.SetOutputPaths(queued, queued);
        allow(uuid);
        const int watched = m_handler.WatchedQueueJobCount();
        m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), url, &uuid));
        ASSERT_TRUE(ChatTest::WaitFor([&] { return m_handler.WatchedQueueJobCount() == watched + 1; }, WAIT_MS));
    }

    // The entries of jobs not closed yet: every entry but those of jobs that ended with their
    // record write answered (or were withdrawn), which stay closed for the job's day.
    QStringList openEntries() const
    {
        QStringList open;
        const QDir entries(entriesFolder());
        for (const QString& name : entries.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            QFile file(entries.filePath(name));
            Json::Value entry;
            if (!file.open(QIODevice::ReadOnly) || !JsonReader::ParseObject(file.readAll().toStdString(), &entry)
                || !JsonReader::Bool(entry, "closed")) {
                open << name;
            }
        }
        return open;
    }

    // Whether the entries of ended jobs are closed (within WAIT_MS: an entry is closed once the
    // service answered its job's record write).
    bool noEntryLeft() const
    {
        return ChatTest::WaitFor([this] { return openEntries().isEmpty(); }, WAIT_MS);
    }

    ScopedDataDir m_data;
    // Counts the tests of the process: the number ownId() gives this test's ids.
    static std::atomic<int> s_tests;
    const int m_idNumber = ++s_tests;
    HostJob::ZipLibraryFromBuild m_zip;
    PrintServiceProcess m_service;
    bool m_skipped = false;
    std::unique_ptr<ScopedPrintServiceRoot> m_root;
    std::atomic<qint64> m_now { 1000 };
    FakeOutputPaths m_paths;
    FreshWorker m_worker;
    FreshHandler m_handler { &m_worker };
    SentRecorder m_sent { &m_handler };
};

std::atomic<int> PrintHostTest::s_tests { 0 };

} // namespace

TEST_F(PrintHostTest, PermissionAnswerFollowsTheShareAndTheServiceStatus)
{
    if (m_skipped) {
        return;
    }
    const struct
    {
        const char* host; // nullptr: signed out
        int shared; // the printer the host shares here
        const char* elsewhere; // the shared printer's chat id is another machine's
        int requested;
        const char* sender;
        const char* permission;
        bool balloon;
    } cases[] = {
        { "bob", BOB_PRINTER, nullptr, BOB_PRINTER, "alice@example.com", "0", false }, // alice follows bob
        { "bob", BOB_PRINTER, nullptr, BOB_PRINTER, "dave@example.com", "1", false }, // no relation
        { "bob", BOB_PRINTER, nullptr, BOB_PRINTER, "nobody@example.com", "1", false },
        { "carol", CAROL_PRINTER, nullptr, CAROL_PRINTER, "alice@example.com", "3", true }, // carol's quota is 0
        { "bob", BOB_PRINTER, nullptr, ALICE_PRINTER, "alice@example.com", "2", false }, // not his printer
        { "bob", BOB_PRINTER, nullptr, 0, "alice@example.com", "2", false },
        { "bob", BOB_PRINTER, "bob-laptop", BOB_PRINTER, "alice@example.com", "2", false }, // shared elsewhere
        { nullptr, BOB_PRINTER, nullptr, BOB_PRINTER, "alice@example.com", "2", false },
    };
    const QString own = m_service.baseUrl() + QStringLiteral("upload/7-job.zip");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        Login_DataDriver::instance()->ResetUser();
        if (c.host != nullptr) {
            ASSERT_TRUE(hostAs(c.host, c.shared, QString::fromLatin1(c.elsewhere)));
        }
        const QString uuid = QStringLiteral("job-%1").arg(n++);
        const int before = m_sent.sent().size();
        const int balloonsBefore = m_sent.balloons().size();
        m_handler.StartHandleRequest(
            request100(QLatin1String(c.sender), QStringLiteral("sender-desk"), uuid, c.requested));
        ASSERT_TRUE(ChatTest::WaitFor([&] { return m_sent.sent().size() > before; }, WAIT_MS));

        const Sent answer = m_sent.sent().last();
        EXPECT_EQ(answer.target, QStringLiteral("sender-desk"));
        EXPECT_EQ(JsonReader::Text(answer.message, "permission"), QLatin1String(c.permission));
        EXPECT_EQ(JsonReader::Text(answer.message, "uuid"), uuid);
        EXPECT_EQ(Chat_DataDriver::CommandNumber(answer.message, "cmd"), 101);
        const QStringList balloons = m_sent.balloons().mid(balloonsBefore);
        EXPECT_EQ(balloons.size(), c.balloon ? 1 : 0);
        if (c.balloon && !balloons.isEmpty()) {
            EXPECT_EQ(balloons[0], PrintServerSideRequestHandler::QUOTA_TEXT);
        }
        // Only an allowed job is remembered: the others' file-ready message starts nothing, and
        // their sender hears so at once.
        if (QLatin1String(c.permission) != QLatin1String("0")) {
            m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("sender-desk"), own, &uuid));
            EXPECT_TRUE(downloadStarts().isEmpty());
            expectLastToldFailed(
                QStringLiteral("sender-desk"), uuid, PrintServerSideRequestHandler::REASON_NOT_WAITING);
            EXPECT_FALSE(QDir(jobsFolder()).exists());
        }
    }
}

TEST_F(PrintHostTest, APermissionCheckThatDidNotCompleteIsNoRefusal)
{
    if (m_skipped) {
        return;
    }
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    // The print service is gone once the shared printers are known.
    const ScopedPrintServiceRoot gone(QStringLiteral("http://127.0.0.1:1/"));
    const QString uuid = QStringLiteral("job-unconfirmed");
    m_handler.HandleRequest(request100(QStringLiteral("alice@example.com"), QStringLiteral("alice-desk"), uuid));
    ASSERT_EQ(m_sent.sent().size(), 1);
    EXPECT_EQ(JsonReader::Text(m_sent.sent()[0].message, "permission"), QStringLiteral("4"));
    m_handler.slotHandleDownNetFileTransChatMsg(
        message102(QStringLiteral("alice-desk"), m_service.baseUrl() + QStringLiteral("upload/7-job.zip"), &uuid));
    EXPECT_TRUE(sentOfCommand(1).isEmpty());
}

TEST_F(PrintHostTest, AJobTheHostHasNoRoomForOrThatIsBeyondItsBoundsIsRefusedWithTheReason)
{
    if (m_skipped) {
        return;
    }
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    constexpr qint64 MB = 1024 * 1024;
    m_handler.SetFreeSpaceForTests([](const QString&) { return 2000 * MB; });
    const struct
    {
        const char* what;
        qint64 pages;
        qint64 archive; // -1: not sent, as by an older sender
        qint64 unpacked;
        const char* permission;
        const char* reasonPart;
    } cases[] = {
        { "fits the disk", 300, 200 * MB, 1700 * MB, "0", "" },
        { "an older sender's request", 300, -1, -1, "0", "" },
        // The zip library reads the pages in place: only the archive is written.
        { "pages read in place need no room", 300, 200 * MB, 1780 * MB, "0", "" },
        { "no room for the archive", 300, 1950 * MB, 1780 * MB, "5", "磁盘空间不足：此任务需要 1950 MB" },
        { "as many pages as the host prints", MAX_JOB_PAGES, 1 * MB, 10 * MB, "0", "" },
        { "more pages than the host prints", MAX_JOB_PAGES + 1, 1 * MB, 10 * MB, "5", "2000 页" },
        { "an archive beyond the download bound", 10, MAX_JOB_ARCHIVE_BYTES + 1, 10 * MB, "5", "超过主机端可接收" },
        { "unpacked beyond what the most pages hold", 10, 1 * MB, MAX_JOB_UNPACKED_BYTES + 1, "5", "打印请求无效" },
        // Told in whole megabytes without overflow.
        { "the largest archive a size can name",
            10,
            std::numeric_limits<qint64>::max(),
            10 * MB,
            "5",
            "（8796093022208 MB，解压后 10 MB）" },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString uuid = QStringLiteral("job-room-%1").arg(n++);
        Json::Value request = request100(QStringLiteral("alice@example.com"), QStringLiteral("alice-desk"), uuid);
        request["pageNum"] = Json::Int64(c.pages);
        if (c.archive >= 0) {
            request["zip_bytes"] = Json::Int64(c.archive);
            request["unpacked_bytes"] = Json::Int64(c.unpacked);
        }
        const int before = m_sent.sent().size();
        m_handler.HandleRequest(request);
        ASSERT_EQ(m_sent.sent().size(), before + 1);
        const Json::Value answer = m_sent.sent().last().message;
        EXPECT_EQ(JsonReader::Text(answer, "permission"), QLatin1String(c.permission));
        const QString reason = JsonReader::Text(answer, "reason");
        EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reasonPart))) << reason.toStdString();
        // The host's room is its own: a refusal never tells it.
        EXPECT_FALSE(reason.contains(QStringLiteral("可用")) || reason.contains(QStringLiteral("2000 MB")))
            << reason.toStdString();
        // A refused job is not waited for: its 102 starts nothing, and is answered so.
        if (QLatin1String(c.permission) != QLatin1String("0")) {
            m_handler.slotHandleDownNetFileTransChatMsg(message102(
                QStringLiteral("alice-desk"), m_service.baseUrl() + QStringLiteral("upload/7-job.zip"), &uuid));
            EXPECT_TRUE(downloadStarts().isEmpty());
            expectLastToldFailed(QStringLiteral("alice-desk"), uuid, PrintServerSideRequestHandler::REASON_NOT_WAITING);
        }
    }
}

TEST_F(PrintHostTest, APageCountOrSizeThatIsNoWholeNumberWithinBoundsIsRefusedAsMalformed)
{
    if (m_skipped) {
        return;
    }
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    m_handler.SetFreeSpaceForTests([](const QString&) { return qint64(1) << 40; });
    const auto real = [](double value) { return Json::Value(value); };
    // The pages of the requests below at their largest, with their settings and record.
    constexpr qint64 twoPagesAtMost = 2 * MAX_JOB_PAGE_IMAGE_BYTES + MAX_JOB_SETTINGS_BYTES + MAX_JOB_DEVMODE_BYTES;
    const struct
    {
        const char* what;
        const char* key;
        Json::Value value;
        bool malformed;
    } cases[] = {
        { "a whole archive size", "zip_bytes", Json::Value(Json::Int64(4096)), false },
        { "a size as a decimal text", "zip_bytes", Json::Value("4096"), false },
        { "a negative archive", "zip_bytes", Json::Value(-1), true },
        { "an empty archive", "zip_bytes", Json::Value(0), true },
        { "no unpacked bytes for a job of pages", "unpacked_bytes", Json::Value(0), true },
        { "a negative unpacked size", "unpacked_bytes", Json::Value(Json::Int64(-4096)), true },
        { "a fraction", "zip_bytes", real(4096.5), true },
        { "a text that is no number", "zip_bytes", Json::Value("4 KB"), true },
        { "beyond 64 bits as text", "zip_bytes", Json::Value("9223372036854775808"), true },
        { "beyond 64 bits as a number", "unpacked_bytes", real(1e19), true },
        { "as much as its two pages hold", "unpacked_bytes", Json::Value(Json::Int64(twoPagesAtMost)), false },
        // An older zip library unpacks a job before it prints: a two-page job never holds the
        // room of what 2000 pages could unpack.
        { "beyond what its two pages hold", "unpacked_bytes", Json::Value(Json::Int64(twoPagesAtMost + 1)), true },
        { "beyond what the most pages hold",
            "unpacked_bytes",
            Json::Value(Json::Int64(MAX_JOB_UNPACKED_BYTES + 1)),
            true },
        { "an object", "unpacked_bytes", Json::Value(Json::objectValue), true },
        { "a negative page count", "pageNum", Json::Value(-2), true },
        { "a page count that is no number", "pageNum", Json::Value("two"), true },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString uuid = QStringLiteral("job-malformed-%1").arg(n++);
        Json::Value request = request100(QStringLiteral("alice@example.com"), QStringLiteral("alice-desk"), uuid);
        request["pageNum"] = 2;
        request["zip_bytes"] = 4096;
        request["unpacked_bytes"] = 8192;
        request[c.key] = c.value;
        const int before = m_sent.sent().size();
        m_handler.HandleRequest(request);
        ASSERT_EQ(m_sent.sent().size(), before + 1);
        const Json::Value answer = m_sent.sent().last().message;
        EXPECT_EQ(JsonReader::Text(answer, "permission"), QLatin1String(c.malformed ? "5" : "0"));
        EXPECT_EQ(JsonReader::Text(answer, "reason"),
            c.malformed ? PrintServerSideRequestHandler::REASON_MALFORMED_SIZES : QString());
    }
}

TEST_F(PrintHostTest, JobsThatEachFitButNotTogetherAreNotAllTakenAndTheRoomComesBackAtTheirEnd)
{
    if (m_skipped) {
        return;
    }
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    constexpr qint64 MB = 1024 * 1024;
    // Each job's archive needs 300 MB (its pages are read in place) and the spare 64 MB; the
    // disk has 600 MB.
    m_handler.SetFreeSpaceForTests([](const QString&) { return 600 * MB; });
    const QString first = QStringLiteral("job-room-first");
    const QString second = QStringLiteral("job-room-second");
    allow(first, 300 * MB, 200 * MB);
    // Its room is held from its allowance on: the second, of the same sender or another, waits
    // its turn (told "wait"), so that no allowed job's download is refused for room.
    const auto ask = [this](const char* sender, const QString& uuid) {
        Json::Value request = request100(QStringLiteral("alice@example.com"), QLatin1String(sender), uuid);
        request["zip_bytes"] = Json::Int64(300 * MB);
        request["unpacked_bytes"] = Json::Int64(200 * MB);
        m_handler.HandleRequest(request);
        return m_sent.sent().last().message;
    };
    for (const char* sender : { "alice-desk", "carol-desk" }) {
        SCOPED_TRACE(sender);
        const Json::Value answer = ask(sender, second);
        EXPECT_EQ(JsonReader::Text(answer, "permission"), QStringLiteral("5"));
        EXPECT_EQ(JsonReader::Int(answer, "wait"), 1);
        // It tells what the job waits for, never what the host has.
        EXPECT_FALSE(JsonReader::Text(answer, "reason").contains(QStringLiteral("MB")));
    }
    EXPECT_EQ(m_handler.ReservedBytes(), 0);
    // The file is not there: the first download fails later, once the event loop runs.
    const QString own = m_service.baseUrl() + QStringLiteral("upload/7-job.zip");
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &first));
    EXPECT_EQ(m_handler.ReservedBytes(), 300 * MB);
    EXPECT_EQ(JsonReader::Int(ask("carol-desk", second), "wait"), 1);

    // The first ends (its download fails): its room is free again, and the waiting job goes.
    ASSERT_TRUE(ChatTest::WaitFor([this] { return jobEnds(m_sent).size() == 1; }, WAIT_MS));
    EXPECT_EQ(m_handler.ReservedBytes(), 0);
    EXPECT_EQ(JsonReader::Text(ask("carol-desk", second), "permission"), QStringLiteral("0"));
}

// A job holds on the disk what this host writes for it: its archive, and its pages only where an
// older zip library unpacks them. A peer's large declaration for a small archive keeps no honest
// job out where the pages are read in place.
TEST_F(PrintHostTest, AJobHoldsTheRoomOfWhatTheHostWritesForItNotOfWhatItDeclaresUnpacked)
{
    if (m_skipped) {
        return;
    }
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    constexpr qint64 MB = 1024 * 1024;
    constexpr qint64 GB = 1024 * MB;
    // Room for the large declaration and 136 MB more.
    m_handler.SetFreeSpaceForTests([](const QString&) { return 32 * GB + 200 * MB; });
    const QString own = m_service.baseUrl() + QStringLiteral("upload/7-job.zip");
    const struct
    {
        const char* what;
        QString library;
        qint64 heldByLarge;
        bool honestTaken;
    } cases[] = {
        { "pages read in place", QStringLiteral("libZLibWrapLib.so"), 1024, true },
        { "pages unpacked by an older library", QStringLiteral("libZLibWrapOlderLib.so"), 1024 + 32 * GB, false },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HostJob::ZipLibraryFromBuild library(c.library);
        ASSERT_TRUE(library.isReady());
        const QString large = QStringLiteral("large-%1").arg(n);
        const QString honest = QStringLiteral("honest-%1").arg(n++);
        Json::Value request = request100(QStringLiteral("alice@example.com"), QStringLiteral("mallory-desk"), large);
        request["pageNum"] = MAX_JOB_PAGES;
        request["zip_bytes"] = 1024;
        request["unpacked_bytes"] = Json::Int64(32 * GB);
        m_handler.HandleRequest(request);
        ASSERT_EQ(JsonReader::Text(m_sent.sent().last().message, "permission"), QStringLiteral("0"));
        Json::Value honestRequest
            = request100(QStringLiteral("alice@example.com"), QStringLiteral("alice-desk"), honest);
        honestRequest["pageNum"] = 12;
        honestRequest["zip_bytes"] = Json::Int64(100 * MB);
        honestRequest["unpacked_bytes"] = Json::Int64(200 * MB);
        m_handler.HandleRequest(honestRequest);
        const Json::Value honestAnswer = m_sent.sent().last().message;

        // The large one's download starts; the honest one goes beside it, or waits its turn.
        const int started = downloadStarts().size();
        m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("mallory-desk"), own, &large));
        EXPECT_EQ(m_handler.ReservedBytes(), c.heldByLarge);
        if (c.honestTaken) {
            ASSERT_EQ(JsonReader::Text(honestAnswer, "permission"), QStringLiteral("0"));
            m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &honest));
            EXPECT_EQ(downloadStarts().size(), started + 2);
            EXPECT_EQ(JsonReader::Text(downloadStarts().last().message, "uuid"), honest);
            EXPECT_EQ(m_handler.ReservedBytes(), c.heldByLarge + 100 * MB);
        } else {
            // Told that it waits for the room the others hold, not what the host has or holds.
            EXPECT_EQ(JsonReader::Text(honestAnswer, "permission"), QStringLiteral("5"));
            EXPECT_EQ(JsonReader::Int(honestAnswer, "wait"), 1);
            EXPECT_EQ(JsonReader::Text(honestAnswer, "reason"), PrintServerSideRequestHandler::REASON_ROOM_HELD);
            EXPECT_EQ(downloadStarts().size(), started + 1);
        }
        // The files are not there: the downloads fail and give their room back.
        EXPECT_TRUE(ChatTest::WaitFor([this] { return m_handler.ReservedBytes() == 0; }, WAIT_MS));
    }
}

// Downloads without declared sizes each hold the room they are capped at from their start: two
// at once never take the disk's spare; the second is refused at once while the first holds it.
TEST_F(PrintHostTest, DownloadsWithoutDeclaredSizesNeverTakeTheSpareTogether)
{
    if (m_skipped) {
        return;
    }
    constexpr qint64 MB = 1024 * 1024;
    // Beside the spare, 80 MiB: room for one archive of 40 MiB, and for half of another.
    constexpr qint64 DISK = PrintServerSideRequestHandler::SPARE_DISK_BYTES + 80 * MB;
    QTemporaryDir spool;
    ASSERT_TRUE(spool.isValid());
    const QStringList uuids = { ownId(QStringLiteral("0d0d0000aaaa0000bbbb0000cccc0001")),
        ownId(QStringLiteral("0d0d0000aaaa0000bbbb0000cccc0002")) };
    ASSERT_TRUE(loginAs("alice"));
    QStringList urls;
    for (const QString& uuid : uuids) {
        Json::Value request = request100(QStringLiteral("alice@example.com"), QString(), uuid);
        request.removeMember("from");
        request.removeMember("target");
        // Each about 40 MiB: room for one of them beside the spare, not for both.
        const QString archive = HostJob::Pack(spool.path() + QLatin1Char('/'),
            QStringLiteral("job-") + uuid,
            1,
            request,
            Json::Value(),
            HostJob::DevMode(1),
            40 * MB);
        ASSERT_FALSE(archive.isEmpty());
        addRecord(uuid);
        urls << upload(archive);
    }
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    ASSERT_TRUE(QDir().mkpath(jobsFolder()));
    const ScopedTinyDisk disk(jobsFolder(), DISK);
    qint64 lowest = std::numeric_limits<qint64>::max();
    const auto look = [&] {
        if (disk.isMounted()) {
            lowest = std::min(lowest, QStorageInfo(jobsFolder()).bytesAvailable());
        }
    };
    if (!disk.isMounted()) {
        // No private small disk here: the handler is told the same room, the downloads land on
        // the real disk.
        m_handler.SetFreeSpaceForTests([](const QString&) { return DISK; });
    }
    // The first job's print waits: its archive stays on the disk meanwhile.
    m_paths.Hold();
    allow(uuids[0]);
    allow(uuids[1]);
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), urls[0], &uuids[0]));
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), urls[1], &uuids[1]));
    EXPECT_EQ(downloadStarts().size(), 1);
    const QList<Sent> refused = jobEnds(m_sent);
    EXPECT_EQ(refused.size(), 1);
    if (!refused.isEmpty()) {
        EXPECT_EQ(JsonReader::Text(refused[0].message, "uuid"), uuids[1]);
        EXPECT_EQ(JsonReader::Int(refused[0].message, "opt"), 3);
        // Its size is not known: it is told only that it does not fit now.
        EXPECT_EQ(JsonReader::Text(refused[0].message, "reason"),
            QStringLiteral("主机端磁盘空间不足：主机端现在放不下此任务，请稍后重新打印"));
    }
    const bool printing = ChatTest::WaitFor(
        [&] {
            look();
            return m_paths.Calls().size() == 1;
        },
        WAIT_MS);
    // Whatever else was let through would be downloaded by now.
    ChatTest::WaitFor(
        [&] {
            look();
            return false;
        },
        300);
    m_paths.Release();
    EXPECT_TRUE(printing);
    EXPECT_TRUE(ChatTest::WaitFor(
        [&] {
            look();
            return jobEnds(m_sent).size() >= 2;
        },
        WAIT_MS));
    EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuids[0]) == 2 && spoolStatus(uuids[1]) == 3; }, WAIT_MS));
    EXPECT_EQ(m_handler.ReservedBytes(), 0);
    if (disk.isMounted()) {
        RecordProperty("lowest_free_bytes", QString::number(lowest).toStdString());
        EXPECT_GE(lowest, PrintServerSideRequestHandler::SPARE_DISK_BYTES) << "lowest free: " << lowest;
    }
}

// A 102 that comes after its job's time is answered at once, and the job's record is closed by
// the login that allowed it; one sent again after that is not answered twice.
TEST_F(PrintHostTest, AFileReadyAfterItsJobsTimeIsAnsweredAtOnceAndItsRecordClosed)
{
    if (m_skipped) {
        return;
    }
    const QString uuid = ownUuid();
    ASSERT_TRUE(loginAs("alice"));
    addRecord(uuid);
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    allow(uuid);
    const QString own = m_service.baseUrl() + QStringLiteral("upload/7-job.zip");
    m_now += PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS;
    // Told within the call that took the 102: no wait, no download first.
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &uuid));
    expectLastToldFailed(QStringLiteral("alice-desk"), uuid, PrintServerSideRequestHandler::REASON_LAPSED);
    EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 3; }, WAIT_MS)) << spoolStatus(uuid);
    EXPECT_EQ(statusWriters(uuid), QStringList { QStringLiteral("3 by bob@example.com") });
    // Its 102 again, at once or long after, is told the same end: never "not waiting", which
    // would have its sender write its record too.
    for (const qint64 later : { qint64(0), 2 * PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS }) {
        SCOPED_TRACE(later);
        m_now += later;
        const int before = m_sent.sent().size();
        m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &uuid));
        EXPECT_EQ(m_sent.sent().size(), before + 1);
        expectLastToldFailed(QStringLiteral("alice-desk"), uuid, PrintServerSideRequestHandler::REASON_LAPSED);
    }
    EXPECT_TRUE(downloadStarts().isEmpty());
    EXPECT_FALSE(QDir(jobsFolder()).exists());
    EXPECT_EQ(statusWriters(uuid), QStringList { QStringLiteral("3 by bob@example.com") });

    // Its time lapsed is told however late within the job's day; once its day is over, its 102
    // is one that matches nothing: answered, no record written.
    const struct
    {
        qint64 late;
        const QString& reason;
    } lateness[] = {
        { 2 * PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS, PrintServerSideRequestHandler::REASON_LAPSED },
        { PrintServerSideRequestHandler::ALLOWED_JOB_DAY_MS, PrintServerSideRequestHandler::REASON_NOT_WAITING },
    };
    for (const auto& l : lateness) {
        SCOPED_TRACE(l.late);
        const QString other = ownUuid();
        allow(other);
        m_now += l.late;
        m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &other));
        expectLastToldFailed(QStringLiteral("alice-desk"), other, l.reason);
    }
    // The entry of the one forgotten went with it.
    EXPECT_TRUE(openEntries().isEmpty()) << openEntries().join(QLatin1Char(' ')).toStdString();
}

TEST_F(PrintHostTest, AnArchiveLargerThanItsRequestDeclaredIsCutOffAndNotPrinted)
{
    if (m_skipped) {
        return;
    }
    const QString job = ownId(QStringLiteral("abab0000abab0000abab0000abab0000"));
    QString url;
    ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(job, QStringLiteral("job-declared"), &url));
    // The request declared an archive of 1 byte; the upload holds the whole one.
    allow(job, 1, 1024 * 1024);
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), url, &job));
    ASSERT_TRUE(ChatTest::WaitFor([this] { return jobEnds(m_sent).size() == 1; }, WAIT_MS));
    const Sent end = jobEnds(m_sent).first();
    EXPECT_EQ(JsonReader::Int(end.message, "opt"), 3);
    EXPECT_EQ(JsonReader::Text(end.message, "reason"), PrinterServerWorker::REASON_LARGER_THAN_DECLARED);
    EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(job) == 3; }, WAIT_MS));
    EXPECT_TRUE(m_paths.Calls().isEmpty());
    EXPECT_TRUE(filesBelow(jobsFolder()).isEmpty()) << filesBelow(jobsFolder()).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(m_handler.ReservedBytes(), 0);
}

TEST_F(PrintHostTest, ADiskThatFillsWhileAJobIsDownloadedOrUnpackedIsToldAsAFullDisk)
{
    if (m_skipped) {
        return;
    }
    QTemporaryDir spool;
    ASSERT_TRUE(spool.isValid());
    // A download that cannot fit: 64 KiB where the disk has one page.
    const QString noise = spool.filePath(QStringLiteral("noise.zip"));
    QFile noiseFile(noise);
    ASSERT_TRUE(noiseFile.open(QIODevice::WriteOnly));
    for (int i = 0; i < 64 * 1024; ++i) {
        noiseFile.putChar(char(i * 7919 % 251));
    }
    noiseFile.close();
    // A real job, whose download fits and whose pages do not (the unpacking keeps room to spare).
    Json::Value request = request100(QStringLiteral("alice@example.com"), QString(), QStringLiteral("packed"));
    request.removeMember("from");
    request.removeMember("target");
    const QString archive = HostJob::Pack(
        spool.path() + QLatin1Char('/'), QStringLiteral("job-full"), 2, request, Json::Value(), HostJob::DevMode(1));
    ASSERT_FALSE(archive.isEmpty());

    const struct
    {
        const char* what;
        QString uuid;
        QString file;
        qint64 diskBytes;
        QString reasonStart;
        // A zip library of before its reader unpacks the job's pages to disk.
        QString library;
    } cases[] = {
        { "full during the download",
            ownId(QStringLiteral("cdcd0000cdcd0000cdcd0000cdcd0000")),
            noise,
            4096,
            QStringLiteral("主机端磁盘空间不足：下载打印文件时磁盘已满"),
            QStringLiteral("libZLibWrapLib.so") },
        { "full at the unpacking",
            ownId(QStringLiteral("cdcd1111cdcd1111cdcd1111cdcd1111")),
            archive,
            1024 * 1024,
            QStringLiteral("主机端磁盘空间不足：无法解压打印文件"),
            QStringLiteral("libZLibWrapOlderLib.so") },
    };
    // The disk said it had room when the jobs were allowed.
    m_handler.SetFreeSpaceForTests([](const QString&) { return qint64(1) << 40; });
    ASSERT_TRUE(QDir().mkpath(jobsFolder()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HostJob::ZipLibraryFromBuild library(c.library);
        ASSERT_TRUE(library.isReady());
        const ScopedTinyDisk disk(jobsFolder(), c.diskBytes);
        if (!disk.isMounted()) {
            GTEST_SKIP() << "no small file system can be made here: " << disk.error().toStdString();
        }
        ASSERT_TRUE(loginAs("alice"));
        addRecord(c.uuid);
        const QString url = upload(c.file);
        ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
        allow(c.uuid, QFileInfo(c.file).size(), 1024 * 1024);
        const int ended = jobEnds(m_sent).size();
        m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), url, &c.uuid));
        ASSERT_TRUE(ChatTest::WaitFor([&] { return jobEnds(m_sent).size() == ended + 1; }, WAIT_MS));
        const Sent end = jobEnds(m_sent).last();
        EXPECT_EQ(JsonReader::Int(end.message, "opt"), 3);
        const QString reason = JsonReader::Text(end.message, "reason");
        EXPECT_TRUE(reason.startsWith(c.reasonStart)) << reason.toStdString();
        EXPECT_FALSE(reason.contains(QStringLiteral("可用"))) << "the host's room is its own: " << reason.toStdString();
        EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(c.uuid) == 3; }, WAIT_MS));
        EXPECT_TRUE(filesBelow(jobsFolder()).isEmpty())
            << filesBelow(jobsFolder()).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(m_handler.ReservedBytes(), 0);
    }
    EXPECT_TRUE(m_paths.Calls().isEmpty());
}

TEST_F(PrintHostTest, FileReadyIsAcceptedOnlyForAnAllowedJobOfItsSender)
{
    if (m_skipped) {
        return;
    }
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    allow(QStringLiteral("u1"));
    const QString root = m_service.baseUrl();
    const QString own = root + QStringLiteral("upload/7-job.zip");
    const QString u1 = QStringLiteral("u1");
    const QString u2 = QStringLiteral("u2");

    // A 102 that matches no job of its sender is answered at once; one for a file elsewhere is
    // not the print service's to name, and is dropped.
    const QString& notWaiting = PrintServerSideRequestHandler::REASON_NOT_WAITING;
    const struct
    {
        const char* what;
        QString from;
        QString url;
        const QString* uuid;
        const QString* told; // nullptr: nothing is sent
    } refused[] = {
        { "another sender", QStringLiteral("mallory-desk"), own, &u1, &notWaiting },
        { "another sender without uuid", QStringLiteral("mallory-desk"), own, nullptr, &notWaiting },
        { "a job never allowed", QStringLiteral("alice-desk"), own, &u2, &notWaiting },
        { "another server",
            QStringLiteral("alice-desk"),
            QStringLiteral("http://192.0.2.1/upload/7-job.zip"),
            &u1,
            nullptr },
        { "another port",
            QStringLiteral("alice-desk"),
            QStringLiteral("http://127.0.0.1:1/upload/7-job.zip"),
            &u1,
            nullptr },
        { "outside the upload folder",
            QStringLiteral("alice-desk"),
            root + QStringLiteral("user/printer"),
            &u1,
            nullptr },
        { "a path that climbs out",
            QStringLiteral("alice-desk"),
            root + QStringLiteral("upload/../user/x.zip"),
            &u1,
            nullptr },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const int before = m_sent.sent().size();
        m_handler.slotHandleDownNetFileTransChatMsg(message102(c.from, c.url, c.uuid));
        ASSERT_EQ(m_sent.sent().size(), before + (c.told != nullptr ? 1 : 0));
        if (c.told != nullptr) {
            expectLastToldFailed(c.from, c.uuid != nullptr ? *c.uuid : QString(), *c.told);
        }
    }
    const int before = m_sent.sent().size();
    m_handler.slotHandleDownNetFileTransChatMsg(QStringLiteral("not json"));
    EXPECT_EQ(m_sent.sent().size(), before);
    // An allowed job that waited too long is not taken any more: its sender hears so.
    m_now += PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS;
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &u1));
    expectLastToldFailed(QStringLiteral("alice-desk"), u1, PrintServerSideRequestHandler::REASON_LAPSED);

    EXPECT_TRUE(downloadStarts().isEmpty());
    EXPECT_FALSE(QDir(jobsFolder()).exists());

    // The same message for a job allowed in time is taken, once (older senders name no uuid),
    // also when its request came twice.
    allow(QStringLiteral("u3"));
    allow(QStringLiteral("u3"));
    const int beforeTaken = m_sent.sent().size();
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, nullptr));
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, nullptr));
    // The second is the first sent again: nothing more is said.
    ASSERT_EQ(m_sent.sent().size(), beforeTaken + 1);
    ASSERT_EQ(downloadStarts().size(), 1);
    EXPECT_EQ(downloadStarts()[0].target, QStringLiteral("alice-desk"));
    EXPECT_EQ(QDir(jobsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    // The file is not there: the download fails and its folder goes.
    EXPECT_TRUE(ChatTest::WaitFor(
        [this] { return QDir(jobsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }, WAIT_MS));
    EXPECT_TRUE(m_paths.Calls().isEmpty());

    // Its request coming once more after the download started (a send the chat service
    // answered too late, sent again) allows nothing: its 102 sent again starts nothing, and is
    // told the job's end again.
    const QString u3 = QStringLiteral("u3");
    allow(u3);
    const int beforeAgain = m_sent.sent().size();
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &u3));
    EXPECT_EQ(m_sent.sent().size(), beforeAgain + 1);
    expectLastToldFailed(QStringLiteral("alice-desk"), u3, PrintServerSideRequestHandler::REASON_DOWNLOAD_FAILED);
    EXPECT_EQ(downloadStarts().size(), 1);
    EXPECT_TRUE(QDir(jobsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(PrintHostTest, RequestsAndTheirFileReadyMessagesAtOnceEachStartOneDownload)
{
    if (m_skipped) {
        return;
    }
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    constexpr int JOBS = 12;
    // Spread over senders, each within its share of waiting jobs.
    constexpr int SENDERS = 3;
    const auto senderOf = [](const QString& uuid) { return QStringLiteral("alice-desk-%1").arg(uuid.mid(1).toInt() % SENDERS); };
    const QString own = m_service.baseUrl() + QStringLiteral("upload/7-job.zip");
    // Each declares its sizes: the checks on their threads count the room the downloads
    // started meanwhile hold.
    m_handler.SetFreeSpaceForTests([](const QString&) { return qint64(1) << 40; });
    for (int i = 0; i < JOBS; ++i) {
        const QString uuid = QStringLiteral("c%1").arg(i);
        Json::Value request = request100(QStringLiteral("alice@example.com"), senderOf(uuid), uuid);
        request["zip_bytes"] = 4096;
        request["unpacked_bytes"] = 65536;
        m_handler.StartHandleRequest(request);
    }
    // Each allowed job gets its 102 as soon as its answer is out, while other checks still run
    // on their threads and fill the list of allowed jobs.
    QSet<QString> answered;
    const bool allAnswered = ChatTest::WaitFor(
        [&] {
            for (const Sent& sent : sentOfCommand(101)) {
                const QString uuid = JsonReader::Text(sent.message, "uuid");
                if (!answered.contains(uuid)) {
                    answered.insert(uuid);
                    EXPECT_EQ(JsonReader::Text(sent.message, "permission"), QStringLiteral("0")) << uuid.toStdString();
                    m_handler.slotHandleDownNetFileTransChatMsg(message102(senderOf(uuid), own, &uuid));
                }
            }
            return answered.size() == JOBS;
        },
        WAIT_MS);
    ASSERT_TRUE(allAnswered) << answered.size();

    // Each download start names its job, so that the sender tells which of its jobs started.
    int started = 0;
    QSet<QString> startedJobs;
    for (const Sent& sent : sentOfCommand(1)) {
        if (JsonReader::Int(sent.message, "cmdUI") == 1) {
            ++started;
            startedJobs.insert(JsonReader::Text(sent.message, "uuid"));
        }
    }
    EXPECT_EQ(started, JOBS);
    EXPECT_EQ(startedJobs, answered);
    // The file is not there: every download fails, each job ends once and leaves nothing.
    ASSERT_TRUE(ChatTest::WaitFor([&] { return jobEnds(m_sent).size() >= JOBS; }, WAIT_MS));
    QSet<QString> ended;
    for (const Sent& end : jobEnds(m_sent)) {
        ended.insert(JsonReader::Text(end.message, "uuid"));
    }
    EXPECT_EQ(ended, answered);
    EXPECT_EQ(jobEnds(m_sent).size(), JOBS);
    EXPECT_EQ(m_handler.ReservedBytes(), 0);
    EXPECT_TRUE(ChatTest::WaitFor(
        [this] { return QDir(jobsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }, WAIT_MS));
    // A second 102 of a job starts nothing: each allowed job is downloaded once, and its sender
    // hears its end again.
    for (const QString& uuid : answered) {
        m_handler.slotHandleDownNetFileTransChatMsg(message102(senderOf(uuid), own, &uuid));
    }
    EXPECT_EQ(downloadStarts().size(), JOBS);
    EXPECT_EQ(jobEnds(m_sent).size(), 2 * JOBS);
    EXPECT_TRUE(QDir(jobsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(PrintHostTest, AllowedJobPrintsOnTheSharedPrinterAndItsSenderHearsHowItEnded)
{
    if (m_skipped) {
        return;
    }
    const struct
    {
        bool pathsPrint;
        int status;
        int opt;
        QString reason;
    } cases[] = {
        { true, 2, 2, QString() },
        { false, 3, 3, PrinterServerWorker::REASON_NOT_PRINTED },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const QString uuid = ownId(QStringLiteral("0123456789abcdef0123456789abcde%1").arg(n));
        const QString archiveUuid = ownId(QStringLiteral("ffff0000ffff0000ffff0000ffff000%1").arg(n));
        m_paths.SetResults(c.pathsPrint, c.pathsPrint);
        QTemporaryDir spool;
        ASSERT_TRUE(spool.isValid());
        // The archive names another uuid and another printer than the job the host allows.
        Json::Value request = request100(QStringLiteral("alice@example.com"), QString(), archiveUuid);
        request.removeMember("from");
        request.removeMember("target");
        request["printer_name"] = "Elsewhere";
        request["printer_code"] = "Other_Driver";
        const QString archive = HostJob::Pack(
            spool.path() + QLatin1Char('/'), QStringLiteral("job-e2e"), 3, request, Json::Value(), HostJob::DevMode(2));
        ASSERT_FALSE(archive.isEmpty());
        ASSERT_TRUE(loginAs("alice"));
        addRecord(uuid);
        addRecord(archiveUuid);
        const QString url = upload(archive);

        ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
        allow(uuid);
        const int callsBefore = m_paths.Calls().size();
        m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), url, &uuid));

        ASSERT_TRUE(ChatTest::WaitFor([&] { return jobEnds(m_sent).size() == n + 1; }, WAIT_MS));
        const QList<FakeOutputPaths::Call> calls = m_paths.Calls().mid(callsBefore);
        ASSERT_EQ(calls.size(), c.pathsPrint ? 1 : 2);
        const FakeOutputPaths::Call call = calls[0];
        EXPECT_EQ(call.job.pageCount, 3);
        EXPECT_EQ(call.pagesPresent, 3);
        EXPECT_EQ(call.job.printerName, BOB_QUEUE);
        EXPECT_EQ(call.job.printerCode, BOB_DRIVER);
        EXPECT_EQ(call.job.documentName, HostJob::DocumentName());
        EXPECT_EQ(call.job.devMode.dmCopies, 2);
        EXPECT_TRUE(call.job.jobFolder.startsWith(jobsFolder())) << call.job.jobFolder.toStdString();

        const Sent end = jobEnds(m_sent).last();
        EXPECT_EQ(end.target, QStringLiteral("alice-desk"));
        EXPECT_EQ(JsonReader::Int(end.message, "opt"), c.opt);
        EXPECT_EQ(JsonReader::Text(end.message, "uuid"), uuid);
        EXPECT_EQ(JsonReader::Text(end.message, "reason"), c.reason);

        EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == c.status; }, WAIT_MS)) << spoolStatus(uuid);
        EXPECT_EQ(spoolStatus(archiveUuid), 1);
        EXPECT_TRUE(QDir(jobsFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_TRUE(noEntryLeft()) << "the entry goes once its record write was answered";
        ++n;
    }
    // The download started message went out once per job.
    const QList<Sent> started = sentOfCommand(1);
    ASSERT_GE(started.size(), 1);
    EXPECT_EQ(started[0].target, QStringLiteral("alice-desk"));
    EXPECT_EQ(JsonReader::Int(started[0].message, "cmdUI"), 1);
    EXPECT_EQ(JsonReader::Int(started[0].message, "opt"), 1);
}

TEST_F(PrintHostTest, JobsCutOffByTheProgramsEndAreReportedByTheNextRun)
{
    if (m_skipped) {
        return;
    }
    const QString uuid = ownId(QStringLiteral("cccc0000cccc0000cccc0000cccc0000"));
    QString url;
    ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-cut"), &url));

    // The earlier run: the download has started when the program ends.
    auto earlier = std::make_unique<FreshHandler>(&m_worker);
    SentRecorder earlierSent(earlier.get());
    earlier->HandleRequest(request100(QStringLiteral("alice@example.com"), QStringLiteral("alice-desk"), uuid));
    earlier->slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), url, &uuid));
    ASSERT_EQ(QDir(entriesFolder()).entryList(QDir::Files).size(), 1);
    // Another user's print job is a private document: its folders and files are the host's own.
    const QString entry = entriesFolder() + QDir(entriesFolder()).entryList(QDir::Files).first();
    const QString jobFolder = jobsFolder() + QDir(jobsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).first();
    for (const auto& [path, mode] : { std::pair { jobsFolder(), 0700 }, std::pair { entriesFolder(), 0700 },
             std::pair { jobFolder, 0700 }, std::pair { entry, 0600 } }) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        EXPECT_EQ(int(info.st_mode & 0777), mode) << path.toStdString();
    }
    earlier->ReportUnfinishedJobs(); // its own job is still at work
    EXPECT_TRUE(jobEnds(earlierSent).isEmpty());
    earlier.reset();
    EXPECT_FALSE(QDir(jobsFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // The next run, once signed in.
    m_handler.ReportUnfinishedJobs();
    const QList<Sent> ends = jobEnds(m_sent);
    ASSERT_EQ(ends.size(), 1);
    EXPECT_EQ(ends[0].target, QStringLiteral("alice-desk"));
    EXPECT_EQ(JsonReader::Int(ends[0].message, "opt"), 3);
    EXPECT_EQ(JsonReader::Text(ends[0].message, "uuid"), uuid);
    EXPECT_EQ(JsonReader::Text(ends[0].message, "reason"), PrintServerSideRequestHandler::REASON_HOST_EXITED);
    EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 3; }, WAIT_MS)) << spoolStatus(uuid);
    EXPECT_TRUE(QDir(jobsFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(noEntryLeft()) << "the entry goes once its record write was answered";
    // Reported once.
    m_handler.ReportUnfinishedJobs();
    EXPECT_EQ(jobEnds(m_sent).size(), 1);
    EXPECT_TRUE(m_paths.Calls().isEmpty());
}

TEST_F(PrintHostTest, AnEndWhoseRecordWriteWasLostWithItsRunIsWrittenAgainFromTheEntry)
{
    if (m_skipped) {
        return;
    }
    const QString uuid = ownId(QStringLiteral("cece0000cece0000cece0000cece0000"));
    ASSERT_TRUE(loginAs("alice"));
    addRecord(uuid);
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    // The earlier run told the sender "printed"; its kept record write did not survive.
    ASSERT_TRUE(QDir().mkpath(entriesFolder()));
    Json::Value entry(Json::objectValue);
    entry["uuid"] = uuid.toStdString();
    entry["sender"] = "alice-desk";
    entry["printer_name"] = BOB_QUEUE.toStdString();
    entry["printer_code"] = BOB_DRIVER.toStdString();
    entry["run"] = "an-earlier-run";
    entry["end_status"] = 2;
    entry["end_reason"] = "";
    QFile file(entriesFolder() + QStringLiteral("20260101000000.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(Json::FastWriter().write(entry)));
    file.close();

    m_handler.ReportUnfinishedJobs();
    EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 2; }, WAIT_MS)) << spoolStatus(uuid);
    EXPECT_EQ(statusWrites(uuid), QSet<int> { 2 });
    const QList<Sent> ends = jobEnds(m_sent);
    ASSERT_EQ(ends.size(), 1);
    EXPECT_EQ(JsonReader::Int(ends[0].message, "opt"), 2);
    EXPECT_TRUE(noEntryLeft()) << "the entry goes once its record write was answered";
    m_handler.ReportUnfinishedJobs();
    EXPECT_EQ(jobEnds(m_sent).size(), 1) << "reported once";
}

// A run that ends between the record store keeping a job's end write and the entry noting it
// leaves an entry that says nothing of that write: once the next run's sign-in sent the kept
// write and the service answered it, the entry does not write the record again.
TEST_F(PrintHostTest, AnEndWhoseKeptWriteWasAnsweredIsNotWrittenAgainWhateverItsEntrySays)
{
    if (m_skipped) {
        return;
    }
    const QString uuid = ownId(QStringLiteral("cdcd0000cdcd0000cdcd0000cdcd0000"));
    const QString bob = QStringLiteral("bob@example.com");
    ASSERT_TRUE(loginAs("alice"));
    addRecord(uuid);
    // The earlier run: its end write kept in the store's file (nobody signed in to send it),
    // then the run ended before its entry said so.
    Login_DataDriver::instance()->ResetUser();
    ASSERT_TRUE(PrintQueueModelDriver::instance()->ReportJobResultOf(bob, uuid, true));
    PrintQueueModelDriver::instance()->EndRunForTests();
    ASSERT_TRUE(QDir().mkpath(entriesFolder()));
    Json::Value entry(Json::objectValue);
    entry["uuid"] = uuid.toStdString();
    entry["sender"] = "alice-desk";
    entry["printer_name"] = BOB_QUEUE.toStdString();
    entry["printer_code"] = BOB_DRIVER.toStdString();
    entry["run"] = "an-earlier-run";
    entry["login_account"] = bob.toStdString();
    entry["end_status"] = 2;
    entry["end_reason"] = "";
    QFile file(entriesFolder() + QStringLiteral("20260101000000.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(Json::FastWriter().write(entry)));
    file.close();

    // The next run signs in: the kept write goes and is answered before the entries are read.
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    PrintQueueModelDriver::instance()->ResumeKeptWrites();
    ASSERT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 2; }, WAIT_MS));
    m_handler.ReportUnfinishedJobs();
    EXPECT_TRUE(noEntryLeft());
    QTest::qWait(300); // a second write would be on its way by now
    EXPECT_EQ(statusWriters(uuid), QStringList { QStringLiteral("2 by bob@example.com") });
}

TEST_F(PrintHostTest, AFailedEndWhoseRecordWriteWasLostIsWrittenAgainAsFailed)
{
    if (m_skipped) {
        return;
    }
    const QString uuid = ownId(QStringLiteral("cfcf0000cfcf0000cfcf0000cfcf0000"));
    ASSERT_TRUE(loginAs("alice"));
    addRecord(uuid);
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    // A run was cut off while the job was at work: its entry names no end.
    ASSERT_TRUE(QDir().mkpath(entriesFolder()));
    Json::Value entry(Json::objectValue);
    entry["uuid"] = uuid.toStdString();
    entry["sender"] = "alice-desk";
    entry["printer_name"] = BOB_QUEUE.toStdString();
    entry["printer_code"] = BOB_DRIVER.toStdString();
    entry["run"] = "a-run-cut-off";
    QFile file(entriesFolder() + QStringLiteral("20260101000000.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(Json::FastWriter().write(entry)));
    file.close();

    // The next run reports the job failed while its record write cannot go (signed out) nor be
    // kept in a file (its folder cannot be made), and ends before it went: the write is lost
    // with it.
    {
        Login_DataDriver::instance()->ResetUser();
        QFile blocker(m_data.path() + QStringLiteral("PrintRecordWrites"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PrintQueueModelDriver::instance()->EndRunForTests();
        FreshHandler next(&m_worker);
        SentRecorder nextSent(&next);
        next.ReportUnfinishedJobs();
        const QList<Sent> ends = jobEnds(nextSent);
        ASSERT_EQ(ends.size(), 1);
        EXPECT_EQ(JsonReader::Int(ends[0].message, "opt"), 3);
        PrintQueueModelDriver::instance()->DropQueuedWritesForTests();
        ASSERT_TRUE(blocker.remove());
    }
    EXPECT_TRUE(statusWrites(uuid).isEmpty());

    // The run after it, once signed in, writes the record from the entry, as failed.
    ASSERT_TRUE(loginAs("bob"));
    m_handler.ReportUnfinishedJobs();
    EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 3; }, WAIT_MS)) << spoolStatus(uuid);
    EXPECT_EQ(statusWrites(uuid), QSet<int> { 3 });
    const QList<Sent> ends = jobEnds(m_sent);
    ASSERT_EQ(ends.size(), 1);
    EXPECT_EQ(JsonReader::Int(ends[0].message, "opt"), 3);
    EXPECT_EQ(JsonReader::Text(ends[0].message, "reason"), PrintServerSideRequestHandler::REASON_HOST_EXITED);
    EXPECT_TRUE(noEntryLeft()) << "the entry goes once its record write was answered";
}

TEST_F(PrintHostTest, TheJobsEntryKeepsItsQueueJobFromCreationToAcceptance)
{
    if (m_skipped) {
        return;
    }
    const QString uuid = ownId(QStringLiteral("dddd0000dddd0000dddd0000dddd0000"));
    QString url;
    ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-queued"), &url));

    // The output path makes queue job 41 and looks at the job's entry after each step.
    const QString entries = entriesFolder();
    QList<Json::Value> seen;
    const auto entryNow = [entries] {
        const QStringList names = QDir(entries).entryList(QDir::Files);
        QFile file(entries + names.value(0));
        Json::Value entry;
        if (names.size() == 1 && file.open(QIODevice::ReadOnly)) {
            JsonReader::ParseObject(file.readAll().toStdString(), &entry);
        }
        return entry;
    };
    const PrintOutputPath queued = [&](const PrintJobPages&) {
        platform::reportQueueJob(platform::QueueJobStep::Created, BOB_QUEUE, 41);
        seen << entryNow();
        platform::reportQueueJob(platform::QueueJobStep::Accepted, BOB_QUEUE, 41);
        seen << entryNow();
        return true;
    };
    m_worker.SetOutputPaths(queued, queued);
    FakeQueueJobs queue;
    queue.setState(41, platform::QueueJobState::Completed);
    allow(uuid);
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), url, &uuid));
    ASSERT_TRUE(ChatTest::WaitFor([&] { return m_handler.WatchedQueueJobCount() == 1; }, WAIT_MS));
    m_handler.PollQueueJobs();
    ASSERT_EQ(jobEnds(m_sent).size(), 1);

    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(JsonReader::Text(seen[0], "uuid"), uuid);
    EXPECT_EQ(JsonReader::Int(seen[0], "queue_job"), 41);
    EXPECT_FALSE(JsonReader::Bool(seen[0], "queue_job_accepted", true));
    EXPECT_EQ(JsonReader::Int(seen[1], "queue_job"), 41);
    EXPECT_TRUE(JsonReader::Bool(seen[1], "queue_job_accepted"));
    EXPECT_EQ(JsonReader::Int(jobEnds(m_sent)[0].message, "opt"), 2);
    // The entry is closed last, once the sender was told.
    EXPECT_TRUE(noEntryLeft());
}

// Every queue job a print creates holds a subscription of the scheduler's few: the print
// paths that failed give theirs back as the next path tries or the job fails, a job printed
// without a queue job gives back the one its failed path made, and the queue job that is
// watched gives its own back once it ended.
TEST_F(PrintHostTest, EveryQueueJobAPrintFollowedIsUnfollowedByTheJobsEnd)
{
    if (m_skipped) {
        return;
    }
    // What each call of an output path does, in order, whichever path comes first: the queue
    // job it creates (0: none), whether the queue accepts it, and what the path returns.
    struct Call
    {
        int queueJob;
        bool accepted;
        bool returns;
    };
    const struct
    {
        const char* what;
        QList<Call> calls;
        int watched; // the queue job the host watches; 0: the job ends without one
        int opt;
    } cases[] = {
        { "the first path's job refused, the fallback's printed", { { 51, false, false }, { 52, true, true } }, 52, 2 },
        { "both paths' jobs refused", { { 61, false, false }, { 62, false, false } }, 0, 3 },
        { "the first path's job refused, the fallback printed without one",
            { { 71, false, false }, { 0, false, true } },
            0,
            2 },
    };
    FakeQueueJobs queue;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString uuid = ownId(QStringLiteral("eeee0000eeee0000eeee0000eeee%1").arg(++n, 4, 10, QLatin1Char('0')));
        QString url;
        ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-fallback"), &url));

        auto calls = std::make_shared<QList<Call>>(c.calls);
        const PrintOutputPath path = [calls](const PrintJobPages&) {
            const Call call = calls->isEmpty() ? Call { 0, false, false } : calls->takeFirst();
            if (call.queueJob > 0) {
                platform::reportQueueJob(platform::QueueJobStep::Created, BOB_QUEUE, call.queueJob);
                if (call.accepted) {
                    platform::reportQueueJob(platform::QueueJobStep::Accepted, BOB_QUEUE, call.queueJob);
                }
            }
            return call.returns;
        };
        m_worker.SetOutputPaths(path, path);
        if (c.watched > 0) {
            queue.setState(c.watched, platform::QueueJobState::Completed);
        }
        const int ends = jobEnds(m_sent).size();
        allow(uuid);
        m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), url, &uuid));
        if (c.watched > 0) {
            ASSERT_TRUE(ChatTest::WaitFor([&] { return m_handler.WatchedQueueJobCount() == 1; }, WAIT_MS));
            // Watched with the subscription its following made, the others given back already.
            const QMap<int, int> made = queue.subscriptions();
            const int own = made.key(c.watched);
            for (auto it = made.cbegin(); it != made.cend(); ++it) {
                EXPECT_EQ(queue.givenBack().count(it.key()), it.key() == own ? 0 : 1) << "queue job " << it.value();
            }
            m_handler.PollQueueJobs();
        }
        ASSERT_TRUE(ChatTest::WaitFor([&] { return jobEnds(m_sent).size() == ends + 1; }, WAIT_MS));
        EXPECT_EQ(JsonReader::Int(jobEnds(m_sent).last().message, "opt"), c.opt);
        EXPECT_EQ(JsonReader::Text(jobEnds(m_sent).last().message, "uuid"), uuid);
        for (const Call& call : c.calls) {
            if (call.queueJob > 0) {
                const int subscription = queue.subscriptions().key(call.queueJob);
                EXPECT_GT(subscription, 0) << "queue job " << call.queueJob << " was not followed";
                EXPECT_TRUE(ChatTest::WaitFor([&] { return queue.givenBack().count(subscription) == 1; }, WAIT_MS))
                    << "queue job " << call.queueJob << " still followed";
            }
        }
        EXPECT_EQ(m_handler.WatchedQueueJobCount(), 0);
        EXPECT_TRUE(noEntryLeft());
    }
    EXPECT_EQ(queue.givenBack().size(), queue.subscriptions().size());
}

TEST_F(PrintHostTest, AJobCutOffInThePrinterQueueEndsAsTheQueueSays)
{
    if (m_skipped) {
        return;
    }
    using State = platform::QueueJobState;
    const qint64 nowEpochMs = QDateTime::currentMSecsSinceEpoch();
    constexpr qint64 HOUR_MS = 60LL * 60 * 1000;
    const struct
    {
        const char* what;
        int queueJob; // 0: the queue never made one
        bool accepted;
        State state;
        int opt; // 0: still watched after the restart; then it completes
        bool cancelled;
        qint64 acceptedAgoMs = 0; // 0: not journaled
        bool waitingTold = false;
        QString queueJobUuid = QString(); // empty: the one the queue gave it
    } cases[] = {
        { "accepted and completed", 51, true, State::Completed, 2, false },
        { "accepted, no longer listed and its end unknown", 53, true, State::Gone, 3, false },
        { "accepted, then cancelled at the queue", 54, true, State::Canceled, 3, false },
        { "accepted, then aborted at the queue", 57, true, State::Aborted, 3, false },
        { "created without its document", 56, false, State::Held, 3, true },
        { "never reached the queue", 0, false, State::Unknown, 3, false },
        { "accepted and printing", 52, true, State::Processing, 0, false, HOUR_MS },
        { "the document arrived as the program ended", 55, false, State::Pending, 0, false },
        { "accepted, the print system not answering", 58, true, State::Unknown, 0, false, HOUR_MS },
        { "accepted and waiting, its sender told", 59, true, State::Stopped, 0, false, HOUR_MS, true },
        { "waiting past its limit", 60, true, State::Pending, 3, true, HostQueueJobWatch::LIMIT_MS + HOUR_MS },
        // A scheduler started afresh gave its id to a job of its own, which is not cancelled.
        { "its id given to another job",
            61,
            true,
            State::Pending,
            3,
            false,
            HOUR_MS,
            false,
            QStringLiteral("urn:old") },
    };
    FakeQueueJobs queue;
    const auto uuidOf = [this](int n) {
        return ownId(QStringLiteral("eeee0000eeee0000eeee0000eeee00%1").arg(n, 2, 10, QLatin1Char('0')));
    };
    ASSERT_TRUE(loginAs("alice"));
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        addRecord(uuidOf(i));
    }
    ASSERT_TRUE(loginAs("bob"));
    int n = 0;
    int ended = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString uuid = uuidOf(n++);
        if (c.queueJob > 0) {
            queue.setState(c.queueJob, c.state, { QStringLiteral("printer-stopped") });
        }
        // The entry and job folder an earlier run left behind.
        const QString folderName = QStringLiteral("20260101000000_%1").arg(n + 1);
        ASSERT_TRUE(QDir().mkpath(jobsFolder() + folderName));
        ASSERT_TRUE(QDir().mkpath(entriesFolder()));
        Json::Value entry(Json::objectValue);
        entry["uuid"] = uuid.toStdString();
        entry["sender"] = "alice-desk";
        entry["printer_name"] = BOB_QUEUE.toStdString();
        entry["printer_code"] = BOB_DRIVER.toStdString();
        entry["run"] = "an-earlier-run";
        if (c.queueJob > 0) {
            entry["queue_job"] = c.queueJob;
            entry["queue_job_accepted"] = c.accepted;
            entry["queue_job_uuid"]
                = (c.queueJobUuid.isEmpty() ? FakeQueueJobs::uuidOf(c.queueJob) : c.queueJobUuid).toStdString();
        }
        if (c.acceptedAgoMs > 0) {
            entry["queue_accepted_at"] = static_cast<Json::Int64>(nowEpochMs - c.acceptedAgoMs);
            entry["waiting_told"] = c.waitingTold;
        }
        QFile file(entriesFolder() + folderName + QStringLiteral(".json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(Json::FastWriter().write(entry)));
        file.close();

        m_handler.ReportUnfinishedJobs();
        // Nothing of the job is needed any more but its entry, while its queue job is watched.
        EXPECT_TRUE(QDir(jobsFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        m_handler.PollQueueJobs();
        if (c.opt == 0) {
            EXPECT_EQ(jobEnds(m_sent).size(), ended) << "still in the queue: no end";
            EXPECT_EQ(openEntries().size(), 1);
            m_handler.ReportUnfinishedJobs(); // its entry is this run's now
            m_handler.PollQueueJobs();
            EXPECT_EQ(jobEnds(m_sent).size(), ended);
            queue.setState(c.queueJob, State::Completed);
            m_handler.PollQueueJobs();
        }
        ASSERT_EQ(jobEnds(m_sent).size(), ++ended);
        const Sent end = jobEnds(m_sent).last();
        const int opt = c.opt == 0 ? 2 : c.opt;
        EXPECT_EQ(end.target, QStringLiteral("alice-desk"));
        EXPECT_EQ(JsonReader::Text(end.message, "uuid"), uuid);
        EXPECT_EQ(JsonReader::Int(end.message, "opt"), opt);
        EXPECT_EQ(queue.cancelled().contains(c.queueJob), c.cancelled);
        EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == opt; }, WAIT_MS)) << spoolStatus(uuid);
        EXPECT_EQ(statusWrites(uuid), QSet<int> { opt });
        EXPECT_TRUE(noEntryLeft()) << "the entry goes once its record write was answered";
        EXPECT_EQ(m_handler.WatchedQueueJobCount(), 0);
    }
    EXPECT_EQ(queue.cancelled().size(), 2);
    QMap<QString, QString> reasons;
    for (const Sent& end : jobEnds(m_sent)) {
        reasons.insert(JsonReader::Text(end.message, "uuid"), JsonReader::Text(end.message, "reason"));
    }
    EXPECT_EQ(reasons.value(uuidOf(1)), HostQueueJobWatch::REASON_LOST);
    EXPECT_EQ(reasons.value(uuidOf(2)), HostQueueJobWatch::REASON_CANCELLED);
    EXPECT_EQ(reasons.value(uuidOf(3)), HostQueueJobWatch::REASON_ABORTED);
    EXPECT_EQ(reasons.value(uuidOf(11)), HostQueueJobWatch::REASON_LOST);
    EXPECT_EQ(reasons.value(uuidOf(4)), PrintServerSideRequestHandler::REASON_HOST_EXITED);
    EXPECT_EQ(reasons.value(uuidOf(10)), HostQueueJobWatch::REASON_WAITED_TOO_LONG);
    // The jobs watched again waited on a stopped queue: only those whose sender had not heard
    // so hear it now, once.
    QStringList told;
    for (const Sent& notice : waitingNotices()) {
        told << JsonReader::Text(notice.message, "uuid");
    }
    EXPECT_EQ(told, QStringList({ uuidOf(6), uuidOf(7) }));
    // A queue job that printed is the normal course: the running log's, no warning.
    QFile log(LogFilePath("/test_log.kz"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    const QString outcome = QStringLiteral("@PrintServerSideRequestHandler::OnQueueJobOutcome#job ");
    const QByteArray printed = (outcome + uuidOf(6) + QStringLiteral(" of alice-desk,queue job 52 printed")).toUtf8();
    EXPECT_TRUE(logged.contains("[Info]" + printed));
    EXPECT_FALSE(logged.contains("[Warn]" + printed));
}

TEST_F(PrintHostTest, AJobTheQueueAcceptedEndsWhenItsQueueJobEnds)
{
    if (m_skipped) {
        return;
    }
    using State = platform::QueueJobState;
    struct Step
    {
        qint64 afterMs;
        State state;
        QStringList reasons;
        QString message;
        int impressions = 0;
        QString uuid = QString(); // the uuid of the job with the id now; empty: ours
    };
    const QStringList stopped { QStringLiteral("paused"), QStringLiteral("printer-stopped") };
    const QStringList noPaper { QStringLiteral("media-empty-error"), QStringLiteral("toner-low-report") };
    const QString busy = QStringLiteral("主机端打印机正忙，打印任务在排队");
    const struct
    {
        const char* what;
        QList<Step> steps;
        QString waiting; // the one waiting notice; empty: none
        int opt;
        QString reason;
        bool cancelled;
    } cases[] = {
        { "completed after waiting on a paused printer",
            { { 0, State::Pending, stopped, QStringLiteral("Paused\n") },
                { 5000, State::Pending, stopped, QStringLiteral("Paused") },
                { 5000, State::Completed, {}, {} } },
            QStringLiteral("主机端打印机已暂停（Paused）"),
            2,
            QString(),
            false },
        { "cancelled on the host's queue while paused",
            { { 0, State::Pending, stopped, {} }, { 5000, State::Canceled, {}, {} } },
            QStringLiteral("主机端打印机已暂停"),
            3,
            HostQueueJobWatch::REASON_CANCELLED,
            false },
        { "aborted while printing",
            { { 0, State::Processing, {}, {} }, { 5000, State::Aborted, {}, {} } },
            QString(),
            3,
            HostQueueJobWatch::REASON_ABORTED,
            false },
        { "out of paper while printing",
            { { 0, State::Processing, noPaper, QStringLiteral("Out of paper") }, { 5000, State::Completed, {}, {} } },
            QStringLiteral("主机端打印机缺纸（Out of paper）"),
            2,
            QString(),
            false },
        { "no longer listed, its end unknown",
            { { 0, State::Gone, {}, {} } },
            QString(),
            3,
            HostQueueJobWatch::REASON_LOST,
            false },
        { "its id given to another job that completes",
            { { 0, State::Pending, {}, {} }, { 1000, State::Completed, {}, {}, 1, QStringLiteral("urn:other") } },
            QString(),
            3,
            HostQueueJobWatch::REASON_LOST,
            false },
        { "printing to a printer that cannot be reached",
            { { 0, State::Processing, {}, {} },
                { HostQueueJobWatch::WAITING_NOTICE_AFTER_MS - 1,
                    State::Processing,
                    { QStringLiteral("connecting-to-device") },
                    QStringLiteral("Unable to connect") },
                { 1,
                    State::Processing,
                    { QStringLiteral("connecting-to-device") },
                    QStringLiteral("Unable to connect") },
                { 5000, State::Completed, {}, {} } },
            QStringLiteral("主机端打印机没有开始打印（Unable to connect）"),
            2,
            QString(),
            false },
        { "printing no page after the first the queue counted",
            { { 0, State::Processing, {}, {}, 1 },
                { HostQueueJobWatch::WAITING_NOTICE_AFTER_MS - 1, State::Processing, {}, {}, 1 },
                { 1, State::Processing, {}, QStringLiteral("The printer may not exist"), 1 },
                { 5000, State::Completed, {}, {}, 3 } },
            QStringLiteral("主机端打印机没有开始打印（The printer may not exist）"),
            2,
            QString(),
            false },
        { "printing its pages for long",
            { { 0, State::Processing, {}, {}, 1 },
                { 10 * HostQueueJobWatch::WAITING_NOTICE_AFTER_MS, State::Processing, {}, {}, 40 },
                { 1000, State::Completed, {}, {}, 80 } },
            QString(),
            2,
            QString(),
            false },
        { "pending in its turn until the limit",
            { { 0, State::Pending, {}, {} },
                { HostQueueJobWatch::WAITING_NOTICE_AFTER_MS - 1, State::Pending, {}, {} },
                { 1, State::Pending, {}, {} },
                { HostQueueJobWatch::LIMIT_MS - HostQueueJobWatch::WAITING_NOTICE_AFTER_MS - 1,
                    State::Pending,
                    {},
                    {} },
                { 1, State::Pending, {}, {} } },
            busy,
            3,
            HostQueueJobWatch::REASON_WAITED_TOO_LONG,
            true },
        { "the print system unreachable until the limit",
            { { 0, State::Unknown, {}, {} }, { HostQueueJobWatch::LIMIT_MS, State::Unknown, {}, {} } },
            QString(),
            3,
            HostQueueJobWatch::REASON_WAITED_TOO_LONG,
            true },
    };
    FakeQueueJobs queue;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString uuid = ownId(QStringLiteral("abab0000abab0000abab0000abab000%1").arg(n));
        const int queueJob = 70 + n++;
        queue.setState(queueJob, State::Pending);
        ASSERT_NO_FATAL_FAILURE(printIntoQueueJob(uuid, queueJob));
        const int noticesBefore = waitingNotices().size();
        // Handed over, the job is not printed yet: its files are gone, its end is the queue's.
        EXPECT_TRUE(QDir(jobsFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        for (const Step& step : c.steps) {
            m_now += step.afterMs;
            queue.setState(queueJob, step.state, step.reasons, step.message, step.impressions);
            queue.setUuid(queueJob, step.uuid.isEmpty() ? FakeQueueJobs::uuidOf(queueJob) : step.uuid);
            m_handler.PollQueueJobs();
        }
        const QList<Sent> notices = waitingNotices().mid(noticesBefore);
        ASSERT_EQ(notices.size(), c.waiting.isEmpty() ? 0 : 1);
        if (!c.waiting.isEmpty()) {
            EXPECT_EQ(notices[0].target, QStringLiteral("alice-desk"));
            EXPECT_EQ(JsonReader::Text(notices[0].message, "uuid"), uuid);
            EXPECT_EQ(Chat_DataDriver::CommandNumber(notices[0].message, "cmd"), 1);
            EXPECT_EQ(JsonReader::Text(notices[0].message, "reason"), c.waiting);
        }
        QList<Sent> ends;
        for (const Sent& sent : jobEnds(m_sent)) {
            if (JsonReader::Text(sent.message, "uuid") == uuid) {
                ends << sent;
            }
        }
        ASSERT_EQ(ends.size(), 1);
        EXPECT_EQ(JsonReader::Int(ends[0].message, "opt"), c.opt);
        EXPECT_EQ(JsonReader::Text(ends[0].message, "reason"), c.reason);
        EXPECT_EQ(queue.cancelled().contains(queueJob), c.cancelled);
        // The record was written only with the end: never 2 before the queue ended the job.
        EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == c.opt; }, WAIT_MS)) << spoolStatus(uuid);
        EXPECT_EQ(statusWrites(uuid), QSet<int> { c.opt });
        EXPECT_EQ(m_handler.WatchedQueueJobCount(), 0);
        EXPECT_TRUE(noEntryLeft()) << "the entry goes once its record write was answered";
        const int sentBefore = m_sent.sent().size();
        m_handler.PollQueueJobs();
        EXPECT_EQ(m_sent.sent().size(), sentBefore) << "ended once";
    }
}

TEST_F(PrintHostTest, ANewJobNeverTakesTheEntryOfAJobWhoseQueueJobIsWatched)
{
    if (m_skipped) {
        return;
    }
    // Jobs that arrived in this second and the next ones, their folders gone while their queue
    // jobs are watched: only their entries are left.
    ASSERT_TRUE(QDir().mkpath(entriesFolder()));
    const QDateTime now = QDateTime::currentDateTime();
    QMap<QString, QByteArray> watched;
    for (int second = 0; second < 30; ++second) {
        const QString name = now.addSecs(second).toString(QStringLiteral("yyyyMMddhhmmss"));
        const QByteArray entry = QStringLiteral("{\"uuid\":\"watched-%1\",\"queue_job\":%1}").arg(second).toUtf8();
        QFile file(entriesFolder() + name + QStringLiteral(".json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(entry);
        watched.insert(file.fileName(), entry);
    }
    FakeQueueJobs queue;
    ASSERT_NO_FATAL_FAILURE(printIntoQueueJob(ownId(QStringLiteral("acac0000acac0000acac0000acac0000")), 95));
    for (auto it = watched.cbegin(); it != watched.cend(); ++it) {
        QFile file(it.key());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << it.key().toStdString();
        EXPECT_EQ(file.readAll(), it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(QDir(entriesFolder()).entryList(QDir::Files).size(), watched.size() + 1);
}

TEST_F(PrintHostTest, QueueJobsWatchedFromSeveralThreadsEachEndOnceAndAreToldWaitingOnce)
{
    if (m_skipped) {
        return;
    }
    using State = platform::QueueJobState;
    constexpr int JOBS = 24;
    constexpr int POLLERS = 4;
    FakeQueueJobs queue;
    // Their records, as their sender added them.
    const QStringList uuids = addAlicesRecords(QStringLiteral("cdcd0000cdcd0000cdcd0000cdcd00"), JOBS);
    const auto uuidOf = [&uuids](int n) { return uuids.at(n); };
    ASSERT_TRUE(loginAs("bob"));
    // Jobs an earlier run left in a paused queue; half of them come back while the others are
    // already watched and looked at.
    const auto leave = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            leaveQueuedJob(&queue, uuidOf(i), 100 + i);
        }
    };
    leave(0, JOBS / 2);
    m_handler.ReportUnfinishedJobs();
    Pollers pollers(&m_handler, POLLERS);
    std::thread returning([&] {
        leave(JOBS / 2, JOBS);
        m_handler.ReportUnfinishedJobs();
    });
    returning.join();
    // The queue runs again: every job completes while the pollers look.
    for (int i = 0; i < JOBS; ++i) {
        queue.setState(100 + i, State::Completed);
    }
    const bool allEnded = ChatTest::WaitFor([&] { return m_handler.WatchedQueueJobCount() == 0; }, WAIT_MS);
    pollers.Stop();
    ASSERT_TRUE(allEnded) << m_handler.WatchedQueueJobCount();
    const QMap<QString, int> ends = endsByUuid();
    QMap<QString, int> notices;
    for (const Sent& sent : waitingNotices()) {
        notices[JsonReader::Text(sent.message, "uuid")] += 1;
    }
    EXPECT_EQ(ends.size(), JOBS);
    for (auto it = ends.cbegin(); it != ends.cend(); ++it) {
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    }
    for (auto it = notices.cbegin(); it != notices.cend(); ++it) {
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    }
    EXPECT_TRUE(noEntryLeft()) << "the entry goes once its record write was answered";
}

// Bob's jobs left in a paused queue end on several threads while carol is signed in and while
// bob signs in again (the sign-in's look runs on several threads too): each end reaches its
// sender once, never before bob is back, and each record is written once, by bob.
TEST_F(PrintHostTest, EndsOfAnAwayLoginsJobsOnSeveralThreadsEachGoOnceWithItsSignIn)
{
    if (m_skipped) {
        return;
    }
    FakeQueueJobs queue;
    const QStringList uuids = addAlicesRecords(QStringLiteral("efef0000efef0000efef0000efef00"), 24);
    const int JOBS = uuids.size();
    ASSERT_TRUE(loginAs("bob"));
    const QString bobsChatId = Login_DataDriver::instance()->GetChatId();
    for (int i = 0; i < JOBS; ++i) {
        leaveQueuedJob(&queue, uuids[i], 100 + i, QStringLiteral("bob@example.com"), bobsChatId);
    }
    Login_DataDriver::instance()->ResetUser();
    ASSERT_TRUE(loginAs("carol"));
    m_handler.ReportUnfinishedJobs();
    ASSERT_EQ(m_handler.WatchedQueueJobCount(), JOBS);

    Pollers pollers(&m_handler, 4);
    // Half end while carol is signed in, the others while bob signs in.
    for (int i = 0; i < JOBS / 2; ++i) {
        queue.setState(100 + i, platform::QueueJobState::Completed);
    }
    EXPECT_TRUE(ChatTest::WaitFor([&] { return m_handler.WatchedQueueJobCount() <= JOBS / 2; }, WAIT_MS));
    m_handler.ReportUnfinishedJobs();
    EXPECT_TRUE(jobEnds(m_sent).isEmpty()) << "an end of bob's sent under carol";
    for (int i = JOBS / 2; i < JOBS; ++i) {
        queue.setState(100 + i, platform::QueueJobState::Completed);
    }
    // The waiting notices the chat driver was handed under carol (by the looks under way, which
    // one more look waits for) are kept for bob by now, as they would be in the program: none of
    // them has it log in as bob and send the kept ends itself, past this test's recorder.
    m_handler.PollQueueJobs();
    QCoreApplication::processEvents();
    ASSERT_TRUE(loginAs("bob"));
    PrintQueueModelDriver::instance()->ResumeKeptWrites();
    std::vector<std::thread> signIns;
    for (int t = 0; t < 2; ++t) {
        signIns.emplace_back([&] { m_handler.ReportUnfinishedJobs(); });
    }
    for (std::thread& signIn : signIns) {
        signIn.join();
    }
    const bool allEnded = ChatTest::WaitFor([&] { return m_handler.WatchedQueueJobCount() == 0; }, WAIT_MS);
    pollers.Stop();
    ASSERT_TRUE(allEnded) << m_handler.WatchedQueueJobCount();
    for (const Sent& sent : jobEnds(m_sent)) {
        EXPECT_EQ(sent.target, QStringLiteral("alice-desk"));
    }
    const QMap<QString, int> ends = endsByUuid();
    EXPECT_EQ(ends.size(), JOBS);
    for (auto it = ends.cbegin(); it != ends.cend(); ++it) {
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    }
    EXPECT_TRUE(noEntryLeft());
    for (int i = 0; i < JOBS; ++i) {
        EXPECT_EQ(statusWriters(uuids[i]), QStringList { QStringLiteral("2 by bob@example.com") }) << i;
    }
}

TEST_F(PrintHostTest, FailedDownloadAndDamagedArchiveAreMarkedFailedAndNotPrinted)
{
    if (m_skipped) {
        return;
    }
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString damaged = scratch.path() + QStringLiteral("/job.zip");
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArrayLiteral("PK\x03\x04 this is no archive"));
    file.close();

    // An archive larger than the host takes: here anything beyond 4 KiB.
    const QString large = scratch.path() + QStringLiteral("/large.zip");
    QFile largeFile(large);
    ASSERT_TRUE(largeFile.open(QIODevice::WriteOnly));
    largeFile.write(QByteArray(5000, 'x'));
    largeFile.close();

    const QString missingJob = ownId(QStringLiteral("aaaa0000aaaa0000aaaa0000aaaa0000"));
    const QString damagedJob = ownId(QStringLiteral("bbbb0000bbbb0000bbbb0000bbbb0000"));
    const QString largeJob = ownId(QStringLiteral("dddd0000dddd0000dddd0000dddd0000"));
    ASSERT_TRUE(loginAs("alice"));
    addRecord(missingJob);
    addRecord(damagedJob);
    addRecord(largeJob);
    const QString damagedUrl = upload(damaged);
    const QString largeUrl = upload(large);

    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    allow(missingJob);
    allow(damagedJob);
    allow(largeJob);
    m_handler.SetMaxArchiveBytesForTests(4096);
    m_handler.slotHandleDownNetFileTransChatMsg(
        message102(QStringLiteral("alice-desk"), m_service.baseUrl() + QStringLiteral("upload/404.zip"), &missingJob));
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), damagedUrl, &damagedJob));
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), largeUrl, &largeJob));

    EXPECT_TRUE(ChatTest::WaitFor(
        [&] { return spoolStatus(missingJob) == 3 && spoolStatus(damagedJob) == 3 && spoolStatus(largeJob) == 3; },
        WAIT_MS));
    m_handler.SetMaxArchiveBytesForTests(MAX_JOB_ARCHIVE_BYTES);
    EXPECT_TRUE(m_paths.Calls().isEmpty());
    EXPECT_TRUE(filesBelow(jobsFolder()).isEmpty()) << filesBelow(jobsFolder()).join(QLatin1Char(' ')).toStdString();
    // The sender hears why.
    ASSERT_TRUE(ChatTest::WaitFor([this] { return jobEnds(m_sent).size() == 3; }, WAIT_MS));
    QMap<QString, QString> reasons;
    for (const Sent& end : jobEnds(m_sent)) {
        EXPECT_EQ(end.target, QStringLiteral("alice-desk"));
        EXPECT_EQ(JsonReader::Int(end.message, "opt"), 3);
        reasons.insert(JsonReader::Text(end.message, "uuid"), JsonReader::Text(end.message, "reason"));
    }
    EXPECT_EQ(reasons.value(missingJob), PrintServerSideRequestHandler::REASON_DOWNLOAD_FAILED);
    EXPECT_EQ(reasons.value(damagedJob), PrinterServerWorker::REASON_UNREADABLE);
    EXPECT_EQ(reasons.value(largeJob), PrintServerSideRequestHandler::REASON_DOWNLOAD_FAILED);
}

// A job whose sender answers the download's start goes to the queue only once told to print it.
// Withdrawn before its pages reached the queue (before its file came, while it downloads, once
// downloaded), it is dropped: nothing printed, no record written and nothing sent by the host
// (its sender closed the record and told its user), its files, entry and room gone; a 102 still
// on its way changes nothing. Withdrawn by another sender, it stays.
TEST_F(PrintHostTest, AJobWithdrawnBeforeItsPagesReachTheQueueIsDroppedWithoutATrace)
{
    if (m_skipped) {
        return;
    }
    m_paths.SetResults(true, true);
    enum class When { BeforeItsFile, WhileDownloading, Downloaded };
    const struct
    {
        const char* name;
        When when;
    } cases[] = {
        { "before its file", When::BeforeItsFile },
        { "while downloading", When::WhileDownloading },
        { "downloaded", When::Downloaded },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString uuid = ownId(QStringLiteral("5eed0000aaaa0000aaaa0000aaaa000%1").arg(n++));
        QString url;
        ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-withdrawn"), &url));
        allow(uuid);
        const int sentBefore = m_sent.sent().size();
        const int starts = downloadStarts().size();
        const auto withdraw = [&] {
            m_handler.slotHandleDownNetFileTransChatMsg(message103(QStringLiteral("mallory-desk"), uuid, false));
            m_handler.slotHandleDownNetFileTransChatMsg(message103(QStringLiteral("alice-desk"), uuid, false));
        };
        if (c.when == When::BeforeItsFile) {
            withdraw();
        }
        m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), url, &uuid, true));
        if (c.when == When::BeforeItsFile) {
            EXPECT_EQ(downloadStarts().size(), starts) << "its 102 started a download";
        } else if (c.when == When::WhileDownloading) {
            ASSERT_EQ(downloadStarts().size(), starts + 1) << "not downloading";
            withdraw();
        } else if (c.when == When::Downloaded) {
            ASSERT_TRUE(ChatTest::WaitFor([&] { return m_handler.ParkedJobCount() == 1; }, WAIT_MS));
            withdraw();
        }
        QTest::qWait(300);
        EXPECT_EQ(m_handler.ParkedJobCount(), 0);
        EXPECT_TRUE(m_paths.Calls().isEmpty()) << "printed";
        EXPECT_EQ(m_handler.ReservedBytes(), 0);
        EXPECT_TRUE(filesBelow(jobsFolder()).isEmpty())
            << filesBelow(jobsFolder()).join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(openEntries().isEmpty()) << openEntries().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(statusWriters(uuid).isEmpty()) << statusWriters(uuid).join(QLatin1Char(',')).toStdString();
        for (const Sent& sent : m_sent.sent().mid(sentBefore)) {
            EXPECT_EQ(JsonReader::Int(sent.message, "cmdUI"), 1) << "more than the download's start was sent";
        }
    }
}

// Told to print (while downloading, or once downloaded), the job prints once, and a withdrawal
// that comes while its pages go to the queue, or after its end, changes nothing: it ends as the
// queue ends it, its sender told once and its record written once. A job whose sender never answers fails unprinted
// once the wait for the answer is over.
TEST_F(PrintHostTest, AJobToldToPrintPrintsOnceAndOneNeverAnsweredFailsUnprinted)
{
    if (m_skipped) {
        return;
    }
    m_paths.SetResults(true, true);
    const QString whileDownloading = ownUuid();
    const QString downloaded = ownUuid();
    const QString unanswered = ownUuid();
    for (const QString& uuid : { whileDownloading, downloaded, unanswered }) {
        QString url;
        ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-answered"), &url));
        allow(uuid);
        const int calls = m_paths.Calls().size();
        m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), url, &uuid, true));
        if (uuid == whileDownloading) {
            m_handler.slotHandleDownNetFileTransChatMsg(message103(QStringLiteral("alice-desk"), uuid, true));
        } else {
            ASSERT_TRUE(ChatTest::WaitFor([&] { return m_handler.ParkedJobCount() == 1; }, WAIT_MS));
            EXPECT_EQ(m_paths.Calls().size(), calls) << "printed before its sender said so";
            if (uuid == unanswered) {
                m_now += PrintServerSideRequestHandler::PARKED_JOB_LIFETIME_MS - 1;
                m_handler.DropUnansweredJobs();
                EXPECT_EQ(m_handler.ParkedJobCount(), 1);
                m_now += 1;
                m_handler.DropUnansweredJobs();
                EXPECT_EQ(m_handler.ParkedJobCount(), 0);
                // Its answer comes too late to print it: its sender, who evidently missed the
                // end, is told it again.
                m_handler.slotHandleDownNetFileTransChatMsg(message103(QStringLiteral("alice-desk"), uuid, true));
                break;
            }
            m_handler.slotHandleDownNetFileTransChatMsg(message103(QStringLiteral("mallory-desk"), uuid, true));
            EXPECT_EQ(m_handler.ParkedJobCount(), 1) << "another sender's word printed it";
            // Withdrawn while its pages go to the queue: it goes on to its end.
            m_paths.Hold();
            m_handler.slotHandleDownNetFileTransChatMsg(message103(QStringLiteral("alice-desk"), uuid, true));
            ASSERT_TRUE(m_paths.WaitForCalls(calls + 1, WAIT_MS));
            m_handler.slotHandleDownNetFileTransChatMsg(message103(QStringLiteral("alice-desk"), uuid, false));
            m_paths.Release();
        }
        ASSERT_TRUE(ChatTest::WaitFor([&] { return endsByUuid().value(uuid) == 1; }, WAIT_MS));
        // Withdrawn after its end: nothing changes.
        m_handler.slotHandleDownNetFileTransChatMsg(message103(QStringLiteral("alice-desk"), uuid, false));
        EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 2; }, WAIT_MS));
    }
    ASSERT_TRUE(ChatTest::WaitFor([&] { return endsByUuid().value(unanswered) == 2; }, WAIT_MS));
    expectLastToldFailed(
        QStringLiteral("alice-desk"), unanswered, PrintServerSideRequestHandler::REASON_START_UNANSWERED);
    EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(unanswered) == 3; }, WAIT_MS));
    QTest::qWait(300);
    EXPECT_EQ(m_paths.Calls().size(), 2);
    EXPECT_EQ(endsByUuid(), (QMap<QString, int> { { whileDownloading, 1 }, { downloaded, 1 }, { unanswered, 2 } }));
    EXPECT_EQ(statusWriters(whileDownloading), QStringList { QStringLiteral("2 by bob@example.com") });
    EXPECT_EQ(statusWriters(downloaded), QStringList { QStringLiteral("2 by bob@example.com") });
    EXPECT_EQ(statusWriters(unanswered), QStringList { QStringLiteral("3 by bob@example.com") });
}

// Print and leave: a downloaded job waits for its sender's word as long as its sender may still
// give it (the day the host keeps the download's start for a sender that is away), not for the
// allowed job's few minutes. A sender back hours later has it printed once, or withdrawn
// unprinted with no record written here (the sender closed it); a word that is neither 1 nor 0
// is no answer and leaves the job waiting.
TEST_F(PrintHostTest, ADownloadedJobWaitsItsDayForItsSendersWordWhicheverComesLate)
{
    if (m_skipped) {
        return;
    }
    m_paths.SetResults(true, true);
    const qint64 hours = 6LL * 60 * 60 * 1000;
    const struct
    {
        const char* what;
        Json::Value word; // the sender's "print" once back
        bool printed;
    } cases[] = {
        { "told to print", Json::Value(1), true },
        { "withdrawn", Json::Value(0), false },
        { "a word that is neither, then told to print", Json::Value(2), true },
        { "no word at all, then told to print", Json::Value(), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString uuid = ownUuid();
        QString url;
        ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-left"), &url));
        allow(uuid);
        const int calls = m_paths.Calls().size();
        m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), url, &uuid, true));
        ASSERT_TRUE(ChatTest::WaitFor([&] { return m_handler.ParkedJobCount() == 1; }, WAIT_MS));
        // Alice is away well past the allowed job's time.
        m_now += PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS + hours;
        m_handler.DropUnansweredJobs();
        ASSERT_EQ(m_handler.ParkedJobCount(), 1) << "failed while its sender may still answer";
        EXPECT_FALSE(endsByUuid().contains(uuid));

        Json::Value answer = ChatTest::ParseObject(message103(QStringLiteral("alice-desk"), uuid, true));
        answer["print"] = c.word;
        if (c.word.isNull()) {
            answer.removeMember("print");
        }
        m_handler.slotHandleDownNetFileTransChatMsg(ChatTest::Styled(answer));
        if (c.word.isNull() || c.word.asInt() == 2) {
            EXPECT_EQ(m_handler.ParkedJobCount(), 1) << "a malformed word taken as an answer";
            m_handler.slotHandleDownNetFileTransChatMsg(message103(QStringLiteral("alice-desk"), uuid, true));
        }
        EXPECT_EQ(m_handler.ParkedJobCount(), 0);
        if (c.printed) {
            ASSERT_TRUE(ChatTest::WaitFor([&] { return endsByUuid().value(uuid) == 1; }, WAIT_MS));
            EXPECT_EQ(m_paths.Calls().size(), calls + 1);
            EXPECT_EQ(JsonReader::Int(jobEnds(m_sent).last().message, "opt"), 2);
            EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 2; }, WAIT_MS));
            EXPECT_EQ(statusWriters(uuid), QStringList { QStringLiteral("2 by bob@example.com") });
        } else {
            QTest::qWait(300);
            EXPECT_EQ(m_paths.Calls().size(), calls) << "printed";
            EXPECT_FALSE(endsByUuid().contains(uuid));
            EXPECT_TRUE(statusWriters(uuid).isEmpty()) << statusWriters(uuid).join(QLatin1Char(',')).toStdString();
            EXPECT_EQ(m_handler.ReservedBytes(), 0);
            EXPECT_TRUE(openEntries().isEmpty()) << openEntries().join(QLatin1Char(' ')).toStdString();
        }
    }
}

// What the host took of a job it answers from the job's state, for the job's day: a sender that
// restarted and says its request and its 102 again hears the start again (never "not waiting"),
// within the first minutes and long after the allowed job's time; once ended, a 102 or a
// "print" 1 again hears the end again. Nothing is downloaded or printed twice, and the uuid is
// never taken for another job of that sender.
TEST_F(PrintHostTest, AJobTheHostTookIsAnsweredFromItsStateAndItsUuidIsNeverTakenAgain)
{
    if (m_skipped) {
        return;
    }
    m_paths.SetResults(true, true);
    const QString alice = QStringLiteral("alice-desk");
    const QString uuid = ownUuid();
    QString url;
    ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-booked"), &url));
    allow(uuid);
    m_handler.slotHandleDownNetFileTransChatMsg(message102(alice, url, &uuid, true));
    ASSERT_TRUE(ChatTest::WaitFor([&] { return m_handler.ParkedJobCount() == 1; }, WAIT_MS));
    const qint64 longAfter = 2 * PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS;
    for (const qint64 later : { qint64(0), longAfter }) {
        SCOPED_TRACE(later);
        m_now += later;
        const int starts = downloadStarts().size();
        allow(uuid);
        EXPECT_EQ(m_handler.AllowedJobCount(), 0) << "its request again allowed another job";
        m_handler.slotHandleDownNetFileTransChatMsg(message102(alice, url, &uuid, true));
        ASSERT_EQ(downloadStarts().size(), starts + 1) << "its start not told again";
        EXPECT_EQ(downloadStarts().last().target, alice);
        EXPECT_EQ(JsonReader::Text(downloadStarts().last().message, "uuid"), uuid);
        EXPECT_TRUE(jobEnds(m_sent).isEmpty()) << "told it ended while the host holds it";
        EXPECT_EQ(m_handler.ParkedJobCount(), 1);
        EXPECT_EQ(QDir(jobsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1) << "downloaded again";
    }

    m_handler.slotHandleDownNetFileTransChatMsg(message103(alice, uuid, true));
    ASSERT_TRUE(ChatTest::WaitFor([&] { return endsByUuid().value(uuid) == 1; }, WAIT_MS));
    m_handler.slotHandleDownNetFileTransChatMsg(message102(alice, url, &uuid, true));
    m_handler.slotHandleDownNetFileTransChatMsg(message103(alice, uuid, true));
    m_now += longAfter;
    allow(uuid);
    m_handler.slotHandleDownNetFileTransChatMsg(message102(alice, url, &uuid, true));
    EXPECT_EQ(m_handler.AllowedJobCount(), 0);
    QTest::qWait(300);
    EXPECT_EQ(endsByUuid().value(uuid), 4);
    for (const Sent& end : jobEnds(m_sent)) {
        EXPECT_EQ(end.target, alice);
        EXPECT_EQ(JsonReader::Int(end.message, "opt"), 2);
    }
    EXPECT_EQ(downloadStarts().size(), 3);
    EXPECT_EQ(m_paths.Calls().size(), 1);
    EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 2; }, WAIT_MS));
    EXPECT_EQ(statusWriters(uuid), QStringList { QStringLiteral("2 by bob@example.com") });
    EXPECT_EQ(m_handler.ReservedBytes(), 0);
    EXPECT_TRUE(filesBelow(jobsFolder()).isEmpty()) << filesBelow(jobsFolder()).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(noEntryLeft());
}

// A job parked for its sender survives the host's restart: the next run parks it again (without
// its archive) instead of failing it as cut off, and prints it once its sender says so; one whose
// day passed meanwhile fails as unanswered.
TEST_F(PrintHostTest, AParkedJobSurvivesTheHostsRestartAndPrintsOnceItsSenderSaysSo)
{
    if (m_skipped) {
        return;
    }
    m_paths.SetResults(true, true);
    const QString alice = QStringLiteral("alice-desk");
    const struct
    {
        const char* what;
        qint64 away;
        bool printed;
    } cases[] = {
        { "back within its day", 6LL * 60 * 60 * 1000, true },
        // Its day counts on the wall clock across the restart: a minute past it, beyond any
        // difference between that clock and the monotonic one.
        { "back after its day", PrintServerSideRequestHandler::PARKED_JOB_LIFETIME_MS + 60 * 1000, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString uuid = ownUuid();
        QString url;
        ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-restart"), &url));
        {
            FreshHandler earlier(&m_worker);
            earlier.SetClockForTests([this] { return m_now.load(); });
            SentRecorder earlierSent(&earlier);
            earlier.HandleRequest(request100(QStringLiteral("alice@example.com"), alice, uuid));
            earlier.slotHandleDownNetFileTransChatMsg(message102(alice, url, &uuid, true));
            ASSERT_TRUE(ChatTest::WaitFor([&] { return earlier.ParkedJobCount() == 1; }, WAIT_MS));
        }
        m_now += c.away;
        const int calls = m_paths.Calls().size();
        const int startsBefore = downloadStarts().size();
        m_handler.ReportUnfinishedJobs();
        if (!c.printed) {
            ASSERT_TRUE(ChatTest::WaitFor([&] { return endsByUuid().value(uuid) == 1; }, WAIT_MS));
            expectLastToldFailed(alice, uuid, PrintServerSideRequestHandler::REASON_START_UNANSWERED);
            EXPECT_EQ(m_handler.ParkedJobCount(), 0);
            EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 3; }, WAIT_MS));
            continue;
        }
        EXPECT_FALSE(endsByUuid().contains(uuid)) << "failed as cut off by the restart";
        // The start the earlier run told (and kept for its sender away) is told again.
        ASSERT_EQ(downloadStarts().size(), startsBefore + 1);
        EXPECT_EQ(downloadStarts().last().target, alice);
        EXPECT_EQ(JsonReader::Text(downloadStarts().last().message, "uuid"), uuid);
        ASSERT_EQ(m_handler.ParkedJobCount(), 1);
        EXPECT_EQ(m_handler.ParkedWithoutArchiveCount(), 1);
        EXPECT_EQ(m_handler.ReservedBytes(), 0);
        m_handler.ReportUnfinishedJobs(); // its entry is this run's now
        EXPECT_EQ(m_handler.ParkedJobCount(), 1);
        // Its sender, back, says its 102 again (its start is told again) and to print it.
        const int starts = downloadStarts().size();
        m_handler.slotHandleDownNetFileTransChatMsg(message102(alice, url, &uuid, true));
        EXPECT_EQ(downloadStarts().size(), starts + 1);
        m_handler.slotHandleDownNetFileTransChatMsg(message103(alice, uuid, true));
        ASSERT_TRUE(ChatTest::WaitFor([&] { return endsByUuid().value(uuid) == 1; }, WAIT_MS));
        EXPECT_EQ(JsonReader::Int(jobEnds(m_sent).last().message, "opt"), 2);
        EXPECT_EQ(m_paths.Calls().size(), calls + 1);
        EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 2; }, WAIT_MS));
        EXPECT_EQ(statusWriters(uuid), QStringList { QStringLiteral("2 by bob@example.com") });
    }
    EXPECT_TRUE(noEntryLeft());
}

// Bob allows alice's job and his program restarts before her 102 comes: the allowed job is an
// entry of his book from its answer on, so the next run, once signed in, takes her 102 within its
// time and prints the job once; after its time, under another login, or after bob signed out, the
// 102 is refused as in one run, the record closed by the host once. A host that cannot keep the
// allowed job in its book does not allow it.
TEST_F(PrintHostTest, AJobAllowedBeforeTheHostsRestartIsTakenByTheNextRunAsWithinOneRun)
{
    if (m_skipped) {
        return;
    }
    m_paths.SetResults(true, true);
    const QString alice = QStringLiteral("alice-desk");
    const struct
    {
        const char* what;
        qint64 late; // from the allowance to the 102
        const char* signedIn; // who signs in after the restart
        bool signedOut; // bob signed out before the restart
        const QString* reason; // null: printed
    } cases[] = {
        { "its file within its time", 60 * 1000, "bob", false, nullptr },
        // Its time counts on the wall clock across the restart: a minute past it, beyond any
        // difference between that clock and the monotonic one.
        { "its file after its time",
            PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS + 60 * 1000,
            "bob",
            false,
            &PrintServerSideRequestHandler::REASON_LAPSED },
        { "carol signed in after the restart",
            60 * 1000,
            "carol",
            false,
            &PrintServerSideRequestHandler::REASON_SIGNED_OUT },
        { "bob signed out before the restart",
            60 * 1000,
            "bob",
            true,
            &PrintServerSideRequestHandler::REASON_SIGNED_OUT },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString uuid = ownUuid();
        QString url;
        ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-allowed"), &url));
        {
            FreshHandler earlier(&m_worker);
            earlier.SetClockForTests([this] { return m_now.load(); });
            SentRecorder earlierSent(&earlier);
            earlier.HandleRequest(request100(QStringLiteral("alice@example.com"), alice, uuid));
            ASSERT_EQ(earlierSent.sent().size(), 1);
            ASSERT_EQ(JsonReader::Text(earlierSent.sent().last().message, "permission"), QStringLiteral("0"));
            if (c.signedOut) {
                const Login_DataDriver* login = Login_DataDriver::instance();
                earlier.ForgetAllowedJobsOf(login->GetAccount(), login->GetChatId());
            }
        }
        m_now += c.late;
        ASSERT_TRUE(loginAs(c.signedIn));
        const int calls = m_paths.Calls().size();
        const int starts = downloadStarts().size();
        m_handler.ReportUnfinishedJobs();
        m_handler.slotHandleDownNetFileTransChatMsg(message102(alice, url, &uuid));
        if (c.reason == nullptr) {
            ASSERT_TRUE(ChatTest::WaitFor([&] { return endsByUuid().value(uuid) == 1; }, WAIT_MS));
            EXPECT_EQ(JsonReader::Int(jobEnds(m_sent).last().message, "opt"), 2);
            EXPECT_EQ(downloadStarts().size(), starts + 1);
            EXPECT_EQ(m_paths.Calls().size(), calls + 1);
            EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 2; }, WAIT_MS));
            EXPECT_EQ(statusWriters(uuid), QStringList { QStringLiteral("2 by bob@example.com") });
        } else {
            expectLastToldFailed(alice, uuid, *c.reason);
            EXPECT_EQ(downloadStarts().size(), starts) << "downloaded";
            EXPECT_EQ(m_paths.Calls().size(), calls) << "printed";
            ASSERT_TRUE(loginAs("bob"));
            PrintQueueModelDriver::instance()->ResumeKeptWrites();
            EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 3; }, WAIT_MS));
            EXPECT_EQ(statusWriters(uuid), QStringList { QStringLiteral("3 by bob@example.com") });
        }
        // Its 102 again is answered from its state: never taken twice.
        m_handler.slotHandleDownNetFileTransChatMsg(message102(alice, url, &uuid));
        EXPECT_EQ(m_paths.Calls().size(), calls + (c.reason == nullptr ? 1 : 0));
        EXPECT_EQ(m_handler.AllowedJobCount(), 0);
    }
    EXPECT_TRUE(noEntryLeft()) << openEntries().join(QLatin1Char(' ')).toStdString();

    // No book, no allowance: the entries' folder cannot be made.
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    ASSERT_TRUE(QDir(entriesFolder()).removeRecursively());
    QFile blocker(QDir::cleanPath(entriesFolder()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unkept = ownUuid();
    m_handler.HandleRequest(request100(QStringLiteral("alice@example.com"), alice, unkept));
    const Json::Value answer = m_sent.sent().last().message;
    EXPECT_EQ(JsonReader::Text(answer, "permission"), QStringLiteral("5"));
    EXPECT_EQ(JsonReader::Text(answer, "reason"), PrintServerSideRequestHandler::REASON_NOT_KEPT);
    EXPECT_EQ(JsonReader::Int(answer, "wait"), 0);
    EXPECT_EQ(m_handler.AllowedJobCount(), 0);
    QFile::remove(blocker.fileName());
}

// A sender that comes back after its job's time with the job the host allowed and never
// downloaded asks again (its 100 with the same uuid): the host checks it as a new one (its
// printer, its bounds, the room) without asking the service again, allows it anew, also across
// its own restart, and prints it once. Under another login it is not allowed.
TEST_F(PrintHostTest, ASenderBackAfterItsJobsTimeAsksAgainAndItsJobIsAllowedAnewAndPrintedOnce)
{
    if (m_skipped) {
        return;
    }
    m_paths.SetResults(true, true);
    const QString alice = QStringLiteral("alice-desk");
    const auto checks = [this] {
        DataDriver probe;
        Json::Value bodies;
        JsonReader::Parse(probe.ApiGet(QStringLiteral("__test/bodies"), QString(), QString()).toStdString(), &bodies);
        int asked = 0;
        for (const Json::Value& body : bodies) {
            asked += JsonReader::Text(body, "path").contains(QLatin1String("print_verify")) ? 1 : 0;
        }
        return asked;
    };
    const struct
    {
        const char* what;
        qint64 away;
        bool restart; // the host restarts while the sender is away
    } cases[] = {
        { "within its time", 60 * 1000, false },
        { "after its time", PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS + 60 * 1000, false },
        { "after its time and the host's restart",
            PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS + 60 * 1000,
            true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString uuid = ownUuid();
        QString url;
        ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-again"), &url));
        const Json::Value request = request100(QStringLiteral("alice@example.com"), alice, uuid);
        if (c.restart) {
            FreshHandler earlier(&m_worker);
            earlier.SetClockForTests([this] { return m_now.load(); });
            earlier.HandleRequest(request);
        } else {
            allow(uuid);
        }
        m_now += c.away;
        if (c.restart) {
            m_handler.ReportUnfinishedJobs();
        }
        const int asked = checks();
        const int answers = sentOfCommand(101).size();
        m_handler.HandleRequest(request);
        ASSERT_EQ(sentOfCommand(101).size(), answers + 1);
        EXPECT_EQ(JsonReader::Text(sentOfCommand(101).last().message, "permission"), QStringLiteral("0"));
        EXPECT_EQ(checks(), asked) << "the service asked again: its quota counted twice";
        EXPECT_EQ(m_handler.AllowedJobCount(), 1);
        const int calls = m_paths.Calls().size();
        m_handler.slotHandleDownNetFileTransChatMsg(message102(alice, url, &uuid));
        ASSERT_TRUE(ChatTest::WaitFor([&] { return endsByUuid().value(uuid) == 1; }, WAIT_MS));
        EXPECT_EQ(JsonReader::Int(jobEnds(m_sent).last().message, "opt"), 2);
        EXPECT_EQ(m_paths.Calls().size(), calls + 1);
        EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 2; }, WAIT_MS));
        EXPECT_EQ(statusWriters(uuid), QStringList { QStringLiteral("2 by bob@example.com") });
        // Once taken, its request again allows nothing.
        m_handler.HandleRequest(request);
        EXPECT_EQ(m_handler.AllowedJobCount(), 0);
    }

    // Allowed by bob, asked again while carol is signed in: not hers to allow.
    const QString uuid = ownUuid();
    QString url;
    ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-bobs"), &url));
    allow(uuid);
    m_now += PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS;
    ASSERT_TRUE(hostAs("carol", CAROL_PRINTER));
    Json::Value request = request100(QStringLiteral("alice@example.com"), alice, uuid, CAROL_PRINTER);
    m_handler.HandleRequest(request);
    EXPECT_EQ(JsonReader::Text(sentOfCommand(101).last().message, "permission"), QStringLiteral("5"));
    EXPECT_EQ(JsonReader::Text(sentOfCommand(101).last().message, "reason"),
        PrintServerSideRequestHandler::REASON_SIGNED_OUT);
    EXPECT_EQ(m_handler.AllowedJobCount(), 0);
    EXPECT_TRUE(m_paths.Calls().size() == 3);
}

// A job parked for its sender holds its entry, not the disk: after a few minutes its archive and
// its room go, and its sender's "print" 1 downloads it again (no second start told) and prints it;
// one whose upload the print service no longer has fails with that reason, its record closed by
// the host.
TEST_F(PrintHostTest, AParkedJobHoldsItsEntryNotTheDiskAndIsDownloadedAgainAtItsSendersWord)
{
    if (m_skipped) {
        return;
    }
    m_paths.SetResults(true, true);
    const QString alice = QStringLiteral("alice-desk");
    const struct
    {
        const char* what;
        bool uploadGone;
    } cases[] = {
        { "its upload kept", false },
        { "its upload gone", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString uuid = ownUuid();
        QString url;
        ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-dropped"), &url));
        allow(uuid);
        m_handler.slotHandleDownNetFileTransChatMsg(message102(alice, url, &uuid, true));
        ASSERT_TRUE(ChatTest::WaitFor([&] { return m_handler.ParkedJobCount() == 1; }, WAIT_MS));
        EXPECT_GT(m_handler.ReservedBytes(), 0);
        m_now += PrintServerSideRequestHandler::PARKED_ARCHIVE_KEEP_MS - 1;
        m_handler.DropUnansweredJobs();
        EXPECT_EQ(m_handler.ParkedWithoutArchiveCount(), 0);
        m_now += 1;
        m_handler.DropUnansweredJobs();
        EXPECT_EQ(m_handler.ParkedJobCount(), 1);
        EXPECT_EQ(m_handler.ParkedWithoutArchiveCount(), 1);
        EXPECT_EQ(m_handler.ReservedBytes(), 0);
        EXPECT_TRUE(filesBelow(jobsFolder()).isEmpty());
        EXPECT_FALSE(endsByUuid().contains(uuid));
        if (c.uploadGone) {
            DataDriver probe;
            probe.ApiPost(QStringLiteral("__test/remove_upload"),
                QStringLiteral("name=") + url.mid(url.lastIndexOf(QLatin1Char('/')) + 1),
                QString());
        }
        const int starts = downloadStarts().size();
        const int calls = m_paths.Calls().size();
        m_handler.slotHandleDownNetFileTransChatMsg(message103(alice, uuid, true));
        EXPECT_EQ(m_handler.ParkedJobCount(), 0);
        ASSERT_TRUE(ChatTest::WaitFor([&] { return endsByUuid().value(uuid) == 1; }, WAIT_MS));
        EXPECT_EQ(downloadStarts().size(), starts);
        if (c.uploadGone) {
            expectLastToldFailed(alice, uuid, PrintServerSideRequestHandler::REASON_UPLOAD_GONE);
            EXPECT_EQ(m_paths.Calls().size(), calls);
            EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 3; }, WAIT_MS));
            EXPECT_EQ(statusWriters(uuid), QStringList { QStringLiteral("3 by bob@example.com") });
        } else {
            EXPECT_EQ(JsonReader::Int(jobEnds(m_sent).last().message, "opt"), 2);
            EXPECT_EQ(m_paths.Calls().size(), calls + 1);
            EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 2; }, WAIT_MS));
            EXPECT_EQ(statusWriters(uuid), QStringList { QStringLiteral("2 by bob@example.com") });
        }
        EXPECT_EQ(m_handler.ReservedBytes(), 0);
        EXPECT_TRUE(ChatTest::WaitFor([&] { return filesBelow(jobsFolder()).isEmpty(); }, WAIT_MS));
    }
}

TEST_F(PrintHostTest, AnArchiveAnnouncedOneByteOverTheRealBoundFailsAtOnceAndLeavesNothing)
{
    if (m_skipped) {
        return;
    }
    const QString job = ownId(QStringLiteral("eeee0000eeee0000eeee0000eeee0000"));
    ASSERT_TRUE(loginAs("alice"));
    addRecord(job);
    // The service announces one byte more than the host takes (2 GiB, written out here so that
    // a changed bound shows), then sends nothing: only the announced length can end the
    // download before its time-out, minutes away.
    constexpr qint64 LARGEST_ARCHIVE_BYTES = 2LL * 1024 * 1024 * 1024;
    DataDriver probe;
    const QString reply = probe.ApiPost(QStringLiteral("__test/announced_upload"),
        QStringLiteral("size=%1").arg(LARGEST_ARCHIVE_BYTES + 1),
        QString());
    const QString url = JsonReader::Text(ChatTest::ParseObject(reply), "url");
    ASSERT_FALSE(url.isEmpty()) << reply.toStdString();

    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    allow(job);
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), url, &job));
    ASSERT_TRUE(ChatTest::WaitFor([this] { return jobEnds(m_sent).size() == 1; }, WAIT_MS));
    const Sent end = jobEnds(m_sent).first();
    EXPECT_EQ(JsonReader::Int(end.message, "opt"), 3);
    EXPECT_EQ(JsonReader::Text(end.message, "reason"), PrintServerSideRequestHandler::REASON_DOWNLOAD_FAILED);
    EXPECT_TRUE(filesBelow(jobsFolder()).isEmpty()) << filesBelow(jobsFolder()).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(m_paths.Calls().isEmpty());
}

// Bob allows alice's jobs; another login takes his place on the same program before her 102
// comes. Nothing is downloaded, printed or sent under the new login: the sender hears why, and
// the record is closed with bob's token only, at his next sign-in.
TEST_F(PrintHostTest, AJobAllowedUnderALoginThatSignedOutIsRefusedWithItsSenderTold)
{
    if (m_skipped) {
        return;
    }
    const QString own = m_service.baseUrl() + QStringLiteral("upload/7-job.zip");
    const struct
    {
        const char* what;
        bool signOut; // the sign-out drops bob's allowed jobs; else carol signs in over him
        const char* takenBy; // who is signed in when the 102 comes
    } cases[] = {
        { "carol signed in over bob", false, "carol" },
        { "bob signed out, carol signed in", true, "carol" },
        { "bob signed out and in again", true, "bob" },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString uuid = ownId(QStringLiteral("5e5e0000cdcd0000efef000000000%1").arg(n++, 3, 10, QLatin1Char('0')));
        ASSERT_TRUE(loginAs("alice"));
        addRecord(uuid);
        ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
        allow(uuid);
        ASSERT_EQ(m_handler.AllowedJobCount(), 1);
        if (c.signOut) {
            const Login_DataDriver* login = Login_DataDriver::instance();
            m_handler.ForgetAllowedJobsOf(login->GetAccount(), login->GetChatId());
            EXPECT_EQ(m_handler.AllowedJobCount(), 0);
            Login_DataDriver::instance()->ResetUser();
        }
        ASSERT_TRUE(loginAs(c.takenBy));
        const int sentBefore = m_sent.sent().size();
        m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &uuid));

        const QList<Sent> sent = m_sent.sent().mid(sentBefore);
        ASSERT_EQ(sent.size(), 1) << "one answer: no download started";
        EXPECT_EQ(sent[0].target, QStringLiteral("alice-desk"));
        EXPECT_EQ(JsonReader::Int(sent[0].message, "cmdUI"), 2);
        EXPECT_EQ(JsonReader::Int(sent[0].message, "opt"), 3);
        EXPECT_EQ(JsonReader::Text(sent[0].message, "uuid"), uuid);
        EXPECT_EQ(JsonReader::Text(sent[0].message, "reason"), PrintServerSideRequestHandler::REASON_SIGNED_OUT);
        EXPECT_EQ(JsonReader::Text(sent[0].message, "record_by"), QStringLiteral("host")) << "the sender writes none";
        EXPECT_FALSE(QDir(jobsFolder()).exists()) << "nothing downloaded";
        EXPECT_TRUE(m_paths.Calls().isEmpty()) << "nothing printed";
        // The 102 sent again finds nothing to take: no download, and told the same end again
        // under the login that allowed it (while another is signed in, at its next sign-in).
        m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &uuid));
        const bool allowingLogin = QLatin1String(c.takenBy) == QLatin1String("bob");
        ASSERT_EQ(m_sent.sent().size(), sentBefore + (allowingLogin ? 2 : 1));
        EXPECT_EQ(m_sent.sent().last().message, sent[0].message);
        EXPECT_FALSE(QDir(jobsFolder()).exists()) << "downloaded at its 102 again";

        // Bob's record of the job is his to close: never with another login's token.
        if (QLatin1String(c.takenBy) != QLatin1String("bob")) {
            QTest::qWait(300);
            EXPECT_EQ(spoolStatus(uuid), 1);
            EXPECT_TRUE(statusWrites(uuid).isEmpty());
            ASSERT_TRUE(loginAs("bob"));
            PrintQueueModelDriver::instance()->ResumeKeptWrites();
        }
        EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 3; }, WAIT_MS)) << spoolStatus(uuid);
        EXPECT_EQ(statusWriters(uuid), QStringList { QStringLiteral("3 by bob@example.com") });
        Login_DataDriver::instance()->ResetUser();
    }
}

// A sender has its share of the allowed jobs and a login its bound; beyond either a request is
// refused at once, and no job waiting for its 102 is pushed out by another sender's or another
// login's. A look at the list forgets those past their time even when no 102 comes.
TEST_F(PrintHostTest, AllowedJobsAreBoundedPerSenderAndLoginAndNoneIsPushedOutByAnothers)
{
    if (m_skipped) {
        return;
    }
    const QString own = m_service.baseUrl() + QStringLiteral("upload/7-job.zip");
    // The answer to a request of sender (fEmail who) for a printer.
    const auto ask = [this](const char* who, const QString& sender, const QString& uuid, int printerId) {
        const int before = m_sent.sent().size();
        m_handler.HandleRequest(request100(QLatin1String(who), sender, uuid, printerId));
        EXPECT_EQ(m_sent.sent().size(), before + 1);
        return m_sent.sent().last().message;
    };
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    const QString honest = QStringLiteral("honest");
    ASSERT_NO_FATAL_FAILURE(allow(honest));

    // One sender's flood: its share is allowed, the rest refused at once.
    DataDriver probe;
    constexpr int FLOOD = PrintServerSideRequestHandler::MAX_ALLOWED_JOBS;
    int floodAllowed = 0;
    QElapsedTimer flood;
    flood.start();
    for (int i = 0; i < FLOOD; ++i) {
        // The service allows bob's printer a day's count of jobs: a new day now and then.
        if (i % 10 == 0) {
            probe.ApiPost(QStringLiteral("__test/new_day"), QString(), QString());
        }
        const Json::Value answer
            = ask("alice@example.com", QStringLiteral("mallory-desk"), QStringLiteral("flood-%1").arg(i), BOB_PRINTER);
        if (JsonReader::Text(answer, "permission") == QLatin1String("0")) {
            ++floodAllowed;
        } else {
            EXPECT_EQ(JsonReader::Text(answer, "permission"), QStringLiteral("5")) << i;
            EXPECT_EQ(JsonReader::Text(answer, "reason"), PrintServerSideRequestHandler::REASON_TOO_MANY_WAITING) << i;
        }
    }
    RecordProperty("flood_answered_ms", QString::number(flood.elapsed()).toStdString());
    EXPECT_EQ(floodAllowed, PrintServerSideRequestHandler::MAX_ALLOWED_JOBS_PER_SENDER);
    // The honest sender's job is still there: its 102 starts its download.
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &honest));
    ASSERT_EQ(downloadStarts().size(), 1);
    EXPECT_EQ(downloadStarts()[0].target, QStringLiteral("alice-desk"));
    EXPECT_EQ(JsonReader::Text(downloadStarts()[0].message, "uuid"), honest);
    // Its file is not there: its download fails, and its folder goes.
    ASSERT_TRUE(ChatTest::WaitFor([this] { return jobEnds(m_sent).size() == 1; }, WAIT_MS));

    // Bob's allowed job stays his while alice signs in over him and her login fills its own bound
    // from many senders (bob may print on hers).
    const QString bobs = QStringLiteral("allowed-by-bob");
    ASSERT_NO_FATAL_FAILURE(allow(bobs));
    ASSERT_TRUE(hostAs("alice", ALICE_PRINTER));
    const int perSender = PrintServerSideRequestHandler::MAX_ALLOWED_JOBS_PER_SENDER;
    for (int i = 0; i < PrintServerSideRequestHandler::MAX_ALLOWED_JOBS; ++i) {
        const Json::Value answer = ask("bob@example.com",
            QStringLiteral("sender-%1").arg(i / perSender),
            QStringLiteral("busy-%1").arg(i),
            ALICE_PRINTER);
        ASSERT_EQ(JsonReader::Text(answer, "permission"), QStringLiteral("0")) << i;
    }
    const Json::Value beyond
        = ask("bob@example.com", QStringLiteral("sender-last"), QStringLiteral("busy-last"), ALICE_PRINTER);
    EXPECT_EQ(JsonReader::Text(beyond, "permission"), QStringLiteral("5"));
    EXPECT_EQ(JsonReader::Text(beyond, "reason"), PrintServerSideRequestHandler::REASON_HOST_BUSY);
    // Bob's job is refused as one of a login that signed out, not lost; alice's oldest is taken.
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &bobs));
    expectLastToldFailed(QStringLiteral("alice-desk"), bobs, PrintServerSideRequestHandler::REASON_SIGNED_OUT);
    const QString oldest = QStringLiteral("busy-0");
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("sender-0"), own, &oldest));
    ASSERT_EQ(downloadStarts().size(), 2);
    EXPECT_EQ(JsonReader::Text(downloadStarts()[1].message, "uuid"), oldest);
    EXPECT_TRUE(ChatTest::WaitFor(
        [this] { return QDir(jobsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }, WAIT_MS));

    m_now += PrintServerSideRequestHandler::ALLOWED_JOB_LIFETIME_MS;
    EXPECT_EQ(m_handler.AllowedJobCount(), 0);
    EXPECT_EQ(
        JsonReader::Text(
            ask("bob@example.com", QStringLiteral("sender-0"), QStringLiteral("fresh"), ALICE_PRINTER), "permission"),
        QStringLiteral("0"));
    EXPECT_EQ(m_handler.AllowedJobCount(), 1);
}

// Bob's job waits in his queue and ends there while carol is signed in on the same program: its
// waiting notice and its end are not sent under her, and its record is written with bob's
// token, once he signs in again; its end goes to its sender with that sign-in.
TEST_F(PrintHostTest, AJobsEndWhileAnotherLoginIsSignedInWaitsForTheLoginThatTookIt)
{
    if (m_skipped) {
        return;
    }
    using State = platform::QueueJobState;
    FakeQueueJobs queue;
    const QString uuid = ownId(QStringLiteral("abab1111abab1111abab1111abab1111"));
    constexpr int queueJob = 91;
    queue.setState(queueJob, State::Pending);
    ASSERT_NO_FATAL_FAILURE(printIntoQueueJob(uuid, queueJob));
    Login_DataDriver::instance()->ResetUser();
    ASSERT_TRUE(loginAs("carol"));
    const int sentBefore = m_sent.sent().size();

    queue.setState(queueJob, State::Pending, { QStringLiteral("paused") }, QStringLiteral("Paused"));
    m_handler.PollQueueJobs();
    m_now += 5000;
    queue.setState(queueJob, State::Completed);
    m_handler.PollQueueJobs();
    EXPECT_EQ(m_handler.WatchedQueueJobCount(), 0);
    EXPECT_EQ(m_sent.sent().size(), sentBefore) << "nothing of bob's job under carol";
    QTest::qWait(300);
    EXPECT_TRUE(statusWrites(uuid).isEmpty()) << "no record write with carol's token";
    EXPECT_EQ(spoolStatus(uuid), 1);

    // As the hub's sign-in does: the kept record writes, then the host's unfinished business.
    ASSERT_TRUE(loginAs("bob"));
    PrintQueueModelDriver::instance()->ResumeKeptWrites();
    m_handler.ReportUnfinishedJobs();
    const QList<Sent> ends = jobEnds(m_sent);
    ASSERT_EQ(ends.size(), 1) << "the end goes with bob's sign-in";
    EXPECT_EQ(ends[0].target, QStringLiteral("alice-desk"));
    EXPECT_EQ(JsonReader::Text(ends[0].message, "uuid"), uuid);
    EXPECT_EQ(JsonReader::Int(ends[0].message, "opt"), 2);
    EXPECT_TRUE(ChatTest::WaitFor([&] { return spoolStatus(uuid) == 2; }, WAIT_MS)) << spoolStatus(uuid);
    EXPECT_EQ(statusWriters(uuid), QStringList { QStringLiteral("2 by bob@example.com") });
    EXPECT_TRUE(noEntryLeft());
    m_handler.ReportUnfinishedJobs();
    EXPECT_EQ(jobEnds(m_sent).size(), 1) << "told once";
}

// Two of alice's jobs print while bob, who took them, is away; the host is restarted with their
// record writes kept; bob signs in: each record is written once, and alice hears each end once,
// whether the kept writes were answered before the unfinished jobs were looked at or not.
TEST_F(PrintHostTest, EndsKeptForAnAwayLoginAreWrittenOnceAcrossARestart)
{
    if (m_skipped) {
        return;
    }
    FakeQueueJobs queue;
    for (const bool answeredFirst : { false, true }) {
        SCOPED_TRACE(answeredFirst ? "kept writes answered first" : "as the sign-in runs them");
        const QString prefix = answeredFirst ? QStringLiteral("dada2222dada2222dada2222dada222")
                                             : QStringLiteral("dbdb2222dbdb2222dbdb2222dbdb222");
        const QStringList uuids { ownId(prefix + QLatin1Char('1')), ownId(prefix + QLatin1Char('2')) };
        const int firstQueueJob = answeredFirst ? 120 : 110;
        for (int i = 0; i < uuids.size(); ++i) {
            queue.setState(firstQueueJob + i, platform::QueueJobState::Pending);
            ASSERT_NO_FATAL_FAILURE(printIntoQueueJob(uuids[i], firstQueueJob + i));
        }
        Login_DataDriver::instance()->ResetUser();
        for (int i = 0; i < uuids.size(); ++i) {
            queue.setState(firstQueueJob + i, platform::QueueJobState::Completed);
        }
        m_handler.PollQueueJobs();
        ASSERT_EQ(m_handler.WatchedQueueJobCount(), 0);

        // The host is killed: what its run kept in memory is gone, its files stay.
        PrintQueueModelDriver::instance()->EndRunForTests();
        Chat_DataDriver::instance()->ForgetKeptResultsForTests();
        FreshHandler next(&m_worker);
        SentRecorder nextSent(&next);
        ASSERT_TRUE(loginAs("bob"));
        PrintQueueModelDriver::instance()->ResumeKeptWrites();
        if (answeredFirst) {
            ASSERT_TRUE(ChatTest::WaitFor(
                [&] { return spoolStatus(uuids[0]) == 2 && spoolStatus(uuids[1]) == 2; }, WAIT_MS));
        }
        next.ReportUnfinishedJobs();
        EXPECT_TRUE(noEntryLeft());
        QTest::qWait(300); // a second write would be on its way by now
        for (const QString& uuid : uuids) {
            EXPECT_EQ(statusWriters(uuid).join(QStringLiteral(", ")).toStdString(), "2 by bob@example.com")
                << uuid.toStdString();
        }
        QMap<QString, int> ends;
        for (const Sent& sent : jobEnds(nextSent)) {
            EXPECT_EQ(sent.target, QStringLiteral("alice-desk"));
            ends[JsonReader::Text(sent.message, "uuid")] += 1;
        }
        EXPECT_EQ(ends, (QMap<QString, int> { { uuids[0], 1 }, { uuids[1], 1 } }));
        next.ReportUnfinishedJobs();
        EXPECT_EQ(jobEnds(nextSent).size(), uuids.size()) << "told once";
    }
}

// Checks on several threads allow jobs while bob signs out: every job he allowed is either
// taken by nobody or refused as one of a login that signed out, each answered once.
TEST_F(PrintHostTest, JobsAllowedOnSeveralThreadsWhileTheirLoginSignsOutAreEachRefusedOnce)
{
    if (m_skipped) {
        return;
    }
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    constexpr int THREADS = 4;
    constexpr int JOBS_PER_THREAD = 4;
    const Login_DataDriver* login = Login_DataDriver::instance();
    const QString account = login->GetAccount();
    const QString chatId = login->GetChatId();
    std::vector<std::thread> checks;
    for (int t = 0; t < THREADS; ++t) {
        checks.emplace_back([this, t] {
            for (int i = 0; i < JOBS_PER_THREAD; ++i) {
                m_handler.HandleRequest(request100(QStringLiteral("alice@example.com"),
                    QStringLiteral("alice-desk-%1").arg(t),
                    QStringLiteral("threads-%1-%2").arg(t).arg(i)));
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        m_handler.ForgetAllowedJobsOf(account, chatId);
        EXPECT_LE(m_handler.AllowedJobCount(), THREADS * JOBS_PER_THREAD);
    }
    for (std::thread& thread : checks) {
        thread.join();
    }
    m_handler.ForgetAllowedJobsOf(account, chatId);
    EXPECT_EQ(m_handler.AllowedJobCount(), 0);
    const QString own = m_service.baseUrl() + QStringLiteral("upload/7-job.zip");
    int allowed = 0;
    for (const Sent& sent : sentOfCommand(101)) {
        allowed += JsonReader::Text(sent.message, "permission") == QLatin1String("0") ? 1 : 0;
    }
    EXPECT_EQ(allowed, THREADS * JOBS_PER_THREAD);
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < JOBS_PER_THREAD; ++i) {
            const QString uuid = QStringLiteral("threads-%1-%2").arg(t).arg(i);
            const QString sender = QStringLiteral("alice-desk-%1").arg(t);
            m_handler.slotHandleDownNetFileTransChatMsg(message102(sender, own, &uuid));
            m_handler.slotHandleDownNetFileTransChatMsg(message102(sender, own, &uuid));
        }
    }
    // Each refused once, and told the same end again at its 102 again.
    const QList<Sent> ends = jobEnds(m_sent);
    EXPECT_EQ(ends.size(), 2 * THREADS * JOBS_PER_THREAD);
    for (const Sent& end : ends) {
        EXPECT_EQ(JsonReader::Text(end.message, "reason"), PrintServerSideRequestHandler::REASON_SIGNED_OUT);
    }
    EXPECT_EQ(endsByUuid().size(), THREADS * JOBS_PER_THREAD);
    EXPECT_FALSE(QDir(jobsFolder()).exists()) << "nothing downloaded";
}

// One sender's requests checked on several threads at once: its share is allowed, no more.
TEST_F(PrintHostTest, ASendersShareHoldsWhileItsRequestsAreCheckedOnSeveralThreads)
{
    if (m_skipped) {
        return;
    }
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    DataDriver probe;
    probe.ApiPost(QStringLiteral("__test/new_day"), QString(), QString());
    // More than the share: bob's daily quota (20) still covers every request the service is
    // asked for (the share, and one more per thread that passed the first look meanwhile).
    constexpr int THREADS = 4;
    constexpr int JOBS_PER_THREAD = 6;
    static_assert(THREADS * JOBS_PER_THREAD > PrintServerSideRequestHandler::MAX_ALLOWED_JOBS_PER_SENDER, "");
    std::vector<std::thread> checks;
    for (int t = 0; t < THREADS; ++t) {
        checks.emplace_back([this, t] {
            for (int i = 0; i < JOBS_PER_THREAD; ++i) {
                m_handler.HandleRequest(request100(QStringLiteral("alice@example.com"),
                    QStringLiteral("alice-desk"),
                    QStringLiteral("share-%1-%2").arg(t).arg(i)));
            }
        });
    }
    for (std::thread& thread : checks) {
        thread.join();
    }
    int allowed = 0;
    for (const Sent& sent : sentOfCommand(101)) {
        if (JsonReader::Text(sent.message, "permission") == QLatin1String("0")) {
            ++allowed;
        } else {
            EXPECT_EQ(JsonReader::Text(sent.message, "reason"), PrintServerSideRequestHandler::REASON_TOO_MANY_WAITING);
        }
    }
    EXPECT_EQ(sentOfCommand(101).size(), THREADS * JOBS_PER_THREAD);
    EXPECT_EQ(allowed, PrintServerSideRequestHandler::MAX_ALLOWED_JOBS_PER_SENDER);
    EXPECT_EQ(m_handler.AllowedJobCount(), PrintServerSideRequestHandler::MAX_ALLOWED_JOBS_PER_SENDER);
}

TEST(PrintHostUploadUrl, OnlyOneFileBelowTheServicesUploadFolderIsAccepted)
{
    const ScopedPrintServiceRoot root(QStringLiteral("http://127.0.0.1:8080/api/"));
    const struct
    {
        const char* url;
        const char* name; // nullptr: refused
    } cases[] = {
        { "http://127.0.0.1:8080/api/upload/12-job.zip", "12-job.zip" },
        { "http://127.0.0.1:8080/api/upload/a%20b.zip", "a b.zip" },
        { "http://127.0.0.1:8080/api/upload/", nullptr },
        { "http://127.0.0.1:8080/api/upload/a/b.zip", nullptr },
        { "http://127.0.0.1:8080/api/upload/..", nullptr },
        { "http://127.0.0.1:8080/api/upload/%2e%2e", nullptr },
        { "http://127.0.0.1:8080/api/upload/..%2Fx.zip", nullptr },
        { "http://127.0.0.1:8080/api/upload/a%5Cb.zip", nullptr },
        { "http://127.0.0.1:8080/api/upload/a%00.zip", nullptr },
        { "http://127.0.0.1:8080/api/upload/x.zip?y=1", nullptr },
        { "http://127.0.0.1:8080/api/upload/x.zip#y", nullptr },
        { "http://user@127.0.0.1:8080/api/upload/x.zip", nullptr },
        { "http://127.0.0.1:8080/api/www/upload/x.zip", nullptr },
        { "http://127.0.0.1:8080/upload/x.zip", nullptr },
        { "http://127.0.0.1:8081/api/upload/x.zip", nullptr },
        { "http://127.0.0.1/api/upload/x.zip", nullptr },
        { "https://127.0.0.1:8080/api/upload/x.zip", nullptr },
        { "http://192.168.1.1:8080/api/upload/x.zip", nullptr },
        { "/api/upload/x.zip", nullptr },
        { "", nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        QString name;
        EXPECT_EQ(PrintServerSideRequestHandler::IsOwnUploadUrl(QString::fromUtf8(c.url), &name), c.name != nullptr);
        if (c.name != nullptr) {
            EXPECT_EQ(name, QString::fromUtf8(c.name));
        }
    }
}

// The answers to requests of any declared sizes tell the host's room no finer than a megabyte: a
// peer that halves its sizes learns in which megabyte the free space lies, never the bytes.
TEST(PrintHostRoom, TheAnswersForRoomTellTheFreeSpaceNoFinerThanAMegabyte)
{
    const ScopedDataDir data;
    // Pages read in place: a job needs the room of its archive alone, whatever library an
    // earlier test left.
    const HostJob::ZipLibraryFromBuild library;
    ASSERT_TRUE(library.isReady());
    FreshWorker worker;
    FreshHandler handler(&worker);
    constexpr qint64 SPARE = PrintServerSideRequestHandler::SPARE_DISK_BYTES;
    constexpr qint64 GRAIN = PrintServerSideRequestHandler::ROOM_GRAIN_BYTES;
    static_assert(GRAIN == 1024 * 1024, "a megabyte");
    const auto fits = [&handler](qint64 freeBytes, qint64 archiveBytes) {
        handler.SetFreeSpaceForTests([freeBytes](const QString&) { return freeBytes; });
        Json::Value request = request100(QStringLiteral("alice@example.com"), QStringLiteral("alice-desk"), "room");
        request["pageNum"] = 1;
        request["zip_bytes"] = Json::Int64(archiveBytes);
        request["unpacked_bytes"] = 4096;
        return handler.RefusalFor(request).isEmpty();
    };
    // Two disks whose free space differs by almost a grain, within one grain.
    const qint64 low = SPARE + 3 * GRAIN;
    const qint64 high = SPARE + 4 * GRAIN - 1;
    for (const qint64 size : { qint64(1),
             GRAIN,
             3 * GRAIN - 1,
             3 * GRAIN,
             3 * GRAIN + 1,
             3 * GRAIN + GRAIN / 2,
             4 * GRAIN - 2,
             4 * GRAIN - 1,
             4 * GRAIN }) {
        SCOPED_TRACE(size);
        EXPECT_EQ(fits(low, size), fits(high, size));
    }
    // What the whole grains hold fits.
    EXPECT_TRUE(fits(low, 3 * GRAIN));
    EXPECT_FALSE(fits(high, 3 * GRAIN + 1));
}

// A sender of before the job uuids names none in its request and its 102: each of its requests is
// a job of its own, and each 102 takes its oldest allowed job, also for a second job within the
// time a taken job is remembered.
TEST_F(PrintHostTest, ASenderWithoutUuidsHasEachOfItsAllowedJobsDownloaded)
{
    if (m_skipped) {
        return;
    }
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    const QString own = m_service.baseUrl() + QStringLiteral("upload/7-job.zip");
    const auto ask = [this](const QString& sender) {
        Json::Value request = request100(QStringLiteral("alice@example.com"), sender, QString());
        request.removeMember("uuid");
        // The answer; the end of a download that failed meanwhile may come beside it.
        const int before = sentOfCommand(101).size();
        m_handler.HandleRequest(request);
        ASSERT_EQ(sentOfCommand(101).size(), before + 1);
        EXPECT_EQ(JsonReader::Text(sentOfCommand(101).last().message, "permission"), QStringLiteral("0"));
    };
    const auto fileReady = [this, &own](const QString& sender) {
        m_handler.slotHandleDownNetFileTransChatMsg(message102(sender, own, nullptr));
    };
    const auto startsFor = [this](const QString& sender) {
        int starts = 0;
        for (const Sent& sent : downloadStarts()) {
            starts += sent.target == sender ? 1 : 0;
        }
        return starts;
    };
    // Asked and sent one after the other.
    const QString oneByOne = QStringLiteral("older-desk-1");
    ASSERT_NO_FATAL_FAILURE(ask(oneByOne));
    fileReady(oneByOne);
    EXPECT_EQ(startsFor(oneByOne), 1);
    ASSERT_NO_FATAL_FAILURE(ask(oneByOne));
    fileReady(oneByOne);
    EXPECT_EQ(startsFor(oneByOne), 2) << "the second job is downloaded";
    // Both asked before either 102.
    const QString both = QStringLiteral("older-desk-2");
    ASSERT_NO_FATAL_FAILURE(ask(both));
    ASSERT_NO_FATAL_FAILURE(ask(both));
    EXPECT_EQ(m_handler.AllowedJobCount(), 2);
    fileReady(both);
    fileReady(both);
    EXPECT_EQ(startsFor(both), 2);
    // Their files are not there: each download fails and is told once.
    EXPECT_TRUE(ChatTest::WaitFor([this] { return jobEnds(m_sent).size() == 4; }, WAIT_MS));
}

// The jobs a 102 took are remembered per login and sender: another sender taking more than that
// bound of jobs pushes none of them out, so the 102 of a job that prints, sent again, is still
// ignored rather than answered as one the host does not wait for.
TEST_F(PrintHostTest, ATakenJobStaysKnownWhileAnotherSenderHasMoreJobsTakenThanTheBound)
{
    if (m_skipped) {
        return;
    }
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    const Login_DataDriver* login = Login_DataDriver::instance();
    const QString own = m_service.baseUrl() + QStringLiteral("upload/7-job.zip");
    const QString honest = QStringLiteral("honest-taken");
    ASSERT_NO_FATAL_FAILURE(allow(honest));
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &honest));
    ASSERT_EQ(downloadStarts().size(), 1);

    // Mallory's jobs are allowed a share at a time and answered for as bob's sign-out let them
    // go: each is one a 102 was answered for, as a taken one is.
    DataDriver probe;
    constexpr int perSender = PrintServerSideRequestHandler::MAX_ALLOWED_JOBS_PER_SENDER;
    constexpr int rounds = PrintServerSideRequestHandler::MAX_ALLOWED_JOBS / perSender + 1;
    for (int round = 0; round < rounds; ++round) {
        probe.ApiPost(QStringLiteral("__test/new_day"), QString(), QString());
        for (int i = 0; i < perSender; ++i) {
            m_handler.HandleRequest(request100(QStringLiteral("alice@example.com"),
                QStringLiteral("mallory-desk"),
                QStringLiteral("taken-%1-%2").arg(round).arg(i)));
            ASSERT_EQ(JsonReader::Text(m_sent.sent().last().message, "permission"), QStringLiteral("0"));
        }
        m_handler.ForgetAllowedJobsOf(login->GetAccount(), login->GetChatId());
        for (int i = 0; i < perSender; ++i) {
            const QString uuid = QStringLiteral("taken-%1-%2").arg(round).arg(i);
            m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("mallory-desk"), own, &uuid));
            expectLastToldFailed(
                QStringLiteral("mallory-desk"), uuid, PrintServerSideRequestHandler::REASON_SIGNED_OUT);
        }
    }
    static_assert(rounds * perSender > PrintServerSideRequestHandler::MAX_ALLOWED_JOBS, "more than the bound");

    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &honest));
    EXPECT_EQ(downloadStarts().size(), 1);
    for (const Sent& sent : m_sent.sent()) {
        if (sent.target == QLatin1String("alice-desk")) {
            EXPECT_NE(JsonReader::Text(sent.message, "reason"), PrintServerSideRequestHandler::REASON_NOT_WAITING);
        }
    }
}

// An archive of no declared size holds the room it is capped at only while it downloads: once
// downloaded, its reservation is its size, and an honest job that fits beside it is allowed while
// it prints.
TEST_F(PrintHostTest, ADownloadWithoutDeclaredSizesHoldsItsArchiveOnceDownloaded)
{
    if (m_skipped) {
        return;
    }
    const QString uuid = ownId(QStringLiteral("5a5a0000aaaa0000bbbb0000cccc0001"));
    QString url;
    qint64 archiveBytes = 0;
    ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-undeclared"), &url, &archiveBytes));
    // Room for the capped download and one more grain: not for a second archive at the cap.
    constexpr qint64 CAP = MAX_JOB_ARCHIVE_BYTES;
    m_handler.SetFreeSpaceForTests([](const QString&) {
        return PrintServerSideRequestHandler::SPARE_DISK_BYTES + CAP + PrintServerSideRequestHandler::ROOM_GRAIN_BYTES;
    });
    m_paths.Hold();
    allow(uuid);
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), url, &uuid));
    EXPECT_EQ(m_handler.ReservedBytes(), CAP) << "capped while it downloads";
    const bool printing = ChatTest::WaitFor([this] { return m_paths.Calls().size() == 1; }, WAIT_MS);
    EXPECT_TRUE(printing);
    EXPECT_EQ(m_handler.ReservedBytes(), archiveBytes);
    Json::Value honest = request100(
        QStringLiteral("alice@example.com"), QStringLiteral("carol-desk"), QStringLiteral("honest-beside-it"));
    honest["pageNum"] = 1;
    honest["zip_bytes"] = Json::Int64(CAP);
    honest["unpacked_bytes"] = 4096;
    // It fits the room beside the archive, though not within its share beside alice's job: it
    // waits its turn, and goes once that job has ended.
    m_handler.HandleRequest(honest);
    EXPECT_EQ(JsonReader::Text(m_sent.sent().last().message, "permission"), QStringLiteral("5"));
    EXPECT_EQ(JsonReader::Int(m_sent.sent().last().message, "wait"), 1);
    m_paths.Release();
    EXPECT_TRUE(ChatTest::WaitFor([this] { return m_handler.ReservedBytes() == 0; }, WAIT_MS));
    m_handler.HandleRequest(honest);
    EXPECT_EQ(JsonReader::Text(m_sent.sent().last().message, "permission"), QStringLiteral("0"))
        << JsonReader::Text(m_sent.sent().last().message, "reason").toStdString();
}

// A sender that never answers the download's start of its jobs holds what they wrote and no more:
// five of its small jobs parked here leave an honest job of another sender its room, and its own
// jobs beyond its share of the room wait their turn at the sender (told "wait"), not refused.
TEST_F(PrintHostTest, ASilentSendersParkedJobsHoldTheirOwnBytesAndNoMoreThanTheirShare)
{
    if (m_skipped) {
        return;
    }
    constexpr qint64 MB = 1024 * 1024;
    QString url;
    qint64 archiveBytes = 0;
    ASSERT_NO_FATAL_FAILURE(
        uploadAlicesJob(QStringLiteral("silent-upload"), QStringLiteral("job-silent"), &url, &archiveBytes));
    m_handler.SetFreeSpaceForTests(
        [](const QString&) { return PrintServerSideRequestHandler::SPARE_DISK_BYTES + 300 * MB; });
    const auto ask = [this](const QString& sender, const QString& uuid, qint64 archive) {
        Json::Value request = request100(QStringLiteral("alice@example.com"), sender, uuid);
        request["pageNum"] = 1;
        request["zip_bytes"] = Json::Int64(archive);
        request["unpacked_bytes"] = 4096;
        m_handler.HandleRequest(request);
        return m_sent.sent().last().message;
    };
    const QString silent = QStringLiteral("mallory-desk");
    for (int i = 0; i < 5; ++i) {
        const QString uuid = QStringLiteral("silent-%1").arg(i);
        ASSERT_EQ(JsonReader::Text(ask(silent, uuid, archiveBytes), "permission"), QStringLiteral("0")) << i;
        m_handler.slotHandleDownNetFileTransChatMsg(message102(silent, url, &uuid, true));
    }
    ASSERT_TRUE(ChatTest::WaitFor([this] { return m_handler.ParkedJobCount() == 5; }, WAIT_MS));
    EXPECT_EQ(m_handler.ReservedBytes(), 5 * archiveBytes);

    const Json::Value honest = ask(QStringLiteral("carol-desk"), QStringLiteral("honest-100"), 100 * MB);
    EXPECT_EQ(JsonReader::Text(honest, "permission"), QStringLiteral("0"))
        << JsonReader::Text(honest, "reason").toStdString();
    // Beside its parked jobs, the silent sender's large one is beyond its half of the room: it
    // waits at its sender.
    const Json::Value beyond = ask(silent, QStringLiteral("silent-large"), 200 * MB);
    EXPECT_EQ(JsonReader::Text(beyond, "permission"), QStringLiteral("5"));
    EXPECT_EQ(JsonReader::Text(beyond, "reason"), PrintServerSideRequestHandler::REASON_SENDER_SHARE);
    EXPECT_EQ(JsonReader::Int(beyond, "wait"), 1);
    // A sender with nothing in progress here whose job fits the room, but not beside the jobs the
    // others hold from their requests on, waits for them.
    const Json::Value beside = ask(QStringLiteral("dave-desk"), QStringLiteral("dave-large"), 200 * MB);
    EXPECT_EQ(JsonReader::Text(beside, "permission"), QStringLiteral("5"));
    EXPECT_EQ(JsonReader::Text(beside, "reason"), PrintServerSideRequestHandler::REASON_ROOM_HELD);
    EXPECT_EQ(JsonReader::Int(beside, "wait"), 1);
}

// A sender whose allowed jobs all took their files (downloaded and parked here, in progress) has
// as many again allowed at once, so that over a slow link its next jobs upload while the first
// ones download; its jobs in progress stay within their bound, beyond which one waits its turn.
TEST_F(PrintHostTest, ASendersJobsInProgressLeaveRoomForAsManyAgainAllowed)
{
    if (m_skipped) {
        return;
    }
    constexpr int batch = PrintServerSideRequestHandler::MAX_ALLOWED_JOBS_PER_SENDER;
    static_assert(2 * batch == JobRoomBook::MAX_JOBS_PER_OWNER, "two batches fill the bound");
    QString url;
    qint64 archiveBytes = 0;
    ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(ownUuid(), QStringLiteral("job-batches"), &url, &archiveBytes));
    m_handler.SetFreeSpaceForTests(
        [](const QString&) { return PrintServerSideRequestHandler::SPARE_DISK_BYTES + 300LL * 1024 * 1024; });
    const QString sender = QStringLiteral("alice-desk");
    DataDriver probe;
    const auto ask = [&](const QString& uuid) {
        Json::Value request = request100(QStringLiteral("alice@example.com"), sender, uuid);
        request["pageNum"] = 1;
        request["zip_bytes"] = Json::Int64(archiveBytes);
        request["unpacked_bytes"] = 4096;
        m_handler.HandleRequest(request);
        return m_sent.sent().last().message;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The service allows bob's printer a day's count of jobs: a new day for each batch.
        probe.ApiPost(QStringLiteral("__test/new_day"), QString(), QString());
        QStringList uuids;
        for (int i = 0; i < batch; ++i) {
            uuids << ownUuid();
            const Json::Value answer = ask(uuids.last());
            ASSERT_EQ(JsonReader::Text(answer, "permission"), QStringLiteral("0"))
                << i << " " << JsonReader::Text(answer, "reason").toStdString();
        }
        for (const QString& uuid : qAsConst(uuids)) {
            m_handler.slotHandleDownNetFileTransChatMsg(message102(sender, url, &uuid, true));
        }
        ASSERT_TRUE(ChatTest::WaitFor([&] { return m_handler.ParkedJobCount() == (round + 1) * batch; }, WAIT_MS))
            << m_handler.ParkedJobCount();
        EXPECT_EQ(m_handler.AllowedJobCount(), 0);
    }
    probe.ApiPost(QStringLiteral("__test/new_day"), QString(), QString());
    const Json::Value beyond = ask(ownUuid());
    EXPECT_EQ(JsonReader::Text(beyond, "permission"), QStringLiteral("5"));
    // None of them waits for its file: the reason tells of the jobs it has here, not of waiting ones.
    EXPECT_EQ(JsonReader::Text(beyond, "reason"), PrintServerSideRequestHandler::REASON_SENDER_SHARE);
    EXPECT_EQ(JsonReader::Int(beyond, "wait"), 1);
}

// A sender's requests hold its share of the room from the moment they are allowed, before their
// files come: a burst of them gets its share and waits for the rest; another sender's job that fits
// beside it goes; a second id of the same party gets a share beside the others, not the rest; and an
// honest sender's small job still goes. Only a job larger than the whole room is refused for good.
TEST_F(PrintHostTest, RequestsBeforeTheirFilesHoldTheirSendersShareOfTheRoom)
{
    if (m_skipped) {
        return;
    }
    constexpr qint64 MB = 1024 * 1024;
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    DataDriver probe;
    probe.ApiPost(QStringLiteral("__test/new_day"), QString(), QString());
    m_handler.SetFreeSpaceForTests(
        [](const QString&) { return PrintServerSideRequestHandler::SPARE_DISK_BYTES + 48 * MB; });
    const auto ask = [this](const char* account, const char* sender, const QString& uuid, qint64 archive) {
        Json::Value request = request100(QLatin1String(account), QLatin1String(sender), uuid);
        request["pageNum"] = 1;
        request["zip_bytes"] = Json::Int64(archive);
        request["unpacked_bytes"] = 4096;
        m_handler.HandleRequest(request);
        return m_sent.sent().last().message;
    };
    // How many of a sender's jobs of that size went; the others all wait with that reason.
    const auto burst = [&](const char* account, const char* sender, int jobs, qint64 archive, const QString& reason) {
        int allowed = 0;
        for (int i = 0; i < jobs; ++i) {
            const QString uuid = QStringLiteral("%1-%2-%3").arg(QLatin1String(sender), QLatin1String(account)).arg(i);
            const Json::Value answer = ask(account, sender, uuid, archive);
            if (JsonReader::Text(answer, "permission") == QLatin1String("0")) {
                ++allowed;
                EXPECT_FALSE(answer.isMember("wait"));
                continue;
            }
            EXPECT_EQ(JsonReader::Text(answer, "permission"), QStringLiteral("5")) << uuid.toStdString();
            EXPECT_EQ(JsonReader::Text(answer, "reason"), reason) << uuid.toStdString();
            EXPECT_EQ(JsonReader::Int(answer, "wait"), 1) << uuid.toStdString();
        }
        return allowed;
    };
    const QString share = PrintServerSideRequestHandler::REASON_SENDER_SHARE;
    const QString held = PrintServerSideRequestHandler::REASON_ROOM_HELD;
    // Half of 48 MB to the one sender there is.
    EXPECT_EQ(burst("alice@example.com", "mallory-desk", 8, 6 * MB, share), 4);
    // Beside it: a third of the room to the next.
    EXPECT_EQ(burst("alice@example.com", "carol-desk", 1, 13 * MB, share), 1);
    // A second id of mallory's: its quarter is 12 MB, of which 11 are free.
    EXPECT_EQ(burst("alice@example.com", "mallory-laptop", 3, 6 * MB, held), 1);
    // An honest sender's small job still goes.
    EXPECT_EQ(burst("alice@example.com", "dave-desk", 1, MB, share), 1);
    // Only a job beyond all the room is refused for good, and says so.
    const Json::Value never = ask("alice@example.com", "dave-desk", QStringLiteral("too-large"), 48 * MB + 1);
    EXPECT_EQ(JsonReader::Text(never, "permission"), QStringLiteral("5"));
    EXPECT_EQ(JsonReader::Int(never, "wait", -1), 0);
    EXPECT_TRUE(JsonReader::Text(never, "reason").startsWith(QStringLiteral("主机端磁盘空间不足")));
}

// A command of a job whose uuid is longer than any sender of ours names is not taken and not
// answered (the answer would carry it back): a request allows nothing, a 102 starts nothing.
TEST_F(PrintHostTest, CommandsOfAJobWhoseUuidIsLongerThanASendersAreNotTaken)
{
    if (m_skipped) {
        return;
    }
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    const QString own = m_service.baseUrl() + QStringLiteral("upload/7-job.zip");
    const QString longest(MAX_JOB_UUID_LENGTH, QLatin1Char('a'));
    ASSERT_NO_FATAL_FAILURE(allow(longest));

    // The bound counts bytes: fewer characters than the bound that take more bytes are too long.
    for (const QString& tooLong : { QString(MAX_JOB_UUID_LENGTH + 1, QLatin1Char('b')),
             QString(MAX_JOB_UUID_LENGTH / 3 + 1, QChar(0x4E2D)) }) {
        SCOPED_TRACE(tooLong.toStdString());
        const int before = m_sent.sent().size();
        m_handler.HandleRequest(request100(QStringLiteral("alice@example.com"), QStringLiteral("alice-desk"), tooLong));
        m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &tooLong, true));
        m_handler.slotHandleDownNetFileTransChatMsg(message103(QStringLiteral("alice-desk"), tooLong, false));
        EXPECT_EQ(m_sent.sent().size(), before);
        EXPECT_EQ(m_handler.AllowedJobCount(), 1);
        EXPECT_TRUE(downloadStarts().isEmpty());
    }
    // The longest a sender names is taken.
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), own, &longest));
    ASSERT_EQ(downloadStarts().size(), 1);
    EXPECT_EQ(JsonReader::Text(downloadStarts()[0].message, "uuid"), longest);
    EXPECT_TRUE(ChatTest::WaitFor([this] { return jobEnds(m_sent).size() == 1; }, WAIT_MS));
}

// What a peer's own parked archive takes on the host's disk moves no answer: the room is judged
// from the disk's space outside the jobs in progress, so every free space within one megabyte of
// that space answers alike, whatever blocks the archive, its folder and its entry took.
TEST_F(PrintHostTest, APeersParkedArchiveOnTheDiskMovesNoAnswerForRoom)
{
    if (m_skipped) {
        return;
    }
    constexpr qint64 MB = 1024 * 1024;
    const QString uuid = QStringLiteral("parked-probe");
    QString url;
    qint64 archiveBytes = 0;
    ASSERT_NO_FATAL_FAILURE(uploadAlicesJob(uuid, QStringLiteral("job-probe"), &url, &archiveBytes));
    // A disk whose free space falls by what lies below the job folders and entries, block by block.
    const auto usedBelow = [](const QString& folder) {
        qint64 bytes = 0;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            struct stat info = {};
            if (::lstat(QFile::encodeName(it.next()).constData(), &info) == 0) {
                bytes += qint64(info.st_blocks) * 512;
            }
        }
        return bytes;
    };
    std::atomic<qint64> base { PrintServerSideRequestHandler::SPARE_DISK_BYTES + 320 * MB };
    m_handler.SetFreeSpaceForTests(
        [&, this](const QString&) { return base.load() - usedBelow(jobsFolder()) - usedBelow(entriesFolder()); });
    allow(uuid, archiveBytes, 4096);
    m_handler.slotHandleDownNetFileTransChatMsg(message102(QStringLiteral("alice-desk"), url, &uuid, true));
    ASSERT_TRUE(ChatTest::WaitFor([this] { return m_handler.ParkedJobCount() == 1; }, WAIT_MS));

    // A job of that size goes (0), waits its turn (1), or is refused for good (2).
    const auto answer = [this](qint64 archive) {
        Json::Value request
            = request100(QStringLiteral("alice@example.com"), QStringLiteral("carol-desk"), QStringLiteral("probe"));
        request["pageNum"] = 1;
        request["zip_bytes"] = Json::Int64(archive);
        request["unpacked_bytes"] = 4096;
        bool waits = false;
        return m_handler.RefusalFor(request, &waits).isEmpty() ? 0 : waits ? 1 : 2;
    };
    const qint64 start = base.load();
    for (const qint64 within : { qint64(0), qint64(4096), qint64(8 * 4096), MB / 2, MB - 4096, MB - 1 }) {
        SCOPED_TRACE(within);
        base = start + within;
        // Beside the parked job's owner, a third of the whole room goes at once (its own megabyte
        // held beside the parked one, whatever it wrote), the rest of it waits, and beyond it no
        // job fits.
        EXPECT_EQ(answer(106 * MB), 0);
        EXPECT_EQ(answer(106 * MB + 1), 1);
        EXPECT_EQ(answer(320 * MB), 1);
        EXPECT_EQ(answer(320 * MB + 1), 2);
    }
    m_handler.slotHandleDownNetFileTransChatMsg(message103(QStringLiteral("alice-desk"), uuid, false));
    EXPECT_EQ(m_handler.ParkedJobCount(), 0);
}

// A claim holds room for its job only while its sender is there or nobody else needs the room:
// where another sender's job would wait for room that the claims of a sender who left the chat
// hold, those claims go at once and the job goes; the left sender's jobs stay allowed. While its
// sender is there, or while nobody waits for it, a claim holds.
TEST_F(PrintHostTest, ClaimsOfASenderThatLeftTheChatGoOnceAnotherSendersJobWouldWaitForThem)
{
    if (m_skipped) {
        return;
    }
    constexpr qint64 MB = 1024 * 1024;
    ASSERT_TRUE(hostAs("bob", BOB_PRINTER));
    DataDriver probe;
    probe.ApiPost(QStringLiteral("__test/new_day"), QString(), QString());
    m_handler.SetFreeSpaceForTests(
        [](const QString&) { return PrintServerSideRequestHandler::SPARE_DISK_BYTES + 12 * MB; });
    std::atomic<bool> malloryAway { false };
    QStringList asked;
    std::mutex askedLock;
    m_handler.SetSenderAwayForTests([&](const QString& chatId) {
        const std::lock_guard<std::mutex> locker(askedLock);
        asked << chatId;
        return chatId == QLatin1String("mallory-desk") && malloryAway.load();
    });
    const auto ask = [this](const char* sender, const QString& uuid, qint64 archive) {
        Json::Value request = request100(QStringLiteral("alice@example.com"), QLatin1String(sender), uuid);
        request["pageNum"] = 1;
        request["zip_bytes"] = Json::Int64(archive);
        request["unpacked_bytes"] = 4096;
        m_handler.HandleRequest(request);
        return m_sent.sent().last().message;
    };
    // Mallory's jobs of a megabyte claim half of the room; the next one waits.
    int mallorys = 0;
    while (JsonReader::Text(ask("mallory-desk", QStringLiteral("mallory-%1").arg(mallorys), MB), "permission")
        == QLatin1String("0")) {
        ASSERT_LT(++mallorys, 16);
    }
    EXPECT_EQ(mallorys, 6);
    // Nobody else needs the room: nobody was asked about, whether mallory is there or not.
    malloryAway = true;
    EXPECT_EQ(
        JsonReader::Text(ask("mallory-desk", QStringLiteral("mallory-again"), MB), "permission"), QStringLiteral("5"));
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(m_handler.ReservedBytes(), 0);

    // While mallory is there, carol's job that fits the room but not beside mallory's waits.
    malloryAway = false;
    const QString carols = QStringLiteral("carol-large");
    const Json::Value waiting = ask("carol-desk", carols, 8 * MB);
    EXPECT_EQ(JsonReader::Text(waiting, "permission"), QStringLiteral("5"));
    EXPECT_EQ(JsonReader::Text(waiting, "reason"), PrintServerSideRequestHandler::REASON_ROOM_HELD);
    EXPECT_EQ(JsonReader::Int(waiting, "wait"), 1);
    EXPECT_EQ(asked, QStringList { QStringLiteral("mallory-desk") });

    // Mallory left the chat: asked again, carol's job goes, and mallory's stay allowed.
    malloryAway = true;
    EXPECT_EQ(JsonReader::Text(ask("carol-desk", carols, 8 * MB), "permission"), QStringLiteral("0"));
    EXPECT_EQ(m_handler.AllowedJobCount(), mallorys + 1);
    // Mallory's claims are gone with their room: a sender beside carol has its share again.
    EXPECT_EQ(JsonReader::Text(ask("dave-desk", QStringLiteral("dave-small"), MB), "permission"), QStringLiteral("0"));
}
