/*
 * Gathers the machine's identity once, in the constructor, from platform::machineInfoSource(). The
 * getters only read the stored texts, and getMachineId joins the processor signature with an
 * adapter address chosen from the interface list.
 */
#include "KZ_IPANDMAC.h"

#include <cstdio>

#include <QList>

#include "CodePage.h"
#include "MachineInfo.h"

namespace {

// Host-side adapters of a common virtual-machine product: they exist on many machines alike and
// so never identify one.
const char* const EXCLUDED_ADAPTERS[] = {"00:50:56:C0:00:01", "00:50:56:C0:00:08"};

bool isExcludedAdapter(const QString& hardwareAddress)
{
    // The match is exact and case-sensitive, so an address counts as excluded only when written in
    // upper case with colons.
    for (const char* excluded : EXCLUDED_ADAPTERS) {
        if (hardwareAddress == QLatin1String(excluded)) {
            return true;
        }
    }
    return false;
}

} // namespace

KZ_IPANDMAC::KZ_IPANDMAC()
{
    platform::MachineInfoSource& source = platform::machineInfoSource();

    // Each step leaves only its own value empty when it fails.
    const QString hostName = source.hostName();
    if (hostName.isEmpty()) {
        // Without a host name there is nothing to resolve, so m_ip stays empty.
        m_computerName = "FenwarUser";
    } else {
        m_computerName = platform::toLocal(hostName);
        m_ip = source.firstIPv4OfHost(hostName).toLatin1();
    }

    m_netbiosMac = source.netbiosMac().toLatin1();

    unsigned eax = 0;
    unsigned edx = 0;
    if (source.cpuSignature(&eax, &edx)) {
        // Two 8-digit fields and the terminator need 17 bytes; edx 1 and eax 2 give
        // "0000000100000002".
        char text[17];
        std::snprintf(text, sizeof(text), "%08X%08X", edx, eax);
        m_cpuId = text;
    }

    // The last qualifying interface wins.
    const QList<platform::InterfaceInfo> interfaces = source.interfaces();
    for (const platform::InterfaceInfo& record : interfaces) {
        if (record.up && record.running && record.canBroadcast && record.canMulticast && !record.loopback
            && !isExcludedAdapter(record.hardwareAddress) && record.hasIPv4) {
            m_adapterMac = record.hardwareAddress;
        }
    }
}

const char* KZ_IPANDMAC::getComputerName() const
{
    return m_computerName.constData();
}

const char* KZ_IPANDMAC::getCpuId() const
{
    return m_cpuId.constData();
}

QString KZ_IPANDMAC::getMachineId() const
{
    // With no qualifying interface m_adapterMac is empty and the NetBIOS text follows the CPU id
    // instead; when both are empty the id is the CPU id alone.
    return QString::fromLatin1(m_cpuId) + (m_adapterMac.isEmpty() ? QString::fromLatin1(m_netbiosMac) : m_adapterMac);
}

const char* KZ_IPANDMAC::getIp() const
{
    return m_ip.constData();
}

const char* KZ_IPANDMAC::getMac() const
{
    return m_netbiosMac.constData();
}
