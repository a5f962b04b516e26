#pragma once

#include <mutex>

#include <QList>
#include <QString>

#include "MachineInfo.h"

// A MachineInfoSource describing a machine set by the test. It installs itself as the
// process-wide source for its lifetime. Defaults: host "printhost" resolving to
// "192.168.1.20", CPUID leaf 1 EAX 0x000906EA and EDX 0xBFEBFBFF (cpu id "BFEBFBFF000906EA"),
// no NetBIOS address and no interfaces.
class FakeMachineInfoSource final : public platform::MachineInfoSource
{
public:
    FakeMachineInfoSource();
    ~FakeMachineInfoSource() override;
    Q_DISABLE_COPY_MOVE(FakeMachineInfoSource)

    QString hostName() override;
    QString firstIPv4OfHost(const QString& name) override; // the set address, whatever the name
    bool cpuSignature(unsigned* eax, unsigned* edx) override;
    QString netbiosMac() override;
    QList<platform::InterfaceInfo> interfaces() override;

    void setHostName(const QString& name);     // empty: the name cannot be read
    void setAddress(const QString& address);   // empty: the name does not resolve
    void setCpuSignature(unsigned eax, unsigned edx);
    void setNoCpuid();
    void setNetbiosMac(const QString& mac);
    void setInterfaces(QList<platform::InterfaceInfo> interfaces);

    // The name last passed to firstIPv4OfHost; null when it was not called.
    QString lastResolvedName() const;

    // An interface that counts as the machine's adapter: up, running, broadcast, multicast and IPv4.
    static platform::InterfaceInfo qualifyingInterface(const QString& hardwareAddress);

private:
    mutable std::mutex m_mutex;
    QString m_hostName = QStringLiteral("printhost");
    QString m_address = QStringLiteral("192.168.1.20");
    bool m_hasCpuid = true;
    unsigned m_eax = 0x000906EA;
    unsigned m_edx = 0xBFEBFBFF;
    QString m_netbiosMac;
    QList<platform::InterfaceInfo> m_interfaces;
    QString m_lastResolvedName;
};
