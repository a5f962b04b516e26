#pragma once

#include <mutex>

#include <QList>

#include "NetworkAdapterSource.h"

// A NetworkAdapterSource with an adapter table and an interface list set by the test. It
// installs itself as the process-wide source for its lifetime. Default: an empty table that
// can be read and no interfaces.
class FakeNetworkAdapterSource final : public platform::NetworkAdapterSource
{
public:
    FakeNetworkAdapterSource();
    ~FakeNetworkAdapterSource() override;
    Q_DISABLE_COPY_MOVE(FakeNetworkAdapterSource)

    bool adapterTable(QList<platform::AdapterRecord>* adapters) override;
    QList<platform::InterfaceAddresses> interfaceAddresses() override;

    void setAdapters(QList<platform::AdapterRecord> adapters);
    void setTableUnreadable();
    void setInterfaces(QList<platform::InterfaceAddresses> interfaces);

    // An IPv4 entry with the given address, netmask and broadcast texts.
    static platform::InterfaceEntry ipv4Entry(const QString& ip, const QString& netmask, const QString& broadcast);

private:
    std::mutex m_mutex;
    bool m_tableReadable = true;
    QList<platform::AdapterRecord> m_adapters;
    QList<platform::InterfaceAddresses> m_interfaces;
};
