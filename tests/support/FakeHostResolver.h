#pragma once

#include <mutex>

#include <QMap>
#include <QStringList>

#include "HostResolver.h"

// A HostResolver with set answers that records which hosts were looked up. It installs itself
// as the process-wide resolver for its lifetime.
class FakeHostResolver final : public platform::HostResolver
{
public:
    FakeHostResolver();
    ~FakeHostResolver() override;
    Q_DISABLE_COPY_MOVE(FakeHostResolver)

    void setAddresses(const QString& host, const QStringList& addresses);
    // Connected interface names; setInterfacesUnavailable() makes the list unreadable.
    void setInterfaces(const QStringList& names);
    void setInterfacesUnavailable();
    QStringList lookedUp() const;

    QStringList resolveIPv4(const QString& host) override;
    bool connectedInterfaces(QStringList* names) override;

private:
    mutable std::mutex m_mutex;
    QMap<QString, QStringList> m_addresses;
    QStringList m_interfaces;
    bool m_interfacesAvailable = true;
    QStringList m_lookedUp;
};
