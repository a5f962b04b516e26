/*
 * Gathers the client's identity and keeps it for the rest of the program. PrintIdentity fills the
 * IP texts, client id and computer name, stamps the start time of day, and loads, updates and
 * saves the settings record that GetSettingRecord hands out afterwards. The other getters and
 * setters only read and write these stored strings, and RestoreClientId goes back to the copy
 * PrintIdentity saved. The MAC lookups share one entry filter over the platform's interface list.
 * GetIpAndMac prefers the adapter table and falls back to that list, and RewriteLoadTimeRecord
 * reads loadtime.kz completely before replacing it through QSaveFile.
 */
#include "CommonDataDriver.h"

#include <cstring>
#include <mutex>

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QString>
#include <QTime>

#include "CodePage.h"
#include "KZ_IPANDMAC.h"
#include "KZ_Stting.h"
#include "LoadTimeRecord.h"
#include "LogData.h"
#include "NetworkAdapterSource.h"
#include "OsInfo.h"
#include "ProcessGlobals.h"

namespace {

// Longest text kept in the identity fields. cutText trims to it, so a 1030-byte computer name
// keeps its first 1024 bytes.
const std::size_t TEXT_LIMIT = 1024; // the texts pass through 1025-byte buffers
// 1023 bytes of name, its terminator and one spare byte, which is the 1025 bytes GetOsNameAndBits
// asks of its caller.
const int OS_NAME_BUFFER_SIZE = 1025;
const int OS_NAME_LIMIT = 1023;
const int IP_TEXT_LIMIT = 50; // the joined IP text stays shorter than this
// Read cap for loadtime.kz. A longer file is read only up to 1 MiB, and parse decides on those
// bytes.
const qint64 LOAD_TIME_SIZE_LIMIT = 1024 * 1024;
// Address reported when none is assigned. The filters below treat it like an empty address.
const QString NO_ADDRESS = QStringLiteral("0.0.0.0");
const QString LOOPBACK_ADDRESS = QStringLiteral("127.0.0.1");
// All-zero hardware address. findMac and GetIpAndMac's fallback skip interfaces that report it.
const QString NO_HARDWARE_ADDRESS = QStringLiteral("00:00:00:00:00:00");

// Progress lines: debug output, written to the log file (on the console only when debugging).
void printLine(const QString& text)
{
    qDebug().noquote() << text;
}

// Counts bytes, not characters.
std::string cutText(const std::string& text)
{
    return text.size() > TEXT_LIMIT ? text.substr(0, TEXT_LIMIT) : text;
}

// An address entry the lookups accept: IPv4 with an address, a netmask and a broadcast
// address, and not the loopback address.
bool isUsableEntry(const platform::InterfaceEntry& entry)
{
    // An entry with a real IP is still rejected when its netmask or broadcast address is empty or
    // 0.0.0.0.
    auto present = [](const QString& address) { return !address.isEmpty() && address != NO_ADDRESS; };
    return entry.ipv4 && present(entry.ip) && present(entry.netmask) && present(entry.broadcast)
        && entry.ip != LOOPBACK_ADDRESS;
}

// The hardware address of the first usable entry whose address is ip, or of the first usable
// entry at all when ip is null.
std::string findMac(const QString& ip)
{
    // Fetches the interface list anew for each lookup.
    const QList<platform::InterfaceAddresses> interfaces = platform::networkAdapterSource().interfaceAddresses();
    for (const platform::InterfaceAddresses& netInterface : interfaces) {
        if (netInterface.hardwareAddress == NO_HARDWARE_ADDRESS) {
            continue;
        }
        for (const platform::InterfaceEntry& entry : netInterface.entries) {
            // A null ip matches the first usable entry; any other ip must match the entry's
            // address exactly.
            if (isUsableEntry(entry) && (ip.isNull() || entry.ip == ip)) {
                // Returns on the first match, so an interface listed earlier wins over a later one
                // with the same IP.
                return netInterface.hardwareAddress.toStdString();
            }
        }
    }
    return std::string();
}

QString hardwareAddressText(const QByteArray& bytes)
{
    // Hex with ':' between bytes, upper-cased: bytes 0x0a 0x1b give "0A:1B". An empty array gives
    // an empty text, which GetIpAndMac skips.
    return QString::fromLatin1(bytes.toHex(':').toUpper());
}

// Adds no leading separator: "" plus "a" gives "a", then "a" plus "b" gives "a|b".
void appendJoined(QString* text, const QString& part)
{
    *text = text->isEmpty() ? part : *text + QLatin1Char('|') + part;
}

} // namespace

