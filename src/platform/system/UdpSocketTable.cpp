#include "UdpSocketTable.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include <QFile>
#include <QList>
#include <QtEndian>

namespace platform {

namespace {

    // The kernel writes each address as the hexadecimal of its bytes in memory order, 32 bits
    // at a time in host order.
    bool parseAddress(const QByteArray& hex, bool ipv6, QHostAddress* address)
    {
        const int words = ipv6 ? 4 : 1;
        if (hex.size() != words * 8) {
            return false;
        }
        quint8 bytes[16];
        for (int w = 0; w < words; ++w) {
            bool ok = false;
            const quint32 value = hex.mid(w * 8, 8).toUInt(&ok, 16);
            if (!ok) {
                return false;
            }
            // The word was printed from host order; its bytes in memory are the address's.
            const quint32 inMemory = value;
            std::memcpy(bytes + w * 4, &inMemory, 4);
        }
        if (ipv6) {
            Q_IPV6ADDR v6;
            std::memcpy(v6.c, bytes, 16);
            *address = QHostAddress(v6);
        } else {
            *address = QHostAddress(qFromBigEndian<quint32>(bytes));
        }
        return true;
    }

    // The IPv4 address an entry stands for, also for a v4-mapped IPv6 binding.
    bool sameIpv4(const QHostAddress& bound, const QHostAddress& source)
    {
        bool ok = false;
        const quint32 boundV4 = bound.toIPv4Address(&ok);
        bool sourceOk = false;
        const quint32 sourceV4 = source.toIPv4Address(&sourceOk);
        return ok && sourceOk && boundV4 == sourceV4;
    }

    // Whether IPv6 sockets take IPv6 only unless they say otherwise (the system's default).
    bool systemBindsV6Only()
    {
        QFile file(QStringLiteral("/proc/sys/net/ipv6/bindv6only"));
        return file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == "1";
    }

    QVector<UdpSocketEntry> readTable(const char* path, bool ipv6)
    {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        // /proc files report no size: read until the end.
        QVector<UdpSocketEntry> entries = parseUdpSocketTable(file.readAll(), ipv6);
        if (ipv6 && systemBindsV6Only()) {
            for (UdpSocketEntry& entry : entries) {
                entry.v6only = true;
            }
        }
        return entries;
    }

    // Whether a datagram to 127.0.0.1 on the entry's port may reach the entry's socket, as the
    // kernel binds: its address is 127.0.0.1 or 0.0.0.0 (also v4-mapped), or "::" on a socket
    // that takes IPv4 too.
    bool takesLoopbackV4(const UdpSocketEntry& entry)
    {
        if (entry.address.protocol() == QAbstractSocket::IPv6Protocol
            && entry.address.isEqual(QHostAddress(QHostAddress::AnyIPv6), QHostAddress::StrictConversion)) {
            return !entry.v6only;
        }
        bool isV4 = false;
        const quint32 v4 = entry.address.toIPv4Address(&isV4);
        return isV4 && (v4 == quint32(QHostAddress(QHostAddress::LocalHost).toIPv4Address()) || v4 == 0);
    }

    // Whether an IPv6 socket's diagnostics say it takes IPv6 only.
    bool v6onlyOf(const nlmsghdr* header)
    {
        int left = int(header->nlmsg_len) - int(NLMSG_LENGTH(sizeof(inet_diag_msg)));
        const auto* attribute = reinterpret_cast<const rtattr*>(
            static_cast<const char*>(NLMSG_DATA(header)) + NLMSG_ALIGN(sizeof(inet_diag_msg)));
        for (; left > 0 && RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
            if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1) {
                return *static_cast<const quint8*>(RTA_DATA(attribute)) != 0;
            }
        }
        return false;
    }

    // What one request to the kernel's socket diagnostics gave.
    enum class DiagResult
    {
        Answered, // the sockets found (none is an answer too)
        Unavailable, // netlink or the kernel's UDP diagnostics cannot be used
    };

    // NLMSG_OK without its comparison of a signed length with the unsigned message length.
    bool messageFits(const nlmsghdr* header, int left)
    {
        return left >= int(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr)
            && header->nlmsg_len <= unsigned(left);
    }

    // The address of a diagnostics message, as the table parser gives it.
    QHostAddress diagAddress(quint8 family, const __be32* words)
    {
        if (family == AF_INET) {
            return QHostAddress(ntohl(words[0]));
        }
        Q_IPV6ADDR v6;
        std::memcpy(v6.c, words, 16);
        return QHostAddress(v6);
    }

