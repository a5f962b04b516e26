/*
 * Supplies the process's host resolver, by default a system one that can be swapped through
 * setHostResolver via Overridable. The system resolver turns a host name into dotted IPv4 texts
 * with getaddrinfo, and lists the names of interfaces that are up, running and not loopback.
 */
#include "HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QNetworkInterface>

#include "Overridable.h"

namespace platform {

namespace {

    class SystemHostResolver final : public HostResolver
    {
    public:
        QStringList resolveIPv4(const QString& host) override
        {
            QStringList addresses;
            const QByteArray name = host.toUtf8();
            // An empty name returns the empty list without a lookup.
            if (name.isEmpty()) {
                return addresses;
            }
            addrinfo hints {};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM; // one entry per address instead of one per socket type
            addrinfo* results = nullptr;
            // A failed lookup also gives the empty list; no error is reported.
            if (::getaddrinfo(name.constData(), nullptr, &hints, &results) != 0) {
                return addresses;
            }
            for (const addrinfo* entry = results; entry; entry = entry->ai_next) {
                if (entry->ai_family != AF_INET || !entry->ai_addr) {
                    continue;
                }
                char text[INET_ADDRSTRLEN] = {};
                const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
                if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
                    const QString dotted = QString::fromLatin1(text);
                    // Duplicates are dropped, and the first-seen order is kept.
                    if (!addresses.contains(dotted)) {
                        addresses << dotted;
                    }
                }
            }
            ::freeaddrinfo(results);
            return addresses;
        }

        // Always returns true. Names are appended, so entries already in the list stay.
        bool connectedInterfaces(QStringList* names) override
        {
            const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
            const auto connected = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
            for (const QNetworkInterface& interface : interfaces) {
                // Both IsUp and IsRunning must be set.
                if (interface.isValid() && (interface.flags() & connected) == connected
                    && !(interface.flags() & QNetworkInterface::IsLoopBack)) {
                    names->append(interface.name());
                }
            }
            return true;
        }
    };

} // namespace

HostResolver& hostResolver()
{
    return Overridable<HostResolver, SystemHostResolver>::get();
}

void setHostResolver(HostResolver* resolver)
{
    Overridable<HostResolver, SystemHostResolver>::set(resolver);
}

} // namespace platform
