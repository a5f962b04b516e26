// The sending side of a network print job: the virtual printer's datagram through the intake,
// the request to the printer host over the real chat service, the host's answer, the upload
// to the print service and command 102; the duplicate, refusal, time-out and upload-failure
// paths. The print service is the local Node one, signed in as alice, whose followed list
// holds Bob's printer 1002 shared from the chat id "bob-desk-0002".
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <functional>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include <json/json.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include "../data/PrinterListDriverFixture.h"
#include "ChatEnvelope.h"
#include "ChatTestSupport.h"
#include "Chat_DataDriver.h"
#include "ChatsClient.h"
#include "DataDriver.h"
#include "DevMode.h"
#include "Follow_DataDriver.h"
#include "JsonReader.h"
#include "HeldJobOwners.h"
#include "Login_DataDriver.h"
#include "PomeloServerProcess.h"
#include "PrintDatagram.h"
#include "PrintJobPacking.h"
#include "PrintQueueModelDriver.h"
#include "PrintRequestActionDataDriver.h"
#include "PrintServiceProcess.h"
#include "ProcessGlobals.h"
#include "FileSizeLimit.h"
#include "FreshProcess.h"
#include "ScopedDataDir.h"
#include "ScriptedHttpServer.h"
#include "SourcePickingSend.h"
#include "SpoolFolder.h"
#include "UdpSocketTable.h"
#include "VirtualPrinterJob.h"
#include "ZipLibrary.h"

using namespace ChatTest;

namespace {

const QString ALICE = QStringLiteral("alice@example.com");
const QString ALICE_CHAT_ID = QStringLiteral("alice-desk-test");
const QString CAROL = QStringLiteral("carol@example.com");
const QString BOB_HOST = QStringLiteral("bob-desk-0002");
constexpr int BOB_PRINTER = 1002;
constexpr int HTTP_GET_TIMEOUT_MS = 10000;
constexpr int DEFAULT_PRINTER_ROW = 3000;

PrintRequestActionDataDriver* driver()
{
    return PrintRequestActionDataDriver::instance();
}

// What the driver tells the user, recorded on the GUI thread.
class UserNotices final : public QObject
{
public:
    UserNotices()
    {
        connect(driver(),
            &PrintRequestActionDataDriver::signal_show_tray_bubble,
            this,
            [this](const QString& text, bool ok) {
                balloons << text;
                if (!ok) {
                    failures << text;
                }
            });
        connect(driver(), &PrintRequestActionDataDriver::signal_connect_fail_sound, this, [this] { ++sounds; });
        connect(driver(), &PrintRequestActionDataDriver::signal_show_waiting_bubble, this, [this](const QString& text) {
            waits << text;
        });
        connect(driver(), &PrintRequestActionDataDriver::signal_waiting_ended, this, [this](const QString& text) {
            endedWaits << text;
        });
    }

    QStringList balloons;
    // The notices of jobs that wait, neither a success nor a failure.
    QStringList waits;
    // The waiting notices no job waits under any more.
    QStringList endedWaits;
    // The balloons that said they tell of a failure.
    QStringList failures;
    int sounds = 0;
};

// Chat messages the upload thread hands to the GUI thread.
class ChatOut final : public QObject
{
public:
    ChatOut()
    {
        connect(driver(),
            &PrintRequestActionDataDriver::signalSendPrintRequestChat,
            this,
            [this](const QString& target, const QString& text) {
                targets << target;
                messages << ParseObject(text);
            });
    }

    QStringList targets;
    QList<Json::Value> messages;
};

void makePrivateFolder(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0700), 0);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

Json::Value request(const QString& uuid, const QString& archive)
{
    Json::Value value(Json::objectValue);
    value["uuid"] = uuid.toStdString();
    value["print_mac"] = BOB_HOST.toStdString();
    value["waitLoop"] = 0;
    value["imgZippath"] = archive.toStdString();
    return value;
}

// Command 1 with cmdUI 2: how the host says a job ended.
Json::Value jobResult(const QString& uuid, const QString& from, int opt)
{
    Json::Value command(Json::objectValue);
    command["cmd"] = 1;
    command["cmdUI"] = 2;
    command["opt"] = opt;
    command["uuid"] = uuid.toStdString();
    command["from"] = from.toStdString();
    return command;
}

// The host's word that it started the job's download (command 1, cmdUI 1).
Json::Value downloadStarted(const QString& uuid, const QString& from)
{
    Json::Value command = jobResult(uuid, from, 1);
    command["cmdUI"] = 1;
    return command;
}

// The host's word that the job waits in its printer's queue (command 1, cmdUI 2, opt 1).
Json::Value waitingNotice(const QString& uuid, const QString& from)
{
    Json::Value command = jobResult(uuid, from, 1);
    command["reason"] = "主机端打印机已暂停（Paused）";
    return command;
}

// The text of command 102 the sender sends for the job once its archive is uploaded.
QString fileReadyText(const QString& uuid)
{
    Json::Value command(Json::objectValue);
    command["cmd"] = 102;
    command["file_url"] = "http://127.0.0.1/upload/job.zip";
    command["uuid"] = uuid.toStdString();
    return ChatEnvelope::CommandText(command);
}

// The state the sender's journal keeps for the job ("pending", "sent"); empty when none.
QString journaled(const QString& dataFolder, const QString& uuid)
{
    QFile file(dataFolder + QStringLiteral("PrintSenderJobs/") + uuid + QStringLiteral(".json"));
    Json::Value entry;
    if (!file.open(QIODevice::ReadOnly) || !JsonReader::ParseObject(file.readAll().toStdString(), &entry)) {
        return QString();
    }
    return JsonReader::Text(entry, "state");
}

// The program ends: the journal's entries become an earlier run's, and the driver forgets its
// sent jobs, as the next run starts knowing only what the journal keeps.
void restartFromJournal(const QString& dataFolder)
{
    const QString folder = dataFolder + QStringLiteral("PrintSenderJobs/");
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile file(folder + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        Json::Value entry;
        ASSERT_TRUE(JsonReader::ParseObject(file.readAll().toStdString(), &entry));
        file.close();
        entry["run"] = "an-earlier-run";
        writeFile(folder + name, QByteArray::fromStdString(Json::FastWriter().write(entry)));
    }
    PrintRequestActionDataDriver::instance()->ForgetSentJobs();
}

// The answers to hosts' starts (command 103) among the messages, as "host uuid print".
QStringList startAnswers(const QStringList& targets, const QList<Json::Value>& messages)
{
    QStringList answers;
    for (int i = 0; i < messages.size(); ++i) {
        if (JsonReader::Int(messages.at(i), "cmd") == 103) {
            answers << QStringLiteral("%1 %2 %3")
                           .arg(targets.at(i), JsonReader::Text(messages.at(i), "uuid"))
                           .arg(JsonReader::Int(messages.at(i), "print", -1));
        }
    }
    return answers;
}

Json::Value answer(const QString& uuid, const QString& permission, const QString& from = BOB_HOST)
{
    Json::Value value(Json::objectValue);
    value["cmd"] = 101;
    value["uuid"] = uuid.toStdString();
    value["permission"] = permission.toStdString();
    if (!from.isEmpty()) { // the chat envelope adds it on the way
        value["from"] = from.toStdString();
    }
    return value;
}

// The program's answer to a datagram, with the answer secret it carries.
QByteArray answerTo(const QByteArray& datagram)
{
    QByteArray key;
    QByteArray secret;
    EXPECT_TRUE(virtualprinter::senderTokenOf(datagram, &key, &secret));
    return virtualprinter::answerFor(secret);
}

class PrintRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(sharedStore(), nullptr);
        PrepareDataFolder();
        // The process's record writes: none of an earlier test's, and short pauses, so that a
        // write made between two tests' services does not hold this test's behind it.
        PrintQueueModelDriver::instance()->DropQueuedWritesForTests();
        PrintQueueModelDriver::instance()->SetRetryPausesForTests(20, 200);
        // The zip library sits beside the test programs.
        m_savedAppDir = g_appDir;
        g_appDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
        ResetZipLibraryForTests();
        if (!m_service.startOrSkip()) {
            return;
        }
        m_root = std::make_unique<ScopedPrintServiceRoot>(m_service.baseUrl());
        ASSERT_TRUE(sharedStore()->SaveUserSetting(1000, ALICE_CHAT_ID));
        ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
        ASSERT_TRUE(Follow_DataDriver::instance()->LoadMyFollowPrinterList());
        setDefaultPrinter(BOB_PRINTER);
        // Commands 100 of the tests without a chat service go to a port that refuses them.
        ASSERT_TRUE(m_noChat.listen(QHostAddress::LocalHost));
        m_noChat.close();
        SetChatServer(m_noChat.serverPort());

        ASSERT_TRUE(m_temp.isValid());
        m_spool = m_temp.path() + QStringLiteral("/netprinter/");
        makePrivateFolder(m_spool);
        driver()->SetSpoolRoot(m_spool);
        driver()->SetTickInterval(0);
        driver()->ClearLastRequest();
        ASSERT_TRUE(driver()->Init(0, 0));
    }

    void TearDown() override
    {
        waitForPacking();
        driver()->SetPackerForTests(nullptr);
        // None of this test's record writes goes on to reach the next test's service.
        PrintQueueModelDriver::instance()->DropQueuedWritesForTests();
        for (const QString& uuid : driver()->PendingTaskIds()) {
            driver()->RemovePendingTask(uuid);
        }
        driver()->SetSpoolRoot(QString());
        driver()->SetSourceOwnerCheck(nullptr);
        driver()->SetClockForTests(nullptr);
        driver()->ForgetSentJobs();
        driver()->SetChatConnected(false);
        // Init routed the permission answers here; the next test routes them itself.
        Chat_DataDriver::instance()->CommandRoutes().SetUiActionHandler(nullptr);
        Chat_DataDriver::instance()->CommandRoutes().SetPermissionAnswerHandler(nullptr);
        Chat_DataDriver::instance()->LogoutChat();
        m_root.reset();
        g_appDir = m_savedAppDir;
        ResetZipLibraryForTests();
    }

    static void setDefaultPrinter(int id)
    {
        Json::Value row(Json::objectValue);
        row["printerId"] = id;
        row["flag"] = 1;
        ASSERT_TRUE(sharedStore()->SaveUserSettingJson(DEFAULT_PRINTER_ROW, row));
    }

    // Runs the virtual printer's stand-in for a new job in the spool folder and catches its
    // datagram on a socket of the test, which acknowledges it as the program does, so a test
    // can deliver, change or replay it. folder receives the job folder.
    QByteArray catchJob(const QStringList& arguments, QString* folder = nullptr)
    {
        QUdpSocket catcher;
        EXPECT_TRUE(catcher.bind(QHostAddress(QHostAddress::LocalHost), 0));
        QProcess process;
        process.start(QStringLiteral(TAVRIN_NETPRINTER_SEND),
            QStringList { QStringLiteral("--spool"), m_spool, QStringLiteral("--dpi"), QStringLiteral("40"),
                QStringLiteral("--port"), QString::number(catcher.localPort()) }
                + arguments);
        EXPECT_TRUE(catcher.hasPendingDatagrams() || catcher.waitForReadyRead(30000));
        const QNetworkDatagram datagram = catcher.receiveDatagram();
        catcher.writeDatagram(answerTo(datagram.data()), datagram.senderAddress(), quint16(datagram.senderPort()));
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        if (folder != nullptr) {
            *folder = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        }
        return datagram.data();
    }

    // catchJob for the printer, as a try of the print scheduler's job whose key (its folder's
    // last part) every try shares.
    QByteArray catchSchedulerJob(const QString& key, int printerId, QString* folder)
    {
        QString made;
        PrintDatagram job = parsePrintDatagram(
            catchJob({ QStringLiteral("--printer-id"), QString::number(printerId) }, &made), m_spool);
        *folder = made.chopped(1) + QStringLiteral("-") + key + QLatin1Char('/');
        EXPECT_TRUE(QDir().rename(made, *folder));
        job.pageImagePath = *folder + QStringLiteral("1.bmp");
        return writePrintDatagram(job);
    }

    // Sends datagram from one socket of the test to the driver's first port (or to ports),
    // lets the driver read it on this thread and returns the replies that socket received.
    static QList<QByteArray> deliver(const QByteArray& datagram, QList<quint16> ports = {})
    {
        if (ports.isEmpty()) {
            ports = { driver()->BoundPort(0) };
        }
        // Bound to 127.0.0.1 exactly, as the virtual printer's socket is.
        QUdpSocket sender;
        EXPECT_TRUE(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
        for (const quint16 port : ports) {
            EXPECT_EQ(sender.writeDatagram(datagram, QHostAddress::LocalHost, port), datagram.size());
        }
        QList<QByteArray> replies;
        (void)QTest::qWaitFor(
            [&] {
                while (sender.hasPendingDatagrams()) {
                    replies << sender.receiveDatagram().data();
                }
                return replies.size() >= ports.size();
            },
            200);
        QCoreApplication::processEvents();
        waitForPacking();
        return replies;
    }

    // Until the jobs being packed are sent on or ended.
    static void waitForPacking()
    {
        EXPECT_TRUE(QTest::qWaitFor([] { return driver()->PackingJobCount() == 0; }, 60000));
        QCoreApplication::processEvents();
    }

    static QList<quint16> bothPorts() { return { driver()->BoundPort(0), driver()->BoundPort(1) }; }

    // The one pending task, taken out; a null value (and a failure) when there is not exactly one.
    static Json::Value takeOnlyTask()
    {
        const QStringList ids = driver()->PendingTaskIds();
        EXPECT_EQ(ids.size(), 1) << ids.join(QLatin1Char(',')).toStdString();
        return ids.size() == 1 ? driver()->TakePendingTask(ids.first()) : Json::Value();
    }

    static Json::Value spoolRecords()
    {
        Json::Value list;
        DataDriver probe;
        EXPECT_TRUE(
            JsonReader::Parse(probe.ApiGet(QStringLiteral("__test/spool"), QString(), QString()).toStdString(), &list));
        return list;
    }

    static Json::Value spoolRecord(const QString& uuid)
    {
        for (const Json::Value& record : spoolRecords()) {
            if (JsonReader::Text(record, "uuid") == uuid) {
                return record;
            }
        }
        return Json::Value();
    }

    QString m_savedAppDir;
    PrintServiceProcess m_service;
    std::unique_ptr<ScopedPrintServiceRoot> m_root;
    QTcpServer m_noChat;
    QTemporaryDir m_temp;
    QString m_spool;
};

// Connects a chat client and waits until the service let it in.
bool enter(ChatsClient& client, RecordingChatsHandler& sink)
{
    if (client.Connect(&sink) != 0 || !WaitFor([&] { return sink.count(QStringLiteral("connected")) >= 1; })) {
        return false;
    }
    client.Entry();
    return WaitFor([&] { return client.IsEntered(); });
}

QByteArray httpGet(const QString& url)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(HTTP_GET_TIMEOUT_MS, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(reply->isFinished()) << "no answer from " << url.toStdString();
    const QByteArray body
        = reply->isFinished() && reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return body;
}

} // namespace

// ---- the whole road through the chat service ------------------------------------------

TEST_F(PrintRequestTest, JobReachesTheHostAndIsUploadedAfterItsAnswer)
{
    PomeloServerProcess chat;
    if (!chat.startOrSkip(false)) {
        return;
    }
    SetChatServer(chat.port());
    RecordingChatsHandler hostSink;
    ChatsClient host("bob@example.com", BOB_HOST.toStdString(), Chat_DataDriver::CHAT_ROOM_ID);
    ASSERT_TRUE(enter(host, hostSink));
    UserNotices notices;

    // Command 1 goes where the UI hub sends it.
    Chat_DataDriver::instance()->CommandRoutes().SetUiActionHandler(
        [](Json::Value command) { driver()->HandleJobResult(command); });

    // The commands the host received for one job. Requests that earlier tests left waiting
    // for the chat service may reach the host first.
    const auto commandsFor = [&hostSink](const QString& uuid) {
        QList<Json::Value> found;
        for (const Json::Value& command : hostSink.commands()) {
            if (JsonReader::Text(command, "uuid") == uuid) {
                found << command;
            }
        }
        return found;
    };

    // Both ports receive the datagram, and acknowledge it; one request goes out.
    QString folder;
    const QByteArray datagram = catchJob({ QStringLiteral("--pages"),
                                             QStringLiteral("2"),
                                             QStringLiteral("--printer-id"),
                                             QString::number(BOB_PRINTER),
                                             QStringLiteral("--document"),
                                             QStringLiteral("Report #3 报告.docx") },
        &folder);
    EXPECT_EQ(deliver(datagram, bothPorts()), (QList<QByteArray> { answerTo(datagram), answerTo(datagram) }));
    ASSERT_EQ(driver()->PendingTaskIds().size(), 1);
    const QString uuid = driver()->PendingTaskIds().first();
    ASSERT_TRUE(WaitFor([&] { return commandsFor(uuid).size() == 1; }));
    QTest::qWait(300);
    ASSERT_EQ(commandsFor(uuid).size(), 1);
    const Json::Value sent = commandsFor(uuid).at(0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(uuid).hasMatch()) << uuid.toStdString();
    EXPECT_EQ(JsonReader::Int(sent, "cmd"), 100);
    EXPECT_EQ(JsonReader::Text(sent, "from"), ALICE_CHAT_ID);
    EXPECT_EQ(JsonReader::Text(sent, "print_mac"), BOB_HOST);
    EXPECT_EQ(JsonReader::Int(sent, "printer_id"), BOB_PRINTER);
    EXPECT_EQ(JsonReader::Text(sent, "printer_email"), QStringLiteral("bob@example.com"));
    // The printer sends a "#" in the name as the full-width "＃".
    EXPECT_EQ(JsonReader::Text(sent, "fFilename"), QStringLiteral("Report ＃3 报告.docx"));
    EXPECT_EQ(JsonReader::Text(sent, "fEmail"), ALICE);
    EXPECT_EQ(JsonReader::Int(sent, "pageNum"), 2);
    EXPECT_EQ(JsonReader::Int(sent, "totalPage"), 2);
    const QString archive = JsonReader::Text(sent, "imgZippath");
    EXPECT_EQ(archive, platform::spoolFolderKey(folder).chopped(1) + QStringLiteral(".zip"));
    EXPECT_FALSE(QFile::exists(folder));
    QFile archiveFile(archive);
    ASSERT_TRUE(archiveFile.open(QIODevice::ReadOnly));
    const QByteArray archiveBytes = archiveFile.readAll();
    archiveFile.close();
    ASSERT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(uuid), "status") == 1; }));
    EXPECT_EQ(driver()->PendingTaskIds(), QStringList { uuid });

    // "0": the archive goes to the print service and the host learns where to fetch it.
    ASSERT_TRUE(host.SendPrivate(
        Chat_DataDriver::EncryptChatMsg(Styled(answer(uuid, QStringLiteral("0"), QString()))).toStdString(),
        ALICE_CHAT_ID.toStdString()));
    ASSERT_TRUE(WaitFor([&] { return commandsFor(uuid).size() == 2; }));
    const Json::Value fileReady = commandsFor(uuid).at(1);
    EXPECT_EQ(JsonReader::Int(fileReady, "cmd"), 102);
    EXPECT_EQ(JsonReader::Text(fileReady, "uuid"), uuid);
    const QString fileUrl = JsonReader::Text(fileReady, "file_url");
    EXPECT_TRUE(fileUrl.startsWith(m_service.baseUrl() + QStringLiteral("upload/"))) << fileUrl.toStdString();
    EXPECT_EQ(httpGet(fileUrl), archiveBytes);
    EXPECT_FALSE(QFile::exists(archive));
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_TRUE(notices.balloons.contains(PrintRequestActionDataDriver::UPLOAD_STARTED_MESSAGE));

    // The host's result of the job is shown once.
    Json::Value result(Json::objectValue);
    result["cmd"] = 1;
    result["cmdUI"] = 2;
    result["opt"] = 2;
    result["uuid"] = uuid.toStdString();
    result["reason"] = "";
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(host.SendPrivate(
            Chat_DataDriver::EncryptChatMsg(Styled(result)).toStdString(), ALICE_CHAT_ID.toStdString()));
    }
    ASSERT_TRUE(WaitFor([&] { return notices.balloons.contains(PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE); }));

    // A refusal is shown, and its archive is not kept.
    deliver(catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }));
    ASSERT_EQ(driver()->PendingTaskIds().size(), 1);
    const QString secondUuid = driver()->PendingTaskIds().first();
    ASSERT_TRUE(WaitFor([&] { return commandsFor(secondUuid).size() == 1; }));
    const Json::Value second = commandsFor(secondUuid).at(0);
    ASSERT_TRUE(host.SendPrivate(Chat_DataDriver::EncryptChatMsg(
                                     Styled(answer(JsonReader::Text(second, "uuid"), QStringLiteral("1"), QString())))
                                     .toStdString(),
        ALICE_CHAT_ID.toStdString()));
    ASSERT_TRUE(WaitFor([&] { return notices.balloons.contains(QStringLiteral("你没有打印权限")); }));
    EXPECT_TRUE(notices.failures.contains(QStringLiteral("你没有打印权限")));
    EXPECT_FALSE(QFile::exists(JsonReader::Text(second, "imgZippath")));
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(JsonReader::Text(second, "uuid")), "status") == 3; }));
    QTest::qWait(300);
    EXPECT_EQ(commandsFor(uuid).size() + commandsFor(secondUuid).size(), 3);
    EXPECT_EQ(notices.balloons.count(PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE), 1);
    EXPECT_FALSE(notices.failures.contains(PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE));
    host.Disconnect();
}

// ---- intake -----------------------------------------------------------------------------

TEST_F(PrintRequestTest, JobPrintedWhileSignedOutIsHandledOnceSignedIn)
{
    QString folder;
    const QByteArray datagram = catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }, &folder);
    Login_DataDriver::instance()->ResetUser();
    // Not answered: the virtual printer holds the job and tries it again.
    EXPECT_TRUE(deliver(datagram).isEmpty());
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_TRUE(QFile::exists(folder));
    // A warning of the running log (once a minute at most), never an [Info] line.
    QFile runningLog(g_dataDir + QStringLiteral("LOG_TEXT/test_log.kz"));
    if (runningLog.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(runningLog.readAll().contains("[Info]@HandlePrintRequest#not login"));
    }

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    deliver(datagram);
    const Json::Value task = takeOnlyTask();
    EXPECT_EQ(JsonReader::Int(task, "printer_id"), BOB_PRINTER);
    EXPECT_FALSE(QFile::exists(folder));

    // The same datagram again, and another datagram for the same job folder: duplicates,
    // answered but not taken again.
    EXPECT_EQ(deliver(datagram), QList<QByteArray> { answerTo(datagram) });
    PrintDatagram changed = parsePrintDatagram(datagram, m_spool);
    changed.documentName = QStringLiteral("other name");
    EXPECT_EQ(deliver(writePrintDatagram(changed)), QList<QByteArray> { answerTo(datagram) });
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
}

TEST_F(PrintRequestTest, PrinterLookupUsesTheIdOrTheDefaultAndTellsTheUserWhenThereIsNone)
{
    struct Case
    {
        int printerId;
        int defaultPrinter; // row 3000; 0 names no printer
        QString message; // empty: the job is sent to Bob's printer
        bool waits; // the message tells of a job that waits, not of a failure
    };
    const Case cases[] = {
        { BOB_PRINTER, 0, QString(), false },
        { 0, BOB_PRINTER, QString(), false },
        { 4242, BOB_PRINTER, PrintRequestActionDataDriver::PRINTER_NOT_FOUND_MESSAGE, false },
        { 0, 0, PrintRequestActionDataDriver::NO_DEFAULT_PRINTER_WAIT_MESSAGE, true },
        // A default printer is stored, but none of the login's lists holds it: the login has no
        // default printer, and the job waits for one.
        { 0, 4242, PrintRequestActionDataDriver::NO_DEFAULT_PRINTER_WAIT_MESSAGE, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.printerId).arg(c.defaultPrinter).toStdString());
        setDefaultPrinter(c.defaultPrinter);
        UserNotices notices;
        QString folder;
        const QByteArray datagram
            = catchJob({ QStringLiteral("--printer-id"), QString::number(c.printerId) }, &folder);
        deliver(datagram);
        if (c.message.isEmpty()) {
            EXPECT_EQ(JsonReader::Text(takeOnlyTask(), "print_mac"), BOB_HOST);
        } else {
            EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
            EXPECT_EQ(c.waits ? notices.waits : notices.failures, QStringList { c.message });
            EXPECT_EQ(notices.balloons.size() + notices.waits.size(), 1);
            EXPECT_FALSE(QFile::exists(folder)); // the job ends here
        }
    }
}

TEST_F(PrintRequestTest, OversizedRecordTakesTheCopiesOfTheDatagram)
{
    // Two pages printed three times: six images. The record claims one copy.
    struct Case
    {
        quint16 dmSize;
        int pageNum;
    };
    const Case cases[] = {
        { 501, 2 }, // not a real record: size 220, copies 3 from the datagram
        { 300, 6 }, // kept as it came: one copy, so six pages
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dmSize);
        PrintDatagram job = parsePrintDatagram(
            catchJob({ QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--copies"), QStringLiteral("3"),
                QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }),
            m_spool);
        ASSERT_EQ(job.result, PrintDatagram::Result::Accepted);
        platform::DEVMODEW record = platform::readDevMode(job.devMode);
        record.dmSize = c.dmSize;
        record.dmCopies = 1;
        job.devMode = platform::writeDevMode(record);
        job.copies = 3;
        deliver(writePrintDatagram(job));
        EXPECT_EQ(JsonReader::Int(takeOnlyTask(), "pageNum"), c.pageNum);
    }
}

TEST_F(PrintRequestTest, FoldersOutsideTheSpoolFolderAreNeitherPackedNorDeleted)
{
    const QString outside = m_temp.path() + QStringLiteral("/Documents/");
    makePrivateFolder(outside);
    writeFile(outside + QStringLiteral("1.bmp"), "not a page");
    const QString linked = m_spool + QStringLiteral("linked");
    ASSERT_TRUE(QFile::link(outside, linked));

    UserNotices notices;
    PrintDatagram job
        = parsePrintDatagram(catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }), m_spool);
    // A bad page count in a linked folder deletes nothing either.
    for (const QString& pageImage :
        { outside + QStringLiteral("1.bmp"), linked + QStringLiteral("/1.bmp"), linked + QStringLiteral("/0.bmp") }) {
        SCOPED_TRACE(pageImage.toStdString());
        job.pageImagePath = pageImage;
        deliver(writePrintDatagram(job));
        EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
        EXPECT_TRUE(QFile::exists(outside + QStringLiteral("1.bmp")));
    }
    EXPECT_TRUE(spoolRecords().empty());
    EXPECT_TRUE(notices.balloons.isEmpty());
}

