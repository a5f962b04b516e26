// Starts the built program as a separate process, with a private HOME: beside a real first copy
// (which holds the first twin port, while the test listens on the fallback port), beside a
// stand-in of the same name from another folder (the process stub, which is no copy), and with
// and without the debug switch; and the box of a start refused late. ctest runs these on their
// own (test_app_program_start): they use the program's fixed UDP ports.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include "DesktopRunSupport.h"
#include "PrintRequestActionDataDriver.h"
#include "ProcessCount.h"
#include "SpoolFolder.h"
#include "Twins_Process_Caller.h"
#include "VirtualPrinterJob.h"

#include "StartupSteps.h"
#include "TestEntry.h"

namespace {

constexpr int START_TIMEOUT_MS = 30000;

class ProgramStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TAVRIN_TEST_REQUIRE_GATE("TAVRIN_TEST_FIXED_PORTS",
            "uses UDP ports 38333/38338 and the name Tavrin; run through ctest's "
            "test_app_program_start")
        ASSERT_TRUE(m_home.isValid() && m_standIn.isValid());
        // A copy the previous test ended (or one it started, reaped by the namespace's first
        // process) can take a moment to leave the process table on a busy machine.
        ASSERT_TRUE(QTest::qWaitFor([] { return ProcessCount("Tavrin.exe").count() == 0; }, 10000))
            << "a copy of the built program runs already";
    }

    void TearDown() override
    {
        // Every child is ended by its own process id.
        for (const std::unique_ptr<QProcess>& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }

    QProcess* start(const QString& program, const QStringList& arguments, bool debugSwitch = false)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("TAVRIN_DEBUG"));
        if (debugSwitch) {
            env.insert(QStringLiteral("TAVRIN_DEBUG"), QStringLiteral("1"));
        }
        const QString home = m_home.path();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_processes.push_back(std::make_unique<QProcess>());
        QProcess* process = m_processes.back().get();
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(home);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(10000)) << qPrintable(program);
        return process;
    }

    // A process of the program's name that is not a copy of it: another program file.
    QProcess* startStandIn()
    {
        const QString path = m_standIn.path() + QStringLiteral("/Tavrin");
        EXPECT_TRUE(QFile::copy(QStringLiteral(TAVRIN_PROCESS_STUB), path));
        QProcess* standIn = start(path, { QStringLiteral("--linger") });
        EXPECT_TRUE(QTest::qWaitFor(
            [this] { return ProcessCount("Tavrin.exe", m_standIn.path()).count() == 1; }, 10000));
        return standIn;
    }

    QProcess* startProgram(const QStringList& arguments, bool debugSwitch = false)
    {
        return start(QStringLiteral(TAVRIN_PROGRAM), arguments, debugSwitch);
    }

    static bool finishes(QProcess* process)
    {
        return process->state() == QProcess::NotRunning || process->waitForFinished(START_TIMEOUT_MS);
    }

    // A real first copy, once it has bound its twin port and written its crash flag (its
    // services are up); nullptr, with the reason reported, when it did not get there.
    QProcess* startRunningCopy(const QStringList& arguments, bool debugSwitch = false)
    {
        const QString tmpIni = dataFolder() + QStringLiteral("/tmp.ini");
        QFile::remove(tmpIni);
        QProcess* running = startProgram(arguments, debugSwitch);
        const auto started = [&] {
            QFile ini(tmpIni);
            QUdpSocket probe;
            return ini.open(QIODevice::ReadOnly) && ini.readAll().contains("isTmpCrash=0")
                && !probe.bind(QHostAddress(QHostAddress::LocalHost), twin::PORT);
        };
        const bool up
            = QTest::qWaitFor([&] { return running->state() != QProcess::Running || started(); }, START_TIMEOUT_MS);
        if (!up || running->state() != QProcess::Running) {
            ADD_FAILURE() << "the program did not start: " << running->readAllStandardError().constData();
            return nullptr;
        }
        return running;
    }

    static void stop(QProcess* process)
    {
        process->kill();
        EXPECT_TRUE(process->waitForFinished(10000));
    }

    QString dataFolder() const { return m_home.path() + QStringLiteral("/TavrinPrint_Data"); }

    QByteArray runningLog() const
    {
        QFile log(dataFolder() + QStringLiteral("/LOG_TEXT/test_log.kz"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    QString lastExternal() const
    {
        return QSettings(dataFolder() + QStringLiteral("/tmp.ini"), QSettings::IniFormat)
            .value(QStringLiteral("LastExternalAgrs"))
            .toString();
    }

    QTemporaryDir m_home;
    QTemporaryDir m_standIn;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// A socket on one of the program's fixed ports, as the running copy holds it.
struct TwinListener
{
    // A copy the previous test ended may still be letting its port go on a busy machine.
    explicit TwinListener(quint16 port)
    {
        bound = QTest::qWaitFor([&] { return socket.bind(QHostAddress(QHostAddress::LocalHost), port); }, 10000);
    }

    QStringList texts()
    {
        QStringList received;
        while (socket.hasPendingDatagrams()) {
            received << QString::fromLocal8Bit(socket.receiveDatagram().data());
        }
        return received;
    }

    QUdpSocket socket;
    bool bound = false;
};

} // namespace

TEST_F(ProgramStart, ASecondStartHandsItsArgumentsToTheRunningCopyAndEndsWithOne)
{
    TwinListener fallback(twin::FALLBACK_PORT);
    ASSERT_TRUE(fallback.bound) << "the fallback twin port is in use by another program";
    QProcess* running = startRunningCopy({});
    ASSERT_NE(running, nullptr);

    QProcess* second = startProgram({ QStringLiteral("/external"), QStringLiteral("x"), QStringLiteral("a b") });
    ASSERT_TRUE(finishes(second));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_TRUE(second->readAllStandardError().contains("already running; its window was brought forward"));
    const QString expected = QStringLiteral("show cmd from twins call|/external|x|a b");
    EXPECT_TRUE(QTest::qWaitFor([&] { return fallback.socket.hasPendingDatagrams(); }, 5000));
    EXPECT_EQ(fallback.texts(), QStringList { expected });
    EXPECT_TRUE(QTest::qWaitFor([&] { return runningLog().contains(expected.toUtf8()); }, 10000));
    EXPECT_EQ(running->state(), QProcess::Running);
    // A refused start writes nothing, not even its external request.
    EXPECT_EQ(lastExternal(), QString());

    // With "/autoStart" it ends the same way, sends nothing and says only that the program runs.
    QProcess* automatic = startProgram({ QStringLiteral("/autoStart") });
    ASSERT_TRUE(finishes(automatic));
    EXPECT_EQ(automatic->exitCode(), 1);
    const QByteArray said = automatic->readAllStandardError();
    EXPECT_TRUE(said.contains("already running")) << said.constData();
    EXPECT_FALSE(said.contains("brought forward")) << said.constData();
    EXPECT_TRUE(fallback.texts().isEmpty());
    EXPECT_EQ(running->state(), QProcess::Running);
}

// A copy of another install shares the running copy's data folder: the folder's lock refuses
// it, and before that it changed nothing there: not the download in progress below
// "Temp_Locals/", not the external request, not the logs.
TEST_F(ProgramStart, ACopyOfAnotherInstallSharingTheDataFolderIsRefusedAndChangesNothingThere)
{
    QProcess* running = startRunningCopy({});
    ASSERT_NE(running, nullptr);
    const QString download = dataFolder() + QStringLiteral("/Temp_Locals/20260101000000/job.zip");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(download).path()));
    {
        QFile file(download);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PK half a download");
    }
    // A log of the trimmed size: a start that trims logs would cut it.
    const QString log = dataFolder() + QStringLiteral("/LOG_TEXT/error.kz");
    {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(QByteArray(10 * 1024 * 1024, 'x'));
    }
    const qint64 logSize = QFileInfo(log).size();

    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    QString error;
    ASSERT_TRUE(desktoprun::makeInstallFolder(other.path(), &error)) << qPrintable(error);
    QProcess* second = start(other.filePath(desktoprun::PROGRAM_FILE),
        { QStringLiteral("/external"), QStringLiteral("/autoStart"), QStringLiteral("second") });
    ASSERT_TRUE(finishes(second));
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_TRUE(second->readAllStandardError().contains("already running"));

    EXPECT_EQ(running->state(), QProcess::Running);
    QFile kept(download);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "the running copy's download was removed";
    EXPECT_EQ(kept.readAll(), QByteArray("PK half a download"));
    EXPECT_EQ(lastExternal(), QString());
    EXPECT_EQ(QFileInfo(log).size(), logSize) << "the running copy's log was trimmed";
}

