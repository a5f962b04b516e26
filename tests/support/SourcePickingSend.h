#pragma once

#include <sys/types.h>

#include <QtGlobal>

// Sends size bytes from the UDP socket fd (bound to any local address) to 127.0.0.1:port with
// source as the datagram's IPv4 source address (host order), chosen for this datagram alone
// through IP_PKTINFO, as any local user may without privilege. The receiver sees the datagram
// come from source and the socket's own port. Returns what sendmsg returns. Only system calls:
// usable in a forked child.
ssize_t sendWithPickedSource(int fd, const void* data, size_t size, quint32 source, quint16 port);
