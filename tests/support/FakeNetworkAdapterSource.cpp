/*
 * Feeds the code under test an adapter table and an interface address list set by the test. It
 * registers itself through platform::setNetworkAdapterSource while it exists. When the table is
 * marked unreadable, adapterTable reports failure and leaves its output untouched; setAdapters
 * makes it readable again. One mutex serialises all access.
 */
#include "FakeNetworkAdapterSource.h"

#include <mutex>

FakeNetworkAdapterSource::FakeNetworkAdapterSource()
{
    platform::setNetworkAdapterSource(this);
}

FakeNetworkAdapterSource::~FakeNetworkAdapterSource()
{
    platform::setNetworkAdapterSource(nullptr);
}

bool FakeNetworkAdapterSource::adapterTable(QList<platform::AdapterRecord>* adapters)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_tableReadable) {
        return false;
    }
    *adapters = m_adapters;
    return true;
}

QList<platform::InterfaceAddresses> FakeNetworkAdapterSource::interfaceAddresses()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interfaces;
}

void FakeNetworkAdapterSource::setAdapters(QList<platform::AdapterRecord> adapters)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tableReadable = true;
    m_adapters = std::move(adapters);
}

void FakeNetworkAdapterSource::setTableUnreadable()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tableReadable = false;
}

void FakeNetworkAdapterSource::setInterfaces(QList<platform::InterfaceAddresses> interfaces)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interfaces = std::move(interfaces);
}

// Sets only the IPv4 flag and the three texts, stored as given without parsing. Every other
// InterfaceEntry field keeps its default.
platform::InterfaceEntry
FakeNetworkAdapterSource::ipv4Entry(const QString& ip, const QString& netmask, const QString& broadcast)
{
    platform::InterfaceEntry entry;
    entry.ipv4 = true;
    entry.ip = ip;
    entry.netmask = netmask;
    entry.broadcast = broadcast;
    return entry;
}
