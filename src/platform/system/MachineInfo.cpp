/*
 * Collects the facts the machine identity is built from on Linux: the host name from gethostname,
 * the first IPv4 address the resolver gives for a name, the CPUID leaf 1 registers on x86, and
 * flags for each Qt network interface. The implementation is reached only through
 * machineInfoSource(), which returns an installed override or else one process-wide default
 * instance. setMachineInfoSource swaps that override. The implementation has no fields, so its
 * calls share no state and need no particular order.
 */
#include "MachineInfo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>

#include "Overridable.h"

namespace platform {

namespace {

class LinuxMachineInfoSource final : public MachineInfoSource
{
public:
    QString hostName() override
    {
        // The buffer starts zeroed, and one byte less than its size is passed, so the last byte
        // stays NUL even when gethostname cuts a long name short.
        char name[256] = {};
        if (::gethostname(name, sizeof(name) - 1) != 0) {
            return QString();
        }
        return QString::fromLocal8Bit(name);
    }

    QString firstIPv4OfHost(const QString& name) override
    {
        // An empty name gives an empty result without asking the resolver.
        if (name.isEmpty()) {
            return QString();
        }
        addrinfo hints = {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM; // one entry per address instead of one per socket type
        addrinfo* results = nullptr;
        // A failed lookup and an empty result list both give empty text; of a successful lookup
        // only the first entry is used.
        if (::getaddrinfo(name.toLocal8Bit().constData(), nullptr, &hints, &results) != 0 || !results) {
            return QString();
        }
        QString address;
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
        char text[INET_ADDRSTRLEN] = {};
        // The pointer cast above is read only after the entry's family is confirmed IPv4; a failed
        // conversion leaves the address empty.
        if (results->ai_family == AF_INET && ::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof(text))) {
            address = QString::fromLatin1(text);
        }
        ::freeaddrinfo(results);
        return address;
    }

    bool cpuSignature(unsigned* eax, unsigned* edx) override
    {
#if defined(__i386__) || defined(__x86_64__)
        unsigned a = 0;
        unsigned b = 0;
        unsigned c = 0;
        unsigned d = 0;
        // __get_cpuid returns 0 when the processor does not offer leaf 1; eax and edx are then
        // left untouched.
        if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
            return false;
        }
        *eax = a;
        *edx = d;
        return true;
#else
        // On other architectures the outputs are left untouched and the call always fails.
        Q_UNUSED(eax)
        Q_UNUSED(edx)
        return false;
#endif
    }

    QString netbiosMac() override { return QString(); }

    // Every Qt interface gives a record, loopback and down ones included; only flags are copied,
    // so the caller does the filtering.
    QList<InterfaceInfo> interfaces() override
    {
        QList<InterfaceInfo> records;
        const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface& netInterface : all) {
            const QNetworkInterface::InterfaceFlags flags = netInterface.flags();
            InterfaceInfo record;
            record.hardwareAddress = netInterface.hardwareAddress();
            record.up = flags.testFlag(QNetworkInterface::IsUp);
            record.running = flags.testFlag(QNetworkInterface::IsRunning);
            record.canBroadcast = flags.testFlag(QNetworkInterface::CanBroadcast);
            record.canMulticast = flags.testFlag(QNetworkInterface::CanMulticast);
            record.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
            const QList<QNetworkAddressEntry> entries = netInterface.addressEntries();
            // One IPv4 entry is enough for the flag, so the search stops there.
            for (const QNetworkAddressEntry& entry : entries) {
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                    record.hasIPv4 = true;
                    break;
                }
            }
            records.append(record);
        }
        return records;
    }
};

} // namespace

MachineInfoSource& machineInfoSource()
{
    return Overridable<MachineInfoSource, LinuxMachineInfoSource>::get();
}

void setMachineInfoSource(MachineInfoSource* source)
{
    Overridable<MachineInfoSource, LinuxMachineInfoSource>::set(source);
}

} // namespace platform