TEST_F(PrintRequestTest, FailedPackingSendsNothingDeletesTheJobAndRecordsItFailed)
{
    UserNotices notices;
    QString folder;
    const QByteArray datagram = catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }, &folder);
    // Something already stands where the archive would go.
    const QString archive = platform::spoolFolderKey(folder).chopped(1) + QStringLiteral(".zip");
    ASSERT_TRUE(QDir().mkpath(archive + QStringLiteral("/x")));
    deliver(datagram);
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_FALSE(QFile::exists(folder));
    EXPECT_TRUE(QFile::exists(archive + QStringLiteral("/x"))); // not ours to delete
    EXPECT_EQ(notices.balloons,
        (QStringList { PrintJobPacking::START_MESSAGE, PrintJobPacking::FAILURE_MESSAGE }));
    ASSERT_TRUE(WaitFor([&] { return spoolRecords().size() == 1 && JsonReader::Int(spoolRecords()[0], "status") == 3; }));
}

TEST_F(PrintRequestTest, JobWithABadPageCountIsDeletedAndShownOnce)
{
    PrintDatagram job
        = parsePrintDatagram(catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }), m_spool);
    ASSERT_EQ(job.result, PrintDatagram::Result::Accepted);
    const QString folder = job.spoolFolder;
    for (const char* image : { "0.bmp", "2001.bmp", "x.bmp" }) {
        SCOPED_TRACE(image);
        makePrivateFolder(folder);
        writeFile(folder + QStringLiteral("1.bmp"), "page");
        UserNotices notices;
        job.pageImagePath = folder + QLatin1String(image);
        // Both copies arrive; the second finds the folder gone.
        EXPECT_EQ(deliver(writePrintDatagram(job), bothPorts()).size(), 2);
        EXPECT_FALSE(QFile::exists(folder));
        EXPECT_EQ(notices.balloons, QStringList { PrintRequestActionDataDriver::BAD_JOB_MESSAGE });
        EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    }
}

// A job the virtual printer refused: its user is told once, as a failure, with the reason and
// the limit; a refusal without the intake key is neither told nor answered.
TEST_F(PrintRequestTest, ARefusalOfTheVirtualPrinterIsToldOnceWithItsReason)
{
    QString error;
    const QString key = virtualprinter::readIntakeKey(m_spool, &error);
    ASSERT_FALSE(key.isEmpty()) << error.toStdString();
    const QString token = virtualprinter::senderToken(key);
    virtualprinter::JobRefusal refusal;
    refusal.reason = virtualprinter::Refusal::TooManyPages;
    refusal.count = 2500;
    refusal.document = QStringLiteral("相册.pdf");
    const QByteArray datagram = virtualprinter::refusalDatagram(refusal, token);
    const QByteArray answer = virtualprinter::answerFor(token.section(QLatin1Char(':'), 1).toLatin1());

    UserNotices notices;
    EXPECT_EQ(deliver(datagram, bothPorts()), (QList<QByteArray> { answer, answer }));
    EXPECT_EQ(deliver(datagram), QList<QByteArray> { answer }); // sent again: answered, not told
    ASSERT_EQ(notices.failures.size(), 1);
    const QString told = notices.failures.first();
    for (const QString& part : { QStringLiteral("“相册.pdf”无法打印"), QStringLiteral("2500 页"),
             QStringLiteral("最多 2000 页") }) {
        EXPECT_TRUE(told.contains(part)) << told.toStdString();
    }
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());

    EXPECT_TRUE(deliver(virtualprinter::refusalDatagram(refusal, virtualprinter::senderToken(virtualprinter::newSecret())))
                    .isEmpty());
    EXPECT_EQ(notices.failures.size(), 1);

    // Every reason names the document (or "此文件") and tells something of its own.
    QSet<QString> texts;
    for (const virtualprinter::Refusal reason : { virtualprinter::Refusal::TooManyPages,
             virtualprinter::Refusal::Unreadable,
             virtualprinter::Refusal::Locked,
             virtualprinter::Refusal::NoPages,
             virtualprinter::Refusal::PageTooLarge,
             virtualprinter::Refusal::NoRoom,
             virtualprinter::Refusal::TooLargeForUpload,
             virtualprinter::Refusal::NotPdf,
             virtualprinter::Refusal::Failed }) {
        virtualprinter::JobRefusal unnamed;
        unnamed.reason = reason;
        unnamed.count = 7;
        const QString text = PrintRequestActionDataDriver::VirtualPrinterRefusalMessage(unnamed);
        EXPECT_TRUE(text.startsWith(QStringLiteral("此文件无法打印："))) << text.toStdString();
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 9);

    // The room and the upload refusals with their figures: what the pages need and the room
    // there is, or the least the archive takes, the limit and what fits.
    virtualprinter::JobRefusal room;
    room.reason = virtualprinter::Refusal::NoRoom;
    room.count = 2000;
    room.bytes = (13080LL << 20) + 1;
    room.limit = (2048LL << 20) + (1 << 19);
    const QString roomText = PrintRequestActionDataDriver::VirtualPrinterRefusalMessage(room);
    for (const QString& part :
        { QStringLiteral("2000 页"), QStringLiteral("需要 13081 MB"), QStringLiteral("只剩 2048 MB") }) {
        EXPECT_TRUE(roomText.contains(part)) << roomText.toStdString();
    }
    virtualprinter::JobRefusal upload;
    upload.reason = virtualprinter::Refusal::TooLargeForUpload;
    upload.count = 2000;
    upload.bytes = 512LL << 20;
    upload.limit = 256LL << 20;
    const QString uploadText = PrintRequestActionDataDriver::VirtualPrinterRefusalMessage(upload);
    for (const QString& part : { QStringLiteral("此文件无法打印：此文件共 2000 页，压缩后约 512 MB"),
             QStringLiteral("（由其中 8 页估算）"), // an older printer's: from its 8 samples
             QStringLiteral("最多接收 256 MB"),
             QStringLiteral("每次最多可发送约 1000 页") }) {
        EXPECT_TRUE(uploadText.contains(part)) << uploadText.toStdString();
    }
    // The pages the figure is estimated from, and the largest figures a refusal carries, as they are.
    upload.estimatedFrom = 506;
    EXPECT_TRUE(PrintRequestActionDataDriver::VirtualPrinterRefusalMessage(upload).contains(
        QStringLiteral("压缩后约 512 MB（由其中 506 页估算）")));
    upload.bytes = virtualprinter::MAX_FIGURE;
    upload.limit = virtualprinter::MAX_FIGURE;
    const QString largest = PrintRequestActionDataDriver::VirtualPrinterRefusalMessage(upload);
    EXPECT_TRUE(largest.contains(QStringLiteral("最多接收 953674316406.2 MB"))) << largest.toStdString();
    EXPECT_FALSE(largest.contains(QLatin1Char('-'))) << largest.toStdString();

    // A failure tells its cause, in short and as plain text.
    virtualprinter::JobRefusal failed;
    failed.cause = QStringLiteral("Ghostscript exit code 1:\u202e Error: /undefined") + QString(200, QLatin1Char('x'));
    const QString text = PrintRequestActionDataDriver::VirtualPrinterRefusalMessage(failed);
    EXPECT_TRUE(text.startsWith(QStringLiteral("此文件无法打印：虚拟打印机未能处理此文件（Ghostscript exit code 1: Error: /undefined")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("）。请稍后重新打印。"))) << text.toStdString();
    EXPECT_LE(text.size(), 140);
    // A page that could not be drawn is the file's own fault: the user is told to mend the file,
    // not to print it again later.
    virtualprinter::JobRefusal undrawable;
    undrawable.document = QStringLiteral("plan.pdf");
    undrawable.count = 2;
    undrawable.cause = QStringLiteral("Ghostscript could not draw page 2: Failed to open file");
    const QString undrawableText = PrintRequestActionDataDriver::VirtualPrinterRefusalMessage(undrawable);
    EXPECT_EQ(undrawableText,
        QStringLiteral("“plan.pdf”无法打印：文件第 2 页无法绘制（Ghostscript could not draw page 2: Failed to open "
                       "file）。请修复文件，或重新导出为 PDF 后再打印。"));
}

TEST_F(PrintRequestTest, DatagramForAFolderNotThereYetLeavesTheJobToItsNextDatagram)
{
    QString folder;
    const QByteArray datagram = catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }, &folder);
    const QString aside = m_temp.path() + QStringLiteral("/aside");
    ASSERT_TRUE(QDir().rename(folder, aside));
    EXPECT_TRUE(deliver(datagram).isEmpty()); // left to the virtual printer's next try
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());

    ASSERT_TRUE(QDir().rename(aside, folder));
    deliver(datagram);
    EXPECT_EQ(JsonReader::Int(takeOnlyTask(), "printer_id"), BOB_PRINTER);
}

TEST_F(PrintRequestTest, AJobIsAnsweredBeforeItIsPackedSoItsSenderNeverGivesUpOnIt)
{
    // The virtual printer's sender waits a short time for the answer, and packing takes longer.
    constexpr int ACK_WAIT_MS = 1500;
    const ScopedDataDir data;
    std::atomic<int> packed { 0 };
    QString journaledWhilePacked;
    driver()->SetPackerForTests([&](const PrintJobPacking::Job& job, const Json::Value& printerConfig,
                                    Json::Value* request) {
            // A run cut off now leaves the next one a job to close.
            journaledWhilePacked = journaled(data.path(), JsonReader::Text(*request, "uuid"));
            QThread::msleep(ACK_WAIT_MS + 2000);
            ++packed;
            return PrintJobPacking::Pack(job, printerConfig, request);
        });
    QProcess sender;
    sender.start(QStringLiteral(TAVRIN_NETPRINTER_SEND),
        { QStringLiteral("--spool"), m_spool, QStringLiteral("--dpi"), QStringLiteral("40"), QStringLiteral("--pages"),
            QStringLiteral("2"), QStringLiteral("--printer-id"), QString::number(BOB_PRINTER), QStringLiteral("--port"),
            QString::number(driver()->BoundPort(0)), QStringLiteral("--port"), QString::number(driver()->BoundPort(1)),
            QStringLiteral("--ack-wait"), QString::number(ACK_WAIT_MS) });
    // The event loop runs on while the job is packed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sender.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(sender.exitCode(), 0);
    const QString stderrText = QString::fromUtf8(sender.readAllStandardError());
    EXPECT_FALSE(stderrText.contains(QStringLiteral("no answer"))) << stderrText.toStdString();
    const QString folder = QString::fromUtf8(sender.readAllStandardOutput()).trimmed();
    EXPECT_TRUE(QFile::exists(folder)); // answered, not packed yet

    // Taken once, packed once, sent on once, with its record.
    waitForPacking();
    EXPECT_EQ(packed.load(), 1);
    // Kept as packing: its record is not added yet.
    EXPECT_EQ(journaledWhilePacked, QStringLiteral("packing"));
    const Json::Value task = takeOnlyTask();
    EXPECT_EQ(JsonReader::Int(task, "pageNum"), 2);
    EXPECT_TRUE(QFile::exists(JsonReader::Text(task, "imgZippath")));
    EXPECT_FALSE(QFile::exists(folder));
    ASSERT_TRUE(WaitFor([&] { return spoolRecords().size() == 1; }));
    QFile::remove(JsonReader::Text(task, "imgZippath"));
}

TEST_F(PrintRequestTest, TakenJobsAreForgottenAfterTheirTimeAndTheOldestGoesAtTheCap)
{
    qint64 now = 1000;
    driver()->SetClockForTests([&now] { return now; });
    PrintDatagram job
        = parsePrintDatagram(catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }), m_spool);
    ASSERT_EQ(job.result, PrintDatagram::Result::Accepted);
    // Delivers job n in a folder of its own, with a bad page count, which ends it as soon as it
    // is taken (its folder deleted). True when it was taken anew, false when it was known.
    const auto takenAnew = [&](int n) {
        const QString folder = m_spool + QStringLiteral("taken-%1/").arg(n);
        makePrivateFolder(folder);
        writeFile(folder + QStringLiteral("1.bmp"), "page");
        job.pageImagePath = folder + QStringLiteral("0.bmp");
        EXPECT_EQ(deliver(writePrintDatagram(job)), QList<QByteArray> { answerTo(writePrintDatagram(job)) });
        const bool anew = !QFile::exists(folder);
        QDir(folder).removeRecursively();
        return anew;
    };
    EXPECT_TRUE(takenAnew(0));
    now += PrintRequestActionDataDriver::TAKEN_JOB_LIFETIME_MS - 1;
    EXPECT_FALSE(takenAnew(0));
    now += 1;
    EXPECT_TRUE(takenAnew(0));

    for (int n = 1; n < PrintRequestActionDataDriver::MAX_TAKEN_JOBS; ++n) {
        now += 1;
        ASSERT_TRUE(takenAnew(n)) << n;
    }
    // One more than the cap: the oldest, job 0, is forgotten, and only that one.
    now += 1;
    EXPECT_TRUE(takenAnew(PrintRequestActionDataDriver::MAX_TAKEN_JOBS));
    EXPECT_FALSE(takenAnew(1));
    EXPECT_TRUE(takenAnew(0));
}

TEST_F(PrintRequestTest, AFloodIsReadInBoundedPassesThatLeaveTheEventLoopToOthers)
{
    // Datagrams of the right form from a socket that is not the user's: each costs an owner check.
    int checked = 0;
    driver()->SetSourceOwnerCheck([&checked](const QHostAddress&, quint16) {
        ++checked;
        return false;
    });
    constexpr int TOTAL = 150;
    QUdpSocket flood;
    ASSERT_TRUE(flood.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QString error;
    const QByteArray token = virtualprinter::senderToken(virtualprinter::readIntakeKey(m_spool, &error)).toLatin1();
    for (int i = 0; i < TOTAL; ++i) {
        ASSERT_GT(flood.writeDatagram(QByteArray("netprinter#0#a#b#") + token + "#flood " + QByteArray::number(i),
                      QHostAddress::LocalHost,
                      driver()->BoundPort(0)),
            0);
    }
    // A timer of the window, due on every pass of the event loop, notes how far the intake got.
    QList<int> seen;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] { seen << checked; });
    timer.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return checked == TOTAL; }, 10000));
    timer.stop();
    seen << checked;
    int largestStep = seen.first();
    for (int i = 1; i < seen.size(); ++i) {
        largestStep = std::max(largestStep, seen.at(i) - seen.at(i - 1));
    }
    EXPECT_LE(largestStep, 2 * PrintRequestActionDataDriver::MAX_DATAGRAMS_PER_PASS);
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
}

// ---- answers and time-out ---------------------------------------------------------------

TEST_F(PrintRequestTest, UnansweredRequestsTimeOutOnTheirOwnTick)
{
    UserNotices notices;
    ChatOut chatOut;
    const QString first = QStringLiteral("11111111111111111111111111111111");
    const QString second = QStringLiteral("22222222222222222222222222222222");
    const QString firstArchive = m_spool + QStringLiteral("first.zip");
    const QString secondArchive = m_spool + QStringLiteral("second.zip");
    writeFile(firstArchive, "PK first");
    writeFile(secondArchive, "PK second");

    driver()->AddPendingTask(request(first, firstArchive));
    PrintQueueModelDriver::instance()->CommitFromRequest(request(second, secondArchive));
    for (int i = 0; i < 10; ++i) {
        driver()->TimeoutTick();
    }
    driver()->AddPendingTask(request(second, secondArchive));
    for (int i = 0; i < 20; ++i) {
        driver()->TimeoutTick();
    }
    // The first has waited its 30 ticks and is still answered in time.
    EXPECT_EQ(driver()->PendingTaskIds(), (QStringList { first, second }));
    driver()->HandleResponce(answer(first, QStringLiteral("0")));
    ASSERT_TRUE(WaitFor([&] { return chatOut.messages.size() == 1; }));
    EXPECT_EQ(JsonReader::Int(chatOut.messages.at(0), "cmd"), 102);
    EXPECT_EQ(JsonReader::Int(chatOut.messages.at(0), "answers_start"), 1) << "the host waits for its answer";
    EXPECT_EQ(chatOut.targets, QStringList { BOB_HOST });

    for (int i = 0; i < 10; ++i) {
        driver()->TimeoutTick();
    }
    EXPECT_EQ(driver()->PendingTaskIds(), QStringList { second });
    EXPECT_EQ(notices.sounds, 0);
    driver()->TimeoutTick();
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_EQ(notices.balloons.count(PrintRequestActionDataDriver::TIMEOUT_MESSAGE), 1);
    EXPECT_EQ(notices.failures, QStringList { PrintRequestActionDataDriver::TIMEOUT_MESSAGE });
    EXPECT_EQ(notices.sounds, 1);
    EXPECT_FALSE(QFile::exists(secondArchive));
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(second), "status") == 3; }));

    // Too late: the job has ended; no answer uploads or tells the user anything more.
    notices.balloons.clear();
    driver()->HandleResponce(answer(second, QStringLiteral("0")));
    driver()->HandleResponce(answer(second, QStringLiteral("1")));
    QTest::qWait(200);
    EXPECT_EQ(chatOut.messages.size(), 1);
    EXPECT_TRUE(notices.balloons.isEmpty());
}

TEST_F(PrintRequestTest, AnswersOtherThanZeroAreShownAndOnlyTheHostMayAnswer)
{
    const struct
    {
        const char* permission;
        const char* message;
    } cases[] = {
        { "1", "你没有打印权限" },
        { "2", "目标打印机不存在" },
        { "3", "主机端的每日打印额度已用完" },
        { "4", "主机端暂时无法确认打印权限，请稍后重新打印。" },
        { "5", "打印失败：主机端磁盘空间不足：此任务需要 900 MB" }, // with the host's reason
        { "9", "打印权限验证出现异常" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.permission);
        UserNotices notices;
        const QString uuid = QStringLiteral("3333333333333333333333333333333") + QLatin1String(c.permission);
        const QString archive = m_spool + uuid + QStringLiteral(".zip");
        writeFile(archive, "PK");
        driver()->AddPendingTask(request(uuid, archive));
        PrintQueueModelDriver::instance()->CommitFromRequest(request(uuid, archive));

        // Another chat user cannot answer for the host.
        driver()->HandleResponce(answer(uuid, QStringLiteral("0"), QStringLiteral("mallory-desk")));
        EXPECT_EQ(driver()->PendingTaskIds(), QStringList { uuid });

        Json::Value refusal = answer(uuid, QLatin1String(c.permission));
        refusal["reason"] = "主机端磁盘空间不足：此任务需要 900 MB，主机端只有 120 MB 可用\n";
        driver()->HandleResponce(refusal);
        ASSERT_TRUE(WaitFor([&] { return !notices.balloons.isEmpty(); }));
        EXPECT_TRUE(notices.balloons.at(0).startsWith(QString::fromUtf8(c.message)))
            << notices.balloons.at(0).toStdString();
        EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
        EXPECT_FALSE(QFile::exists(archive));
        EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(uuid), "status") == 3; }));
    }
}

// A job the host cannot take yet because this side's jobs before it fill its share there (its
// answer says "wait", or an older host's reason says its waiting jobs are full) is no failure: it
// waits its turn here, its user told so once, is asked for again until the host takes it, and
// then goes as any allowed job.
TEST_F(PrintRequestTest, AJobBeyondTheHostsShareWaitsItsTurnAndGoesOnceTheHostTakesIt)
{
    UserNotices notices;
    ChatOut chatOut;
    const QString uuid = QStringLiteral("7777777777777777777777777777777a");
    const QString archive = m_spool + uuid + QStringLiteral(".zip");
    writeFile(archive, "PK");
    driver()->AddPendingTask(request(uuid, archive));
    PrintQueueModelDriver::instance()->CommitFromRequest(request(uuid, archive));

    Json::Value olderHost = answer(uuid, QStringLiteral("5"));
    olderHost["reason"] = "已有 16 个打印任务在等待主机端接收，请等它们开始打印后再发送";
    Json::Value full = answer(uuid, QStringLiteral("5"));
    full["reason"] = "此发送端在主机端的打印任务已占满它的份额，请等前面的任务打印完后再发送";
    full["wait"] = 1;
    int asked = 0;
    for (const Json::Value& wait : { olderHost, full, full }) {
        driver()->HandleResponce(wait);
        EXPECT_EQ(driver()->PendingTaskIds(), QStringList { uuid });
        // Longer than a request waits for its answer: a job waiting its turn never times out.
        for (int i = 0; i <= PrintRequestActionDataDriver::MAX_WAIT_TICKS && chatOut.messages.size() == asked; ++i) {
            driver()->TimeoutTick();
        }
        ASSERT_EQ(chatOut.messages.size(), ++asked);
        const Json::Value again = chatOut.messages.last();
        EXPECT_EQ(chatOut.targets.last(), BOB_HOST);
        EXPECT_EQ(JsonReader::Int(again, "cmd"), 100);
        EXPECT_EQ(JsonReader::Text(again, "uuid"), uuid);
        EXPECT_FALSE(again.isMember("turnWait") || again.isMember("waitLoop"));
    }
    EXPECT_TRUE(notices.failures.isEmpty()) << notices.failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(notices.waits, QStringList { PrintRequestActionDataDriver::TURN_WAIT_MESSAGE }) << "told once";
    EXPECT_TRUE(QFile::exists(archive));
    EXPECT_NE(JsonReader::Int(spoolRecord(uuid), "status"), 3);

    // Its turn: it goes as any allowed job, and no job waits its turn any more.
    driver()->HandleResponce(answer(uuid, QStringLiteral("0")));
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_EQ(notices.endedWaits, QStringList { PrintRequestActionDataDriver::TURN_WAIT_MESSAGE });
    EXPECT_TRUE(WaitFor([&] { return chatOut.messages.size() == asked + 1; }));
    EXPECT_EQ(JsonReader::Int(chatOut.messages.last(), "cmd"), 102);

    // A job of a login that is not signed in waits on unasked: nothing goes under another login.
    const QString alices = QStringLiteral("7777777777777777777777777777777b");
    Json::Value ofAlice = request(alices, m_spool + alices + QStringLiteral(".zip"));
    ofAlice["fEmail"] = ALICE.toStdString();
    driver()->AddPendingTask(ofAlice);
    full["uuid"] = alices.toStdString();
    driver()->HandleResponce(full);
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    const int sent = chatOut.messages.size();
    for (int i = 0; i < 2 * PrintRequestActionDataDriver::TURN_ASK_TICKS; ++i) {
        driver()->TimeoutTick();
    }
    EXPECT_EQ(chatOut.messages.size(), sent);
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    for (int i = 0; i < PrintRequestActionDataDriver::TURN_ASK_TICKS; ++i) {
        driver()->TimeoutTick();
    }
    ASSERT_EQ(chatOut.messages.size(), sent + 1);
    EXPECT_EQ(JsonReader::Text(chatOut.messages.last(), "uuid"), alices);
}

// The jobs of one login that wait their turn tell it once while any of them waits (again only
// once none did); a start or an end at their host asks for them there at once, not at the next
// ask; and a job waits a day from its print at most, however late its host answers each ask.
TEST_F(PrintRequestTest, JobsWaitingTheirTurnAreToldOnceAskedAtOnceAndWaitADayFromTheirPrint)
{
    UserNotices notices;
    ChatOut chatOut;
    qint64 now = 1000;
    driver()->SetClockForTests([&now] { return now; });
    const QString reason = QStringLiteral("主机端的磁盘空间暂时被其他打印任务占用，此任务排队等它们打印完后发送");
    const auto waitTurn = [&reason](const QString& uuid) {
        Json::Value wait = answer(uuid, QStringLiteral("5"));
        wait["reason"] = reason.toStdString();
        wait["wait"] = 1;
        driver()->HandleResponce(wait);
    };
    QStringList uuids;
    const auto print = [&](char last) {
        const QString uuid = QStringLiteral("8888888888888888888888888888888") + QLatin1Char(last);
        const QString archive = m_spool + uuid + QStringLiteral(".zip");
        writeFile(archive, "PK");
        driver()->AddPendingTask(request(uuid, archive));
        PrintQueueModelDriver::instance()->CommitFromRequest(request(uuid, archive));
        uuids << uuid;
    };
    for (const char last : { 'a', 'b', 'c' }) {
        print(last);
    }
    for (int i = 0; i < 3; ++i) {
        waitTurn(uuids.at(i));
    }
    EXPECT_EQ(notices.waits, QStringList { PrintRequestActionDataDriver::TURN_WAIT_MESSAGE }) << "told once";

    // Another job's download starts there: all three are asked for at once.
    const auto asks = [&chatOut] {
        QStringList asked;
        for (const Json::Value& message : chatOut.messages) {
            if (JsonReader::Int(message, "cmd") == 100) {
                EXPECT_FALSE(message.isMember("sinceMs") || message.isMember("toldTurn"));
                asked << JsonReader::Text(message, "uuid");
            }
        }
        asked.sort();
        return asked;
    };
    driver()->HandleDownloadStarted(downloadStarted(QStringLiteral("elsewhere"), BOB_HOST));
    EXPECT_EQ(asks(), uuids);
    // One ends; the others still wait, and the notice stays.
    driver()->HandleResponce(answer(uuids.at(0), QStringLiteral("1")));
    EXPECT_TRUE(notices.endedWaits.isEmpty());
    // The host answers each ask late, "wait" again, for a day after their print.
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i + 1 < PrintRequestActionDataDriver::MAX_WAIT_TICKS; ++i) {
            driver()->TimeoutTick();
        }
        waitTurn(uuids.at(1));
        waitTurn(uuids.at(2));
        now += PrintRequestActionDataDriver::SENT_JOB_LIFETIME_MS / 4;
        // Asked again at once as an end of a job there comes.
        const int before = asks().size();
        driver()->HandleJobResult(jobResult(QStringLiteral("elsewhere"), BOB_HOST, 2));
        EXPECT_EQ(asks().size(), before + 2);
    }
    EXPECT_EQ(notices.waits.size(), 1) << "told once";
    EXPECT_EQ(driver()->PendingTaskIds().size(), 2);
    driver()->TimeoutTick();
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_EQ(notices.failures.count(PrintRequestActionDataDriver::HostRefusalMessage(reason)), 2)
        << notices.failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(notices.endedWaits, QStringList { PrintRequestActionDataDriver::TURN_WAIT_MESSAGE });
    // None waits now: the next that does is told again.
    print('d');
    waitTurn(uuids.at(3));
    EXPECT_EQ(notices.waits.size(), 2);
}

