#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;

// Packs a folder into a 7z archive, or unpacks one, with an outside 7z command-line program
// whose path the caller gives, and relays the program's output text.
//
// Arguments travel as a list, never through a shell. The archive password never appears on the
// command line (where every local user could read it): the program is asked to prompt for it
// and receives it on its standard input.
//
// Each run has its own process, owned by the handler: a run goes on when the next one starts,
// and is deleted once it has finished. Destroying the handler ends runs still going (their
// archives are then incomplete). Lives on a thread with an event loop.
class Format7zHandler final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Format7zHandler)

public:
    // parent, when set, also receives the output through its slot slot_CalledProcessLog(QString).
    Format7zHandler(const QString& programPath, const QString& password, QObject* parent = nullptr);
    ~Format7zHandler() override;

    void SetProgramPath(const QString& path);
    void SetPassword(const QString& password);

    // The arguments of a run: compress packs source (with its sub-folders) into the archive
    // target; otherwise the archive source is unpacked into the folder target, replacing files.
    // With a password the compress run ends with the bare switch "-p" (the program then prompts);
    // an unpack run prompts by itself when the archive is encrypted.
    QStringList ArgumentsFor(bool compress, const QString& source, const QString& target) const;

    // Starts a run without waiting for it; the outcome arrives as Signal_return_back_handle_result.
    void Call7zWithArgs(bool compress, const QString& source, const QString& target);
    // The same start, queued to the handler's own thread, so that the process and its output
    // relay live where the event loop runs. May be called from any thread.
    void Call7zWithArgsAsync(bool compress, const QString& source, const QString& target);

signals:
    // The end of a run: success when the program exited normally with code 0; otherwise a
    // reason ("failed to start", "crashed", "exit code N").
    void Signal_return_back_handle_result(bool _is_success, QString _ret);
    void Signal_OutLogText(QString _ret);

public slots:
    // Emits Signal_OutLogText with what the process of the sending run has written so far.
    void slot_OutProcessLog();

private:
    void finishRun(QProcess* process, bool success, const QString& reason);

    QObject* m_receiver;
    QString m_programPath;
    QString m_password;
    QProcess* m_process = nullptr; // the last run
};
