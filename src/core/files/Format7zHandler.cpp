/*
 * Runs the 7z program as one QProcess child per run and turns its output and its end into signals.
 * Call7zWithArgs, called directly or queued through Call7zWithArgsAsync, builds the argument list
 * with ArgumentsFor, starts the process, feeds it the password and closes its input. readyRead
 * relays output through slot_OutProcessLog. The finished path and the failed-to-start path both
 * end in finishRun, which reports once and deletes the process. m_process points at the newest run
 * only.
 */
#include "Format7zHandler.h"

#include <QDebug>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>

Format7zHandler::Format7zHandler(const QString& programPath, const QString& password, QObject* parent)
    : QObject(parent)
    , m_receiver(parent)
    , m_programPath(programPath)
    , m_password(password)
{
    // The lambda's context is the receiver, so the connection ends when the receiver is destroyed.
    // A receiver without slot_CalledProcessLog just gets a failed invokeMethod.
    if (m_receiver) {
        // The receiver's type is not known here; its slot is reached by name.
        connect(this, &Format7zHandler::Signal_OutLogText, m_receiver, [receiver = m_receiver](const QString& text) {
            QMetaObject::invokeMethod(receiver, "slot_CalledProcessLog", Q_ARG(QString, text));
        });
    }
}

Format7zHandler::~Format7zHandler()
{
    // Runs still going are children of the handler; stop them before QObject deletes them, so
    // that their destructor does not wait.
    for (QProcess* process : findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Disconnecting first keeps the kill from running finishRun and emitting results while the
        // handler is being destroyed.
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(1000);
        }
    }
}

void Format7zHandler::SetProgramPath(const QString& path)
{
    m_programPath = path;
}

void Format7zHandler::SetPassword(const QString& password)
{
    m_password = password;
}

QStringList Format7zHandler::ArgumentsFor(bool compress, const QString& source, const QString& target) const
{
    QStringList arguments;
    if (compress) {
        arguments << QStringLiteral("a") << QStringLiteral("-t7z") << target << source << QStringLiteral("-r")
                  << QStringLiteral("-ms") << QStringLiteral("-mmt");
        if (!m_password.isEmpty()) {
            arguments << QStringLiteral("-p");
        }
    } else {
        // -o and the folder must form one argument with no space; for example, "/tmp/out" gives
        // "-o/tmp/out".
        arguments << QStringLiteral("x") << source << QStringLiteral("-y") << QStringLiteral("-aoa")
                  << QStringLiteral("-o%1").arg(target);
    }
    return arguments;
}

void Format7zHandler::Call7zWithArgs(bool compress, const QString& source, const QString& target)
{
    qDebug() << (compress ? "is compress" : "is extract");
    auto* process = new QProcess(this);
    // Merged channels send the program's error output through readyRead too.
    process->setProcessChannelMode(QProcess::MergedChannels);
    m_process = process;
    connect(process, &QProcess::readyRead, this, &Format7zHandler::slot_OutProcessLog);
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Only a failed start is handled here, since it brings no finished signal. A crash is
        // reported through finished; other errors do not end the run.
        if (error == QProcess::FailedToStart) {
            finishRun(process, false, QStringLiteral("failed to start"));
        }
    });
    connect(process,
        qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
        this,
        [this, process](int code, QProcess::ExitStatus status) {
            if (status == QProcess::CrashExit) {
                finishRun(process, false, QStringLiteral("crashed"));
            } else {
                finishRun(process, code == 0, QStringLiteral("exit code %1").arg(code));
            }
        });
    // The program prompts for a password on its standard input: it gets the password once
    // (packing asks for it, unpacking asks when the archive is encrypted), then end of input,
    // so a prompt it repeats fails instead of waiting.
    process->start(m_programPath, ArgumentsFor(compress, source, target), QIODevice::ReadWrite);
    // Without a password nothing is written and input closes at once, so a prompt for an encrypted
    // archive meets end of input instead of waiting.
    if (!m_password.isEmpty()) {
        process->write(m_password.toUtf8() + '\n');
    }
    process->closeWriteChannel();
    qDebug() << "Call7zWithArgs done";
}

void Format7zHandler::Call7zWithArgsAsync(bool compress, const QString& source, const QString& target)
{
    // The lambda holds its own copies of source and target. The call runs on the handler's thread
    // once its event loop gets to it, and does not run if the handler is gone by then.
    QMetaObject::invokeMethod(
        this, [this, compress, source, target]() { Call7zWithArgs(compress, source, target); }, Qt::QueuedConnection);
}

void Format7zHandler::slot_OutProcessLog()
{
    // sender() is null when the slot is called directly. Then the newest run's process is read,
    // and nothing happens when no run is left.
    auto* process = qobject_cast<QProcess*>(sender());
    if (!process) {
        process = m_process;
    }
    if (!process) {
        return;
    }
    const QByteArray output = process->readAll();
    if (!output.isEmpty()) {
        emit Signal_OutLogText(QString::fromUtf8(output));
    }
}

void Format7zHandler::finishRun(QProcess* process, bool success, const QString& reason)
{
    // The property makes each run report its end once, whichever signal arrives first; a second
    // call returns at once.
    if (process->property("tavrinFinished").toBool()) {
        return;
    }
    process->setProperty("tavrinFinished", true);
    // Output still buffered is relayed before the result, so listeners get the whole log first.
    if (process->bytesAvailable() > 0) {
        emit Signal_OutLogText(QString::fromUtf8(process->readAll()));
    }
    // A newer run may already be m_process; only the finishing one is cleared.
    if (m_process == process) {
        m_process = nullptr;
    }
    // deleteLater is used because this runs inside the process's own signal.
    process->deleteLater();
    emit Signal_return_back_handle_result(success, success ? QString() : reason);
}
