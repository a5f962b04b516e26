#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// A self-check of name resolution: resolves the service's host names and compares their
// addresses with the expected ones. When a host definitely resolves to other addresses, the
// repair adds a public DNS resolver to every connected network connection.
//
// The repair changes the machine's network settings only when it is switched on (config.ini
// key "DNS_Repair_On" = "1"); otherwise it writes to the log what it would run. A host that does
// not resolve at all (offline, no network yet) is reported but never repaired: that is not a
// wrong answer. Blocks the calling thread for the lookups.
class DnsHelper
{
public:
    static const char* const DEFAULT_RESOLVER;

    explicit DnsHelper(const QString& resolverAddress = QString::fromLatin1(DEFAULT_RESOLVER),
        bool repairEnabled = false);

    // Checks the hosts in key order (host name -> expected dotted IPv4 address) and stops at the
    // first host that fails. True when every host resolved to a list holding its address.
    bool checkHostsAndRepair(const QMap<QString, QString>& hosts);

    // Appends the host's IPv4 addresses to addresses, in resolver order. Always 1.
    int ResolveIPv4(const QString& host, QStringList* addresses);

    // Runs the repair on every connected connection. Always 0; with the connection list
    // unavailable nothing is changed.
    int AddAliDnsserverToUsingNet();

    // Adds the resolver to one connection (NetworkManager: "nmcli device modify <name>
    // +ipv4.dns <resolver>", which lasts until the connection is next activated), without
    // waiting for the command's outcome.
    void AddAliDnsserverViaCmd(const QString& name);

private:
    QString m_resolver;
    bool m_repairEnabled;
};

// Builds the host table from config.ini ("DNS_Check_Host1"/"DNS_Check_IP1",
// "DNS_Check_Host2"/"DNS_Check_IP2", the resolver "DNS_Resolver" and the switch
// "DNS_Repair_On") and runs the check. Entries without a host or address are left out.
void dns_self_check_setup();
