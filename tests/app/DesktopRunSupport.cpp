/*
 * Supports end-to-end tests that run the program on a private X server. PrivateDisplay starts
 * Xvfb, in its own mount namespace when so set, and optionally a trayer panel, then drives windows
 * with xdotool under the display's environment. stop() or the destructor kills the helpers in
 * reverse order. The free functions build an install folder from the build output, write its
 * config, give the program its own home and find running processes by executable path.
 */
#include "DesktopRunSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "PomeloServerProcess.h"

namespace desktoprun {

// These are anchored patterns matched against whole window names by xdotool search; the two file
// names are the build entries that makeInstallFolder copies instead of linking.
const QString LOGIN_TITLE = QStringLiteral("^登录$");
const QString MAIN_TITLE = QStringLiteral("^Tavrin打印$");
const QString PROGRAM_FILE = QStringLiteral("Tavrin");
const QString WATCHDOG_FILE = QStringLiteral("Tavrin_Zorizuzav");

namespace {

// Points of the login window, from its top-left corner: the account and password fields and
// the login button (5-pixel shadow, panel margins, form offsets of the window's layout).
const QPoint ACCOUNT_FIELD(272, 170);
const QPoint PASSWORD_FIELD(272, 220);
const QPoint LOGIN_BUTTON(277, 294);

} // namespace

QString binDir()
{
    // Returns the folder of the program path given at build time; install folders are filled from
    // it.
    return QFileInfo(QStringLiteral(TAVRIN_PROGRAM)).absolutePath();
}

// Walks the numeric entries of /proc and keeps those whose exe link resolves to exactly path and
// which isRunning still reports. path must be absolute, as the link target is.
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

void stopProcess(QProcess* process)
{
    // Kills only a started process, then waits up to 10 s for it to end.
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(10000);
    }
}

PrivateDisplay::PrivateDisplay() = default;

PrivateDisplay::~PrivateDisplay()
{
    stop();
}

void PrivateDisplay::stop()
{
    // Stops helpers in reverse start order, so the tray panel goes before the X server it is a
    // client of.
    for (auto it = m_helpers.rbegin(); it != m_helpers.rend(); ++it) {
        stopProcess(it->get());
    }
    m_helpers.clear();
    // Zero means no server runs; start sets it again.
    m_serverPid = 0;
}

QProcessEnvironment PrivateDisplay::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // m_display is empty until start has read the display number, so tools run before that cannot
    // reach the private server.
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // These are removed so no client picks up the desktop's Wayland session or its authority file.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XAUTHORITY"));
    // Nothing reaches a developer's desktop session: a bus address where no bus is, so that no
    // session bus is looked for elsewhere or started for the display (with the desktop's
    // services, a notification daemon among them).
    env.insert(
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/tavrin-no-session-bus"));
    return env;
}

QProcess* PrivateDisplay::startHelper(const QString& program, const QStringList& arguments)
{
    // The helper is kept even when it fails to start, so stop() still kills and frees it; one not
    // started within 10 s yields null.
    m_helpers.push_back(std::make_unique<QProcess>());
    QProcess* process = m_helpers.back().get();
    process->setProcessEnvironment(environment());
    process->start(program, arguments);
    return process->waitForStarted(10000) ? process : nullptr;
}

