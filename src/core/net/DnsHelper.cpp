/*
 * Checks that configured host names resolve to their expected IPv4 addresses and, on the first
 * mismatch, asks nmcli to add a resolver to each connected device. dns_self_check_setup reads the
 * settings and runs the check once. When the switch is off, the repair only logs its command.
 */
#include "DnsHelper.h"

#include <QDebug>
#include <QHostAddress>

#include "AppSetting.h"
#include "HostResolver.h"
#include "ProcessLauncher.h"

const char* const DnsHelper::DEFAULT_RESOLVER = "223.5.5.5";

namespace {

QString configValue(const char* key)
{
    // Reads the "TV" group of the cached settings and trims the value, so a value of only spaces
    // counts as missing.
    return AppSetting::instance()->GetCacheValue(QStringLiteral("TV"), QString::fromLatin1(key)).trimmed();
}

bool isIPv4(const QString& text)
{
    QHostAddress address;
    // The address must print back as exactly the given text, so plain dotted IPv4 passes but IPv6
    // does not, nor does any form Qt parses but writes differently.
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol
        && address.toString() == text;
}

} // namespace

DnsHelper::DnsHelper(const QString& resolverAddress, bool repairEnabled)
    : m_resolver(resolverAddress)
    , m_repairEnabled(repairEnabled)
{
}

bool DnsHelper::checkHostsAndRepair(const QMap<QString, QString>& hosts)
{
    for (auto it = hosts.constBegin(); it != hosts.constEnd(); ++it) {
        // A fresh list for each host, because ResolveIPv4 appends.
        QStringList addresses;
        ResolveIPv4(it.key(), &addresses);
        if (addresses.isEmpty()) {
            qWarning().noquote() << "DnsHelper: host" << it.key() << "does not resolve; the network settings are kept";
            return false;
        }
        if (!addresses.contains(it.value())) {
            qWarning().noquote() << "DnsHelper: host" << it.key() << "resolves to" << addresses.join(QLatin1Char(','))
                                 << "instead of" << it.value();
            // The repair runs at most once per check, and later hosts are not looked at. False is
            // returned whether or not the repair ran.
            AddAliDnsserverToUsingNet();
            return false;
        }
    }
    return true;
}

int DnsHelper::ResolveIPv4(const QString& host, QStringList* addresses)
{
    if (addresses) {
        addresses->append(platform::hostResolver().resolveIPv4(host));
    }
    return 1;
}

int DnsHelper::AddAliDnsserverToUsingNet()
{
    QStringList names;
    if (!platform::hostResolver().connectedInterfaces(&names)) {
        qWarning() << "DnsHelper: the network connections cannot be listed";
        return 0;
    }
    for (const QString& name : names) {
        qDebug().noquote() << "will add ali dns server on net_name:" << name;
        AddAliDnsserverViaCmd(name);
        qDebug().noquote() << "added ali dns server on net_name:" << name;
    }
    return 0;
}

void DnsHelper::AddAliDnsserverViaCmd(const QString& name)
{
    // The resolver is checked per device, so an invalid resolver stops every command and logs one
    // warning per device.
    if (!isIPv4(m_resolver)) {
        qWarning().noquote() << "DnsHelper: no valid resolver address configured:" << m_resolver;
        return;
    }
    const QString program = QStringLiteral("nmcli");
    const QStringList arguments
        = { QStringLiteral("device"), QStringLiteral("modify"), name, QStringLiteral("+ipv4.dns"), m_resolver };
    if (!m_repairEnabled) {
        qWarning().noquote() << "DnsHelper: the DNS repair is off (DNS_Repair_On); it would run:" << program
                             << arguments.join(QLatin1Char(' '));
        return;
    }
    // True only means nmcli was started; its exit status is not read.
    if (platform::processLauncher().startDetached(program, arguments)) {
        qDebug().noquote() << "ALi DNS 设置成功";
    } else {
        qDebug().noquote() << "filed:ALi DNS 设置失败";
    }
}

void dns_self_check_setup()
{
    QMap<QString, QString> hosts;
    const char* const keys[][2] = { { "DNS_Check_Host1", "DNS_Check_IP1" }, { "DNS_Check_Host2", "DNS_Check_IP2" } };
    for (const auto& key : keys) {
        const QString host = configValue(key[0]);
        const QString address = configValue(key[1]);
        // With no complete pair the map is empty, and the check returns true without a lookup. The
        // same host in both pairs keeps the second address.
        if (!host.isEmpty() && !address.isEmpty()) {
            hosts.insert(host, address);
        }
    }
    const QString resolver = configValue("DNS_Resolver");
    // Only the exact text "1" turns the repair on. An empty DNS_Resolver falls back to
    // DEFAULT_RESOLVER.
    DnsHelper helper(resolver.isEmpty() ? QString::fromLatin1(DnsHelper::DEFAULT_RESOLVER) : resolver,
        configValue("DNS_Repair_On") == QLatin1String("1"));
    // The result is dropped; the outcome shows only in the log.
    helper.checkHostsAndRepair(hosts);
}
