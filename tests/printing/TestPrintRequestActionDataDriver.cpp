// The sending side of a network print job: the virtual printer's datagram through the intake,
// the request to the printer host over the real chat service, the host's answer, the upload
// to the print service and command 102; the duplicate, refusal, time-out and upload-failure
// paths. The print service is the local Node one, signed in as alice, whose followed list
// holds Bob's printer 1002 shared from the chat id "bob-desk-0002".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

#include <json/json.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include "../data/PrinterListDriverFixture.h"
#include "ChatTestSupport.h"
#include "Chat_DataDriver.h"
#include "ChatsClient.h"
#include "DataDriver.h"
#include "DevMode.h"
#include "Follow_DataDriver.h"
#include "JsonReader.h"
#include "Login_DataDriver.h"
#include "PomeloServerProcess.h"
#include "PrintDatagram.h"
#include "PrintJobPacking.h"
#include "PrintRequestActionDataDriver.h"
#include "PrintServiceProcess.h"
#include "ProcessGlobals.h"
#include "ScriptedHttpServer.h"
#include "SpoolFolder.h"
#include "ZipLibrary.h"

using namespace ChatTest;

namespace {

// SetUp signs ALICE in with password alice-pass. ALICE_CHAT_ID is saved in user setting row 1000
// and comes back as the from of each command 100.
const QString ALICE = QStringLiteral("alice@example.com");
const QString ALICE_CHAT_ID = QStringLiteral("alice-desk-test");
// BOB_HOST is the chat id the host client enters with. Requests carry it as print_mac, and answers
// count only when their from is this id.
const QString BOB_HOST = QStringLiteral("bob-desk-0002");
constexpr int BOB_PRINTER = 1002;
// User setting row that holds the default printer as a JSON object with printerId and flag;
// setDefaultPrinter writes it.
constexpr int DEFAULT_PRINTER_ROW = 3000;

PrintRequestActionDataDriver* driver()
{
    return PrintRequestActionDataDriver::instance();
}

// What the driver tells the user, recorded on the GUI thread.
class UserNotices final : public QObject
{
public:
    // The connections are made in the constructor, so only notices emitted after an instance
    // exists are recorded. Loops therefore make a fresh instance for each case.
    UserNotices()
    {
        connect(driver(), &PrintRequestActionDataDriver::signal_show_tray_bubble, this, [this](const QString& text) {
            balloons << text;
        });
        // The failure sound is counted apart from the balloons. The time-out test expects exactly
        // one sound for its one expired request.
        connect(driver(), &PrintRequestActionDataDriver::signal_connect_fail_sound, this, [this] { ++sounds; });
    }

