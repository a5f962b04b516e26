/*
 * Computes the installer report socket's path and sends one report over it. A single deadline
 * covers both the connect and the write.
 */
#include "InstallerReport.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace platform {

namespace {
    const QString SOCKET_NAME = QStringLiteral("Vuzaruda");
}

QString installerReportSocket()
{
    // Qt creates the runtime folder for the user only (0700) when $XDG_RUNTIME_DIR is not set.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') + SOCKET_NAME;
}

bool sendInstallerReport(const QByteArray& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(installerReportSocket(), QIODevice::WriteOnly);
    // Each wait gets what is left of the one deadline, but at least 1 ms, so a spent deadline
    // still gives a short, bounded wait.
    if (!socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
        return false;
    }
    if (socket.write(text) != text.size()) {
        return false;
    }
    // write() only queues the bytes. The loop waits until the buffer is empty, and fails once the
    // deadline has passed.
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())))) {
            return false;
        }
    }
    socket.disconnectFromServer();
    return true;
}

} // namespace platform
