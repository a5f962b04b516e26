// Runs the built program as a user meets it: on a private X server with a system tray
// (trayer), against the local fake print service and the pomelo chat server. The login window
// is driven with xdotool like a mouse and keyboard would; the program runs from a temporary
// install folder (copies of the program and the watchdog, links to the rest of build/bin)
// whose config.ini points it at both servers, so a developer's build/bin/config.ini is never
// touched. ctest runs these on their own (test_app_desktop_run): they use the program's fixed
// UDP ports and its process name.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/types.h>

#include "DesktopRunSupport.h"
#include "PomeloServerProcess.h"
#include "PrintServiceProcess.h"
#include "TestServerSupport.h"
#include "TestEntry.h"

using namespace desktoprun;

namespace {

constexpr int SETTLE_MS = 20000;

const QString ACCOUNT = QStringLiteral("alice@example.com");
const QString PASSWORD = QStringLiteral("alice-pass");

class DesktopRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TAVRIN_TEST_REQUIRE_GATE("TAVRIN_TEST_DESKTOP",
            "runs the program on a private X server with the program's fixed ports and name; "
            "run through ctest's test_app_desktop_run")
        for (const char* tool : { "Xvfb", "trayer", "xdotool", "xprop", "import", "xwininfo", "xlogo" }) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing (scripts/install-deps installs it)";
        }
        ASSERT_TRUE(m_home.isValid() && m_install.isValid());
        QString error;
        ASSERT_TRUE(m_screen.start(true, &error)) << qPrintable(error);
        ASSERT_NO_FATAL_FAILURE(startServers());
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(makeInstallFolder(m_install.path(), &error)) << qPrintable(error);
        writeConfig(false);
    }

    void TearDown() override
    {
        // The program and whatever it or its watchdog started from the install folder, then
        // the helpers in the reverse order of their start; each by its own process id.
        for (const std::unique_ptr<QProcess>& process : m_programs) {
            stopProcess(process.get());
        }
        if (m_install.isValid()) {
            // The watchdog first, so that it cannot start the program again.
            for (const QString& name : { WATCHDOG_FILE, PROGRAM_FILE }) {
                for (const qint64 pid : processesOf(m_install.filePath(name))) {
                    ::kill(static_cast<pid_t>(pid), SIGKILL);
                }
            }
        }
        m_screen.stop();
    }

    QByteArray tool(const QString& program, const QStringList& arguments, bool mustSucceed = true) const
    {
        return m_screen.tool(program, arguments, mustSucceed);
    }

    QStringList visibleWindows(const QString& namePattern) const { return m_screen.visibleWindows(namePattern); }

    QString waitForWindow(const QString& namePattern) const { return m_screen.waitForWindow(namePattern); }

    void clickAt(const QString& window, const QPoint& point, int button = 1) const
    {
        m_screen.clickAt(window, point, button);
    }

    void startServers()
    {
        QString error;
        if (!m_service.start(&error)) {
            if (m_service.nodeMissing() && !serversRequired()) {
                GTEST_SKIP() << qPrintable(error);
            }
            FAIL() << qPrintable(error);
        }
        if (!m_chat.start(false, &error)) {
            if (m_chat.nodeMissing() && !serversRequired()) {
                GTEST_SKIP() << qPrintable(error);
            }
            FAIL() << qPrintable(error);
        }
    }

    void writeConfig(bool watchdog)
    {
        ASSERT_TRUE(writeInstallConfig(m_install.path(), m_service.port(), m_chat.port(), watchdog));
    }

    QString program() const { return m_install.filePath(PROGRAM_FILE); }

    QProcess* startProgram()
    {
        const QString home = m_home.path();
        const QProcessEnvironment env = programEnvironment(m_screen.environment(), home);
        m_programs.push_back(std::make_unique<QProcess>());
        QProcess* process = m_programs.back().get();
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(home);
        process->start(program(), QStringList());
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Signs in from the login window; the main window's id, or empty after a failure.
    QString signIn(QProcess* running)
    {
        QString error;
        const QString main = m_screen.signIn(ACCOUNT, PASSWORD, &error);
        if (main.isEmpty()) {
            ADD_FAILURE() << qPrintable(error) << ": " << running->readAllStandardError().constData();
        }
        return main;
    }

    // The page requests the print service recorded.
    QJsonArray pageVisits() const
    {
        QNetworkAccessManager network;
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl(m_service.baseUrl() + QStringLiteral("__test/pages"))));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(TOOL_TIMEOUT_MS, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonArray visits = QJsonDocument::fromJson(reply->readAll()).array();
        delete reply;
        return visits;
    }

    // Writes a screenshot of the window once the page in it has finished drawing: two shots
    // half a second apart are the same (a loading page animates). After SETTLE_MS the last
    // shot is kept as it is. False when no shot could be taken.
    bool takeSettledScreenshot(const QString& window, const QString& path) const
    {
        QImage previous;
        QElapsedTimer clock;
        clock.start();
        while (true) {
            QFile::remove(path);
            tool(QStringLiteral("import"), { QStringLiteral("-window"), window, path });
            const QImage shot(path);
            if (shot.isNull()) {
                return false;
            }
            if (shot == previous || clock.elapsed() > SETTLE_MS) {
                return true;
            }
            previous = shot;
            QTest::qWait(500);
        }
    }

    // The top-level windows of the display from the topmost down, as "0x..." ids.
    QStringList stackingFromTop() const
    {
        const QString out = QString::fromUtf8(
            tool(QStringLiteral("xwininfo"), { QStringLiteral("-root"), QStringLiteral("-children") }));
        QStringList ids;
        static const QRegularExpression child(QStringLiteral("^\\s+(0x[0-9a-f]+) "));
        for (const QString& line : out.split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = child.match(line);
            if (match.hasMatch()) {
                ids << match.captured(1);
            }
        }
        return ids;
    }

    static QString hexId(const QString& decimal)
    {
        return QStringLiteral("0x") + QString::number(decimal.toULongLong(), 16);
    }

    QString dataFolder() const { return m_home.path() + QStringLiteral("/TavrinPrint_Data"); }

    QTemporaryDir m_home;
    QTemporaryDir m_install;
    PrivateDisplay m_screen;
    PrintServiceProcess m_service;
    PomeloServerProcess m_chat;
    std::vector<std::unique_ptr<QProcess>> m_programs;
};

} // namespace

