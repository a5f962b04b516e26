#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QProcess;

// What the tests that run the built program on a private X server share: the display with
// the X tools that drive it like a mouse and keyboard, the program's temporary install folder
// and its environment.
namespace desktoprun {

// Generous: the whole suite may run beside these on a busy machine.
constexpr int WAIT_MS = 60000;
constexpr int TOOL_TIMEOUT_MS = 30000;

extern const QString LOGIN_TITLE;
extern const QString MAIN_TITLE;
// Files of build/bin that an install folder holds as copies: the program reads config.ini
// from the folder of its resolved executable, and the watchdog starts the program from its
// own folder.
extern const QString PROGRAM_FILE;
extern const QString WATCHDOG_FILE;

// The folder of the built program (build/bin).
QString binDir();

// The running processes whose executable is path (zombies do not count).
QList<qint64> processesOf(const QString& path);

// Kills a started process and waits for its end; nothing when it does not run.
void stopProcess(QProcess* process);

// An X server of the test's own (Xvfb on a display number it chooses itself), optionally with
// a tray host (trayer) on it, and the helper programs started on it. stop() (also run by the
// destructor) stops the helpers in the reverse order of their start, each by its process id.
class PrivateDisplay
{
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // Before start(): the server's socket file goes into a /tmp/.X11-unix of its own (a tmpfs
    // in a mount namespace of the server's). Programs that reach the server through that file
    // rather than its abstract socket (those in another network namespace) are then started in
    // a copy of that mount namespace (serverPid()). Otherwise such a program may meet the
    // server of another test run: an Xvfb in another PID namespace takes over a display number
    // whose lock names a process it cannot see, and replaces the socket file. Needs root.
    void setOwnSocketFolder(bool own) { m_ownSocketFolder = own; }

    // False with a reason when Xvfb or trayer does not come up within WAIT_MS.
    bool start(bool withTray, QString* error);
    void stop();

    // ":<n>"; empty before start().
    QString name() const { return m_display; }
    // Process id of Xvfb; 0 when it does not run.
    qint64 serverPid() const { return m_serverPid; }
    // The caller's environment pointed at this display only: no Wayland, no X authority file,
    // no session bus of a developer's desktop.
    QProcessEnvironment environment() const;

    // Starts a program on the display; stopped by stop(). Null when it did not start.
    QProcess* startHelper(const QString& program, const QStringList& arguments);

    // Runs an X tool to its end; its standard output. With mustSucceed a failure of the tool
    // is a test failure.
    QByteArray tool(const QString& program, const QStringList& arguments, bool mustSucceed = true) const;
    // The visible windows whose name matches the pattern.
    QStringList visibleWindows(const QString& namePattern) const;
    // The first visible window whose name matches, once there is one; empty after WAIT_MS.
    QString waitForWindow(const QString& namePattern, int waitMs = WAIT_MS) const;
    void clickAt(const QString& window, const QPoint& point, int button = 1) const;
    void type(const QString& text) const;

    // Signs in from the login window of the program on this display, replacing whatever the
    // fields show (a remembered account); the main window's id, or empty with the reason in
    // error.
    QString signIn(const QString& account, const QString& password, QString* error) const;

private:
    QString m_display;
    qint64 m_serverPid = 0;
    bool m_ownSocketFolder = false;
    std::vector<std::unique_ptr<QProcess>> m_helpers;
};

// Fills folder as an install folder of the built program: copies of the program and the
// watchdog, links to the rest of build/bin (no test programs, no config.ini). False with the
// name that failed.
// program: the file copied in as the program (the built program when empty).
bool makeInstallFolder(const QString& folder, QString* error, const QString& program = QString());

// Writes the install folder's config.ini: the print service and the chat server on 127.0.0.1,
// the watchdog on or off.
bool writeInstallConfig(const QString& folder, quint16 servicePort, quint16 chatPort, bool watchdog);

// The program's environment on a display: its own home and XDG folders, the xcb platform, the
// chat trace on stdout and a quick watchdog poll.
QProcessEnvironment programEnvironment(const QProcessEnvironment& display, const QString& home);

} // namespace desktoprun
