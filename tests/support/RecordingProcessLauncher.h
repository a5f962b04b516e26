#pragma once

#include <mutex>

#include <QList>
#include <QString>
#include <QStringList>

#include "ProcessLauncher.h"

// A ProcessLauncher that records each start instead of starting anything and answers
// with a set result. It installs itself as the process-wide launcher for its lifetime.
class RecordingProcessLauncher final : public platform::ProcessLauncher
{
public:
    struct Call
    {
        QString program;
        QStringList arguments;
        QString workingFolder;
    };

    RecordingProcessLauncher();
    ~RecordingProcessLauncher() override;
    Q_DISABLE_COPY_MOVE(RecordingProcessLauncher)

    bool startDetached(const QString& program,
        const QStringList& arguments,
        const QString& workingFolder = QString()) override;

    void setResult(bool result);
    QList<Call> calls() const;

private:
    mutable std::mutex m_mutex;
    bool m_result = true;
    QList<Call> m_calls;
};
