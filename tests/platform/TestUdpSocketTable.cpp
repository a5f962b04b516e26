#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

TEST(UdpSocketTable, SourceOwnedOnlyThroughAnExactLoopbackBindingOfTheUser)
{
    using platform::UdpSocketEntry;
    const QHostAddress loopback(QHostAddress::LocalHost);
    const QHostAddress any4(QHostAddress::AnyIPv4);
    const QHostAddress any6(QHostAddress::AnyIPv6);
    const QHostAddress mapped(QStringLiteral("::ffff:127.0.0.1"));
    const QHostAddress mappedAny(QStringLiteral("::ffff:0.0.0.0"));
    struct Case
    {
        const char* what;
        QVector<UdpSocketEntry> table;
        QHostAddress source;
        bool owned;
    };
    const Case cases[] = {
        { "exact", { { loopback, 9383, 1000 } }, loopback, true },
        { "exact, v4-mapped binding", { { mapped, 9383, 1000 } }, loopback, true },
        { "exact, v4-mapped source", { { loopback, 9383, 1000 } }, mapped, true },
        { "exact beside the user's own wildcard", { { any4, 9383, 1000 }, { loopback, 9383, 1000 } }, loopback, true },
        { "another user's", { { loopback, 9383, 1001 } }, loopback, false },
        // The attacker bound 127.0.0.1 beside the user's wildcard socket, sent and closed.
        { "the user's IPv4 wildcard only", { { any4, 9383, 1000 } }, loopback, false },
        { "the user's IPv6 wildcard only", { { any6, 9383, 1000 } }, loopback, false },
        { "exact, but another user's wildcard could have sent", { { loopback, 9383, 1000 }, { any4, 9383, 1001 } },
            loopback, false },
        { "exact, but another user's IPv6 wildcard could have sent", { { loopback, 9383, 1000 }, { any6, 9383, 1001 } },
            loopback, false },
        { "exact, but another user's v4-mapped wildcard could have sent",
            { { loopback, 9383, 1000 }, { mappedAny, 9383, 1001 } }, loopback, false },
        { "the user's v4-mapped wildcard only", { { mappedAny, 9383, 1000 } }, loopback, false },
        { "exact, shared with another user", { { loopback, 9383, 1000 }, { loopback, 9383, 1001 } }, loopback, false },
        // That user picks 127.0.0.1 as the source of each datagram (IP_PKTINFO).
        { "exact, but another user's socket on 127.0.0.2 could have sent",
            { { loopback, 9383, 1000 }, { QHostAddress(QStringLiteral("127.0.0.2")), 9383, 1001 } }, loopback, false },
        { "exact, but another user's socket on another address could have sent",
            { { loopback, 9383, 1000 }, { QHostAddress(QStringLiteral("10.0.0.5")), 9383, 1001 } }, loopback, false },
        { "gone", {}, loopback, false },
        { "another port", { { loopback, 9384, 1000 } }, loopback, false },
        { "from 127.0.0.2", { { QHostAddress(QStringLiteral("127.0.0.2")), 9383, 1000 } },
            QHostAddress(QStringLiteral("127.0.0.2")), false },
        { "bound elsewhere", { { QHostAddress(QStringLiteral("10.0.0.5")), 9383, 1000 } }, loopback, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::isUdpSourceOwnedBy(c.table, c.source, 9383, 1000), c.owned) << c.what;
    }
    // The kernel's own text parses into the same answers.
    const auto table = fixture();
    EXPECT_TRUE(platform::isUdpSourceOwnedBy(table, loopback, 9383, 1000));
    EXPECT_FALSE(platform::isUdpSourceOwnedBy(table, loopback, 50000, 1001)); // 0.0.0.0 only
    EXPECT_TRUE(platform::isUdpSourceOwnedBy(table, loopback, 50001, 1003)); // ::ffff:127.0.0.1
}

TEST(UdpSocketTable, PortHeldOnlyByAnExactLoopbackBindingNobodyShares)
{
    using platform::UdpSocketEntry;
    const QHostAddress loopback(QHostAddress::LocalHost);
    const QHostAddress any4(QHostAddress::AnyIPv4);
    struct Case
    {
        const char* what;
        QVector<UdpSocketEntry> table;
        bool held;
    };
    const Case cases[] = {
        { "exact", { { loopback, 9383, 1000 } }, true },
        // The exact binding takes loopback datagrams before any wildcard one.
        { "exact beside another user's wildcard", { { loopback, 9383, 1000 }, { any4, 9383, 1001 } }, true },
        { "the user's wildcard only", { { any4, 9383, 1000 } }, false },
        { "another user's", { { loopback, 9383, 1001 } }, false },
        { "exact, shared with another user", { { loopback, 9383, 1000 }, { loopback, 9383, 1001 } }, false },
        { "gone", {}, false },
        { "bound elsewhere", { { QHostAddress(QStringLiteral("10.0.0.5")), 9383, 1001 } }, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::isUdpPortHeldBy(c.table, 1000, 9383), c.held) << c.what;
    }
    // A connected socket (row 3 of the fixture) still holds its local port 127.0.0.1:40000.
    EXPECT_TRUE(platform::isUdpPortHeldBy(fixture(), 0, 40000));
}