// A start or an end at the host that comes while a job's ask is on its way (its first or a later
// one) may free the room the host's answer was judged without: a "wait" in that answer asks again
// at once, once per such start or end, not at the next ask. A "wait" with none meanwhile waits
// for the next ask.
TEST_F(PrintRequestTest, AJobAskedWhileRoomFreedAtItsHostIsAskedAgainAtOnceWhenToldToWait)
{
    UserNotices notices;
    ChatOut chatOut;
    const auto waitTurn = [](const QString& uuid) {
        Json::Value wait = answer(uuid, QStringLiteral("5"));
        wait["reason"] = "此发送端在主机端的打印任务已占满它的份额，请等前面的任务打印完后再发送";
        wait["wait"] = 1;
        driver()->HandleResponce(wait);
    };
    const auto asksOf = [&chatOut](const QString& uuid) {
        int asks = 0;
        for (const Json::Value& message : chatOut.messages) {
            if (JsonReader::Int(message, "cmd") == 100 && JsonReader::Text(message, "uuid") == uuid) {
                EXPECT_FALSE(message.isMember("askAgain"));
                ++asks;
            }
        }
        return asks;
    };
    const struct
    {
        const char* name;
        bool waitedBefore; // its ask on the way is an ask again, not its first
        std::function<void()> meanwhile; // what comes while it is asked
        int asksAtOnce; // asks at its "wait" answer
    } cases[] = {
        { "first ask, a job ended there",
            false,
            [] { driver()->HandleJobResult(jobResult(QStringLiteral("ended"), BOB_HOST, 2)); },
            1 },
        { "asked again, a download started there",
            true,
            [] { driver()->HandleDownloadStarted(downloadStarted(QStringLiteral("started"), BOB_HOST)); },
            1 },
        { "asked again, a job ended at another host",
            true,
            [] { driver()->HandleJobResult(jobResult(QStringLiteral("ended"), QStringLiteral("other-host"), 2)); },
            0 },
        { "asked again, nothing came", true, [] {}, 0 },
    };
    char last = 'a';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString uuid = QStringLiteral("9999999999999999999999999999999") + QLatin1Char(last++);
        const QString archive = m_spool + uuid + QStringLiteral(".zip");
        writeFile(archive, "PK");
        driver()->AddPendingTask(request(uuid, archive));
        PrintQueueModelDriver::instance()->CommitFromRequest(request(uuid, archive));
        if (c.waitedBefore) {
            waitTurn(uuid);
            for (int i = 0; i < PrintRequestActionDataDriver::TURN_ASK_TICKS; ++i) {
                driver()->TimeoutTick();
            }
            ASSERT_EQ(asksOf(uuid), 1);
        }
        const int before = asksOf(uuid);
        c.meanwhile();
        EXPECT_EQ(asksOf(uuid), before) << "its ask is still on its way";
        waitTurn(uuid);
        EXPECT_EQ(asksOf(uuid), before + c.asksAtOnce);
        // Once only: the next "wait" waits for the next ask.
        waitTurn(uuid);
        EXPECT_EQ(asksOf(uuid), before + c.asksAtOnce);
        for (int i = 0; i + 1 < PrintRequestActionDataDriver::TURN_ASK_TICKS; ++i) {
            driver()->TimeoutTick();
        }
        EXPECT_EQ(asksOf(uuid), before + c.asksAtOnce);
        driver()->TimeoutTick();
        EXPECT_EQ(asksOf(uuid), before + c.asksAtOnce + 1);
        // Ended here by a refusal (no upload of its own outlasts the test).
        driver()->HandleResponce(answer(uuid, QStringLiteral("1")));
        EXPECT_FALSE(driver()->PendingTaskIds().contains(uuid));
    }
    EXPECT_EQ(notices.failures.size(), static_cast<int>(std::size(cases)));
    EXPECT_EQ(notices.failures.count(PrintRequestActionDataDriver::PermissionMessage(QStringLiteral("1"))),
        notices.failures.size())
        << notices.failures.join(QLatin1Char('\n')).toStdString();
}

// ---- upload -----------------------------------------------------------------------------

TEST(PrintRequestUpload, FileUrlIsRewrittenToTheServiceRoot)
{
    const QString root = QStringLiteral("http://print.example/");
    const struct
    {
        const char* reply;
        const char* sent;
    } cases[] = {
        { "https://cdn.example/data/www/upload/job.zip", "http://print.example/upload/job.zip" },
        { "www/upload/a/b.zip", "http://print.example/upload/a/b.zip" },
        { "http://files.example/job.zip", "http://files.example/job.zip" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrintRequestActionDataDriver::RewriteFileUrl(QString::fromUtf8(c.reply), root), QString::fromUtf8(c.sent))
            << c.reply;
    }
}

TEST_F(PrintRequestTest, FailedUploadsAreShownAndMarkTheJobFailed)
{
    ScriptedHttpServer web;
    ASSERT_TRUE(web.start());
    ScriptedHttpServer::Reply uploadReply;
    web.setHandler([&uploadReply](const ScriptedHttpServer::Request& request) {
        return request.path == "/index/upload" ? uploadReply : ScriptedHttpServer::Reply::json(R"({"status":0})");
    });
    const ScopedPrintServiceRoot webRoot(web.baseUrl()); // alice stays signed in

    struct Case
    {
        const char* name;
        ScriptedHttpServer::Reply reply;
        bool archive;
        const char* message; // how the shown text begins
    };
    const Case cases[] = {
        { "not JSON",
            ScriptedHttpServer::Reply::json("<html>busy</html>", 502),
            true,
            "打印失败：打印服务出错（状态 502）" },
        { "refused",
            ScriptedHttpServer::Reply::json(R"({"status":500,"file_url":"www/upload/a.zip"})"),
            true,
            "打印失败：打印服务出错（状态 500）" },
        { "answer cut short",
            ScriptedHttpServer::Reply::json(R"({"status":200,"file_url":"www/up)"),
            true,
            "打印数据发送失败" },
        { "too large for the service",
            ScriptedHttpServer::Reply::json(R"({"status":400,"info":"File too large"})", 400),
            true,
            "打印失败：打印文件太大" },
        { "too large for a proxy",
            ScriptedHttpServer::Reply::json("<html>413</html>", 413),
            true,
            "打印失败：打印文件太大" },
        { "too large, said in the answer",
            ScriptedHttpServer::Reply::json(R"({"status":413})"),
            true,
            "打印失败：打印文件太大" },
        { "refused for another reason",
            ScriptedHttpServer::Reply::json(R"({"status":400,"info":"没有上传文件"})", 400),
            true,
            "打印失败：打印服务拒绝接收打印数据（没有上传文件）" },
        { "answer broken off",
            ScriptedHttpServer::Reply::json(R"({"status":200,"file_u)"),
            true,
            "打印数据发送失败，请检查网络后重新打印。" },
        { "short address",
            ScriptedHttpServer::Reply::json(R"({"status":200,"file_url":"a.zi"})"),
            true,
            "打印失败：打印服务的回答中没有文件地址" },
        { "no archive",
            ScriptedHttpServer::Reply::json(R"({"status":200,"file_url":"www/upload/a.zip"})"),
            false,
            "打印失败：打印文件已不在本机" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uploadReply = c.reply;
        UserNotices notices;
        const int before = web.requests().size();
        const QString uuid = QStringLiteral("44444444444444444444444444444444");
        const QString archive = m_spool + QStringLiteral("job.zip");
        if (c.archive) {
            writeFile(archive, "PK job");
        }
        EXPECT_FALSE(driver()->UploadFileTransViaWeb(uuid, archive, ALICE, request(uuid, archive)));
        EXPECT_FALSE(QFile::exists(archive));
        ASSERT_TRUE(WaitFor([&] { return !notices.balloons.isEmpty(); }));
        ASSERT_EQ(notices.balloons.size(), 1);
        EXPECT_TRUE(notices.balloons.at(0).startsWith(QString::fromUtf8(c.message)))
            << notices.balloons.at(0).toStdString();
        ASSERT_TRUE(web.waitForRequests(before + (c.archive ? 2 : 1)));
        const QList<ScriptedHttpServer::Request> seen = web.requests().mid(before);
        EXPECT_EQ(seen.first().path, QByteArray(c.archive ? "/index/upload" : "/spool/update/"));
        if (c.archive) { // the upload carries the login's token
            EXPECT_TRUE(seen.first().header("Authorization").startsWith("Token  "));
        }
        EXPECT_EQ(seen.last().path, QByteArray("/spool/update/"));
        EXPECT_TRUE(seen.last().body.contains("status=3")) << seen.last().body.toStdString();
    }

    // Only an upload that got no answer at all is the network's.
    {
        const ScopedPrintServiceRoot gone(QStringLiteral("http://127.0.0.1:1/"));
        UserNotices notices;
        const QString uuid = QStringLiteral("44444444444444444444444444444445");
        const QString archive = m_spool + QStringLiteral("job.zip");
        writeFile(archive, "PK job");
        EXPECT_FALSE(driver()->UploadFileTransViaWeb(uuid, archive, ALICE, request(uuid, archive)));
        ASSERT_TRUE(WaitFor([&] { return !notices.balloons.isEmpty(); }));
        EXPECT_EQ(notices.balloons, QStringList { PrintRequestActionDataDriver::UPLOAD_FAILED_MESSAGE });
    }
}


// ---- who may send a datagram ------------------------------------------------------------

TEST_F(PrintRequestTest, DatagramsAreTakenAndAcknowledgedOnlyFromSocketsOfTheUser)
{
    enum class Source
    {
        Open, // a socket of this process bound to 127.0.0.1 that is still there
        Gone, // closed before the driver reads the datagram
        Wildcard, // a socket of the user, but bound to 0.0.0.0: another user could have sent
        OtherUser, // the socket table says another user owns it
    };
    const struct
    {
        const char* name;
        Source source;
    } cases[] = { { "open", Source::Open }, { "gone", Source::Gone }, { "wildcard", Source::Wildcard },
        { "other user", Source::OtherUser } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserNotices notices;
        QString folder;
        const QByteArray datagram
            = catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }, &folder);
        // The real table, as the program reads it, with the other user's case handed to another
        // uid; every lookup is recorded, to check it asks for the sender.
        QList<QPair<QHostAddress, quint16>> asked;
        driver()->SetSourceOwnerCheck([&](const QHostAddress& source, quint16 port) {
            asked.append({ source, port });
            QVector<platform::UdpSocketEntry> table = platform::udpSockets();
            for (platform::UdpSocketEntry& entry : table) {
                if (entry.port == port && c.source == Source::OtherUser) {
                    entry.uid = ::geteuid() + 1;
                }
            }
            return platform::isUdpSourceOwnedBy(table, source, port, ::geteuid());
        });
        auto sender = std::make_unique<QUdpSocket>();
        ASSERT_TRUE(sender->bind(
            QHostAddress(c.source == Source::Wildcard ? QHostAddress::AnyIPv4 : QHostAddress::LocalHost), 0));
        const quint16 senderPort = sender->localPort();
        ASSERT_EQ(sender->writeDatagram(datagram, QHostAddress::LocalHost, driver()->BoundPort(0)), datagram.size());
        if (c.source == Source::Gone) {
            sender.reset();
        }
        QList<QByteArray> replies;
        (void)QTest::qWaitFor(
            [&] {
                while (sender && sender->hasPendingDatagrams()) {
                    replies << sender->receiveDatagram().data();
                }
                return !asked.isEmpty() && !replies.isEmpty();
            },
            300);
        waitForPacking();
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.first().first, QHostAddress(QHostAddress::LocalHost));
        EXPECT_EQ(asked.first().second, senderPort);
        if (c.source == Source::Open) {
            EXPECT_EQ(replies, QList<QByteArray> { answerTo(datagram) });
            EXPECT_EQ(JsonReader::Int(takeOnlyTask(), "printer_id"), BOB_PRINTER);
        } else {
            // Dropped with nothing else done: no answer, no job, the folder and no notice.
            EXPECT_TRUE(replies.isEmpty());
            EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
            EXPECT_TRUE(QFile::exists(folder));
            EXPECT_TRUE(notices.balloons.isEmpty());
        }
        driver()->SetSourceOwnerCheck(nullptr);
    }
}

TEST_F(PrintRequestTest, AJobDatagramAnotherUserSendsFromTheProgramsOwnAddressAndPortIsNotActedOn)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "binds a socket as another user, which needs root";
    }
    UserNotices notices;
    QString folder;
    const QByteArray datagram = catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }, &folder);
    // The other user binds the intake's port on 127.0.0.2 (no clash) and sends the job, with a
    // key of its own, giving each datagram 127.0.0.1 as its source (IP_PKTINFO): it arrives
    // from the program's own socket, which the kernel names as the user's.
    const quint16 port = driver()->BoundPort(0);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in self {};
    self.sin_family = AF_INET;
    self.sin_port = htons(port);
    self.sin_addr.s_addr = htonl(0x7f000002U);
    ASSERT_EQ(::seteuid(65534), 0);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0;
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_TRUE(bound);
    QByteArray key;
    QByteArray secret;
    ASSERT_TRUE(virtualprinter::senderTokenOf(datagram, &key, &secret));
    for (QByteArray forged : { datagram, datagram }) {
        forged.replace(key, virtualprinter::newSecret().toLatin1());
        ASSERT_EQ(
            sendWithPickedSource(fd, forged.constData(), size_t(forged.size()), INADDR_LOOPBACK, port), forged.size());
    }
    QTest::qWait(300);
    QCoreApplication::processEvents();
    waitForPacking();
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_TRUE(QFile::exists(folder));
    EXPECT_TRUE(notices.balloons.isEmpty());

    // The user's own datagram is still taken, while the other user's socket stays.
    EXPECT_EQ(deliver(datagram), QList<QByteArray> { answerTo(datagram) });
    EXPECT_EQ(JsonReader::Int(takeOnlyTask(), "printer_id"), BOB_PRINTER);
    ::close(fd);
}

TEST_F(PrintRequestTest, TheIntakeKeyAnotherWriterReplacedOrDeletedIsPutBack)
{
    QString error;
    const QString own = virtualprinter::readIntakeKey(m_spool, &error);
    ASSERT_FALSE(own.isEmpty()) << error.toStdString();
    const QString keyFile = m_spool + QLatin1String(virtualprinter::INTAKE_KEY_FILE);
    for (const bool deleted : { false, true }) {
        SCOPED_TRACE(deleted ? "deleted" : "replaced");
        if (deleted) {
            ASSERT_TRUE(QFile::remove(keyFile));
        } else {
            ASSERT_TRUE(virtualprinter::writeIntakeKey(m_spool, virtualprinter::newSecret(), &error));
        }
        driver()->KeepIntakeKey();
        EXPECT_EQ(virtualprinter::readIntakeKey(m_spool, &error).toStdString(), own.toStdString());
        // The virtual printer's next try reads it and is taken.
        const QByteArray datagram = catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) });
        EXPECT_EQ(deliver(datagram), QList<QByteArray> { answerTo(datagram) });
        EXPECT_EQ(JsonReader::Int(takeOnlyTask(), "printer_id"), BOB_PRINTER);
    }
}

TEST_F(PrintRequestTest, ANewTryOfATakenJobIsAnsweredAndDroppedNotSentTwice)
{
    // The print scheduler's tries of one job share the job id at the end of their folder's name.
    const auto schedulerJob
        = [this](const QString& key, QString* folder) { return catchSchedulerJob(key, BOB_PRINTER, folder); };
    QString first;
    const QByteArray firstJob = schedulerJob(QStringLiteral("cups77"), &first);
    EXPECT_EQ(deliver(firstJob), QList<QByteArray> { answerTo(firstJob) });
    EXPECT_EQ(JsonReader::Int(takeOnlyTask(), "printer_id"), BOB_PRINTER);
    EXPECT_FALSE(QFile::exists(first));

    // Only the answer got lost: the scheduler tries again with new pages.
    UserNotices notices;
    QString retry;
    const QByteArray retryJob = schedulerJob(QStringLiteral("cups77"), &retry);
    EXPECT_EQ(deliver(retryJob), QList<QByteArray> { answerTo(retryJob) });
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_FALSE(QFile::exists(retry));
    EXPECT_TRUE(notices.balloons.isEmpty());

    // Another job of the scheduler is a job of its own.
    QString other;
    deliver(schedulerJob(QStringLiteral("cups78"), &other));
    EXPECT_EQ(JsonReader::Int(takeOnlyTask(), "printer_id"), BOB_PRINTER);
}

// A job that names no printer while its user has no default one yet, or a printer no list holds,
// is read but not sent: its sender is told so (it holds or ends the job in the print scheduler,
// never as printed), the user once, and its next try is taken once there is a printer for it.
TEST_F(PrintRequestTest, AJobWithoutAPrinterIsAnsweredNotSentAndItsNextTryIsTakenOnceThereIsOne)
{
    const auto notSent = [](const QByteArray& datagram, virtualprinter::NotSent why) {
        QByteArray key;
        QByteArray secret;
        EXPECT_TRUE(virtualprinter::senderTokenOf(datagram, &key, &secret));
        return virtualprinter::notSentAnswerFor(secret, why);
    };
    setDefaultPrinter(0);
    EXPECT_FALSE(PrintRequestActionDataDriver::HasDefaultPrinter());
    UserNotices notices;
    QString first;
    const QByteArray firstTry = catchSchedulerJob(QStringLiteral("cups90"), 0, &first);
    const QByteArray waits = notSent(firstTry, virtualprinter::NotSent::NoDefaultPrinter);
    // Both copies are answered so; the user is told once.
    EXPECT_EQ(deliver(firstTry, bothPorts()), (QList<QByteArray> { waits, waits }));
    EXPECT_EQ(notices.waits, QStringList { PrintRequestActionDataDriver::NO_DEFAULT_PRINTER_WAIT_MESSAGE });
    EXPECT_TRUE(notices.balloons.isEmpty());
    EXPECT_TRUE(
        virtualprinter::HELD_FOR_PRINTER_MESSAGE.contains(PrintRequestActionDataDriver::NO_DEFAULT_PRINTER_MESSAGE));
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_FALSE(QFile::exists(first));
    // It waits as the job of the login it was printed under.
    EXPECT_EQ(HeldJobOwners().OwnerOf(QStringLiteral("cups90")), ALICE);

    // The user chose a default printer and the scheduler released the job: its next try goes.
    setDefaultPrinter(BOB_PRINTER);
    EXPECT_TRUE(PrintRequestActionDataDriver::HasDefaultPrinter());
    QString retry;
    const QByteArray nextTry = catchSchedulerJob(QStringLiteral("cups90"), 0, &retry);
    EXPECT_EQ(deliver(nextTry), QList<QByteArray> { answerTo(nextTry) });
    EXPECT_EQ(JsonReader::Int(takeOnlyTask(), "printer_id"), BOB_PRINTER);
    // The wait it was told of is over.
    EXPECT_EQ(notices.endedWaits, QStringList { PrintRequestActionDataDriver::NO_DEFAULT_PRINTER_WAIT_MESSAGE });

    // One released for another login that signed out before it came back waits for that login
    // again, and this one is not told of it here; its own (named in another case) takes it.
    ASSERT_TRUE(HeldJobOwners().Keep(QStringLiteral("cups93"), CAROL, QDateTime::currentMSecsSinceEpoch()));
    ASSERT_TRUE(HeldJobOwners().Keep(QStringLiteral("cups94"), QStringLiteral(" Alice@Example.com"), 1));
    QString others;
    const QByteArray othersJob = catchSchedulerJob(QStringLiteral("cups93"), 0, &others);
    EXPECT_EQ(deliver(othersJob), QList<QByteArray> { notSent(othersJob, virtualprinter::NotSent::NoDefaultPrinter) });
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_FALSE(QFile::exists(others));
    EXPECT_EQ(notices.waits.size(), 1);
    EXPECT_EQ(HeldJobOwners().OwnerOf(QStringLiteral("cups93")), CAROL);
    QString own;
    const QByteArray ownJob = catchSchedulerJob(QStringLiteral("cups94"), 0, &own);
    EXPECT_EQ(deliver(ownJob), QList<QByteArray> { answerTo(ownJob) });
    EXPECT_EQ(JsonReader::Int(takeOnlyTask(), "printer_id"), BOB_PRINTER);

    // A queue whose printer is in none of the lists: the job ends with the reason.
    QString gone;
    const QByteArray goneJob = catchSchedulerJob(QStringLiteral("cups91"), 4242, &gone);
    EXPECT_EQ(deliver(goneJob), QList<QByteArray> { notSent(goneJob, virtualprinter::NotSent::PrinterGone) });
    EXPECT_EQ(notices.balloons.last(), PrintRequestActionDataDriver::PRINTER_NOT_FOUND_MESSAGE);
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_FALSE(QFile::exists(gone));

    // A job for the default printer while none of the login's lists holds the stored default
    // waits as one without a default printer does, as the job of its login.
    setDefaultPrinter(4242);
    QString noneOfHers;
    const QByteArray noneOfHersJob = catchSchedulerJob(QStringLiteral("cups92"), 0, &noneOfHers);
    EXPECT_EQ(deliver(noneOfHersJob),
        QList<QByteArray> { notSent(noneOfHersJob, virtualprinter::NotSent::NoDefaultPrinter) });
    EXPECT_EQ(HeldJobOwners().OwnerOf(QStringLiteral("cups92")), ALICE);
}

// Alice chose a default printer; carol signs in on the same desktop user and prints: the one
// stored default is in none of carol's lists, so carol has none. Her job waits, held, for her
// own, and goes once she chose one, as her first print would.
TEST_F(PrintRequestTest, AStoredDefaultInNoneOfTheLoginsListsIsNoDefaultOfThatLogin)
{
    const auto loadLists = [] {
        Follow_DataDriver* follow = Follow_DataDriver::instance();
        return follow->LoadMyFollowPrinterList() && follow->LoadMyLanPrinterList()
            && follow->LoadMyDepartmentPrinterList();
    };
    const auto notSent = [](const QByteArray& datagram) {
        QByteArray key;
        QByteArray secret;
        EXPECT_TRUE(virtualprinter::senderTokenOf(datagram, &key, &secret));
        return virtualprinter::notSentAnswerFor(secret, virtualprinter::NotSent::NoDefaultPrinter);
    };
    constexpr int ALICE_PRINTER = 1001; // in carol's lists, not in alice's
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    ASSERT_TRUE(loadLists());
    UserNotices notices;
    QString folder;
    const QByteArray firstTry = catchSchedulerJob(QStringLiteral("cups95"), 0, &folder);
    EXPECT_EQ(deliver(firstTry), QList<QByteArray> { notSent(firstTry) });
    EXPECT_EQ(notices.waits, QStringList { PrintRequestActionDataDriver::NO_DEFAULT_PRINTER_WAIT_MESSAGE });
    EXPECT_TRUE(notices.failures.isEmpty());
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_EQ(HeldJobOwners().OwnerOf(QStringLiteral("cups95")), CAROL);
    EXPECT_FALSE(PrintRequestActionDataDriver::HasDefaultPrinter());

    setDefaultPrinter(ALICE_PRINTER);
    EXPECT_TRUE(PrintRequestActionDataDriver::HasDefaultPrinter());
    QString retry;
    const QByteArray nextTry = catchSchedulerJob(QStringLiteral("cups95"), 0, &retry);
    EXPECT_EQ(deliver(nextTry), QList<QByteArray> { answerTo(nextTry) });
    EXPECT_EQ(JsonReader::Int(takeOnlyTask(), "printer_id"), ALICE_PRINTER);

    // Alice's lists back for the tests that follow.
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    ASSERT_TRUE(loadLists());
}

