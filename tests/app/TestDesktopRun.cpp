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

#include "PomeloServerProcess.h"
#include "PrintServiceProcess.h"
#include "TestServerSupport.h"

namespace {

// Generous: the whole suite may run beside these on a busy machine.
constexpr int WAIT_MS = 60000;
constexpr int TOOL_TIMEOUT_MS = 30000;
constexpr int SETTLE_MS = 20000;

const QString LOGIN_TITLE = QStringLiteral("^登录$");
const QString MAIN_TITLE = QStringLiteral("^Tavrin打印$");
const QString ACCOUNT = QStringLiteral("alice@example.com");
const QString PASSWORD = QStringLiteral("alice-pass");

// Points of the login window, from its top-left corner: the account and password fields and
// the login button (5-pixel shadow, panel margins, form offsets of the window's layout).
const QPoint ACCOUNT_FIELD(272, 170);
const QPoint PASSWORD_FIELD(272, 220);
const QPoint LOGIN_BUTTON(277, 294);

// Files of build/bin that the install folder must hold as copies: the program reads
// config.ini from the folder of its resolved executable, and the watchdog starts the program
// from its own folder.
const QString PROGRAM_FILE = QStringLiteral("Tavrin");
const QString WATCHDOG_FILE = QStringLiteral("Tavrin_Zorizuzav");

QString binDir()
{
    return QFileInfo(QStringLiteral(TAVRIN_PROGRAM)).absolutePath();
}

// The running processes whose executable is path (zombies do not count).
QList<qint64> processesOf(const QString& path)
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == path
            && PomeloServerProcess::isRunning(pid)) {
            pids << pid;
        }
    }
    return pids;
}

class DesktopRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TAVRIN_TEST_DESKTOP")) {
            GTEST_SKIP() << "runs the program on a private X server with the program's fixed ports and name; "
                            "run through ctest's test_app_desktop_run";
        }
        for (const char* tool : { "Xvfb", "trayer", "xdotool", "xprop", "import", "xwininfo", "xlogo" }) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing (scripts/install-deps installs it)";
        }
        ASSERT_TRUE(m_home.isValid() && m_install.isValid());
        ASSERT_NO_FATAL_FAILURE(startDisplay());
        ASSERT_NO_FATAL_FAILURE(startServers());
        if (IsSkipped()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(makeInstallFolder());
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
        for (auto it = m_helpers.rbegin(); it != m_helpers.rend(); ++it) {
            stopProcess(it->get());
        }
    }

    static void stopProcess(QProcess* process)
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }

    QProcessEnvironment displayEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("XAUTHORITY"));
        // Nothing reaches a developer's desktop session.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

    QProcess* startHelper(const QString& program, const QStringList& arguments)
    {
        m_helpers.push_back(std::make_unique<QProcess>());
        QProcess* process = m_helpers.back().get();
        process->setProcessEnvironment(displayEnvironment());
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(10000)) << qPrintable(program);
        return process;
    }

    // Runs an X tool to its end; its standard output, or a failure when it did not end well.
    QByteArray tool(const QString& program, const QStringList& arguments, bool mustSucceed = true) const
    {
        QProcess process;
        process.setProcessEnvironment(displayEnvironment());
        process.start(program, arguments);
        if (!process.waitForFinished(TOOL_TIMEOUT_MS)) {
            process.kill();
            process.waitForFinished(5000);
        }
        if (mustSucceed && (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)) {
            ADD_FAILURE() << qPrintable(program) << ' ' << qPrintable(arguments.join(QLatin1Char(' '))) << ": "
                          << process.readAllStandardError().constData();
        }
        return process.readAllStandardOutput();
    }

    // The visible windows whose name matches the pattern.
    QStringList visibleWindows(const QString& namePattern) const
    {
        const QByteArray out = tool(QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), namePattern },
            false);
        return QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString waitForWindow(const QString& namePattern) const
    {
        QString window;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                window = visibleWindows(namePattern).value(0);
                return !window.isEmpty();
            },
            WAIT_MS));
        return window;
    }

    void clickAt(const QString& window, const QPoint& point, int button = 1) const
    {
        tool(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"),
                QStringLiteral("--sync"),
                QStringLiteral("--window"),
                window,
                QString::number(point.x()),
                QString::number(point.y()),
                QStringLiteral("click"),
                QString::number(button) });
    }

    void type(const QString& text) const
    {
        tool(QStringLiteral("xdotool"),
            { QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text });
    }

    // A private X server on a display number it chooses itself, and a tray host on it.
    void startDisplay()
    {
        QProcess* xvfb = startHelper(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"),
                QStringLiteral("1"),
                QStringLiteral("-screen"),
                QStringLiteral("0"),
                QStringLiteral("1280x1024x24"),
                QStringLiteral("-nolisten"),
                QStringLiteral("tcp") });
        QByteArray out;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                out += xvfb->readAllStandardOutput();
                return out.contains('\n') || xvfb->state() != QProcess::Running;
            },
            WAIT_MS))
            << "Xvfb did not report its display";
        ASSERT_EQ(xvfb->state(), QProcess::Running) << xvfb->readAllStandardError().constData();
        m_display = QLatin1Char(':') + QString::fromLatin1(out.trimmed());

        QProcess* tray = startHelper(QStringLiteral("trayer"),
            { QStringLiteral("--edge"),
                QStringLiteral("top"),
                QStringLiteral("--align"),
                QStringLiteral("right"),
                QStringLiteral("--widthtype"),
                QStringLiteral("request"),
                QStringLiteral("--height"),
                QStringLiteral("32") });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !visibleWindows(QStringLiteral("^panel$")).isEmpty() || tray->state() != QProcess::Running; },
            WAIT_MS));
        ASSERT_EQ(tray->state(), QProcess::Running) << tray->readAllStandardError().constData();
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

    void makeInstallFolder()
    {
        const QDir bin(binDir());
        for (const QFileInfo& entry : bin.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            const QString name = entry.fileName();
            const QString target = m_install.filePath(name);
            if (name == PROGRAM_FILE || name == WATCHDOG_FILE) {
                ASSERT_TRUE(QFile::copy(entry.absoluteFilePath(), target)) << qPrintable(name);
            } else if (name != QStringLiteral("config.ini") && !name.startsWith(QStringLiteral("test_"))) {
                ASSERT_TRUE(QFile::link(entry.absoluteFilePath(), target)) << qPrintable(name);
            }
        }
        writeConfig(false);
    }

    void writeConfig(bool watchdog)
    {
        QFile config(m_install.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(QStringLiteral("[General]\nWB_Server_IP=127.0.0.1\nWB_Server_Port=%1\n"
                                    "CT_Server_IP=127.0.0.1\nCT_Server_Port=%2\nZorizuzav_On=%3\n")
                         .arg(m_service.port())
                         .arg(m_chat.port())
                         .arg(watchdog ? 1 : 0)
                         .toUtf8());
    }

    QString program() const { return m_install.filePath(PROGRAM_FILE); }

    QProcess* startProgram()
    {
        QProcessEnvironment env = displayEnvironment();
        const QString home = m_home.path();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("TAVRIN_CHAT_TRACE"), QStringLiteral("1"));
        env.insert(QStringLiteral("TAVRIN_WATCHDOG_POLL_MS"), QStringLiteral("300"));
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
        const QString login = waitForWindow(LOGIN_TITLE);
        if (login.isEmpty()) {
            ADD_FAILURE() << "no login window: " << running->readAllStandardError().constData();
            return QString();
        }
        clickAt(login, ACCOUNT_FIELD);
        type(ACCOUNT);
        clickAt(login, PASSWORD_FIELD);
        type(PASSWORD);
        clickAt(login, LOGIN_BUTTON);
        const QString main = waitForWindow(MAIN_TITLE);
        if (main.isEmpty()) {
            ADD_FAILURE() << "the main window did not show: " << running->readAllStandardError().constData();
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
    QString m_display;
    PrintServiceProcess m_service;
    PomeloServerProcess m_chat;
    std::vector<std::unique_ptr<QProcess>> m_helpers;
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
        = startHelper(QStringLiteral("xlogo"), { QStringLiteral("-geometry"), QStringLiteral("1280x1024+0+0") });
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
