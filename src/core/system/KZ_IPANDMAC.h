#pragma once

#include <QByteArray>
#include <QString>

// The machine's identity, collected once when the object is constructed and kept unchanged for
// its life: computer name, IPv4 address, processor signature and adapter addresses. The object
// owns its texts; the C strings the getters return stay valid while it lives.
//
// Collecting it may block on the name resolver, so it suits a worker thread. The address is the
// first IPv4 address the resolver gives for the host name, taken as it is: loopback results are
// not skipped, so on a Debian-style system, which maps the host name to 127.0.1.1, that is the
// address (nothing reads it yet).
class KZ_IPANDMAC
{
public:
    KZ_IPANDMAC();

    // The host name in the local code page, or "FenwarUser" when it cannot be read.
    const char* getComputerName() const;
    // CPUID leaf 1 as 16 upper-case hexadecimal digits, EDX then EAX; empty without CPUID.
    const char* getCpuId() const;
    // The CPU id followed by the adapter address, or by the NetBIOS address when no adapter
    // qualified.
    QString getMachineId() const;
    // Dotted IPv4 text of the host name's first address, or empty.
    const char* getIp() const;
    // The NetBIOS adapter address ("%02X-" pairs); always empty on Linux.
    const char* getMac() const;

private:
    QByteArray m_ip;
    QByteArray m_netbiosMac;
    QByteArray m_cpuId;
    QByteArray m_computerName;
    QString m_adapterMac;
};
