#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// The machine's network adapters with their IPv4 addresses and default gateways (the adapter
// table), and the plain interface list with every address entry. Stands in for the Windows
// adapter table; on Linux the table comes from getifaddrs(3) and /proc/net/route.
namespace platform {

struct AdapterAddress
{
    QString ip; // dotted IPv4 text
    QString mask; // dotted IPv4 text
};

// One adapter of the table, loopback excluded.
struct AdapterRecord
{
    QString name;
    QByteArray hardwareAddress; // raw bytes; empty when the adapter has none
    QString gateway; // dotted text of its default gateway, "0.0.0.0" when it has none
    QList<AdapterAddress> addresses; // its IPv4 addresses in system order
};

// One address entry of an interface; the texts are empty for a missing address.
struct InterfaceEntry
{
    bool ipv4 = false;
    QString ip;
    QString netmask;
    QString broadcast;
};

struct InterfaceAddresses
{
    QString hardwareAddress; // six upper-case hexadecimal pairs joined with ":", as Qt gives it
    QList<InterfaceEntry> entries;
};

// May be called from any thread.
class NetworkAdapterSource
{
public:
    virtual ~NetworkAdapterSource() = default;

    // The adapter table in system order; false when it cannot be read.
    virtual bool adapterTable(QList<AdapterRecord>* adapters) = 0;
    // Every network interface with its address entries, in system order.
    virtual QList<InterfaceAddresses> interfaceAddresses() = 0;
};

NetworkAdapterSource& networkAdapterSource();
void setNetworkAdapterSource(NetworkAdapterSource* source); // not owned; nullptr restores the default

// Default gateway per interface name from the text of /proc/net/route (the first default route
// with the gateway flag of each interface), as dotted text. Malformed lines are skipped.
QMap<QString, QString> defaultGateways(const QByteArray& routeTable);

} // namespace platform
