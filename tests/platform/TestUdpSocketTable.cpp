#include <gtest/gtest.h>

#include <unistd.h>

#include <QHostAddress>
#include <QUdpSocket>

#include "UdpSocketTable.h"

namespace {

// Lines as the kernel writes them on a little-endian machine.
const QByteArray UDP4 = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                        "  1: 0100007F:24A7 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 1 2 ffff 0\n"
                        "  2: 00000000:C350 00000000:0000 07 00000000:00000000 00:00000000 00000000  1001        0 2 2 ffff 0\n"
                        "  3: 0100007F:9C40 0100007F:24A7 01 00000000:00000000 00:00000000 00000000     0        0 3 2 ffff 0\n"
                        "  4: garbage line\n";
const QByteArray UDP6 = "  sl  local_address                         remote_address                        st tx_queue "
                        "rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                        "  5: 00000000000000000000000000000000:9DD0 00000000000000000000000000000000:0000 07 "
                        "00000000:00000000 00:00000000 00000000  1002        0 4 2 ffff 0\n"
                        "  6: 0000000000000000FFFF00000100007F:C351 00000000000000000000000000000000:0000 07 "
                        "00000000:00000000 00:00000000 00000000  1003        0 5 2 ffff 0\n";

QVector<platform::UdpSocketEntry> fixture()
{
    return platform::parseUdpSocketTable(UDP4, false) + platform::parseUdpSocketTable(UDP6, true);
}

} // namespace

TEST(UdpSocketTable, ParsesAddressesPortsAndOwners)
{
    const auto table = fixture();
    ASSERT_EQ(table.size(), 5);
    EXPECT_EQ(table[0].address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(table[0].port, 9383);
    EXPECT_EQ(table[0].uid, 1000u);
    EXPECT_EQ(table[1].address, QHostAddress(QHostAddress::AnyIPv4));
    EXPECT_EQ(table[3].address, QHostAddress(QHostAddress::AnyIPv6));
    EXPECT_EQ(table[3].port, 40400);
    EXPECT_EQ(table[4].address, QHostAddress(QStringLiteral("::ffff:127.0.0.1")));
}

TEST(UdpSocketTable, SourceOwnerByExactWildcardAndMappedBindings)
{
    const auto table = fixture();
    const QHostAddress loopback(QHostAddress::LocalHost);
    struct Case {
        quint16 port;
        uid_t uid;
        bool owned;
    } const cases[] = {
        { 9383, 1000, true }, // bound to 127.0.0.1
        { 9383, 1001, false },
        { 50000, 1001, true }, // bound to 0.0.0.0
        { 40400, 1002, true }, // bound to ::
        { 50001, 1003, true }, // bound to ::ffff:127.0.0.1
        { 50001, 1000, false },
        { 12345, 1000, false }, // nobody's
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::isUdpSourceOwnedBy(table, loopback, c.port, c.uid), c.owned) << c.port << " " << c.uid;
    }
    // A port shared by two users' sockets proves nothing.
    auto shared = table;
    shared.append({ QHostAddress(QHostAddress::AnyIPv4), 9383, 1001 });
    EXPECT_FALSE(platform::isUdpSourceOwnedBy(shared, loopback, 9383, 1000));
}

TEST(UdpSocketTable, PortHeldOnlyWhereLoopbackDatagramsArrive)
{
    const auto table = fixture();
    EXPECT_TRUE(platform::isUdpPortHeldBy(table, 1000, 9383));
    EXPECT_FALSE(platform::isUdpPortHeldBy(table, 1001, 9383));
    EXPECT_TRUE(platform::isUdpPortHeldBy(table, 1001, 50000));
    EXPECT_TRUE(platform::isUdpPortHeldBy(table, 1002, 40400));
    // A connected socket (row 3) still holds its local port 127.0.0.1:40000.
    EXPECT_TRUE(platform::isUdpPortHeldBy(table, 0, 40000));
    const QVector<platform::UdpSocketEntry> elsewhere { { QHostAddress(QStringLiteral("10.0.0.5")), 9383, 1000 } };
    EXPECT_FALSE(platform::isUdpPortHeldBy(elsewhere, 1000, 9383));
}

TEST(UdpSocketTable, FindsTheCallersOwnSockets)
{
    QUdpSocket listener;
    ASSERT_TRUE(listener.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    EXPECT_TRUE(platform::isUdpPortHeldBy(::geteuid(), listener.localPort()));
    EXPECT_TRUE(platform::isUdpSourceOwnedBy(QHostAddress(QHostAddress::LocalHost), sender.localPort(), ::geteuid()));
    EXPECT_FALSE(platform::isUdpSourceOwnedBy(QHostAddress(QHostAddress::LocalHost), sender.localPort(), ::geteuid() + 1));
    const quint16 closed = sender.localPort();
    sender.close();
    EXPECT_FALSE(platform::isUdpSourceOwnedBy(QHostAddress(QHostAddress::LocalHost), closed, ::geteuid()));
}
