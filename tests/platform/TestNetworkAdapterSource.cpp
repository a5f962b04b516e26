/*
 * Tests how defaultGateways parses a kernel IPv4 route table, and checks the live adapter and
 * interface lists.
 */
#include <gtest/gtest.h>

#include <QSysInfo>

#include "NetworkAdapterSource.h"

TEST(NetworkAdapterSource, DefaultGatewaysFromTheRouteTable)
{
    // The kernel prints each address as the host-order number of its in-memory value.
    const bool little = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    // Each gateway's hex is picked by host byte order, so both platforms expect the same dotted
    // address.
    const QByteArray gatewayEth0 = little ? "0101A8C0" : "C0A80101"; // 192.168.1.1
    const QByteArray gatewayWlan = little ? "FE00000A" : "0A0000FE"; // 10.0.0.254
    const QByteArray table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                             "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n" // on-link route
                             "eth0\t00000000\t"
        + gatewayEth0
        + "\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
          "eth0\t00000000\t09090909\t0003\t0\t0\t200\t00000000\t0\t0\t0\n" // second default
          "wlan0\t00000000\t"
        + gatewayWlan
        + "\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
          "tun0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n" // no gateway flag
          "bad\tzz\n"
          "bad2\tXYZ\t00000000\t0003\n";
    // Only rows with destination 0 and the gateway flag count, and malformed rows are skipped.
    // eth0 keeps its metric-100 gateway over the metric-200 one, which leaves two entries.
    const QMap<QString, QString> gateways = platform::defaultGateways(table);
    EXPECT_EQ(gateways.size(), 2);
    EXPECT_EQ(gateways.value(QStringLiteral("eth0")), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(gateways.value(QStringLiteral("wlan0")), QStringLiteral("10.0.0.254"));
}

TEST(NetworkAdapterSource, SystemTableLeavesOutLoopback)
{
    QList<platform::AdapterRecord> adapters;
    // Each adapter listed must have a gateway, and none may be the loopback by name or by address.
    ASSERT_TRUE(platform::networkAdapterSource().adapterTable(&adapters));
    for (const platform::AdapterRecord& adapter : adapters) {
        EXPECT_NE(adapter.name, QStringLiteral("lo"));
        EXPECT_FALSE(adapter.gateway.isEmpty()) << adapter.name.toStdString();
        for (const platform::AdapterAddress& address : adapter.addresses) {
            EXPECT_NE(address.ip, QStringLiteral("127.0.0.1"));
        }
    }
}

TEST(NetworkAdapterSource, InterfaceListHasTheLoopbackEntry)
{
    bool found = false;
    const QList<platform::InterfaceAddresses> interfaces = platform::networkAdapterSource().interfaceAddresses();
    for (const platform::InterfaceAddresses& netInterface : interfaces) {
        for (const platform::InterfaceEntry& entry : netInterface.entries) {
            // The loopback address must appear with the mask 255.0.0.0.
            if (entry.ipv4 && entry.ip == QStringLiteral("127.0.0.1")) {
                found = true;
                EXPECT_EQ(entry.netmask, QStringLiteral("255.0.0.0"));
            }
        }
    }
    EXPECT_TRUE(found);
}