TEST_F(ProgramStart, AProgramOfTheSameNameFromAnotherFolderIsNoRunningCopy)
{
    QProcess* standIn = startStandIn();
    QProcess* program = startRunningCopy({});
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(standIn->state(), QProcess::Running);
}

TEST_F(ProgramStart, DebugLinesGoToTheLogFileAndToTheConsoleOnlyWithTheDebugSwitch)
{
    // Lines of every start: its arguments, the data folder, the machine identity.
    const QList<QByteArray> debugLines = { "args:", "用户目录文件路径为", "我的IP是" };
    for (const bool debugSwitch : { false, true }) {
        SCOPED_TRACE(debugSwitch ? "TAVRIN_DEBUG=1" : "no debug switch");
        QFile::remove(dataFolder() + QStringLiteral("/LOG_TEXT/test_log.kz"));
        QProcess* program = startRunningCopy({}, debugSwitch);
        ASSERT_NE(program, nullptr);
        stop(program);
        const QByteArray console = program->readAllStandardOutput() + program->readAllStandardError();
        const QByteArray log = runningLog();
        for (const QByteArray& line : debugLines) {
            EXPECT_TRUE(log.contains(line)) << line.constData();
            EXPECT_EQ(console.contains(line), debugSwitch) << line.constData() << "\n" << console.constData();
        }
    }
}

