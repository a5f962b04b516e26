#pragma once

#include <QList>

#include "ProcessTable.h"

// A process table with set contents that records terminations instead of sending signals.
// It installs itself as the process-wide table for its lifetime.
class FakeProcessTable final : public platform::ProcessTable
{
public:
    FakeProcessTable(qint64 selfPid, uint selfUid);
    ~FakeProcessTable() override;
    Q_DISABLE_COPY_MOVE(FakeProcessTable)

    void setProcesses(const QList<platform::ProcessInfo>& processes) { m_processes = processes; }
    QList<qint64> terminated() const { return m_terminated; }

    QList<platform::ProcessInfo> processes() override { return m_processes; }
    bool terminate(qint64 pid) override;
    qint64 currentProcessId() override { return m_selfPid; }
    uint currentUserId() override { return m_selfUid; }

private:
    qint64 m_selfPid;
    uint m_selfUid;
    QList<platform::ProcessInfo> m_processes;
    QList<qint64> m_terminated;
};
