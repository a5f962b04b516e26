#pragma once

#include <functional>
#include <string>

#include <QString>

// The effective roots of the four web services. Each has a built-in value in the URL table;
// the install folder's "config.ini" (group "TV", read through the settings cache) may replace
// it once per process:
//
//   WB_Server_IP, WB_Server_Port  print service: "http://<ip>:<port>/", only when both are
//                                 set and the port is not "0" (a missing key keeps the
//                                 built-in root rather than building "http://:/")
//   LOGIN_URL                     login service, full URL without a trailing "/"
//   USER_API_URL                  user-API service, full URL with a trailing "/"
//   REGISTER_API_URL              registration service, full URL with a trailing "/"
//   Design_Host                   host name of the design web site (no scheme, no port); the
//                                 embedded pages send links to it through its login redirect.
//                                 Absent: no link counts as a design link.
//
// The print-service root is published through KvWebUrl() (core), which everyone reads; the
// other three are read here instead of the URL table's KV_LOGIN_URL, KV_USER_API_URL and
// KV_REGISTER_API_URL.
//
// The configuration is read on the first use of any root, exactly once (every driver
// constructor asks for it, on whichever thread); afterwards only reads happen. All functions
// may be called from any thread.
class ServiceRoots
{
public:
    struct Roots
    {
        std::string web;
        std::string login;
        std::string userApi;
        std::string registerApi;
    };

    // Key of group "TV" -> its text (empty when absent).
    using Lookup = std::function<QString(const QString& key)>;

    // Reads the configuration once per process and applies it.
    static void EnsureLoaded();

    static std::string WebUrl();
    static std::string LoginUrl();
    static std::string UserApiUrl();
    static std::string RegisterApiUrl();
    // The design web site's host, lower-cased; read from the configuration at each call.
    static QString DesignHost();

    // The built-in roots of the URL table.
    static Roots BuiltIn();
    // The roots that a configuration gives, starting from the built-in ones.
    static Roots Resolve(const Lookup& lookup);

    // Test seam: replaces the effective roots (the configuration, read first if it has not been
    // yet, does not overwrite them later).
    static void SetRoots(const Roots& roots);
};
