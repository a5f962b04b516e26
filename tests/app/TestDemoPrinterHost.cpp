// The print road demo of the README, run as the README has it: the local print service and
// chat server, a first copy of the program whose login window is open on the user's display,
// then scripts/demo-printer-host for Bob's copy. Bob's sign-in must reach Bob's copy only; then
// alice signs in the first copy and netprinter-send's pages come out of Bob's demo queue; and
// when Bob cannot sign in, the script says why and stops.
// ctest runs it on its own (test_app_demo_printer_host): the first copy uses the program's
// fixed ports, and the script makes namespaces of its own, which needs root.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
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
#include <unistd.h>

#include "DesktopRunSupport.h"
#include "PomeloServerProcess.h"
#include "PrintServiceProcess.h"
#include "TestServerSupport.h"
#include "TestEntry.h"

using namespace desktoprun;

namespace {

// Bob's copy starts, signs in and connects its chat on a busy machine.
constexpr int DEMO_READY_MS = 300000;
constexpr int PAGES_MS = 180000;
const QByteArray READY_LINE = "is shared from this copy";

class DemoPrinterHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TAVRIN_TEST_REQUIRE_GATE("TAVRIN_TEST_DEMO",
            "runs scripts/demo-printer-host beside a copy of the program on the program's fixed "
            "ports; run through ctest's test_app_demo_printer_host")
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the demo's private CUPS scheduler and namespaces need root here";
        }
        for (const char* tool : { "Xvfb", "xvfb-run", "xdotool", "socat", "unshare" }) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing (scripts/install-deps installs it)";
        }
        ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/sbin/cupsd")));
        ASSERT_TRUE(m_home.isValid() && m_build.isValid());
        QString error;
        if (!m_service.start(&error) || !m_chat.start(false, &error)) {
            skipOrFail((m_service.nodeMissing() || m_chat.nodeMissing()) && !serversRequired(), error);
            return;
        }
        ASSERT_TRUE(m_screen.start(false, &error)) << qPrintable(error);
        // build/bin as scripts/run leaves it: the program beside a config.ini for both servers.
        ASSERT_TRUE(QDir().mkpath(binDir()));
        ASSERT_TRUE(makeInstallFolder(binDir(), &error)) << qPrintable(error);
        ASSERT_TRUE(writeInstallConfig(binDir(), m_service.port(), m_chat.port(), false));
    }

    void TearDown() override
    {
        // Ctrl-C, as the README says, stops Bob's copy, its relays and its scheduler.
        if (m_demo.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_demo.processId()), SIGINT);
            if (!m_demo.waitForFinished(60000)) {
                ADD_FAILURE() << "the demo script did not end on Ctrl-C";
                stopProcess(&m_demo);
            }
        }
        stopProcess(&m_first);
        m_screen.stop();
    }

    QString binDir() const { return m_build.filePath(QStringLiteral("bin")); }

    QJsonArray serviceList(const char* path)
    {
        QNetworkReply* reply = m_network.get(QNetworkRequest(QUrl(m_service.baseUrl() + QString::fromLatin1(path))));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(TOOL_TIMEOUT_MS, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonArray list = QJsonDocument::fromJson(reply->readAll()).array();
        delete reply;
        return list;
    }

    // A form POST to the print service; the reply's "status".
    int servicePost(const char* path, const QByteArray& form)
    {
        QNetworkRequest request(QUrl(m_service.baseUrl() + QString::fromLatin1(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        QNetworkReply* reply = m_network.post(request, form);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(TOOL_TIMEOUT_MS, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("status")).toInt(-1);
        delete reply;
        return status;
    }

    // Terminal 1 of the README: the first copy with its login window open; the window's id.
    QString startFirstCopy()
    {
        m_first.setProcessEnvironment(programEnvironment(m_screen.environment(), m_home.path()));
        m_first.setWorkingDirectory(m_home.path());
        m_first.setProcessChannelMode(QProcess::MergedChannels);
        m_first.start(QDir(binDir()).filePath(PROGRAM_FILE), QStringList());
        EXPECT_TRUE(m_first.waitForStarted(10000));
        const QString login = m_screen.waitForWindow(LOGIN_TITLE);
        EXPECT_FALSE(login.isEmpty()) << m_first.readAll().constData();
        return login;
    }

    // Terminal 2: the demo script, from a shell on the same display.
    void startDemo(const QProcessEnvironment& extra = QProcessEnvironment())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BUILD_DIR"), m_build.path());
        env.insert(QStringLiteral("DISPLAY"), m_screen.name());
        env.remove(QStringLiteral("XAUTHORITY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(extra);
        m_demo.setProcessEnvironment(env);
        m_demo.setProcessChannelMode(QProcess::MergedChannels);
        m_demo.start(sourceTreePath(QStringLiteral("scripts/demo-printer-host")), QStringList());
        EXPECT_TRUE(m_demo.waitForStarted(10000));
    }

    QStringList signedInAccounts()
    {
        QStringList accounts;
        for (const QJsonValue& login : serviceList("__test/logins")) {
            accounts << login.toObject().value(QStringLiteral("email")).toString();
        }
        return accounts;
    }

    // Reads the script's output until the line comes or the script ends; all it said so far.
    bool waitForDemoLine(const QByteArray& line, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_demoOutput.contains(line)) {
            if (m_demo.state() == QProcess::NotRunning || clock.elapsed() > timeoutMs) {
                m_demoOutput += m_demo.readAll();
                return m_demoOutput.contains(line);
            }
            m_demo.waitForReadyRead(500);
            m_demoOutput += m_demo.readAll();
        }
        return true;
    }

    // Once the script has ended: Bob's X display left no lock file or socket that no X server
    // holds (display numbers would creep up with each run), and no authority file.
    void ExpectBobsDisplayGone()
    {
        const QRegularExpression displayLine(QStringLiteral("DISPLAY=:(\\d+) XAUTHORITY=(\\S+)"));
        const QRegularExpressionMatch match = displayLine.match(QString::fromUtf8(m_demoOutput));
        ASSERT_TRUE(match.hasMatch()) << m_demoOutput.constData();
        const QString number = match.captured(1);
        EXPECT_FALSE(QFileInfo::exists(match.captured(2))) << qPrintable(match.captured(2));
        QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(number));
        if (!lock.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + number));
            return;
        }
        // Another X server may have taken the display since; then the lock is that server's.
        const QString holder = QString::fromLatin1(lock.readAll()).trimmed();
        const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(holder)).symLinkTarget();
        EXPECT_TRUE(program.endsWith(QStringLiteral("/Xvfb")) || program.endsWith(QStringLiteral("/Xorg")))
            << "display :" << qPrintable(number) << " is left locked by process " << qPrintable(holder);
    }

    QTemporaryDir m_home;
    QTemporaryDir m_build;
    PrintServiceProcess m_service;
    PomeloServerProcess m_chat;
    PrivateDisplay m_screen;
    QProcess m_first;
    QProcess m_demo;
    QByteArray m_demoOutput;
    QNetworkAccessManager m_network;
};

} // namespace