// A held job goes to a default the login chose itself whatever its host does now, and to one
// its printer list picked (a login that printed before choosing) only once that printer's host
// is online: a first print does not leave for a machine that is off. A chosen default whose
// printer has no host releases the job, which is then told its printer is gone instead of
// waiting for a default it has.
TEST_F(PrintRequestTest, AHeldJobGoesToAPickedDefaultOnlyOnceItsHostIsOnline)
{
    PomeloServerProcess chat;
    if (!chat.startOrSkip(false)) {
        return;
    }
    SetChatServer(chat.port());
    const auto saveDefault = [](const char* chosenBy) {
        Json::Value row(Json::objectValue);
        row["printerId"] = BOB_PRINTER;
        row["flag"] = "Follow";
        if (chosenBy != nullptr) {
            row[Follow_DataDriver::DEFAULT_CHOSEN_BY] = chosenBy;
        }
        return sharedStore()->SaveUserSettingJson(DEFAULT_PRINTER_ROW, row);
    };
    struct Case
    {
        const char* name;
        const char* chosenBy; // nullptr: a row written before rows said who chose
        bool goesWhileAway;
    };
    const Case cases[] = {
        { "chosen by the login", "alice@example.com", true },
        { "chosen by the login, written otherwise", " Alice@Example.COM", true },
        { "a row that does not say", nullptr, true },
        { "picked by the list", "", false },
        { "chosen by another login", "carol@example.com", false },
    };
    Chat_DataDriver* chatDriver = Chat_DataDriver::instance();
    const auto serviceSays = [chatDriver](Chat_DataDriver::Presence presence) {
        return WaitFor([&] { return chatDriver->ProbeTarget(BOB_HOST) == presence; });
    };
    // Bob's machine has no session: the service said so.
    ASSERT_TRUE(serviceSays(Chat_DataDriver::Presence::Offline));
    for (const Case& c : cases) {
        ASSERT_TRUE(saveDefault(c.chosenBy)) << c.name;
        EXPECT_EQ(PrintRequestActionDataDriver::HasDefaultPrinter(), c.goesWhileAway) << c.name;
    }
    // Picked by the list while its host is away: the login is told what the job waits for, the
    // printer's name (the service's text) as plain text on one line.
    DataDriver service;
    int status = 0;
    service.ApiPost(QStringLiteral("__test/printer"),
        QStringLiteral("id=%1").arg(BOB_PRINTER) + QStringLiteral("&print_name=Bob%E2%80%AE%27s%0Aprinter"),
        QString(),
        &status);
    ASSERT_EQ(status, 200);
    ASSERT_TRUE(Follow_DataDriver::instance()->LoadMyFollowPrinterList());
    UserNotices notices;
    ASSERT_TRUE(saveDefault(""));
    driver()->TellHeldJobsWaitForDefaultPrinter();
    ASSERT_EQ(notices.waits.size(), 1);
    const QString told = notices.waits.first();
    EXPECT_TRUE(told.contains(QStringLiteral("“Bob's printer”")) && told.contains(QStringLiteral("主机端现在不在线")))
        << told.toStdString();

    // Bob's machine comes online: said once, and every such default takes the job.
    // The answer comes on the chat thread: the signal reaches this thread's receiver queued.
    QStringList online;
    QObject onlineReceiver;
    QObject::connect(chatDriver, &Chat_DataDriver::signal_TargetOnline, &onlineReceiver, [&online](const QString& id) {
        online << id;
    });
    RecordingChatsHandler hostSink;
    ChatsClient host("bob@example.com", BOB_HOST.toStdString(), Chat_DataDriver::CHAT_ROOM_ID);
    ASSERT_TRUE(enter(host, hostSink));
    ASSERT_TRUE(serviceSays(Chat_DataDriver::Presence::Online));
    EXPECT_TRUE(WaitFor([&] { return online.contains(BOB_HOST); }));
    for (const Case& c : cases) {
        ASSERT_TRUE(saveDefault(c.chosenBy)) << c.name;
        EXPECT_TRUE(PrintRequestActionDataDriver::HasDefaultPrinter()) << c.name;
    }
    // What asked is a heartbeat, which a peer takes from its own chat id only.
    bool heartbeat = false;
    for (const Json::Value& command : hostSink.commands()) {
        heartbeat = heartbeat
            || (Chat_DataDriver::CommandNumber(command, "cmd") == 10000
                && JsonReader::Text(command, "from") == ALICE_CHAT_ID);
    }
    EXPECT_TRUE(heartbeat);
    host.Disconnect();

    // Bob's printer names no host any more: chosen, the job goes and is told its printer is
    // gone; picked by the list, it stays held.
    service.ApiPost(
        QStringLiteral("__test/printer"), QStringLiteral("id=%1&print_mid=").arg(BOB_PRINTER), QString(), &status);
    ASSERT_EQ(status, 200);
    ASSERT_TRUE(Follow_DataDriver::instance()->LoadMyFollowPrinterList());
    ASSERT_TRUE(saveDefault(""));
    EXPECT_FALSE(PrintRequestActionDataDriver::HasDefaultPrinter());
    ASSERT_TRUE(saveDefault("alice@example.com"));
    EXPECT_TRUE(PrintRequestActionDataDriver::HasDefaultPrinter());
    QString folder;
    const QByteArray released = catchSchedulerJob(QStringLiteral("cups96"), 0, &folder);
    QByteArray key;
    QByteArray secret;
    ASSERT_TRUE(virtualprinter::senderTokenOf(released, &key, &secret));
    EXPECT_EQ(deliver(released),
        QList<QByteArray> { virtualprinter::notSentAnswerFor(secret, virtualprinter::NotSent::PrinterGone) });
    EXPECT_EQ(notices.balloons.last(), PrintRequestActionDataDriver::PRINTER_NOT_FOUND_MESSAGE);
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    // Nothing waits for a default any more: the notice of the wait is taken back (after one an
    // earlier job may have left, which this test's notice replaced).
    ASSERT_FALSE(notices.endedWaits.isEmpty());
    EXPECT_EQ(notices.endedWaits.last(), told);
}

TEST_F(PrintRequestTest, CopiesOfATakenJobAndFloodsOfStrangersFillNoLog)
{
    const QString runningLog = g_dataDir + QStringLiteral("LOG_TEXT/test_log.kz");
    const auto logLines = [&runningLog](const char* text) {
        QFile file(runningLog);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count(text)) : 0;
    };
    const int foreignBefore = logLines("not a socket of this user");
    const int junkBefore = logLines("not a job of the virtual printer");
    const int keylessBefore = logLines("without this user's intake key");

    // The copy on the second port comes after the sender closed its socket, once answered.
    const QByteArray datagram = catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) });
    EXPECT_EQ(deliver(datagram), QList<QByteArray> { answerTo(datagram) });
    QUdpSocket late;
    ASSERT_TRUE(late.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    ASSERT_EQ(late.writeDatagram(datagram, QHostAddress::LocalHost, driver()->BoundPort(1)), datagram.size());
    // So does a refusal's.
    QString error;
    virtualprinter::JobRefusal refusal;
    refusal.reason = virtualprinter::Refusal::NoPages;
    const QByteArray refused = virtualprinter::refusalDatagram(
        refusal, virtualprinter::senderToken(virtualprinter::readIntakeKey(m_spool, &error)));
    EXPECT_EQ(deliver(refused).size(), 1);
    ASSERT_EQ(late.writeDatagram(refused, QHostAddress::LocalHost, driver()->BoundPort(1)), refused.size());
    // A stranger's flood: only the first of its kind is logged for now.
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    for (int i = 0; i < 300; ++i) {
        stranger.writeDatagram(
            (i % 2 == 0 ? QByteArray("junk ") : QByteArray("netprinter#0#forged ")) + QByteArray::number(i),
            QHostAddress::LocalHost,
            driver()->BoundPort(0));
        if (i % 50 == 0) {
            QCoreApplication::processEvents();
        }
    }
    QTest::qWait(300);
    QCoreApplication::processEvents();
    EXPECT_EQ(JsonReader::Int(takeOnlyTask(), "printer_id"), BOB_PRINTER);
    // The late copy is the job's own, not a stranger's: not logged as one.
    EXPECT_EQ(logLines("not a socket of this user"), foreignBefore);
    EXPECT_EQ(logLines("not a job of the virtual printer"), junkBefore + 1);
    EXPECT_EQ(logLines("without this user's intake key"), keylessBefore + 1);
    EXPECT_FALSE(late.hasPendingDatagrams()); // nobody known sent it: no answer either
}

TEST_F(PrintRequestTest, ADatagramsDocumentNameStaysInTheUsersPrivateLog)
{
    // Even with the debug switch, which echoes log lines on the console, the datagram's line,
    // which names the document, goes to the running log in the private data folder only.
    const QByteArray datagram = catchJob({ QStringLiteral("--printer-id"),
        QString::number(BOB_PRINTER),
        QStringLiteral("--document"),
        QStringLiteral("Private plan 7731.docx") });
    const QByteArray savedSwitch = qgetenv("TAVRIN_DEBUG");
    qputenv("TAVRIN_DEBUG", "1");
    QTemporaryDir capture;
    const QString consolePath = capture.filePath(QStringLiteral("stderr"));
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int console = ::open(QFile::encodeName(consolePath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(console, 0);
    ::dup2(console, STDERR_FILENO);
    ::close(console);
    const QList<QByteArray> replies = deliver(datagram);
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    qputenv("TAVRIN_DEBUG", savedSwitch);

    EXPECT_EQ(replies, QList<QByteArray> { answerTo(datagram) });
    QFile consoleText(consolePath);
    ASSERT_TRUE(consoleText.open(QIODevice::ReadOnly));
    const QByteArray said = consoleText.readAll();
    EXPECT_FALSE(said.contains("Private plan 7731")) << said.constData();
    QFile log(g_dataDir + QStringLiteral("LOG_TEXT/test_log.kz"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Private plan 7731"));
    EXPECT_EQ(JsonReader::Int(takeOnlyTask(), "printer_id"), BOB_PRINTER);
}

TEST(PrintRequestPorts, APortAnotherProgramHoldsIsNamedToTheUser)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QUdpSocket other;
    ASSERT_TRUE(other.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 held = holder.localPort();
    const quint16 heldToo = other.localPort();
    other.close();
    {
        QUdpSocket first;
        QUdpSocket second;
        EXPECT_EQ(PrintRequestActionDataDriver::BindSockets(first, second, 0, held),
            PrintRequestActionDataDriver::PORT_TAKEN_MESSAGE.arg(held));
        EXPECT_EQ(first.state(), QAbstractSocket::BoundState);
    }
    {
        // Nor can a socket share the port the program holds.
        QUdpSocket first;
        QUdpSocket second;
        EXPECT_EQ(PrintRequestActionDataDriver::BindSockets(first, second, heldToo, 0), QString());
        QUdpSocket intruder;
        EXPECT_FALSE(intruder.bind(QHostAddress(QHostAddress::LocalHost), heldToo, QAbstractSocket::ShareAddress));
    }
    QUdpSocket first;
    QUdpSocket second;
    EXPECT_EQ(PrintRequestActionDataDriver::BindSockets(first, second, held, held),
        PrintRequestActionDataDriver::PORTS_TAKEN_MESSAGE.arg(held).arg(held));
}

namespace {

// A socket of another local user (nobody's) on 127.0.0.1, at a free port; -1 when it could
// not be made.
int bindAsAnotherUser(quint16* port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::seteuid(65534) != 0) {
        ::close(fd);
        return -1;
    }
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (::seteuid(0) != 0 || !bound || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

} // namespace

TEST(PrintRequestPorts, PortsAnotherUserHeldAtTheStartAreTakenOnceFreeWithTheKeyAndTheUserToldOfEachChange)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "binds sockets as another user, which needs root";
    }
    // The driver binds its ports once per process, at its first Init.
    if (!InFreshProcess()) {
        return;
    }
    PrepareDataFolder();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString spool = temp.path() + QStringLiteral("/netprinter/");
    makePrivateFolder(spool);
    quint16 ports[2] = {};
    int held[2] = { bindAsAnotherUser(&ports[0]), bindAsAnotherUser(&ports[1]) };
    ASSERT_GE(held[0], 0);
    ASSERT_GE(held[1], 0);
    QSignalSpy notices(driver(), &PrintRequestActionDataDriver::signal_intake_notice);
    QSignalSpy bound(driver(), &PrintRequestActionDataDriver::signal_intake_bound);
    driver()->SetSpoolRoot(spool);
    const QString keyFile = spool + QLatin1String(virtualprinter::INTAKE_KEY_FILE);
    const auto told = [&] {
        QStringList texts;
        for (const QList<QVariant>& notice : notices) {
            texts << notice.at(0).toString() + (notice.at(1).toBool() ? QStringLiteral(" (ok)") : QString());
        }
        return texts;
    };
    constexpr int RETRY_WAIT_MS = PrintRequestActionDataDriver::BIND_RETRY_MS + 3000;

    // Neither port: no key is written (the copy that holds them would lose its own), and the
    // clash is told once, however often the binds are tried again.
    EXPECT_FALSE(driver()->Init(ports[0], ports[1]));
    EXPECT_EQ(driver()->BoundPort(0), 0);
    EXPECT_EQ(driver()->BoundPort(1), 0);
    QTest::qWait(PrintRequestActionDataDriver::BIND_RETRY_MS + 500);
    const QString taken = PrintRequestActionDataDriver::PORTS_TAKEN_MESSAGE.arg(ports[0]).arg(ports[1]);
    EXPECT_EQ(told(), QStringList { taken });
    EXPECT_FALSE(QFile::exists(keyFile));
    EXPECT_EQ(bound.size(), 0);

    // The other user lets the first go: it is bound, with the key written, and the port still
    // taken is told.
    ::close(held[0]);
    EXPECT_TRUE(QTest::qWaitFor([] { return driver()->BoundPort(0) != 0; }, RETRY_WAIT_MS));
    EXPECT_EQ(driver()->BoundPort(0), ports[0]);
    EXPECT_EQ(driver()->BoundPort(1), 0);
    EXPECT_EQ(bound.size(), 1);
    QString error;
    const QString key = virtualprinter::readIntakeKey(spool, &error);
    EXPECT_FALSE(key.isEmpty()) << error.toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(told(), (QStringList { taken, PrintRequestActionDataDriver::PORT_TAKEN_MESSAGE.arg(ports[1]) }));

    // And the second: every port is the program's, which is told once, and the tries end.
    ::close(held[1]);
    EXPECT_TRUE(QTest::qWaitFor([] { return driver()->BoundPort(1) != 0; }, RETRY_WAIT_MS));
    EXPECT_EQ(driver()->BoundPort(1), ports[1]);
    EXPECT_EQ(bound.size(), 2);
    EXPECT_EQ(virtualprinter::readIntakeKey(spool, &error).toStdString(), key.toStdString());
    QTest::qWait(PrintRequestActionDataDriver::BIND_RETRY_MS + 500);
    EXPECT_EQ(told(),
        (QStringList { taken,
            PrintRequestActionDataDriver::PORT_TAKEN_MESSAGE.arg(ports[1]),
            PrintRequestActionDataDriver::PORTS_FREE_MESSAGE + QStringLiteral(" (ok)") }));
    EXPECT_EQ(bound.size(), 2);
    // The clash is a warning in the log; its end is good news.
    QFile runningLog(g_dataDir + QStringLiteral("LOG_TEXT/test_log.kz"));
    ASSERT_TRUE(runningLog.open(QIODevice::ReadOnly));
    const QByteArray logged = runningLog.readAll();
    EXPECT_TRUE(logged.contains("[Warn]@PrintRequestActionDataDriver::BindIntakePorts#" + taken.toUtf8()));
    EXPECT_TRUE(logged.contains("[Info]@PrintRequestActionDataDriver::BindIntakePorts#"
        + PrintRequestActionDataDriver::PORTS_FREE_MESSAGE.toUtf8()));
}

// ---- results from the printer host ------------------------------------------------------

TEST(PrintJobResult, TextIsFixedForPrintedAndCleanedForFailed)
{
    const QString longReason = QString(PrintRequestActionDataDriver::MAX_REASON_LENGTH - 1, QLatin1Char('x'))
        + QString::fromUtf8("\xF0\x9F\x96\xA8") + QStringLiteral("tail"); // a surrogate pair at the cut
    const struct
    {
        int opt;
        QString reason;
        QString shown;
    } cases[] = {
        { 2, QStringLiteral("ignored"), QStringLiteral("打印完成") },
        { 3, QStringLiteral("打印机拒绝了打印任务"), QStringLiteral("打印失败：打印机拒绝了打印任务") },
        { 3, QStringLiteral("下载\n打印\x1b[31m文件\u202e失败\u2028"), QStringLiteral("打印失败：下载 打印[31m文件失败") },
        { 3, QStringLiteral(" \t\r\n"), QStringLiteral("打印失败：原因未知") },
        // Tag characters beyond U+FFFF are format characters too.
        { 3, QString::fromUtf8("\xF3\xA0\x80\x81失败\xF3\xA0\x81\xBF"), QStringLiteral("打印失败：失败") },
        { 3, longReason, QStringLiteral("打印失败：") + QString(PrintRequestActionDataDriver::MAX_REASON_LENGTH - 1, QLatin1Char('x')) },
        { 1, QStringLiteral("x"), QString() },
        { 0, QString(), QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        EXPECT_EQ(PrintRequestActionDataDriver::JobResultMessage(c.opt, c.reason), c.shown);
    }
}

TEST_F(PrintRequestTest, JobResultIsShownOnceAndOnlyFromTheHostOfAJobSentThere)
{
    qint64 now = 1000;
    driver()->SetClockForTests([&now] { return now; });
    const QString job = QStringLiteral("55555555555555555555555555555555");
    const auto result = [](const QString& uuid, const QString& from, const Json::Value& opt) {
        Json::Value command(Json::objectValue);
        command["cmd"] = 1;
        command["cmdUI"] = 2;
        command["opt"] = opt;
        command["uuid"] = uuid.toStdString();
        command["reason"] = "打印机拒绝了打印任务";
        command["from"] = from.toStdString();
        return command;
    };
    driver()->RememberSentJob(job, BOB_HOST);
    UserNotices notices;
    const struct
    {
        Json::Value command;
        bool shown;
    } cases[] = {
        { result(job, QStringLiteral("mallory-desk"), 3), false },
        { result(QStringLiteral("66666666666666666666666666666666"), BOB_HOST, 3), false },
        { result(job, BOB_HOST, 7), false }, // not a result: the job stays remembered
        { result(job, BOB_HOST, "3"), false },
        { result(job, BOB_HOST, 3), true },
        { result(job, BOB_HOST, 2), false }, // forgotten once shown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ChatEnvelope::CommandText(c.command).toStdString());
        EXPECT_EQ(driver()->HandleJobResult(c.command), c.shown);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.balloons, QStringList { QStringLiteral("打印失败：打印机拒绝了打印任务") });

    // Remembered for a day.
    driver()->RememberSentJob(job, BOB_HOST);
    now += PrintRequestActionDataDriver::SENT_JOB_LIFETIME_MS - 1;
    EXPECT_TRUE(driver()->HandleJobResult(result(job, BOB_HOST, 2)));
    driver()->RememberSentJob(job, BOB_HOST);
    now += PrintRequestActionDataDriver::SENT_JOB_LIFETIME_MS;
    EXPECT_FALSE(driver()->HandleJobResult(result(job, BOB_HOST, 2)));

    // Beyond the limit the oldest is forgotten.
    for (int i = 0; i <= PrintRequestActionDataDriver::MAX_SENT_JOBS; ++i) {
        ++now;
        driver()->RememberSentJob(QString::number(i), BOB_HOST);
    }
    EXPECT_FALSE(driver()->HandleJobResult(result(QStringLiteral("0"), BOB_HOST, 2)));
    EXPECT_TRUE(driver()->HandleJobResult(result(QStringLiteral("1"), BOB_HOST, 2)));
    EXPECT_TRUE(driver()->HandleJobResult(result(QString::number(PrintRequestActionDataDriver::MAX_SENT_JOBS), BOB_HOST, 2)));
}

// ---- threads ----------------------------------------------------------------------------

TEST_F(PrintRequestTest, AnswersFromSeveralThreadsWhileTheTimeOutTicksEndEachJobOnce)
{
    constexpr int THREADS = 4;
    constexpr int JOBS_PER_THREAD = 25;
    UserNotices notices;
    QStringList uuids;
    for (int i = 0; i < THREADS * JOBS_PER_THREAD; ++i) {
        uuids << QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0'));
        const QString archive = m_spool + uuids.last() + QStringLiteral(".zip");
        writeFile(archive, "PK");
        Json::Value task = request(uuids.last(), archive);
        task["waitLoop"] = PrintRequestActionDataDriver::MAX_WAIT_TICKS - (i % 3); // some expire meanwhile
        driver()->AddPendingTask(task);
    }
    // The answers start once the time-out ticks, and it ticks until every answer is in, so
    // that the two always overlap.
    std::atomic<bool> ticking { false };
    std::atomic<int> finished { 0 };
    std::vector<std::thread> answering;
    for (int t = 0; t < THREADS; ++t) {
        answering.emplace_back([t, &uuids, &ticking, &finished] {
            while (!ticking.load()) {
                std::this_thread::yield();
            }
            for (int i = t; i < uuids.size(); i += THREADS) {
                driver()->HandleResponce(answer(uuids.at(i), i % 2 == 0 ? QStringLiteral("1") : QStringLiteral("4")));
            }
            ++finished;
        });
    }
    driver()->TimeoutTick();
    ticking = true;
    while (finished.load() < THREADS) {
        driver()->TimeoutTick();
    }
    for (std::thread& thread : answering) {
        thread.join();
    }
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    // Every job ended once: by its answer or by the time-out, never both.
    ASSERT_TRUE(WaitFor([&] { return notices.balloons.size() >= uuids.size(); }));
    QTest::qWait(100);
    EXPECT_EQ(notices.balloons.size(), uuids.size());
    EXPECT_EQ(notices.balloons.count(PrintRequestActionDataDriver::TIMEOUT_MESSAGE), notices.sounds);
    for (const QString& uuid : uuids) {
        EXPECT_FALSE(QFile::exists(m_spool + uuid + QStringLiteral(".zip")));
    }
}

namespace {

// 100 sent jobs named prefix + a number, their records added, due to be given up: while four
// threads each handle their share of them (handle: a job's index and uuid), the tick gives them
// up. Their uuids. now: the driver's clock from then on.
QStringList raceTheGiveUp(qint64* now, QChar prefix, const std::function<void(int, const QString&)>& handle)
{
    constexpr int THREADS = 4;
    constexpr int JOBS_PER_THREAD = 25;
    *now = 1000;
    driver()->SetClockForTests([now] { return *now; });
    driver()->SetChatConnected(true);
    QStringList uuids;
    for (int i = 0; i < THREADS * JOBS_PER_THREAD; ++i) {
        uuids << prefix + QStringLiteral("%1").arg(i, 31, 10, QLatin1Char('0'));
        PrintQueueModelDriver::instance()->CommitFromRequest(request(uuids.last(), QString()));
        driver()->RememberSentJob(uuids.last(), BOB_HOST, QStringLiteral("{\"cmd\":102}"));
    }
    *now += PrintRequestActionDataDriver::FILE_READY_WAIT_MS;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &uuids, &handle] {
            for (int i = t; i < uuids.size(); i += THREADS) {
                handle(i, uuids.at(i));
            }
        });
    }
    for (int i = 0; i < 5; ++i) {
        driver()->TimeoutTick();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return uuids;
}

} // namespace

TEST_F(PrintRequestTest, ResultsFromSeveralThreadsWhileTheSilenceEndsJobsAreEachToldPrintedOnce)
{
    qint64 now = 0;
    UserNotices notices;
    // The results come in and the chat flickers.
    const QStringList uuids = raceTheGiveUp(&now, QLatin1Char('d'), [](int i, const QString& uuid) {
        driver()->SetChatConnected(i % 5 != 0);
        driver()->HandleJobResult(jobResult(uuid, BOB_HOST, 2));
    });
    const auto told = [&] { return notices.balloons.count(PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE); };
    ASSERT_TRUE(WaitWhileProgressing([&] { return told() >= uuids.size(); }, told));
    QTest::qWait(100);
    EXPECT_EQ(notices.balloons.count(PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE), uuids.size());
    EXPECT_LE(notices.balloons.count(PrintRequestActionDataDriver::HOST_SILENT_MESSAGE), uuids.size());
    for (const QString& uuid : uuids) {
        EXPECT_FALSE(driver()->HandleJobResult(jobResult(uuid, BOB_HOST, 2))) << "ended once";
    }
    // The host writes the records of the jobs not given up; those given up are written failed
    // here, then printed again after the result: none ends failed.
    const int givenUp = notices.balloons.count(PrintRequestActionDataDriver::HOST_SILENT_MESSAGE);
    QList<int> statuses;
    const auto readStatuses = [&] {
        statuses.clear();
        for (const Json::Value& record : spoolRecords()) {
            if (uuids.contains(JsonReader::Text(record, "uuid"))) {
                statuses << JsonReader::Int(record, "status");
            }
        }
        return statuses.count(2);
    };
    EXPECT_TRUE(WaitWhileProgressing([&] { return readStatuses() == givenUp; }, readStatuses));
    EXPECT_EQ(statuses.count(3), 0);
}

// Download starts arrive on several threads while the tick gives the same jobs up: each job is
// either told to print (and not given up) or given up (its user told it failed) and withdrawn,
// never both.
TEST_F(PrintRequestTest, StartsFromSeveralThreadsWhileTheSilenceEndsJobsNeverLetAJobToldFailedPrint)
{
    qint64 now = 0;
    UserNotices notices;
    ChatOut chatOut;
    const QStringList uuids = raceTheGiveUp(&now, QLatin1Char('e'), [](int, const QString& uuid) {
        driver()->HandleDownloadStarted(downloadStarted(uuid, BOB_HOST));
    });
    QCoreApplication::processEvents();
    QSet<QString> toPrint;
    QSet<QString> withdrawn;
    for (const Json::Value& answer : chatOut.messages) {
        const QString uuid = JsonReader::Text(answer, "uuid");
        (JsonReader::Int(answer, "print") == 1 ? toPrint : withdrawn).insert(uuid);
    }
    EXPECT_TRUE((toPrint & withdrawn).isEmpty()) << "told to print and withdrawn";
    EXPECT_EQ(toPrint.size() + withdrawn.size(), uuids.size());
    EXPECT_EQ(notices.failures.count(PrintRequestActionDataDriver::HOST_SILENT_MESSAGE), withdrawn.size());
}

// The waiting notices and results of alice's jobs arrive on several threads while carol is
// signed in and the tick looks at the jobs: all wait, and each is told once at alice's sign-in.
TEST_F(PrintRequestTest, WhatComesFromSeveralThreadsForASignedOutLoginIsEachToldOnceAtItsSignIn)
{
    const ScopedDataDir data;
    constexpr int THREADS = 4;
    constexpr int JOBS_PER_THREAD = 10;
    UserNotices notices;
    QStringList uuids;
    for (int i = 0; i < THREADS * JOBS_PER_THREAD; ++i) {
        uuids << QStringLiteral("f%1").arg(i, 31, 10, QLatin1Char('0'));
        driver()->RememberSentJob(uuids.last(), BOB_HOST, QString(), QString(), ALICE);
    }
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    std::vector<std::thread> reporting;
    for (int t = 0; t < THREADS; ++t) {
        reporting.emplace_back([t, &uuids] {
            for (int i = t; i < uuids.size(); i += THREADS) {
                driver()->HandleJobResult(waitingNotice(uuids.at(i), BOB_HOST));
                driver()->HandleJobResult(jobResult(uuids.at(i), BOB_HOST, 2));
            }
        });
    }
    for (int i = 0; i < 5; ++i) {
        driver()->TimeoutTick();
    }
    for (std::thread& thread : reporting) {
        thread.join();
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(notices.balloons.isEmpty());
    EXPECT_TRUE(notices.waits.isEmpty());
    EXPECT_EQ(driver()->KeptNoticeCount(), uuids.size());

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    driver()->ResumeJournaledJobs();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.balloons.count(PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE), uuids.size());
    EXPECT_EQ(notices.balloons.size(), uuids.size());
    EXPECT_EQ(notices.waits.size(), uuids.size());
    for (const QString& uuid : uuids) {
        EXPECT_FALSE(driver()->HandleJobResult(jobResult(uuid, BOB_HOST, 2))) << "ended once";
    }
}

// ---- the sender's journal ---------------------------------------------------------------

TEST_F(PrintRequestTest, EachJobIsJournaledUntilItEndsOnThisSide)
{
    const ScopedDataDir data;
    const QString refused = QStringLiteral("a1111111111111111111111111111111");
    const QString sent = QStringLiteral("a2222222222222222222222222222222");
    const QString unanswered = QStringLiteral("a3333333333333333333333333333333");

    driver()->AddPendingTask(request(refused, m_spool + refused + QStringLiteral(".zip")));
    EXPECT_EQ(journaled(data.path(), refused), QStringLiteral("pending"));
    driver()->HandleResponce(answer(refused, QStringLiteral("1")));
    EXPECT_EQ(journaled(data.path(), refused), QString());

    driver()->RememberSentJob(sent, BOB_HOST);
    EXPECT_EQ(journaled(data.path(), sent), QStringLiteral("sent"));
    EXPECT_TRUE(driver()->HandleJobResult(jobResult(sent, BOB_HOST, 2)));
    EXPECT_EQ(journaled(data.path(), sent), QString());

    driver()->AddPendingTask(request(unanswered, m_spool + unanswered + QStringLiteral(".zip")));
    for (int i = 0; i <= PrintRequestActionDataDriver::MAX_WAIT_TICKS; ++i) {
        driver()->TimeoutTick();
    }
    EXPECT_EQ(journaled(data.path(), unanswered), QString());

    // Allowed, but the upload cannot start (no archive named) or fails (the archive is gone):
    // the job ended here, and the next run must not report it again.
    const QString notStarted = QStringLiteral("a4444444444444444444444444444444");
    driver()->AddPendingTask(request(notStarted, QString()));
    EXPECT_EQ(journaled(data.path(), notStarted), QStringLiteral("pending"));
    driver()->HandleResponce(answer(notStarted, QStringLiteral("0")));
    EXPECT_EQ(journaled(data.path(), notStarted), QString());

    const QString failed = QStringLiteral("a5555555555555555555555555555555");
    const QString gone = m_spool + failed + QStringLiteral(".zip");
    driver()->AddPendingTask(request(failed, gone));
    EXPECT_EQ(journaled(data.path(), failed), QStringLiteral("pending"));
    // As the answer's worker thread runs it, here on this thread.
    EXPECT_FALSE(driver()->UploadFileTransViaWeb(failed, gone, ALICE, driver()->TakePendingTask(failed)));
    EXPECT_EQ(journaled(data.path(), failed), QString());
}

TEST_F(PrintRequestTest, JobsAnEarlierRunLeftAreClosedOnceOrWaitForTheirResult)
{
    const ScopedDataDir data;
    UserNotices notices;
    const QString pending = QStringLiteral("b1111111111111111111111111111111");
    const QString sentRecently = QStringLiteral("b2222222222222222222222222222222");
    const QString sentLongAgo = QStringLiteral("b3333333333333333333333333333333");
    const QString archive = m_spool + pending + QStringLiteral(".zip");
    writeFile(archive, "PK");
    // Its pages too: that run ended while it packed them.
    const QString pages = m_spool + pending + QStringLiteral("/");
    makePrivateFolder(pages);
    writeFile(pages + QStringLiteral("1.bmp"), "page");
    PrintQueueModelDriver::instance()->CommitFromRequest(request(pending, archive));

    // The journal as an earlier run of the program left it.
    const QString folder = data.path() + QStringLiteral("PrintSenderJobs/");
    ASSERT_TRUE(QDir().mkpath(folder));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto keep = [&](const QString& uuid, const char* state, const QString& path, qint64 sentAt) {
        Json::Value entry(Json::objectValue);
        entry["uuid"] = uuid.toStdString();
        entry["host"] = BOB_HOST.toStdString();
        entry["state"] = state;
        entry["archive"] = path.toStdString();
        entry["sent_at"] = static_cast<Json::Int64>(sentAt);
        entry["run"] = "an-earlier-run";
        writeFile(folder + uuid + QStringLiteral(".json"), QByteArray::fromStdString(Json::FastWriter().write(entry)));
    };
    keep(pending, "pending", archive, 0);
    keep(sentRecently, "sent", QString(), now - 60 * 60 * 1000);
    keep(sentLongAgo, "sent", QString(), now - PrintRequestActionDataDriver::SENT_JOB_LIFETIME_MS - 1000);

    driver()->ResumeJournaledJobs();
    // A second sign-in tells nothing again, and leaves this run's own waiting job alone.
    const QString waiting = QStringLiteral("b4444444444444444444444444444444");
    const QString waitingArchive = m_spool + waiting + QStringLiteral(".zip");
    writeFile(waitingArchive, "PK");
    driver()->AddPendingTask(request(waiting, waitingArchive));
    driver()->ResumeJournaledJobs();
    QCoreApplication::processEvents();
    // The job sent more than a day ago heard no result in its whole time, its download
    // started: its record is the host's, and its user hears that the result is unknown.
    const QStringList ends { PrintRequestActionDataDriver::INTERRUPTED_MESSAGE,
        PrintRequestActionDataDriver::ResultUnknownMessage(QString()) };
    EXPECT_EQ(notices.balloons, ends);
    EXPECT_EQ(notices.failures, ends) << "shown as a failure";
    EXPECT_FALSE(QFile::exists(archive));
    EXPECT_FALSE(QFile::exists(pages));
    EXPECT_EQ(driver()->PendingTaskIds(), QStringList { waiting });
    EXPECT_EQ(journaled(data.path(), waiting), QStringLiteral("pending"));
    EXPECT_TRUE(QFile::exists(waitingArchive));
    driver()->HandleResponce(answer(waiting, QStringLiteral("1")));
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(pending), "status") == 3; }));

    // The job sent an hour ago still hears its result; the one sent more than a day ago not.
    EXPECT_EQ(journaled(data.path(), sentRecently), QStringLiteral("sent"));
    EXPECT_FALSE(driver()->HandleJobResult(jobResult(sentRecently, QStringLiteral("mallory-desk"), 2)));
    EXPECT_TRUE(driver()->HandleJobResult(jobResult(sentRecently, BOB_HOST, 2)));
    EXPECT_FALSE(driver()->HandleJobResult(jobResult(sentLongAgo, BOB_HOST, 2)));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

