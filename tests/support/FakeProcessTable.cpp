/*
 * Fakes the process table and registers itself while alive.
 */
#include "FakeProcessTable.h"

FakeProcessTable::FakeProcessTable(qint64 selfPid, uint selfUid)
    : m_selfPid(selfPid)
    , m_selfUid(selfUid)
{
    platform::setProcessTable(this);
}

FakeProcessTable::~FakeProcessTable()
{
    platform::setProcessTable(nullptr);
}

bool FakeProcessTable::terminate(qint64 pid)
{
    // Records the id and always reports success.
    m_terminated.append(pid);
    return true;
}
