/*
 * Fakes the print set-up check: while alive it is the registered probe, and each probe() returns
 * the state last set and counts the call, both under one mutex, so probes from other threads see a
 * whole state.
 */
#include "FakePrintSetupProbe.h"

FakePrintSetupProbe::FakePrintSetupProbe()
    : m_state(missing(false, false, false, false))
{
    platform::setPrintSetupProbe(this);
}

FakePrintSetupProbe::~FakePrintSetupProbe()
{
    platform::setPrintSetupProbe(nullptr);
    // A look already under way ends before the fake goes.
    const std::lock_guard<std::mutex> lock(m_mutex);
}

platform::PrintSetupState FakePrintSetupProbe::probe()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_probes;
    return m_state;
}

void FakePrintSetupProbe::setState(const platform::PrintSetupState& state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = state;
}

int FakePrintSetupProbe::probes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_probes;
}

platform::PrintSetupState FakePrintSetupProbe::missing(bool scheduler, bool backend, bool member, bool session)
{
    platform::PrintSetupState state;
    // Each flag is inverted, so missing(true, false, false, false) gives a state where only the
    // scheduler is not running.
    state.schedulerRunning = !scheduler;
    state.backendInstalled = !backend;
    state.adminGroupMember = !member;
    state.adminGroupInSession = !session;
    state.userName = QStringLiteral("alice");
    return state;
}