    QStringList balloons;
    int sounds = 0;
};

// Chat messages the upload thread hands to the GUI thread.
class ChatOut final : public QObject
{
public:
    ChatOut()
    {
        // Each chat message is kept with its target, its text parsed as JSON so tests can read cmd
        // and uuid from it.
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

// Creates the folder with owner-only permissions (0700). SetUp makes the spool root this way
// before handing it to the driver.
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

// A pending task in the form AddPendingTask takes. waitLoop starts at 0, and imgZippath names the
// archive that a refusal or a time-out deletes.
Json::Value request(const QString& uuid, const QString& archive)
{
    Json::Value value(Json::objectValue);
    value["uuid"] = uuid.toStdString();
    value["print_mac"] = BOB_HOST.toStdString();
    value["waitLoop"] = 0;
    value["imgZippath"] = archive.toStdString();
    return value;
}

// An answer (command 101) for uuid. Permission "0" lets the upload go ahead; any other value is a
// refusal shown to the user. An empty from leaves the key out, for answers that travel through the
// chat service.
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

class PrintRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every step below writes to the shared store, so a missing store fails SetUp at once.
        ASSERT_NE(sharedStore(), nullptr);
        PrepareDataFolder();
        // The zip library sits beside the test programs.
        m_savedAppDir = g_appDir;
        g_appDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
        ResetZipLibraryForTests();
        // When the print service does not start, SetUp stops here and leaves the login, chat port,
        // spool folder and driver unprepared.
        if (!m_service.startOrSkip()) {
            return;
        }
        // Points the print service root at the running service until TearDown resets it.
        m_root = std::make_unique<ScopedPrintServiceRoot>(m_service.baseUrl());
        ASSERT_TRUE(sharedStore()->SaveUserSetting(1000, ALICE_CHAT_ID));
        ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
        // Loads the followed list so that BOB_PRINTER, shared from BOB_HOST, can be looked up by
        // id when a job names it or the default does.
        ASSERT_TRUE(Follow_DataDriver::instance()->LoadMyFollowPrinterList());
        setDefaultPrinter(BOB_PRINTER);
        // Commands 100 of the tests without a chat service go to a port that refuses them.
        ASSERT_TRUE(m_noChat.listen(QHostAddress::LocalHost));
        m_noChat.close();
        SetChatServer(m_noChat.serverPort());

        ASSERT_TRUE(m_temp.isValid());
        // The private spool root under the temporary folder; printJob makes each job folder inside
        // it.
        m_spool = m_temp.path() + QStringLiteral("/netprinter/");
        makePrivateFolder(m_spool);
        driver()->SetSpoolRoot(m_spool);
        // Interval 0 here; the time-out test drives expiry by calling TimeoutTick itself and
        // counting the calls.
        driver()->SetTickInterval(0);
        // Cleared so that each test starts without the previous test's last request.
        driver()->ClearLastRequest();
        // Init(0, 0) starts the intake; the ports the driver ends up on are read back with
        // BoundPort(0) and BoundPort(1).
        ASSERT_TRUE(driver()->Init(0, 0));
    }

    void TearDown() override
    {
        // Every pending task is taken out so none carries into the next test. The spool root is
        // cleared and the chat logged out before the service root goes.
        for (const QString& uuid : driver()->PendingTaskIds()) {
            driver()->TakePendingTask(uuid);
        }
        driver()->SetSpoolRoot(QString());
        Chat_DataDriver::instance()->LogoutChat();
        m_root.reset();
        g_appDir = m_savedAppDir;
        ResetZipLibraryForTests();
    }

    // Saves row 3000 as {printerId: id, flag: 1}. An id of 0 names no printer.
    static void setDefaultPrinter(int id)
    {
        Json::Value row(Json::objectValue);
        row["printerId"] = id;
        row["flag"] = 1;
        ASSERT_TRUE(sharedStore()->SaveUserSettingJson(DEFAULT_PRINTER_ROW, row));
    }

