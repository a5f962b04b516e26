/*
 * Checks how KZ_IPANDMAC gathers a host's name, address, CPU ID and adapter address through
 * FakeMachineInfoSource, and how it joins them into a machine ID. Each test sets up the fixture's
 * fake first and constructs KZ_IPANDMAC after it. The machine ID is the CPU ID followed by an
 * adapter address, and either part is dropped when it is empty.
 */
#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include "FakeMachineInfoSource.h"
#include "KZ_IPANDMAC.h"

using platform::InterfaceInfo;

namespace {

// Builds an interface that meets every condition the later tests check, so a test can fail it on
// one flag at a time.
InterfaceInfo adapter(const char* mac)
{
    return FakeMachineInfoSource::qualifyingInterface(QString::fromLatin1(mac));
}

class KZ_IPANDMACTest : public ::testing::Test
{
protected:
    FakeMachineInfoSource machine;
};

} // namespace

TEST_F(KZ_IPANDMACTest, CollectsNameAddressAndCpuId)
{
    machine.setInterfaces({adapter("00:1A:2B:3C:4D:5E")});
    const KZ_IPANDMAC identity;
    EXPECT_STREQ(identity.getComputerName(), "printhost");
    EXPECT_EQ(machine.lastResolvedName(), QStringLiteral("printhost"));
    EXPECT_STREQ(identity.getIp(), "192.168.1.20");
    EXPECT_STREQ(identity.getCpuId(), "BFEBFBFF000906EA");
    // getMac stays empty here although the adapter's address is in the machine ID; in these tests
    // it is filled from the NetBIOS source.
    EXPECT_STREQ(identity.getMac(), "");
    // The CPU ID comes first and the adapter address follows unchanged, colons included.
    EXPECT_EQ(identity.getMachineId(), QStringLiteral("BFEBFBFF000906EA00:1A:2B:3C:4D:5E"));
}

TEST_F(KZ_IPANDMACTest, LastQualifyingAdapterWins)
{
    InterfaceInfo down = adapter("AA:00:00:00:00:01");
    down.up = false;
    InterfaceInfo notRunning = adapter("AA:00:00:00:00:02");
    notRunning.running = false;
    InterfaceInfo noBroadcast = adapter("AA:00:00:00:00:03");
    noBroadcast.canBroadcast = false;
    InterfaceInfo noMulticast = adapter("AA:00:00:00:00:04");
    noMulticast.canMulticast = false;
    InterfaceInfo loopback = adapter("00:00:00:00:00:00");
    loopback.loopback = true;
    InterfaceInfo ipv6Only = adapter("AA:00:00:00:00:05");
    ipv6Only.hasIPv4 = false;

    // Every interface after the second fails one condition, so the second is the last that counts.
    machine.setInterfaces({adapter("11:11:11:11:11:11"), adapter("22:22:22:22:22:22"), down, notRunning, noBroadcast,
                           noMulticast, loopback, ipv6Only, adapter("00:50:56:C0:00:08")});
    EXPECT_EQ(KZ_IPANDMAC().getMachineId(), QStringLiteral("BFEBFBFF000906EA22:22:22:22:22:22"));
}

TEST_F(KZ_IPANDMACTest, ExcludedAdaptersOnlyFallBackToNetbiosThenToCpuIdAlone)
{
    // With only these two adapters and no NetBIOS address, no address qualifies and the machine ID
    // is the CPU ID alone.
    const QList<InterfaceInfo> excludedOnly = {adapter("00:50:56:C0:00:01"), adapter("00:50:56:C0:00:08")};
    machine.setInterfaces(excludedOnly);
    EXPECT_EQ(KZ_IPANDMAC().getMachineId(), QStringLiteral("BFEBFBFF000906EA"));

    machine.setNetbiosMac(QStringLiteral("00-1A-2B-3C-4D-5E"));
    const KZ_IPANDMAC identity;
    EXPECT_STREQ(identity.getMac(), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(identity.getMachineId(), QStringLiteral("BFEBFBFF000906EA00-1A-2B-3C-4D-5E"));

    // An adapter address, once found, is preferred to the NetBIOS one.
    machine.setInterfaces(excludedOnly + QList<InterfaceInfo>{adapter("00:1A:2B:3C:4D:5F")});
    EXPECT_EQ(KZ_IPANDMAC().getMachineId(), QStringLiteral("BFEBFBFF000906EA00:1A:2B:3C:4D:5F"));
}

TEST_F(KZ_IPANDMACTest, EachFailureEmptiesOnlyItsOwnValue)
{
    machine.setHostName(QString());
    machine.setNoCpuid();
    machine.setInterfaces({adapter("00:1A:2B:3C:4D:5E")});
    const KZ_IPANDMAC identity;
    // An empty host name is replaced by the fixed name FenwarUser, yet no lookup is made for it,
    // so the IP stays empty.
    EXPECT_STREQ(identity.getComputerName(), "FenwarUser");
    EXPECT_STREQ(identity.getIp(), "");
    EXPECT_TRUE(machine.lastResolvedName().isNull()); // nothing to resolve without a name
    EXPECT_STREQ(identity.getCpuId(), "");
    EXPECT_EQ(identity.getMachineId(), QStringLiteral("00:1A:2B:3C:4D:5E"));
}

TEST_F(KZ_IPANDMACTest, UnresolvableHostKeepsItsName)
{
    machine.setAddress(QString());
    const KZ_IPANDMAC identity;
    EXPECT_STREQ(identity.getComputerName(), "printhost");
    EXPECT_STREQ(identity.getIp(), "");
}

TEST_F(KZ_IPANDMACTest, CpuIdIsEdxThenEaxWithLeadingZeros)
{
    machine.setCpuSignature(0x1, 0xAB);
    // The second value comes first, each padded to eight hex digits: 0xAB gives 000000AB and 0x1
    // gives 00000001.
    EXPECT_STREQ(KZ_IPANDMAC().getCpuId(), "000000AB00000001");
}
