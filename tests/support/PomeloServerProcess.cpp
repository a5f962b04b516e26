#include "PomeloServerProcess.h"

#include <signal.h>
#include <sys/types.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include "TestServerSupport.h"

namespace
{
// start.js gives the application 60 s, retries on taken ports included.
constexpr int START_TIMEOUT_MS = 65000;
// start.js gives its servers 3 s to end on SIGTERM before it kills them.
constexpr int STOP_TIMEOUT_MS = 10000;
constexpr int LEFTOVER_TIMEOUT_MS = 5000;
constexpr int POLL_MS = 50;
constexpr int KEPT_PORT_ATTEMPTS = 10;
constexpr int KEPT_PORT_RETRY_MS = 500;

void setError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}

// The fields of /proc/PID/stat that tell a process's place in the tree and identify it
// across pid reuse.
struct ProcStat
{
    qint64 pid = 0;
    qint64 ppid = 0;
    char state = '?';
    QByteArray startTime; // clock ticks after boot, kept as text
};

bool readProcStat(qint64 pid, ProcStat* out)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray stat = file.readAll();
    // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses, so fields are
    // counted from the last ')'. starttime is field 22, the 20th after comm.
    const int close = stat.lastIndexOf(')');
    if (close < 0) {
        return false;
    }
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields.at(0).isEmpty()) {
        return false;
    }
    out->pid = pid;
    out->state = fields.at(0).at(0);
    out->ppid = fields.at(1).toLongLong();
    out->startTime = fields.at(19);
    return true;
}

bool isLive(const ProcStat& stat)
{
    return stat.state != 'Z' && stat.state != 'X';
}

QList<ProcStat> liveProcesses()
{
    QList<ProcStat> result;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        ProcStat stat;
        if (numeric && readProcStat(pid, &stat) && isLive(stat)) {
            result.append(stat);
        }
    }
    return result;
}

// root and its running descendants, root first.
QList<ProcStat> treeOf(qint64 root)
{
    const QList<ProcStat> all = liveProcesses();
    QList<ProcStat> tree;
    for (const ProcStat& stat : all) {
        if (stat.pid == root) {
            tree.append(stat);
        }
    }
    for (int i = 0; i < tree.size(); ++i) {
        for (const ProcStat& stat : all) {
            if (stat.ppid == tree.at(i).pid) {
                tree.append(stat);
            }
        }
    }
    return tree;
}

// True while the process recorded in stat still runs as the same process (not a later one
// that got its pid).
bool stillRunning(const ProcStat& recorded)
{
    ProcStat now;
    return readProcStat(recorded.pid, &now) && isLive(now) && now.startTime == recorded.startTime;
}
} // namespace

PomeloServerProcess::PomeloServerProcess() = default;

PomeloServerProcess::~PomeloServerProcess()
{
    stop();
}

QString PomeloServerProcess::appFolder()
{
    return sourceTreePath(QStringLiteral("tests/servers/chat"));
}

void PomeloServerProcess::setHeartbeatSeconds(int seconds)
{
    m_heartbeatSeconds = qMax(0, seconds);
}

bool PomeloServerProcess::start(bool useDict, QString* error)
{
    stop();
    m_nodeMissing = false;

    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        m_nodeMissing = !serversRequired();
        setError(error, nodeMissingText());
        return false;
    }
    const QDir folder(appFolder());
    const QString script = folder.filePath(QStringLiteral("start.js"));
    if (!QFileInfo(script).isFile()) {
        setError(error, QStringLiteral("chat application not found: ") + script);
        return false;
    }
    if (!QFileInfo(folder.filePath(QStringLiteral("node_modules/pomelo/package.json"))).isFile()) {
        setError(error,
            QStringLiteral("the chat application's npm packages are missing: run ")
                + folder.filePath(QStringLiteral("install.sh")));
        return false;
    }

    // A port kept from the last start can be in use for a moment when the application starts
    // again: the system also hands it out as the local port of other programs' outgoing
    // connections. start.js fails at once then, and the start is tried again a little later.
    const quint16 keptPort = m_port;
    const int attempts = keptPort != 0 ? KEPT_PORT_ATTEMPTS : 1;
    for (int attempt = 1;; ++attempt) {
        QStringList arguments{script,
            QStringLiteral("--port"),
            QString::number(keptPort),
            QStringLiteral("--heartbeat"),
            QString::number(m_heartbeatSeconds),
            QStringLiteral("--watch-stdin")};
        if (useDict) {
            arguments.append(QStringLiteral("--use-dict"));
        }

        // Standard output carries only the "ready <port>" line; the servers' own output goes to
        // the test's standard error, where it helps when a test fails and is never buffered here.
        m_process = new QProcess;
        m_process->setProgram(node);
        m_process->setArguments(arguments);
        m_process->setWorkingDirectory(folder.path());
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start();
        if (!m_process->waitForStarted(START_TIMEOUT_MS)) {
            setError(error, QStringLiteral("cannot start node: ") + m_process->errorString());
            stop();
            m_port = 0;
            return false;
        }

        m_port = waitForReadyLine(m_process, "ready ", START_TIMEOUT_MS);
        if (m_port != 0) {
            return true;
        }

        const bool exited = m_process->state() == QProcess::NotRunning;
        setError(error,
            exited ? QStringLiteral("the chat application exited before it was ready (see its output above)")
                   : QStringLiteral("the chat application was not ready in time (see its output above)"));
        stop();
        if (!exited || attempt >= attempts) {
            return false;
        }
        QThread::msleep(KEPT_PORT_RETRY_MS);
    }
}

bool PomeloServerProcess::startOrSkip(bool useDict)
{
    QString error;
    if (start(useDict, &error)) {
        return true;
    }
    skipOrFail(m_nodeMissing, error);
    return false;
}

void PomeloServerProcess::stop()
{
    if (!m_process) {
        return;
    }
    if (m_process->state() != QProcess::NotRunning) {
        const QList<ProcStat> tree = treeOf(m_process->processId());

        // start.js ends the servers' process group on SIGTERM and exits once it is empty.
        stopServerProcess(m_process, STOP_TIMEOUT_MS);

        // Whatever of the recorded tree survived is killed by its id. Servers whose parent
        // ended first are reaped by init; as zombies they count as gone.
        for (const ProcStat& process : tree) {
            if (stillRunning(process)) {
                ::kill(static_cast<pid_t>(process.pid), SIGKILL);
            }
        }
        QElapsedTimer clock;
        clock.start();
        for (const ProcStat& process : tree) {
            while (stillRunning(process) && clock.elapsed() < LEFTOVER_TIMEOUT_MS) {
                QThread::msleep(POLL_MS);
            }
        }
    }
    delete m_process;
    m_process = nullptr;
}

quint16 PomeloServerProcess::port() const
{
    return m_port;
}

qint64 PomeloServerProcess::pid() const
{
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        return 0;
    }
    return m_process->processId();
}

QList<qint64> PomeloServerProcess::processTree() const
{
    QList<qint64> pids;
    const qint64 root = pid();
    if (root == 0) {
        return pids;
    }
    for (const ProcStat& process : treeOf(root)) {
        pids.append(process.pid);
    }
    return pids;
}

bool PomeloServerProcess::nodeMissing() const
{
    return m_nodeMissing;
}

bool PomeloServerProcess::isRunning(qint64 pid)
{
    ProcStat stat;
    return pid > 0 && readProcStat(pid, &stat) && isLive(stat);
}