    // Runs the virtual printer's stand-in for a new job in the spool folder; it sends the
    // datagram to ports (both of the driver's when empty). Returns the job folder.
    QString printJob(const QStringList& arguments, QList<quint16> ports = {})
    {
        // With no ports given, the datagram goes to both of the driver's ports. The whole-road
        // test relies on this to show that a job received twice yields one request.
        if (ports.isEmpty()) {
            ports = { driver()->BoundPort(0), driver()->BoundPort(1) };
        }
        // The helper writes the job folder under m_spool and prints its path, which is returned
        // trimmed. A non-zero exit fails the test and shows the helper's stderr.
        QStringList all { QStringLiteral("--spool"), m_spool, QStringLiteral("--dpi"), QStringLiteral("40") };
        for (const quint16 port : ports) {
            all << QStringLiteral("--port") << QString::number(port);
        }
        QProcess process;
        process.start(QStringLiteral(TAVRIN_NETPRINTER_SEND), all + arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // A job whose datagram is caught instead of sent, so a test can change and replay it.
    QByteArray catchJob(const QStringList& arguments, QString* folder = nullptr)
    {
        // The helper sends to this ephemeral loopback port instead of the driver, which sees the
        // datagram only when a test calls deliver.
        QUdpSocket catcher;
        EXPECT_TRUE(catcher.bind(QHostAddress(QHostAddress::LocalHost), 0));
        const QString written = printJob(arguments, { catcher.localPort() });
        if (folder != nullptr) {
            *folder = written;
        }
        // Checked first because the datagram can already be waiting by the time the helper exits.
        EXPECT_TRUE(catcher.hasPendingDatagrams() || catcher.waitForReadyRead(5000));
        return catcher.receiveDatagram().data();
    }

    static void deliver(const QByteArray& datagram)
    {
        QUdpSocket sender;
        // Only port 0 gets it, and the whole datagram must be written in one piece.
        ASSERT_EQ(sender.writeDatagram(datagram, QHostAddress::LocalHost, driver()->BoundPort(0)), datagram.size());
        QTest::qWait(100); // the driver's socket reads it on this thread's event loop
        QCoreApplication::processEvents();
    }

    // The one pending task, taken out; a null value (and a failure) when there is not exactly one.
    static Json::Value takeOnlyTask()
    {
        // Taking a task removes it, so a second call finds none; with zero or several tasks
        // nothing is taken.
        const QStringList ids = driver()->PendingTaskIds();
        EXPECT_EQ(ids.size(), 1) << ids.join(QLatin1Char(',')).toStdString();
        return ids.size() == 1 ? driver()->TakePendingTask(ids.first()) : Json::Value();
    }

    // Reads every spool record through the service's __test/spool path. A reply that does not
    // parse fails the test and leaves the list null.
    static Json::Value spoolRecords()
    {
        Json::Value list;
        DataDriver probe;
        EXPECT_TRUE(
            JsonReader::Parse(probe.ApiGet(QStringLiteral("__test/spool"), QString(), QString()).toStdString(), &list));
        return list;
    }

    // Returns the first record with that uuid, or a null value while none has it. Callers poll
    // this until the record appears.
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
    // Connect returns 0 on success. The handler must then record a connected event before Entry is
    // sent, and entry is awaited through IsEntered.
    if (client.Connect(&sink) != 0 || !WaitFor([&] { return sink.count(QStringLiteral("connected")) >= 1; })) {
        return false;
    }
    client.Entry();
    return WaitFor([&] { return client.IsEntered(); });
}

// A blocking GET run on a local event loop. Any network error gives an empty body, which then
// fails the byte compare against the archive.
QByteArray httpGet(const QString& url)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return body;
}

} // namespace

// ---- the whole road through the chat service ------------------------------------------

TEST_F(PrintRequestTest, JobReachesTheHostAndIsUploadedAfterItsAnswer)
{
    PomeloServerProcess chat;
    // Returns early when the chat server does not start.
    if (!chat.startOrSkip(false)) {
        return;
    }
    // From here on, commands 100 go to this chat server instead of the refusing port set up in
    // SetUp.
    SetChatServer(chat.port());
    RecordingChatsHandler hostSink;
    // The host enters the driver's chat room as BOB_HOST, so it receives the private commands
    // addressed to print_mac.
    ChatsClient host("bob@example.com", BOB_HOST.toStdString(), Chat_DataDriver::CHAT_ROOM_ID);
    ASSERT_TRUE(enter(host, hostSink));
    UserNotices notices;

    // Both ports receive the datagram; one request goes out.
    const QString folder = printJob({ QStringLiteral("--pages"),
        QStringLiteral("2"),
        QStringLiteral("--printer-id"),
        QString::number(BOB_PRINTER),
        QStringLiteral("--document"),
        QStringLiteral("Report #3 报告.docx") });
    // Waits for one command, then 300 ms more, so a second request from the other port's copy of
    // the datagram would show up in the count.
    ASSERT_TRUE(WaitFor([&] { return hostSink.commands().size() == 1; }));
    QTest::qWait(300);
    ASSERT_EQ(hostSink.commands().size(), 1);
    const Json::Value sent = hostSink.commands().at(0);
    const QString uuid = JsonReader::Text(sent, "uuid");
    // The uuid is 32 lowercase hex digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(uuid).hasMatch()) << uuid.toStdString();
    EXPECT_EQ(JsonReader::Int(sent, "cmd"), 100);
    EXPECT_EQ(JsonReader::Text(sent, "from"), ALICE_CHAT_ID);
    EXPECT_EQ(JsonReader::Text(sent, "print_mac"), BOB_HOST);
    EXPECT_EQ(JsonReader::Int(sent, "printer_id"), BOB_PRINTER);
    EXPECT_EQ(JsonReader::Text(sent, "printer_email"), QStringLiteral("bob@example.com"));
    EXPECT_EQ(JsonReader::Text(sent, "fFilename"), QStringLiteral("Report #3 报告.docx"));
    EXPECT_EQ(JsonReader::Text(sent, "fEmail"), ALICE);
    EXPECT_EQ(JsonReader::Int(sent, "pageNum"), 2);
    // Two pages, one copy: pageNum and totalPage are both 2.
    EXPECT_EQ(JsonReader::Int(sent, "totalPage"), 2);
    const QString archive = JsonReader::Text(sent, "imgZippath");
    // The archive sits at the job folder's key with its trailing slash replaced by .zip. Packing
    // removes the job folder itself.
    EXPECT_EQ(archive, platform::spoolFolderKey(folder).chopped(1) + QStringLiteral(".zip"));
    EXPECT_FALSE(QFile::exists(folder));
    QFile archiveFile(archive);
    ASSERT_TRUE(archiveFile.open(QIODevice::ReadOnly));
    const QByteArray archiveBytes = archiveFile.readAll();
    archiveFile.close();
    // Polled, because the spool record can reach status 1 only after the host has seen the
    // command.
    ASSERT_TRUE(WaitFor([&] { return JsonReader::Int(spoolRecord(uuid), "status") == 1; }));
    EXPECT_EQ(driver()->PendingTaskIds(), QStringList { uuid });

    // "0": the archive goes to the print service and the host learns where to fetch it.
    ASSERT_TRUE(host.SendPrivate(
        Chat_DataDriver::EncryptChatMsg(Styled(answer(uuid, QStringLiteral("0"), QString()))).toStdString(),
        ALICE_CHAT_ID.toStdString()));
    // Answer "0" leads to the upload and then a command 102 to the host, whose file_url lies under
    // the service's upload/ path.
    ASSERT_TRUE(WaitFor([&] { return hostSink.commands().size() == 2; }));
    const Json::Value fileReady = hostSink.commands().at(1);
    EXPECT_EQ(JsonReader::Int(fileReady, "cmd"), 102);
    EXPECT_EQ(JsonReader::Text(fileReady, "uuid"), uuid);
    const QString fileUrl = JsonReader::Text(fileReady, "file_url");
    EXPECT_TRUE(fileUrl.startsWith(m_service.baseUrl() + QStringLiteral("upload/"))) << fileUrl.toStdString();
    // The file fetched from file_url must match the archive bytes read before the answer; the
    // local archive is gone after the upload.
    EXPECT_EQ(httpGet(fileUrl), archiveBytes);
    EXPECT_FALSE(QFile::exists(archive));
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_TRUE(notices.balloons.contains(PrintRequestActionDataDriver::UPLOAD_STARTED_MESSAGE));

    // A refusal is shown, and its archive is not kept.
    printJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) });
    // The second job's request is command index 2, and the host refuses it with permission "1".
    ASSERT_TRUE(WaitFor([&] { return hostSink.commands().size() == 3; }));
    const Json::Value second = hostSink.commands().at(2);
    ASSERT_TRUE(host.SendPrivate(Chat_DataDriver::EncryptChatMsg(
                                     Styled(answer(JsonReader::Text(second, "uuid"), QStringLiteral("1"), QString())))
                                     .toStdString(),
        ALICE_CHAT_ID.toStdString()));
    // The balloon text shown for permission "1", the same text the answer cases below use.
    ASSERT_TRUE(WaitFor([&] { return notices.balloons.contains(QStringLiteral("你没有打印权限")); }));
    EXPECT_FALSE(QFile::exists(JsonReader::Text(second, "imgZippath")));
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    // 300 ms later there are still three commands, because a refusal sends no command 102.
    QTest::qWait(300);
    EXPECT_EQ(hostSink.commands().size(), 3);
    host.Disconnect();
}