CommonDataDriver::CommonDataDriver(QObject* parent)
    : QObject(parent)
{
}

CommonDataDriver::~CommonDataDriver() = default;

void CommonDataDriver::PrintIdentity()
{
    // Takes the version from a temporary KZ_Stting, not from m_settingRecord, which may not exist
    // yet.
    const int versionNumber = KZ_Stting().versionNumber;

    // The report names no address: nothing here looks them up.
    const std::string ipText;
    const std::string macText;
    printLine(QStringLiteral("我的IP是：") + platform::fromLocal(QByteArray::fromStdString(ipText))
        + QStringLiteral("我的MAC是：") + QString::fromStdString(macText));
    // GetStartTimeOfDay returns this value: 09:30:00.250 gives 34200250.
    m_startTimeOfDay = QTime::currentTime().msecsSinceStartOfDay();

    const KZ_IPANDMAC identity;
    // Both IP texts start from the same value. Only the setters can make them differ later.
    m_ipText = cutText(ipText);
    m_secondIpText = cutText(ipText);
    // With version 512 and CPU id "ABC" the id is "@C++5|ABC". The copy in m_savedClientId lets
    // RestoreClientId undo a later SetClientId.
    m_clientId = MakeClientId(versionNumber, identity.getCpuId());
    m_savedClientId = m_clientId;
    m_computerName = cutText(identity.getComputerName());

    // The routine leaves its outputs alone for a version it cannot name, so they start from
    // the values of an unknown system.
    char osName[OS_NAME_BUFFER_SIZE] = "Unknow_OS";
    int bits = 0;
    GetOsNameAndBits(osName, &bits);

    // The record is created once and reused on later calls, so the pointer given out by
    // GetSettingRecord stays valid. Each call still reloads it from storage before the fields are
    // overwritten.
    if (!m_settingRecord) {
        m_settingRecord = std::make_unique<KZ_Stting>();
    }
    m_settingRecord->readsetting();
    m_settingRecord->setIOS(osName);
    m_settingRecord->setIOS_W(bits);
    m_settingRecord->LANmemberNumber = 1;
    m_settingRecord->setIpMac(macText);
    // A failed save is only logged. The in-memory record keeps the new values.
    if (!m_settingRecord->writesetting()) {
        LogData::instance()->WriteLog(QStringLiteral("@CommonDataDriver::PrintIdentity#settings not saved"), 2);
    }
}

KZ_Stting* CommonDataDriver::GetSettingRecord() const
{
    return m_settingRecord.get();
}

int CommonDataDriver::GetStartTimeOfDay() const
{
    return m_startTimeOfDay;
}

int CommonDataDriver::GetVersion() const
{
    return m_dataVersion;
}

void CommonDataDriver::IncreaseVersion()
{
    ++m_dataVersion;
    printLine(QStringLiteral("版本++") + QString::number(m_dataVersion));
}

void CommonDataDriver::ResetVersion(int version)
{
    m_dataVersion = version;
    printLine(QStringLiteral("重置版本") + QString::number(m_dataVersion));
}

std::string CommonDataDriver::GetIpText() const
{
    return m_ipText;
}

std::string CommonDataDriver::GetClientId() const
{
    return m_clientId;
}

