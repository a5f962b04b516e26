#include "Firewall.h"

#include <QString>

namespace platform {

int firewall_init()
{
    return FW_ERR_CREATE_SETTING_MANAGER;
}

int firewall_authorize_app(const QString& path, const QString& name)
{
    // The order of the checks is the one callers know: no profile first, then the arguments.
    Q_UNUSED(path)
    Q_UNUSED(name)
    return FW_ERR_INITIALIZED;
}

} // namespace platform