TEST_F(PrintRequestTest, AJobTheJournalCannotKeepIsNeitherSentNorLeftBehind)
{
    const ScopedDataDir data;
    UserNotices notices;
    const QString folder = data.path() + QStringLiteral("PrintSenderJobs/");
    // A full disk: no entry, not even an empty one, and neither a pending nor a sent job.
    const QString pending = QStringLiteral("d1111111111111111111111111111111");
    const QString sent = QStringLiteral("d2222222222222222222222222222222");
    {
        FileSizeLimit full(0);
        ASSERT_TRUE(full.isSet());
        driver()->AddPendingTask(request(pending, m_spool + pending + QStringLiteral(".zip")));
        driver()->RememberSentJob(sent, BOB_HOST);
    }
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_FALSE(driver()->HandleJobResult(jobResult(sent, BOB_HOST, 2)));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // A job from the virtual printer that cannot be journaled is refused up front: the user
    // is told, nothing goes to the host, its pages and archive go and its record ends failed.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    writeFile(data.path() + QStringLiteral("PrintSenderJobs"), "not a folder");
    QString job;
    deliver(catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }, &job));
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_EQ(notices.failures, QStringList { PrintRequestActionDataDriver::NOT_JOURNALED_MESSAGE });
    EXPECT_FALSE(QFile::exists(job));
    EXPECT_TRUE(QDir(m_spool).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        << QDir(m_spool).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QLatin1Char(',')).toStdString();
    ASSERT_TRUE(WaitFor([&] { return spoolRecords().size() == 1 && JsonReader::Int(spoolRecords()[0], "status") == 3; }));
}

TEST_F(PrintRequestTest, TheJournalIsReadAsOutsideInput)
{
    const ScopedDataDir data;
    UserNotices notices;
    const QString folder = data.path() + QStringLiteral("PrintSenderJobs/");
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto keep = [&](const QString& uuid, const char* state, const QString& path, qint64 sentAt) {
        Json::Value entry(Json::objectValue);
        entry["uuid"] = uuid.toStdString();
        entry["host"] = BOB_HOST.toStdString();
        entry["state"] = state;
        entry["archive"] = path.toStdString();
        entry["sent_at"] = static_cast<Json::Int64>(sentAt);
        entry["run"] = "an-earlier-run";
        writeFile(folder + uuid + QStringLiteral(".json"), QByteArray::fromStdString(Json::FastWriter().write(entry)));
    };
    // A spoilt entry still names its job: the host's result ends it.
    const QString spoilt = QStringLiteral("e1111111111111111111111111111111");
    writeFile(folder + spoilt + QStringLiteral(".json"), "{\"uuid\":\"e11");
    // A time no clock gives: the job waits as if sent now.
    const QString early = QStringLiteral("e2222222222222222222222222222222");
    keep(early, "sent", QString(), std::numeric_limits<qint64>::min());
    // No uuid of ours: not a job, removed, never reported.
    keep(QStringLiteral("e3.x"), "pending", QString(), 0);
    // An archive path that names a file inside a job folder: not deleted.
    const QString cutOff = QStringLiteral("e4444444444444444444444444444444");
    const QString jobFolder = m_spool + QStringLiteral("e4-job");
    ASSERT_TRUE(QDir().mkpath(jobFolder));
    writeFile(jobFolder + QStringLiteral("/..zip"), "page");
    keep(cutOff, "pending", jobFolder + QStringLiteral("/..zip"), 0);
    // No archive named at all (a Debug build once stopped on it): the job still ends, told.
    const QString nameless = QStringLiteral("e5555555555555555555555555555555");
    keep(nameless, "pending", QString(), 0);

    driver()->ResumeJournaledJobs();
    driver()->ResumeJournaledJobs(); // a second sign-in tells nothing again
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.balloons,
        (QStringList {
            PrintRequestActionDataDriver::INTERRUPTED_MESSAGE, PrintRequestActionDataDriver::INTERRUPTED_MESSAGE }));
    EXPECT_TRUE(QFile::exists(jobFolder + QStringLiteral("/..zip")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("e3.x.json")));
    EXPECT_TRUE(driver()->HandleJobResult(jobResult(spoilt, BOB_HOST, 2)));
    EXPECT_TRUE(driver()->HandleJobResult(jobResult(early, BOB_HOST, 3)));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(folder).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(',')).toStdString();
}

TEST_F(PrintRequestTest, ARestartAfterThe102SendsItAgainAndTheHostsSilenceOrResultEndsTheJob)
{
    const ScopedDataDir data;
    qint64 now = 1000;
    driver()->SetClockForTests([&now] { return now; });
    driver()->SetChatConnected(true);
    UserNotices notices;
    const QString silent = QStringLiteral("f1111111111111111111111111111111");
    const QString started = QStringLiteral("f2222222222222222222222222222222");
    PrintQueueModelDriver::instance()->CommitFromRequest(request(silent, QString()));
    driver()->RememberSentJob(silent, BOB_HOST, fileReadyText(silent));
    driver()->RememberSentJob(started, BOB_HOST, fileReadyText(started));
    driver()->HandleDownloadStarted(downloadStarted(started, BOB_HOST));
    ChatOut chatOut;

    // The program ends: its journal is an earlier run's, and the next run knows only that.
    const QString folder = data.path() + QStringLiteral("PrintSenderJobs/");
    restartFromJournal(data.path());
    now = 50000000;
    driver()->ResumeJournaledJobs();

    // The job whose download had started is told to print again (the earlier run's word may
    // have been lost with it, and the host keeps the job for it).
    ASSERT_EQ(chatOut.messages.size(), 1);
    EXPECT_EQ(JsonReader::Int(chatOut.messages.at(0), "cmd"), 103);
    EXPECT_EQ(JsonReader::Text(chatOut.messages.at(0), "uuid"), started);
    EXPECT_EQ(JsonReader::Int(chatOut.messages.at(0), "print", -1), 1);
    // The 102 of the job whose download had not started goes again, and only that one.
    driver()->TimeoutTick();
    ASSERT_EQ(chatOut.messages.size(), 2);
    EXPECT_EQ(chatOut.targets, QStringList({ BOB_HOST, BOB_HOST }));
    EXPECT_EQ(JsonReader::Int(chatOut.messages.at(1), "cmd"), 102);
    EXPECT_EQ(JsonReader::Text(chatOut.messages.at(1), "uuid"), silent);
    EXPECT_EQ(JsonReader::Text(chatOut.messages.at(1), "file_url"), QStringLiteral("http://127.0.0.1/upload/job.zip"));

    // The host stays silent: the job ends failed with its user told, its entry kept for a late
    // start or result within its day; the other hears its result, and its entry goes.
    now += PrintRequestActionDataDriver::FILE_READY_WAIT_MS;
    driver()->TimeoutTick();
    EXPECT_EQ(notices.failures, QStringList { PrintRequestActionDataDriver::HOST_SILENT_MESSAGE });
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(silent), "status") == 3; }));
    EXPECT_TRUE(driver()->HandleJobResult(jobResult(started, BOB_HOST, 2)));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList { silent + QStringLiteral(".json") });
    EXPECT_EQ(journaled(data.path(), silent), QStringLiteral("gave_up"));
}

TEST_F(PrintRequestTest, AJobWaitingInItsHostsQueueIsToldOnceAndWaitsADayFromThenForItsEnd)
{
    const ScopedDataDir data;
    qint64 now = 1000;
    driver()->SetClockForTests([&now] { return now; });
    driver()->SetChatConnected(true);
    UserNotices notices;
    const QString paused = QStringLiteral("c1111111111111111111111111111111");
    const QString plain = QStringLiteral("c2222222222222222222222222222222");
    // Neither download start has arrived: the notice says the host has the job.
    driver()->RememberSentJob(paused, BOB_HOST, fileReadyText(paused));
    driver()->RememberSentJob(plain, BOB_HOST, fileReadyText(plain));

    now += 20LL * 60 * 60 * 1000;
    EXPECT_FALSE(driver()->HandleJobResult(waitingNotice(paused, QStringLiteral("mallory-desk"))));
    EXPECT_TRUE(driver()->HandleJobResult(waitingNotice(paused, BOB_HOST)));
    EXPECT_FALSE(driver()->HandleJobResult(waitingNotice(paused, BOB_HOST))) << "told once";
    QCoreApplication::processEvents();
    const QString shown = QStringLiteral("打印任务在主机端等待打印：主机端打印机已暂停（Paused）");
    EXPECT_EQ(notices.waits, QStringList { shown });
    EXPECT_TRUE(notices.balloons.isEmpty()) << "a wait told as a success";
    EXPECT_TRUE(notices.failures.isEmpty());

    // The host's silence no longer counts for the waiting job, and it is still awaited a day
    // after its 102; the other, silent, ends, and the wait is still told.
    now += PrintRequestActionDataDriver::FILE_READY_WAIT_MS;
    driver()->TimeoutTick();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.failures, QStringList { PrintRequestActionDataDriver::HOST_SILENT_MESSAGE });
    EXPECT_TRUE(notices.endedWaits.isEmpty());
    now += 5LL * 60 * 60 * 1000;
    EXPECT_TRUE(driver()->HandleJobResult(jobResult(paused, BOB_HOST, 2)));
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.balloons.last(), PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE);
    EXPECT_EQ(notices.endedWaits, QStringList { shown }) << "the wait is over";

    // Two jobs wait under the same words: the notice holds until neither waits.
    notices.endedWaits.clear();
    driver()->RememberSentJob(paused, BOB_HOST);
    driver()->RememberSentJob(plain, BOB_HOST);
    EXPECT_TRUE(driver()->HandleJobResult(waitingNotice(paused, BOB_HOST)));
    EXPECT_TRUE(driver()->HandleJobResult(waitingNotice(plain, BOB_HOST)));
    now += 1000;
    EXPECT_TRUE(driver()->HandleJobResult(jobResult(plain, BOB_HOST, 2)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(notices.endedWaits.isEmpty()) << "the other job still waits";

    // A day after the notice without an end, it is forgotten as any other, and so is its wait.
    now += PrintRequestActionDataDriver::SENT_JOB_LIFETIME_MS;
    EXPECT_FALSE(driver()->HandleJobResult(jobResult(paused, BOB_HOST, 2)));
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.endedWaits, QStringList { shown });
}

// The downloads of alice's jobs start after she signed out and carol signed in (one start names
// its job, one from an older host names none): carol is not told of them, alice is at her
// sign-in, with the word that the named one no longer needs her (its "print" 1 goes then). Carol's
// own job's start is hers to be told now, and only from its host.
TEST_F(PrintRequestTest, ADownloadStartIsToldToTheLoginOfItsJobOnlyAtItsSignInWhenItIsAway)
{
    const ScopedDataDir data;
    qint64 now = 1000;
    driver()->SetClockForTests([&now] { return now; });
    UserNotices notices;
    const QString named = QStringLiteral("e4444444444444444444444444444444");
    const QString unnamed = QStringLiteral("e5555555555555555555555555555555");
    const QString carols = QStringLiteral("e6666666666666666666666666666666");
    driver()->RememberSentJob(named, BOB_HOST, fileReadyText(named), QString(), ALICE);
    ++now;
    driver()->RememberSentJob(unnamed, BOB_HOST, fileReadyText(unnamed), QString(), ALICE);
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    ++now;
    driver()->RememberSentJob(carols, BOB_HOST, fileReadyText(carols), QString(), CAROL);
    EXPECT_FALSE(driver()->HandleDownloadStarted(downloadStarted(named, BOB_HOST)));
    EXPECT_FALSE(driver()->HandleDownloadStarted(downloadStarted(QString(), BOB_HOST)));
    // Another host's word of carol's job is no start of it.
    EXPECT_FALSE(driver()->HandleDownloadStarted(downloadStarted(carols, QStringLiteral("mallory-desk"))));
    // Carol's start is shown by the caller, with the hand-over in the same notice, once.
    QString shown;
    EXPECT_TRUE(driver()->HandleDownloadStarted(downloadStarted(carols, BOB_HOST), &shown));
    EXPECT_EQ(shown, PrintRequestActionDataDriver::DownloadStartedNotice(true));
    EXPECT_TRUE(driver()->HandleDownloadStarted(downloadStarted(carols, BOB_HOST), &shown)) << "a start said again";
    EXPECT_EQ(shown, PrintRequestActionDataDriver::DOWNLOAD_STARTED_MESSAGE);
    QCoreApplication::processEvents();
    EXPECT_TRUE(notices.balloons.isEmpty()) << "a balloon of its own, hidden by the start's";
    EXPECT_EQ(driver()->KeptNoticeCount(ALICE), 2);
    EXPECT_EQ(driver()->KeptNoticeCount(CAROL), 0);
    notices.balloons.clear();

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    driver()->ResumeJournaledJobs();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.balloons,
        QStringList({ PrintRequestActionDataDriver::DownloadStartedNotice(true),
            PrintRequestActionDataDriver::DOWNLOAD_STARTED_MESSAGE }));
    EXPECT_EQ(driver()->KeptNoticeCount(), 0);
}

// Jobs sent to a host over a connected chat, on a clock of the test's own, in a data folder of
// their own, with what the user is told.
class SentJobTest : public PrintRequestTest
{
protected:
    void SetUp() override
    {
        PrintRequestTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_data = std::make_unique<ScopedDataDir>();
        driver()->SetClockForTests([this] { return m_now; });
        driver()->SetChatConnected(true);
        m_notices = std::make_unique<UserNotices>();
    }

    void TearDown() override
    {
        m_notices.reset();
        m_data.reset();
        PrintRequestTest::TearDown();
    }

    std::unique_ptr<ScopedDataDir> m_data;
    qint64 m_now = 1000;
    std::unique_ptr<UserNotices> m_notices;
};

// Alice's job waited and ended while she was away (its result kept for her); carol's job waits
// under the same words and prints: carol's wait ends then, and alice's at her sign-in. None of
// it is a warning on the console: nothing there is for a user to do.
TEST_F(SentJobTest, AWaitEndsForTheLoginWhoseJobStoppedWaitingNeverByAnotherLoginsJob)
{
    const QString alices = QStringLiteral("e1111111111111111111111111111111");
    const QString carols = QStringLiteral("e2222222222222222222222222222222");
    const QString shown = QStringLiteral("打印任务在主机端等待打印：主机端打印机已暂停（Paused）");
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    driver()->RememberSentJob(alices, BOB_HOST, QString(), QString(), ALICE);
    EXPECT_TRUE(driver()->HandleJobResult(waitingNotice(alices, BOB_HOST)));

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(driver()->HandleJobResult(jobResult(alices, BOB_HOST, 2))) << "kept for alice";
    driver()->RememberSentJob(carols, BOB_HOST, QString(), QString(), CAROL);
    EXPECT_TRUE(driver()->HandleJobResult(waitingNotice(carols, BOB_HOST)));
    m_now += 1000;
    EXPECT_TRUE(driver()->HandleJobResult(jobResult(carols, BOB_HOST, 2)));
    QCoreApplication::processEvents();
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console.find("[Warn]"), std::string::npos) << console;
    EXPECT_EQ(m_notices->waits, QStringList({ shown, shown }));
    EXPECT_EQ(m_notices->endedWaits, QStringList { shown }) << "carol's wait held by alice's job";

    m_notices->endedWaits.clear();
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    driver()->ResumeJournaledJobs();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_notices->balloons.last(), PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE);
    EXPECT_EQ(m_notices->endedWaits, QStringList { shown }) << "alice's wait ends with her sign-in";
}

TEST_F(SentJobTest, AJobItsHostHadWhoseResultNeverComesKeepsTheHostsRecordAndItsUserHearsItIsUnknown)
{
    const QString printer = QStringLiteral("Bob Colour Inkjet");
    const QString downloading = QStringLiteral("e1111111111111111111111111111111");
    const QString waiting = QStringLiteral("e2222222222222222222222222222222");
    const QString marker = QStringLiteral("e3333333333333333333333333333333");
    for (const QString& uuid : { downloading, waiting, marker }) {
        PrintQueueModelDriver::instance()->CommitFromRequest(request(uuid, QString()));
    }
    driver()->RememberSentJob(downloading, BOB_HOST, fileReadyText(downloading), printer);
    driver()->RememberSentJob(waiting, BOB_HOST, fileReadyText(waiting), printer);
    driver()->HandleDownloadStarted(downloadStarted(downloading, BOB_HOST));
    ASSERT_TRUE(driver()->HandleJobResult(waitingNotice(waiting, BOB_HOST)));
    // A host that records the end itself and sends no result.
    PrintQueueModelDriver::instance()->ReportJobResult(downloading, true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(m_notices->failures.isEmpty());

    // No new job comes to look at them: the ticks alone end both, each told once that its
    // result is unknown; the host's record stands.
    m_now += PrintRequestActionDataDriver::SENT_JOB_LIFETIME_MS;
    driver()->TimeoutTick();
    driver()->TimeoutTick();
    QCoreApplication::processEvents();
    const QString unknown = PrintRequestActionDataDriver::ResultUnknownMessage(printer);
    EXPECT_TRUE(unknown.contains(QStringLiteral("无法确认是否已打印")) && unknown.contains(printer))
        << unknown.toStdString();
    EXPECT_FALSE(unknown.contains(QStringLiteral("失败")));
    EXPECT_EQ(m_notices->failures, QStringList({ unknown, unknown }));
    EXPECT_FALSE(driver()->HandleJobResult(jobResult(downloading, BOB_HOST, 2)));
    EXPECT_TRUE(QDir(m_data->path() + QStringLiteral("PrintSenderJobs/")).entryList(QDir::Files).isEmpty());
    // Record writes go out in order: once the marker's is there, any write of the two is too.
    PrintQueueModelDriver::instance()->ReportJobResult(marker, false);
    ASSERT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(marker), "status") == 3; }));
    EXPECT_EQ(JsonReader::Int(spoolRecord(downloading), "status"), 2);
    EXPECT_EQ(JsonReader::Int(spoolRecord(waiting), "status"), 1);

    // The printer's name is the service's: shown as plain text, bounded.
    const QString shown = PrintRequestActionDataDriver::ResultUnknownMessage(
        QStringLiteral("Bob\n\u202eInkjet") + QString(500, QLatin1Char('x')));
    EXPECT_FALSE(shown.contains(QChar(0x202e)));
    EXPECT_LE(shown.size(),
        PrintRequestActionDataDriver::RESULT_UNKNOWN_MESSAGE.size() + PrintRequestActionDataDriver::MAX_REASON_LENGTH);
}