// ---- intake -----------------------------------------------------------------------------

TEST_F(PrintRequestTest, JobPrintedWhileSignedOutIsHandledOnceSignedIn)
{
    // The datagram is caught, not sent, so this test can deliver it both while signed out and
    // after signing in.
    QString folder;
    const QByteArray datagram = catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }, &folder);
    Login_DataDriver::instance()->ResetUser();
    // While signed out, the datagram is dropped without packing: no task, and the job folder
    // stays.
    deliver(datagram);
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_TRUE(QFile::exists(folder));

    ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(ALICE, QStringLiteral("alice-pass")));
    deliver(datagram);
    const Json::Value task = takeOnlyTask();
    EXPECT_EQ(JsonReader::Int(task, "printer_id"), BOB_PRINTER);
    EXPECT_FALSE(QFile::exists(folder));

    // The same datagram again, and another datagram for the same job folder: duplicates.
    deliver(datagram);
    // The re-parse keeps the job folder's path, so the changed datagram points at a folder that
    // has already been handled.
    PrintDatagram changed = parsePrintDatagram(datagram, m_spool);
    changed.documentName = QStringLiteral("other name");
    deliver(writePrintDatagram(changed));
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
}

TEST_F(PrintRequestTest, PrinterLookupUsesTheIdOrTheDefaultAndTellsTheUserWhenThereIsNone)
{
    struct Case
    {
        int printerId;
        int defaultPrinter; // row 3000; 0 names no printer
        QString message; // empty: the job is sent to Bob's printer
    };
    // Trace: id 0 with default BOB_PRINTER falls back to the default and goes to BOB_HOST. Id 4242
    // is not in the followed list, and the default is not used in its place, so
    // PRINTER_NOT_FOUND_MESSAGE is shown.
    const Case cases[] = {
        { BOB_PRINTER, 0, QString() },
        { 0, BOB_PRINTER, QString() },
        { 4242, BOB_PRINTER, PrintRequestActionDataDriver::PRINTER_NOT_FOUND_MESSAGE },
        { 0, 0, PrintRequestActionDataDriver::NO_DEFAULT_PRINTER_MESSAGE },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printerId);
        // Saved before the job is caught, so the lookup sees this case's default.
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
            EXPECT_EQ(notices.balloons, QStringList { c.message });
            // A job refused at lookup leaves its folder in place and shows exactly one balloon.
            EXPECT_TRUE(QFile::exists(folder)); // nothing was packed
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
        // Only dmSize and dmCopies change, while the datagram's own copies stays 3. Which copy
        // count wins shows up in pageNum.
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
    // The link's path starts with m_spool while its target is the outside folder; the second case
    // gives its page image through this link.
    ASSERT_TRUE(QFile::link(outside, linked));

    PrintDatagram job
        = parsePrintDatagram(catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }), m_spool);
    for (const QString& pageImage : { outside + QStringLiteral("1.bmp"), linked + QStringLiteral("/1.bmp") }) {
        SCOPED_TRACE(pageImage.toStdString());
        job.pageImagePath = pageImage;
        deliver(writePrintDatagram(job));
        EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
        // The outside page image survives each refused delivery.
        EXPECT_TRUE(QFile::exists(outside + QStringLiteral("1.bmp")));
    }
    // Neither refused job reached the service: there is no spool record at all.
    EXPECT_TRUE(spoolRecords().empty());
}

