#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QProcess;

// Helpers shared by the launchers of the local test servers.

// The path of relative inside the source tree: $TAVRIN_SOURCE_DIR when set, else the source
// folder the test support was built from.
QString sourceTreePath(const QString& relative);

// True when the environment variable TAVRIN_TESTS_REQUIRE_SERVERS is "1" (scripts/test sets
// it, and so does CI): a test server that cannot run for want of its programs (node, cupsd)
// then fails its tests instead of skipping them, so that a run of the whole suite cannot pass with them unrun.
bool serversRequired();

// For a test server that did not start: records a skip of the current test when maySkip, else a
// fatal failure, with reason as its message. The caller returns right after (also from SetUp).
void skipOrFail(bool maySkip, const QString& reason);

// The error text for a missing node executable, telling whether the tests skip or fail.
QString nodeMissingText();

// Stops a started server by its process id: SIGTERM, then SIGKILL when it has not ended within
// timeoutMs, and waits (again at most timeoutMs) until it is reaped, so the id is free once this
// returns. Does nothing when the process does not run.
void stopServerProcess(QProcess* process, int timeoutMs);

// Waits until a started server prints "<prefix><port>" as a line on its standard output and
// returns that port; 0 when the process ended first or nothing came within timeoutMs.
quint16 waitForReadyLine(QProcess* process, const QByteArray& prefix, int timeoutMs);
