#pragma once

#include <QList>
#include <QString>

// What the machine tells about itself for its identity: host name and address, processor
// signature and network adapters. On Windows a NetBIOS adapter address also counted; Linux has
// no NetBIOS, so that part is always empty here.
namespace platform {

// One network interface as the identity needs it.
struct InterfaceInfo
{
    QString hardwareAddress; // six upper-case hexadecimal pairs joined with ":"; empty when none
    bool up = false;
    bool running = false;
    bool canBroadcast = false;
    bool canMulticast = false;
    bool loopback = false;
    bool hasIPv4 = false; // at least one of its address entries is IPv4
};

// Every function may be called from any thread (the identity is collected on a worker thread).
class MachineInfoSource
{
public:
    virtual ~MachineInfoSource() = default;

    // The machine's host name; empty when it cannot be read.
    virtual QString hostName() = 0;
    // The first IPv4 address the resolver gives for the name, as dotted text, as it comes
    // (on Debian the host name usually resolves to 127.0.1.1); empty when it does not resolve.
    virtual QString firstIPv4OfHost(const QString& name) = 0;
    // EAX and EDX of CPUID leaf 1; false where the processor has no CPUID.
    virtual bool cpuSignature(unsigned* eax, unsigned* edx) = 0;
    // Address of the first NetBIOS adapter, "%02X-..." with dashes; always empty on Linux.
    virtual QString netbiosMac() = 0;
    // All network interfaces in system order.
    virtual QList<InterfaceInfo> interfaces() = 0;
};

MachineInfoSource& machineInfoSource();
void setMachineInfoSource(MachineInfoSource* source); // not owned; nullptr restores the default

} // namespace platform
