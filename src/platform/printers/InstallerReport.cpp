/*
 * Carries a short installer report over a local socket only the user can reach.
 * sendInstallerReport connects, writes and waits for the bytes to leave, all within one deadline.
 * InstallerReportListener removes a stale socket file, serves the socket, then reads the bytes of
 * one connection; listen must succeed before waitForReport can return anything.
 */
#include "InstallerReport.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace platform {

namespace {
    const QString SOCKET_NAME = QStringLiteral("Vuzaruda");
    // "netprinter#1" and "netprinter#2" are all an installer writes.
    constexpr int MAX_REPORT_BYTES = 64;
} // namespace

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
    // Every wait draws on one deadline and gets at least 1 ms, so an expired deadline gives one
    // short try instead of a 0 or -1 (unbounded) wait.
    if (!socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
        return false;
    }
    if (socket.write(text) != text.size()) {
        return false;
    }
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())))) {
            return false;
        }
    }
    socket.disconnectFromServer();
    return true;
}

InstallerReportListener::InstallerReportListener() = default;
InstallerReportListener::~InstallerReportListener() = default;

bool InstallerReportListener::listen()
{
    m_server = std::make_unique<QLocalServer>();
    // Only the same user may connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a program that ended without closing it would refuse the listen.
    QLocalServer::removeServer(installerReportSocket());
    if (!m_server->listen(installerReportSocket())) {
        m_server.reset();
        return false;
    }
    return true;
}

QByteArray InstallerReportListener::waitForReport(int timeoutMs)
{
    if (!m_server) {
        return QByteArray();
    }
    QDeadlineTimer deadline(timeoutMs);
    // When time is already up, 0 ms polls once.
    if (!m_server->hasPendingConnections()
        && !m_server->waitForNewConnection(int(qMax<qint64>(0, deadline.remainingTime())))) {
        return QByteArray();
    }
    std::unique_ptr<QLocalSocket> socket(m_server->nextPendingConnection());
    if (!socket) {
        return QByteArray();
    }
    // The socket is the server's child; detaching it leaves the unique_ptr as its only owner.
    socket->setParent(nullptr);
    QByteArray report;
    // Reads until the installer disconnects, time runs out or more than 64 bytes have come; 70
    // bytes, for example, are cut to the first 64.
    while (report.size() <= MAX_REPORT_BYTES) {
        report += socket->readAll();
        if (socket->state() != QLocalSocket::ConnectedState || deadline.hasExpired()
            || !socket->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            report += socket->readAll();
            break;
        }
    }
    return report.left(MAX_REPORT_BYTES);
}

} // namespace platform
