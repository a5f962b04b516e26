/*
 * Tests ServiceRoots. Resolve builds the service roots from a lookup function, and SetRoots
 * publishes a set of roots that the getters and KvWebUrl then return. configWith turns a map into
 * such a lookup, so no configuration file is read. The print-service root changes only when both
 * an ip and a nonzero port are given, while the account roots take whole URLs from the
 * configuration. The last test changes roots seen by the whole process and puts the saved ones
 * back at its end.
 */
#include <gtest/gtest.h>

#include <QMap>
#include <QString>

#include "ServiceRoots.h"
#include "ServiceUrlTable.h"

namespace {

ServiceRoots::Lookup configWith(const QMap<QString, QString>& keys)
{
    // The map is captured by value, so the lookup outlives the caller's map; a missing key yields
    // an empty string.
    return [keys](const QString& key) { return keys.value(key); };
}

} // namespace

TEST(ServiceRoots, PrintServiceRootIsOverriddenOnlyByAnIpAndAUsablePort)
{
    struct Case
    {
        const char* name;
        QMap<QString, QString> config;
        std::string expected;
    };
    const std::string builtIn = KV_WEB_URL_DEFAULT;
    const QString ip = QStringLiteral("WB_Server_IP");
    const QString port = QStringLiteral("WB_Server_Port");
    const Case cases[] = {
        { "no configuration", {}, builtIn },
        { "port 0", { { ip, QStringLiteral("10.1.2.3") }, { port, QStringLiteral("0") } }, builtIn },
        { "port without ip", { { port, QStringLiteral("8080") } }, builtIn },
        { "ip without port", { { ip, QStringLiteral("10.1.2.3") } }, builtIn },
        { "ip and port", { { ip, QStringLiteral("10.1.2.3") }, { port, QStringLiteral("8080") } },
            "http://10.1.2.3:8080/" },
        { "host name", { { ip, QStringLiteral("print.local") }, { port, QStringLiteral("80") } },
            "http://print.local:80/" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServiceRoots::Resolve(configWith(c.config)).web, c.expected) << c.name;
    }
}

TEST(ServiceRoots, AccountRootsTakeFullUrlsFromTheConfiguration)
{
    const ServiceRoots::Roots builtIn = ServiceRoots::Resolve(configWith({}));
    EXPECT_EQ(builtIn.login, std::string(KV_LOGIN_URL));
    EXPECT_EQ(builtIn.userApi, std::string(KV_USER_API_URL));
    EXPECT_EQ(builtIn.registerApi, std::string(KV_REGISTER_API_URL));

    // Configured account URLs are taken as given, with or without a trailing slash, and they leave
    // the print-service root at its built-in value.
    const ServiceRoots::Roots configured = ServiceRoots::Resolve(configWith({
        { QStringLiteral("LOGIN_URL"), QStringLiteral("https://login.test") },
        { QStringLiteral("USER_API_URL"), QStringLiteral("http://127.0.0.1:9/") },
        { QStringLiteral("REGISTER_API_URL"), QStringLiteral("http://127.0.0.1:10/") },
    }));
    EXPECT_EQ(configured.web, std::string(KV_WEB_URL_DEFAULT));
    EXPECT_EQ(configured.login, "https://login.test");
    EXPECT_EQ(configured.userApi, "http://127.0.0.1:9/");
    EXPECT_EQ(configured.registerApi, "http://127.0.0.1:10/");
}

TEST(ServiceRoots, SetRootsPublishesThePrintServiceRootToEveryReader)
{
    // Saved first because SetRoots changes state that the whole process reads; the fields are in
    // the order web, login, userApi, registerApi.
    const ServiceRoots::Roots saved { ServiceRoots::WebUrl(), ServiceRoots::LoginUrl(), ServiceRoots::UserApiUrl(),
        ServiceRoots::RegisterApiUrl() };

    // The login root without a trailing slash is returned unchanged, so SetRoots does not
    // normalise its input.
    ServiceRoots::SetRoots({ "http://a.test/", "http://b.test", "http://c.test/", "http://d.test/" });
    EXPECT_EQ(ServiceRoots::WebUrl(), "http://a.test/");
    // The older reader KvWebUrl returns the same published root.
    EXPECT_EQ(KvWebUrl(), "http://a.test/");
    EXPECT_EQ(ServiceRoots::LoginUrl(), "http://b.test");
    EXPECT_EQ(ServiceRoots::UserApiUrl(), "http://c.test/");
    EXPECT_EQ(ServiceRoots::RegisterApiUrl(), "http://d.test/");

    // A later load (every driver constructor asks for one) does not read the file again.
    ServiceRoots::EnsureLoaded();
    EXPECT_EQ(ServiceRoots::WebUrl(), "http://a.test/");

    // Restores the saved roots so that later tests see the roots held before this one.
    ServiceRoots::SetRoots(saved);
}