bool PrivateDisplay::start(bool withTray, QString* error)
{
    // -displayfd 1 makes Xvfb choose a free display number and write it to its standard output,
    // where start reads it below; it gets one 1280x1024 24-bit screen and no TCP listener.
    const QStringList serverArguments { QStringLiteral("-displayfd"),
        QStringLiteral("1"),
        QStringLiteral("-screen"),
        QStringLiteral("0"),
        QStringLiteral("1280x1024x24"),
        QStringLiteral("-nolisten"),
        QStringLiteral("tcp"),
        // Without a client that stays (a tray host), the server would reset each time the
        // last X tool disconnects, and break a program connecting in that moment.
        QStringLiteral("-noreset") };
    QProcess* xvfb = nullptr;
    // Inside the namespace, /tmp/.X11-unix is a fresh tmpfs rather than the host's folder. For sh
    // -c, the word xvfb becomes $0 and serverArguments become the "$@" handed to Xvfb.
    if (m_ownSocketFolder) {
        // The shell becomes Xvfb (exec), so the helper's process id is the server's and names
        // its mount namespace.
        xvfb = startHelper(QStringLiteral("unshare"),
            QStringList { QStringLiteral("--mount"),
                QStringLiteral("--propagation"),
                QStringLiteral("private"),
                QStringLiteral("sh"),
                QStringLiteral("-c"),
                QStringLiteral("set -e; mkdir -p /tmp/.X11-unix; "
                               "mount -t tmpfs -o mode=1777 tavrin-x11 /tmp/.X11-unix; exec Xvfb \"$@\""),
                QStringLiteral("xvfb") }
                + serverArguments);
    } else {
        xvfb = startHelper(QStringLiteral("Xvfb"), serverArguments);
    }
    if (xvfb == nullptr) {
        *error = QStringLiteral("Xvfb did not start");
        return false;
    }
    QByteArray out;
    // Collects standard output until the number's line ends or Xvfb exits, for at most WAIT_MS.
    const bool reported = QTest::qWaitFor(
        [&] {
            out += xvfb->readAllStandardOutput();
            return out.contains('\n') || xvfb->state() != QProcess::Running;
        },
        WAIT_MS);
    // A timeout and an exited Xvfb both fail here; the error carries Xvfb's standard error.
    if (!reported || xvfb->state() != QProcess::Running) {
        *error = QStringLiteral("Xvfb did not report its display: ") + QString::fromLocal8Bit(xvfb->readAllStandardError());
        return false;
    }
    // Example: output "7\n" gives the display ":7".
    m_display = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
    m_serverPid = xvfb->processId();
    if (!withTray) {
        return true;
    }

    QProcess* tray = startHelper(QStringLiteral("trayer"),
        { QStringLiteral("--edge"),
            QStringLiteral("top"),
            QStringLiteral("--align"),
            QStringLiteral("right"),
            QStringLiteral("--widthtype"),
            QStringLiteral("request"),
            QStringLiteral("--height"),
            QStringLiteral("32") });
    if (tray == nullptr) {
        *error = QStringLiteral("trayer did not start");
        return false;
    }
    // The wait's result is ignored because both conditions are checked again right after it.
    static_cast<void>(QTest::qWaitFor(
        [&] { return !visibleWindows(QStringLiteral("^panel$")).isEmpty() || tray->state() != QProcess::Running; },
        WAIT_MS));
    if (tray->state() != QProcess::Running || visibleWindows(QStringLiteral("^panel$")).isEmpty()) {
        *error = QStringLiteral("trayer did not show its panel: ") + QString::fromLocal8Bit(tray->readAllStandardError());
        return false;
    }
    return true;
}

// Runs a one-shot client on the display. One still running after TOOL_TIMEOUT_MS is killed, given
// 5 s to end, and then counts as a crash. With mustSucceed, a crash or non-zero exit is a
// non-fatal test failure naming the command and its standard error. Standard output is returned
// either way.
QByteArray PrivateDisplay::tool(const QString& program, const QStringList& arguments, bool mustSucceed) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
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

QStringList PrivateDisplay::visibleWindows(const QString& namePattern) const
{
    // Returns window ids, one per line; with mustSucceed false, the search's exit code never fails
    // the test.
    const QByteArray out = tool(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), namePattern },
        false);
    return QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString PrivateDisplay::waitForWindow(const QString& namePattern, int waitMs) const
{
    QString window;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            // Polls until a matching window id appears or waitMs passes; the result is empty on
            // timeout.
            window = visibleWindows(namePattern).value(0);
            return !window.isEmpty();
        },
        waitMs));
    return window;
}