TEST_F(PrintRequestTest, FailedPackingSendsNothingButRecordsTheJob)
{
    UserNotices notices;
    QString folder;
    const QByteArray datagram = catchJob({ QStringLiteral("--printer-id"), QString::number(BOB_PRINTER) }, &folder);
    // Something already stands where the archive would go.
    ASSERT_TRUE(QDir().mkpath(platform::spoolFolderKey(folder).chopped(1) + QStringLiteral(".zip/x")));
    deliver(datagram);
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_TRUE(QFile::exists(platform::spoolFolderKey(folder) + QStringLiteral("img/1.bmp"))); // kept, pages and all
    // Packing shows its start and its failure balloon, in that order, and nothing else.
    EXPECT_EQ(notices.balloons,
        (QStringList { PrintJobPacking::START_MESSAGE, PrintJobPacking::FAILURE_MESSAGE }));
    // The job is still recorded with status 1 even though no request went out.
    ASSERT_TRUE(WaitFor([&] { return spoolRecords().size() == 1; }));
    EXPECT_EQ(JsonReader::Int(spoolRecords()[0], "status"), 1);
}

// ---- answers and time-out ---------------------------------------------------------------

TEST_F(PrintRequestTest, UnansweredRequestsTimeOutOnTheirOwnTick)
{
    UserNotices notices;
    ChatOut chatOut;
    // Fixed 32-digit ids for tasks added by hand, with no datagram or packing.
    const QString first = QStringLiteral("11111111111111111111111111111111");
    const QString second = QStringLiteral("22222222222222222222222222222222");
    const QString firstArchive = m_spool + QStringLiteral("first.zip");
    const QString secondArchive = m_spool + QStringLiteral("second.zip");
    writeFile(firstArchive, "PK first");
    writeFile(secondArchive, "PK second");

    driver()->AddPendingTask(request(first, firstArchive));
    for (int i = 0; i < 10; ++i) {
        driver()->TimeoutTick();
    }
    // The second task starts 10 ticks after the first, so by the check below the first has 30
    // ticks and the second 20.
    driver()->AddPendingTask(request(second, secondArchive));
    for (int i = 0; i < 20; ++i) {
        driver()->TimeoutTick();
    }
    // The first has waited its 30 ticks and is still answered in time.
    EXPECT_EQ(driver()->PendingTaskIds(), (QStringList { first, second }));
    // The first task is answered at tick 30; the command 102 goes to BOB_HOST through the chat
    // signal.
    driver()->HandleResponce(answer(first, QStringLiteral("0")));
    ASSERT_TRUE(WaitFor([&] { return chatOut.messages.size() == 1; }));
    EXPECT_EQ(JsonReader::Int(chatOut.messages.at(0), "cmd"), 102);
    EXPECT_EQ(chatOut.targets, QStringList { BOB_HOST });

    // Ten more ticks bring the second task to 30, and it is still pending. The 31st expires it,
    // giving one time-out balloon and one sound and deleting its archive.
    for (int i = 0; i < 10; ++i) {
        driver()->TimeoutTick();
    }
    EXPECT_EQ(driver()->PendingTaskIds(), QStringList { second });
    EXPECT_EQ(notices.sounds, 0);
    driver()->TimeoutTick();
    EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
    EXPECT_EQ(notices.balloons.count(PrintRequestActionDataDriver::TIMEOUT_MESSAGE), 1);
    EXPECT_EQ(notices.sounds, 1);
    EXPECT_FALSE(QFile::exists(secondArchive));

    // Too late: nothing is uploaded and nothing claims that it was.
    notices.balloons.clear();
    driver()->HandleResponce(answer(second, QStringLiteral("0")));
    QTest::qWait(200);
    // Still only the first task's command 102.
    EXPECT_EQ(chatOut.messages.size(), 1);
    EXPECT_FALSE(notices.balloons.contains(PrintRequestActionDataDriver::UPLOAD_STARTED_MESSAGE));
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
        { "9", "打印权限验证出现异常" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.permission);
        UserNotices notices;
        // A 32-character uuid for each case: 31 threes followed by the permission digit.
        const QString uuid = QStringLiteral("3333333333333333333333333333333") + QLatin1String(c.permission);
        const QString archive = m_spool + uuid + QStringLiteral(".zip");
        writeFile(archive, "PK");
        driver()->AddPendingTask(request(uuid, archive));

        // Another chat user cannot answer for the host.
        driver()->HandleResponce(answer(uuid, QStringLiteral("0"), QStringLiteral("mallory-desk")));
        // The answer from mallory-desk is ignored; the task stays pending and its archive stays.
        EXPECT_EQ(driver()->PendingTaskIds(), QStringList { uuid });

        driver()->HandleResponce(answer(uuid, QLatin1String(c.permission)));
        ASSERT_TRUE(WaitFor([&] { return !notices.balloons.isEmpty(); }));
        // Compared with startsWith, because the balloon may hold more after the permission's text.
        EXPECT_TRUE(notices.balloons.at(0).startsWith(QString::fromUtf8(c.message)))
            << notices.balloons.at(0).toStdString();
        EXPECT_TRUE(driver()->PendingTaskIds().isEmpty());
        // Each refusal also deletes the task's archive.
        EXPECT_FALSE(QFile::exists(archive));
    }
}

