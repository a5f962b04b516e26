#pragma once

#include <QString>

namespace platform {

// What of the print system's set-up the virtual printer needs is in place for this user: the
// scheduler answers, the virtual printer's backend is installed in it, and the user may
// administer printers (the group database lists the user in the printer administrators' group:
// the scheduler asks that database about the user who asks, whatever groups the asking
// process has).
struct PrintSetupState
{
    bool schedulerRunning = false;
    bool backendInstalled = false;
    // The group database lists the user in the group.
    bool adminGroupMember = false;
    // This process has the group (the user signed in again after joining it); the scheduler
    // does not ask for it.
    bool adminGroupInSession = false;
    // The user's login name, for the command that adds it to the group.
    QString userName;

    bool operator==(const PrintSetupState& other) const
    {
        return schedulerRunning == other.schedulerRunning && backendInstalled == other.backendInstalled
            && adminGroupMember == other.adminGroupMember && adminGroupInSession == other.adminGroupInSession
            && userName == other.userName;
    }
    bool operator!=(const PrintSetupState& other) const { return !(*this == other); }
};

// Looks at the print system's set-up as it is now. Any thread.
class PrintSetupProbe
{
public:
    virtual ~PrintSetupProbe() = default;

    // May wait up to a few seconds for a scheduler that does not answer.
    virtual PrintSetupState probe() = 0;
};

PrintSetupProbe& printSetupProbe();
void setPrintSetupProbe(PrintSetupProbe* probe); // not owned; nullptr restores the default

} // namespace platform