std::string CommonDataDriver::GetComputerName() const
{
    return m_computerName;
}

std::string CommonDataDriver::GetSecondIpText() const
{
    return m_secondIpText;
}

std::string CommonDataDriver::GetSpareText() const
{
    return m_spareText;
}

void CommonDataDriver::SetIpText(const std::string& text)
{
    m_ipText = text;
}

void CommonDataDriver::SetClientId(const std::string& text)
{
    m_clientId = text;
}

void CommonDataDriver::SetComputerName(const std::string& text)
{
    m_computerName = text;
}

void CommonDataDriver::SetSecondIpText(const std::string& text)
{
    m_secondIpText = text;
}

void CommonDataDriver::SetSpareText(const std::string& text)
{
    m_spareText = text;
}

void CommonDataDriver::RestoreClientId()
{
    m_clientId = m_savedClientId;
}

std::string CommonDataDriver::GetBroadcastText() const
{
    return m_broadcastText;
}

int CommonDataDriver::GetOsNameAndBits(char* buffer, int* bits)
{
    platform::OsVersion version;
    int error = 0;
    // On failure buffer and *bits are not touched, so callers fill them in first, as PrintIdentity
    // does with its default name and 0.
    if (!platform::osInfo().version(&version, &error)) {
        printLine(QStringLiteral("error ShowVersionInfo:GetVersionEx") + QString::number(error));
        return 1;
    }
    // "Linux_<kernel release>", then the distribution and its version where they are known.
    QString name = QStringLiteral("Linux_") + version.kernelRelease;
    if (!version.distributionId.isEmpty()) {
        name += QLatin1Char('_') + version.distributionId;
        if (!version.distributionVersion.isEmpty()) {
            name += QLatin1Char('_') + version.distributionVersion;
        }
    }
    // The cut leaves room for the terminator. It counts UTF-8 bytes, so a multi-byte character at
    // the end can be split.
    const QByteArray bytes = name.toUtf8().left(OS_NAME_LIMIT);
    std::memcpy(buffer, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    buffer[bytes.size()] = '\0';
    *bits = platform::machineBits(version.machine);
    return 0;
}

std::string CommonDataDriver::MakeClientId(int versionNumber, const std::string& cpuId)
{
    // version / 100 drops the remainder: 199 gives "1" and 99 gives "0".
    return cutText("@C++" + std::to_string(versionNumber / 100) + "|" + cpuId);
}

void CommonDataDriver::AppendPipelineLog(const std::string& text)
{
    // Keeps entries from several threads from interleaving in the file.
    std::lock_guard<std::mutex> locker(m_logLock);
    AppendLogEntry(LogFilePath("/pipelinelist.kz"), QByteArray::fromStdString(text));
}

std::string CommonDataDriver::GetMacOfIp(const std::string& ip) const
{
    return findMac(QString::fromStdString(ip));
}

std::string CommonDataDriver::GetFirstMac() const
{
    return findMac(QString());
}

bool CommonDataDriver::GetIpAndMac(std::string* ip, std::string* mac)
{
    // Both outputs are cleared first, so they are empty on every path that finds nothing.
    ip->clear();
    mac->clear();
    QString ipText;
    QString macText;

    QList<platform::AdapterRecord> adapters;
    // The adapter table wins whenever it can be read, even if it yields no address. The interface
    // list is used only when the table cannot be read.
    if (platform::networkAdapterSource().adapterTable(&adapters)) {
        for (const platform::AdapterRecord& adapter : adapters) {
            if (adapter.gateway == NO_ADDRESS || adapter.gateway.size() <= 4) {
                continue;
            }
            printLine(QStringLiteral("c++获取网关：") + adapter.gateway);
            for (const platform::AdapterAddress& address : adapter.addresses) {
                if (address.ip == NO_ADDRESS || address.ip == LOOPBACK_ADDRESS || address.ip.size() <= 4) {
                    continue;
                }
                printLine(QStringLiteral("c++获取IP：") + address.ip);
                // One hardware address per adapter, however many of its addresses pass.
                const QString adapterMac = hardwareAddressText(adapter.hardwareAddress);
                // macText is split again on each pass, so two IPs on one adapter add its MAC only
                // once.
                if (!adapterMac.isEmpty() && !macText.split(QLatin1Char('|')).contains(adapterMac)) {
                    appendJoined(&macText, adapterMac);
                }
                QString joined = ipText;
                appendJoined(&joined, address.ip);
                if (joined.size() < IP_TEXT_LIMIT) {
                    ipText = joined;
                }
            }
        }
        printLine(QStringLiteral("c++获取IP：") + ipText);
        if (macText.isEmpty()) {
            const std::string found
                = ipText.isEmpty() ? GetFirstMac() : GetMacOfIp(ipText.section(QLatin1Char('|'), 0, 0).toStdString());
            macText = QString::fromStdString(found);
        }
        *ip = ipText.toStdString();
        *mac = macText.toStdString();
        return true;
    }

    // Without the adapter table the interface list answers, with the lookups' filters.
    bool found = false;
    const QList<platform::InterfaceAddresses> interfaces = platform::networkAdapterSource().interfaceAddresses();
    for (const platform::InterfaceAddresses& netInterface : interfaces) {
        if (netInterface.hardwareAddress == NO_HARDWARE_ADDRESS) {
            continue;
        }
        for (const platform::InterfaceEntry& entry : netInterface.entries) {
            if (!isUsableEntry(entry)) {
                continue;
            }
            // Each usable entry overwrites the broadcast text and the MAC, so the last one wins.
            // Every IP is joined, with no length limit on this path.
            m_broadcastText = entry.broadcast.toStdString();
            macText = netInterface.hardwareAddress;
            appendJoined(&ipText, entry.ip);
            found = true;
        }
    }
    *ip = ipText.toStdString();
    *mac = macText.toStdString();
    return found;
}

bool CommonDataDriver::RewriteLoadTimeRecord(bool flag)
{
    // g_dataDir is joined without a separator, so it has to end with one.
    const QString path = g_dataDir + QStringLiteral("loadtime.kz");
    if (!QFileInfo::exists(path)) {
        printLine(QStringLiteral("文件不存在"));
        return true;
    }
    printLine(QStringLiteral("文件存在"));

    // The file is replaced only once its values have been read, and through a temporary file,
    // so that a failure at any point leaves it as it was.
    LoadTimeRecord record;
    QFile input(path);
    // A failure to open and a failure to parse share one path and one message.
    if (!input.open(QIODevice::ReadOnly) || !record.parse(input.read(LOAD_TIME_SIZE_LIMIT))) {
        printLine(QStringLiteral("文件写入失败"));
        LogData::instance()->WriteLog(
            QStringLiteral("@CommonDataDriver::RewriteLoadTimeRecord#cannot read ") + path, 2);
        return false;
    }
    input.close();

    const QByteArray archive = record.toArchive(flag);
    // A short write (a full disk, a size limit) can pass unreported until the commit, so the
    // temporary file's size is checked before it replaces the old one.
    QSaveFile output(path);
    // The chain stops at the first failing step. A QSaveFile that is never committed discards its
    // temporary file when it is destroyed.
    const bool written = output.open(QIODevice::WriteOnly) && output.write(archive) == archive.size() && output.flush()
        && output.size() == archive.size();
    // The old file is replaced only by commit(), which moves the temporary file over it.
    if (!written || !output.commit()) {
        printLine(QStringLiteral("文件写入失败"));
        LogData::instance()->WriteLog(QStringLiteral("@CommonDataDriver::RewriteLoadTimeRecord#cannot write ") + path
                + QStringLiteral(": ") + output.errorString(),
            2);
        return false;
    }
    printLine(QStringLiteral("文件写入成功"));
    return true;
}