TEST_F(ProgramStart, PortsTakenByAnotherProgramAreNamedToTheUserAndTakenOnceFree)
{
    // Another program holds both job ports, another local user's where the test may be one
    // (root outside a user namespace): no print job could arrive, and the user is told. (A copy
    // an earlier test ended may still be letting them go.)
    const bool asAnotherUser = ::geteuid() == 0 && ::seteuid(65534) == 0;
    TwinListener first(PrintRequestActionDataDriver::PORT);
    TwinListener second(PrintRequestActionDataDriver::SECOND_PORT);
    ASSERT_TRUE(!asAnotherUser || ::seteuid(0) == 0);
    ASSERT_TRUE(first.bound && second.bound);
    // The intake key of the copy that holds them stays its own: the virtual printer's jobs
    // reach that copy, never this one.
    QString error;
    const QString holdersKey = virtualprinter::newSecret();
    ASSERT_TRUE(virtualprinter::writeIntakeKey(platform::spoolFolder(), holdersKey, &error)) << error.toStdString();
    QProcess* program = startRunningCopy({});
    ASSERT_NE(program, nullptr);
    const QByteArray text = PrintRequestActionDataDriver::PORTS_TAKEN_MESSAGE.arg(PrintRequestActionDataDriver::PORT)
                                .arg(PrintRequestActionDataDriver::SECOND_PORT)
                                .toUtf8();
    const auto logged = [&] { return runningLog().contains(text); };
    EXPECT_TRUE(QTest::qWaitFor(logged, START_TIMEOUT_MS));
    EXPECT_EQ(virtualprinter::readIntakeKey(platform::spoolFolder(), &error).toStdString(), holdersKey.toStdString());
    // The message no longer asks for a restart: the program takes the ports once they are free,
    // with its own key then, and says so.
    EXPECT_FALSE(text.contains("重新启动"));
    first.socket.close();
    second.socket.close();
    const QByteArray free = PrintRequestActionDataDriver::PORTS_FREE_MESSAGE.toUtf8();
    EXPECT_TRUE(QTest::qWaitFor([&] { return runningLog().contains(free); }, START_TIMEOUT_MS));
    // The key is written once the ports are bound, which the log line may precede by a moment.
    QString lateKey;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            lateKey = virtualprinter::readIntakeKey(platform::spoolFolder(), &error);
            return !lateKey.isEmpty() && lateKey != holdersKey;
        },
        START_TIMEOUT_MS))
        << lateKey.toStdString() << " " << error.toStdString();
    QUdpSocket probe;
    EXPECT_FALSE(probe.bind(QHostAddress(QHostAddress::LocalHost), PrintRequestActionDataDriver::PORT));
    stop(program);

    // With one port free, jobs still arrive through it: nothing to tell, and the key is its own.
    TwinListener held(PrintRequestActionDataDriver::PORT);
    ASSERT_TRUE(held.bound);
    ASSERT_TRUE(virtualprinter::writeIntakeKey(platform::spoolFolder(), holdersKey, &error)) << error.toStdString();
    QFile::remove(dataFolder() + QStringLiteral("/LOG_TEXT/test_log.kz"));
    program = startRunningCopy({});
    ASSERT_NE(program, nullptr);
    EXPECT_FALSE(QTest::qWaitFor(logged, 2000));
    const QString ownKey = virtualprinter::readIntakeKey(platform::spoolFolder(), &error);
    EXPECT_FALSE(ownKey.isEmpty()) << error.toStdString();
    EXPECT_NE(ownKey.toStdString(), holdersKey.toStdString());
}