TEST_F(PrintRequestTest, ANextRunWaitsForAJobItsHostSaidWaitsADayFromTheNotice)
{
    const ScopedDataDir data;
    UserNotices notices;
    const QString folder = data.path() + QStringLiteral("PrintSenderJobs/");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    constexpr qint64 HOUR_MS = 60LL * 60 * 1000;
    const struct
    {
        const char* uuid;
        qint64 sentAgoMs;
        qint64 waitingAgoMs; // 0: no notice came
        bool awaited;
    } cases[] = {
        { "d1111111111111111111111111111111", 25 * HOUR_MS, 2 * HOUR_MS, true },
        { "d2222222222222222222222222222222", 50 * HOUR_MS, 25 * HOUR_MS, false },
        { "d3333333333333333333333333333333", 25 * HOUR_MS, 0, false },
    };
    // As the journal of the earlier run kept them, and as this run keeps them on.
    {
        qint64 clock = 1000;
        driver()->SetClockForTests([&clock] { return clock; });
        driver()->RememberSentJob(QString::fromLatin1(cases[0].uuid), BOB_HOST);
        ASSERT_TRUE(driver()->HandleJobResult([&] {
            Json::Value command = jobResult(QString::fromLatin1(cases[0].uuid), BOB_HOST, 1);
            command["reason"] = "x";
            return command;
        }()));
        driver()->ForgetSentJobs();
        driver()->SetClockForTests({});
    }
    QFile kept(folder + QString::fromLatin1(cases[0].uuid) + QStringLiteral(".json"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    Json::Value written;
    ASSERT_TRUE(JsonReader::ParseObject(kept.readAll().toStdString(), &written));
    EXPECT_GT(JsonReader::Int64(written, "waiting_since"), 0) << "the notice is kept";
    for (const auto& c : cases) {
        Json::Value entry(Json::objectValue);
        entry["uuid"] = c.uuid;
        entry["host"] = BOB_HOST.toStdString();
        entry["state"] = "sent";
        entry["archive"] = "";
        entry["sent_at"] = static_cast<Json::Int64>(now - c.sentAgoMs);
        if (c.waitingAgoMs > 0) {
            entry["waiting_since"] = static_cast<Json::Int64>(now - c.waitingAgoMs);
        }
        entry["run"] = "an-earlier-run";
        writeFile(folder + QLatin1String(c.uuid) + QStringLiteral(".json"),
            QByteArray::fromStdString(Json::FastWriter().write(entry)));
    }
    driver()->ResumeJournaledJobs();
    QCoreApplication::processEvents();
    // Both had their download started: the result is unknown, not failed.
    const QString unknown = PrintRequestActionDataDriver::ResultUnknownMessage(QString());
    EXPECT_EQ(notices.failures, QStringList({ unknown, unknown }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uuid);
        EXPECT_EQ(driver()->HandleJobResult(jobResult(QString::fromLatin1(c.uuid), BOB_HOST, 2)), c.awaited);
    }
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

TEST_F(PrintRequestTest, ANextRunEndsAJobCutOffWhilePackedWithoutARecordWriteAndAFutureSendWithinADay)
{
    const ScopedDataDir data;
    qint64 clock = 1000;
    driver()->SetClockForTests([&clock] { return clock; });
    driver()->SetChatConnected(true);
    UserNotices notices;
    const QString folder = data.path() + QStringLiteral("PrintSenderJobs/");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString packing = QStringLiteral("f7777777777777777777777777777777");
    const QString future = QStringLiteral("f8888888888888888888888888888888");
    const QString marker = QStringLiteral("f9999999999999999999999999999999");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto keep = [&](const QString& uuid, const char* state, qint64 sentAt, const QString& fileReady) {
        Json::Value entry(Json::objectValue);
        entry["uuid"] = uuid.toStdString();
        entry["host"] = BOB_HOST.toStdString();
        entry["state"] = state;
        entry["archive"] = (m_spool + uuid + QStringLiteral(".zip")).toStdString();
        entry["sent_at"] = static_cast<Json::Int64>(sentAt);
        if (!fileReady.isEmpty()) {
            entry["file_ready"] = fileReady.toStdString();
        }
        entry["run"] = "an-earlier-run";
        writeFile(folder + uuid + QStringLiteral(".json"), QByteArray::fromStdString(Json::FastWriter().write(entry)));
    };
    // Cut off while packed: its record was never added, and nothing is written for it.
    keep(packing, "packing", 0, QString());
    // A time ahead of the clock counts as sent now: its day still ends.
    keep(future, "sent", now + 10LL * PrintRequestActionDataDriver::SENT_JOB_LIFETIME_MS, fileReadyText(future));
    PrintQueueModelDriver::instance()->CommitFromRequest(request(marker, QString()));
    driver()->ResumeJournaledJobs();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.failures, QStringList { PrintRequestActionDataDriver::INTERRUPTED_MESSAGE });

    // Record writes go out in order: the marker's is there, and none waits behind it.
    PrintQueueModelDriver::instance()->ReportJobResult(marker, false);
    ASSERT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(marker), "status") == 3; }));
    EXPECT_TRUE(WaitFor([&] {
        return QDir(data.path() + QStringLiteral("PrintRecordWrites/")).entryList(QDir::Files).isEmpty();
    })) << "a write for a record never added";
    EXPECT_TRUE(spoolRecord(packing).isNull());

    clock += PrintRequestActionDataDriver::SENT_JOB_LIFETIME_MS;
    driver()->TimeoutTick();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.failures.size(), 2);
    EXPECT_FALSE(driver()->HandleJobResult(jobResult(future, BOB_HOST, 2)));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

// ---- the host's download start ----------------------------------------------------------

TEST_F(PrintRequestTest, AHostThatStartsNoDownloadGetsThe102AgainAndItsSilenceEndsTheJob)
{
    const ScopedDataDir data;
    qint64 now = 1000;
    driver()->SetClockForTests([&now] { return now; });
    driver()->SetChatConnected(true);
    UserNotices notices;
    const QString silent = QStringLiteral("c1111111111111111111111111111111");
    const QString started = QStringLiteral("c2222222222222222222222222222222");
    PrintQueueModelDriver::instance()->CommitFromRequest(request(silent, QString()));
    driver()->RememberSentJob(silent, BOB_HOST, fileReadyText(silent));
    driver()->RememberSentJob(started, BOB_HOST, fileReadyText(started));
    driver()->HandleDownloadStarted(downloadStarted(started, BOB_HOST));
    ChatOut chatOut;
    driver()->HandleDownloadStarted(downloadStarted(silent, QStringLiteral("mallory-desk"))); // not its host

    now += PrintRequestActionDataDriver::FILE_READY_RESEND_MS - 1;
    driver()->TimeoutTick();
    EXPECT_TRUE(chatOut.messages.isEmpty());
    now += 1;
    driver()->TimeoutTick();
    driver()->TimeoutTick(); // once per pause
    ASSERT_EQ(chatOut.messages.size(), 1);
    EXPECT_EQ(chatOut.targets, QStringList { BOB_HOST });
    EXPECT_EQ(JsonReader::Int(chatOut.messages.at(0), "cmd"), 102);
    EXPECT_EQ(JsonReader::Text(chatOut.messages.at(0), "uuid"), silent);
    EXPECT_EQ(journaled(data.path(), silent), QStringLiteral("sent"));

    // The host stays silent until it would no longer take the job: it ends failed, once.
    now = 1000 + PrintRequestActionDataDriver::FILE_READY_WAIT_MS;
    driver()->TimeoutTick();
    driver()->TimeoutTick();
    EXPECT_EQ(notices.balloons, QStringList { PrintRequestActionDataDriver::HOST_SILENT_MESSAGE });
    EXPECT_EQ(notices.failures, QStringList { PrintRequestActionDataDriver::HOST_SILENT_MESSAGE }) << "shown as a failure";
    EXPECT_EQ(journaled(data.path(), silent), QStringLiteral("gave_up")) << "kept for a late result";
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(silent), "status") == 3; }));
    // The job whose download started still hears its result.
    EXPECT_TRUE(driver()->HandleJobResult(jobResult(started, BOB_HOST, 2)));
    for (const Json::Value& message : chatOut.messages) {
        EXPECT_EQ(JsonReader::Text(message, "uuid"), silent);
    }

    // A host that does not wait for its sender's answer printed it after all: that is the job's
    // end, told once, with its record at 2.
    EXPECT_FALSE(driver()->HandleJobResult(jobResult(silent, QStringLiteral("mallory-desk"), 2)));
    EXPECT_TRUE(driver()->HandleJobResult(jobResult(silent, BOB_HOST, 2)));
    EXPECT_EQ(journaled(data.path(), silent), QString()) << "ended with its result";
    EXPECT_FALSE(driver()->HandleJobResult(jobResult(silent, BOB_HOST, 2)));
    EXPECT_EQ(notices.balloons,
        QStringList({ PrintRequestActionDataDriver::HOST_SILENT_MESSAGE,
            PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE,
            PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE }));
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(silent), "status") == 2; }));
}

// The host's download start is answered (command 103) under the lock that gives a job up: one in
// time lets the job print, and the job no longer ends for the host's silence; one that comes
// after the job was given up (its user told it failed, its withdrawal sent), or names a job this
// side does not know, withdraws it and is not taken as the job going on; a failure the host
// reports for a job given up is not told again.
TEST_F(PrintRequestTest, ADownloadStartAfterTheJobWasGivenUpWithdrawsItAndOneInTimeLetsItPrint)
{
    const ScopedDataDir data;
    qint64 now = 1000;
    driver()->SetClockForTests([&now] { return now; });
    driver()->SetChatConnected(true);
    UserNotices notices;
    ChatOut chatOut;
    const QString late = QStringLiteral("d1111111111111111111111111111111");
    const QString inTime = QStringLiteral("d2222222222222222222222222222222");
    const QString unknown = QStringLiteral("d3333333333333333333333333333333");
    PrintQueueModelDriver::instance()->CommitFromRequest(request(late, QString()));
    driver()->RememberSentJob(late, BOB_HOST, fileReadyText(late));
    driver()->RememberSentJob(inTime, BOB_HOST, fileReadyText(inTime));
    EXPECT_TRUE(driver()->HandleDownloadStarted(downloadStarted(inTime, BOB_HOST)));

    now += PrintRequestActionDataDriver::FILE_READY_WAIT_MS;
    driver()->TimeoutTick();
    EXPECT_EQ(notices.failures, QStringList { PrintRequestActionDataDriver::HOST_SILENT_MESSAGE });
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(late), "status") == 3; }));
    EXPECT_FALSE(driver()->HandleDownloadStarted(downloadStarted(late, BOB_HOST)));
    EXPECT_FALSE(driver()->HandleDownloadStarted(downloadStarted(unknown, BOB_HOST)));

    QStringList answers;
    for (int i = 0; i < chatOut.messages.size(); ++i) {
        const Json::Value& message = chatOut.messages.at(i);
        EXPECT_EQ(JsonReader::Int(message, "cmd"), 103);
        answers << QStringLiteral("%1 %2 %3")
                       .arg(chatOut.targets.at(i), JsonReader::Text(message, "uuid"))
                       .arg(JsonReader::Int(message, "print", -1));
    }
    EXPECT_EQ(answers,
        QStringList({ BOB_HOST + QLatin1Char(' ') + inTime + QStringLiteral(" 1"),
            BOB_HOST + QLatin1Char(' ') + late + QStringLiteral(" 0"),
            BOB_HOST + QLatin1Char(' ') + late + QStringLiteral(" 0"),
            BOB_HOST + QLatin1Char(' ') + unknown + QStringLiteral(" 0") }));

    Json::Value failed = jobResult(late, BOB_HOST, 3);
    failed["reason"] = "下载打印文件失败";
    EXPECT_TRUE(driver()->HandleJobResult(failed));
    EXPECT_TRUE(driver()->HandleJobResult(jobResult(inTime, BOB_HOST, 2)));
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.balloons,
        QStringList(
            { PrintRequestActionDataDriver::HOST_SILENT_MESSAGE, PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE }));
    EXPECT_EQ(JsonReader::Int(spoolRecord(late), "status"), 3);
}

// A host that fails a job before its download started may write no record (its 102 matched no
// job it waits for): the sender closes its own. After the download started, the record is the
// host's.
// A failed job's record has one writer: the host names the side that closes it ("record_by"),
// and the sender writes 3 only where that is itself, or, from a host that names nobody, where the
// job's download never started (such a host wrote none then).
TEST_F(PrintRequestTest, AFailureBeforeTheDownloadStartedClosesTheSendersRecordOnlyWhereTheHostLeavesItToIt)
{
    const ScopedDataDir data;
    UserNotices notices;
    const struct
    {
        const char* what;
        const char* recordBy; // null: a host that names nobody
        bool started; // the host said that the download started
        int status; // the record after the sender handled the failure
    } cases[] = {
        { "a job the host allowed and let lapse, or lost to a sign-out", "host", false, 1 },
        { "a failure after the download started", "host", true, 1 },
        { "a failure after the download started, from a host that names nobody", nullptr, true, 1 },
        { "a 102 the host did not wait for, from a host that names nobody", nullptr, false, 3 },
        { "a 102 the host did not wait for", "sender", false, 3 },
        { "a failure after the download started that the host leaves to the sender", "sender", true, 3 },
    };
    QStringList uuids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString uuid = QStringLiteral("d111111111111111111111111111111%1").arg(uuids.size());
        uuids << uuid;
        PrintQueueModelDriver::instance()->CommitFromRequest(request(uuid, QString()));
        ASSERT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(uuid), "status") == 1; }));
        driver()->RememberSentJob(uuid, BOB_HOST, fileReadyText(uuid));
        if (c.started) {
            driver()->HandleDownloadStarted(downloadStarted(uuid, BOB_HOST));
        }
        Json::Value failed = jobResult(uuid, BOB_HOST, 3);
        if (c.recordBy != nullptr) {
            failed["record_by"] = c.recordBy;
        }
        EXPECT_TRUE(driver()->HandleJobResult(failed));
    }
    // The writes go in the order they were queued: once the last one landed, every earlier
    // one has been sent, or never was.
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(uuids.last()), "status") == 3; }));
    for (int i = 0; i < uuids.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(JsonReader::Int(spoolRecord(uuids[i]), "status"), cases[i].status);
        EXPECT_EQ(spoolRecord(uuids[i])["status_writes"].size(), cases[i].status == 3 ? 1U : 0U);
    }
}

// ---- jobs of a login that signed out ---------------------------------------------------

// Alice's sent jobs outlive her session on a program where carol signs in next. Nothing of them
// is sent under carol, shown to her or written with her token: their results (also the late one
// of a job given up for its host's silence) and what alice is to hear wait for her sign-in.
TEST_F(PrintRequestTest, WhatComesForTheSentJobsOfALoginThatSignedOutWaitsForItsNextSignIn)
{
    const ScopedDataDir data;
    qint64 now = 1000;
    driver()->SetClockForTests([&now] { return now; });
    driver()->SetChatConnected(true);
    const QString printed = QStringLiteral("d1111111111111111111111111111111");
    const QString silent = QStringLiteral("d2222222222222222222222222222222");
    for (const QString& uuid : { printed, silent }) {
        PrintQueueModelDriver::instance()->CommitFromRequest(request(uuid, QString()));
    }
    ASSERT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(silent), "status") == 1; }));
    driver()->RememberSentJob(printed, BOB_HOST, QString(), QString(), ALICE);
    driver()->RememberSentJob(silent, BOB_HOST, fileReadyText(silent), QString(), ALICE);
    // Given up for its host's silence while alice is signed in (its user told then).
    now = 1000 + PrintRequestActionDataDriver::FILE_READY_WAIT_MS;
    driver()->TimeoutTick();
    ASSERT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(silent), "status") == 3; }));
    UserNotices notices;
    ChatOut chatOut;

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    now += PrintRequestActionDataDriver::FILE_READY_RESEND_MS;
    driver()->TimeoutTick();
    EXPECT_FALSE(driver()->HandleJobResult(jobResult(printed, BOB_HOST, 2)));
    EXPECT_FALSE(driver()->HandleJobResult(jobResult(silent, BOB_HOST, 2)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(notices.balloons.isEmpty()) << notices.balloons.join(QLatin1Char('\n')).toStdString();
    QTest::qWait(300);
    EXPECT_EQ(JsonReader::Int(spoolRecord(silent), "status"), 3) << "a write with carol's token";
    EXPECT_EQ(spoolRecord(silent)["status_writes"].size(), 1U);

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    PrintQueueModelDriver::instance()->ResumeKeptWrites();
    driver()->ResumeJournaledJobs();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.balloons,
        QStringList(
            { PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE, PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE }));
    EXPECT_EQ(driver()->KeptNoticeCount(), 0);
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(silent), "status") == 2; }));
    EXPECT_EQ(JsonReader::Text(spoolRecord(silent), "updated_by"), ALICE);
    EXPECT_FALSE(driver()->HandleJobResult(jobResult(printed, BOB_HOST, 2))) << "told once";
    EXPECT_EQ(journaled(data.path(), printed), QString());
}

// Alice's jobs meet carol's sign-in: the host's start of one comes, and a late start of the other,
// which alice gave up for the host's silence. Neither answer goes under carol; both go at alice's
// next sign-in (the host keeps the jobs for their day), also when the program restarted before it
// (the journal owes them), and not again at a later one: the one to print, and the withdrawal of
// the one given up, whose record 3 is written once, by alice, so the host writes none.
TEST_F(PrintRequestTest, AnswersToAHostsStartsWaitForTheSignInOfTheJobsLoginNeverGoingUnderAnother)
{
    for (const bool restart : { false, true }) {
        SCOPED_TRACE(restart ? "a restart before alice's sign-in" : "alice signs in again");
        const ScopedDataDir data;
        qint64 now = 1000;
        driver()->SetClockForTests([&now] { return now; });
        driver()->SetChatConnected(true);
        const QString started = QStringLiteral("e111111111111111111111111111111%1").arg(int(restart));
        const QString silent = QStringLiteral("e222222222222222222222222222222%1").arg(int(restart));
        PrintQueueModelDriver::instance()->CommitFromRequest(request(silent, QString()));
        ASSERT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(silent), "status") == 1; }));
        driver()->RememberSentJob(started, BOB_HOST, fileReadyText(started), QString(), ALICE);
        driver()->RememberSentJob(silent, BOB_HOST, fileReadyText(silent), QString(), ALICE);
        EXPECT_TRUE(driver()->HandleDownloadStarted(downloadStarted(started, BOB_HOST)));
        now += PrintRequestActionDataDriver::FILE_READY_WAIT_MS;
        driver()->TimeoutTick(); // alice gives the silent one up
        ChatOut chatOut;

        // The host says its start again (its first answer may have been lost) while carol is in.
        ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
        EXPECT_FALSE(driver()->HandleDownloadStarted(downloadStarted(started, BOB_HOST)))
            << "alice's start shown to carol";
        EXPECT_FALSE(driver()->HandleDownloadStarted(downloadStarted(silent, BOB_HOST))) << "a start after it gave up";
        QCoreApplication::processEvents();
        EXPECT_TRUE(chatOut.messages.isEmpty()) << "answered under carol";
        if (restart) {
            restartFromJournal(data.path());
            driver()->SetClockForTests([&now] { return now; });
        }

        ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
        PrintQueueModelDriver::instance()->ResumeKeptWrites();
        driver()->ResumeJournaledJobs();
        QCoreApplication::processEvents();
        const int sent = chatOut.messages.size();
        driver()->ResumeJournaledJobs();
        QCoreApplication::processEvents();
        EXPECT_EQ(chatOut.messages.size(), sent) << "sent again at a second sign-in";
        QStringList answers = startAnswers(chatOut.targets, chatOut.messages);
        EXPECT_EQ(answers.size(), chatOut.messages.size());
        answers.sort();
        EXPECT_EQ(answers,
            QStringList({ BOB_HOST + QLatin1Char(' ') + started + QStringLiteral(" 1"),
                BOB_HOST + QLatin1Char(' ') + silent + QStringLiteral(" 0") }));
        EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(silent), "status") == 3; }));
        QTest::qWait(300);
        EXPECT_EQ(spoolRecord(silent)["status_writes"].size(), 1U);
        EXPECT_EQ(JsonReader::Text(spoolRecord(silent), "updated_by"), ALICE);
        // Nothing owed any more: the given-up job is kept for a late result, the other for its own.
        EXPECT_EQ(journaled(data.path(), silent), QStringLiteral("gave_up"));
        EXPECT_EQ(journaled(data.path(), started), QStringLiteral("sent"));
        driver()->ForgetSentJobs();
    }
}

// Alice's pending jobs meet carol's sign-in: the host's answer "0" to one uploads nothing (never
// with carol's token) and sends no 102, another times out; each ends failed for alice, its
// Alice's pending jobs meet carol's sign-in: the host's answer "0" to one uploads nothing under
// carol (never with her token) and sends no 102: it waits, allowed, with its archive, for alice,
// and is uploaded at her next sign-in; another times out and ends failed for alice, its record 3
// written with her token, and she hears it at her next sign-in.
TEST_F(PrintRequestTest, APendingJobOfALoginThatSignedOutIsUploadedOnlyUnderItAtItsSignIn)
{
    const ScopedDataDir data;
    const auto uploads = [] {
        DataDriver probe;
        Json::Value list;
        JsonReader::Parse(probe.ApiGet(QStringLiteral("__test/uploads"), QString(), QString()).toStdString(), &list);
        return list.size();
    };
    const QString answered = QStringLiteral("e1111111111111111111111111111111");
    const QString unanswered = QStringLiteral("e2222222222222222222222222222222");
    const QString archive = m_spool + QStringLiteral("job.zip");
    writeFile(archive, "PK job");
    for (const QString& uuid : { answered, unanswered }) {
        Json::Value task = request(uuid, uuid == answered ? archive : QString());
        task["fEmail"] = ALICE.toStdString();
        PrintQueueModelDriver::instance()->CommitFromRequest(task);
        ASSERT_TRUE(driver()->AddPendingTask(task));
    }
    ASSERT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(unanswered), "status") == 1; }));
    const auto uploadsBefore = uploads();
    UserNotices notices;
    ChatOut chatOut;

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    driver()->HandleResponce(answer(answered, QStringLiteral("0")));
    for (int tick = 0; tick <= PrintRequestActionDataDriver::MAX_WAIT_TICKS; ++tick) {
        driver()->TimeoutTick();
    }
    QTest::qWait(500);
    QCoreApplication::processEvents();
    EXPECT_EQ(uploads(), uploadsBefore) << "uploaded with carol's token";
    EXPECT_TRUE(chatOut.messages.isEmpty());
    EXPECT_TRUE(notices.balloons.isEmpty()) << notices.balloons.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(notices.sounds, 0);
    EXPECT_TRUE(QFile::exists(archive)) << "the allowed job's archive is its to upload";
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_EQ(journaled(data.path(), answered), QStringLiteral("allowed"));
    for (const QString& uuid : { answered, unanswered }) {
        EXPECT_EQ(JsonReader::Int(spoolRecord(uuid), "status"), 1) << "written with carol's token";
    }

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    PrintQueueModelDriver::instance()->ResumeKeptWrites();
    driver()->ResumeJournaledJobs();
    EXPECT_TRUE(WaitFor([&] { return journaled(data.path(), answered) == QStringLiteral("sent"); }));
    EXPECT_TRUE(WaitFor([&] { return chatOut.messages.size() == 1; }));
    EXPECT_EQ(uploads(), uploadsBefore + 1);
    ASSERT_EQ(chatOut.messages.size(), 1);
    EXPECT_EQ(JsonReader::Int(chatOut.messages.at(0), "cmd"), 102);
    EXPECT_EQ(JsonReader::Text(chatOut.messages.at(0), "uuid"), answered);
    EXPECT_FALSE(QFile::exists(archive));
    EXPECT_EQ(notices.balloons,
        QStringList(
            { PrintRequestActionDataDriver::TIMEOUT_MESSAGE, PrintRequestActionDataDriver::UPLOAD_STARTED_MESSAGE }));
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(unanswered), "status") == 3; }));
    EXPECT_EQ(JsonReader::Text(spoolRecord(unanswered), "updated_by"), ALICE);
    EXPECT_EQ(JsonReader::Int(spoolRecord(answered), "status"), 1);
}

// The program ends while alice's jobs wait for her: one packed (its request not sent yet), one
// her host allowed (its upload due). The next run takes each up under alice at her sign-in,
// never under carol's: the packed one's request goes, the allowed one is uploaded and its 102
// sent. An entry whose archive is not a job archive of the spool folder, or that waited longer
// than a day, is ended as cut off.
TEST_F(PrintRequestTest, JobsAnEarlierRunLeftPackedOrAllowedGoOnUnderTheirLoginAtItsSignIn)
{
    const ScopedDataDir data;
    const QString packed = QStringLiteral("a7777777777777777777777777777771");
    const QString allowed = QStringLiteral("a7777777777777777777777777777772");
    const QString stray = QStringLiteral("a7777777777777777777777777777773");
    const QString expired = QStringLiteral("a7777777777777777777777777777774");
    const auto job = [&](const QString& uuid, const QString& archive) {
        Json::Value task = request(uuid, archive);
        task["fEmail"] = ALICE.toStdString();
        task["printer_name"] = "bob's printer";
        return task;
    };
    const QString allowedArchive = m_spool + allowed + QStringLiteral(".zip");
    writeFile(allowedArchive, "PK allowed");
    const QString packedArchive = m_spool + packed + QStringLiteral(".zip");
    writeFile(packedArchive, "PK packed");
    const QString strayArchive = m_temp.path() + QStringLiteral("/elsewhere.zip");
    writeFile(strayArchive, "PK stray");
    const QString expiredArchive = m_spool + expired + QStringLiteral(".zip");
    writeFile(expiredArchive, "PK expired");
    ChatOut chatOut;
    UserNotices notices;

    // Allowed while carol is signed in: it waits for alice.
    ASSERT_TRUE(driver()->AddPendingTask(job(allowed, allowedArchive)));
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    driver()->HandleResponce(answer(allowed, QStringLiteral("0")));
    EXPECT_EQ(journaled(data.path(), allowed), QStringLiteral("allowed"));
    // Packed while she was away, and a stray entry, as the journal keeps them.
    const QString folder = data.path() + QStringLiteral("PrintSenderJobs/");
    for (const auto& held :
        { qMakePair(packed, packedArchive), qMakePair(stray, strayArchive), qMakePair(expired, expiredArchive) }) {
        Json::Value entry(Json::objectValue);
        entry["uuid"] = held.first.toStdString();
        entry["host"] = BOB_HOST.toStdString();
        entry["state"] = "packed";
        entry["archive"] = held.second.toStdString();
        entry["account"] = ALICE.toStdString();
        const qint64 waited = held.first == expired ? PrintRequestActionDataDriver::SENT_JOB_LIFETIME_MS : 0;
        entry["sent_at"] = static_cast<Json::Int64>(QDateTime::currentMSecsSinceEpoch() - 1000 - waited);
        entry["request"] = ChatEnvelope::CommandText(job(held.first, held.second)).toStdString();
        entry["run"] = "this-run";
        writeFile(folder + held.first + QStringLiteral(".json"),
            QByteArray::fromStdString(Json::FastWriter().write(entry)));
    }
    restartFromJournal(data.path());

    driver()->ResumeJournaledJobs(); // carol's sign-in in the next run
    QTest::qWait(300);
    QCoreApplication::processEvents();
    EXPECT_TRUE(chatOut.messages.isEmpty()) << "sent under carol";
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_EQ(journaled(data.path(), packed), QStringLiteral("packed"));
    EXPECT_EQ(journaled(data.path(), allowed), QStringLiteral("allowed"));
    EXPECT_EQ(journaled(data.path(), stray), QString());
    EXPECT_TRUE(QFile::exists(strayArchive)) << "a file outside the spool folder deleted";
    EXPECT_EQ(journaled(data.path(), expired), QString());
    EXPECT_FALSE(QFile::exists(expiredArchive));

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    driver()->ResumeJournaledJobs();
    QCoreApplication::processEvents();
    EXPECT_EQ(driver()->PendingTaskIds(), QStringList { packed });
    EXPECT_EQ(journaled(data.path(), packed), QStringLiteral("pending"));
    EXPECT_TRUE(WaitFor([&] { return journaled(data.path(), allowed) == QStringLiteral("sent"); }));
    EXPECT_TRUE(WaitFor([&] { return chatOut.messages.size() == 1; }));
    ASSERT_EQ(chatOut.messages.size(), 1);
    EXPECT_EQ(JsonReader::Int(chatOut.messages.at(0), "cmd"), 102);
    EXPECT_EQ(JsonReader::Text(chatOut.messages.at(0), "uuid"), allowed);
    EXPECT_FALSE(QFile::exists(allowedArchive));
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Text(spoolRecord(packed), "origin_email") == ALICE; }));
    EXPECT_TRUE(notices.balloons.contains(PrintRequestActionDataDriver::INTERRUPTED_MESSAGE));
}

