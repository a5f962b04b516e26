#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QHostAddress>
#include <QVector>

// Who owns a UDP socket on this machine. The kernel's socket tables (/proc/net/udp and
// /proc/net/udp6, for the network namespace of the calling process) give each bound socket's
// local address, port and owning user. The loopback intake uses them to take a datagram only
// from a socket of its own user, and the virtual printer's backend to see whether the user's
// program is listening before it renders a job.
namespace platform {

struct UdpSocketEntry
{
    QHostAddress address; // local address (IPv6 entries keep their IPv6 form)
    quint16 port = 0; // local port
    uid_t uid = 0; // owner
};

// The entries of one table's text; ipv6 selects the udp6 layout. Lines that do not parse are
// skipped.
QVector<UdpSocketEntry> parseUdpSocketTable(const QByteArray& text, bool ipv6);

// Both tables of the current network namespace; empty when /proc cannot be read.
QVector<UdpSocketEntry> udpSockets();

// True when the socket a loopback datagram came from (source address and port) is owned by
// uid: a socket bound to that address and port, or to the wildcard address of its family
// (an IPv4 source also matches IPv6 wildcard and v4-mapped bindings). Reads the tables once.
bool isUdpSourceOwnedBy(const QHostAddress& source, quint16 port, uid_t uid);
// The same test against given entries (for tests).
bool isUdpSourceOwnedBy(const QVector<UdpSocketEntry>& table, const QHostAddress& source, quint16 port, uid_t uid);

// True when a socket of uid is bound to port on 127.0.0.1 or on a wildcard address (where a
// datagram to 127.0.0.1:port arrives). Reads the tables once.
bool isUdpPortHeldBy(uid_t uid, quint16 port);
bool isUdpPortHeldBy(const QVector<UdpSocketEntry>& table, uid_t uid, quint16 port);

} // namespace platform
