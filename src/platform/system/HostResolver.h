#pragma once

#include <QString>
#include <QStringList>

// Name resolution and the list of the machine's connected network connections: the Linux
// counterparts of the Windows host lookup and network connection manager.
namespace platform {

// May be called from any thread; both calls block for as long as the system takes.
class HostResolver
{
public:
    virtual ~HostResolver() = default;

    // The host's IPv4 addresses as dotted texts, in the order the system resolver gives them,
    // each once. Empty when the host does not resolve (or has no IPv4 address).
    virtual QStringList resolveIPv4(const QString& host) = 0;

    // The names of the interfaces that are up and running, loopback excluded, in system order.
    // False when the interface list cannot be read.
    virtual bool connectedInterfaces(QStringList* names) = 0;
};

HostResolver& hostResolver();
void setHostResolver(HostResolver* resolver); // not owned; nullptr restores the default

} // namespace platform