// ---- upload -----------------------------------------------------------------------------

TEST(PrintRequestUpload, FileUrlIsRewrittenToTheServiceRoot)
{
    // A reply holding www/upload/ is cut back to upload/ and put under root, whether the reply is
    // absolute or relative. An address without it is passed on unchanged.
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
        // /index/upload gets the case's reply; every other path gets {"status":0}.
        return request.path == "/index/upload" ? uploadReply : ScriptedHttpServer::Reply::json(R"({"status":0})");
    });
    const ScopedPrintServiceRoot webRoot(web.baseUrl()); // alice stays signed in

    struct Case
    {
        const char* name;
        ScriptedHttpServer::Reply reply;
        bool archive;
    };
    // Trace: a 502 HTML body, status 500 and a file_url too short (a.zi) each fail after the
    // upload request. With no archive the upload is never tried and only the spool update is sent.
    const Case cases[] = {
        { "not JSON", ScriptedHttpServer::Reply::json("<html>busy</html>", 502), true },
        { "refused", ScriptedHttpServer::Reply::json(R"({"status":500,"file_url":"www/upload/a.zip"})"), true },
        { "short address", ScriptedHttpServer::Reply::json(R"({"status":200,"file_url":"a.zi"})"), true },
        { "no archive", ScriptedHttpServer::Reply::json(R"({"status":200,"file_url":"www/upload/a.zip"})"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uploadReply = c.reply;
        UserNotices notices;
        // Counted before the case so that only this case's requests are checked.
        const int before = web.requests().size();
        const QString uuid = QStringLiteral("44444444444444444444444444444444");
        const QString archive = m_spool + QStringLiteral("job.zip");
        if (c.archive) {
            writeFile(archive, "PK job");
        }
        // Every case returns false and removes the archive when there is one.
        EXPECT_FALSE(driver()->UploadFileTransViaWeb(uuid, archive, ALICE, request(uuid, archive)));
        EXPECT_FALSE(QFile::exists(archive));
        ASSERT_TRUE(WaitFor([&] { return !notices.balloons.isEmpty(); }));
        EXPECT_EQ(notices.balloons, QStringList { PrintRequestActionDataDriver::UPLOAD_FAILED_MESSAGE });
        // Two requests with an archive (the upload, then the spool update) and one without.
        ASSERT_TRUE(web.waitForRequests(before + (c.archive ? 2 : 1)));
        const QList<ScriptedHttpServer::Request> seen = web.requests().mid(before);
        EXPECT_EQ(seen.first().path, QByteArray(c.archive ? "/index/upload" : "/spool/update/"));
        if (c.archive) { // the upload carries the login's token
            // The header must begin with Token followed by two spaces.
            EXPECT_TRUE(seen.first().header("Authorization").startsWith("Token  "));
        }
        EXPECT_EQ(seen.last().path, QByteArray("/spool/update/"));
        // The spool update's body carries status=3 for the failed job.
        EXPECT_TRUE(seen.last().body.contains("status=3")) << seen.last().body.toStdString();
    }
}

