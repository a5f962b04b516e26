/*
 * Decides whether a named program is running, by two routes. The asynchronous route starts the
 * listing program through one reused QProcess and collects its merged output as it is read,
 * relaying each chunk as text. When the listing finishes, every listed line is compared with the
 * mapped program name and with its 15-byte cut, and signal_check_finished carries the answer. The
 * synchronous route, CheckByCount, asks ProcessCount for copies of the program file and may end
 * one of them with KillProcessByName. m_running keeps the outcome of whichever route ran last,
 * while KillProcessesContaining walks the process table itself and ends exact name matches.
 */
#include "ProcessCheckHelper.h"

#include <QDebug>
#include <QMetaObject>
#include <QProcess>

#include "ProcessCount.h"
#include "ProcessTable.h"
#include "WindowsNames.h"

namespace {

// The kernel keeps this many bytes of a process's name in its short name ("comm").
const int SHORT_NAME_BYTES = 15;

// Cuts UTF-8 bytes, not characters, as the kernel does: "Tavrin_Zorizuzav" (16 bytes) becomes
// "Tavrin_Zorizuza", while a name of 15 bytes or fewer comes back unchanged.
QString shortName(const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    return bytes.size() <= SHORT_NAME_BYTES ? name : QString::fromUtf8(bytes.left(SHORT_NAME_BYTES));
}

} // namespace

ProcessCheckHelper::ProcessCheckHelper(const QString& processName, QObject* parent)
    : QObject(parent)
    , m_receiver(parent)
    , m_processName(processName.simplified())
    , m_listProgram(QStringLiteral("ps"))
    , m_listArguments { QStringLiteral("-e"), QStringLiteral("-o"), QStringLiteral("comm=") }
{
    // Without a parent there is no receiver, and the text only goes out as Signal_OutLogText; with
    // m_receiver as the lambda's context, the connection ends when the receiver is destroyed.
    if (m_receiver) {
        // The receiver's type is not known here; its slot is reached by name.
        connect(this, &ProcessCheckHelper::Signal_OutLogText, m_receiver, [receiver = m_receiver](const QString& text) {
            QMetaObject::invokeMethod(receiver, "slot_CalledProcessLog", Q_ARG(QString, text));
        });
    }
}

ProcessCheckHelper::~ProcessCheckHelper()
{
    if (m_process) {
        // Disconnecting before the kill keeps the finished and errorOccurred handlers from running
        // on this object while it is being destroyed.
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(1000);
        }
        // The process was created without a parent, so it has to be deleted here; deleteLater
        // hands that to the event loop instead of deleting it inside this destructor.
        m_process->deleteLater();
    }
}

void ProcessCheckHelper::SetProcessName(const QString& name)
{
    m_processName = name.simplified();
}

void ProcessCheckHelper::SetListingCommand(const QString& program, const QStringList& arguments)
{
    m_listProgram = program;
    m_listArguments = arguments;
}

void ProcessCheckHelper::StartTaskListCheck()
{
    // Created on the first call and kept for later checks; MergedChannels puts the listing's error
    // output into the same stream, so error lines are compared as names too.
    if (!m_process) {
        m_process = new QProcess();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        // Both handlers are queued, so they run from the event loop; this is why evaluate reads
        // any remaining output itself before comparing.
        connect(m_process, &QProcess::readyRead, this, &ProcessCheckHelper::slot_OutProcessLog, Qt::QueuedConnection);
        connect(m_process,
            qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
            this,
            &ProcessCheckHelper::evaluate,
            Qt::QueuedConnection);
        connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            // Only a failed start is handled here: finished does not come then, so without this
            // emit no result would be reported for the check.
            if (error == QProcess::FailedToStart) {
                qWarning() << "ProcessCheckHelper: the listing program did not start:" << m_listProgram;
                m_output.clear();
                m_running = false;
                emit signal_check_finished(false);
            }
        });
    }
    // A check already in progress is not restarted; its signal_check_finished answers this call as
    // well.
    if (m_process->state() != QProcess::NotRunning) {
        return;
    }
    // Drops bytes left from an earlier listing, so only this run's output is evaluated.
    m_output.clear();
    m_process->start(m_listProgram, m_listArguments, QIODevice::ReadWrite);
}

void ProcessCheckHelper::slot_OutProcessLog()
{
    if (!m_process) {
        return;
    }
    const QByteArray chunk = m_process->readAll();
    if (chunk.isEmpty()) {
        return;
    }
    m_output += chunk;
    qDebug().noquote() << "output:" << QString::fromLocal8Bit(chunk);
    emit Signal_OutLogText(QString::fromLocal8Bit(chunk));
}

void ProcessCheckHelper::evaluate()
{
    // Output that arrived after the last relay (the queued readyRead may come later).
    slot_OutProcessLog();
    const QString wanted = platform::programFileName(m_processName);
    const QString wantedShort = shortName(wanted);
    bool found = false;
    // Example: output "bash\nTavrin_Zorizuza\n" splits into "bash", "Tavrin_Zorizuza" and an empty
    // last line, which is skipped; for the program "Tavrin_Zorizuzav", the second line equals the
    // short name, so found becomes true.
    const QList<QByteArray> lines = m_output.split('\n');
    for (const QByteArray& line : lines) {
        const QString name = QString::fromLocal8Bit(line).trimmed();
        if (!name.isEmpty() && (name == wanted || name == wantedShort)) {
            found = true;
            break;
        }
    }
    // Cleared so that the next listing starts from empty output.
    m_output.clear();
    m_running = found;
    qDebug() << (found ? "ProcessCheckHelper=running" : "ProcessCheckHelper=NOT running");
    emit signal_check_finished(found);
}

bool ProcessCheckHelper::CheckByCount()
{
    const int copies = ProcessCount(m_processName.toStdString()).count();
    m_running = copies >= 1;
    // Example: 3 copies first set the flag, then one copy is ended and false is returned; 1 or 2
    // copies return true, and 0 returns false.
    if (copies > 2) {
        KillProcessByName(m_processName);
        m_running = false;
    }
    return m_running;
}

int KillProcessesContaining(const QString& name)
{
    const QString wanted = platform::programFileName(name.trimmed());
    // With an empty name, nothing is looked up and nothing is ended.
    if (wanted.isEmpty()) {
        return 0;
    }
    platform::ProcessTable& table = platform::processTable();
    const uint user = table.currentUserId();
    const qint64 self = table.currentProcessId();
    int ended = 0;
    for (const platform::ProcessInfo& process : table.processes()) {
        // Only a successful terminate is counted, so the result can be lower than the number of
        // matches.
        if (process.uid == user && process.pid != self && process.name == wanted && table.terminate(process.pid)) {
            ++ended;
        }
    }
    return ended;
}
