#pragma once

#include <QByteArray>
#include <QString>

#include "PrintSetupProbe.h"

namespace platform {

// The set-up as CUPS has it on this machine: a connection to the user's scheduler (the one
// CUPS names), the backend "netprinter" in the scheduler's backend folder, and the group
// "lpadmin" in the group database and among this process's groups. Holds no state.
class CupsPrintSetupProbe final : public PrintSetupProbe
{
public:
    // How long the probe waits for the scheduler.
    static constexpr int SCHEDULER_TIMEOUT_MS = 2000;
    static const QByteArray ADMIN_GROUP;

    PrintSetupState probe() override;

    // The backend's path: CUPS_SERVERBIN (as the scheduler reads it) or the Debian default
    // /usr/lib/cups, then "/backend/netprinter".
    static QString backendPath();
    // Whether the group database lists user in group (its primary group counts); and whether
    // this process has the group. Both false when the group or the user does not exist.
    static bool userInGroup(const QByteArray& user, const QByteArray& group);
    static bool processHasGroup(const QByteArray& group);
};

} // namespace platform
