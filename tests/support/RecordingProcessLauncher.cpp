/*
 * Records each startDetached call under a mutex and returns the result last set, so launches from
 * any thread are captured. While it exists it is the process-wide launcher, and it unregisters on
 * destruction.
 */
#include "RecordingProcessLauncher.h"

#include <mutex>

RecordingProcessLauncher::RecordingProcessLauncher()
{
    platform::setProcessLauncher(this);
}

RecordingProcessLauncher::~RecordingProcessLauncher()
{
    platform::setProcessLauncher(nullptr);
}

bool RecordingProcessLauncher::startDetached(const QString& program,
    const QStringList& arguments,
    const QString& workingFolder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.append(Call { program, arguments, workingFolder });
    return m_result;
}

void RecordingProcessLauncher::setResult(bool result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = result;
}

QList<RecordingProcessLauncher::Call> RecordingProcessLauncher::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}
