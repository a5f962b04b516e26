#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;

// Tells whether a program runs: from the machine's process list, read by an outside listing
// program whose output is relayed as text, or from a count of the running copies.
//
// Names compare whole: a Windows name ("Tavrin.exe") is mapped to its Linux file name first, and
// a listed process runs the program only when its name equals that name, so "Tavrin" does not
// find "Tavrin_Zorizuzav". Lives on a thread with an event loop.
class ProcessCheckHelper final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProcessCheckHelper)

public:
    // parent, when set, also receives the output through its slot slot_CalledProcessLog(QString).
    explicit ProcessCheckHelper(const QString& processName, QObject* parent = nullptr);
    ~ProcessCheckHelper() override;

    // Stores the name simplified (white space trimmed and collapsed).
    void SetProcessName(const QString& name);
    QString ProcessName() const { return m_processName; }

    // The program that lists the processes, one name per line. By default "ps -e -o comm=",
    // whose names the kernel cuts to 15 bytes; a listed name then matches the program name cut
    // the same way.
    void SetListingCommand(const QString& program, const QStringList& arguments);

    // Starts a listing. The process is created on the first call and reused; a call while a
    // listing runs does nothing. The result arrives with signal_check_finished once the whole
    // output has been read.
    void StartTaskListCheck();

    // Counts the current user's running copies of the program file (ProcessCount): the flag is
    // set for one or more; with more than 2 copies one is ended and the flag is cleared.
    bool CheckByCount();

    // The result of the last check.
    bool IsRunning() const { return m_running; }

signals:
    void Signal_OutLogText(QString _ret);
    void signal_check_finished(bool running);

public slots:
    // Relays the output read so far and keeps it for the evaluation at the end of the listing.
    void slot_OutProcessLog();

private:
    void evaluate();

    QObject* m_receiver;
    QString m_processName;
    QString m_listProgram;
    QStringList m_listArguments;
    QProcess* m_process = nullptr;
    QByteArray m_output;
    bool m_running = false;
};

// Ends every process of the current user whose executable file name equals name (a Windows
// name is mapped first); never the calling process, never a part of a name. Returns how many
// processes were ended.
int KillProcessesContaining(const QString& name);
