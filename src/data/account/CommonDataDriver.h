#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <QObject>

class KZ_Stting;

// The client's common data: its identity (IP text, client id, computer name), the time of day
// it came online, a data-version counter, and the long-lived settings record that the rest of
// the program reads through GetSettingRecord. It owns that record from PrintIdentity on for the
// life of the object. It also offers the pipeline log, the MAC and IP lookups and the rewrite of
// the state file "loadtime.kz".
//
// The UI hub registers this object under UI code 100000 and keeps it; this layer knows nothing
// of the hub. Everything runs on the GUI thread except AppendPipelineLog, which takes the
// object's log lock and may be called from any thread.
//
// Narrow texts are bytes in the local code page (GBK).
class CommonDataDriver final : public QObject
{
    Q_OBJECT

public:
    explicit CommonDataDriver(QObject* parent = nullptr);
    ~CommonDataDriver() override;
    Q_DISABLE_COPY_MOVE(CommonDataDriver)

    // Collects the machine identity, the OS name and bitness, records the start time of day,
    // then loads the settings record from the local store (creating it on the first call),
    // stores "s_IOS", "IOS_W", "LANmemberNumber" = 1 and "s_ipMac" = "" in it and saves it.
    void PrintIdentity();
    // The settings record; nullptr before PrintIdentity. Owned by this object.
    KZ_Stting* GetSettingRecord() const;
    // Milliseconds from 00:00:00.000 to the local time at which PrintIdentity ran; 0 before.
    int GetStartTimeOfDay() const;

    int GetVersion() const;
    void IncreaseVersion(); // + 1, reported on the console
    void ResetVersion(int version); // reported on the console

    std::string GetIpText() const;
    std::string GetClientId() const; // "@C++" + version / 100 + "|" + CPU id, at most 1024 bytes
    std::string GetComputerName() const;
    std::string GetSecondIpText() const;
    std::string GetSpareText() const;
    void SetIpText(const std::string& text);
    void SetClientId(const std::string& text);
    void SetComputerName(const std::string& text);
    void SetSecondIpText(const std::string& text);
    void SetSpareText(const std::string& text);
    // Client id := the copy PrintIdentity made.
    void RestoreClientId();
    // The broadcast address of the entry GetIpAndMac took from the interface list.
    std::string GetBroadcastText() const;

    // Writes the OS name (NUL-terminated, at most 1023 bytes) into buffer, which holds at least
    // 1025 bytes, and its bitness into *bits. Returns 0, or 1 when the system version cannot
    // be read; buffer and *bits are then left as they were.
    int GetOsNameAndBits(char* buffer, int* bits);
    // The client id PrintIdentity builds from a version number and a CPU id.
    static std::string MakeClientId(int versionNumber, const std::string& cpuId);

    // Appends one time-stamped entry (UTF-8 text) to LOG_TEXT/pipelinelist.kz. An entry that
    // cannot be written is lost. Thread-safe.
    void AppendPipelineLog(const std::string& text);

    // Hardware address ("AA:BB:...") of the interface that has that IPv4 address; empty when
    // no usable interface has it (never for the loopback address).
    std::string GetMacOfIp(const std::string& ip) const;
    // Hardware address of the first interface with a usable IPv4 address, or empty.
    std::string GetFirstMac() const;
    // The machine's IPv4 addresses and the hardware addresses of their adapters, each joined
    // with "|". From the adapter table, only adapters with a default gateway count and the IP
    // text stays under 50 characters; the result is then true even when no address passed.
    // When the table cannot be read the interface list answers (it also sets the broadcast
    // text), and the result says whether it had a usable address.
    bool GetIpAndMac(std::string* ip, std::string* mac);

    // Rewrites the data folder's "loadtime.kz" with its first three values unchanged and the
    // flag (1 or 0) as the fourth. A missing file is not created and counts as success.
    // Returns false, leaving the file as it was, when it cannot be read or replaced.
    bool RewriteLoadTimeRecord(bool flag);

private:
    std::mutex m_logLock; // serialises AppendPipelineLog
    int m_startTimeOfDay = 0;
    int m_dataVersion = 0;
    std::string m_ipText;
    std::string m_clientId;
    std::string m_savedClientId;
    std::string m_computerName;
    std::string m_secondIpText;
    std::string m_spareText;
    std::string m_broadcastText;
    std::unique_ptr<KZ_Stting> m_settingRecord;
};