void PrivateDisplay::clickAt(const QString& window, const QPoint& point, int button) const
{
    // --sync waits until the pointer has reached the point, given relative to the window's
    // top-left corner, before the click is sent.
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

void PrivateDisplay::type(const QString& text) const
{
    // Types with 30 ms between keystrokes.
    tool(QStringLiteral("xdotool"), { QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text });
}

QString PrivateDisplay::signIn(const QString& account, const QString& password, QString* error) const
{
    // Returns the main window's id, or an empty string with *error set when the login or main
    // window does not show.
    const QString login = waitForWindow(LOGIN_TITLE);
    if (login.isEmpty()) {
        *error = QStringLiteral("no login window");
        return QString();
    }
    // A program that signed in before shows the last account (and may fill in its password
    // when the account changes): each field is emptied before it is typed into.
    const auto replaceField = [&](const QPoint& field, const QString& text) {
        clickAt(login, field);
        // --clearmodifiers stops modifiers still held from earlier input changing the chord;
        // ctrl+a then BackSpace empties the field.
        tool(QStringLiteral("xdotool"),
            { QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace") });
        type(text);
    };
    replaceField(ACCOUNT_FIELD, account);
    replaceField(PASSWORD_FIELD, password);
    clickAt(login, LOGIN_BUTTON);
    // Signing in asks the print service and starts the chat: on a machine busy with other runs
    // that may take a while, and the test waits for what happens, not for how fast.
    const QString main = waitForWindow(MAIN_TITLE, 2 * WAIT_MS);
    if (main.isEmpty()) {
        *error = QStringLiteral("the main window did not show");
    }
    return main;
}

bool makeInstallFolder(const QString& folder, QString* error, const QString& program)
{
    const QDir bin(binDir());
    const QDir install(folder);
    // folder must already exist, since copying or linking onto an existing name fails. The program
    // and watchdog are copied, so a started copy's /proc exe link names the install folder, which
    // processesOf matches. config.ini and test_ entries are skipped and all other entries are
    // linked. On the first failure *error names that entry.
    for (const QFileInfo& entry : bin.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        const QString name = entry.fileName();
        const QString target = install.filePath(name);
        bool made = true;
        // With program set, the build's own program file is skipped and program is copied under
        // that name.
        if (name == PROGRAM_FILE && !program.isEmpty()) {
            made = QFile::copy(program, target);
        } else if (name == PROGRAM_FILE || name == WATCHDOG_FILE) {
            made = QFile::copy(entry.absoluteFilePath(), target);
        } else if (name != QStringLiteral("config.ini") && !name.startsWith(QStringLiteral("test_"))) {
            made = QFile::link(entry.absoluteFilePath(), target);
        }
        if (!made) {
            *error = name;
            return false;
        }
    }
    return true;
}

bool writeInstallConfig(const QString& folder, quint16 servicePort, quint16 chatPort, bool watchdog)
{
    QFile config(QDir(folder).filePath(QStringLiteral("config.ini")));
    // Truncate replaces any earlier config; both servers are given as 127.0.0.1.
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const QByteArray text = QStringLiteral("[General]\nWB_Server_IP=127.0.0.1\nWB_Server_Port=%1\n"
                                           "CT_Server_IP=127.0.0.1\nCT_Server_Port=%2\nZorizuzav_On=%3\n")
                                .arg(servicePort)
                                .arg(chatPort)
                                .arg(watchdog ? 1 : 0)
                                .toUtf8();
    // Succeeds only when every byte was written.
    return config.write(text) == text.size();
}

QProcessEnvironment programEnvironment(const QProcessEnvironment& display, const QString& home)
{
    // Starts from the display's environment and points HOME and the XDG folders into home, so each
    // run's settings, data and caches stay there; xcb makes Qt use the X display.
    QProcessEnvironment env = display;
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TAVRIN_CHAT_TRACE"), QStringLiteral("1"));
    env.insert(QStringLiteral("TAVRIN_WATCHDOG_POLL_MS"), QStringLiteral("300"));
    return env;
}

} // namespace desktoprun
