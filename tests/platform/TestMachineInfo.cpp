/*
 * Checks the process-wide machine information source against Qt's own view of the system: the host
 * name, name lookup, the list of interfaces and, on x86, the CPU signature. The last test shows
 * that setMachineInfoSource installs a replacement, which machineInfoSource returns until nullptr
 * restores the default.
 */
#include <gtest/gtest.h>

#include <QNetworkInterface>
#include <QSysInfo>

#include "MachineInfo.h"

using platform::machineInfoSource;

TEST(MachineInfo, HostNameIsTheSystemHostName)
{
    EXPECT_EQ(machineInfoSource().hostName(), QSysInfo::machineHostName());
}

TEST(MachineInfo, ResolvesToTheFirstIPv4Address)
{
    platform::MachineInfoSource& source = machineInfoSource();
    EXPECT_EQ(source.firstIPv4OfHost(QStringLiteral("localhost")), QStringLiteral("127.0.0.1"));
    // A literal IPv4 address comes back as given, and an empty host gives an empty result.
    EXPECT_EQ(source.firstIPv4OfHost(QStringLiteral("10.1.2.3")), QStringLiteral("10.1.2.3"));
    EXPECT_TRUE(source.firstIPv4OfHost(QString()).isEmpty());
}

TEST(MachineInfo, NoNetbiosOnLinux)
{
    EXPECT_TRUE(machineInfoSource().netbiosMac().isEmpty());
}

#if defined(__i386__) || defined(__x86_64__)
TEST(MachineInfo, CpuSignatureOnX86)
{
    unsigned eax = 0;
    unsigned edx = 0;
    ASSERT_TRUE(machineInfoSource().cpuSignature(&eax, &edx));
    EXPECT_NE(eax, 0u); // stepping, model and family are never all zero
    EXPECT_NE(edx & 1u, 0u); // every x86-64 processor has an FPU
}
#endif

TEST(MachineInfo, InterfacesMirrorTheSystemList)
{
    const QList<platform::InterfaceInfo> records = machineInfoSource().interfaces();
    const QList<QNetworkInterface> system = QNetworkInterface::allInterfaces();
    // Records are compared index by index, so the source must keep the system's order as well as
    // its count.
    ASSERT_EQ(records.size(), system.size());
    bool sawLoopback = false;
    for (int i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].hardwareAddress, system[i].hardwareAddress());
        // At least one loopback interface must be present, and it must be up with an IPv4 address.
        if (records[i].loopback) {
            sawLoopback = true;
            EXPECT_TRUE(records[i].up);
            EXPECT_TRUE(records[i].hasIPv4);
        }
    }
    EXPECT_TRUE(sawLoopback);
}

namespace {

// A fixed source whose only answer that differs from empty or false is the host name fake.
class NamedSource final : public platform::MachineInfoSource
{
public:
    QString hostName() override { return QStringLiteral("fake"); }
    QString firstIPv4OfHost(const QString&) override { return QString(); }
    bool cpuSignature(unsigned*, unsigned*) override { return false; }
    QString netbiosMac() override { return QString(); }
    QList<platform::InterfaceInfo> interfaces() override { return {}; }
};

} // namespace

TEST(MachineInfo, OverrideReplacesAndRestoresTheSource)
{
    NamedSource fake;
    platform::setMachineInfoSource(&fake);
    EXPECT_EQ(machineInfoSource().hostName(), QStringLiteral("fake"));
    platform::setMachineInfoSource(nullptr);
    // After the reset, machineInfoSource must no longer return the fake, which is destroyed when
    // the test ends.
    EXPECT_NE(&machineInfoSource(), static_cast<platform::MachineInfoSource*>(&fake));
}
