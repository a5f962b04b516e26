#include "UdpSocketTable.h"

#include <cstring>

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

    bool isWildcard(const QHostAddress& address)
    {
        return address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6);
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

    QVector<UdpSocketEntry> readTable(const char* path, bool ipv6)
    {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        // /proc files report no size: read until the end.
        return parseUdpSocketTable(file.readAll(), ipv6);
    }

} // namespace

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
        const bool isExact = sameIpv4(entry.address, loopback);
        if (!isExact && !isWildcard(entry.address)) {
            continue;
        }
        // Every socket that could have sent it must be the user's.
        if (entry.uid != uid) {
            return false;
        }
        exact = exact || isExact;
    }
    return exact;
}

bool isUdpSourceOwnedBy(const QHostAddress& source, quint16 port, uid_t uid)
{
    return isUdpSourceOwnedBy(udpSockets(), source, port, uid);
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

bool isUdpPortHeldBy(uid_t uid, quint16 port)
{
    return isUdpPortHeldBy(udpSockets(), uid, port);
}

} // namespace platform