TEST_F(DesktopRun, SignsInComesForwardOnASecondStartAndQuitsFromTheTray)
{
    QProcess* running = startProgram();
    const QString main = signIn(running);
    ASSERT_FALSE(main.isEmpty());

    // The index page was asked for with the signed-in user's token.
    const auto indexVisitOfAlice = [this] {
        for (const QJsonValue& visit : pageVisits()) {
            const QJsonObject page = visit.toObject();
            if (page.value(QStringLiteral("path")).toString() == QStringLiteral("/index/main")
                && page.value(QStringLiteral("user")).toString() == ACCOUNT
                && page.value(QStringLiteral("authorization")).toString().startsWith(QStringLiteral("Token "))) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(indexVisitOfAlice, WAIT_MS)) << QJsonDocument(pageVisits()).toJson().constData();

    // The chat connected.
    QByteArray chatLog;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            chatLog += running->readAllStandardOutput();
            return chatLog.contains("get event PC_EV_CONNECTED");
        },
        WAIT_MS))
        << chatLog.constData();

    const QString artefacts = QStringLiteral(TAVRIN_TEST_ARTEFACTS);
    ASSERT_TRUE(QDir().mkpath(artefacts));
    const QString screenshot = artefacts + QStringLiteral("/signed-in-main-window.png");
    // Shot beside its place and renamed into it, so that a reader never sees half a file.
    // The private home's folder name is unique on the machine; a process id in a namespace of
    // its own is not.
    const QString draft
        = artefacts + QStringLiteral("/.signed-in-main-window.%1.png").arg(QFileInfo(m_home.path()).fileName());
    EXPECT_TRUE(takeSettledScreenshot(main, draft));
    EXPECT_EQ(std::rename(QFile::encodeName(draft).constData(), QFile::encodeName(screenshot).constData()), 0);
    QFile::remove(draft);

    // A second start ends with 1 and brings the running copy's main window in front of
    // whatever covered it.
    QProcess* cover
        = m_screen.startHelper(QStringLiteral("xlogo"), { QStringLiteral("-geometry"), QStringLiteral("1280x1024+0+0") });
    ASSERT_NE(cover, nullptr) << "xlogo did not start";
    QString coverId;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString logo = visibleWindows(QStringLiteral("^xlogo$")).value(0);
            coverId = logo.isEmpty() ? QString() : hexId(logo);
            const QStringList ids = stackingFromTop();
            return !coverId.isEmpty() && ids.contains(coverId) && ids.indexOf(coverId) < ids.indexOf(hexId(main));
        },
        WAIT_MS))
        << "xlogo did not cover the main window";
    QProcess* second = startProgram();
    ASSERT_TRUE(second->waitForFinished(WAIT_MS));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QString shown = visibleWindows(MAIN_TITLE).value(0);
            const QStringList ids = stackingFromTop();
            return !shown.isEmpty() && ids.indexOf(hexId(shown)) >= 0
                && ids.indexOf(hexId(shown)) < ids.indexOf(coverId);
        },
        WAIT_MS))
        << "the main window did not come forward";
    stopProcess(cover);

    // Quit from the tray icon's menu: the icon is the tray host's only one.
    const QString panel = waitForWindow(QStringLiteral("^panel$"));
    ASSERT_FALSE(panel.isEmpty());
    const QString geometry = QString::fromLatin1(
        tool(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), panel }));
    const int width = QRegularExpression(QStringLiteral("WIDTH=(\\d+)")).match(geometry).captured(1).toInt();
    const int height = QRegularExpression(QStringLiteral("HEIGHT=(\\d+)")).match(geometry).captured(1).toInt();
    ASSERT_GT(width, 0);
    const QStringList before = visibleWindows(QStringLiteral(".*"));
    const auto menuOpen = [&] {
        for (const QString& window : visibleWindows(QStringLiteral(".*"))) {
            if (!before.contains(window)
                && tool(QStringLiteral("xprop"),
                    { QStringLiteral("-id"), window, QStringLiteral("_NET_WM_WINDOW_TYPE") },
                    false)
                       .contains("_NET_WM_WINDOW_TYPE_POPUP_MENU")) {
                return true;
            }
        }
        return false;
    };
    // The menu is a new popup-menu window of the program; its quit entry answers its mnemonic. A key
    // pressed in the moment before the menu holds the keyboard is lost: then the menu is
    // closed and opened again.
    bool quit = false;
    for (int attempt = 0; attempt < 3 && !quit; ++attempt) {
        clickAt(panel, QPoint(width / 2, height / 2), 3);
        ASSERT_TRUE(QTest::qWaitFor(menuOpen, WAIT_MS)) << "the tray menu did not open";
        tool(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("q") });
        quit = running->waitForFinished(WAIT_MS / 3);
        if (!quit) {
            tool(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Escape") });
            static_cast<void>(QTest::qWaitFor([&] { return !menuOpen(); }, WAIT_MS));
        }
    }
    ASSERT_TRUE(quit) << "the program did not quit from the tray";
    EXPECT_EQ(running->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running->exitCode(), 0);
}

TEST_F(DesktopRun, ACrashLeavesADumpAndTheWatchdogStartsTheProgramAgain)
{
    writeConfig(true);
    QProcess* first = startProgram();
    ASSERT_FALSE(waitForWindow(LOGIN_TITLE).isEmpty()) << first->readAllStandardError().constData();
    const QString watchdog = m_install.filePath(WATCHDOG_FILE);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !processesOf(watchdog).isEmpty(); }, WAIT_MS))
        << "the watchdog did not start";

    ASSERT_EQ(::kill(static_cast<pid_t>(first->processId()), SIGSEGV), 0);
    ASSERT_TRUE(first->waitForFinished(WAIT_MS));
    EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);
    const QString dump = dataFolder() + QStringLiteral("/LOG_TEXT/MiniDump.dmp");
    EXPECT_GT(QFileInfo(dump).size(), 0) << qPrintable(dump);

    // A new copy from the install folder, started by the watchdog, opens its login window.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !processesOf(program()).isEmpty() && !visibleWindows(LOGIN_TITLE).isEmpty(); }, WAIT_MS))
        << "the watchdog did not start the program again";
}
