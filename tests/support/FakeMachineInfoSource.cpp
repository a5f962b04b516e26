/*
 * Supplies machine facts from fields the test sets: host name, its address, CPU signature, NetBIOS
 * address and interfaces. It registers itself as the platform source while it exists. Each getter
 * and setter takes the same mutex, so a test may reconfigure it while other threads read.
 * firstIPv4OfHost ignores the name when choosing its answer but stores it for lastResolvedName. A
 * test can therefore check which name the code chose to resolve.
 */
#include "FakeMachineInfoSource.h"

#include <mutex>

FakeMachineInfoSource::FakeMachineInfoSource()
{
    platform::setMachineInfoSource(this);
}

FakeMachineInfoSource::~FakeMachineInfoSource()
{
    platform::setMachineInfoSource(nullptr);
}

QString FakeMachineInfoSource::hostName()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hostName;
}

QString FakeMachineInfoSource::firstIPv4OfHost(const QString& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastResolvedName = name;
    return m_address;
}

bool FakeMachineInfoSource::cpuSignature(unsigned* eax, unsigned* edx)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // After setNoCpuid this reports failure and leaves eax and edx unwritten. A later
    // setCpuSignature turns the signature back on.
    if (!m_hasCpuid) {
        return false;
    }
    *eax = m_eax;
    *edx = m_edx;
    return true;
}

QString FakeMachineInfoSource::netbiosMac()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_netbiosMac;
}

QList<platform::InterfaceInfo> FakeMachineInfoSource::interfaces()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interfaces;
}

void FakeMachineInfoSource::setHostName(const QString& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hostName = name;
}

void FakeMachineInfoSource::setAddress(const QString& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_address = address;
}

void FakeMachineInfoSource::setCpuSignature(unsigned eax, unsigned edx)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hasCpuid = true;
    m_eax = eax;
    m_edx = edx;
}

void FakeMachineInfoSource::setNoCpuid()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hasCpuid = false;
}

void FakeMachineInfoSource::setNetbiosMac(const QString& mac)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_netbiosMac = mac;
}

void FakeMachineInfoSource::setInterfaces(QList<platform::InterfaceInfo> interfaces)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interfaces = std::move(interfaces);
}

QString FakeMachineInfoSource::lastResolvedName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastResolvedName;
}

// Only the hardware address varies and every listed flag is true. A test can clear a single flag
// on the result to get an interface that misses exactly one condition.
platform::InterfaceInfo FakeMachineInfoSource::qualifyingInterface(const QString& hardwareAddress)
{
    platform::InterfaceInfo info;
    info.hardwareAddress = hardwareAddress;
    info.up = true;
    info.running = true;
    info.canBroadcast = true;
    info.canMulticast = true;
    info.hasIPv4 = true;
    return info;
}
