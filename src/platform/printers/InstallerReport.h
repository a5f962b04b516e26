#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

class QLocalServer;

// The channel on which the virtual printer installer tells the program how an install went: a
// local socket of the user's own (in the user's runtime folder, which only the user can enter),
// served by the program while it waits and written once by the installer.
namespace platform {

// The socket's full path; both sides compute the same one for the same user.
QString installerReportSocket();

// Writes the text to the socket and waits until it has left. False when nobody serves the
// socket or the write does not finish within timeoutMs.
bool sendInstallerReport(const QByteArray& text, int timeoutMs);

// The program's end: serves the socket while one install runs. Blocking, for a worker thread
// without an event loop; one listener at a time (a second one takes the socket over).
class InstallerReportListener
{
public:
    InstallerReportListener();
    ~InstallerReportListener();
    Q_DISABLE_COPY_MOVE(InstallerReportListener)

    // Starts serving the socket; false when it cannot.
    bool listen();
    // The text of the first report that arrives within timeoutMs (at most 64 bytes); empty
    // when none does.
    QByteArray waitForReport(int timeoutMs);

private:
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace platform