// A port another user's socket keeps the user's program from: at 127.0.0.1 or at all addresses.
TEST(UdpSocketTable, PortTakenByAnotherUsersLoopbackOrWildcardBinding)
{
    using platform::UdpSocketEntry;
    const QHostAddress loopback(QHostAddress::LocalHost);
    const QHostAddress any4(QHostAddress::AnyIPv4);
    const QHostAddress any6(QHostAddress::AnyIPv6);
    const QHostAddress mapped(QStringLiteral("::ffff:127.0.0.1"));
    struct Case
    {
        const char* what;
        QVector<UdpSocketEntry> table;
        bool taken;
    };
    const Case cases[] = {
        { "another user's, exact", { { loopback, 9383, 1001 } }, true },
        { "another user's, all IPv4 addresses", { { any4, 9383, 1001 } }, true },
        { "another user's, all IPv6 addresses and IPv4 too", { { any6, 9383, 1001 } }, true },
        // As the kernel binds: an IPv6-only socket gets nothing sent to 127.0.0.1; one bound to
        // all IPv4 addresses in the v4-mapped form gets everything.
        { "another user's, all IPv6 addresses only", { { any6, 9383, 1001, true } }, false },
        { "another user's, v4-mapped all addresses", { { QHostAddress(QStringLiteral("::ffff:0.0.0.0")), 9383, 1001 } },
            true },
        { "another user's, another IPv6 address", { { QHostAddress(QStringLiteral("::1")), 9383, 1001 } }, false },
        { "another user's, v4-mapped loopback", { { mapped, 9383, 1001 } }, true },
        { "beside the user's own", { { loopback, 9383, 1000 }, { loopback, 9383, 1001 } }, true },
        { "the user's own only", { { loopback, 9383, 1000 }, { any4, 9383, 1000 } }, false },
        { "nobody's", {}, false },
        { "another user's, on another loopback address", { { QHostAddress(QStringLiteral("127.0.0.2")), 9383, 1001 } },
            false },
        { "another user's, on another port", { { loopback, 13358, 1001 } }, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::isUdpPortTakenByOthers(c.table, 1000, 9383), c.taken) << c.what;
    }
    // The kernel's own table: the caller's socket is not another user's.
    QUdpSocket own;
    ASSERT_TRUE(own.bind(QHostAddress(QHostAddress::LocalHost), 0));
    EXPECT_FALSE(platform::isUdpPortTakenByOthers(::geteuid(), own.localPort()));
    EXPECT_TRUE(platform::isUdpPortTakenByOthers(::geteuid() + 1, own.localPort()));
    // The kernel says which IPv6 sockets take IPv6 only, whatever the system's default.
    const struct
    {
        const char* address;
        int v6only;
        bool taken;
    } bindings[] = { { "::", 1, false }, { "::", 0, true }, { "::ffff:0.0.0.0", 0, true } };
    for (const auto& b : bindings) {
        SCOPED_TRACE(std::string(b.address) + (b.v6only ? " v6only" : ""));
        const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &b.v6only, sizeof b.v6only);
        sockaddr_in6 v6 {};
        v6.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, b.address, &v6.sin6_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&v6), sizeof v6), 0) << std::strerror(errno);
        socklen_t length = sizeof v6;
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&v6), &length), 0);
        EXPECT_EQ(platform::isUdpPortTakenByOthers(::geteuid() + 1, ntohs(v6.sin6_port)), b.taken);
        ::close(fd);
    }
}

