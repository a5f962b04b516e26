/*
 * Tests for DnsHelper's host check and DNS repair. Each test sets up a FakeHostResolver and a
 * RecordingProcessLauncher, and the helper's lookups and launches show up in them, so the tests
 * can see which hosts were looked up and which programs would have run. The table test checks that
 * hosts are checked in order, that the check stops at the first wrong host, and that only a
 * definite wrong answer starts a repair. The last test uses the real system resolver on names that
 * need no network.
 */
#include <gtest/gtest.h>

#include "DnsHelper.h"
#include "FakeHostResolver.h"
#include "RecordingProcessLauncher.h"

namespace {

const QString RESOLVER = QStringLiteral("223.5.5.5");

// The nmcli arguments expected for one interface; the interface name is a single list element,
// whatever characters it holds.
QStringList repairCommand(const QString& interface)
{
    return { QStringLiteral("device"), QStringLiteral("modify"), interface, QStringLiteral("+ipv4.dns"), RESOLVER };
}

} // namespace

TEST(DnsHelper, ChecksHostsInOrderAndRepairsOnlyADefiniteWrongAnswer)
{
    // QMap keeps its keys sorted, so a.example is always checked before b.example.
    const QMap<QString, QString> hosts = { { QStringLiteral("a.example"), QStringLiteral("10.0.0.1") },
        { QStringLiteral("b.example"), QStringLiteral("10.0.0.2") } };
    // a and b are the addresses the fake returns for each host; lookedUp is the expected order of
    // lookups, and repaired says whether the repair should run.
    struct Case
    {
        const char* name;
        QStringList a;
        QStringList b;
        bool passed;
        QStringList lookedUp;
        bool repaired;
    };
    // A check passes when any of a host's addresses equals the expected text; an empty list counts
    // as a failed lookup, which fails the check without starting a repair.
    const Case cases[] = {
        { "several addresses, one matches",
            { "10.9.9.9", "10.0.0.1" },
            { "10.0.0.2" },
            true,
            { "a.example", "b.example" },
            false },
        { "first host wrong stops the check", { "10.9.9.9" }, { "10.0.0.2" }, false, { "a.example" }, true },
        { "second host wrong", { "10.0.0.1" }, { "10.0.0.20" }, false, { "a.example", "b.example" }, true },
        { "lookup failure is no wrong answer", {}, { "10.0.0.2" }, false, { "a.example" }, false },
        // Exact text comparison: a differently written address is wrong.
        { "exact text", { "10.0.0.01" }, { "10.0.0.2" }, false, { "a.example" }, true },
    };
    for (const Case& c : cases) {
        FakeHostResolver resolver;
        RecordingProcessLauncher launcher;
        resolver.setAddresses(QStringLiteral("a.example"), c.a);
        resolver.setAddresses(QStringLiteral("b.example"), c.b);
        // There are two interfaces, so a repair shows up as exactly two launcher calls.
        resolver.setInterfaces({ QStringLiteral("eth0"), QStringLiteral("wlan0") });

        // With the second argument false, the repair starts nothing, as the test further down
        // shows.
        EXPECT_EQ(DnsHelper(RESOLVER, true).checkHostsAndRepair(hosts), c.passed) << c.name;
        EXPECT_EQ(resolver.lookedUp(), c.lookedUp) << c.name;
        EXPECT_EQ(launcher.calls().size(), c.repaired ? 2 : 0) << c.name;
    }
}

TEST(DnsHelper, RepairRunsOneArgumentListPerConnectedInterface)
{
    FakeHostResolver resolver;
    RecordingProcessLauncher launcher;
    // The second name has a space and a semicolon; it must reach nmcli as one unchanged argument
    // rather than being split or run as a command.
    resolver.setInterfaces({ QStringLiteral("eth0"), QStringLiteral("my wifi;reboot") });

    // The result is 0 here and in every case of the next test, so it does not tell a repair from a
    // skipped one; only the launcher's calls show that.
    EXPECT_EQ(DnsHelper(RESOLVER, true).AddAliDnsserverToUsingNet(), 0);
    ASSERT_EQ(launcher.calls().size(), 2);
    EXPECT_EQ(launcher.calls().at(0).program, QStringLiteral("nmcli"));
    EXPECT_EQ(launcher.calls().at(0).arguments, repairCommand(QStringLiteral("eth0")));
    EXPECT_EQ(launcher.calls().at(1).arguments, repairCommand(QStringLiteral("my wifi;reboot")));
}

TEST(DnsHelper, RepairChangesNothingWhenOffUnavailableOrMisconfigured)
{
    FakeHostResolver resolver;
    RecordingProcessLauncher launcher;
    resolver.setInterfaces({ QStringLiteral("eth0") });

    EXPECT_EQ(DnsHelper(RESOLVER, false).AddAliDnsserverToUsingNet(), 0);
    // A resolver text with a space and an option-like word is refused, and no process is started.
    EXPECT_EQ(DnsHelper(QStringLiteral("223.5.5.5 --x"), true).AddAliDnsserverToUsingNet(), 0);
    // When the list of interfaces cannot be read, no repair runs.
    resolver.setInterfacesUnavailable();
    EXPECT_EQ(DnsHelper(RESOLVER, true).AddAliDnsserverToUsingNet(), 0);
    EXPECT_TRUE(launcher.calls().isEmpty());
}

TEST(DnsHelper, SystemResolverAnswersLocalNames)
{
    // The real resolver, on names that need no network.
    QStringList addresses;
    // A numeric address resolves to itself. Both this lookup and the failing lookup below return
    // 1, so only the address list tells success from failure.
    EXPECT_EQ(DnsHelper().ResolveIPv4(QStringLiteral("127.0.0.1"), &addresses), 1);
    EXPECT_EQ(addresses, QStringList { QStringLiteral("127.0.0.1") });
    addresses.clear();
    // Names under the reserved .invalid domain never resolve, so the list stays empty.
    EXPECT_EQ(DnsHelper().ResolveIPv4(QStringLiteral("name.invalid"), &addresses), 1);
    EXPECT_TRUE(addresses.isEmpty());
}