    // One request for UDP sockets of family: with dump, every socket whose local port is
    // localPort; without, the one socket the kernel would hand a datagram to localAddress:localPort
    // (looked up in its hash table). The kernel answers ENOENT both for no socket and for a
    // kernel without UDP diagnostics; only a dump tells these apart.
    DiagResult diagRequest(int family, bool dump, const QHostAddress& localAddress, quint16 localPort, QVector<UdpSocketEntry>* found)
    {
        const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (fd < 0) {
            return DiagResult::Unavailable;
        }
        struct
        {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message {};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
        message.header.nlmsg_seq = 1;
        message.request.sdiag_family = quint8(family);
        message.request.sdiag_protocol = IPPROTO_UDP;
        message.request.idiag_states = ~0U;
        message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
        message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        if (dump) {
            // A dump compares the local port of every socket with this one.
            message.request.id.idiag_sport = htons(localPort);
        } else {
            // A lookup goes the way of a datagram from 127.0.0.1 to the socket: the kernel reads
            // the socket's own address and port from the id's destination.
            message.request.id.idiag_dport = htons(localPort);
            message.request.id.idiag_sport = htons(localPort);
            if (family == AF_INET) {
                const quint32 v4 = htonl(localAddress.toIPv4Address());
                const quint32 from = htonl(quint32(QHostAddress(QHostAddress::LocalHost).toIPv4Address()));
                std::memcpy(message.request.id.idiag_dst, &v4, 4);
                std::memcpy(message.request.id.idiag_src, &from, 4);
            } else {
                const Q_IPV6ADDR v6 = localAddress.toIPv6Address();
                std::memcpy(message.request.id.idiag_dst, v6.c, 16);
                std::memcpy(message.request.id.idiag_src, v6.c, 16);
            }
        }
        sockaddr_nl kernel {};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
            ::close(fd);
            return DiagResult::Unavailable;
        }
        DiagResult result = DiagResult::Answered;
        alignas(nlmsghdr) char buffer[16384];
        for (bool done = false; !done;) {
            const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
            if (received < 0 && errno == EINTR) {
                continue;
            }
            if (received <= 0 || !readSocketDiagnosticsReply(buffer, int(received), dump, found, &done)) {
                result = DiagResult::Unavailable;
                break;
            }
        }
        ::close(fd);
        return result;
    }

    // Whether the kernel answers dumps of its UDP sockets; asked once.
    bool diagnosticsAvailable()
    {
        static std::atomic<int> known { -1 };
        int value = known.load();
        if (value < 0) {
            QVector<UdpSocketEntry> none;
            value = diagRequest(AF_INET, true, QHostAddress(), 1, &none) == DiagResult::Answered ? 1 : 0;
            known.store(value);
        }
        return value == 1;
    }

} // namespace

bool readSocketDiagnosticsReply(const char* bytes, int size, bool dump, QVector<UdpSocketEntry>* found, bool* done)
{
    int left = size;
    for (const auto* header = reinterpret_cast<const nlmsghdr*>(bytes); messageFits(header, left);
         header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type == NLMSG_DONE) {
            *done = true;
            return true;
        }
        if (header->nlmsg_type == NLMSG_ERROR) {
            *done = true;
            // An error cut before its code says nothing.
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(int))) {
                return false;
            }
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            // No socket there is an answer for a lookup; anything else leaves the question open.
            return !dump && error->error == -ENOENT;
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            continue;
        }
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        UdpSocketEntry entry;
        entry.address = diagAddress(socket->idiag_family, socket->id.idiag_src);
        entry.port = ntohs(socket->id.idiag_sport);
        entry.uid = uid_t(socket->idiag_uid);
        entry.v6only = socket->idiag_family == AF_INET6 && v6onlyOf(header);
        found->append(entry);
        if (!dump) {
            *done = true;
            return true;
        }
    }
    return true;
}

QVector<UdpSocketEntry> parseUdpSocketTable(const QByteArray& text, bool ipv6)
{
    QVector<UdpSocketEntry> entries;
    const QList<QByteArray> lines = text.split('\n');
    // The first line names the columns.
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> columns = lines.at(i).simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        if (columns.size() < 8) {
            continue;
        }
        const QByteArray& local = columns.at(1);
        const int colon = local.indexOf(':');
        if (colon < 0) {
            continue;
        }
        UdpSocketEntry entry;
        bool portOk = false;
        const uint port = local.mid(colon + 1).toUInt(&portOk, 16);
        bool uidOk = false;
        const qulonglong uid = columns.at(7).toULongLong(&uidOk, 10);
        if (!portOk || port > 0xffff || !uidOk || uid > 0xffffffffULL
            || !parseAddress(local.left(colon), ipv6, &entry.address)) {
            continue;
        }
        entry.port = quint16(port);
        entry.uid = uid_t(uid);
        entries.append(entry);
    }
    return entries;
}

QVector<UdpSocketEntry> udpSockets()
{
    return readTable("/proc/net/udp", false) + readTable("/proc/net/udp6", true);
}

