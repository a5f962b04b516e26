#pragma once

#include <QList>
#include <QMap>

#include "ProcessTable.h"

// A process table with set contents that records terminations instead of sending signals.
// It installs itself as the process-wide table for its lifetime. Files have the ids given to
// them with setFile(); any other path names no file. No process has a known start time.
class FakeProcessTable final : public platform::ProcessTable
{
public:
    FakeProcessTable(qint64 selfPid, uint selfUid);
    ~FakeProcessTable() override;
    Q_DISABLE_COPY_MOVE(FakeProcessTable)

    void setProcesses(const QList<platform::ProcessInfo>& processes) { m_processes = processes; }
    void setFile(const QString& path, const platform::FileId& id) { m_files.insert(path, id); }
    QList<qint64> terminated() const { return m_terminated; }

    QList<platform::ProcessInfo> processes() override { return m_processes; }
    bool terminate(qint64 pid) override;
    qint64 currentProcessId() override { return m_selfPid; }
    uint currentUserId() override { return m_selfUid; }
    platform::FileId fileId(const QString& path) override { return m_files.value(path); }
    QDateTime startTime(qint64) override { return QDateTime(); }

private:
    qint64 m_selfPid;
    uint m_selfUid;
    QList<platform::ProcessInfo> m_processes;
    QMap<QString, platform::FileId> m_files;
    QList<qint64> m_terminated;
};
