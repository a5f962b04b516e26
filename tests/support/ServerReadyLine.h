#pragma once

#include <QByteArray>
#include <QtGlobal>

class QProcess;

// Waits until a started server prints "<prefix><port>" as a line on its standard output and
// returns that port; 0 when the process ended first or nothing came within timeoutMs.
quint16 waitForReadyLine(QProcess* process, const QByteArray& prefix, int timeoutMs);