bool isUdpSourceOwnedBy(const QVector<UdpSocketEntry>& table, const QHostAddress& source, quint16 port, uid_t uid)
{
    const QHostAddress loopback(QHostAddress::LocalHost);
    if (!sameIpv4(loopback, source)) {
        return false;
    }
    bool exact = false;
    for (const UdpSocketEntry& entry : table) {
        if (entry.port != port) {
            continue;
        }
        // Every socket that could have sent it must be the user's: a socket bound to any local
        // address can send from 127.0.0.1 on its port (IP_PKTINFO lets any user choose the
        // source address of each datagram).
        if (entry.uid != uid) {
            return false;
        }
        exact = exact || sameIpv4(entry.address, loopback);
    }
    return exact;
}

bool udpSocketsOnPort(quint16 port, QVector<UdpSocketEntry>* entries)
{
    QVector<UdpSocketEntry> found;
    if (diagRequest(AF_INET, true, QHostAddress(), port, &found) != DiagResult::Answered
        || diagRequest(AF_INET6, true, QHostAddress(), port, &found) != DiagResult::Answered) {
        return false;
    }
    *entries = found;
    return true;
}

bool isUdpSourceOwnedBy(const QHostAddress& source, quint16 port, uid_t uid)
{
    const QHostAddress loopback(QHostAddress::LocalHost);
    if (!sameIpv4(loopback, source)) {
        return false;
    }
    if (!diagnosticsAvailable()) {
        return isUdpSourceOwnedBy(udpSockets(), source, port, uid);
    }
    if (!isUdpSocketOwnedBy(source, port, uid)) {
        return false;
    }
    // The user's: no other user's socket may share the port, at any address.
    QVector<UdpSocketEntry> onPort;
    return udpSocketsOnPort(port, &onPort) && isUdpSourceOwnedBy(onPort, source, port, uid);
}

bool isUdpSocketOwnedBy(const QHostAddress& source, quint16 port, uid_t uid)
{
    const QHostAddress loopback(QHostAddress::LocalHost);
    if (!sameIpv4(loopback, source)) {
        return false;
    }
    if (!diagnosticsAvailable()) {
        const QVector<UdpSocketEntry> table = udpSockets();
        bool owned = false;
        for (const UdpSocketEntry& entry : table) {
            if (entry.port == port && sameIpv4(entry.address, loopback)) {
                if (entry.uid != uid) {
                    return false;
                }
                owned = true;
            }
        }
        return owned;
    }
    // The socket a datagram to 127.0.0.1:port would reach: the exact binding when there is
    // one, else a wildcard one. Not the user's own exact binding: someone else's, gone, or
    // anyone's. A request the kernel did not answer proves nothing either.
    QVector<UdpSocketEntry> receiver;
    return diagRequest(AF_INET, false, loopback, port, &receiver) == DiagResult::Answered && !receiver.isEmpty()
        && receiver.first().uid == uid && sameIpv4(receiver.first().address, loopback);
}

bool isUdpPortHeldBy(const QVector<UdpSocketEntry>& table, uid_t uid, quint16 port)
{
    const QHostAddress loopback(QHostAddress::LocalHost);
    bool held = false;
    for (const UdpSocketEntry& entry : table) {
        if (entry.port != port || !sameIpv4(entry.address, loopback)) {
            continue;
        }
        if (entry.uid != uid) {
            return false;
        }
        held = true;
    }
    return held;
}

namespace {

    // test of the sockets of the one port, where the kernel lists them (false when it cannot):
    // the text tables, read only where it does not, take seconds once another user holds tens
    // of thousands of sockets.
    bool testSocketsOnPort(quint16 port, const std::function<bool(const QVector<UdpSocketEntry>&)>& test)
    {
        if (!diagnosticsAvailable()) {
            return test(udpSockets());
        }
        QVector<UdpSocketEntry> onPort;
        return udpSocketsOnPort(port, &onPort) && test(onPort);
    }

} // namespace

bool isUdpPortHeldBy(uid_t uid, quint16 port)
{
    return testSocketsOnPort(
        port, [uid, port](const QVector<UdpSocketEntry>& table) { return isUdpPortHeldBy(table, uid, port); });
}

bool isUdpPortTakenByOthers(const QVector<UdpSocketEntry>& table, uid_t uid, quint16 port)
{
    for (const UdpSocketEntry& entry : table) {
        if (entry.port == port && entry.uid != uid && takesLoopbackV4(entry)) {
            return true;
        }
    }
    return false;
}

bool isUdpPortTakenByOthers(uid_t uid, quint16 port)
{
    return testSocketsOnPort(
        port, [uid, port](const QVector<UdpSocketEntry>& table) { return isUdpPortTakenByOthers(table, uid, port); });
}

} // namespace platform
