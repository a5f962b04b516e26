#pragma once

class QString;

// Registering a program as an authorised application of the system firewall. Linux has no
// per-program firewall (its packet filters work on ports and addresses), so there is no
// profile to open: firewall_init reports FW_ERR_CREATE_SETTING_MANAGER and every
// registration FW_ERR_INITIALIZED. Callers go on either way, as they do on a system where the
// user lacks the rights.
namespace platform {

enum FW_ERROR_CODE {
    FW_NOERROR = 0,
    FW_ERR_INITIALIZED = 1, // init: already done; authorise: no profile
    FW_ERR_CREATE_SETTING_MANAGER = 2, // no firewall manager
    FW_ERR_LOCAL_POLICY = 3,
    FW_ERR_PROFILE = 4,
    FW_ERR_INVALID_ARG = 5, // an empty path or name
    FW_ERR_AUTH_APPLICATIONS = 6,
    FW_ERR_CREATE_APP_INSTANCE = 7,
    FW_ERR_SYS_ALLOC_STRING = 8,
    FW_ERR_PUT_PROCESS_IMAGE_NAME = 9,
    FW_ERR_PUT_REGISTER_NAME = 10,
    FW_ERR_ADD_TO_COLLECTION = 11,
};

// Opens the firewall profile of the current user; FW_NOERROR or the code of the failed step.
int firewall_init();
// Adds the program at path under name to the profile's authorised applications; FW_NOERROR
// or the code of the failed step. Needs a successful firewall_init first.
int firewall_authorize_app(const QString& path, const QString& name);

} // namespace platform