TEST_F(DemoPrinterHost, BobsSignInReachesOnlyBobsCopyAndTheDemoPrints)
{
    if (IsSkipped()) {
        return;
    }
    // The first copy's login window is open ("do not sign in yet") when the script starts.
    const QString firstLogin = startFirstCopy();
    ASSERT_FALSE(firstLogin.isEmpty());
    startDemo();
    ASSERT_TRUE(waitForDemoLine(READY_LINE, DEMO_READY_MS)) << m_demoOutput.constData();

    // Bob signed in once, from his own copy: the first copy's login window is as it was,
    // open, and nobody else signed in.
    EXPECT_EQ(signedInAccounts(), QStringList { QStringLiteral("bob@example.com") }) << m_demoOutput.constData();
    EXPECT_TRUE(m_screen.visibleWindows(LOGIN_TITLE).contains(firstLogin));
    EXPECT_TRUE(m_screen.visibleWindows(MAIN_TITLE).isEmpty());

    // Then alice signs in the first copy and prints (terminal 3).
    QString error;
    ASSERT_FALSE(m_screen.signIn(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass"), &error).isEmpty())
        << qPrintable(error) << m_first.readAll().constData();
    const QRegularExpression outputLine(QStringLiteral("The pages come out in (\\S+) "));
    const QString output = outputLine.match(QString::fromUtf8(m_demoOutput)).captured(1);
    ASSERT_FALSE(output.isEmpty()) << m_demoOutput.constData();

    QProcessEnvironment sendEnv = m_first.processEnvironment();
    sendEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess send;
    send.setProcessEnvironment(sendEnv);
    send.setProcessChannelMode(QProcess::MergedChannels);
    // The chat needs a moment after the main window shows; a job sent before it is connected
    // is answered as a time-out, so the road is tried until the pages come out.
    QElapsedTimer clock;
    clock.start();
    bool printed = false;
    while (!printed && clock.elapsed() < PAGES_MS) {
        send.start(QDir(binDir()).filePath(QStringLiteral("netprinter-send")),
            // Its own wait for the answer stays well inside this test's wait for it, so a try
            // the program does not answer (not ready yet, a loaded machine) is simply tried again.
            { QStringLiteral("--pages"),
                QStringLiteral("3"),
                QStringLiteral("--printer-id"),
                QStringLiteral("1002"),
                QStringLiteral("--ack-wait"),
                QStringLiteral("10000") });
        ASSERT_TRUE(send.waitForFinished(TOOL_TIMEOUT_MS));
        ASSERT_EQ(send.exitCode(), 0) << send.readAll().constData();
        printed = QTest::qWaitFor([&] { return QFileInfo(output).size() > 0; }, 60000);
    }
    EXPECT_TRUE(printed) << m_demoOutput.constData() << m_first.readAll().constData();

    // Ctrl-C, as the README says, stops the demo and takes its display away.
    ::kill(static_cast<pid_t>(m_demo.processId()), SIGINT);
    ASSERT_TRUE(m_demo.waitForFinished(60000)) << "the demo script did not end on Ctrl-C";
    m_demoOutput += m_demo.readAll();
    ExpectBobsDisplayGone();
}

// scripts/run ended: its servers are gone, and the demo stops by itself instead of relaying to
// nothing.
TEST_F(DemoPrinterHost, TheDemoEndsWithTheServersOfScriptsRun)
{
    if (IsSkipped()) {
        return;
    }
    ASSERT_FALSE(startFirstCopy().isEmpty());
    startDemo();
    ASSERT_TRUE(waitForDemoLine(READY_LINE, DEMO_READY_MS)) << m_demoOutput.constData();

    // As scripts/run stops its servers when it ends: by process id.
    ASSERT_NE(m_service.pid(), 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(m_service.pid()), SIGTERM), 0);
    ASSERT_TRUE(m_demo.waitForFinished(30000)) << "the demo script outlived the print service";
    m_demoOutput += m_demo.readAll();
    EXPECT_EQ(m_demo.exitCode(), 0) << m_demoOutput.constData();
    EXPECT_TRUE(m_demoOutput.contains("is gone")) << m_demoOutput.constData();
    ExpectBobsDisplayGone();
}

TEST_F(DemoPrinterHost, WhenBobCannotSignInTheScriptSaysWhyAndStops)
{
    if (IsSkipped()) {
        return;
    }
    // Bob's password is no longer the one the demo types.
    ASSERT_EQ(servicePost("user/findpw", "account=bob%40example.com&keyt=2468&pwd1=changed-pass&pwd2=changed-pass"), 1);
    const QString firstLogin = startFirstCopy();
    ASSERT_FALSE(firstLogin.isEmpty());
    QProcessEnvironment quick;
    quick.insert(QStringLiteral("DEMO_SIGN_IN_SECONDS"), QStringLiteral("20"));
    startDemo(quick);
    ASSERT_TRUE(m_demo.waitForFinished(DEMO_READY_MS)) << m_demoOutput.constData();
    m_demoOutput += m_demo.readAll();
    EXPECT_NE(m_demo.exitCode(), 0);
    EXPECT_TRUE(m_demoOutput.contains("did not sign in as bob@example.com")) << m_demoOutput.constData();
    EXPECT_FALSE(m_demoOutput.contains(READY_LINE));
    EXPECT_TRUE(signedInAccounts().isEmpty());
    EXPECT_TRUE(m_screen.visibleWindows(LOGIN_TITLE).contains(firstLogin));
    ExpectBobsDisplayGone();
}