// Alice's job is still being packed when she signs out and carol signs in: once packed, nothing
// of it goes under carol (no request to the host, no record, no notice); it waits, packed, for
// alice, and goes at her next sign-in, its record hers.
TEST_F(PrintRequestTest, AJobPackedAfterItsLoginSignedOutGoesAtItsSignInNeverUnderTheNextLogin)
{
    PomeloServerProcess chat;
    if (!chat.startOrSkip(false)) {
        return;
    }
    SetChatServer(chat.port());
    RecordingChatsHandler hostSink;
    ChatsClient host("bob@example.com", BOB_HOST.toStdString(), Chat_DataDriver::CHAT_ROOM_ID);
    ASSERT_TRUE(enter(host, hostSink));
    const ScopedDataDir data;
    const QString document = QStringLiteral("packed-after-sign-out.pdf");
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> packing { false };
    driver()->SetPackerForTests(
        [&](const PrintJobPacking::Job& job, const Json::Value& printerConfig, Json::Value* request) {
            packing = true;
            {
                std::unique_lock<std::mutex> locker(lock);
                released.wait_for(locker, std::chrono::seconds(60), [&] { return release; });
            }
            return PrintJobPacking::Pack(job, printerConfig, request);
        });
    UserNotices notices;
    QString folder;
    const QByteArray datagram = catchJob(
        { QStringLiteral("--printer-id"), QString::number(BOB_PRINTER), QStringLiteral("--document"), document },
        &folder);
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
    sender.writeDatagram(datagram, QHostAddress::LocalHost, driver()->BoundPort(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return packing.load(); }, 30000));

    Login_DataDriver::instance()->ResetUser();
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    {
        std::lock_guard<std::mutex> locker(lock);
        release = true;
    }
    released.notify_all();
    waitForPacking();
    QTest::qWait(500);
    const auto requestsToTheHost = [&] {
        int count = 0;
        for (const Json::Value& command : hostSink.commands()) {
            count += JsonReader::Int(command, "cmd") == 100 && JsonReader::Text(command, "fFilename") == document;
        }
        return count;
    };
    EXPECT_EQ(requestsToTheHost(), 0) << "its request went out under carol";
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_TRUE(spoolRecords().empty()) << "a record under carol";
    EXPECT_TRUE(notices.failures.isEmpty()) << notices.failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(driver()->KeptNoticeCount(), 0);
    EXPECT_FALSE(QFile::exists(folder));
    EXPECT_TRUE(QFile::exists(QDir::cleanPath(folder) + QStringLiteral(".zip")));
    const QStringList entries = QDir(data.path() + QStringLiteral("PrintSenderJobs/")).entryList(QDir::Files);
    ASSERT_EQ(entries.size(), 1);
    const QString uuid = entries.first().chopped(5);
    EXPECT_EQ(journaled(data.path(), uuid), QStringLiteral("packed"));

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    PrintQueueModelDriver::instance()->ResumeKeptWrites();
    driver()->ResumeJournaledJobs();
    EXPECT_TRUE(QTest::qWaitFor([&] { return requestsToTheHost() == 1; }, 10000));
    EXPECT_EQ(driver()->PendingTaskIds(), QStringList { uuid });
    EXPECT_EQ(journaled(data.path(), uuid), QStringLiteral("pending"));
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Text(spoolRecord(uuid), "origin_email") == ALICE; }));
    EXPECT_TRUE(notices.failures.isEmpty()) << notices.failures.join(QLatin1Char('\n')).toStdString();
    host.Disconnect();
}

// Writes the journal entry an earlier run of the program left for the job: its state, the
// login that sent it and the members given (archive, request, packing, times).
void keepEarlierEntry(const QString& dataFolder, const QString& uuid, const char* state, Json::Value members)
{
    const QString folder = dataFolder + QStringLiteral("PrintSenderJobs/");
    ASSERT_TRUE(QDir().mkpath(folder));
    members["uuid"] = uuid.toStdString();
    members["host"] = BOB_HOST.toStdString();
    members["state"] = state;
    members["account"] = ALICE.toStdString();
    members["run"] = "an-earlier-run";
    writeFile(folder + uuid + QStringLiteral(".json"), QByteArray::fromStdString(Json::FastWriter().write(members)));
}

// How often the job's record was added ("spool/add/") on the print service.
int recordAdds(const QString& uuid)
{
    DataDriver probe;
    Json::Value bodies;
    JsonReader::Parse(probe.ApiGet(QStringLiteral("__test/bodies"), QString(), QString()).toStdString(), &bodies);
    int adds = 0;
    for (const Json::Value& body : bodies) {
        adds += JsonReader::Text(body, "path").contains(QStringLiteral("spool/add"))
            && JsonReader::Text(body, "body").contains(uuid);
    }
    return adds;
}

// A packing entry as the sender keeps it while it packs the one page of folder.
Json::Value packingEntry(const QString& uuid, const QString& folder, qint64 printedAtMs)
{
    Json::Value request(Json::objectValue);
    request["uuid"] = uuid.toStdString();
    request["print_mac"] = BOB_HOST.toStdString();
    request["status"] = 100;
    request["waitLoop"] = 0;
    request["printer_id"] = BOB_PRINTER;
    request["printer_name"] = "bob's printer";
    request["printer_code"] = "";
    request["printer_email"] = "bob@example.com";
    platform::DEVMODEW devMode;
    devMode.dmSize = platform::DEVMODEW_SIZE;
    devMode.dmCopies = 1;
    Json::Value needs(Json::objectValue);
    needs["request"] = request;
    needs["folder"] = folder.toStdString();
    needs["page_count"] = 1;
    needs["devmode"] = platform::writeDevMode(devMode).toBase64().toStdString();
    needs["document"] = "left-while-packed.pdf";
    needs["printer_email"] = "bob@example.com";
    needs["printer_name"] = "bob's printer";
    needs["printer_config"] = Json::Value(Json::objectValue);
    Json::Value members(Json::objectValue);
    members["archive"] = (QDir::cleanPath(folder) + QStringLiteral(".zip")).toStdString();
    members["packing"] = ChatEnvelope::CommandText(needs).toStdString();
    members["printed_at"] = static_cast<Json::Int64>(printedAtMs);
    return members;
}

// The pages of a job an earlier run was packing are its job's from the next run's start, however
// old their folder: neither the program's sweep as it starts nor a backend's removes them before
// the job's login signs in. A folder of the same age that no entry names is swept.
TEST_F(PrintRequestTest, PagesOfAJobCutOffWhilePackedOutliveTheSweepsBeforeItsLoginSignsIn)
{
    const ScopedDataDir data;
    const qint64 longAgo = QDateTime::currentMSecsSinceEpoch() - 10 * 60 * 1000;
    const auto oldFolder = [&](int number) {
        const QString folder
            = m_spool + QStringLiteral("%1-%2-%3-cups%2/").arg(longAgo).arg(number).arg(QString(32, QLatin1Char('c')));
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(folder + QStringLiteral("1.bmp"), "BM page");
        return folder;
    };
    const QString cutOff = oldFolder(91);
    const QString stray = oldFolder(92);
    const QString uuid = QStringLiteral("c5555555555555555555555555555591");
    keepEarlierEntry(data.path(), uuid, "packing", packingEntry(uuid, cutOff, longAgo));

    ASSERT_TRUE(driver()->Init(0, 0)); // the next run starts
    virtualprinter::removeAbandonedJobFolders(m_spool); // a backend's sweep
    EXPECT_TRUE(QFile::exists(cutOff + QStringLiteral("1.bmp")));
    EXPECT_FALSE(QFile::exists(stray));
}

// An earlier run ended while it packed one job (its pages still in their folder, part of its
// archive beside them), while it packed another whose pages are gone since, and after it sent a
// third's command 100, which no answer reached. Carol signs in first in the next run: nothing
// goes under her. At alice's sign-in the first is packed and asked for, the third asked for
// again with its own uuid, each with its record added once in all; the second ends, told why.
TEST_F(PrintRequestTest, JobsAnEarlierRunWasPackingOrAskingForGoOnUnderTheirLoginWithTheirRecordAddedOnce)
{
    PomeloServerProcess chat;
    if (!chat.startOrSkip(false)) {
        return;
    }
    SetChatServer(chat.port());
    RecordingChatsHandler hostSink;
    ChatsClient host("bob@example.com", BOB_HOST.toStdString(), Chat_DataDriver::CHAT_ROOM_ID);
    ASSERT_TRUE(enter(host, hostSink));
    const ScopedDataDir data;
    UserNotices notices;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    QString packingFolder;
    catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }, &packingFolder);
    const QString packing = QStringLiteral("c5555555555555555555555555555551");
    const QString packingArchive = QDir::cleanPath(packingFolder) + QStringLiteral(".zip");
    writeFile(packingArchive, "PK cut off");
    keepEarlierEntry(data.path(), packing, "packing", packingEntry(packing, packingFolder, now - 60 * 1000));

    QString goneFolder;
    catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }, &goneFolder);
    ASSERT_TRUE(QDir(goneFolder).removeRecursively());
    const QString gone = QStringLiteral("c5555555555555555555555555555552");
    keepEarlierEntry(data.path(), gone, "packing", packingEntry(gone, goneFolder, now - 60 * 1000));

    const QString pending = QStringLiteral("c5555555555555555555555555555553");
    const QString pendingArchive = m_spool + pending + QStringLiteral(".zip");
    writeFile(pendingArchive, "PK pending");
    Json::Value pendingRequest = request(pending, pendingArchive);
    pendingRequest["fEmail"] = ALICE.toStdString();
    pendingRequest["printer_name"] = "bob's printer";
    pendingRequest["printedAtMs"] = static_cast<Json::Int64>(now - 60 * 1000);
    PrintQueueModelDriver::instance()->CommitFromRequest(pendingRequest);
    ASSERT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(pending), "status") == 1; }));
    Json::Value pendingMembers(Json::objectValue);
    pendingMembers["archive"] = pendingArchive.toStdString();
    pendingMembers["request"] = ChatEnvelope::CommandText(pendingRequest).toStdString();
    pendingMembers["printed_at"] = static_cast<Json::Int64>(now - 60 * 1000);
    keepEarlierEntry(data.path(), pending, "pending", pendingMembers);

    const auto requestsToTheHost = [&](const QString& uuid) {
        int count = 0;
        for (const Json::Value& command : hostSink.commands()) {
            count += JsonReader::Int(command, "cmd") == 100 && JsonReader::Text(command, "uuid") == uuid;
        }
        return count;
    };

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    driver()->ResumeJournaledJobs();
    waitForPacking();
    QTest::qWait(300);
    EXPECT_EQ(requestsToTheHost(packing) + requestsToTheHost(pending), 0) << "asked for under carol";
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_TRUE(notices.balloons.filter(QStringLiteral("打印失败")).isEmpty());
    EXPECT_FALSE(QFile::exists(packingFolder)) << "its pages were not packed";
    EXPECT_TRUE(QFile::exists(packingArchive));
    EXPECT_EQ(journaled(data.path(), packing), QStringLiteral("packed"));
    EXPECT_EQ(journaled(data.path(), pending), QStringLiteral("pending"));
    EXPECT_EQ(journaled(data.path(), gone), QString());

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    PrintQueueModelDriver::instance()->ResumeKeptWrites();
    driver()->ResumeJournaledJobs();
    driver()->ResumeJournaledJobs(); // a second sign-in takes nothing up again
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return requestsToTheHost(packing) == 1 && requestsToTheHost(pending) == 1; }, 10000));
    QTest::qWait(300);
    EXPECT_EQ(requestsToTheHost(packing), 1);
    EXPECT_EQ(requestsToTheHost(pending), 1);
    for (const Json::Value& command : hostSink.commands()) {
        EXPECT_FALSE(command.isMember("printedAtMs")) << "this side's own member went to the host";
    }
    EXPECT_EQ(driver()->PendingTaskIds(), (QStringList { packing, pending }));
    EXPECT_EQ(notices.failures, QStringList { PrintRequestActionDataDriver::INTERRUPTED_MESSAGE });
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Text(spoolRecord(packing), "origin_email") == ALICE; }));
    EXPECT_EQ(recordAdds(packing), 1);
    EXPECT_EQ(recordAdds(pending), 1);
    EXPECT_EQ(JsonReader::Int(spoolRecord(pending), "status"), 1);
    EXPECT_TRUE(spoolRecord(gone).isNull());
    EXPECT_TRUE(QFile::exists(pendingArchive));
    host.Disconnect();
}

// A job its host allowed goes on under its login with its upload while the host still waits for
// its 102; allowed longer ago than that (its login away, or the program ended meanwhile), it is
// asked for again first with its own uuid, its record kept as it was, and uploads once the host
// allows it again.
TEST_F(PrintRequestTest, AJobAllowedLongAgoIsAskedForAgainBeforeItsUploadWithinARunAndAfterARestart)
{
    const ScopedDataDir data;
    qint64 clock = 1000;
    driver()->SetClockForTests([&clock] { return clock; });
    ChatOut chatOut;
    const auto uploadsOf = [](const QString& uuid) {
        DataDriver probe;
        Json::Value list;
        JsonReader::Parse(probe.ApiGet(QStringLiteral("__test/uploads"), QString(), QString()).toStdString(), &list);
        int count = 0;
        for (const Json::Value& upload : list) {
            count += JsonReader::Text(upload["fields"], "task_uuid") == uuid;
        }
        return count;
    };
    const auto job = [&](const QString& uuid, const QString& archive) {
        Json::Value task = request(uuid, archive);
        task["fEmail"] = ALICE.toStdString();
        task["printer_name"] = "bob's printer";
        return task;
    };
    struct Case
    {
        const char* name;
        bool restart; // the program ends while the job waits for alice
        qint64 awayMs; // how long after the host's "0" alice is back
        bool askedAgain;
    };
    const Case cases[] = {
        { "back in time", false, 60 * 1000, false },
        { "back late", false, 5 * 60 * 1000, true },
        { "back late after a restart", true, 5 * 60 * 1000, true },
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString uuid = QStringLiteral("d%1").arg(++row, 31, 10, QLatin1Char('0'));
        const QString archive = m_spool + uuid + QStringLiteral(".zip");
        writeFile(archive, "PK allowed");
        ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
        PrintQueueModelDriver::instance()->CommitFromRequest(job(uuid, archive));
        ASSERT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(uuid), "status") == 1; }));
        ASSERT_TRUE(driver()->AddPendingTask(job(uuid, archive)));
        ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
        driver()->HandleResponce(answer(uuid, QStringLiteral("0")));
        ASSERT_EQ(journaled(data.path(), uuid), QStringLiteral("allowed"));
        clock += c.awayMs;
        if (c.restart) {
            // The journal's time is the wall clock's: as if the host had answered so long ago.
            const QString path = data.path() + QStringLiteral("PrintSenderJobs/") + uuid + QStringLiteral(".json");
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            Json::Value entry = ParseObject(QString::fromUtf8(file.readAll()));
            file.close();
            Json::Value kept = ParseObject(JsonReader::Text(entry, "request"));
            kept["allowedAtMs"] = static_cast<Json::Int64>(QDateTime::currentMSecsSinceEpoch() - c.awayMs);
            entry["request"] = ChatEnvelope::CommandText(kept).toStdString();
            writeFile(path, QByteArray::fromStdString(Json::FastWriter().write(entry)));
            restartFromJournal(data.path());
        }
        ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
        driver()->ResumeJournaledJobs();
        QCoreApplication::processEvents();
        if (!c.askedAgain) {
            EXPECT_TRUE(WaitFor([&] { return journaled(data.path(), uuid) == QStringLiteral("sent"); }));
            EXPECT_EQ(uploadsOf(uuid), 1);
            continue;
        }
        EXPECT_EQ(driver()->PendingTaskIds(), QStringList { uuid });
        EXPECT_EQ(journaled(data.path(), uuid), QStringLiteral("pending"));
        QTest::qWait(200);
        EXPECT_EQ(uploadsOf(uuid), 0) << "uploaded for a host that no longer waits for it";
        EXPECT_TRUE(QFile::exists(archive));
        driver()->HandleResponce(answer(uuid, QStringLiteral("0")));
        EXPECT_TRUE(WaitFor([&] { return journaled(data.path(), uuid) == QStringLiteral("sent"); }));
        EXPECT_EQ(uploadsOf(uuid), 1);
        EXPECT_EQ(recordAdds(uuid), 1);
    }
}

// Held for alice, who stays away, a packed job and an allowed one wait a day from their print,
// not for ever: then each ends, its archive deleted, its record (the allowed one's; the packed
// one has none) closed with alice's token and alice told at her next sign-in.
TEST_F(PrintRequestTest, JobsHeldForTheirLoginWaitADayFromTheirPrintAndEndToldAtItsSignIn)
{
    const ScopedDataDir data;
    qint64 clock = 1000;
    driver()->SetClockForTests([&clock] { return clock; });
    UserNotices notices;
    ChatOut chatOut;
    const QString packed = QStringLiteral("e6666666666666666666666666666661");
    const QString allowed = QStringLiteral("e6666666666666666666666666666662");
    const auto job = [&](const QString& uuid) {
        Json::Value task = request(uuid, m_spool + uuid + QStringLiteral(".zip"));
        task["fEmail"] = ALICE.toStdString();
        task["printer_name"] = "bob's printer";
        writeFile(m_spool + uuid + QStringLiteral(".zip"), "PK held");
        return task;
    };
    PrintQueueModelDriver::instance()->CommitFromRequest(job(allowed));
    ASSERT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(allowed), "status") == 1; }));
    ASSERT_TRUE(driver()->AddPendingTask(job(allowed)));
    // Packed while alice was away (its entry as the journal keeps it), allowed while carol is
    // signed in.
    Json::Value members(Json::objectValue);
    members["archive"] = (m_spool + packed + QStringLiteral(".zip")).toStdString();
    members["request"] = ChatEnvelope::CommandText(job(packed)).toStdString();
    members["sent_at"] = static_cast<Json::Int64>(QDateTime::currentMSecsSinceEpoch());
    keepEarlierEntry(data.path(), packed, "packed", members);
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    driver()->ResumeJournaledJobs();
    driver()->HandleResponce(answer(allowed, QStringLiteral("0")));
    ASSERT_EQ(journaled(data.path(), packed), QStringLiteral("packed"));
    ASSERT_EQ(journaled(data.path(), allowed), QStringLiteral("allowed"));

    clock += PrintRequestActionDataDriver::SENT_JOB_LIFETIME_MS - 1000;
    driver()->TimeoutTick();
    EXPECT_EQ(journaled(data.path(), packed), QStringLiteral("packed"));
    EXPECT_EQ(journaled(data.path(), allowed), QStringLiteral("allowed"));
    clock += 1000;
    driver()->TimeoutTick();
    QCoreApplication::processEvents();
    for (const QString& uuid : { packed, allowed }) {
        EXPECT_EQ(journaled(data.path(), uuid), QString()) << uuid.toStdString();
        EXPECT_FALSE(QFile::exists(m_spool + uuid + QStringLiteral(".zip"))) << uuid.toStdString();
    }
    EXPECT_TRUE(notices.balloons.isEmpty()) << "told to carol";
    EXPECT_EQ(driver()->KeptNoticeCount(ALICE), 2);

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    PrintQueueModelDriver::instance()->ResumeKeptWrites();
    driver()->ResumeJournaledJobs();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.failures,
        (QStringList {
            PrintRequestActionDataDriver::HELD_EXPIRED_MESSAGE, PrintRequestActionDataDriver::HELD_EXPIRED_MESSAGE }));
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(allowed), "status") == 3; }));
    EXPECT_EQ(JsonReader::Text(spoolRecord(allowed), "updated_by"), ALICE);
    EXPECT_TRUE(spoolRecord(packed).isNull());
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_TRUE(chatOut.messages.isEmpty());
}

// Alice's held jobs reach the end of their day just as she signs in on another thread: each
// either ends (its archive deleted, alice told) or goes on (asked for again, its archive kept),
// never both and never neither.
TEST_F(PrintRequestTest, HeldJobsWhoseDayEndsAsTheirLoginSignsInOnAnotherThreadEndOrGoOnEachOnce)
{
    const ScopedDataDir data;
    qint64 clock = 1000;
    driver()->SetClockForTests([&clock] { return clock; });
    UserNotices notices;
    constexpr int JOBS = 20;
    QStringList uuids;
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    for (int i = 0; i < JOBS; ++i) {
        const QString uuid = QStringLiteral("f%1").arg(i, 31, 10, QLatin1Char('0'));
        uuids << uuid;
        const QString archive = m_spool + uuid + QStringLiteral(".zip");
        writeFile(archive, "PK held");
        Json::Value task = request(uuid, archive);
        task["fEmail"] = ALICE.toStdString();
        ASSERT_TRUE(driver()->AddPendingTask(task));
        driver()->HandleResponce(answer(uuid, QStringLiteral("0")));
    }
    clock += PrintRequestActionDataDriver::SENT_JOB_LIFETIME_MS;
    std::thread signIn([] {
        Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass"));
        PrintRequestActionDataDriver::instance()->ResumeJournaledJobs();
    });
    for (int tick = 0; tick < 50; ++tick) {
        driver()->TimeoutTick();
        QCoreApplication::processEvents();
    }
    signIn.join();
    driver()->TimeoutTick();
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
    const QStringList pending = driver()->PendingTaskIds();
    for (const QString& uuid : uuids) {
        const bool goesOn = pending.contains(uuid);
        EXPECT_EQ(QFile::exists(m_spool + uuid + QStringLiteral(".zip")), goesOn) << uuid.toStdString();
        EXPECT_EQ(journaled(data.path(), uuid), goesOn ? QStringLiteral("pending") : QString()) << uuid.toStdString();
    }
    const int ended = notices.failures.count(PrintRequestActionDataDriver::HELD_EXPIRED_MESSAGE)
        + driver()->KeptNoticeCount(ALICE);
    EXPECT_EQ(ended + pending.size(), JOBS);
}

// Alice's 300 sent jobs got their results while carol was signed in; carol's sends do not push
// them out, so alice hears each true end at her next sign-in, and nothing of a day. Alone, a
// login that reaches its own bound lets its oldest jobs go with what is known of them: a kept
// result as it is, a job its host had as not awaited any more (no day passed), a job whose
// download never started as failed for its host's silence, its record 3 with alice's token.
TEST_F(PrintRequestTest, EachLoginsSentJobsAreBoundedOnTheirOwnAndLeaveWithWhatIsKnownOfThem)
{
    const ScopedDataDir data;
    qint64 now = 1000;
    driver()->SetClockForTests([&now] { return now; });
    const int bound = PrintRequestActionDataDriver::MAX_SENT_JOBS;
    const QString printer = QStringLiteral("Bob Inkjet");
    const auto uuidOf = [](char prefix, int i) {
        return QLatin1Char(prefix) + QStringLiteral("%1").arg(i, 31, 10, QLatin1Char('0'));
    };
    const QString notStarted = uuidOf('b', 3);
    PrintQueueModelDriver::instance()->CommitFromRequest(request(notStarted, QString()));
    ASSERT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(notStarted), "status") == 1; }));
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    UserNotices notices;

    // Carol's sends do not push out alice's jobs and their kept results.
    for (int i = 0; i < bound; ++i) {
        ++now;
        ASSERT_TRUE(driver()->RememberSentJob(uuidOf('a', i), BOB_HOST, QString(), printer, ALICE));
        EXPECT_FALSE(driver()->HandleJobResult(jobResult(uuidOf('a', i), BOB_HOST, 2)));
    }
    for (int i = 0; i < 50; ++i) {
        ++now;
        ASSERT_TRUE(driver()->RememberSentJob(uuidOf('c', i), BOB_HOST, QString(), printer, CAROL));
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(notices.balloons.isEmpty()) << notices.balloons.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    driver()->ResumeJournaledJobs();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.balloons.count(PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE), bound);
    EXPECT_EQ(notices.balloons.size(), bound) << notices.balloons.filter(QStringLiteral("一天")).value(0).toStdString();
    EXPECT_TRUE(notices.failures.isEmpty());

    // Alice alone at her bound, carol signed in: her four oldest jobs go as new ones come.
    driver()->ForgetSentJobs();
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    notices.balloons.clear();
    for (int i = 0; i < bound; ++i) {
        ++now;
        const QString uuid = uuidOf('b', i);
        const QString fileReady = i == 3 ? fileReadyText(uuid) : QString();
        ASSERT_TRUE(driver()->RememberSentJob(uuid, BOB_HOST, fileReady, printer, ALICE));
    }
    EXPECT_FALSE(driver()->HandleJobResult(jobResult(uuidOf('b', 0), BOB_HOST, 2)));
    Json::Value jammed = jobResult(uuidOf('b', 1), BOB_HOST, 3);
    jammed["reason"] = "卡纸";
    EXPECT_FALSE(driver()->HandleJobResult(jammed));
    for (int i = 0; i < 4; ++i) {
        ++now;
        ASSERT_TRUE(driver()->RememberSentJob(uuidOf('n', i), BOB_HOST, QString(), printer, ALICE));
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(notices.balloons.isEmpty()) << "told to carol";
    EXPECT_EQ(driver()->KeptNoticeCount(), 4);
    QTest::qWait(300);
    EXPECT_EQ(JsonReader::Int(spoolRecord(notStarted), "status"), 1) << "written with carol's token";

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    PrintQueueModelDriver::instance()->ResumeKeptWrites();
    driver()->ResumeJournaledJobs();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.balloons,
        QStringList({ PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE,
            PrintRequestActionDataDriver::JobResultMessage(3, QStringLiteral("卡纸")),
            PrintRequestActionDataDriver::ResultNotAwaitedMessage(printer),
            PrintRequestActionDataDriver::HOST_SILENT_MESSAGE }));
    EXPECT_FALSE(PrintRequestActionDataDriver::ResultNotAwaitedMessage(printer).contains(QStringLiteral("一天")));
    EXPECT_FALSE(notices.failures.contains(PrintRequestActionDataDriver::JOB_PRINTED_MESSAGE));
    EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(notStarted), "status") == 3; }));
    EXPECT_EQ(JsonReader::Text(spoolRecord(notStarted), "updated_by"), ALICE);
    // The rest still wait for their results.
    EXPECT_TRUE(driver()->HandleJobResult(jobResult(uuidOf('b', 4), BOB_HOST, 2)));
    EXPECT_FALSE(driver()->HandleJobResult(jobResult(uuidOf('b', 0), BOB_HOST, 2))) << "told once";
}

