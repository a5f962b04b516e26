/*
 * Helpers for tests that launch local server processes: locating source-tree files, deciding
 * whether a missing server skips or fails, stopping a process, and reading the port it announces.
 */
#include "TestServerSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

QString sourceTreePath(const QString& relative)
{
    // The environment variable wins over the compiled-in path; with neither, QDir's empty path
    // stands for the current folder.
    QString root = qEnvironmentVariable("TAVRIN_SOURCE_DIR");
#ifdef TAVRIN_SOURCE_DIR
    if (root.isEmpty()) {
        root = QStringLiteral(TAVRIN_SOURCE_DIR);
    }
#endif
    return QDir(root).filePath(relative);
}

bool serversRequired()
{
    return qEnvironmentVariable("TAVRIN_TESTS_REQUIRE_SERVERS") == QLatin1String("1");
}

void skipOrFail(bool maySkip, const QString& reason)
{
    if (maySkip) {
        GTEST_SKIP() << reason.toStdString();
    }
    FAIL() << reason.toStdString();
}

QString nodeMissingText()
{
    return serversRequired()
        ? QStringLiteral("node was not found on PATH, and TAVRIN_TESTS_REQUIRE_SERVERS=1 requires the test servers")
        : QStringLiteral("node was not found on PATH");
}

void stopServerProcess(QProcess* process, int timeoutMs)
{
    if (process->state() == QProcess::NotRunning) {
        return;
    }
    process->terminate();
    if (!process->waitForFinished(timeoutMs)) {
        process->kill();
        process->waitForFinished(timeoutMs);
    }
}

quint16 waitForReadyLine(QProcess* process, const QByteArray& prefix, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // Lines without the prefix, and prefixed lines whose rest is not a port from 1 to 65535,
        // are dropped, so with prefix "port=" a line "port=0" keeps the wait going.
        while (process->canReadLine()) {
            const QByteArray line = process->readLine().trimmed();
            if (!line.startsWith(prefix)) {
                continue;
            }
            bool ok = false;
            const uint port = line.mid(prefix.size()).toUInt(&ok);
            if (ok && port > 0 && port <= 65535) {
                return static_cast<quint16>(port);
            }
        }
        if (process->state() == QProcess::NotRunning) {
            break;
        }
        // Waits at most the time left but at least 1 ms, so a deadline just passed never becomes
        // -1, which would wait without limit.
        process->waitForReadyRead(static_cast<int>(qMax<qint64>(1, timeoutMs - clock.elapsed())));
    }
    return 0;
}
