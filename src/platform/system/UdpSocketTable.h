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
//
// The text tables list every socket of the machine, and producing them costs the kernel time
// in proportion (seconds for tens of thousands of sockets, which any local user may hold). The
// owner of one datagram's source is therefore asked of the kernel's socket diagnostics
// (netlink, man 7 sock_diag) instead: one lookup of the socket bound to the address and port,
// answered from the kernel's hash table, and only when that socket is the user's, the sockets
// on that one port. The text tables are read only where netlink cannot be used.
namespace platform {

struct UdpSocketEntry
{
    QHostAddress address; // local address (IPv6 entries keep their IPv6 form)
    quint16 port = 0; // local port
    uid_t uid = 0; // owner
    // An IPv6 socket that takes IPv6 only (IPV6_V6ONLY): bound to "::", it gets nothing sent to
    // an IPv4 address. From the kernel's diagnostics; the text tables do not tell, and their
    // entries take the system's default (/proc/sys/net/ipv6/bindv6only).
    bool v6only = false;
};

// The entries of one table's text; ipv6 selects the udp6 layout. Lines that do not parse are
// skipped.
QVector<UdpSocketEntry> parseUdpSocketTable(const QByteArray& text, bool ipv6);

// Both tables of the current network namespace; empty when /proc cannot be read.
QVector<UdpSocketEntry> udpSockets();

// Reads one reply of the kernel's socket diagnostics (the bytes one receive gave): its UDP
// sockets are appended to found, and done is set once the reply ends the answer (its end, an
// error, or the one socket of a lookup). False when the answer leaves the question open: an
// error other than "no such socket" for a lookup, any error for a dump, or an error message too
// short to hold its code. Used by the lookups below; public for tests.
bool readSocketDiagnosticsReply(const char* bytes, int size, bool dump, QVector<UdpSocketEntry>* found, bool* done);

// The IPv4 and IPv6 sockets bound to port, from the kernel's socket diagnostics. False when
// they cannot be asked there (no netlink, or no UDP diagnostics in the kernel).
bool udpSocketsOnPort(quint16 port, QVector<UdpSocketEntry>* entries);

// True when the socket a loopback datagram came from is uid's: the source is 127.0.0.1 (also in
// its v4-mapped IPv6 form), a socket of uid is bound to exactly 127.0.0.1 and that port, and
// no socket of another user is bound to that port at all, at whatever address: any of them
// can send from 127.0.0.1 on its port, a wildcard binding as well as one to 127.0.0.2, which
// picks 127.0.0.1 as each datagram's source (IP_PKTINFO, no privilege needed). A wildcard
// binding alone proves nothing either: another user may bind 127.0.0.1 on the same port beside
// it (SO_REUSEADDR), send and close, and only the sender's exact binding, still open while the
// datagram is read, names its owner. Asks the kernel's socket diagnostics: a source whose
// socket is not the user's (or is gone) costs one lookup in the kernel's hash table, whatever
// the number of sockets on the machine; a source that is, also the list of the sockets on that
// one port (which the kernel gathers by walking all its UDP sockets: milliseconds with tens of
// thousands). A request the kernel does not answer counts as not the user's. Where the kernel
// has no UDP diagnostics at all, reads the text tables once.
bool isUdpSourceOwnedBy(const QHostAddress& source, quint16 port, uid_t uid);
// The same test against given entries (for tests).
bool isUdpSourceOwnedBy(const QVector<UdpSocketEntry>& table, const QHostAddress& source, quint16 port, uid_t uid);

// Only the first half of that: the socket bound to exactly 127.0.0.1 and port, which a reply
// to the source reaches, is uid's. One lookup in the kernel's hash table. It proves nothing of
// who sent a datagram from there; that needs a secret the datagram carries.
bool isUdpSocketOwnedBy(const QHostAddress& source, quint16 port, uid_t uid);

// True when a datagram to 127.0.0.1:port reaches uid and nobody else: a socket of uid is bound
// to exactly 127.0.0.1 and that port (the kernel prefers it to any wildcard binding) and no
// socket of another user shares that binding. Asks the kernel for the sockets of that one port
// (reads the text tables only where the kernel has no UDP diagnostics).
bool isUdpPortHeldBy(uid_t uid, quint16 port);
bool isUdpPortHeldBy(const QVector<UdpSocketEntry>& table, uid_t uid, quint16 port);

// True when a socket of another user than uid is bound to port where it keeps uid's program off
// 127.0.0.1:port, as the kernel binds: at exactly 127.0.0.1 or at all IPv4 addresses (also in
// their v4-mapped IPv6 forms, "::ffff:127.0.0.1" and "::ffff:0.0.0.0"), or at all IPv6
// addresses ("::") on a socket that also takes IPv4 (not v6only). What the user is told of a job nobody of theirs can
// take tells such a port taken from a program that is not running. Asks the kernel as isUdpPortHeldBy does.
bool isUdpPortTakenByOthers(uid_t uid, quint16 port);
bool isUdpPortTakenByOthers(const QVector<UdpSocketEntry>& table, uid_t uid, quint16 port);

} // namespace platform
