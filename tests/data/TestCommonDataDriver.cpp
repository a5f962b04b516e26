/*
 * Exercises CommonDataDriver: building the client id, reporting the OS name and word size, saving
 * the machine identity into the shared kv_user_setting table, rewriting the load-time record
 * archive, appending pipeline log entries, and finding IP and MAC texts. The fake OS, machine and
 * network sources are plain locals or fixture members, and the driver reads whatever they hold at
 * the moment of each call, so a test can change a fake between calls. File-based tests point
 * g_dataDir at a temporary folder through TemporaryDataFolder. The settings tests read results
 * back straight from the table through storedSettings.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/resource.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTime>
#include <QVariant>

#include "CommonDataDriver.h"
#include "FakeMachineInfoSource.h"
#include "FakeNetworkAdapterSource.h"
#include "FakeOsInfo.h"
#include "KZ_Stting.h"
#include "LocalStore.h"
#include "LocalStoreDataDriver.h"
#include "ProcessGlobals.h"
#include "SharedStore.h"

namespace {

// Collects every key/value row of kv_user_setting through the shared store; a failed query gives
// an empty map, and a key met twice keeps the last value read.
QMap<QString, QString> storedSettings()
{
    QMap<QString, QString> rows;
    QSqlQuery query;
    if (sharedStore()->store()->QueryPrepared(&query, QStringLiteral("select key,value from kv_user_setting"), {})) {
        while (query.next()) {
            rows.insert(query.value(0).toString(), query.value(1).toString());
        }
    }
    return rows;
}

// Points g_dataDir at a fresh folder for the life of the object.
class TemporaryDataFolder
{
public:
    // Both members are built in declaration order before this body runs, so m_saved holds the old
    // g_dataDir before it is overwritten; the trailing slash gives g_dataDir the same form the
    // DataDriver fixture sets.
    TemporaryDataFolder()
        : m_saved(g_dataDir)
    {
        g_dataDir = m_dir.path() + QLatin1Char('/');
    }
    // The temporary directory member is destroyed after this body, so g_dataDir stops naming the
    // folder before the folder is removed.
    ~TemporaryDataFolder() { g_dataDir = m_saved; }
    // A copy would restore g_dataDir twice and share one folder, so copying and moving are ruled
    // out.
    Q_DISABLE_COPY_MOVE(TemporaryDataFolder)

    bool isValid() const { return m_dir.isValid(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    // Must stay declared before m_saved, since initialization follows declaration order and the
    // constructor relies on it.
    QTemporaryDir m_dir;
    QString m_saved;
};

// An unreadable file yields the text "<missing>", so a comparison against expected contents fails
// instead of matching an empty expectation.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A short write counts as failure, not only a failed open.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Builds one fake interface from a MAC text and its address entries.
platform::InterfaceAddresses makeInterface(const QString& mac, QList<platform::InterfaceEntry> entries)
{
    platform::InterfaceAddresses netInterface;
    netInterface.hardwareAddress = mac;
    netInterface.entries = std::move(entries);
    return netInterface;
}

// The MAC here is raw bytes; the driver prints them as upper-case hex joined by colons, so
// 0a00000000ab comes out as "0A:00:00:00:00:AB". Every address gets a /24 mask.
platform::AdapterRecord makeAdapter(const QByteArray& mac, const QString& gateway, const QStringList& ips)
{
    platform::AdapterRecord adapter;
    adapter.name = QStringLiteral("eth");
    adapter.hardwareAddress = mac;
    adapter.gateway = gateway;
    for (const QString& ip : ips) {
        adapter.addresses.append({ ip, QStringLiteral("255.255.255.0") });
    }
    return adapter;
}

} // namespace

// The id is "@C++", the version divided by 100 (126400 and 126499 both give 1264), a bar, then the
// CPU id, and the whole string is cut to 1024 bytes.
TEST(CommonDataDriver, ClientIdIsVersionAndCpuIdCutAt1024Bytes)
{
    EXPECT_EQ(CommonDataDriver::MakeClientId(126400, "BFEBFBFF000906EA"), "@C++1264|BFEBFBFF000906EA");
    EXPECT_EQ(CommonDataDriver::MakeClientId(126499, ""), "@C++1264|");

    const std::string longCpuId(1016, 'C'); // 9 bytes of prefix + 1016 = 1025
    const std::string clientId = CommonDataDriver::MakeClientId(126400, longCpuId);
    // 9 + 1016 = 1025 bytes, one over the limit, so exactly one 'C' is dropped, leaving 1015.
    EXPECT_EQ(clientId.size(), 1024u);
    EXPECT_EQ(clientId, "@C++1264|" + std::string(1015, 'C'));
}

// The name is "Linux_" and the release, with "_id" and "_versionId" added only when those are
// non-empty; the bits are 64 for x86_64 and aarch64, 32 for i686, and 0 for an empty machine.
TEST(CommonDataDriver, OsNameAndBitsFromTheSystemVersion)
{
    const struct
    {
        const char* release;
        const char* machine;
        const char* id;
        const char* versionId;
        const char* name;
        int bits;
    } cases[] = {
        { "6.1.0-18-amd64", "x86_64", "debian", "12", "Linux_6.1.0-18-amd64_debian_12", 64 },
        { "5.10.0", "aarch64", "arch", "", "Linux_5.10.0_arch", 64 },
        { "4.19.0-686", "i686", "", "", "Linux_4.19.0-686", 32 },
        { "", "", "", "", "Linux_", 0 },
    };
    FakeOsInfo os;
    CommonDataDriver driver;
    for (const auto& row : cases) {
        os.setVersion({ QString::fromLatin1(row.release),
            QString::fromLatin1(row.machine),
            QString::fromLatin1(row.id),
            QString::fromLatin1(row.versionId) });
        // Filling the buffer with "previous" shows that even a short result such as "Linux_"
        // replaces the old text.
        char buffer[1025] = "previous";
        int bits = -1;
        // A return of 0 marks success; the failure case below returns 1.
        EXPECT_EQ(driver.GetOsNameAndBits(buffer, &bits), 0);
        EXPECT_STREQ(buffer, row.name);
        EXPECT_EQ(bits, row.bits) << row.machine;
    }

    // A name longer than the buffer allows is cut at 1023 bytes.
    os.setVersion({ QString(2000, QLatin1Char('r')), QStringLiteral("x86_64"), QString(), QString() });
    char buffer[1025];
    int bits = 0;
    ASSERT_EQ(driver.GetOsNameAndBits(buffer, &bits), 0);
    EXPECT_EQ(std::string(buffer).size(), 1023u);

    // A failed query leaves both outputs as they were.
    os.setFailure(38);
    char untouched[1025] = "previous";
    bits = 7;
    EXPECT_EQ(driver.GetOsNameAndBits(untouched, &bits), 1);
    EXPECT_STREQ(untouched, "previous");
    EXPECT_EQ(bits, 7);
}

// Each test needs the shared store already connected and starts from an empty kv_user_setting
// table, so rows from earlier tests cannot leak in. Left untouched, the fake machine and OS give
// the values the first test expects: debian 12 on x86_64, CPU id BFEBFBFF000906EA and host
// printhost.
class CommonDataDriverIdentityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sharedStore()->store()->isConnected());
        ASSERT_TRUE(sharedStore()->ClearTable(QStringLiteral("kv_user_setting")));
    }

    FakeMachineInfoSource m_machine;
    FakeOsInfo m_os;
};

TEST_F(CommonDataDriverIdentityTest, PrintIdentityStoresTheIdentityInTheSettings)
{
    // Seeds three identity keys that PrintIdentity must overwrite and two unrelated keys it must
    // keep.
    QMap<QString, QString> before = { { QStringLiteral("s_ipMac"), QStringLiteral("AA-BB") },
        { QStringLiteral("LANmemberNumber"), QStringLiteral("7") },
        { QStringLiteral("IOS_W"), QStringLiteral("32") },
        { QStringLiteral("s_lasteml"), QStringLiteral("kept@x.y") },
        { QStringLiteral("isAutoLogin"), QStringLiteral("1") } };
    ASSERT_TRUE(sharedStore()->SaveKvUserSettings(&before));

    CommonDataDriver driver;
    // No setting record exists until PrintIdentity loads one.
    EXPECT_EQ(driver.GetSettingRecord(), nullptr);
    // The report is bracketed by two readings in milliseconds since midnight, so the start time it
    // records can be checked to fall between them.
    const int earliest = QTime::currentTime().msecsSinceStartOfDay();
    driver.PrintIdentity();
    const int latest = QTime::currentTime().msecsSinceStartOfDay();

    const QMap<QString, QString> rows = storedSettings();
    EXPECT_EQ(rows.value(QStringLiteral("s_IOS")), QStringLiteral("Linux_6.1.0-18-amd64_debian_12"));
    EXPECT_EQ(rows.value(QStringLiteral("IOS_W")), QStringLiteral("64"));
    // The member number stored earlier as 7 comes back as 1, and IOS_W changes from 32 to 64.
    EXPECT_EQ(rows.value(QStringLiteral("LANmemberNumber")), QStringLiteral("1"));
    // value() also returns an empty string for an absent key, so this passes whether the key was
    // written empty or left out.
    EXPECT_EQ(rows.value(QStringLiteral("s_ipMac")), QString(QLatin1String("")));
    // The rest of the settings was loaded before saving, so it is kept.
    EXPECT_EQ(rows.value(QStringLiteral("s_lasteml")), QStringLiteral("kept@x.y"));
    EXPECT_EQ(rows.value(QStringLiteral("isAutoLogin")), QStringLiteral("1"));

    // The returned record belongs to the driver; its address is compared after the second report.
    KZ_Stting* record = driver.GetSettingRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->getIOS(), "Linux_6.1.0-18-amd64_debian_12");
    EXPECT_TRUE(record->isAutoLogin());

    EXPECT_EQ(driver.GetClientId(), "@C++1264|BFEBFBFF000906EA");
    EXPECT_EQ(driver.GetComputerName(), "printhost");
    EXPECT_EQ(driver.GetIpText(), "");
    EXPECT_EQ(driver.GetSecondIpText(), "");
    // If the clock passed midnight during the call, latest is below earliest and the range means
    // nothing, so the check is skipped.
    if (latest >= earliest) { // not across midnight
        EXPECT_GE(driver.GetStartTimeOfDay(), earliest);
        EXPECT_LE(driver.GetStartTimeOfDay(), latest);
    }

    // RestoreClientId brings back the id PrintIdentity computed, undoing SetClientId.
    driver.SetClientId("other");
    driver.RestoreClientId();
    EXPECT_EQ(driver.GetClientId(), "@C++1264|BFEBFBFF000906EA");

    // A second report keeps the record the rest of the program already holds.
    driver.PrintIdentity();
    EXPECT_EQ(driver.GetSettingRecord(), record);
}

// An OS query failure, no CPU id and an empty host name are stored as "Unknow_OS" (spelled as
// stored), word size 0, a client id with an empty CPU part, and a fixed default computer name.
TEST_F(CommonDataDriverIdentityTest, UnreadableOsVersionStoresDefinedValues)
{
    m_os.setFailure(5);
    m_machine.setNoCpuid();
    m_machine.setHostName(QString());

    CommonDataDriver driver;
    driver.PrintIdentity();

    const QMap<QString, QString> rows = storedSettings();
    EXPECT_EQ(rows.value(QStringLiteral("s_IOS")), QStringLiteral("Unknow_OS"));
    EXPECT_EQ(rows.value(QStringLiteral("IOS_W")), QStringLiteral("0"));
    EXPECT_EQ(driver.GetClientId(), "@C++1264|");
    EXPECT_EQ(driver.GetComputerName(), "FenwarUser");
}

// m_folder is declared before m_driver, so the driver is built while g_dataDir already names the
// temporary folder and is destroyed before the folder restores it.
class LoadTimeRecordFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    // The record file sits directly inside the data folder.
    QString path() const { return m_folder.filePath(QStringLiteral("loadtime.kz")); }

    TemporaryDataFolder m_folder;
    CommonDataDriver m_driver;
};

TEST_F(LoadTimeRecordFileTest, RewriteKeepsTheValuesAndSetsTheFlag)
{
    // A file with three values gains the fourth.
    ASSERT_TRUE(writeFile(path(), "22 serialization::archive 14 1700000000 3 5 a b c"));
    // Passing true appends " 1" and a newline; the call after it replaces that 1 with 0 instead of
    // adding a fifth value.
    EXPECT_TRUE(m_driver.RewriteLoadTimeRecord(true));
    EXPECT_EQ(readFile(path()), QByteArray("22 serialization::archive 14 1700000000 3 5 a b c 1\n"));

    // A file with all four values gets the new flag.
    EXPECT_TRUE(m_driver.RewriteLoadTimeRecord(false));
    EXPECT_EQ(readFile(path()), QByteArray("22 serialization::archive 14 1700000000 3 5 a b c 0\n"));

    // A file that Boost 1.74 wrote is read too and written back in the version-14 form.
    ASSERT_TRUE(writeFile(path(), "22 serialization::archive 18 -4 0 0  1\n"));
    EXPECT_TRUE(m_driver.RewriteLoadTimeRecord(true));
    // Only the version number changes, from 18 to 14; the rest of the text, double blank included,
    // comes back as it was, with the flag 1 as asked.
    EXPECT_EQ(readFile(path()), QByteArray("22 serialization::archive 14 -4 0 0  1\n"));
}

TEST_F(LoadTimeRecordFileTest, MissingFileIsNotCreated)
{
    // With no record file the rewrite still reports success, but writes nothing.
    EXPECT_TRUE(m_driver.RewriteLoadTimeRecord(true));
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(LoadTimeRecordFileTest, DamagedFileFailsAndStaysAsItWas)
{
    const QByteArray damaged = "22 serialization::archive 14 1 2 40 short";
    ASSERT_TRUE(writeFile(path(), damaged));
    // An archive that cannot be read in full makes the rewrite return false and leaves the bytes
    // as they were.
    EXPECT_FALSE(m_driver.RewriteLoadTimeRecord(true));
    EXPECT_EQ(readFile(path()), damaged);
}

TEST_F(LoadTimeRecordFileTest, FailedWriteKeepsTheOldFile)
{
    const QByteArray original = "22 serialization::archive 14 1 2 3 abc";
    ASSERT_TRUE(writeFile(path(), original));

    // A file-size limit below the new archive's size makes the write fail, whoever runs the
    // test (a read-only folder would not stop root).
    rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, going past the file-size limit makes the write fail with an error
    // instead of ending the test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Eight bytes is well below the size of the rewritten archive, so the write cannot complete.
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool rewritten = m_driver.RewriteLoadTimeRecord(true);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(rewritten);
    EXPECT_EQ(readFile(path()), original);
    // The folder must hold only the record file, so the failed write leaves no extra file behind.
    EXPECT_EQ(QDir(QFileInfo(path()).path()).entryList(QDir::Files), QStringList { QStringLiteral("loadtime.kz") });
}

// Each entry is a time stamp line followed by the text line, both ending in CR LF; two entries
// make four lines, and the final newline adds an empty fifth piece to the split.
TEST(CommonDataDriver, PipelineLogEntriesAreAppended)
{
    TemporaryDataFolder folder;
    ASSERT_TRUE(folder.isValid());
    CommonDataDriver driver;
    // Non-ASCII text must reach the file byte for byte as its UTF-8 form.
    driver.AppendPipelineLog("job 1 打印");
    driver.AppendPipelineLog("job 2");

    const QByteArray log = readFile(folder.filePath(QStringLiteral("LOG_TEXT/pipelinelist.kz")));
    const QList<QByteArray> lines = log.split('\n');
    ASSERT_EQ(lines.size(), 5) << log.constData();
    // The stamp line is trimmed because it ends in '\r'.
    const QString stamp = QString::fromUtf8(lines[0]).trimmed();
    EXPECT_TRUE(QDateTime::fromString(stamp, QStringLiteral("MM-dd hh:mm:ss:zzz")).isValid()) << stamp.toStdString();
    EXPECT_EQ(lines[1], QByteArray("job 1 打印\r"));
    EXPECT_EQ(lines[3], QByteArray("job 2\r"));
}

// The first lookup runs with no fake source; the second uses a fake whose only interface is
// loopback with an all-zero MAC, and neither gives a MAC.
TEST(CommonDataDriver, LoopbackHasNoMac)
{
    CommonDataDriver driver;
    EXPECT_EQ(driver.GetMacOfIp("127.0.0.1"), "");

    FakeNetworkAdapterSource network;
    network.setInterfaces({ makeInterface(QStringLiteral("00:00:00:00:00:00"),
        { FakeNetworkAdapterSource::ipv4Entry(
            QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0"), QStringLiteral("127.255.255.255")) }) });
    EXPECT_EQ(driver.GetMacOfIp("127.0.0.1"), "");
    EXPECT_EQ(driver.GetFirstMac(), "");
}

TEST(CommonDataDriver, MacLookupsSkipUnusableEntries)
{
    FakeNetworkAdapterSource network;
    platform::InterfaceEntry ipv6;
    ipv6.ip = QStringLiteral("fe80::1");
    ipv6.netmask = QStringLiteral("ffff:ffff:ffff:ffff::");
    const QString mask = QStringLiteral("255.255.255.0");
    network.setInterfaces({
        makeInterface(QStringLiteral("00:00:00:00:00:00"),
            { FakeNetworkAdapterSource::ipv4Entry(QStringLiteral("10.0.0.1"), mask, QStringLiteral("10.0.0.255")) }),
        makeInterface(QStringLiteral("02:00:00:00:00:01"),
            { ipv6, // not IPv4
                FakeNetworkAdapterSource::ipv4Entry(QStringLiteral("10.8.0.2"), mask, QString()), // point-to-point
                FakeNetworkAdapterSource::ipv4Entry(
                    QStringLiteral("10.9.0.2"), QStringLiteral("0.0.0.0"), QStringLiteral("10.9.0.255")) }),
        makeInterface(QStringLiteral("02:00:00:00:00:02"),
            { FakeNetworkAdapterSource::ipv4Entry(
                  QStringLiteral("192.168.1.20"), mask, QStringLiteral("192.168.1.255")),
                FakeNetworkAdapterSource::ipv4Entry(QStringLiteral("10.0.0.1"), mask, QStringLiteral("10.0.0.255")) }),
    });

    CommonDataDriver driver;
    EXPECT_EQ(driver.GetFirstMac(), "02:00:00:00:00:02");
    EXPECT_EQ(driver.GetMacOfIp("10.0.0.1"), "02:00:00:00:00:02");
    EXPECT_EQ(driver.GetMacOfIp("192.168.1.20"), "02:00:00:00:00:02");
    EXPECT_EQ(driver.GetMacOfIp("10.8.0.2"), "");
    EXPECT_EQ(driver.GetMacOfIp("10.9.0.2"), "");
    EXPECT_EQ(driver.GetMacOfIp("192.168.1.2"), "");
}

TEST(CommonDataDriver, IpAndMacFromAdaptersWithAGateway)
{
    FakeNetworkAdapterSource network;
    network.setAdapters({
        makeAdapter(QByteArray::fromHex("0a0000000001"), QStringLiteral("0.0.0.0"), { QStringLiteral("172.16.0.9") }),
        makeAdapter(QByteArray::fromHex("0a00000000ab"),
            QStringLiteral("192.168.1.1"),
            { QStringLiteral("0.0.0.0"),
                QStringLiteral("127.0.0.1"),
                QStringLiteral("1.2"),
                QStringLiteral("192.168.1.20"),
                QStringLiteral("192.168.1.21") }),
        makeAdapter(QByteArray::fromHex("0a00000000cd"),
            QStringLiteral("10.0.0.1"),
            { QStringLiteral("10.0.0.100"), QStringLiteral("10.100.100.10"), QStringLiteral("10.0.0.101") }),
    });

    CommonDataDriver driver;
    // The outputs start as "stale" to show that the call overwrites them.
    std::string ip = "stale";
    std::string mac = "stale";
    EXPECT_TRUE(driver.GetIpAndMac(&ip, &mac));
    // "10.100.100.10" would make the joined text 50 characters long; a shorter one still fits.
    EXPECT_EQ(ip, "192.168.1.20|192.168.1.21|10.0.0.100|10.0.0.101");
    // Only the two adapters that gave addresses add a MAC, joined by a bar.
    EXPECT_EQ(mac, "0A:00:00:00:00:AB|0A:00:00:00:00:CD");

    // No adapter with a gateway: the table was read, so the result is still true.
    network.setAdapters({ makeAdapter(
        QByteArray::fromHex("0a0000000001"), QStringLiteral("0.0.0.0"), { QStringLiteral("172.16.0.9") }) });
    network.setInterfaces({ makeInterface(QStringLiteral("02:00:00:00:00:02"),
        { FakeNetworkAdapterSource::ipv4Entry(
            QStringLiteral("172.16.0.9"), QStringLiteral("255.255.0.0"), QStringLiteral("172.16.255.255")) }) });
    // When no adapter has a gateway, the IP text is empty and the MAC comes from the interface
    // list instead.
    EXPECT_TRUE(driver.GetIpAndMac(&ip, &mac));
    EXPECT_EQ(ip, "");
    EXPECT_EQ(mac, "02:00:00:00:00:02"); // the first usable interface
    EXPECT_EQ(driver.GetBroadcastText(), "");
}

// With the adapter table unreadable and no interfaces, the call returns false and both outputs
// stay empty.
TEST(CommonDataDriver, IpAndMacFallBackToTheInterfaceList)
{
    FakeNetworkAdapterSource network;
    network.setTableUnreadable();
    CommonDataDriver driver;
    std::string ip;
    std::string mac;
    EXPECT_FALSE(driver.GetIpAndMac(&ip, &mac));
    EXPECT_EQ(ip, "");
    EXPECT_EQ(mac, "");

    const QString mask = QStringLiteral("255.255.255.0");
    network.setInterfaces({
        makeInterface(QStringLiteral("02:00:00:00:00:01"),
            { FakeNetworkAdapterSource::ipv4Entry(QStringLiteral("10.0.0.5"), mask, QStringLiteral("10.0.0.255")) }),
        makeInterface(QStringLiteral("02:00:00:00:00:02"),
            { FakeNetworkAdapterSource::ipv4Entry(
                QStringLiteral("192.168.1.20"), mask, QStringLiteral("192.168.1.255")) }),
    });
    // In this fallback the addresses of every interface are joined, while the MAC and broadcast
    // come from the last one listed.
    EXPECT_TRUE(driver.GetIpAndMac(&ip, &mac));
    EXPECT_EQ(ip, "10.0.0.5|192.168.1.20");
    EXPECT_EQ(mac, "02:00:00:00:00:02");
    EXPECT_EQ(driver.GetBroadcastText(), "192.168.1.255");
}
