/*
 * Answers host lookups and interface queries from values the test sets, and registers itself
 * through platform::setHostResolver while it exists. Every member sits behind one mutex, so the
 * test thread can change answers while the code under test resolves on another thread.
 */
#include "FakeHostResolver.h"

#include <mutex>

FakeHostResolver::FakeHostResolver()
{
    platform::setHostResolver(this);
}

FakeHostResolver::~FakeHostResolver()
{
    platform::setHostResolver(nullptr);
}

void FakeHostResolver::setAddresses(const QString& host, const QStringList& addresses)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_addresses.insert(host, addresses);
}

void FakeHostResolver::setInterfaces(const QStringList& names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interfacesAvailable = true;
    m_interfaces = names;
}

void FakeHostResolver::setInterfacesUnavailable()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interfacesAvailable = false;
}

QStringList FakeHostResolver::lookedUp() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lookedUp;
}

QStringList FakeHostResolver::resolveIPv4(const QString& host)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every host asked for is recorded, even one with no set addresses, which gets an empty list
    // from value().
    m_lookedUp << host;
    return m_addresses.value(host);
}

bool FakeHostResolver::connectedInterfaces(QStringList* names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_interfacesAvailable) {
        return false;
    }
    *names = m_interfaces;
    return true;
}
