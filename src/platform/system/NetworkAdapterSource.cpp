/*
 * Builds the network adapter table from getifaddrs(3) and the default routes in /proc/net/route,
 * and a plain interface list from Qt. adapterTable first turns the route text into a gateway per
 * interface name through defaultGateways. It then folds getifaddrs' one-entry-per-address list
 * into one record per adapter name, taking the hardware address from the link-layer entry and
 * appending each IPv4 address with its mask. interfaceAddresses works on its own from
 * QNetworkInterface. The dottedText helpers turn binary IPv4 addresses into text and give empty
 * text on failure.
 */
#include "NetworkAdapterSource.h"

#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QFile>
#include <QHostAddress>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>

#include "Overridable.h"

namespace platform {

namespace {

    // Caps how much of the route file is read; routes past this size are not seen.
    const qint64 ROUTE_TABLE_SIZE_LIMIT = 1024 * 1024;
    const QString NO_GATEWAY = QStringLiteral("0.0.0.0");

    QString dottedText(const in_addr& address)
    {
        char text[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, &address, text, sizeof(text))) {
            return QString();
        }
        return QString::fromLatin1(text);
    }

    QString dottedText(const sockaddr* address)
    {
        // A missing address (such as an absent netmask) or a non-IPv4 one gives empty text.
        if (!address || address->sa_family != AF_INET) {
            return QString();
        }
        return dottedText(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    }

    // QHostAddress::toString() gives "" for a null address, as the entry texts require.
    QString entryText(const QHostAddress& address)
    {
        return address.isNull() ? QString() : address.toString();
    }

    class LinuxNetworkAdapterSource final : public NetworkAdapterSource
    {
    public:
        bool adapterTable(QList<AdapterRecord>* adapters) override
        {
            ifaddrs* list = nullptr;
            // On failure *adapters is left as it was.
            if (::getifaddrs(&list) != 0) {
                return false;
            }
            QMap<QString, QString> gateways;
            QFile routes(QStringLiteral("/proc/net/route"));
            // An unreadable route file leaves the map empty, so every adapter gets NO_GATEWAY and
            // the table still succeeds.
            if (routes.open(QIODevice::ReadOnly)) {
                gateways = defaultGateways(routes.read(ROUTE_TABLE_SIZE_LIMIT));
            }

            // getifaddrs lists one entry per address; the table has one record per adapter, in
            // the order in which the adapters first appear.
            QList<AdapterRecord> records;
            for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
                // Entries of loopback adapters and entries without an address are skipped, so an
                // adapter that only has such entries never gets a record.
                if ((entry->ifa_flags & IFF_LOOPBACK) || !entry->ifa_addr) {
                    continue;
                }
                const QString name = QString::fromLocal8Bit(entry->ifa_name);
                AdapterRecord* record = nullptr;
                // Matching by name merges all entries of one adapter into the record made for its
                // first entry.
                for (AdapterRecord& existing : records) {
                    if (existing.name == name) {
                        record = &existing;
                        break;
                    }
                }
                if (!record) {
                    records.append(AdapterRecord());
                    // record points into records and is used only within this iteration, before
                    // the next append can move the list's storage.
                    record = &records.last();
                    record->name = name;
                    // The gateway is fixed once, when the adapter is first seen.
                    record->gateway = gateways.value(name, NO_GATEWAY);
                }
                if (entry->ifa_addr->sa_family == AF_PACKET) {
                    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
                    // sll_halen is clamped to the size of sll_addr so that a larger reported
                    // length cannot read past the array; an Ethernet adapter reports 6 and gives 6
                    // bytes.
                    const int length = qMin<int>(link->sll_halen, sizeof(link->sll_addr));
                    record->hardwareAddress = QByteArray(reinterpret_cast<const char*>(link->sll_addr), length);
                } else if (entry->ifa_addr->sa_family == AF_INET) {
                    // A null netmask gives an empty mask text next to the address.
                    record->addresses.append({ dottedText(entry->ifa_addr), dottedText(entry->ifa_netmask) });
                }
            }
            ::freeifaddrs(list);
            *adapters = records;
            return true;
        }

        QList<InterfaceAddresses> interfaceAddresses() override
        {
            QList<InterfaceAddresses> result;
            // Unlike adapterTable, loopback interfaces and IPv6 entries are kept here; IPv6
            // entries are marked with ipv4 false.
            const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
            for (const QNetworkInterface& netInterface : all) {
                InterfaceAddresses record;
                record.hardwareAddress = netInterface.hardwareAddress();
                const QList<QNetworkAddressEntry> entries = netInterface.addressEntries();
                for (const QNetworkAddressEntry& entry : entries) {
                    InterfaceEntry item;
                    item.ipv4 = entry.ip().protocol() == QAbstractSocket::IPv4Protocol;
                    item.ip = entryText(entry.ip());
                    item.netmask = entryText(entry.netmask());
                    item.broadcast = entryText(entry.broadcast());
                    record.entries.append(item);
                }
                result.append(record);
            }
            return result;
        }
    };

} // namespace

NetworkAdapterSource& networkAdapterSource()
{
    return Overridable<NetworkAdapterSource, LinuxNetworkAdapterSource>::get();
}

void setNetworkAdapterSource(NetworkAdapterSource* source)
{
    Overridable<NetworkAdapterSource, LinuxNetworkAdapterSource>::set(source);
}

QMap<QString, QString> defaultGateways(const QByteArray& routeTable)
{
    // Columns: Iface Destination Gateway Flags ...; addresses are the in-memory value of the
    // address printed as a host-order hexadecimal number, so copying it back gives the address.
    QMap<QString, QString> gateways;
    const QList<QByteArray> lines = routeTable.split('\n');
    // Index 0 is the column header line and is skipped.
    for (int i = 1; i < lines.size(); ++i) {
        // simplified() turns tabs and runs of spaces into single spaces so that split gives one
        // field per column; the empty text after the last newline gives one field and falls to the
        // size check.
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 4) {
            continue;
        }
        bool destinationOk = false;
        bool gatewayOk = false;
        bool flagsOk = false;
        const quint32 destination = fields[1].toUInt(&destinationOk, 16);
        const quint32 gateway = fields[2].toUInt(&gatewayOk, 16);
        const uint flags = fields[3].toUInt(&flagsOk, 16);
        // Only the default route (destination 0) that carries the gateway flag counts; a line with
        // any unparsable number is skipped.
        if (!destinationOk || !gatewayOk || !flagsOk || destination != 0 || !(flags & RTF_GATEWAY)) {
            continue;
        }
        const QString name = QString::fromLocal8Bit(fields[0]);
        // The first qualifying line of an interface wins; later ones are ignored.
        if (gateways.contains(name)) {
            continue;
        }
        in_addr address = {};
        std::memcpy(&address, &gateway, sizeof(gateway));
        gateways.insert(name, dottedText(address));
    }
    return gateways;
}

} // namespace platform
