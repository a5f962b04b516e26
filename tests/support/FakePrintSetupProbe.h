#pragma once

#include <mutex>

#include <QtGlobal>

#include "PrintSetupProbe.h"

// A set-up probe that reports the state the test sets (by default everything in place, for the
// user "alice") and counts the looks. It installs itself as the process-wide probe for its
// lifetime; its destructor waits for a look under way on another thread.
class FakePrintSetupProbe final : public platform::PrintSetupProbe
{
public:
    FakePrintSetupProbe();
    ~FakePrintSetupProbe() override;
    Q_DISABLE_COPY_MOVE(FakePrintSetupProbe)

    platform::PrintSetupState probe() override;

    void setState(const platform::PrintSetupState& state);
    int probes() const;

    // Everything in place but what is named.
    static platform::PrintSetupState missing(bool scheduler, bool backend, bool member, bool session);

private:
    mutable std::mutex m_mutex; // held through each look
    platform::PrintSetupState m_state;
    int m_probes = 0;
};
