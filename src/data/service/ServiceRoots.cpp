/*
 * Holds the effective roots of the print, login, user-API and registration services. They start
 * from the URL table's built-in values and are replaced once per process by what group "TV" of the
 * settings cache gives. Every getter except DesignHost runs EnsureLoaded, whose call_once runs
 * loadFromConfiguration exactly once. That step computes the roots with Resolve, and apply
 * publishes them: the print root goes to SetKvWebUrl and the three account roots go to a
 * mutex-guarded record.
 */
#include "ServiceRoots.h"

#include <mutex>

#include <QDebug>

#include "AppSetting.h"
#include "ServiceUrlTable.h"

namespace {

const QString CONFIG_GROUP = QStringLiteral("TV");

// The three account-service roots; the print-service root lives in core (KvWebUrl).
struct AccountRoots
{
    // Guards the three strings below; every reader copies its string under it, so a concurrent
    // apply never hands out a half-written value.
    std::mutex lock;
    std::string login { KV_LOGIN_URL };
    std::string userApi { KV_USER_API_URL };
    std::string registerApi { KV_REGISTER_API_URL };
};

// Never destroyed, so requests made while the process exits still find it.
AccountRoots& accountRoots()
{
    static AccountRoots* const roots = new AccountRoots();
    return *roots;
}

// A function-local static, so the flag exists before its first use from any thread.
std::once_flag& loadedFlag()
{
    static std::once_flag flag;
    return flag;
}

void apply(const ServiceRoots::Roots& roots)
{
    SetKvWebUrl(roots.web);
    AccountRoots& account = accountRoots();
    // The print root is already set before this lock is taken; only the three account roots are
    // written under it.
    std::lock_guard<std::mutex> guard(account.lock);
    account.login = roots.login;
    account.userApi = roots.userApi;
    account.registerApi = roots.registerApi;
}

void loadFromConfiguration()
{
    // A failure to read the settings leaves the built-in roots: nothing may escape a
    // driver constructor.
    try {
        AppSetting* settings = AppSetting::instance();
        const ServiceRoots::Roots roots = ServiceRoots::Resolve(
            [settings](const QString& key) { return settings->GetCacheValue(CONFIG_GROUP, key); });
        apply(roots);
        // Logs the configured address only when it changed the print root, so a default setup
        // stays quiet.
        if (roots.web != KV_WEB_URL_DEFAULT) {
            qDebug().noquote() << QStringLiteral("WB_Server_IP:")
                               << settings->GetCacheValue(CONFIG_GROUP, QStringLiteral("WB_Server_IP"));
            qDebug().noquote() << QStringLiteral("KV_WEB_URL:") << QString::fromStdString(roots.web);
        }
    } catch (...) {
        qWarning("ServiceRoots: the configuration could not be read; built-in service roots kept");
    }
}

} // namespace

void ServiceRoots::EnsureLoaded()
{
    std::call_once(loadedFlag(), loadFromConfiguration);
}

std::string ServiceRoots::WebUrl()
{
    EnsureLoaded();
    return KvWebUrl();
}

std::string ServiceRoots::LoginUrl()
{
    EnsureLoaded();
    AccountRoots& account = accountRoots();
    std::lock_guard<std::mutex> guard(account.lock);
    return account.login;
}

std::string ServiceRoots::UserApiUrl()
{
    EnsureLoaded();
    AccountRoots& account = accountRoots();
    std::lock_guard<std::mutex> guard(account.lock);
    return account.userApi;
}

std::string ServiceRoots::RegisterApiUrl()
{
    EnsureLoaded();
    AccountRoots& account = accountRoots();
    std::lock_guard<std::mutex> guard(account.lock);
    return account.registerApi;
}

QString ServiceRoots::DesignHost()
{
    // Bypasses EnsureLoaded and the cached roots: each call reads the settings anew, and an absent
    // key gives an empty host.
    return AppSetting::instance()->GetCacheValue(CONFIG_GROUP, QStringLiteral("Design_Host")).trimmed().toLower();
}

ServiceRoots::Roots ServiceRoots::BuiltIn()
{
    return Roots { KV_WEB_URL_DEFAULT, KV_LOGIN_URL, KV_USER_API_URL, KV_REGISTER_API_URL };
}

ServiceRoots::Roots ServiceRoots::Resolve(const Lookup& lookup)
{
    Roots roots = BuiltIn();
    if (!lookup) {
        return roots;
    }

    // Port "0" is the documented "use the built-in root"; a missing IP or port means the
    // same, since "http://:/" reaches nothing.
    const QString port = lookup(QStringLiteral("WB_Server_Port"));
    const QString ip = lookup(QStringLiteral("WB_Server_IP"));
    if (!ip.isEmpty() && !port.isEmpty() && port != QLatin1String("0")) {
        roots.web = QStringLiteral("http://%1:%2/").arg(ip, port).toStdString();
    }

    // Each account root is replaced only by a non-empty value, taken as it stands with no "/"
    // added or removed.
    const QString login = lookup(QStringLiteral("LOGIN_URL"));
    if (!login.isEmpty()) {
        roots.login = login.toStdString();
    }
    const QString userApi = lookup(QStringLiteral("USER_API_URL"));
    if (!userApi.isEmpty()) {
        roots.userApi = userApi.toStdString();
    }
    const QString registerApi = lookup(QStringLiteral("REGISTER_API_URL"));
    if (!registerApi.isEmpty()) {
        roots.registerApi = registerApi.toStdString();
    }
    return roots;
}

void ServiceRoots::SetRoots(const Roots& roots)
{
    // Loading first spends the once flag, so the configuration cannot replace these roots
    // afterwards.
    EnsureLoaded();
    apply(roots);
}