TEST_F(ProgramStart, TheDataFolderAndWhatTheProgramWritesInItArePrivateToTheUser)
{
    // A data folder an earlier version left open to other users of the machine.
    const QString data = dataFolder();
    for (const QString& file : { QStringLiteral("/LOG_TEXT/error.kz"), QStringLiteral("/PrintSenderJobs/job.json") }) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(data + file).path()));
        QFile open(data + file);
        ASSERT_TRUE(open.open(QIODevice::WriteOnly));
        open.write("x");
        open.close();
        ASSERT_TRUE(open.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::ReadOther));
    }
    for (const QString& folder : { QString(), QStringLiteral("/LOG_TEXT"), QStringLiteral("/PrintSenderJobs") }) {
        ASSERT_EQ(::chmod(QFile::encodeName(data + folder).constData(), 0755), 0);
    }

    QProcess* program = startRunningCopy({});
    ASSERT_NE(program, nullptr);
    stop(program);
    // Everything, also what this run wrote (its log, its settings), is the user's alone.
    ASSERT_FALSE(runningLog().isEmpty());
    QStringList open;
    QDirIterator it(data, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    QStringList entries { data };
    while (it.hasNext()) {
        entries << it.next();
    }
    for (const QString& entry : entries) {
        struct stat info
        {
        };
        ASSERT_EQ(::lstat(QFile::encodeName(entry).constData(), &info), 0) << qPrintable(entry);
        if (!S_ISLNK(info.st_mode) && (info.st_mode & 077) != 0) {
            open << entry + QStringLiteral(" %1").arg(info.st_mode & 07777, 0, 8);
        }
    }
    EXPECT_TRUE(open.isEmpty()) << qPrintable(open.join(QLatin1Char('\n')));
}

TEST_F(ProgramStart, AnExternalRequestIsKeptOnlyForTheStartItWasMeantFor)
{
    QProcess* external
        = startRunningCopy({ QStringLiteral("/external"), QStringLiteral("quillwork"), QStringLiteral("x") });
    ASSERT_NE(external, nullptr);
    EXPECT_EQ(lastExternal(), QStringLiteral(TAVRIN_PROGRAM "|/external|quillwork|x"));
    stop(external);

    QProcess* plain = startRunningCopy({ QStringLiteral("quillwork"), QStringLiteral("/external") });
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(lastExternal(), QString());
}

TEST_F(ProgramStart, TheAlreadyRunningBoxCallsOrEndsTheRunningCopy)
{
    TwinListener fallback(twin::FALLBACK_PORT);
    ASSERT_TRUE(fallback.bound) << "the fallback twin port is in use by another program";
    QProcess* running = startRunningCopy({});
    ASSERT_NE(running, nullptr);
    // A program of the same name from another folder is never the one ended.
    QProcess* standIn = startStandIn();

    // Answers the box, once it is up, with the button of that caption.
    const auto answerWith = [](const QString& caption) {
        QTimer::singleShot(0, [caption] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("提醒："));
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == caption) {
                    button->click();
                    return;
                }
            }
            ADD_FAILURE() << "no button " << qPrintable(caption);
            box->reject();
        });
    };

    answerWith(QStringLiteral("确定"));
    show_already_running_box();
    EXPECT_TRUE(fallback.texts().isEmpty());
    EXPECT_EQ(running->state(), QProcess::Running);

    answerWith(QStringLiteral("呼出程序"));
    show_already_running_box();
    EXPECT_EQ(fallback.texts(), QStringList { QStringLiteral("[{\"cmd\":0}]") });
    EXPECT_EQ(running->state(), QProcess::Running);

    answerWith(QStringLiteral("强行关闭程序"));
    show_already_running_box();
    EXPECT_TRUE(running->waitForFinished(10000));
    EXPECT_TRUE(fallback.texts().isEmpty());
    EXPECT_EQ(standIn->state(), QProcess::Running);
}