// Each login's kept notices are bounded on their own: carol's flood of them never pushes out
// what alice is to hear.
TEST_F(PrintRequestTest, AnotherLoginsKeptNoticesNeverPushOutALoginsOwn)
{
    const ScopedDataDir data;
    Login_DataDriver::instance()->ResetUser();
    UserNotices notices;
    const auto tellSignedOut = [](const QString& uuid, const QString& account) {
        Json::Value task = request(uuid, QString());
        task["fEmail"] = account.toStdString();
        if (!driver()->AddPendingTask(task)) {
            return ::testing::AssertionFailure() << "job " << uuid.toStdString() << " not journaled";
        }
        driver()->HandleResponce(answer(uuid, QStringLiteral("1")));
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(tellSignedOut(QStringLiteral("a0000000000000000000000000000000"), ALICE));
    for (int i = 0; i < PrintRequestActionDataDriver::MAX_SENT_JOBS + 10; ++i) {
        ASSERT_TRUE(tellSignedOut(QStringLiteral("c%1").arg(i, 31, 10, QLatin1Char('0')), CAROL));
    }
    EXPECT_EQ(driver()->KeptNoticeCount(ALICE), 1);
    EXPECT_EQ(driver()->KeptNoticeCount(CAROL), PrintRequestActionDataDriver::MAX_SENT_JOBS);

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    driver()->ResumeJournaledJobs();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.balloons, QStringList { PrintRequestActionDataDriver::PermissionMessage(QStringLiteral("1")) });
    EXPECT_EQ(driver()->KeptNoticeCount(ALICE), 0);
    EXPECT_EQ(driver()->KeptNoticeCount(CAROL), PrintRequestActionDataDriver::MAX_SENT_JOBS);
    // Carol's are hers at her sign-in.
    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    driver()->ResumeJournaledJobs();
    EXPECT_EQ(driver()->KeptNoticeCount(), 0);
}

// The hosts' waiting notices for the jobs of two signed-out logins arrive on several threads at
// once: each login keeps every notice of its own, none lost, and hears them at its sign-in.
TEST_F(PrintRequestTest, NoticesKeptForSignedOutLoginsOnSeveralThreadsAreEachKept)
{
    const ScopedDataDir data;
    constexpr int THREADS = 4;
    constexpr int JOBS_PER_THREAD = 125;
    constexpr int JOBS_PER_LOGIN = THREADS / 2 * JOBS_PER_THREAD;
    static_assert(JOBS_PER_LOGIN < PrintRequestActionDataDriver::MAX_SENT_JOBS, "none pushed out by the bound");
    Login_DataDriver::instance()->ResetUser();
    const auto uuid = [](int t, int i) { return QStringLiteral("e%1%2").arg(t).arg(i, 30, 10, QLatin1Char('0')); };
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < JOBS_PER_THREAD; ++i) {
            driver()->RememberSentJob(uuid(t, i), BOB_HOST, QString(), QString(), t % 2 == 0 ? ALICE : CAROL);
        }
    }
    std::vector<std::thread> reporting;
    for (int t = 0; t < THREADS; ++t) {
        reporting.emplace_back([t, &uuid] {
            for (int i = 0; i < JOBS_PER_THREAD; ++i) {
                driver()->HandleJobResult(waitingNotice(uuid(t, i), BOB_HOST));
            }
        });
    }
    for (std::thread& thread : reporting) {
        thread.join();
    }
    EXPECT_EQ(driver()->KeptNoticeCount(ALICE), JOBS_PER_LOGIN);
    EXPECT_EQ(driver()->KeptNoticeCount(CAROL), JOBS_PER_LOGIN);

    UserNotices notices;
    for (const QString& login : { ALICE, CAROL }) {
        const QString password = login.section(QLatin1Char('@'), 0, 0) + QStringLiteral("-pass");
        ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(login, password));
        driver()->ResumeJournaledJobs();
        EXPECT_EQ(driver()->KeptNoticeCount(login), 0);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.waits.size(), 2 * JOBS_PER_LOGIN);
}

// Sign-ins of alice and carol over each other from several threads while alice's record writes
// and uploads read her token: each goes with alice's own token or waits for it, never with
// carol's, and once alice is signed in every one of her records holds its end, written by her.
TEST_F(PrintRequestTest, SignInsOverAnotherLoginFromSeveralThreadsNeverLendTheirTokenToWritesOrUploads)
{
    const ScopedDataDir data;
    constexpr int JOBS = 20;
    constexpr int SIGN_IN_THREADS = 2;
    constexpr int SIGN_INS_PER_THREAD = 8;
    // Alice's records: those her writes end, and those of the jobs she uploads (an upload
    // without her token ends its job failed).
    QStringList written;
    QStringList uploaded;
    for (int i = 0; i < JOBS; ++i) {
        written << QStringLiteral("w%1").arg(i, 31, 10, QLatin1Char('0'));
        uploaded << QStringLiteral("u%1").arg(i, 31, 10, QLatin1Char('0'));
    }
    for (const QString& uuid : written + uploaded) {
        Json::Value task = request(uuid, QString());
        task["fEmail"] = ALICE.toStdString();
        PrintQueueModelDriver::instance()->CommitFromRequest(task);
    }
    ASSERT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(uploaded.last()), "status") == 1; }));
    const auto uploads = [] {
        DataDriver probe;
        Json::Value list;
        JsonReader::Parse(probe.ApiGet(QStringLiteral("__test/uploads"), QString(), QString()).toStdString(), &list);
        return list;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < SIGN_IN_THREADS; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < SIGN_INS_PER_THREAD; ++i) {
                const bool alice = (t + i) % 2 == 0;
                Login_DataDriver::instance()->DoLogin(
                    alice ? ALICE : CAROL, alice ? QStringLiteral("alice-pass") : QStringLiteral("carol-pass"));
            }
        });
    }
    threads.emplace_back([&] {
        for (const QString& uuid : written) {
            PrintQueueModelDriver::instance()->ReportJobResultOf(ALICE, uuid, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    threads.emplace_back([&] {
        for (const QString& uuid : uploaded) {
            const QString archive = m_spool + uuid + QStringLiteral(".zip");
            writeFile(archive, "PK job");
            driver()->UploadFileTransViaWeb(uuid, archive, ALICE, request(uuid, archive));
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    PrintQueueModelDriver::instance()->ResumeKeptWrites();
    driver()->ResumeJournaledJobs();
    EXPECT_EQ(driver()->KeptNoticeCount(), 0);
    for (const QString& uuid : written) {
        EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(uuid), "status") == 3; })) << uuid.toStdString();
        EXPECT_EQ(JsonReader::Text(spoolRecord(uuid), "updated_by"), ALICE);
    }
    const Json::Value sent = uploads();
    for (const Json::Value& upload : sent) {
        EXPECT_EQ(JsonReader::Text(upload, "uploaded_by"), ALICE) << "uploaded with carol's token";
    }
    // Each upload either went with alice's token or ended its job failed, written by her.
    QSet<QString> went;
    for (const Json::Value& upload : sent) {
        went << JsonReader::Text(upload["fields"], "task_uuid");
    }
    for (const QString& uuid : uploaded) {
        if (!went.contains(uuid)) {
            EXPECT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(uuid), "status") == 3; }))
                << uuid.toStdString();
            EXPECT_EQ(JsonReader::Text(spoolRecord(uuid), "updated_by"), ALICE);
        }
    }
    QCoreApplication::processEvents();
}

TEST_F(PrintRequestTest, TheHostsSilenceCountsOnlyWhileThisSideIsConnected)
{
    const ScopedDataDir data;
    qint64 now = 1000;
    driver()->SetClockForTests([&now] { return now; });
    UserNotices notices;
    ChatOut chatOut;
    const QString uuid = QStringLiteral("c3333333333333333333333333333333");
    PrintQueueModelDriver::instance()->CommitFromRequest(request(uuid, QString()));
    Json::Value fileReady(Json::objectValue);
    fileReady["cmd"] = 102;
    fileReady["uuid"] = uuid.toStdString();
    driver()->SetChatConnected(true);
    driver()->RememberSentJob(uuid, BOB_HOST, ChatEnvelope::CommandText(fileReady));
    now += PrintRequestActionDataDriver::FILE_READY_RESEND_MS;
    driver()->TimeoutTick();
    ASSERT_EQ(chatOut.messages.size(), 1);

    // Cut off from the chat for longer than the whole wait: nothing could come from the host,
    // and no 102 goes while the chat is down.
    driver()->SetChatConnected(false);
    now += 2 * PrintRequestActionDataDriver::FILE_READY_WAIT_MS;
    driver()->TimeoutTick();
    EXPECT_EQ(chatOut.messages.size(), 1);
    driver()->SetChatConnected(true);
    driver()->TimeoutTick();
    EXPECT_EQ(chatOut.messages.size(), 2) << "the 102 goes again once connected";
    EXPECT_TRUE(notices.balloons.isEmpty());
    EXPECT_EQ(journaled(data.path(), uuid), QStringLiteral("sent"));

    // Connected, the rest of the wait ends it.
    now += PrintRequestActionDataDriver::FILE_READY_WAIT_MS - PrintRequestActionDataDriver::FILE_READY_RESEND_MS - 1;
    driver()->TimeoutTick();
    EXPECT_TRUE(notices.balloons.isEmpty());
    now += 1;
    driver()->TimeoutTick();
    EXPECT_EQ(notices.balloons, QStringList { PrintRequestActionDataDriver::HOST_SILENT_MESSAGE });
}

// Alice's 102 waits for its host's start while carol, then nobody, is signed in for longer than
// the whole wait: only alice's login sends the 102 and hears the start, so the host's silence
// says nothing of her job meanwhile, and it is neither given up nor its 102 sent under another.
// Back under alice, the 102 goes again and the rest of the wait ends the job.
TEST_F(PrintRequestTest, TheHostsSilenceCountsOnlyWhileTheJobsOwnLoginIsSignedIn)
{
    const ScopedDataDir data;
    qint64 now = 1000;
    driver()->SetClockForTests([&now] { return now; });
    driver()->SetChatConnected(true);
    UserNotices notices;
    ChatOut chatOut;
    const QString uuid = QStringLiteral("c4444444444444444444444444444444");
    PrintQueueModelDriver::instance()->CommitFromRequest(request(uuid, QString()));
    driver()->RememberSentJob(uuid, BOB_HOST, fileReadyText(uuid), QString(), ALICE);
    now += PrintRequestActionDataDriver::FILE_READY_RESEND_MS;
    driver()->TimeoutTick();
    ASSERT_EQ(chatOut.messages.size(), 1);

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(CAROL, QStringLiteral("carol-pass")));
    // The 102 found no chat service (none runs here): the chat counts as up all the same.
    QTest::qWait(200);
    driver()->SetChatConnected(true);
    for (int tick = 0; tick < 3; ++tick) {
        now += PrintRequestActionDataDriver::FILE_READY_WAIT_MS;
        driver()->TimeoutTick();
    }
    Login_DataDriver::instance()->ResetUser();
    now += PrintRequestActionDataDriver::FILE_READY_WAIT_MS;
    driver()->TimeoutTick();
    QCoreApplication::processEvents();
    EXPECT_EQ(chatOut.messages.size(), 1) << "alice's 102 sent under another login";
    EXPECT_EQ(driver()->KeptNoticeCount(), 0) << "given up while alice was away";
    EXPECT_EQ(journaled(data.path(), uuid), QStringLiteral("sent"));

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    driver()->ResumeJournaledJobs();
    driver()->SetChatConnected(true);
    driver()->TimeoutTick();
    ASSERT_EQ(chatOut.messages.size(), 2) << "the 102 goes again under alice";
    EXPECT_EQ(JsonReader::Int(chatOut.messages.at(1), "cmd"), 102);
    now += PrintRequestActionDataDriver::FILE_READY_WAIT_MS - PrintRequestActionDataDriver::FILE_READY_RESEND_MS - 1;
    driver()->TimeoutTick();
    EXPECT_TRUE(notices.balloons.isEmpty());
    now += 1;
    driver()->TimeoutTick();
    EXPECT_EQ(notices.balloons, QStringList { PrintRequestActionDataDriver::HOST_SILENT_MESSAGE });
}

// ---- benchmark: bench/intake-flood --------------------------------------------------------

namespace {

// Another local user: a process of its own (forked, then with that user's ids) holding
// sockets or flooding the intake, ended by the benchmark.
class IntakeFloodBenchmark : public PrintRequestTest
{
protected:
    static constexpr uid_t OTHER_USER = 65534;

    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TAVRIN_BENCH_INTAKE_FLOOD")) {
            GTEST_SKIP() << "a benchmark: run bench/intake-flood";
        }
        if (::geteuid() != 0) {
            GTEST_SKIP() << "plays another local user, which needs root";
        }
        PrintRequestTest::SetUp();
    }

    void TearDown() override
    {
        for (const pid_t child : m_children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        m_children.clear();
        PrintRequestTest::TearDown();
    }

    // Runs body in a child process as the other user; the child tells the parent through a
    // pipe once body called ready(). Returns whether the child got that far.
    bool startAsOtherUser(const std::function<void(const std::function<void()>& ready)>& body)
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            return false;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            // Nothing of the program's: the intake's sockets stay with it alone.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != pipeFds[1]) {
                    ::close(fd);
                }
            }
            if (::setresgid(OTHER_USER, OTHER_USER, OTHER_USER) != 0
                || ::setresuid(OTHER_USER, OTHER_USER, OTHER_USER) != 0) {
                ::_exit(1);
            }
            body([&] {
                const char byte = 1;
                (void)!::write(pipeFds[1], &byte, 1);
            });
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        if (child < 0) {
            ::close(pipeFds[0]);
            return false;
        }
        m_children.push_back(child);
        char byte = 0;
        const bool ready = ::read(pipeFds[0], &byte, 1) == 1;
        ::close(pipeFds[0]);
        return ready;
    }

    // count UDP sockets of the other user, bound to 127.0.0.<host>, each on a port of its own.
    bool holdSockets(int count, int host)
    {
        return startAsOtherUser([count, host](const std::function<void()>& ready) {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(0x7f000000U | quint32(host));
            for (int i = 0; i < count; ++i) {
                const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
                if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    ::_exit(1);
                }
            }
            ready();
            for (;;) {
                ::pause();
            }
        });
    }

    // Sends to both ports as fast as one process can: junk, and datagrams that look like jobs.
    bool flood(quint16 first, quint16 second)
    {
        return startAsOtherUser([first, second](const std::function<void()>& ready) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in self {};
            self.sin_family = AF_INET;
            self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
                ::_exit(1);
            }
            ready();
            const char junk[] = "junk junk junk junk";
            const char forged[] = "netprinter#0#/tmp/forged/1.bmp#x#x#x#x#x#x#x";
            sockaddr_in to = self;
            for (unsigned long i = 0;; ++i) {
                to.sin_port = htons(i % 2 == 0 ? first : second);
                const bool asJob = (i / 2) % 2 == 0;
                ::sendto(fd, asJob ? forged : junk, asJob ? sizeof forged - 1 : sizeof junk - 1, 0,
                    reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
        });
    }

    // The same from a socket bound to 127.0.0.5 on the first intake port, each datagram with
    // 127.0.0.1 as its source (IP_PKTINFO): they arrive from the program's own address and
    // port. The job-like ones carry a sender token of a key of its own.
    bool floodWithForgedSource(quint16 first, quint16 second)
    {
        return startAsOtherUser([first, second](const std::function<void()>& ready) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in self {};
            self.sin_family = AF_INET;
            self.sin_port = htons(first);
            // Not on 127.0.0.2 to .4, where the held sockets may already take the port.
            self.sin_addr.s_addr = htonl(0x7f000005U);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
                ::_exit(1);
            }
            ready();
            const QByteArray forged = forgedJobDatagram();
            const char junk[] = "junk junk junk junk";
            for (unsigned long i = 0;; ++i) {
                const bool asJob = (i / 2) % 2 == 0;
                sendWithPickedSource(fd,
                    asJob ? static_cast<const void*>(forged.constData()) : junk,
                    asJob ? size_t(forged.size()) : sizeof junk - 1,
                    INADDR_LOOPBACK,
                    i % 2 == 0 ? first : second);
            }
        });
    }

    static void report(const QString& line) { std::printf("intake-flood| %s\n", qUtf8Printable(line)); }

    // A job datagram with a sender token of a key of the other user's own.
    static QByteArray forgedJobDatagram()
    {
        return "netprinter#0#/tmp/forged/1.bmp#x#" + virtualprinter::senderToken(virtualprinter::newSecret()).toLatin1()
            + "#x#x#1#220#netprinter#TV#driver0#x";
    }

    std::vector<pid_t> m_children;
};

// The machine's UDP counters: datagrams read by programs, datagrams dropped for a full receive queue.
QList<qint64> udpCounters()
{
    QFile snmp(QStringLiteral("/proc/net/snmp"));
    if (!snmp.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<QByteArray> names;
    for (const QByteArray& line : snmp.readAll().split('\n')) {
        if (!line.startsWith("Udp: ")) {
            continue;
        }
        const QList<QByteArray> fields = line.mid(5).split(' ');
        if (names.isEmpty()) {
            names = fields;
            continue;
        }
        return { fields.value(names.indexOf("InDatagrams")).toLongLong(),
            fields.value(names.indexOf("RcvbufErrors")).toLongLong() };
    }
    return {};
}

// Runs the event loop as the program's does (waiting in it, not sleeping beside it) until
// done() or timeoutMs; whether done() came true.
bool runEventLoopUntil(const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    if (!done()) {
        loop.exec();
    }
    return done();
}

struct Timings
{
    double median = 0;
    double max = 0;
};

void reportTimings(const QString& what, const Timings& timings)
{
    std::printf("intake-flood| %s: median %.4f ms, max %.4f ms\n", qUtf8Printable(what), timings.median, timings.max);
}

Timings timeChecks(int rounds, const std::function<bool()>& check, bool expected)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(check(), expected);
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return Timings { ms[ms.size() / 2], ms.back() };
}

} // namespace

TEST_F(IntakeFloodBenchmark, OwnerCheckAndAJobUnderAFloodWith50000SocketsOfAnotherUser)
{
    // Three processes of the other user hold 50,000 sockets (one process may open fewer files).
    constexpr int SOCKETS = 50000;
    for (int part = 0; part < 3; ++part) {
        ASSERT_TRUE(holdSockets(part < 2 ? 16700 : SOCKETS - 2 * 16700, 2 + part)) << part;
    }
    const QHostAddress loopback(QHostAddress::LocalHost);
    // The user's sender on a port below the ephemeral range, which the other user's 50,000
    // sockets (on 127.0.0.2 to .4) do not share: on an ephemeral port one of them nearly always
    // sits beside it, and the owner check then rightly counts it as a possible sender.
    QUdpSocket own;
    for (quint16 port = 21000; port < 22000 && own.state() != QAbstractSocket::BoundState; ++port) {
        own.bind(loopback, port, QAbstractSocket::DontShareAddress);
    }
    ASSERT_EQ(own.state(), QAbstractSocket::BoundState);
    QUdpSocket foreign;
    ASSERT_EQ(::seteuid(OTHER_USER), 0);
    const bool foreignBound = foreign.bind(loopback, 0);
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_TRUE(foreignBound);

    // The reference: the check that reads the kernel's text tables.
    int tableSize = 0;
    const Timings table = timeChecks(
        3,
        [&] {
            const QVector<platform::UdpSocketEntry> entries = platform::udpSockets();
            tableSize = entries.size();
            return platform::isUdpSourceOwnedBy(entries, loopback, own.localPort(), ::geteuid());
        },
        true);
    const Timings ownCheck = timeChecks(
        300, [&] { return platform::isUdpSourceOwnedBy(loopback, own.localPort(), ::geteuid()); }, true);
    const Timings foreignCheck = timeChecks(
        300, [&] { return platform::isUdpSourceOwnedBy(loopback, foreign.localPort(), ::geteuid()); }, false);
    report(QStringLiteral("sockets in the kernel's tables: %1").arg(tableSize));
    report(QStringLiteral("owner check, the text tables (reference): median %1 ms").arg(table.median, 0, 'f', 1));
    reportTimings(QStringLiteral("owner check, the user's own sender"), ownCheck);
    reportTimings(QStringLiteral("owner check, another user's sender"), foreignCheck);

    // What the intake pays for a datagram now: a forged one (any source) ends at the key check;
    // the user's own is looked up once in the kernel's hash table.
    QString keyError;
    const QByteArray intakeKey = virtualprinter::readIntakeKey(m_spool, &keyError).toLatin1();
    ASSERT_FALSE(intakeKey.isEmpty()) << keyError.toStdString();
    const QByteArray forgedJob = forgedJobDatagram();
    const Timings keyCheck = timeChecks(
        300,
        [&] {
            QByteArray key;
            QByteArray secret;
            return virtualprinter::senderTokenOf(forgedJob, &key, &secret)
                && virtualprinter::sameSecret(key, intakeKey);
        },
        false);
    const Timings socketCheck = timeChecks(
        300, [&] { return platform::isUdpSocketOwnedBy(loopback, own.localPort(), ::geteuid()); }, true);
    reportTimings(QStringLiteral("intake, a forged datagram's key check"), keyCheck);
    reportTimings(QStringLiteral("intake, the user's own datagram's socket lookup"), socketCheck);

    // The other user floods both ports (plainly, then with the program's own address and port
    // as the source); a job of the user comes meanwhile. A timer of the window notes the
    // longest pause of the event loop.
    std::atomic<qint64> checks { 0 };
    driver()->SetSourceOwnerCheck([&checks](const QHostAddress& source, quint16 port) {
        ++checks;
        return platform::isUdpSocketOwnedBy(source, port, ::geteuid());
    });
    for (const bool forgedSource : { false, true }) {
        const QString kind = forgedSource ? QStringLiteral("forged-source flood") : QStringLiteral("flood");
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        qint64 longestStall = 0;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, clock.elapsed() - lastTick - 10);
            lastTick = clock.elapsed();
        });
        tick.start();
        checks = 0;
        const QList<qint64> udpBefore = udpCounters();
        const qint64 floodStart = clock.elapsed();
        ASSERT_TRUE(forgedSource ? floodWithForgedSource(driver()->BoundPort(0), driver()->BoundPort(1))
                                 : flood(driver()->BoundPort(0), driver()->BoundPort(1)));
        runEventLoopUntil([] { return false; }, 2000);
        QProcess sender;
        sender.start(QStringLiteral(TAVRIN_NETPRINTER_SEND),
            { QStringLiteral("--spool"),
                m_spool,
                QStringLiteral("--dpi"),
                QStringLiteral("40"),
                QStringLiteral("--printer-id"),
                QString::number(BOB_PRINTER),
                QStringLiteral("--port"),
                QString::number(driver()->BoundPort(0)),
                QStringLiteral("--port"),
                QString::number(driver()->BoundPort(1)) });
        const qint64 sentAt = clock.elapsed();
        qint64 takenAt = -1;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (takenAt < 0 && (driver()->PackingJobCount() > 0 || !driver()->PendingTaskIds().isEmpty())) {
                takenAt = clock.elapsed();
            }
        });
        EXPECT_TRUE(runEventLoopUntil([&] { return sender.state() == QProcess::NotRunning; }, 40000));
        const QString senderErrors = QString::fromUtf8(sender.readAllStandardError());
        EXPECT_FALSE(senderErrors.contains(QStringLiteral("no answer"))) << senderErrors.toStdString();
        runEventLoopUntil([] { return false; }, std::max<int>(0, int(sentAt + 8000 - clock.elapsed())));
        const qint64 floodStall = longestStall;
        ::kill(m_children.back(), SIGKILL);
        ::waitpid(m_children.back(), nullptr, 0);
        m_children.pop_back();
        const qint64 floodEnd = clock.elapsed();
        const QList<qint64> udpAfter = udpCounters();
        const qint64 checksDuringFlood = checks.load();
        waitForPacking();
        QTest::qWait(500);
        report(QStringLiteral("%1: a job taken %2 s after its sender started (rendering included), the sender "
                              "answered: %3")
                   .arg(kind)
                   .arg(takenAt < 0 ? -1.0 : double(takenAt - sentAt) / 1000, 0, 'f', 2)
                   .arg(senderErrors.contains(QStringLiteral("no answer")) ? QStringLiteral("no")
                                                                           : QStringLiteral("yes")));
        report(QStringLiteral("%1: longest stall of the event loop during it: %2 ms; after it: %3 ms")
                   .arg(kind)
                   .arg(floodStall)
                   .arg(longestStall));
        const double floodSeconds = double(floodEnd - floodStart) / 1000;
        report(QStringLiteral("%1 ran %2 s: %3 datagrams a second read by the intake, %4 a second dropped by the "
                              "kernel (full receive queues), %5 socket lookups a second")
                   .arg(kind)
                   .arg(floodSeconds, 0, 'f', 1)
                   .arg(qint64(double(udpAfter.value(0) - udpBefore.value(0)) / floodSeconds))
                   .arg(qint64(double(udpAfter.value(1) - udpBefore.value(1)) / floodSeconds))
                   .arg(qint64(double(checksDuringFlood) / floodSeconds)));
        EXPECT_EQ(driver()->PendingTaskIds().size(), 1);
        for (const QString& uuid : driver()->PendingTaskIds()) {
            driver()->RemovePendingTask(uuid);
        }
    }
    std::printf("ratio %.5f\n", ownCheck.median / table.median);
}