TEST(UdpSocketTable, FindsTheCallersOwnSockets)
{
    QUdpSocket listener;
    ASSERT_TRUE(listener.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QUdpSocket wildcard;
    ASSERT_TRUE(wildcard.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    EXPECT_FALSE(platform::isUdpSourceOwnedBy(QHostAddress(QHostAddress::LocalHost), wildcard.localPort(), ::geteuid()));
    EXPECT_TRUE(platform::isUdpPortHeldBy(::geteuid(), listener.localPort()));
    EXPECT_TRUE(platform::isUdpSourceOwnedBy(QHostAddress(QHostAddress::LocalHost), sender.localPort(), ::geteuid()));
    EXPECT_FALSE(platform::isUdpSourceOwnedBy(QHostAddress(QHostAddress::LocalHost), sender.localPort(), ::geteuid() + 1));
    const quint16 closed = sender.localPort();
    sender.close();
    EXPECT_FALSE(platform::isUdpSourceOwnedBy(QHostAddress(QHostAddress::LocalHost), closed, ::geteuid()));
}

namespace {

// A UDP socket bound as uid would bind it (the kernel then names uid as its owner), sharing
// its address (SO_REUSEADDR) and, for IPv6, open to IPv4 too. Binding as another user needs root.
class ForeignSocket
{
public:
    ForeignSocket(uid_t uid, const char* address, quint16 port)
    {
        sockaddr_storage storage {};
        socklen_t length = 0;
        int family = AF_INET;
        if (std::strchr(address, ':') != nullptr) {
            family = AF_INET6;
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            ::inet_pton(AF_INET6, address, &v6->sin6_addr);
            length = sizeof *v6;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            ::inet_pton(AF_INET, address, &v4->sin_addr);
            length = sizeof *v4;
        }
        if (::seteuid(uid) != 0) {
            return;
        }
        m_fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        const int off = 0;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (family == AF_INET6) {
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        }
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
        m_bound = ::seteuid(0) == 0 && m_bound;
    }
    ~ForeignSocket()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    ForeignSocket(const ForeignSocket&) = delete;
    ForeignSocket& operator=(const ForeignSocket&) = delete;

    bool bound() const { return m_bound; }

private:
    int m_fd = -1;
    bool m_bound = false;
};

} // namespace

TEST(UdpSocketTable, AnotherUsersSocketSharingThePortMakesTheSourceNobodysOwn)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "binds a socket as another user, which needs root";
    }
    // nobody: any user id but ours will do; the kernel needs no account for it.
    const uid_t other = 65534;
    const QHostAddress loopback(QHostAddress::LocalHost);
    // Every binding from which that user could send from 127.0.0.1 on the port.
    // Also one on another loopback address, which picks 127.0.0.1 as each datagram's source.
    for (const char* address :
        { "0.0.0.0", "::", "::ffff:0.0.0.0", "127.0.0.1", "::ffff:127.0.0.1", "127.0.0.2", "::ffff:127.0.0.2" }) {
        SCOPED_TRACE(address);
        // The user's sender, shared (SO_REUSEADDR) so that the other user can bind beside it.
        QUdpSocket sender;
        ASSERT_TRUE(sender.bind(loopback, 0, QAbstractSocket::ShareAddress));
        const quint16 port = sender.localPort();
        EXPECT_TRUE(platform::isUdpSourceOwnedBy(loopback, port, ::geteuid()));
        QVector<platform::UdpSocketEntry> onPort;
        ASSERT_TRUE(platform::udpSocketsOnPort(port, &onPort));
        ASSERT_EQ(onPort.size(), 1);
        EXPECT_EQ(onPort.first().uid, ::geteuid());

        const ForeignSocket beside(other, address, port);
        ASSERT_TRUE(beside.bound());
        EXPECT_FALSE(platform::isUdpSourceOwnedBy(loopback, port, ::geteuid()));
        EXPECT_FALSE(platform::isUdpSourceOwnedBy(loopback, port, other));
        // A reply to the source still reaches the user's exact binding, which the kernel
        // prefers to any other (beside another exact one the kernel's choice is its own).
        if (std::strstr(address, "127.0.0.1") == nullptr) {
            EXPECT_TRUE(platform::isUdpSocketOwnedBy(loopback, port, ::geteuid()));
        }
        ASSERT_TRUE(platform::udpSocketsOnPort(port, &onPort));
        EXPECT_EQ(onPort.size(), 2);
    }
}

// A reply's error ends the answer: "no such socket" answers a lookup, anything else (a dump's
// error, another error, an error too short to hold its code) leaves it open, and a short error
// is not read past its end, whatever bytes follow it.
TEST(UdpSocketTable, ADiagnosticsErrorAnswersOnlyALookupWithNoSuchSocket)
{
    struct Case
    {
        const char* name;
        bool dump;
        int error;
        quint32 length; // the error message's own length
        bool answered;
    };
    const quint32 whole = NLMSG_LENGTH(sizeof(nlmsgerr));
    const Case cases[] = {
        { "no such socket for a lookup", false, -ENOENT, whole, true },
        { "no such socket for a dump", true, -ENOENT, whole, false },
        { "another error for a lookup", false, -EPERM, whole, false },
        // The bytes after it say "no such socket".
        { "an error cut after its header", false, -ENOENT, NLMSG_HDRLEN + 2, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        alignas(nlmsghdr) char reply[64] = {};
        nlmsghdr header {};
        header.nlmsg_len = test.length;
        header.nlmsg_type = NLMSG_ERROR;
        std::memcpy(reply, &header, sizeof header);
        std::memcpy(reply + NLMSG_HDRLEN, &test.error, sizeof test.error);
        QVector<platform::UdpSocketEntry> found;
        bool done = false;
        EXPECT_EQ(platform::readSocketDiagnosticsReply(reply, int(test.length), test.dump, &found, &done), test.answered);
        EXPECT_TRUE(done);
        EXPECT_TRUE(found.isEmpty());
    }
}
